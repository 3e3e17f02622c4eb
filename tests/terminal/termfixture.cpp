#include "termfixture.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/headless.h"

namespace {

RecordingBackend *RB(void *be) { return static_cast<RecordingBackend *>(be); }

int send_data(void *be, const char *data, int len) {
    RB(be)->sent.append(data, size_t(len));
    return 0;
}
void send_special(void *be, int code) { RB(be)->specials.push_back(code); }
int local_mode(void *be, int query) {
    return query == LDISC_ECHO ? RB(be)->echo : query == LDISC_EDIT ? RB(be)->edit : 0;
}
void attach_ldisc(void *be, Ldisc *l) { RB(be)->attached = l; }

const Backend table = [] {
    Backend b{};
    b.send_data = send_data;
    b.send_special = send_special;
    b.local_mode = local_mode;
    b.attach_ldisc = attach_ldisc;
    return b;
}();

}  // namespace

const Backend *recording_backend() { return &table; }

TermFixture::TermFixture(int rows, int columns, int scrollback,
                         const std::function<void(Config &)> &tweak) {
    settings_load_defaults(&cfg);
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
    ldisc = ldisc_open(&cfg, term, recording_backend(), &backend, nullptr);
    fe.on_resize_request = [this](int c, int r) { resize(r, c, terminal_state(term).scrollback_limit); };
    // Local echo reaches the terminal as if the remote side sent it.
    headless_hooks().received = [this](int is_stderr, const char *data, int len) {
        if (interpreting_ > 0 && ++feedback_rounds > FEEDBACK_ROUNDS_MAX) {
            if (feedback_rounds == FEEDBACK_ROUNDS_MAX + 1)
                ADD_FAILURE() << "the terminal's output came back as echo " << FEEDBACK_ROUNDS_MAX
                              << " times over; the rest is dropped";
            return 0;
        }
        interpreting_++;
        int backlog = terminal_input(term, is_stderr, data, len);
        interpreting_--;
        return backlog;
    };
}

TermFixture::~TermFixture() {
    headless_hooks().received = nullptr;
    ldisc_close(ldisc);
    terminal_destroy(term);
}

void TermFixture::feed(std::string_view bytes) {
    interpreting_++;
    terminal_input(term, 0, bytes.data(), int(bytes.size()));
    interpreting_--;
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
