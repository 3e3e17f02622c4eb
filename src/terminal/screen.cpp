// The screen model: line access, scrolling with scrollback capture, erasing,
// inserting and deleting characters, the alternate screen, the power-on
// state and resizing.
#include <algorithm>
#include <cassert>

#include "terminal/termint.h"

namespace {

// The abort also ends builds in which NDEBUG removes the assert, so callers need no path for a
// missing line.
[[noreturn]] void line_missing() {
    assert(!"line != NULL");
    std::abort();
}

// Whether every cell is an erased blank of `blank`.
bool line_is_blank(const Line *line, const CellEntry &blank) {
    // If the line has no entry for these attributes, none of its cells can be such a blank.
    int idx = line_find(line, blank);
    if (idx < 0)
        return false;
    // A cell packs character and attribute index, so one comparison covers both: a space in other
    // colours counts as used.
    uint32_t cell = make_cell(PAGE_ASCII | ' ', uint32_t(idx));
    const uint32_t *c = line->cells();
    for (int i = 0; i < line->width; i++)
        if (c[i] != cell)
            return false;
    return true;
}

// Returns -1 when every line is blank, so that callers get the number of lines to keep by adding
// one.
int last_used_line(const LineRing &ring, const CellEntry &blank) {
    for (int i = ring.size() - 1; i >= 0; i--)
        if (!line_is_blank(ring.at(i), blank))
            return i;
    return -1;
}

CellEntry erase_entry(const Terminal *t) { return CellEntry{t->erase_attr, {}}; }

// An x equal to the column count is a valid end of row here: in 80 columns the position after x =
// 79 is x = 80 of the same row, and only the one after that is x = 0 of the next.
Pos incpos(const Terminal *t, Pos p) {
    if (p.x == t->columns)
        return Pos{p.y + 1, 0};
    return Pos{p.y, p.x + 1};
}

}  // namespace

// With EraseToScrollback, the used lines of the main screen count as the newest scrollback while
// the alternate screen is shown. any_line must divide the range in the same way.
int sb_count(Terminal *t) {
    int n = t->scrollback.size();
    if (t->cfg.EraseToScrollback && t->on_alternate)
        n += t->other_sblines;
    return n;
}

// Lines are brought to the current width only when they are asked for. line_fit may hand back
// another line, so its result has to go into the ring again.
Line *screen_line_fit(Terminal *t, int y) {
    if (y < 0 || y >= t->screen.size())
        line_missing();
    Line *line = t->screen.at(y);
    if (line->width != t->columns) {
        line = line_fit(line, t->columns);
        t->screen.set(y, line);
    }
    return line;
}

// Rows from 0 up are the screen; -1 is the newest line above it. With other_sblines = 3 on the
// alternate screen, -1 is row 2 of the main screen, -3 its row 0, and -4 the last line of the
// scrollback.
const Line *any_line(Terminal *t, int y) {
    if (y >= 0)
        return screen_line(t, y);
    int k = -y;
    if (t->cfg.EraseToScrollback && t->on_alternate) {
        if (k <= t->other_sblines) {
            int index = t->other_sblines - k;
            if (index < 0 || index >= t->other_screen.size())
                line_missing();
            return t->other_screen.at(index);
        }
        k -= t->other_sblines;
    }
    int index = t->scrollback.size() - k;
    if (index < 0 || index >= t->scrollback.size())
        line_missing();
    return t->scrollback.at(index);
}

// In mode 1 a margin stops the cursor only if it starts on the inner side: with the top margin at
// 5, a move to row 2 ends at 5 from row 8 but at 2 from row 3. Mode 2 forces the row between the
// margins, and other modes respect only the screen's edges.
void move_cursor(Terminal *t, int x, int y, int margin_mode) {
    x = clamp_int(x, 0, t->columns - 1);
    if (margin_mode == 1) {
        if (t->cursor.y >= t->top_margin && y < t->top_margin)
            y = t->top_margin;
        if (t->cursor.y <= t->bottom_margin && y > t->bottom_margin)
            y = t->bottom_margin;
    } else if (margin_mode == 2) {
        y = clamp_int(y, t->top_margin, t->bottom_margin);
    }
    y = clamp_int(y, 0, t->rows - 1);
    t->cursor = Pos{y, x};
    t->wrap_pending = false;
}

