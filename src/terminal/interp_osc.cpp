// Operating-system commands (titles, word classes, the Linux palette) and
// the VT52 escape sequences.
#include <algorithm>

#include "terminal/termint.h"

namespace {

int hex_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

void start_string(Terminal *t) {
    t->parse_state = TS_OSC_STRING;
    t->osc_length = 0;
}

void carry_out(Terminal *t) {
    t->parse_state = TS_GROUND;
    if (t->osc_is_wordset) {
        uint16_t cls = uint16_t(t->args[0]);
        for (int i = 0; i < t->osc_length; i++)
            t->word_class[uint8_t(t->osc_string[i])] = cls;
        return;
    }
    // At most OSC_MAX - 1 bytes are ever stored, so the terminator fits.
    t->osc_string[t->osc_length] = 0;
    if (t->cfg.NoRemoteWinTitle || !t->front)
        return;
    switch (t->args[0]) {
    case 0:
        t->front->set_icon_title(t->fe, t->osc_string);
        t->front->set_title(t->fe, t->osc_string);
        break;
    case 1:
        t->front->set_icon_title(t->fe, t->osc_string);
        break;
    case 2:
    case 21:
        t->front->set_title(t->fe, t->osc_string);
        break;
    default:
        break;
    }
}

void palette_digit(Terminal *t, int c) {
    int v = hex_value(c);
    bool ok = t->osc_length == 0 ? (v >= 0 && v <= 20) : (v >= 0 && v <= 15);
    if (!ok) {
        t->parse_state = TS_GROUND;
        return;
    }
    t->osc_string[t->osc_length++] = char(v);
    if (t->osc_length < 7)
        return;
    const char *d = t->osc_string;
    if (t->front && t->front->palette_set)
        t->front->palette_set(t->fe, d[0], d[1] * 16 + d[2], d[3] * 16 + d[4], d[5] * 16 + d[6]);
    force_full_repaint(t);
    t->parse_state = TS_GROUND;
}

}  // namespace

void osc_byte(Terminal *t, int c) {
    switch (t->parse_state) {
    case TS_OSC:
        if (c >= '0' && c <= '9') {
            t->args[0] = std::min(t->args[0] * 10 + (c - '0'), ARG_LIMIT);
        } else if (c == 'P') {
            t->parse_state = TS_PALETTE;
            t->osc_length = 0;
        } else if (c == 'R') {
            if (t->front && t->front->palette_reset)
                t->front->palette_reset(t->fe);
            force_full_repaint(t);
            t->parse_state = TS_GROUND;
        } else if (c == 'W') {
            t->parse_state = TS_OSC_WORDSET;
            t->osc_is_wordset = true;
        } else if (c == 'L' && t->args[0] == 2) {
            t->args[0] = 1;
        } else {
            start_string(t);
        }
        break;
    case TS_OSC_WORDSET:
        if (c >= '0' && c <= '9')
            t->args[0] = std::min(t->args[0] * 10 + (c - '0'), ARG_LIMIT);
        else
            start_string(t);
        break;
    case TS_PALETTE:
        palette_digit(t, c);
        break;
    case TS_OSC_STRING:
        if (c == '\n' || c == '\r') {
            t->parse_state = TS_GROUND;
        } else if (c == 0x07 || c == 0x9C) {
            carry_out(t);
        } else if (c == 0x1B) {
            t->parse_state = TS_OSC_ESCAPE;
        } else if (t->osc_length < OSC_MAX - 1) {
            t->osc_string[t->osc_length++] = char(c);
        }
        break;
    case TS_OSC_ESCAPE:
        if (c == '\\') {
            carry_out(t);
        } else {
            // Not a string terminator: the string is dropped and the byte is
            // the one after ESC.
            t->parse_state = TS_ESCAPE;
            t->intermediate = 0;
            if (c >= 0x20 && c <= 0x2F) {
                t->intermediate = c;
            } else {
                t->parse_state = TS_GROUND;
                escape_dispatch(t, c);
            }
        }
        break;
    default:
        break;
    }
}

