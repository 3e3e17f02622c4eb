/*
 * Runs a terminal with no window for the tests: feed passes bytes to the emulator, which draws on
 * the headless front end, and whatever is sent gathers in the backend until take_sent empties it.
 * The fixture and the backend's echo raise one shared depth counter around terminal_input, which
 * is how echo can tell that it was called from inside the interpreter. The constructor builds
 * terminal, backend and line discipline in that order, and the destructor closes the line
 * discipline before the terminal it was opened on.
 */
#include "termfixture.h"

#include <gtest/gtest.h>

#include "config/settings.h"

void RecordingBackend::echo(std::string_view text) {
    if (!term)
        return;
    // The count runs over the fixture's whole life: rounds 1 to 100 go through, round 101 reports
    // the failure once, and later ones are dropped silently.
    if (interpreting > 0 && ++feedback_rounds > FEEDBACK_ROUNDS_MAX) {
        if (feedback_rounds == FEEDBACK_ROUNDS_MAX + 1)
            ADD_FAILURE() << "the terminal's output came back as echo " << FEEDBACK_ROUNDS_MAX
                          << " times over; the rest is dropped";
        return;
    }
    interpreting++;
    terminal_input(term, 0, text.data(), int(text.size()));
    interpreting--;
}

TermFixture::TermFixture(int rows, int columns, int scrollback,
                         const std::function<void(Config &)> &tweak) {
    settings_load_defaults(&cfg);
    // The emulator's tests read the line as the classic single-byte one
    // (Latin-1); a test that wants UTF-8 says so in its tweak.
    cfg.LineCodePage[0] = 0;
    cfg.TermHeight = rows;
    cfg.TermWidth = columns;
    cfg.ScrollbackLines = scrollback;
    if (tweak)
        tweak(cfg);
    ucs.font_code_page = 1252;
    unicode_setup(&cfg, &ucs);
    term = terminal_create(&cfg, &ucs, headless_term_front(), &fe);
    fe.reset_display(rows, columns);
    terminal_set_size(term, rows, columns, scrollback);
    backend.term = term;
    ldisc = ldisc_open(&cfg, term, &backend);
    // The request gives columns first while resize takes rows first, hence the swap. The limit in
    // force is passed back so that a resize keeps the scrollback.
    fe.on_resize_request = [this](int c, int r) { resize(r, c, terminal_state(term).scrollback_limit); };
}

TermFixture::~TermFixture() {
    ldisc_close(ldisc);
    terminal_destroy(term);
}

void TermFixture::feed(std::string_view bytes) {
    backend.interpreting++;
    terminal_input(term, 0, bytes.data(), int(bytes.size()));
    backend.interpreting--;
}

void TermFixture::resize(int rows, int columns, int scrollback) {
    fe.reset_display(rows, columns);
    terminal_set_size(term, rows, columns, scrollback);
}

std::string TermFixture::take_sent() {
    std::string s;
    s.swap(backend.sent);
    return s;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A lone backslash at the very end stays as it is, so a case may end its string terminator
        // with one.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'e': out += '\033'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'a': out += '\a'; break;
        case 'x': {
            // Takes exactly two hex digits: x41 becomes A.
            int v = std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16);
            out += char(v);
            i += 2;
            break;
        }
        default: out += c; break;
        }
    }
    return out;
}