void deselect(Terminal *t) {
    t->select_state = 0;
}

// Called with the range about to change; a selection touching it is dropped because its text would
// no longer match. The end is exclusive, so all of row y is Pos{y, 0} to Pos{y + 1, 0}.
void selection_guard(Terminal *t, Pos from, Pos to) {
    if (t->select_state == 0)
        return;
    // Half-open ranges overlap when each starts before the other ends.
    if (from < t->select_end && t->select_start < to)
        deselect(t);
}

// Positive counts move the text up, negative ones down, at most by the height of the region. Line
// objects are taken out and put back one for one, so the number of rows never changes. An invalid
// region or a count of 0 does nothing.
void scroll_region(Terminal *t, int top, int bottom, int lines, bool to_scrollback) {
    if (top < 0 || bottom >= t->rows || top > bottom || lines == 0)
        return;
    // Only lines leaving the top of the main screen are history; a region further down or the
    // alternate screen gives nothing to the scrollback.
    if (top != 0 || t->on_alternate)
        to_scrollback = false;
    int height = bottom - top + 1;
    CellEntry blank = erase_entry(t);
    if (lines < 0) {
        int n = std::min(-lines, height);
        for (int i = 0; i < n; i++) {
            Line *line = line_fit(t->screen.remove_at(bottom), t->columns);
            line_blank(line, PAGE_ASCII | ' ', blank);
            t->screen.insert_at(top, line);
        }
        if (t->select_state) {
            for (Pos *p : {&t->select_start, &t->select_end}) {
                if (p->y >= top && p->y <= bottom) {
                    p->y += n;
                    // An endpoint pushed out of the region stops just after its last row, which is
                    // the exclusive end of the region.
                    if (p->y > bottom) {
                        p->y = bottom + 1;
                        p->x = 0;
                    }
                }
            }
        }
        return;
    }
    int n = std::min(lines, height);
    bool capture = to_scrollback && t->scrollback_limit > 0;
    for (int i = 0; i < n; i++) {
        // The line leaves a compact copy in the scrollback and comes back
        // blank at the bottom.
        Line *line = t->screen.remove_at(top);
        int used = -1;
        if (capture) {
            // A full scrollback loses its oldest line first. tempsblines counts the newest lines
            // that terminal_set_size may bring back, and it asserts that the scrollback holds at
            // least that many.
            if (t->scrollback.size() >= t->scrollback_limit) {
                t->scrollback.pop_front();
                if (t->tempsblines > t->scrollback.size())
                    t->tempsblines = t->scrollback.size();
            } else {
                t->tempsblines++;
            }
            used = t->scrollback.push_back(line);
            // A user looking at history keeps seeing the same lines: each new line puts them one
            // further from the screen, so -10 becomes -11. A view at 0 keeps following the screen.
            if (t->view_top > -t->scrollback_limit && t->view_top < 0)
                t->view_top--;
        }
        // push_back's result describes the line at its old width, so it is dropped once the line
        // has been refitted.
        if (line->width != t->columns) {
            line = line_fit(line, t->columns);
            used = -1;
        }
        line_blank(line, PAGE_ASCII | ' ', blank, used);
        t->screen.insert_at(bottom, line);
    }
    if (t->select_state) {
        // With capture the selection follows its text into the scrollback: row 1 scrolled by 3
        // becomes -2. Without capture the text above the region's top is gone, so the endpoint is
        // cut off there.
        int lowest = capture ? -t->scrollback_limit : top;
        for (Pos *p : {&t->select_start, &t->select_end, &t->select_anchor}) {
            if (p->y <= bottom && (capture || p->y >= top)) {
                p->y -= n;
                if (p->y < lowest) {
                    p->y = lowest;
                    p->x = 0;
                }
            }
        }
    }
}

void repair_wide(Terminal *t, int x, int y) {
    if (x <= 0 || x > t->columns)
        return;
    repair_wide_in(t, screen_line(t, y), x);
}

