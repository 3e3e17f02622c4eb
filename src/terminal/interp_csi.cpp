// Control sequences (ESC [ ... final): cursor motion within the margins,
// erasing, inserting and deleting, scrolling, the rectangle functions,
// resets, graphic rendition and window manipulation. Modes and reports
// have their own files.
#include <algorithm>
#include <cstdio>

#include "terminal/termint.h"

namespace {

// SCO colour numbers 0-15 in the terminal's ANSI numbering.
uint32_t sco_colour(int v) {
    // Swaps the lowest and third bits of the colour, which exchanges 1 with 4 and 3 with 6; bit 3
    // is carried over as an offset of 8. SCO 12 has low bits 4, which map to 1, and the result is
    // ANSI 9.
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return colour_ansi(map[v & 7] + ((v & 8) ? 8 : 0));
}

// Tests the column only and holds everywhere while lrmm is off. Callers that also need the cursor
// between the top and bottom margins check the row themselves.
bool inside_lr(const Terminal *t) {
    return !t->lrmm || (t->cursor.x >= t->left_margin && t->cursor.x <= t->right_margin);
}

// Horizontal moves stop at a margin the cursor is inside of.
void cursor_horizontal(Terminal *t, int dx) {
    int x = t->cursor.x + dx;
    int lo = 0, hi = t->columns - 1;
    if (t->lrmm) {
        // The two margins are tested separately, so a cursor outside the region can move into it
        // but not across its far side. With margins 10 and 20, a cursor at 5 moving right by 30
        // stops at 20, while one at 25 moving left by 30 stops at 10.
        if (t->cursor.x >= t->left_margin)
            lo = t->left_margin;
        if (t->cursor.x <= t->right_margin)
            hi = t->right_margin;
    }
    move_cursor(t, clamp_int(x, lo, hi), t->cursor.y, 1);
}

// The column of an absolute position: relative to the left margin in
// origin mode.
int column_at(const Terminal *t, int n) {
    // n counts from 1 and must be at least 1, or the result falls left of the first column. With
    // margins 10 and 20 in origin mode, n = 5 gives column 14 and n = 50 gives 20; otherwise n =
    // 200 on 80 columns gives 79.
    if (t->origin_mode && t->lrmm)
        return std::min(t->left_margin + n - 1, t->right_margin);
    return std::min(n, t->columns) - 1;
}

void set_compat_level(Terminal *t, const VtSeq &s) {
    // Changes compat_level alone. The checks based on term_level use the configured identity and
    // are not affected by this sequence.
    switch (s.p[0]) {
    case 0:
    case 41:
        t->compat_level = 0xFFFF;
        break;
    case 40:
        // Drops everything outside the VT bits, whereas 61 and 62 below replace the VT bits and
        // keep the others.
        t->compat_level &= COMPAT_VT_BITS;
        break;
    case 42:
        t->compat_level = 0x1001;
        break;
    case 61:
        t->compat_level = (t->compat_level & ~COMPAT_VT_BITS) | 0x000F;
        break;
    case 62:
        t->compat_level = (t->compat_level & ~COMPAT_VT_BITS) | 0x001F;
        break;
    case 50: {
        // The remaining parameters become the terminal's stored identity reply: 50;1;2 gives ESC [
        // ? 1 ; 2 c. The loop starts at 1 to leave out the 50 itself.
        std::string reply = "\033[?";
        for (int i = 1; i < s.stored(); i++) {
            if (i > 1)
                reply += ';';
            reply += std::to_string(s.p[i]);
        }
        reply += 'c';
        t->identity_reply = reply;
        break;
    }
    default:
        // Levels 63 to 69 are treated alike: all VT bits are switched on and nothing is cleared.
        // Other values leave the level as it was.
        if (s.p[0] >= 63 && s.p[0] <= 69)
            t->compat_level |= COMPAT_VT_BITS;
        break;
    }
}

void erase_chars(Terminal *t, int n) {
    int x = t->cursor.x, y = t->cursor.y;
    // Limits the range to the end of the line, so x + n is at most the column count. At column 75
    // of 80, a request for 10 erases the 5 cells from 75 to 79.
    n = std::min(n, t->columns - x);
    // Both edges are repaired before anything is blanked, since a double-width character may
    // straddle either one. The range is half open: x + n is the first cell that stays.
    repair_wide(t, x, y);
    repair_wide(t, x + n, y);
    selection_guard(t, t->cursor, Pos{y, x + n});
    erase_cells(t, screen_line(t, y), x, x + n);
}

// Selective erase (DECSED, DECSEL): only what DECSCA did not protect.
void selective_erase(Terminal *t, bool line_only, int how) {
    int y = t->cursor.y, x = t->cursor.x;
    Rect r;
    auto fill = [&](int top, int left, int bottom, int right) {
        // Empty ranges are dropped here so that the cases below need no checks of their own: on
        // the last row the part below starts past its bottom, and on row 0 the part above ends at
        // -1.
        if (top <= bottom && left <= right) {
            r = Rect{top, left, bottom, right};
            rect_fill(t, r, 0, true);
        }
    };
    int last = t->columns - 1;
    switch (how) {
    case 0:
        // The cursor's own cell is erased both here and in case 1, so the two ranges overlap by
        // one cell.
        fill(y, x, y, last);
        if (!line_only)
            fill(y + 1, 0, t->rows - 1, last);
        break;
    case 1:
        if (!line_only)
            fill(0, 0, y - 1, last);
        fill(y, 0, y, x);
        break;
    case 2:
        if (line_only)
            fill(y, 0, y, last);
        else
            fill(0, 0, t->rows - 1, last);
        break;
    default:
        break;
    }
}

void insert_delete_lines(Terminal *t, int n, bool insert) {
    int y = t->cursor.y;
    // Outside the margins the sequence has no effect at all; even the cursor keeps its column.
    if (y < t->top_margin || y > t->bottom_margin || !inside_lr(t))
        return;
    // Only the rows from the cursor down to the bottom margin take part, with the cursor row
    // acting as a temporary top margin. A negative count pushes lines down to open a gap, a
    // positive one pulls them up. The count arrives unlimited from the dispatcher and is capped
    // here.
    if (insert)
        scroll_margins(t, y, t->bottom_margin, -std::min(n, t->rows), false);
    else
        scroll_margins(t, y, t->bottom_margin, std::min(n, t->rows), true);
    // The cursor goes to the first column (the left margin).
    t->cursor.x = t->lrmm ? t->left_margin : 0;
    // The column was set directly and not through move_cursor, so a pending wrap has to be cleared
    // by hand, or the next character could still wrap from the old position.
    t->wrap_pending = false;
}

void scroll_up_down(Terminal *t, int n) {
    // Positive n scrolls up and negative n scrolls down. The cursor stays where it is, but a
    // pending wrap is dropped.
    scroll_margins(t, t->top_margin, t->bottom_margin, n, n > 0);
    t->wrap_pending = false;
}

void set_margins(Terminal *t, const VtSeq &s) {
    int rows = t->rows;
    if (s.count > 2)
        return;
    // Parameters count from 1, and zero or a missing value means the screen edge. On 24 rows, 5;20
    // gives rows 4 to 19, and no parameters give 0 to 23.
    int top = s.p[0] ? s.p[0] - 1 : 0;
    int bottom = (s.count >= 2 && s.p[1]) ? s.p[1] - 1 : rows - 1;
    top = std::min(top, rows - 1);
    bottom = std::min(bottom, rows - 1);
    // A region needs at least two rows, so 10;10 changes nothing and does not move the cursor
    // either. An accepted region sends the cursor home, which in origin mode is the corner of the
    // new margins.
    if (bottom > top) {
        t->top_margin = top;
        t->bottom_margin = bottom;
        move_cursor(t, t->origin_mode && t->lrmm ? t->left_margin : 0, t->origin_mode ? top : 0, 0);
    }
}

void set_lr_margins(Terminal *t, const VtSeq &s) {
    int cols = t->columns;
    int left = s.arg(0, 1) - 1;
    int right = s.arg(1, cols) - 1;
    left = std::min(left, cols - 1);
    right = std::min(right, cols - 1);
    // As with the rows, at least two columns are needed, otherwise margins and cursor stay. The
    // dispatcher calls this only with lrmm on, so the home column depends on origin mode alone.
    if (right > left) {
        t->left_margin = left;
        t->right_margin = right;
        move_cursor(t, t->origin_mode ? left : 0, t->origin_mode ? t->top_margin : 0, 0);
    }
}

void repeat_char(Terminal *t, int n) {
    // Zero means there is no character to repeat.
    if (!t->last_char)
        return;
    // No more than fill the screen: the rest would only overwrite it.
    n = std::min(n, t->rows * t->columns);
    // The character is copied before the loop, so the repetition does not depend on what printing
    // does to last_char.
    uint32_t c = t->last_char;
    for (int i = 0; i < n; i++)
        print_char(t, c);
}

void cursor_style(Terminal *t, int ps) {
    // Values outside 0 to 6 leave the current shape in place.
    if (ps >= 0 && ps <= 6)
        t->cursor_shape = ps;
}

}  // namespace

