// Display refresh: the terminal compares its screen with the copy of what
// the window shows and asks the front end to draw only the changed runs.
// Also the cursor, text blinking and the visual bell.
#include <algorithm>

#include "terminal/termint.h"

namespace {

constexpr int RUN_MAX = 1024;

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
    if (kind != TCUR_NONE && t->wrap_pending)
        kind += TCUR_WRAP_PENDING;
    return kind;
}

bool selected(const Terminal *t, Pos p) {
    if (t->select_state != 2 && t->select_state != 3)
        return false;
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

void force_full_repaint(Terminal *t) {
    std::fill(t->shown.begin(), t->shown.end(), CELL_INVALID);
    t->shown_cursor_valid = false;
}

void visual_bell_start(Terminal *t) {
    t->in_visual_bell = true;
    t->visual_bell_start = term_now(t);
}

bool terminal_in_visual_bell(Terminal *t) { return t->in_visual_bell; }

void term_paint(Terminal *t, TermDrawCtx *dc) {
    const TermFrontVtable *f = t->front;
    int rows = t->rows, cols = t->columns;
    size_t stride = size_t(cols) + 1;
    uint32_t now = term_now(t);

    if (t->in_visual_bell && now - t->visual_bell_start >= 100)
        t->in_visual_bell = false;
    uint32_t screen_rev = (t->reverse_video != t->in_visual_bell) ? CELL_REVERSE : 0;

    int kind = cursor_kind(t);
    int cur_y = t->cursor.y - t->view_top;
    int cur_x = t->cursor.x;
    if (cur_y < 0 || cur_y >= rows) {
        cur_y = -1;
        cur_x = -1;
    } else if (cur_x > 0 && (term_line(t, t->cursor.y)[cur_x] & CELL_CHAR_MASK) == WIDE_TAIL) {
        cur_x--;
    }

    if (t->shown_cursor_valid &&
        (t->shown_cursor_kind != kind || t->shown_cursor.y != cur_y || t->shown_cursor.x != cur_x)) {
        Pos old = t->shown_cursor;
        if (old.y >= 0 && old.y < rows && old.x >= 0 && old.x < cols) {
            uint32_t *disp = &t->shown[size_t(old.y) * stride];
            disp[old.x] = CELL_INVALID;
            if (old.x > 0 && (disp[old.x - 1] & CELL_CHAR_MASK) == WIDE_TAIL)
                disp[old.x - 1] = CELL_INVALID;
            if (old.x + 1 < cols && (disp[old.x + 1] & CELL_CHAR_MASK) == WIDE_TAIL)
                disp[old.x + 1] = CELL_INVALID;
        }
        t->shown_cursor_valid = false;
    }

    bool dbcs = t->ucs->double_byte_font;
    char text[RUN_MAX];
    for (int i = 0; i < rows; i++) {
        uint32_t *line = term_line(t, i + t->view_top);
        uint32_t *disp = &t->shown[size_t(i) * stride];
        uint32_t lattr = line_attr(line);
        bool line_dirty = disp[cols] != lattr;
        disp[cols] = lattr;
        int lsize = int(lattr & LINE_SIZE_MASK);

        int start = 0, len = 0;
        uint32_t run_attr = 0;
        bool run_dirty = false, prev_dirty = false, started = false, drew = false;
        uint32_t cursor_bg = 0;
        int sel_y = i + t->view_top;
        bool any_selection = t->select_state == 2 || t->select_state == 3;

        for (int j = 0; j < cols; j++) {
            uint32_t cell = line[j];
            uint32_t ch = cell & CELL_CHAR_MASK;
            uint32_t attr = cell & CELL_ATTR_MASK;
            if (cell_is_page_char(ch))
                ch = translate_page_char(t, ch);
            attr |= ch & CELL_PAGE_MASK;
            uint32_t byte = ch & 0xFF;
            if (j + 1 < cols && (line[j + 1] & CELL_CHAR_MASK) == WIDE_TAIL)
                attr |= CELL_WIDE;
            if (any_selection && selected(t, Pos{sel_y, j}))
                attr ^= CELL_REVERSE;
            attr ^= screen_rev;
            if (t->text_blinks && (attr & CELL_BLINK)) {
                if (t->focused && t->text_blink_phase) {
                    uint32_t sp = t->ucs->table_line[0x20];
                    attr = (attr & ~CELL_PAGE_MASK) | (sp & CELL_PAGE_MASK);
                    byte = sp & 0xFF;
                    ch = sp;
                }
                attr &= ~CELL_BLINK;
            }
            uint32_t full = attr | byte;
            if ((full & ~CELL_NARROW) != (disp[j] & ~CELL_NARROW)) {
                if (!(full & CELL_WIDE) && f->char_width && f->char_width(dc, int(ch)) == 2)
                    full |= CELL_NARROW;
            } else {
                full |= disp[j] & CELL_NARROW;
            }
            if (i == cur_y && j == cur_x)
                cursor_bg = full;
            if ((full ^ disp[j]) & CELL_WIDE)
                line_dirty = true;

            uint32_t fattr = full & ~uint32_t(0xFF);
            bool brk = !started || (fattr & t->run_mask) != (run_attr & t->run_mask) ||
                       len >= RUN_MAX || ((run_attr & CELL_PAGE_MASK) == 0x2300 && byte >= 0xBA && byte <= 0xBD);
            if (!brk && !dbcs && !line_dirty && (full == disp[j] || (!run_dirty && len == 1)))
                brk = true;
            if (brk) {
                if ((run_dirty || (dbcs && prev_dirty)) && len > 0) {
                    f->draw_text(dc, start, i, text, len, run_attr, lsize);
                    drew = true;
                }
                prev_dirty = run_dirty;
                start = j;
                len = 0;
                run_attr = fattr;
                run_dirty = line_dirty;
                started = true;
            }
            if (full != disp[j])
                run_dirty = true;
            text[len++] = char(byte);
            disp[j] = full;
            if ((full & CELL_WIDE) && j + 1 < cols) {
                j++;
                uint32_t tail = line[j];
                if (disp[j] != tail)
                    run_dirty = true;
                disp[j] = tail;
            }
        }
        if (run_dirty && len > 0) {
            f->draw_text(dc, start, i, text, len, run_attr, lsize);
            drew = true;
        }
        if (i == cur_y) {
            bool kind_changed = !t->shown_cursor_valid || t->shown_cursor_kind != kind;
            if (kind_changed || drew) {
                char c = char(cursor_bg & 0xFF);
                if (f->draw_cursor)
                    f->draw_cursor(dc, cur_x, i, &c, 1, (cursor_bg & ~uint32_t(0xFF)) | uint32_t(kind),
                                   lsize);
                t->shown_cursor_kind = kind;
                t->shown_cursor = Pos{cur_y, cur_x};
                t->shown_cursor_valid = true;
            }
        }
    }
}

void terminal_refresh(Terminal *t) {
    if (t->rows <= 0 || !t->front || !t->front->get_context)
        return;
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

void terminal_repaint_area(Terminal *t, TermDrawCtx *dc, int left, int top, int right, int bottom,
                           int immediately) {
    if (t->rows <= 0)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, t->columns - 1);
    bottom = std::min(bottom, t->rows - 1);
    if (left <= right && top <= bottom) {
        size_t stride = size_t(t->columns) + 1;
        for (int i = top; i <= bottom; i++) {
            uint32_t *disp = &t->shown[size_t(i) * stride];
            int l = left, r = right;
            if ((disp[t->columns] & LINE_SIZE_MASK) != LINE_NORMAL) {
                l = left / 2;
                r = right / 2;
            }
            for (int j = l; j <= r; j++)
                disp[j] = CELL_INVALID;
        }
    }
    if (immediately && dc)
        term_paint(t, dc);
}

void terminal_blink_tick(Terminal *t, int restart) {
    uint32_t now = term_now(t);
    int32_t since = int32_t(now - t->text_blink_time);
    if (since > 450 || since < 0) {
        t->text_blink_phase = !t->text_blink_phase;
        t->text_blink_time = now;
    }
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

void terminal_set_focus(Terminal *t, int focused) { t->focused = focused != 0; }