void vt52_byte(Terminal *t, int c) {
    t->needs_view_reset = true;
    switch (t->parse_state) {
    case TS_VT52_Y1:
        t->args[0] = c - 32;
        t->parse_state = TS_VT52_Y2;
        return;
    case TS_VT52_Y2:
        t->parse_state = TS_GROUND;
        move_cursor(t, c - 32, t->args[0], 0);
        return;
    case TS_VT52_FG:
        t->parse_state = TS_GROUND;
        t->current_attr = (t->current_attr & ~CELL_FG_MASK) | (uint32_t(c & 7) << CELL_FG_SHIFT);
        if ((c & 8) || t->vt52_bright)
            t->current_attr |= CELL_BOLD;
        else
            t->current_attr &= ~CELL_BOLD;
        if (t->bce_active)
            erase_cell_from_attr(t);
        return;
    case TS_VT52_BG:
        t->parse_state = TS_GROUND;
        t->current_attr = (t->current_attr & ~CELL_BG_MASK) | (uint32_t(c & 7) << CELL_BG_SHIFT);
        if (c & 8)
            t->current_attr |= CELL_BLINK;
        else
            t->current_attr &= ~CELL_BLINK;
        if (t->bce_active)
            erase_cell_from_attr(t);
        return;
    default:
        break;
    }

    t->parse_state = TS_GROUND;
    int x = t->cursor.x, y = t->cursor.y;
    switch (c) {
    case '<':
        t->in_vt52 = false;
        t->text_blinks = t->cfg.BlinkText != 0;
        break;
    case '=':
        t->keypad_app = true;
        break;
    case '>':
        t->keypad_app = false;
        break;
    case 'A':
        move_cursor(t, x, y - 1, 1);
        break;
    case 'B':
        move_cursor(t, x, y + 1, 1);
        break;
    case 'C':
        move_cursor(t, x + 1, y, 1);
        break;
    case 'D':
        move_cursor(t, x - 1, y, 1);
        break;
    case 'E':
        move_cursor(t, 0, 0, 0);
        erase_area(t, false, true, true);
        t->view_top = 0;
        break;
    case 'F':
        t->shift_state = 0;
        t->g_sets[0] = PAGE_LINEDRAW;
        break;
    case 'G':
        t->shift_state = 0;
        t->g_sets[0] = PAGE_ASCII;
        break;
    case 'H':
        move_cursor(t, 0, 0, 0);
        break;
    case 'I':
        if (y == 0)
            scroll_region(t, 0, t->rows - 1, -1, false);
        else
            t->cursor.y--;
        t->wrap_pending = false;
        break;
    case 'J':
        erase_area(t, false, false, true);
        t->view_top = 0;
        break;
    case 'K':
        erase_area(t, true, false, true);
        break;
    case 'L':
        if (y <= t->bottom_margin)
            scroll_region(t, y, t->bottom_margin, -1, false);
        break;
    case 'M':
        scroll_region(t, y, t->bottom_margin, 1, true);
        break;
    case 'R':
        t->vt52_bright = false;
        t->current_attr = DEFAULT_ATTR;
        if (t->bce_active)
            t->erase_cell = BLANK_CELL;
        break;
    case 'S':
        t->current_attr |= CELL_UNDERLINE;
        break;
    case 'W':
        t->current_attr &= ~CELL_UNDERLINE;
        break;
    case 'T':
        t->current_attr &= ~CELL_BOLD;
        t->vt52_bright = false;
        break;
    case 'U':
        t->current_attr |= CELL_BOLD;
        t->vt52_bright = true;
        break;
    case 'Y':
        t->parse_state = TS_VT52_Y1;
        break;
    case 'Z':
        term_reply(t, "\033/Z");
        break;
    case 'b':
        t->parse_state = TS_VT52_FG;
        break;
    case 'c':
        t->parse_state = TS_VT52_BG;
        break;
    case 'd':
        erase_area(t, false, true, false);
        t->view_top = 0;
        break;
    case 'e':
        t->cursor_visible = true;
        break;
    case 'f':
        t->cursor_visible = false;
        break;
    case 'l':
        erase_area(t, true, true, true);
        t->cursor.x = 0;
        t->wrap_pending = false;
        break;
    case 'o':
        erase_area(t, true, true, false);
        break;
    case 'p':
        t->current_attr |= CELL_REVERSE;
        break;
    case 'q':
        t->current_attr &= ~CELL_REVERSE;
        break;
    case 'v':
        t->autowrap = true;
        break;
    case 'w':
        t->autowrap = false;
        break;
    default:
        break;
    }
}
