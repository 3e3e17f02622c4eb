// Views of the terminal's model for tests, the fuzzer and the benchmark:
// text and attribute dumps and a check of the model's invariants.
#pragma once

#include <cstdint>
#include <string>

struct Terminal;

// Row y of the screen (negative: scrollback) as UTF-8, trailing blanks
// removed; page characters are shown as the characters they stand for.
std::string terminal_dump_row(Terminal *term, int y);
// Every screen row, each ending in "\n".
std::string terminal_dump_text(Terminal *term);
// Runs of non-default attributes of a row: "x0-x1=f<fg>b<bg>[B][U][R][K]"
// separated by spaces; empty for a row in the default attributes.
std::string terminal_dump_attrs(Terminal *term, int y);
// The raw cell and line attribute words.
uint32_t terminal_cell(Terminal *term, int x, int y);
uint32_t terminal_line_attr(Terminal *term, int y);

struct TerminalState {
    int cursor_x, cursor_y;
    bool wrap_pending;
    int top_margin, bottom_margin;
    int scrollback_lines, scrollback_limit, view_top;
    bool alternate;
    int compat_level;
    int select_state;
};
TerminalState terminal_state(Terminal *term);

// Empty when every invariant holds, else what is broken.
std::string terminal_check_invariants(Terminal *term);
// Bytes held by the line stores (cells, attributes, the per-line header
// and the allocator's bookkeeping estimated at one word per line).
size_t terminal_memory_bytes(Terminal *term);
