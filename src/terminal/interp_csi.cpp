// Control sequences (ESC [ ... final): cursor motion, erasing, scrolling,
// modes, graphic rendition, reports and window manipulation.
#include <algorithm>
#include <cstdio>

#include "terminal/termint.h"

namespace {

// Parameters actually stored (more than ARGS_MAX are only counted).
int stored(const Terminal *t) { return std::min(t->nargs, ARGS_MAX); }

// The first parameter as a count: 0 means 1, and no count exceeds limit.
int count_arg(const Terminal *t, int limit) {
    int n = t->args[0] ? t->args[0] : 1;
    return std::min(n, std::max(limit, 1));
}

// SCO colour numbers 0-15 in the terminal's ANSI numbering.
uint32_t sco_colour(int v) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return colour_ansi(map[v & 7] + ((v & 8) ? 8 : 0));
}

void reverse_video_mode(Terminal *t, bool set) {
    uint32_t now = term_now(t);
    if (t->in_visual_bell && now - t->visual_bell_start >= 100)
        t->in_visual_bell = false;
    if (set) {
        if (!t->reverse_video) {
            t->reverse_video = true;
            t->reverse_video_start = now;
        }
        force_full_repaint(t);
        terminal_refresh(t);
        return;
    }
    if (!t->reverse_video)
        return;
    t->reverse_video = false;
    if (now - t->reverse_video_start < 100) {
        if (!t->in_visual_bell ||
            int32_t(t->visual_bell_start - t->reverse_video_start) <= 0) {
            t->in_visual_bell = true;
            t->visual_bell_start = t->reverse_video_start;
        }
    }
    force_full_repaint(t);
}

void set_mode(Terminal *t, int mode, bool dec, bool set) {
    if (!dec) {
        switch (mode) {
        case 4:
            if (compat(t, COMPAT_VT102))
                t->insert_mode = set;
            break;
        case 12:
            t->local_echo_mode = !set;
            term_modes_changed(t);
            break;
        case 20:
            t->newline_mode = set;
            break;
        case 34:
            if (compat(t, COMPAT_VT220 | COMPAT_OTHER))
                t->large_cursor = !set;
            break;
        default:
            break;
        }
        return;
    }
    switch (mode) {
    case 1:
        t->cursor_keys_app = set;
        break;
    case 2:
        if (set) {
            t->in_vt52 = false;
            t->text_blinks = t->cfg.BlinkText != 0;
        } else {
            t->in_vt52 = true;
            t->text_blinks = false;
            t->vt52_bright = false;
        }
        break;
    case 3:
        deselect(t);
        if (!t->cfg.NoRemoteResize)
            term_request_resize(t, set ? 132 : 80, t->rows);
        t->was_132_columns = set;
        t->top_margin = t->other_top = 0;
        t->bottom_margin = t->other_bottom = t->rows - 1;
        move_cursor(t, 0, 0, 0);
        erase_area(t, false, true, true);
        break;
    case 5:
        reverse_video_mode(t, set);
        break;
    case 6:
        t->origin_mode = set;
        break;
    case 7:
        t->autowrap = set;
        break;
    case 8:
        t->autorepeat_off = !set;
        break;
    case 10:
        t->local_edit_mode = set;
        term_modes_changed(t);
        break;
    case 25:
        if (compat(t, COMPAT_VT220 | COMPAT_OTHER))
            t->cursor_visible = set;
        break;
    case 47:
        if (compat(t, COMPAT_OTHER)) {
            deselect(t);
            switch_screen(t, set && !t->cfg.NoAltScreen, false, false);
            t->view_top = 0;
        }
        break;
    case 1000:
    case 1002:
        t->mouse_reporting = set ? (mode == 1000 ? 1 : 2) : 0;
        if (t->front && t->front->set_raw_mouse)
            t->front->set_raw_mouse(t->fe, set ? 1 : 0);
        break;
    case 1047:
        if (compat(t, COMPAT_OTHER)) {
            deselect(t);
            switch_screen(t, set && !t->cfg.NoAltScreen, true, true);
            t->view_top = 0;
        }
        break;
    case 1048:
        if (!t->cfg.NoAltScreen)
            save_cursor(t, set);
        break;
    case 1049:
        if (compat(t, COMPAT_OTHER)) {
            if (set) {
                if (!t->cfg.NoAltScreen)
                    save_cursor(t, true);
                switch_screen(t, !t->cfg.NoAltScreen, true, false);
            } else {
                switch_screen(t, false, false, false);
                if (!t->cfg.NoAltScreen)
                    save_cursor(t, false);
            }
            t->view_top = 0;
        }
        break;
    default:
        break;
    }
}

