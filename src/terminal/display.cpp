// Display refresh: the terminal compares its screen with the copy of what
// the window shows and asks the front end to draw only the changed runs.
// Also the cursor, text blinking and the visual bell.
#include <algorithm>

#include "terminal/termint.h"

namespace {

// The size of the arrays in Run; term_paint starts a new run when this many characters are
// gathered.
constexpr int RUN_MAX = 1024;

// Without focus the cursor is passive and does not blink. With focus it disappears in the off
// phase, but only if BlinkCur is set.
int cursor_kind(const Terminal *t) {
    if (!t->cursor_visible)
        return TCUR_NONE;
    int kind;
    if (!t->focused)
        kind = TCUR_PASSIVE;
    else if (t->cursor_blink_phase || !t->cfg.BlinkCur)
        kind = TCUR_ACTIVE;
    else
        kind = TCUR_NONE;
    // The wrap state is an offset on the active or passive kind, so a hidden cursor must not get
    // it.
    if (kind != TCUR_NONE && t->wrap_pending)
        kind += TCUR_WRAP_PENDING;
    return kind;
}

bool selected(const Terminal *t, Pos p) {
    if (t->select_state != 2 && t->select_state != 3)
        return false;
    // Kind 1 is a rectangle: its last row is included but its end column is not. Otherwise the
    // selection runs from start up to, but not including, end.
    if (t->select_kind == 1)
        return p.y >= t->select_start.y && p.y <= t->select_end.y && p.x >= t->select_start.x &&
               p.x < t->select_end.x;
    return t->select_start <= p && p < t->select_end;
}

}  // namespace

uint32_t translate_page_char(const Terminal *t, uint32_t ch) {
    const UnicodeData *u = t->ucs;
    switch (ch & CELL_PAGE_MASK) {
    case PAGE_ASCII:
    case PAGE_UK:
        return u->table_line[ch & 0xFF];
    case PAGE_LINEDRAW:
        return u->table_linedraw[ch & 0xFF];
    case PAGE_SCOACS:
        return u->table_scoacs[ch & 0xFF];
    default:
        return ch;
    }
}

// Spoils only the record of what the window shows; the drawing itself happens at the next
// term_paint.
void force_full_repaint(Terminal *t) {
    for (ShownCell &c : t->shown)
        c.draw = DRAW_INVALID;
    std::fill(t->shown_lattr.begin(), t->shown_lattr.end(), ~0u);
    t->shown_cursor_valid = false;
}

// Only the start is noted here. term_paint ends the bell at the first paint 100 ms or more later,
// so another paint has to follow.
void visual_bell_start(Terminal *t) {
    t->in_visual_bell = true;
    t->visual_bell_start = term_now(t);
}

bool terminal_in_visual_bell(Terminal *t) { return t->in_visual_bell; }

namespace {

// The scan-line characters are drawn as a moved horizontal line, so each
// is a run of its own.
bool is_scan_line(const ShownCell &c) {
    return !(c.draw & (DRAW_FONT_OEM | DRAW_FONT_ANSI)) && c.ch >= 0x23BA && c.ch <= 0x23BD;
}

// A translated character as the display draws it: a font byte with its
// flag, or a Unicode character.
void set_drawn_char(ShownCell &sc, uint32_t ch, bool translated) {
    // A plain Unicode character such as U+F041 has the same value as a translated font byte; only
    // the translated flag tells them apart.
    if (translated && cell_is_font_byte(ch)) {
        sc.draw |= (ch & CELL_PAGE_MASK) == PAGE_OEM ? DRAW_FONT_OEM : DRAW_FONT_ANSI;
        sc.ch = ch & 0xFF;
    } else if (cell_is_page_char(ch)) {
        sc.ch = 0xFFFD;  // a page the tables do not translate
    } else {
        sc.ch = ch;
    }
}

// DRAW_NARROW is left out because it is a measured result, not part of the cell's content:
// term_paint uses this to decide whether the earlier measurement still holds.
bool same_but_narrow(const ShownCell &a, const ShownCell &b) {
    return a.ch == b.ch && ((a.draw ^ b.draw) & ~DRAW_NARROW) == 0 && a.attr == b.attr &&
           a.marks == b.marks;
}

// The run being gathered (about 20 KB, on the stack).
struct Run {
    // start is a column but len counts characters, so a run of wide characters covers 2 * len
    // columns.
    int start = 0, len = 0;
    TermRunAttr attr{};
    bool dirty = false, marks = false, scan = false;
    uint32_t text[RUN_MAX];
    CellMarks mark[RUN_MAX];
};

}  // namespace