void repair_wide_split(Terminal *, Line *line, int x) {
    // Both halves become spaces in the left half's colours, without its
    // combining marks.
    uint32_t *c = line->cells();
    CellEntry e = cell_entry(line, c[x - 1]);
    // The entry is a copy, so clearing the marks does not touch other cells that share the
    // original.
    e.marks = CellMarks{};
    uint32_t space = make_cell(PAGE_ASCII | ' ', line_intern(line, e));
    c[x - 1] = c[x] = space;
}

// x1 is exclusive and is cut to the line's width; x0 must not be negative. Wide characters across
// the ends are not repaired here, so callers split them first.
void erase_cells(Terminal *t, Line *l, int x0, int x1) {
    x1 = std::min(x1, int(l->width));
    if (x0 >= x1)
        return;
    uint32_t cell = make_cell(PAGE_ASCII | ' ', line_intern(l, erase_entry(t), &t->erase_hint));
    std::fill(l->cells() + x0, l->cells() + x1, cell);
}

// Turns the flags into a half-open range: from the start of the line or screen or from the cursor,
// up to the end or just past the cursor. With the cursor at row 5, column 10, erasing the line
// from its start gives (5, 0) to (5, 11), so the cursor's own cell goes too.
void erase_area(Terminal *t, bool line_only, bool from_start, bool to_end) {
    Pos start = line_only ? Pos{t->cursor.y, 0} : Pos{0, 0};
    Pos end = line_only ? Pos{t->cursor.y + 1, 0} : Pos{t->rows, 0};
    if (!from_start)
        start = t->cursor;
    if (!to_end)
        end = incpos(t, t->cursor);
    // A range that begins or ends at the cursor may cut a wide character on either side of it;
    // whole rows cut none.
    if (!from_start || !to_end) {
        repair_wide(t, t->cursor.x, t->cursor.y);
        repair_wide(t, t->cursor.x + 1, t->cursor.y);
    }
    selection_guard(t, start, end);
    bool from_top = start.y == 0 && start.x == 0;
    if (from_top && !line_only)
        force_full_repaint(t);
    if (from_top && end.x == 0 && !line_only && t->cfg.EraseToScrollback) {
        // The text is scrolled out instead of overwritten. Blank rows at the bottom are left out
        // so that they do not fill the scrollback: if row 4 is the last one used, only rows 0 to 4
        // scroll. A count of 0 means the screen is blank already.
        int count = end.y;
        if (end.y == t->rows)
            count = last_used_line(t->screen, erase_entry(t)) + 1;
        if (count > 0)
            scroll_region(t, 0, count - 1, count, true);
    } else {
        for (int y = start.y; y <= end.y && y < t->rows; y++) {
            int x0 = y == start.y ? start.x : 0;
            int x1 = y == end.y ? end.x : t->columns;
            // An end with x = 0 covers nothing of its row. Leaving before the attributes are
            // touched keeps that row's wrap flags.
            if (x1 <= x0 && !(y < end.y))
                break;
            Line *line = screen_line(t, y);
            erase_cells(t, line, x0, x1);
            // Erasing within a line removes only the wrap flags and keeps its other line
            // attributes; the larger erases reset them all.
            if (line_only)
                line_attr(line) &= ~(LINE_WRAPPED | LINE_WRAPPED_WIDE);
            else
                line_attr(line) = 0;
        }
    }
    // After the main screen is cleared, making the window taller must not pull old lines back onto
    // it.
    if (from_top && end.x == 0 && !t->on_alternate)
        t->tempsblines = 0;
}