// The level comes from the identity, not from compat_level, so the program on the other end cannot
// raise it with set_compat_level. Any identity not named here counts as level 1, which shuts out
// selective erase, soft reset and the rectangle functions.
int term_level(const Terminal *t) {
    switch (t->identity) {
    case IDENT_VT220: return 2;
    case IDENT_VT420: return 4;
    case IDENT_VT520: return 5;
    default: return 1;
    }
}

void soft_reset(Terminal *t) {
    t->cursor_visible = true;
    t->insert_mode = false;
    // These modes go back to their configured values, not to fixed ones, so a soft reset may well
    // leave autowrap off or origin mode on.
    t->origin_mode = t->cfg.DECOriginMode != 0;
    t->autowrap = t->cfg.AutoWrapMode != 0;
    t->keypad_app = t->cfg.ApplicationKeypad != 0;
    t->cursor_keys_app = t->cfg.ApplicationCursorKeys != 0;
    t->top_margin = 0;
    t->bottom_margin = t->rows - 1;
    t->left_margin = 0;
    t->right_margin = t->columns - 1;
    t->shift_state = 0;
    t->g_sets[0] = t->g_sets[1] = PAGE_ASCII;
    t->sco_charset = 0;
    // The attributes must be cleared before the erase attribute is derived from them, or erasing
    // would go on using the old colours.
    t->current_attr = t->base_attr = CellAttr{};
    if (t->bce_active)
        erase_attr_from_current(t);
    else
        t->erase_attr = CellAttr{};
    t->protect = false;
    t->wrap_pending = false;
    // Only the saved cursor of the screen now showing is reset; the other screen keeps its own.
    // The origin flag is copied afterwards because the fresh value would not know the configured
    // mode set above.
    t->saved[t->on_alternate ? 1 : 0] = SavedCursor{};
    t->saved[t->on_alternate ? 1 : 0].origin = t->origin_mode;
}