// Works row by row: each cell is resolved to what should be seen, compared with its entry in
// shown, and added to a run of cells with equal attributes and draw flags. Dirty runs are drawn
// and shown is updated as it goes. The cursor is not part of shown, so its old place is
// invalidated first and its new one drawn after the row's text.
void term_paint(Terminal *t, TermDrawCtx *dc) {
    const TermFrontVtable *f = t->front;
    int rows = t->rows, cols = t->columns;
    size_t stride = size_t(cols);
    uint32_t now = term_now(t);

    // The unsigned difference stays right when the millisecond count wraps round to 0.
    if (t->in_visual_bell && now - t->visual_bell_start >= 100)
        t->in_visual_bell = false;
    // Either cause reverses the screen and both together cancel, so the bell also shows on a
    // screen already in reverse video.
    bool screen_rev = t->reverse_video != t->in_visual_bell;

    int kind = cursor_kind(t);
    // When the view is scrolled back the cursor can fall outside it: with view_top -5, 24 rows and
    // the cursor on row 22, cur_y is 27 and no cursor is drawn.
    int cur_y = t->cursor.y - t->view_top;
    int cur_x = t->cursor.x;
    if (cur_y < 0 || cur_y >= rows) {
        cur_y = -1;
        cur_x = -1;
    } else if (cur_x > 0 && cell_char(screen_line(t, t->cursor.y)->cells()[cur_x]) == WIDE_TAIL) {
        // On the right half of a wide character the cursor moves to the left half, because the
        // cell loop below steps over tails and would never reach it.
        cur_x--;
    }

    if (t->shown_cursor_valid &&
        (t->shown_cursor_kind != kind || t->shown_cursor.y != cur_y || t->shown_cursor.x != cur_x)) {
        Pos old = t->shown_cursor;
        if (old.y >= 0 && old.y < rows && old.x >= 0 && old.x < cols) {
            ShownCell *disp = &t->shown[size_t(old.y) * stride];
            // The shown cell says nothing of the cursor drawn over it, so it would compare equal
            // and the old cursor would stay on the screen.
            disp[old.x].draw |= DRAW_INVALID;
            if (old.x > 0 && disp[old.x - 1].ch == WIDE_TAIL)
                disp[old.x - 1].draw |= DRAW_INVALID;
            if (old.x + 1 < cols && disp[old.x + 1].ch == WIDE_TAIL)
                disp[old.x + 1].draw |= DRAW_INVALID;
        }
        t->shown_cursor_valid = false;
    }

    bool dbcs = t->ucs->double_byte_font;
    bool any_selection = t->select_state == 2 || t->select_state == 3;
    Run run;
    auto flush = [&](int row, int lsize) {
        f->draw_text(dc, run.start, row, run.text, run.marks ? run.mark : nullptr, run.len, run.attr,
                     lsize);
    };
    for (int i = 0; i < rows; i++) {
        const Line *line = any_line(t, i + t->view_top);
        ShownCell *disp = &t->shown[size_t(i) * stride];
        uint32_t lattr = line_attr_at(line, cols);
        bool line_dirty = t->shown_lattr[size_t(i)] != lattr;
        t->shown_lattr[size_t(i)] = lattr;
        int lsize = int(lattr & LINE_SIZE_MASK);

        run.len = 0;
        run.dirty = false;
        bool prev_dirty = false, started = false, drew = false;
        ShownCell cursor_cell{};
        int sel_y = i + t->view_top;

        for (int j = 0; j < cols; j++) {
            uint32_t cell = line_cell(line, j);
            uint32_t ch = cell_char(cell);
            const CellEntry &e = cell_entry(line, cell);
            ShownCell sc{.ch = 0, .draw = 0, .attr = e.attr, .marks = e.marks};
            bool page = cell_is_page_char(ch);
            set_drawn_char(sc, page ? translate_page_char(t, ch) : ch, page);
            if (j + 1 < cols && cell_char(line_cell(line, j + 1)) == WIDE_TAIL)
                sc.draw |= DRAW_WIDE;
            // Each cause toggles the flag, so selected text on a reversed screen goes back to its
            // normal look.
            if (any_selection && selected(t, Pos{sel_y, j}))
                sc.attr.flags ^= ATTR_REVERSE;
            if (screen_rev)
                sc.attr.flags ^= ATTR_REVERSE;
            if (t->text_blinks && (sc.attr.flags & ATTR_BLINK)) {
                // In the off phase the character becomes a blank but keeps its colours. Without
                // focus the text stays visible. The blink flag is then cleared, since blinking has
                // been dealt with here.
                if (t->focused && t->text_blink_phase) {
                    sc.draw &= ~(DRAW_FONT_OEM | DRAW_FONT_ANSI);
                    set_drawn_char(sc, t->ucs->table_line[0x20], true);
                    sc.marks = CellMarks{};
                }
                sc.attr.flags &= ~ATTR_BLINK;
            }
            if (sc.attr.flags & ATTR_INVISIBLE) {
                // Nothing of the text shows but its background.
                sc.draw &= ~(DRAW_FONT_OEM | DRAW_FONT_ANSI);
                sc.ch = ' ';
                sc.marks = CellMarks{};
                sc.attr.flags &= ~(ATTR_UNDERLINE_MASK | ATTR_STRIKE | ATTR_OVERLINE);
            }
            // Measuring through the front end is done only for cells whose content changed; an
            // unchanged cell takes over the flag found last time. DRAW_NARROW marks a character
            // that measures two columns but has only one.
            if (!same_but_narrow(sc, disp[j])) {
                if (!(sc.draw & DRAW_WIDE) && f->char_width && f->char_width(dc, sc.ch, sc.draw) == 2)
                    sc.draw |= DRAW_NARROW;
            } else {
                sc.draw |= disp[j].draw & DRAW_NARROW;
            }
            if (i == cur_y && j == cur_x)
                cursor_cell = sc;
            // When a character turns wide or stops being wide, the runs started from here to the
            // end of the row are all redrawn.
            if ((sc.draw ^ disp[j].draw) & DRAW_WIDE)
                line_dirty = true;

            bool scan = is_scan_line(sc);
            bool brk = !started || sc.attr != run.attr.attr || sc.draw != run.attr.draw ||
                       run.len >= RUN_MAX || scan || run.scan;
            // Keeps unchanged cells out of drawn runs. An unchanged cell starts a run of its own,
            // and a changed cell does not join a clean run of one. If only cells 3 and 4 of ten
            // alike cells changed, a single run with start 3 and len 2 is drawn.
            if (!brk && !dbcs && !line_dirty && (sc == disp[j] || (!run.dirty && run.len == 1)))
                brk = true;
            if (brk) {
                // With a double-byte font, a clean run that follows a dirty one is drawn here too.
                if ((run.dirty || (dbcs && prev_dirty)) && run.len > 0) {
                    flush(i, lsize);
                    drew = true;
                }
                prev_dirty = run.dirty;
                run.start = j;
                run.len = 0;
                run.attr = TermRunAttr{sc.attr, sc.draw};
                run.dirty = line_dirty;
                run.marks = false;
                run.scan = scan;
                started = true;
            }
            // The new cell never carries DRAW_INVALID, so a shown cell marked with it always
            // differs here. Storing sc below clears the mark.
            if (!(sc == disp[j]))
                run.dirty = true;
            run.text[run.len] = sc.ch;
            run.mark[run.len] = sc.marks;
            run.marks |= sc.marks.m[0] != 0;
            run.len++;
            disp[j] = sc;
            // The pair is one character in the run but two cells in shown. The tail is compared as
            // well, so a change or invalid mark on that half alone still redraws the character.
            if ((sc.draw & DRAW_WIDE) && j + 1 < cols) {
                j++;
                uint32_t tail = line_cell(line, j);
                ShownCell ts{.ch = WIDE_TAIL, .draw = 0, .attr = cell_entry(line, tail).attr, .marks = {}};
                if (!(disp[j] == ts))
                    run.dirty = true;
                disp[j] = ts;
            }
        }
        if (run.dirty && run.len > 0) {
            flush(i, lsize);
            drew = true;
        }
        if (i == cur_y) {
            // Any text drawn on this row may have covered the cursor, so it is drawn again even if
            // it has not moved.
            bool kind_changed = !t->shown_cursor_valid || t->shown_cursor_kind != kind;
            if (kind_changed || drew) {
                if (f->draw_cursor)
                    f->draw_cursor(dc, cur_x, i, &cursor_cell.ch,
                                   cursor_cell.marks.m[0] ? &cursor_cell.marks : nullptr, 1,
                                   TermRunAttr{cursor_cell.attr, cursor_cell.draw}, lsize, kind);
                t->shown_cursor_kind = kind;
                t->shown_cursor = Pos{cur_y, cur_x};
                t->shown_cursor_valid = true;
            }
        }
    }
}