// A positive n inserts blanks at the cursor, a negative one deletes cells. With 80 columns, the
// cursor at 10 and n = 3, cells 10 to 76 move to 13 to 79 and 10 to 12 become blank.
void shift_chars(Terminal *t, int n) {
    int x = t->cursor.x, y = t->cursor.y;
    // Inside the left and right margins the line ends at the right one;
    // outside them nothing moves.
    int end = t->columns;
    if (t->lrmm) {
        if (x < t->left_margin || x > t->right_margin)
            return;
        end = t->right_margin + 1;
    }
    int room = end - x;
    // Limited to the cells up to the end: 20 blanks at column 70 of 80 become 10, nothing is moved
    // and the rest of the line is erased.
    int m = std::min(n < 0 ? -n : n, room);
    if (m <= 0)
        return;
    selection_guard(t, t->cursor, Pos{y, end});
    // The move cuts the line at the cursor, at the end and at an inner column: the first cell kept
    // by a deletion, or the first one pushed out by an insertion. All three must be repaired
    // before memmove separates the halves.
    repair_wide(t, x, y);
    repair_wide(t, end, y);
    if (n < 0)
        repair_wide(t, x + m, y);
    else
        repair_wide(t, end - m, y);
    Line *line = screen_line(t, y);
    uint32_t *c = line->cells();
    if (n > 0) {
        std::memmove(c + x + m, c + x, size_t(room - m) * sizeof(uint32_t));
        erase_cells(t, line, x, x + m);
    } else {
        std::memmove(c + x, c + x + m, size_t(room - m) * sizeof(uint32_t));
        erase_cells(t, line, end - m, end);
    }
}

// Takes over the colours alone, so that erased cells do not pick up flags such as underline or
// reverse from the current rendition.
void erase_attr_from_current(Terminal *t) {
    t->erase_attr = CellAttr{.fg = t->current_attr.fg, .bg = t->current_attr.bg};
}

// Asking for the screen already shown does nothing, not even the reset. With reset the main
// screen's modes are copied aside and stay in force on the alternate one; otherwise the two sets
// are exchanged, with keep_cursor leaving the position out.
void switch_screen(Terminal *t, bool to_alternate, bool reset, bool keep_cursor) {
    if (!to_alternate)
        reset = false;
    if (to_alternate == t->on_alternate)
        return;
    deselect(t);
    t->on_alternate = to_alternate;
    t->screen.swap(t->other_screen);
    // Must follow the swap: other_screen is now the screen just left, whose used lines sb_count
    // and any_line may show as scrollback.
    t->other_sblines = last_used_line(t->other_screen, erase_entry(t)) + 1;
    if (reset) {
        t->other_x = t->cursor.x;
        t->other_y = t->cursor.y;
        t->other_top = t->top_margin;
        t->other_bottom = t->bottom_margin;
        t->other_left = t->left_margin;
        t->other_right = t->right_margin;
        t->other_lrmm = t->lrmm;
        t->other_origin = t->origin_mode;
        t->other_autowrap = t->autowrap;
        t->other_wrap_pending = t->wrap_pending;
        t->other_insert = t->insert_mode;
        t->other_shift = t->shift_state;
        t->other_utf8 = t->utf8_mode;
        t->other_sco_charset = t->sco_charset;
    } else {
        if (!keep_cursor) {
            std::swap(t->cursor.x, t->other_x);
            std::swap(t->cursor.y, t->other_y);
        }
        std::swap(t->top_margin, t->other_top);
        std::swap(t->bottom_margin, t->other_bottom);
        std::swap(t->left_margin, t->other_left);
        std::swap(t->right_margin, t->other_right);
        std::swap(t->lrmm, t->other_lrmm);
        std::swap(t->origin_mode, t->other_origin);
        std::swap(t->autowrap, t->other_autowrap);
        std::swap(t->wrap_pending, t->other_wrap_pending);
        std::swap(t->insert_mode, t->other_insert);
        std::swap(t->shift_state, t->other_shift);
        std::swap(t->utf8_mode, t->other_utf8);
        std::swap(t->sco_charset, t->other_sco_charset);
    }
    // Whatever the other screen left behind must fit this one.
    t->cursor.x = clamp_int(t->cursor.x, 0, t->columns - 1);
    t->cursor.y = clamp_int(t->cursor.y, 0, t->rows - 1);
    // A region needs at least two rows, so one whose top equals its bottom is also replaced by the
    // full height.
    if (t->top_margin < 0 || t->bottom_margin >= t->rows || t->top_margin >= t->bottom_margin) {
        t->top_margin = 0;
        t->bottom_margin = t->rows - 1;
    }
    if (t->left_margin < 0 || t->right_margin >= t->columns || t->left_margin >= t->right_margin) {
        t->left_margin = 0;
        t->right_margin = t->columns - 1;
    }
    // on_alternate is already set, so even with EraseToScrollback this erase adds nothing to the
    // scrollback.
    if (reset)
        erase_area(t, false, true, true);
    // The amount of scrollback can differ between the two screens, so the old view may lie beyond
    // the oldest line.
    clamp_view(t);
    force_full_repaint(t);
}

