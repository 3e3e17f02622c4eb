// The windowless front end: records what the terminal drew.
#include "terminal/headless_term.h"

#include "terminal/cells.h"
#include "terminal/codepage.h"
#include "terminal/unicode.h"

// The drawing calls receive this context and not the front end pointer, so it carries the
// HeadlessTerm to record into.
struct TermDrawCtx {
    HeadlessTerm *h;
};

namespace {

// The cast is unchecked: fe must be the HeadlessTerm that was handed over together with this
// table.
HeadlessTerm *H(void *fe) { return static_cast<HeadlessTerm *>(fe); }

// A drawn unit as a Unicode character: font bytes are shown through the
// code pages a Windows font of the default character set would use.
uint32_t drawn_char(uint32_t draw, uint32_t ch) {
    if (draw & (DRAW_FONT_OEM | DRAW_FONT_ANSI)) {
        char b = char(ch);
        char16_t w[4];
        int n = cp_to_wide((draw & DRAW_FONT_OEM) ? cp_oem() : cp_ansi(), 0, &b, 1, w, 4);
        // A byte that does not convert to exactly one unit keeps its own value.
        return n == 1 ? w[0] : ch;
    }
    return ch;
}

// Text and cursor drawing both record through here. A row outside the grid is ignored altogether,
// while a run that sticks out at either side is clipped cell by cell.
void put(HeadlessTerm *h, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
         const TermRunAttr &a, int lattr) {
    if (y < 0 || y >= h->rows)
        return;
    h->line_sizes[size_t(y)] = lattr;
    // Three wide characters drawn at column 4 go to columns 4, 6 and 8, with tails at 5, 7 and 9.
    int step = (a.draw & DRAW_WIDE) ? 2 : 1;
    for (int i = 0; i < len; i++) {
        int cx = x + i * step;
        if (cx < 0 || cx >= h->columns)
            continue;
        HeadlessTerm::Cell &c = h->cells[size_t(y) * size_t(h->columns) + size_t(cx)];
        c.ch = drawn_char(a.draw, text[i]);
        c.marks = marks ? marks[i] : CellMarks{};
        c.attr = a.attr;
        c.draw = a.draw;
        if (step == 2 && cx + 1 < h->columns) {
            HeadlessTerm::Cell &tail = h->cells[size_t(y) * size_t(h->columns) + size_t(cx) + 1];
            tail = HeadlessTerm::Cell{.ch = WIDE_TAIL, .marks = {}, .attr = a.attr, .draw = a.draw};
        }
    }
    // Counts characters, not columns: a wide one counts once, and those clipped at the sides are
    // included.
    h->drawn_cells += len;
}

TermDrawCtx *get_context(void *fe) {
    HeadlessTerm *h = H(fe);
    // Refusing a context makes terminal_refresh return before it paints.
    if (!h->give_context)
        return nullptr;
    // One context per thread is reused, so free_context has nothing to release. Getting a context
    // for another HeadlessTerm on the same thread redirects the one handed out before.
    static thread_local TermDrawCtx ctx;
    ctx.h = h;
    return &ctx;
}
void free_context(void *, TermDrawCtx *) {}

void draw_text(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
               const TermRunAttr &a, int lattr) {
    // Counts text runs only; draw_cursor records its cell without adding to it.
    dc->h->draw_calls++;
    put(dc->h, x, y, text, marks, len, a, lattr);
}

void draw_cursor(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks,
                 int len, const TermRunAttr &a, int lattr, int kind) {
    HeadlessTerm *h = dc->h;
    // The cell is recorded as ordinary content, so the cursor can be told only from the position
    // and kind kept below.
    put(h, x, y, text, marks, len, a, lattr);
    h->cursor_x = x;
    h->cursor_y = y;
    h->cursor_kind = kind;
}

// The hook is given the translated character, not a raw font byte. Without a hook everything is
// one column wide, so term_paint never sets DRAW_NARROW.
int char_width(TermDrawCtx *dc, uint32_t ch, uint32_t draw) {
    return dc->h->char_width ? dc->h->char_width(drawn_char(draw, ch)) : 1;
}

void set_caret(void *fe, int x, int y) {
    H(fe)->caret_x = x;
    H(fe)->caret_y = y;
}
void set_scrollbar(void *fe, int total, int start, int page) {
    H(fe)->sb_total = total;
    H(fe)->sb_start = start;
    H(fe)->sb_page = page;
}
// The request is only noted and passed to the hook; the grid keeps its size until reset_display is
// called.
void request_resize(void *fe, int columns, int rows) {
    HeadlessTerm *h = H(fe);
    h->resize_requests.emplace_back(columns, rows);
    if (h->on_resize_request)
        h->on_resize_request(columns, rows);
}
void set_minimised(void *fe, int m) { H(fe)->minimised = m != 0; }
void move_window(void *fe, int x, int y) {
    H(fe)->win_x = x;
    H(fe)->win_y = y;
}
void set_zorder(void *fe, int top) { H(fe)->zorder_top = top; }
void refresh_window(void *fe) { H(fe)->refreshes++; }
void set_maximised(void *fe, int m) { H(fe)->maximised = m != 0; }
int is_minimised(void *fe) { return H(fe)->minimised; }
void get_window_pos(void *fe, int *x, int *y) {
    *x = H(fe)->win_x;
    *y = H(fe)->win_y;
}
void get_window_pixels(void *fe, int *w, int *h) {
    *w = H(fe)->win_width;
    *h = H(fe)->win_height;
}
void get_cell_pixels(void *fe, int *w, int *h) {
    *w = H(fe)->cell_width;
    *h = H(fe)->cell_height;
}
void get_screen_pixels(void *fe, int *w, int *h) {
    *w = H(fe)->screen_width;
    *h = H(fe)->screen_height;
}
// The pointer leads into the stored string and is good only until that title is next set.
const char *window_title(void *fe, int icon) {
    return icon ? H(fe)->icon_title.c_str() : H(fe)->title.c_str();
}
void set_title(void *fe, const char *t) {
    H(fe)->title = t;
    // Counts every call, also one that sets the same title again.
    H(fe)->title_sets++;
}
void set_icon_title(void *fe, const char *t) { H(fe)->icon_title = t; }
void palette_changed(void *fe) { H(fe)->palette_changes++; }
void bell(void *fe, int mode) { H(fe)->bells.push_back(mode); }
void set_raw_mouse(void *fe, int on) { H(fe)->raw_mouse = on != 0; }
void write_clipboard(void *fe, const char16_t *text, int len, const TermClipRun *runs, int n_runs,
                     int must_deselect) {
    HeadlessTerm *h = H(fe);
    // The last unit counted by len is left off, so a len of 6 stores 5 units, and 0 stores an
    // empty text.
    h->clipboard.assign(text, size_t(len > 0 ? len - 1 : 0));
    h->clipboard_runs.assign(runs, runs + n_runs);
    h->clipboard_writes++;
    h->must_deselect = must_deselect;
}
bool get_clipboard(void *fe, const char16_t **text, int *len) {
    HeadlessTerm *h = H(fe);
    // The caller gets a pointer into clipboard_offer, not a copy. That string must stay unchanged
    // while it is in use, and release_clipboard has nothing to free.
    if (!h->have_clipboard)
        return false;
    *text = h->clipboard_offer.data();
    *len = int(h->clipboard_offer.size());
    return true;
}
void release_clipboard(void *) {}
bool confirm_paste(void *fe, const char16_t *, int) {
    H(fe)->paste_questions++;
    return H(fe)->paste_confirm;
}

void request_paste(void *fe) {
    HeadlessTerm *h = H(fe);
    // Counted before the hook runs, so the hook already sees the new count.
    h->paste_requests++;
    if (h->on_paste_request)
        h->on_paste_request();
}
// Time comes from the now field and not from a clock, so it stands still until that field is
// changed.
uint32_t tick_ms(void *fe) { return H(fe)->now; }
int caret_blink_ms(void *fe) { return H(fe)->caret_blink; }

// Designated initialisers must follow the order in which TermFrontVtable declares its members.
const TermFrontVtable headless_table = {
    .get_context = get_context,
    .free_context = free_context,
    .draw_text = draw_text,
    .draw_cursor = draw_cursor,
    .char_width = char_width,
    .set_caret = set_caret,
    .set_scrollbar = set_scrollbar,
    .request_resize = request_resize,
    .set_minimised = set_minimised,
    .move_window = move_window,
    .set_zorder = set_zorder,
    .refresh_window = refresh_window,
    .set_maximised = set_maximised,
    .is_minimised = is_minimised,
    .get_window_pos = get_window_pos,
    .get_window_pixels = get_window_pixels,
    .get_cell_pixels = get_cell_pixels,
    .get_screen_pixels = get_screen_pixels,
    .window_title = window_title,
    .set_title = set_title,
    .set_icon_title = set_icon_title,
    .palette_changed = palette_changed,
    .bell = bell,
    .set_raw_mouse = set_raw_mouse,
    .write_clipboard = write_clipboard,
    .get_clipboard = get_clipboard,
    .release_clipboard = release_clipboard,
    .request_paste = request_paste,
    .confirm_paste = confirm_paste,
    .tick_ms = tick_ms,
    .caret_blink_ms = caret_blink_ms,
};


}  // namespace

