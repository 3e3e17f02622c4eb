// The input is a sequence of steps. A step byte below 0xF0 feeds the next
// (byte + 1) bytes to the terminal as output from the remote side; a byte
// from 0xF0 up is an operation on the terminal with its argument bytes.
// The first three bytes choose the configuration (with the terminal
// identity, so that the VT420 functions are reached) and the first size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "session/ldisc.h"
#include "session/ldisc.h"
#include "terminal/headless_term.h"
#include "terminal/termdump.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

// A cursor over the bytes not used yet. Past the end, byte() gives the default instead of failing,
// so a step can read its arguments without checking and a cut-off input still runs to its end.
struct Input {
    const uint8_t *p;
    size_t n;
    int byte(int dflt = 0) {
        if (!n)
            return dflt;
        n--;
        return *p++;
    }
};

// Reaches the terminal from callbacks that hold no pointer to it: the sink's echo and the resize
// request. It is null between inputs, and echo then drops its text.
Terminal *current = nullptr;

// Where the line discipline sends: nowhere, but local echo comes back into
// the terminal, as in a session.
struct Sink final : LdiscTarget {
    void send(std::string_view) override {}
    void special(SpecialCode) override {}
    bool local_mode(LocalMode) const override { return false; }
    void echo(std::string_view text) override {
        if (current)
            terminal_input(current, 0, text.data(), int(text.size()));
    }
} sink;