// 0 shows the live screen and -sb_count the oldest lines.
void clamp_view(Terminal *t) {
    t->view_top = clamp_int(t->view_top, -sb_count(t), 0);
}

void save_cursor(Terminal *t, bool save) {
    // Each screen has its own saved cursor.
    SavedCursor &sc = t->saved[t->on_alternate ? 1 : 0];
    if (save) {
        sc.pos = t->cursor;
        sc.attr = t->current_attr;
        sc.shift = t->shift_state;
        sc.gsets[0] = t->g_sets[0];
        sc.gsets[1] = t->g_sets[1];
        sc.utf8 = t->utf8_mode;
        sc.wrap_pending = t->wrap_pending;
        sc.origin = t->origin_mode;
        sc.protect = t->protect;
        sc.sco_charset = t->sco_charset;
        return;
    }
    t->cursor = sc.pos;
    // The screen may have become smaller since the save.
    t->cursor.x = clamp_int(t->cursor.x, 0, t->columns - 1);
    t->cursor.y = clamp_int(t->cursor.y, 0, t->rows - 1);
    t->current_attr = sc.attr;
    t->shift_state = sc.shift;
    t->utf8_mode = sc.utf8;
    // A pending wrap has a meaning only in the last column, so it is dropped if the cursor is now
    // elsewhere.
    t->wrap_pending = sc.wrap_pending && t->cursor.x == t->columns - 1;
    t->g_sets[0] = sc.gsets[0];
    t->g_sets[1] = sc.gsets[1];
    t->origin_mode = sc.origin;
    t->protect = sc.protect;
    t->sco_charset = sc.sco_charset;
    // Under BCE the erase colours follow the current ones, which were just replaced.
    if (t->bce_active)
        erase_attr_from_current(t);
}

// Can run before the terminal has a size: the tab stops are then empty and the erasing at the end
// is skipped. The active and the other_ modes get equal values, so the screen switches below
// exchange nothing of consequence.
void state_reset(Terminal *t) {
    t->cursor = Pos{0, 0};
    t->saved[0] = t->saved[1] = SavedCursor{};
    t->saved[0].origin = t->saved[1].origin = t->cfg.DECOriginMode != 0;
    t->other_x = t->other_y = 0;
    t->top_margin = t->other_top = 0;
    t->bottom_margin = t->other_bottom = t->rows - 1;
    t->left_margin = t->other_left = 0;
    t->right_margin = t->other_right = t->columns - 1;
    t->lrmm = t->other_lrmm = false;
    t->reverse_wrap = true;
    t->reverse_wrap_ext = false;
    t->protect = false;
    t->sace_rect = false;
    t->cursor_shape = 0;
    t->last_char = 0;
    t->saved_modes.clear();
    t->mouse_encoding = MouseEncoding::Bytes;
    t->focus_reports = t->bracketed_paste = t->alt_scroll = false;
    t->title_hex_set = t->title_hex_query = false;
    int cols = std::max(t->columns, 0);
    t->tab_stops.assign(size_t(cols), 0);
    for (int i = 0; i < cols; i++)
        t->tab_stops[size_t(i)] = (i % 8 == 0);
    t->origin_mode = t->other_origin = t->cfg.DECOriginMode != 0;
    t->autowrap = t->other_autowrap = t->cfg.AutoWrapMode != 0;
    t->insert_mode = t->other_insert = false;
    t->wrap_pending = t->other_wrap_pending = false;
    t->shift_state = t->other_shift = 0;
    t->utf8_mode = t->other_utf8 = false;
    t->parser.reset_decoder();
    t->sco_charset = t->other_sco_charset = 0;
    t->g_sets[0] = t->g_sets[1] = PAGE_ASCII;
    t->reverse_video = false;
    t->in_visual_bell = false;
    t->large_cursor = false;
    t->local_echo_mode = t->local_edit_mode = false;
    t->cursor_visible = true;
    t->base_attr = t->current_attr = CellAttr{};
    // Set before the erasing below, so that both screens are cleared in the default colours.
    t->erase_attr = CellAttr{};
    t->cursor_keys_app = t->cfg.ApplicationCursorKeys != 0;
    t->keypad_app = t->cfg.ApplicationKeypad != 0;
    t->bce_active = t->cfg.BCE != 0;
    t->text_blinks = t->cfg.BlinkText != 0;
    if (t->on_alternate && t->screen.size()) {
        t->on_alternate = false;
        t->screen.swap(t->other_screen);
    }
    t->on_alternate = false;
    term_print_finish(t);
    for (int i = 0; i < 256; i++)
        t->word_class[i] = uint16_t(t->cfg.Wordness[i]);
    if (t->screen.size()) {
        // The alternate screen first, then the main one.
        switch_screen(t, true, false, false);
        erase_area(t, false, true, true);
        switch_screen(t, false, false, false);
        // With EraseToScrollback this moves the main screen's used lines to the scrollback; the
        // erase of the alternate screen above captures none.
        erase_area(t, false, true, true);
        t->cursor = Pos{0, 0};
        t->other_x = t->other_y = 0;
        t->other_top = 0;
        t->other_bottom = t->rows - 1;
    }
}