// The table is constant and shared; what differs between front ends lives in the HeadlessTerm
// passed as fe.
const TermFrontVtable *headless_term_front() { return &headless_table; }

// The sizes and the arrays must change together, because put checks positions against rows and
// columns before indexing cells and line_sizes. Earlier contents are discarded, and -1 means no
// cursor has been drawn yet.
void HeadlessTerm::reset_display(int new_rows, int new_columns) {
    rows = new_rows;
    columns = new_columns;
    cells.assign(size_t(rows) * size_t(columns), Cell{});
    line_sizes.assign(size_t(rows), 0);
    cursor_x = cursor_y = -1;
}

std::string HeadlessTerm::row_text(int y) const {
    std::string out;
    if (y < 0 || y >= rows)
        return out;
    for (int x = 0; x < columns; x++) {
        const Cell &c = cells[size_t(y) * size_t(columns) + size_t(x)];
        // A wide character is given once, so the text of a row can have fewer characters than the
        // row has columns.
        if (c.ch == WIDE_TAIL)
            continue;
        utf8_append(out, c.ch);
        for (int i = 0; i < MARKS_MAX && c.marks.m[i]; i++)
            utf8_append(out, c.marks.m[i]);
    }
    return out;
}

std::string HeadlessTerm::text() const {
    std::string out;
    for (int y = 0; y < rows; y++) {
        std::string r = row_text(y);
        // Only spaces at the end of a row are removed. An empty row still gives its newline, so
        // there are as many lines as rows: "ab" above a blank row gives "ab\n\n".
        while (!r.empty() && r.back() == ' ')
            r.pop_back();
        out += r;
        out += '\n';
    }
    return out;
}