// A title as it may be sent back: no control characters of any kind, so
// that a remote program cannot make the terminal type commands for it.
std::string reportable_title(const Terminal *t, const char *title) {
    std::string out;
    bool utf8 = t->utf8_mode || (t->ucs && t->ucs->line_code_page == CP_UTF8);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(title);
    size_t n = std::strlen(title);
    for (size_t i = 0; i < n;) {
        uint8_t c = s[i];
        if (!utf8 || c < 0x80) {
            if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F))
                out += char(c);
            i++;
            continue;
        }
        // In UTF-8 a whole well-formed character is kept unless it is a C1
        // control; stray bytes are dropped.
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; k++)
            ok = (s[i + size_t(k)] & 0xC0) == 0x80;
        if (!ok) {
            i++;
            continue;
        }
        uint32_t v = c & (0x7F >> len);
        for (int k = 1; k < len; k++)
            v = (v << 6) | (s[i + size_t(k)] & 0x3F);
        if (!(v >= 0x80 && v <= 0x9F))
            out.append(title + i, size_t(len));
        i += size_t(len);
    }
    return out;
}

void window_op(Terminal *t) {
    const TermFrontVtable *f = t->front;
    int L = t->nargs;
    int a0 = t->args[0];
    if (L <= 1 && (a0 == 0 || a0 >= 24)) {
        if (compat(t, COMPAT_VT340)) {
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, t->columns, a0 ? a0 : 24);
            deselect(t);
        }
        return;
    }
    if (a0 < 1 || a0 > 23 || !compat(t, COMPAT_OTHER) || !f)
        return;
    char buf[64];
    switch (a0) {
    case 1:
        f->set_minimised(t->fe, 0);
        break;
    case 2:
        f->set_minimised(t->fe, 1);
        break;
    case 3:
        if (L > 2 && !t->cfg.NoRemoteResize)
            f->move_window(t->fe, t->args[1], t->args[2]);
        break;
    case 5:
        f->set_zorder(t->fe, 1);
        break;
    case 6:
        f->set_zorder(t->fe, 0);
        break;
    case 7:
        f->refresh_window(t->fe);
        break;
    case 8:
        if (L > 2 && !t->cfg.NoRemoteResize)
            term_request_resize(t, t->args[2] ? t->args[2] : t->cfg.TermWidth,
                                t->args[1] ? t->args[1] : t->cfg.TermHeight);
        break;
    case 9:
        if (L > 1)
            f->set_maximised(t->fe, t->args[1] ? 1 : 0);
        break;
    case 11:
        term_reply(t, f->is_minimised(t->fe) ? "\033[2t" : "\033[1t");
        break;
    case 13: {
        int x = 0, y = 0;
        f->get_window_pos(t->fe, &x, &y);
        std::snprintf(buf, sizeof(buf), "\033[3;%d;%dt", x, y);
        term_reply(t, buf);
        break;
    }
    case 14: {
        int w = 0, h = 0;
        f->get_window_pixels(t->fe, &w, &h);
        std::snprintf(buf, sizeof(buf), "\033[4;%d;%dt", h, w);
        term_reply(t, buf);
        break;
    }
    case 18:
        std::snprintf(buf, sizeof(buf), "\033[8;%d;%dt", t->rows, t->columns);
        term_reply(t, buf);
        break;
    case 20:
    case 21:
        if (!t->cfg.NoRemoteQTitle) {
            const char *title = f->window_title(t->fe, a0 == 20);
            std::string reply = a0 == 20 ? "\033]L" : "\033]l";
            reply += reportable_title(t, title ? title : "");
            reply += "\033\\";
            term_reply(t, reply);
        }
        break;
    default:
        break;
    }
}

void set_compat_level(Terminal *t) {
    switch (t->args[0]) {
    case 0:
    case 41:
        t->compat_level = 0xFFFF;
        break;
    case 40:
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
        std::string reply = "\033[?";
        for (int i = 1; i < stored(t); i++) {
            if (i > 1)
                reply += ';';
            reply += std::to_string(t->args[i]);
        }
        reply += 'c';
        t->identity_reply = reply;
        break;
    }
    default:
        if (t->args[0] >= 63 && t->args[0] <= 69)
            t->compat_level |= COMPAT_VT_BITS;
        break;
    }
}

