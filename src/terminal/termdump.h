// Views of the terminal's model for tests, the fuzzer and the benchmark:
// text and attribute dumps and a check of the model's invariants.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/cells.h"

struct Terminal;

// Row y of the screen (negative: scrollback) as UTF-8, trailing blanks
// removed; page characters are shown as the characters they stand for.
std::string terminal_dump_row(Terminal *term, int y);
// Every screen row, each ending in "\n".
std::string terminal_dump_text(Terminal *term);
// Runs of non-default attributes of a row, separated by spaces, each
// "x0-x1=f<fg>b<bg>[u<ul>][B][D][I][U|UU|UC|UD|UE][R][K][H][S][O]": colours
// 8 and 9 are the defaults, 0-7 and 16-23 the ANSI colours, i<n> the 256
// colours, r<rrggbb> RGB; the letters bold, dim, italic, the underline
// styles, reverse, blink, hidden, strikethrough, overline. Empty for a row
// in the default attributes.
std::string terminal_dump_attrs(Terminal *term, int y);
// A row as the bytes that draw it again: its text (trailing blanks kept)
// with an SGR sequence before every change of attribute.
std::string terminal_dump_sgr(Terminal *term, int y);
// The SGR parameters of the attribute new text gets ("0;1;38:5:196").
std::string terminal_current_sgr(Terminal *term);
// The raw cell word, its entry, and the line attribute word.
uint32_t terminal_cell(Terminal *term, int x, int y);
CellEntry terminal_cell_entry(Terminal *term, int x, int y);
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
// Bytes held by the line stores (cells, attribute tables, line headers,
// the scrollback's pages and the allocator's bookkeeping, estimated).
size_t terminal_memory_bytes(Terminal *term);
size_t terminal_scrollback_bytes(Terminal *term);
