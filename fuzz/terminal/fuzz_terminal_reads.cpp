// The same remote bytes given to two terminals, one in a single read and
// one a byte at a time, must leave them in the same state: the quick paths
// for whole runs and sequences may not change what the terminal does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "terminal/headless_term.h"
#include "terminal/termdump.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

struct Term {
    UnicodeData ucs;
    HeadlessTerm fe;
    Terminal *t;
    Term(const Config &cfg) {
        ucs.font_code_page = 1252;
        unicode_setup(&cfg, &ucs);
        t = terminal_create(&cfg, &ucs, headless_term_front(), &fe);
        fe.on_resize_request = [this](int cols, int rows) {
            if (cols <= 200 && rows <= 60)
                terminal_set_size(t, rows, cols, 20);
        };
        terminal_set_size(t, 8, 30, 20);
    }
    ~Term() { terminal_destroy(t); }
    std::string state() {
        TerminalState s = terminal_state(t);
        TerminalModes m = terminal_modes(t);
        std::string out = std::to_string(s.cursor_x) + "," + std::to_string(s.cursor_y) +
                          (s.wrap_pending ? "w" : "") + " " + std::to_string(s.top_margin) + "-" +
                          std::to_string(s.bottom_margin) + " " + std::to_string(m.rows) + "x" +
                          std::to_string(m.columns) + " " + std::to_string(s.scrollback_lines) + "\n";
        for (int y = -s.scrollback_lines; y < m.rows; y++)
            out += terminal_dump_row(t, y) + "|" + terminal_dump_attrs(t, y) + "|" +
                   std::to_string(terminal_line_attr(t, y)) + "\n";
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    Config cfg{};
    settings_load_defaults(&cfg);
    str_to_field(cfg.LineCodePage, data[0] & 1 ? "UTF-8" : "");
    cfg.EraseToScrollback = (data[0] >> 1) & 1;
    cfg.LFImpliesCR = (data[0] >> 2) & 1;
    // The VT420 identity reaches the margins and the rectangles.
    cfg.TermIdentity = (data[0] & 8) ? 102 : 420;
    data++;
    size--;
    Term whole(cfg), single(cfg);
    terminal_input(whole.t, 0, reinterpret_cast<const char *>(data), int(size));
    for (size_t i = 0; i < size; i++)
        terminal_input(single.t, 0, reinterpret_cast<const char *>(data + i), 1);
    if (whole.state() != single.state()) {
        std::fprintf(stderr, "whole read:\n%s\nbyte by byte:\n%s\n", whole.state().c_str(),
                     single.state().c_str());
        std::abort();
    }
    return 0;
}