void terminal_refresh(Terminal *t) {
    // The window's title changes at most once a refresh: setting it costs
    // milliseconds on some systems, and programs set it often.
    flush_titles(t);
    if (t->rows <= 0 || !t->front || !t->front->get_context)
        return;
    // With no context nothing is lost: shown is unchanged, so the differences are still there for
    // the next refresh. A context that was obtained must be given back at the end.
    TermDrawCtx *dc = t->front->get_context(t->fe);
    if (!dc)
        return;
    if (t->needs_view_reset) {
        if (t->cfg.ScrollOnDisp)
            t->view_top = 0;
        t->needs_view_reset = false;
        update_scrollbar(t);
    }
    term_paint(t, dc);
    if (t->front->set_caret)
        t->front->set_caret(t->fe, t->cursor.x, t->cursor.y - t->view_top);
    t->front->free_context(t->fe, dc);
}

// The bounds are cell positions and inclusive. The area is only marked invalid, unless immediately
// is set and there is a context to paint with.
void terminal_repaint_area(Terminal *t, TermDrawCtx *dc, int left, int top, int right, int bottom,
                           int immediately) {
    if (t->rows <= 0)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, t->columns - 1);
    bottom = std::min(bottom, t->rows - 1);
    if (left <= right && top <= bottom) {
        size_t stride = size_t(t->columns);
        for (int i = top; i <= bottom; i++) {
            ShownCell *disp = &t->shown[size_t(i) * stride];
            int l = left, r = right;
            // On a double-size line each cell covers two columns, so columns 10 to 21 mean cells 5
            // to 10.
            if ((t->shown_lattr[size_t(i)] & LINE_SIZE_MASK) != LINE_NORMAL) {
                l = left / 2;
                r = right / 2;
            }
            for (int j = l; j <= r; j++)
                disp[j].draw |= DRAW_INVALID;
        }
    }
    if (immediately && dc)
        term_paint(t, dc);
}

void terminal_blink_tick(Terminal *t, int restart) {
    uint32_t now = term_now(t);
    // Taken as signed, the difference survives a wrap of the clock, and a clock that went
    // backwards shows as negative and restarts the period.
    int32_t since = int32_t(now - t->text_blink_time);
    if (since > 450 || since < 0) {
        t->text_blink_phase = !t->text_blink_phase;
        t->text_blink_time = now;
    }
    // A restart shows the cursor at once and gives it a full period before it next goes off. The
    // text phase above runs on regardless.
    if (restart) {
        t->cursor_blink_phase = true;
        t->cursor_blink_time = now;
        return;
    }
    int blink = t->front && t->front->caret_blink_ms ? t->front->caret_blink_ms(t->fe) : 500;
    if (int32_t(now - t->cursor_blink_time) < blink)
        return;
    t->cursor_blink_phase = !t->cursor_blink_phase;
    t->cursor_blink_time = now;
}

void terminal_set_focus(Terminal *t, int focused) {
    bool f = focused != 0;
    // Must come before the new state is stored, so that a report is sent only when the focus
    // really changes.
    if (t->focus_reports && f != t->focused)
        term_reply(t, f ? "\033[I" : "\033[O");
    t->focused = f;
}