// Passes the total, the first visible line and the page size: 100 lines of scrollback, 24 rows and
// a view of -10 give 124, 90 and 24.
void update_scrollbar(Terminal *t) {
    int sb = sb_count(t);
    if (t->front && t->front->set_scrollbar)
        t->front->set_scrollbar(t->fe, sb + t->rows, sb + t->view_top, t->rows);
}

// Moves lines between the main screen and the scrollback until the height fits, then rebuilds
// whatever depends on the size. The limits are applied first, so a request that clamps to the
// current sizes changes nothing.
void terminal_set_size(Terminal *t, int new_rows, int new_cols, int new_save) {
    new_rows = clamp_int(new_rows, TERM_SIZE_MIN, TERM_SIZE_MAX);
    new_cols = clamp_int(new_cols, TERM_SIZE_MIN, TERM_SIZE_MAX);
    new_save = clamp_int(new_save, 0, SCROLLBACK_MAX);
    if (new_rows == t->rows && new_cols == t->columns && new_save == t->scrollback_limit)
        return;

    deselect(t);
    bool was_alternate = t->on_alternate;
    // The lines are moved on the main screen, since the scrollback belongs to it; the alternate
    // screen is selected again at the end.
    if (t->rows > 0)
        switch_screen(t, false, false, false);
    t->top_margin = t->other_top = 0;
    t->bottom_margin = t->other_bottom = new_rows - 1;
    t->left_margin = t->other_left = 0;
    t->right_margin = t->other_right = new_cols - 1;

    // -1 marks a terminal that never had a size; from 0 the loop below creates all rows.
    if (t->rows == -1) {
        t->tempsblines = 0;
        t->rows = 0;
    }
    assert(t->rows == t->screen.size() && "term->rows == count234(term->screen)");

    // Growing first takes back lines that scrolled off, and the cursors move down with the text.
    // From 24 to 30 rows with tempsblines = 4, four lines return at the top and two blank ones are
    // added at the bottom.
    while (t->rows < new_rows) {
        if (t->tempsblines > 0) {
            assert(t->scrollback.size() >= t->tempsblines && "sblen >= term->tempsblines");
            t->tempsblines--;
            t->screen.push_front(line_dup(t->scrollback.at(t->scrollback.size() - 1), new_cols));
            t->scrollback.pop_back();
            t->cursor.y++;
            t->saved[0].pos.y++;
        } else {
            t->screen.push_back(line_new(new_cols, BLANK_CELL, CellEntry{}));
        }
        t->rows++;
    }
    // Shrinking drops rows below the cursor first, with any text in them, and then sends top rows
    // to the scrollback. From 24 to 20 rows with the cursor at 21, two bottom rows go, two top
    // rows are saved and the cursor ends at 19.
    while (t->rows > new_rows) {
        if (t->cursor.y < t->rows - 1) {
            line_free(t->screen.pop_back());
        } else {
            Line *top = t->screen.pop_front();
            t->scrollback.push_back(top);
            line_free(top);
            t->tempsblines++;
            t->cursor.y--;
            t->saved[0].pos.y--;
        }
        t->rows--;
    }
    assert(t->rows == new_rows && "term->rows == newrows");
    assert(t->screen.size() == new_rows && "count234(term->screen) == newrows");

    // Trimmed only now, because shrinking may have pushed more lines than the new limit allows.
    while (t->scrollback.size() > new_save)
        t->scrollback.pop_front();
    t->tempsblines = std::min(t->tempsblines, t->scrollback.size());
    assert(t->scrollback.size() <= new_save && "count234(term->scrollback) <= newsavelines");
    assert(t->scrollback.size() >= t->tempsblines &&
           "count234(term->scrollback) >= term->tempsblines");

    t->view_top = 0;
    t->shown.assign(size_t(new_rows) * size_t(new_cols), ShownCell{.ch = 0, .draw = DRAW_INVALID});
    t->shown_lattr.assign(size_t(new_rows), ~0u);
    t->shown_cursor_valid = false;

    // The alternate screen does not keep its text across a resize; it starts again with blank
    // lines.
    t->other_screen.clear();
    for (int i = 0; i < new_rows; i++)
        t->other_screen.push_back(line_new(new_cols, PAGE_ASCII | ' ', erase_entry(t)));
    t->other_sblines = 0;

    // Columns that remain keep the stops the user set; only new ones get the default. From 80 to
    // 100 columns adds stops at 80, 88 and 96.
    int old_cols = std::max(t->columns, 0);
    t->tab_stops.resize(size_t(new_cols));
    for (int i = old_cols; i < new_cols; i++)
        t->tab_stops[size_t(i)] = (i % 8 == 0);

    for (SavedCursor &sc : t->saved) {
        sc.pos.y = clamp_int(sc.pos.y, 0, new_rows - 1);
        sc.pos.x = clamp_int(sc.pos.x, 0, new_cols - 1);
    }
    t->cursor.y = clamp_int(t->cursor.y, 0, new_rows - 1);
    t->cursor.x = clamp_int(t->cursor.x, 0, new_cols - 1);
    t->wrap_pending = false;
    t->other_x = t->other_y = 0;
    t->other_wrap_pending = false;

    // Stored late because the steps above compare with the old size, but before switch_screen,
    // which clamps the cursor and margins to these values.
    t->rows = new_rows;
    t->columns = new_cols;
    t->scrollback_limit = new_save;
    if (was_alternate)
        switch_screen(t, true, false, false);
    update_scrollbar(t);
    terminal_refresh(t);
    // Called last, when all sizes agree. It takes columns before rows, the reverse of this
    // function's own order.
    if (t->resize_callback)
        t->resize_callback(t->resize_context, new_cols, new_rows);
}

void terminal_clear_scrollback(Terminal *t) {
    t->view_top = 0;
    t->scrollback.clear();
    t->tempsblines = 0;
    // The main screen's lines also stop showing as scrollback behind the alternate screen, until
    // the next switch counts them again.
    t->other_sblines = 0;
    // A selection reaching into the scrollback no longer has its lines.
    if (t->select_state && t->select_start.y < 0)
        deselect(t);
    update_scrollbar(t);
    force_full_repaint(t);
}

// A negative mode counts from the live screen, a positive one from the oldest line, and 0 from the
// current view. With 100 lines of scrollback, mode 1 and amount 5 give a view of -95.
void terminal_scroll_view(Terminal *t, int mode, int amount) {
    if (t->rows <= 0)
        return;
    int sb = sb_count(t);
    long v;
    if (mode < 0)
        v = amount;
    else if (mode > 0)
        v = long(-sb) + amount;
    else
        v = long(t->view_top) + amount;
    if (v < -sb)
        v = -sb;
    if (v > 0)
        v = 0;
    t->view_top = int(v);
    update_scrollbar(t);
    terminal_refresh(t);
}