// A sequence passes through up to four stages: the two shortcuts, the main switch on its packed
// key, the rectangle functions at level 4, and the SCO sequences with the = prefix. A case matched
// in the main switch returns even when its level or compat check fails, so a refused sequence is
// not reinterpreted by a later stage.
void csi_dispatch(Terminal *t, const VtSeq &s, int final) {
    // Rendition and cursor addressing first: they are most of what full-
    // screen programs send.
    if (final == 'm' && s.prefix == 0 && s.n_inter == 0) {
        t->needs_view_reset = true;
        sgr(t, s);
        return;
    }
    int origin = t->origin_mode ? t->top_margin : 0;
    int rows = t->rows;
    // Sequences with sub-parameters are kept out of this shortcut and are dropped by the check
    // further down.
    if ((final == 'H' || final == 'f') && s.prefix == 0 && s.n_inter == 0 && !s.sub) {
        // Cursor addressing comes as often as rendition.
        t->needs_view_reset = true;
        // Row 0 and row 1 both mean the first row: on 24 rows, 0 gives 0, 1 gives 0 and 50 gives
        // 23. In origin mode the top margin is added afterwards, so row 3 with the top margin at 5
        // becomes row 7.
        int row = std::max(std::min(s.p[0], rows) - 1, 0);
        move_cursor(t, column_at(t, std::max(s.count >= 2 ? s.p[1] : 0, 1)), origin + row,
                    t->origin_mode ? 2 : 0);
        return;
    }
    int x = t->cursor.x, y = t->cursor.y;
    int cols = t->columns;
    int level = term_level(t);
    t->needs_view_reset = true;
    // The key combines the final character with the prefix and the intermediates, so plain J and ?
    // J are separate cases. A bare character as a case label matches only when neither is present.
    uint32_t key = s.key(final);
    // Sub-parameters belong to graphic rendition only.
    if (s.sub && key != 'm')
        return;
    // Reads the first parameter as a count with a default of 1 and caps it at the screen size,
    // which keeps the sums below small: 9999 lines on a 24-row screen become 24. The inner max
    // keeps the cap itself from falling below 1.
    auto n_of = [&](int limit) { return std::min(s.arg(0, 1), std::max(limit, 1)); };

    switch (key) {
    case 'A':
        move_cursor(t, x, y - n_of(rows), 1);
        return;
    case 'e':
        if (!compat(t, COMPAT_ANSI))
            return;
        [[fallthrough]];
    case 'B':
        move_cursor(t, x, y + n_of(rows), 1);
        return;
    case 'a':
        if (!compat(t, COMPAT_ANSI))
            return;
        [[fallthrough]];
    case 'C':
        cursor_horizontal(t, n_of(cols));
        return;
    case 'D':
        cursor_horizontal(t, -n_of(cols));
        return;
    case 'E':
    case 'F':
        if (compat(t, COMPAT_ANSI)) {
            move_cursor(t, x, final == 'E' ? y + n_of(rows) : y - n_of(rows), 1);
            // The column is set after the row move and is judged by x, the column before it. With
            // the left margin at 10, a cursor from column 15 goes to 10, while one from column 5,
            // left of the margin, goes to 0.
            t->cursor.x = t->lrmm && x >= t->left_margin ? t->left_margin : 0;
        }
        return;
    case 'G':
    case '`':
        if (compat(t, COMPAT_ANSI))
            move_cursor(t, column_at(t, s.arg(0, 1)), y, 0);
        return;
    case 'd':
        if (compat(t, COMPAT_ANSI))
            move_cursor(t, x, origin + std::min(s.p[0], rows) - 1, t->origin_mode ? 2 : 0);
        return;
    case 'I':
        tab_forward(t, n_of(cols));
        return;
    case 'J':
    case 'K': {
        // Adding 1 turns the parameter into two bits: 1 for the part after the cursor, 2 for the
        // part before it. So 0 gives 1, 1 gives 2, and 2 gives 3, which is both. Larger parameters
        // become 0 and select neither part.
        int i = s.p[0] + 1;
        if (i > 3)
            i = 0;
        erase_area(t, final == 'K', (i & 2) != 0, (i & 1) != 0);
        if (final == 'J')
            t->view_top = 0;
        return;
    }
    case vt_key('J', 0, '?'):
    case vt_key('K', 0, '?'):
        if (level >= 2)
            selective_erase(t, final == 'K', s.p[0]);
        return;
    case 'L':
    case 'M':
        if (compat(t, COMPAT_VT102))
            insert_delete_lines(t, s.arg(0, 1), final == 'L');
        return;
    case '@':
        // Insertion and deletion share one helper, with the sign giving the direction: positive
        // opens a gap at the cursor, negative closes one.
        if (compat(t, COMPAT_VT102))
            shift_chars(t, n_of(cols));
        return;
    case 'P':
        if (compat(t, COMPAT_VT102))
            shift_chars(t, -n_of(cols));
        return;
    case 'X':
        if (compat(t, COMPAT_ANSI_BASE))
            erase_chars(t, n_of(cols));
        return;
    case 'Z':
        if (compat(t, COMPAT_OTHER)) {
            int n = n_of(cols);
            int left = t->lrmm && x >= t->left_margin ? t->left_margin : 0;
            for (int i = 0; i < n && t->cursor.x > left; i++) {
                // Each round steps back at least one column, so a cursor already on a stop goes to
                // the one before it. With stops every 8 columns, a count of 2 from column 20 goes
                // to 16 and then to 8. The left bound ends the search even where there is no stop.
                do {
                    t->cursor.x--;
                } while (t->cursor.x > left && !t->tab_stops[size_t(t->cursor.x)]);
            }
            t->wrap_pending = false;
        }
        return;
    case 'S':
        if (compat(t, COMPAT_SCOANSI))
            scroll_up_down(t, n_of(rows));
        return;
    case 'T':
        // With five parameters this is xterm's highlight tracking.
        if (compat(t, COMPAT_SCOANSI) && s.count <= 1)
            scroll_up_down(t, -n_of(rows));
        return;
    case vt_key('@', ' '):
        // The whole region between the margins moves sideways: a negative count shifts it left
        // here, a positive one shifts it right in the next case.
        if (level >= 4 && inside_lr(t))
            shift_columns(t, t->top_margin, t->bottom_margin, t->lrmm ? t->left_margin : 0,
                          t->lrmm ? t->right_margin : cols - 1, -n_of(cols));
        return;
    case vt_key('A', ' '):
        if (level >= 4 && inside_lr(t))
            shift_columns(t, t->top_margin, t->bottom_margin, t->lrmm ? t->left_margin : 0,
                          t->lrmm ? t->right_margin : cols - 1, n_of(cols));
        return;
    case vt_key('}', '\''):
    case vt_key('~', '\''):
        // DECIC and DECDC: columns from the cursor to the right margin.
        if (level >= 4 && inside_lr(t) && y >= t->top_margin && y <= t->bottom_margin)
            shift_columns(t, t->top_margin, t->bottom_margin, x, t->lrmm ? t->right_margin : cols - 1,
                          final == '}' ? n_of(cols) : -n_of(cols));
        return;
    case 'b':
        repeat_char(t, s.arg(0, 1));
        return;
    case 'c':
        if (compat(t, COMPAT_VT100))
            report_device_attributes(t, 1);
        return;
    case vt_key('c', 0, '>'):
        if (compat(t, COMPAT_OTHER))
            report_device_attributes(t, 2);
        return;
    case 'g':
        if (compat(t, COMPAT_VT100) && s.count == 1) {
            if (s.p[0] == 0)
                t->tab_stops[size_t(x)] = 0;
            else if (s.p[0] == 3)
                std::fill(t->tab_stops.begin(), t->tab_stops.end(), 0);
        }
        return;
    case 'h':
    case 'l':
    case vt_key('h', 0, '?'):
    case vt_key('l', 0, '?'):
        if (compat(t, COMPAT_VT100))
            for (int i = 0; i < s.stored(); i++)
                set_mode(t, s.p[i], s.prefix == '?', final == 'h');
        return;
    case vt_key('s', 0, '?'):
        save_modes(t, s);
        return;
    case vt_key('r', 0, '?'):
        restore_modes(t, s);
        return;
    case vt_key('p', '$'):
    case vt_key('p', '$', '?'):
        report_mode(t, s.p[0], s.prefix == '?');
        return;
    case 'i':
    case vt_key('i', 0, '?'):
        // Printing starts only if a printer is configured and ends only if it is running, so a
        // stray start or stop does nothing. The plain and the ? forms differ just in the flag
        // handed to term_print_start.
        if (compat(t, COMPAT_VT100) && s.count == 1) {
            if (s.p[0] == 5 && t->cfg.Printer[0])
                term_print_start(t, s.prefix == 0);
            else if (s.p[0] == 4 && t->print.on)
                term_print_finish(t);
        }
        return;
    case 'm':
        sgr(t, s);
        return;
    case 'n':
    case vt_key('n', 0, '?'):
        report_status(t, s);
        return;
    case 'r':
        if (compat(t, COMPAT_VT100))
            set_margins(t, s);
        return;
    case 's':
        // With left and right margins on this is DECSLRM, else a save.
        if (t->lrmm)
            set_lr_margins(t, s);
        else
            save_cursor(t, true);
        return;
    case 'u':
        save_cursor(t, false);
        return;
    case 't':
        window_op(t, s);
        return;
    case vt_key('t', 0, '>'):
    case vt_key('T', 0, '>'):
        title_modes(t, s, final == 't');
        return;
    case 'x':
        if (compat(t, COMPAT_VT100) && (s.p[0] == 0 || s.p[0] == 1)) {
            char buf[32];
            // Request 0 is answered with 2 and request 1 with 3; the remaining fields are constant
            // and do not describe the real line.
            std::snprintf(buf, sizeof(buf), "\033[%d;1;1;112;112;1;0x", 2 + s.p[0]);
            term_reply(t, buf);
        }
        return;
    case vt_key('p', '"'):
        set_compat_level(t, s);
        return;
    case vt_key('p', '!'):
        if (level >= 2)
            soft_reset(t);
        return;
    case vt_key('q', ' '):
        if (level >= 5 || compat(t, COMPAT_OTHER))
            cursor_style(t, s.p[0]);
        return;
    case vt_key('q', '"'):
        if (level >= 2) {
            // Only 1 protects; every other value removes the protection. The flag is part of the
            // current attributes, so it concerns text written from now on and not cells already on
            // the screen.
            t->protect = s.p[0] == 1;
            if (t->protect)
                t->current_attr.flags |= ATTR_PROTECTED;
            else
                t->current_attr.flags &= ~ATTR_PROTECTED;
        }
        return;
    case vt_key('|', '$'):
        if (compat(t, COMPAT_VT340) && s.count <= 1) {
            // Zero asks for the configured width. The selection is dropped even when remote
            // resizing is turned off.
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, s.p[0] ? s.p[0] : t->cfg.TermWidth, rows);
            deselect(t);
        }
        return;
    case vt_key('|', '*'):
        if (compat(t, COMPAT_VT420) && s.count == 1 && s.p[0] >= 1) {
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, cols, s.p[0]);
            deselect(t);
        }
        return;
    case vt_key('x', '*'):
        // Only 2 selects the rectangle form; any other value goes back to the default.
        if (level >= 4)
            t->sace_rect = s.p[0] == 2;
        return;
    case vt_key('y', '*'):
        if (level >= 4)
            report_checksum(t, s);
        return;
    default:
        break;
    }

    // The rectangle functions of the VT420.
    if (level >= 4) {
        Rect r;
        switch (key) {
        case vt_key('v', '$'): {
            // The third argument of rect_from is the index of the first coordinate. It is 0 except
            // for the fill, where the character comes first. When it returns false the whole
            // function is abandoned.
            if (!rect_from(t, s, 0, &r))
                return;
            Rect d;
            // The destination is put into a copy of the sequence so that rect_from reads it like
            // any other rectangle. Parameters 0 to 3 are the source, 4 its page, 5 and 6 the
            // target's top and left. Bottom and right are zeroed because only the corner is used;
            // the size comes from r.
            VtSeq dst = s;
            // The destination's top and left follow the page number.
            dst.p[0] = s.stored() > 5 ? s.p[5] : 0;
            dst.p[1] = s.stored() > 6 ? s.p[6] : 0;
            dst.p[2] = dst.p[3] = 0;
            if (rect_from(t, dst, 0, &d))
                rect_copy(t, r, d.top, d.left);
            return;
        }
        case vt_key('x', '$'): {
            int ch = s.p[0];
            // Only graphic characters fill.
            if (!((ch >= 32 && ch <= 126) || (ch >= 160 && ch <= 255)) || !rect_from(t, s, 1, &r))
                return;
            // In UTF-8 mode, codes from 160 up are used directly as code points, so 233 is U+00E9.
            // ASCII, and every code outside UTF-8 mode, goes through term_text_char.
            rect_fill(t, r, ch < 128 || !t->parser.mode.utf8 ? term_text_char(t, uint8_t(ch)) : uint32_t(ch), false);
            return;
        }
        case vt_key('z', '$'):
            // The same fill with character 0 serves both erasing functions; the last argument
            // makes the next case skip protected cells.
            if (rect_from(t, s, 0, &r))
                rect_fill(t, r, 0, false);
            return;
        case vt_key('{', '$'):
            if (rect_from(t, s, 0, &r))
                rect_fill(t, r, 0, true);
            return;
        case vt_key('r', '$'):
        case vt_key('t', '$'):
            // The 4 is the index of the first attribute parameter, just after the four
            // coordinates. The final character tells the two functions apart: r changes
            // attributes, t reverses them.
            if (rect_from(t, s, 0, &r))
                rect_attributes(t, r, s, 4, final == 't');
            return;
        default:
            break;
        }
    }

    if (s.prefix != '=' || s.n_inter || !compat(t, COMPAT_SCOANSI))
        return;
    switch (final) {
    case 'C':
        if (s.count >= 2)
            t->cursor_visible = s.p[1] >= s.p[0];
        return;
    case 'D':
        // This sets or clears the blink attribute for new text and turns text_blinks off in both
        // cases; E below switches text_blinks alone.
        t->text_blinks = false;
        if (s.p[0] >= 1)
            t->current_attr.flags |= ATTR_BLINK;
        else
            t->current_attr.flags &= ~ATTR_BLINK;
        return;
    case 'E':
        t->text_blinks = s.p[0] >= 1;
        return;
    case 'F':
        // The base attributes change along with the current ones, so the colour becomes the new
        // default as well. Numbers above 15 are ignored.
        if (s.p[0] <= 15)
            t->current_attr.fg = t->base_attr.fg = sco_colour(s.p[0]);
        return;
    case 'G':
        if (s.p[0] <= 15)
            t->current_attr.bg = t->base_attr.bg = sco_colour(s.p[0]);
        return;
    case 'L':
        // The sense is inverted: 0 turns bce_active on and a positive value turns it off. The
        // erase attribute is brought up to date at once, so the next erase already follows the
        // choice.
        t->bce_active = s.p[0] <= 0;
        if (s.p[0] > 0)
            t->erase_attr = CellAttr{};
        else
            erase_attr_from_current(t);
        return;
    case 'c':
        switch (s.p[0]) {
        case 0: t->cursor_visible = false; break;
        case 1: t->cursor_visible = true; t->large_cursor = false; break;
        case 2: t->cursor_visible = true; t->large_cursor = true; break;
        default: break;
        }
        return;
    default:
        return;
    }
}
