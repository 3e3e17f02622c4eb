// A front end for the terminal without a window: it records what the
// terminal drew (a grid of cells with their attributes, the cursor, the
// scroll bar, titles, palette changes, bells, window requests) and answers
// the size, clipboard and clock requests from fields a test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "terminal/termfront.h"

struct HeadlessTerm {
    // ---- What was drawn ----
    struct Cell {
        uint32_t ch = ' ';      // the drawn character (a font byte as Unicode)
        CellMarks marks;
        CellAttr attr;
        uint32_t draw = 0;      // DRAW_* flags of its run
    };
    int rows = 0, columns = 0;
    std::vector<Cell> cells;       // rows x columns
    std::vector<int> line_sizes;   // per row, the LINE_SIZE_MASK bits
    int cursor_x = -1, cursor_y = -1, cursor_kind = 0;
    int draw_calls = 0, drawn_cells = 0;

    // ---- Other output ----
    int caret_x = -1, caret_y = -1;
    int sb_total = 0, sb_start = 0, sb_page = 0;
    std::vector<std::pair<int, int>> resize_requests;  // (columns, rows)
    std::string title, icon_title;
    int title_sets = 0;  // calls of set_title
    int palette_changes = 0;
    std::vector<int> bells;
    bool raw_mouse = false;
    std::u16string clipboard;       // last text written, without terminator
    std::vector<TermClipRun> clipboard_runs;
    int clipboard_writes = 0;
    int must_deselect = -1;
    int paste_requests = 0;
    int refreshes = 0;
    int zorder_top = -1;

    // ---- Answers ----
    bool minimised = false, maximised = false;
    int win_x = 10, win_y = 20, win_width = 640, win_height = 400;
    int cell_width = 8, cell_height = 16, screen_width = 1920, screen_height = 1080;
    std::u16string clipboard_offer;  // what get_clipboard hands out
    bool have_clipboard = false;
    uint32_t now = 1000;             // the clock; tests advance it
    int caret_blink = 530;
    bool give_context = true;        // false: get_context returns null
    std::function<int(uint32_t ch)> char_width;  // default: 1
    // The answer to a question before a paste of several lines, and how
    // often it was asked.
    bool paste_confirm = true;
    int paste_questions = 0;
    // Called on request_paste; default: nothing.
    std::function<void()> on_paste_request;
    // Called on request_resize after it is recorded (a test may honour it
    // by resizing the terminal, as a window would); default: nothing.
    std::function<void(int columns, int rows)> on_resize_request;

    // Forgets what was drawn and sizes the grid.
    void reset_display(int new_rows, int new_columns);
    // Drawn text of one row (UTF-8 with the combining marks, trailing spaces
    // kept).
    std::string row_text(int y) const;
    // All rows, trailing spaces removed, one line each ending in "\n".
    std::string text() const;
};

// The table for HeadlessTerm; the terminal's front-end handle is the
// HeadlessTerm itself.
const TermFrontVtable *headless_term_front();