// Runs after each step, so the message names the kind of step that broke the state; the abort is
// what makes the fuzzer keep the input.
void check(Terminal *t, const char *after) {
    std::string broken = terminal_check_invariants(t);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken after %s: %s\n", after, broken.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    // An empty input is valid too: all three bytes read as 0.
    int mode = in.byte();
    int geometry = in.byte();
    int extra = in.byte();

    Config cfg{};
    settings_load_defaults(&cfg);
    if (mode & 1)
        str_to_field(cfg.LineCodePage, "UTF-8");
    else if (mode & 2)
        str_to_field(cfg.LineCodePage, "KOI8-U");
    else
        cfg.LineCodePage[0] = 0;  // Latin-1
    // One bit for each setting. Mode 0x05, for example, gives UTF-8 with EraseToScrollback on and
    // the other switches off.
    cfg.EraseToScrollback = (mode >> 2) & 1;
    cfg.BCE = (mode >> 3) & 1;
    cfg.NoAltScreen = (mode >> 4) & 1;
    cfg.LFImpliesCR = (mode >> 5) & 1;
    cfg.Beep = (mode & 0x40) ? BELL_VISUAL : BELL_DEFAULT;
    cfg.LocalEcho = (mode & 0x80) ? FORCE_ON : AUTO;
    cfg.BlinkText = geometry & 1;
    cfg.FontVTMode = (geometry >> 1) % 5;
    cfg.NoRemoteQTitle = 0;
    static const int identities[5] = {420, 102, 220, 520, 100};
    cfg.TermIdentity = identities[extra % 5];
    cfg.RemoteClipboard = (extra >> 3) & 1;
    cfg.PasteConfirm = (extra >> 4) & 1;

    UnicodeData ucs;
    ucs.font_code_page = (geometry & 0x10) ? 437 : 1252;
    unicode_setup(&cfg, &ucs);
    HeadlessTerm fe;
    fe.paste_confirm = (extra >> 5) & 1;
    // Goes through current because the terminal does not exist yet. The arguments come as columns
    // then rows, while terminal_set_size takes rows first.
    fe.on_resize_request = [&](int cols, int rows) {
        // A window follows the remote side's requests, within reason.
        if (cols <= 300 && rows <= 100)
            terminal_set_size(current, rows, cols, 50);
    };
    Terminal *term = terminal_create(&cfg, &ucs, headless_term_front(), &fe);
    current = term;
    // Gives 1 to 43 rows and 10 to 122 columns. Geometry 0x46 gives 1 + 2 * 6 = 13 rows, 10 + 6 *
    // 8 = 58 columns and 30 lines of scrollback; from 0x80 up there is no scrollback.
    terminal_set_size(term, 1 + (geometry >> 5) * 6, 10 + (geometry & 0x0E) * 8, (geometry & 0x80) ? 0 : 30);
    Ldisc *ld = ldisc_open(&cfg, term, &sink);

    while (in.n) {
        int step = in.byte();
        if (step < 0xF0) {
            // Clipped to what is left, so a length beyond the end feeds the remaining bytes, or
            // none.
            size_t len = std::min(in.n, size_t(step) + 1);
            terminal_input(term, 0, reinterpret_cast<const char *>(in.p), int(len));
            in.p += len;
            in.n -= len;
            check(term, "input");
            continue;
        }
        switch (step - 0xF0) {
        case 0: {
            int rows = 1 + in.byte() % 60, cols = 1 + in.byte() % 160, sb = in.byte() % 100;
            terminal_set_size(term, rows, cols, sb);
            break;
        }
        case 1:
            terminal_reset(term);
            break;
        case 2:
            terminal_clear_scrollback(term);
            break;
        case 3:
            terminal_scroll_view(term, in.byte() % 3 - 1, int8_t(in.byte()));
            break;
        case 4:
            terminal_refresh(term);
            break;
        case 5: {
            int raw = in.byte() % 9, cooked = in.byte() % 7, action = in.byte() % 6;
            // Signed, so that positions left of and above the window occur as well: x is even,
            // from -256 to 254, and y runs from -128 to 127.
            int x = int8_t(in.byte()) * 2, y = int8_t(in.byte());
            int mods = in.byte();
            terminal_mouse(term, raw, cooked, action, x, y, mods & 1, mods & 2, mods & 4);
            break;
        }
        case 6: {
            int len = in.byte() * 3;
            std::u16string text;
            // The 0x3F mask keeps each unit below 0x4000, so the text holds no surrogates. It has
            // at most 765 units.
            for (int i = 0; i < len && in.n; i++)
                text += char16_t(in.byte() | (in.byte() & 0x3F) << 8);
            fe.clipboard_offer = text;
            fe.have_clipboard = true;
            terminal_paste_clipboard(term);
            break;
        }
        case 7: {
            int b = in.byte();
            if (b < 128) {
                terminal_copy_all(term);
                break;
            }
            // A search of a few bytes of text, back or on.
            std::u16string needle;
            // One to four units, as the low two bits say. With b = 0x96 the needle has up to
            // three, the first flag is true, the second false, and the search is reset afterwards.
            for (int i = 0; i <= (b & 3) && in.n; i++)
                needle += char16_t(in.byte());
            terminal_search(term, needle, (b & 4) != 0, (b & 8) != 0);
            if (b & 16)
                terminal_search_reset(term);
            break;
        }
        case 8: {
            int b = in.byte();
            if (b & 2)
                terminal_wheel_keys(term, (b >> 2) % 7 - 3);
            else
                terminal_set_focus(term, b & 1);
            break;
        }
        case 9:
            // Time moves by input bytes and not by a real clock, so a replay sees the same times.
            fe.now += uint32_t(in.byte()) * 10;
            terminal_blink_tick(term, in.byte() & 1);
            break;
        case 10:
            terminal_key_seen(term);
            ldisc_send_bytes(ld, "ab\r", 3, 1);
            break;
        case 11:
            fe.now += uint32_t(in.byte()) * 10;
            terminal_paste_step(term);
            break;
        case 12: {
            // Signed and unordered: the area may be negative, empty or reversed.
            int l = int8_t(in.byte()), t = int8_t(in.byte()), r = int8_t(in.byte()), b = int8_t(in.byte());
            terminal_repaint_area(term, headless_term_front()->get_context(&fe), l, t, r, b, 1);
            break;
        }
        case 13: {
            // Starts from the first configuration each time, so changes from earlier steps of this
            // kind do not add up.
            Config c = cfg;
            int bits = in.byte();
            c.NoAltScreen = bits & 1;
            c.NoMouseReporting = (bits >> 1) & 1;
            c.NoRemoteCharset = (bits >> 2) & 1;
            c.BCE = (bits >> 3) & 1;
            c.AutoWrapMode = (bits >> 4) & 1;
            c.EraseToScrollback = (bits >> 5) & 1;
            terminal_apply_config(term, &c);
            break;
        }
        case 14:
            fe.give_context = !fe.give_context;
            break;
        default: {
            Config c = cfg;
            c.FontVTMode = in.byte() % 5;
            // Changes the same object the terminal was created with; the copied configuration only
            // goes to unicode_setup and is not applied to the terminal.
            ucs.font_code_page = (in.byte() & 1) ? 437 : 0;
            unicode_setup(&c, &ucs);
            terminal_refresh(term);
            break;
        }
        }
        check(term, "an operation");
    }
    terminal_refresh(term);
    check(term, "the last refresh");
    // Closed before the terminal it was opened with.
    ldisc_close(ld);
    terminal_destroy(term);
    current = nullptr;
    return 0;
}