void erase_chars(Terminal *t, int n) {
    int x = t->cursor.x, y = t->cursor.y;
    n = std::min(n, t->columns - x);
    repair_wide(t, x, y);
    repair_wide(t, x + n, y);
    selection_guard(t, t->cursor, Pos{y, x + n});
    erase_cells(t, screen_line(t, y), x, x + n);
}

}  // namespace

void csi_dispatch(Terminal *t, int final) {
    int inter = t->intermediate;
    int x = t->cursor.x, y = t->cursor.y;
    int origin = t->origin_mode ? t->top_margin : 0;
    int rows = t->rows, cols = t->columns;
    t->needs_view_reset = true;
    // Sub-parameters belong to graphic rendition only.
    if (t->arg_colon && (final != 'm' || inter != 0))
        return;

    if (inter == 0) {
        switch (final) {
        case 'A':
            move_cursor(t, x, y - count_arg(t, rows), 1);
            return;
        case 'e':
            if (!compat(t, COMPAT_ANSI))
                return;
            [[fallthrough]];
        case 'B':
            move_cursor(t, x, y + count_arg(t, rows), 1);
            return;
        case 'a':
            if (!compat(t, COMPAT_ANSI))
                return;
            [[fallthrough]];
        case 'C':
            move_cursor(t, x + count_arg(t, cols), y, 1);
            return;
        case 'D':
            move_cursor(t, x - count_arg(t, cols), y, 1);
            return;
        case 'E':
            if (compat(t, COMPAT_ANSI))
                move_cursor(t, 0, y + count_arg(t, rows), 1);
            return;
        case 'F':
            if (compat(t, COMPAT_ANSI))
                move_cursor(t, 0, y - count_arg(t, rows), 1);
            return;
        case 'G':
        case '`':
            if (compat(t, COMPAT_ANSI))
                move_cursor(t, std::min(t->args[0], cols) - 1, y, 0);
            return;
        case 'd':
            if (compat(t, COMPAT_ANSI))
                move_cursor(t, x, origin + std::min(t->args[0], rows) - 1, t->origin_mode ? 2 : 0);
            return;
        case 'H':
        case 'f': {
            if (t->nargs < 2)
                t->args[1] = 0;
            int row = std::max(std::min(t->args[0], rows) - 1, 0);
            int col = std::max(std::min(t->args[1], cols) - 1, 0);
            move_cursor(t, col, origin + row, t->origin_mode ? 2 : 0);
            return;
        }
        case 'J':
        case 'K': {
            int i = t->args[0] + 1;
            if (i > 3)
                i = 0;
            erase_area(t, final == 'K', (i & 2) != 0, (i & 1) != 0);
            if (final == 'J')
                t->view_top = 0;
            return;
        }
        case 'L':
            if (compat(t, COMPAT_VT102) && y <= t->bottom_margin)
                scroll_region(t, y, t->bottom_margin, -count_arg(t, rows), false);
            return;
        case 'M':
            if (compat(t, COMPAT_VT102))
                scroll_region(t, y, t->bottom_margin, count_arg(t, rows), true);
            return;
        case '@':
            if (compat(t, COMPAT_VT102))
                shift_chars(t, count_arg(t, cols));
            return;
        case 'P':
            if (compat(t, COMPAT_VT102))
                shift_chars(t, -count_arg(t, cols));
            return;
        case 'X':
            if (compat(t, COMPAT_ANSI_BASE))
                erase_chars(t, count_arg(t, cols));
            return;
        case 'Z':
            if (compat(t, COMPAT_OTHER)) {
                int n = count_arg(t, cols);
                for (int i = 0; i < n && t->cursor.x > 0; i++) {
                    do {
                        t->cursor.x--;
                    } while (t->cursor.x > 0 && !t->tab_stops[size_t(t->cursor.x)]);
                }
                t->wrap_pending = false;
            }
            return;
        case 'S':
            if (compat(t, COMPAT_SCOANSI)) {
                scroll_region(t, t->top_margin, t->bottom_margin, count_arg(t, rows), true);
                t->wrap_pending = false;
            }
            return;
        case 'T':
            if (compat(t, COMPAT_SCOANSI)) {
                scroll_region(t, t->top_margin, t->bottom_margin, -count_arg(t, rows), false);
                t->wrap_pending = false;
            }
            return;
        case 'c':
            if (compat(t, COMPAT_VT100))
                term_reply(t, t->identity_reply);
            return;
        case 'g':
            if (compat(t, COMPAT_VT100) && t->nargs == 1) {
                if (t->args[0] == 0)
                    t->tab_stops[size_t(x)] = 0;
                else if (t->args[0] == 3)
                    std::fill(t->tab_stops.begin(), t->tab_stops.end(), 0);
            }
            return;
        case 'm':
            sgr(t);
            return;
        case 'n':
            if (t->args[0] == 6) {
                // In origin mode the row counts from the top margin, as the
                // cursor addressing does (and as vttest expects).
                char buf[32];
                std::snprintf(buf, sizeof(buf), "\033[%d;%dR", y - origin + 1, x + 1);
                term_reply(t, buf);
            } else if (t->args[0] == 5) {
                term_reply(t, "\033[0n");
            }
            return;
        case 'r':
            if (compat(t, COMPAT_VT100) && t->nargs <= 2) {
                int top = t->args[0] ? t->args[0] - 1 : 0;
                int bottom = (t->nargs >= 2 && t->args[1]) ? t->args[1] - 1 : rows - 1;
                top = std::min(top, rows - 1);
                bottom = std::min(bottom, rows - 1);
                if (bottom > top) {
                    t->top_margin = top;
                    t->bottom_margin = bottom;
                    move_cursor(t, 0, t->origin_mode ? top : 0, 0);
                }
            }
            return;
        case 's':
            save_cursor(t, true);
            return;
        case 'u':
            save_cursor(t, false);
            return;
        case 't':
            window_op(t);
            return;
        case 'x':
            if (compat(t, COMPAT_VT100) && (t->args[0] == 0 || t->args[0] == 1)) {
                char buf[32];
                std::snprintf(buf, sizeof(buf), "\033[%d;1;1;112;112;1;0x", 2 + t->args[0]);
                term_reply(t, buf);
            }
            return;
        case 'h':
        case 'l':
        case 'i':
            break;  // shared with the "?" forms below
        default:
            return;
        }
    }

    switch (final) {
    case 'h':
    case 'l':
        if ((inter == 0 || inter == 1) && compat(t, COMPAT_VT100))
            for (int i = 0; i < stored(t); i++)
                set_mode(t, t->args[i], inter == 1, final == 'h');
        return;
    case 'i':
        if ((inter == 0 || inter == 1) && compat(t, COMPAT_VT100) && t->nargs == 1) {
            if (t->args[0] == 5 && t->cfg.Printer[0])
                term_print_start(t, inter == 0);
            else if (t->args[0] == 4 && t->print.on)
                term_print_finish(t);
        }
        return;
    case 'c':
        if (inter == '>' && compat(t, COMPAT_OTHER))
            term_reply(t, "\033[>0;136;0c");
        else if (inter == '=' && compat(t, COMPAT_SCOANSI)) {
            switch (t->args[0]) {
            case 0: t->cursor_visible = false; break;
            case 1: t->cursor_visible = true; t->large_cursor = false; break;
            case 2: t->cursor_visible = true; t->large_cursor = true; break;
            default: break;
            }
        }
        return;
    case 'p':
        if (inter == '"')
            set_compat_level(t);
        return;
    case '|':
        if (inter == '$' && compat(t, COMPAT_VT340) && t->nargs <= 1) {
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, t->args[0] ? t->args[0] : t->cfg.TermWidth, rows);
            deselect(t);
        } else if (inter == '*' && compat(t, COMPAT_VT420) && t->nargs == 1 && t->args[0] >= 1) {
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, cols, t->args[0]);
            deselect(t);
        }
        return;
    default:
        break;
    }

    if (inter != '=' || !compat(t, COMPAT_SCOANSI))
        return;
    switch (final) {
    case 'C':
        if (t->nargs >= 2)
            t->cursor_visible = t->args[1] >= t->args[0];
        return;
    case 'D':
        t->text_blinks = false;
        if (t->args[0] >= 1)
            t->current_attr.flags |= ATTR_BLINK;
        else
            t->current_attr.flags &= ~ATTR_BLINK;
        return;
    case 'E':
        t->text_blinks = t->args[0] >= 1;
        return;
    case 'F':
        if (t->args[0] <= 15)
            t->current_attr.fg = t->base_attr.fg = sco_colour(t->args[0]);
        return;
    case 'G':
        if (t->args[0] <= 15)
            t->current_attr.bg = t->base_attr.bg = sco_colour(t->args[0]);
        return;
    case 'L':
        t->bce_active = t->args[0] <= 0;
        if (t->args[0] > 0)
            t->erase_attr = CellAttr{};
        else
            erase_attr_from_current(t);
        return;
    default:
        return;
    }
}
