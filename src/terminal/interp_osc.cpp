// Operating-system commands (titles, word classes, the colour commands and
// the Linux palette) and the VT52 escape sequences.
#include <algorithm>
#include <string_view>
#include <vector>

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

// The parameters of an OSC string: the texts between semicolons.
std::vector<std::string_view> osc_fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t semi = s.find(';', start);
        out.push_back(s.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos)
            return out;
        start = semi + 1;
    }
}

bool field_number(std::string_view f, int *out) {
    if (f.empty() || f.size() > 5)
        return false;
    int v = 0;
    for (char c : f) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// The default colours OSC 10, 11 and 12 set, each with the entry that
// goes with it (bold text keeps the colour it is given).
void set_dynamic_colour(Terminal *t, int which, Rgb c) {
    switch (which) {
    case 10:
        palette_set_entry(t, PAL_DEFAULT_FG, c);
        palette_set_entry(t, PAL_BOLD_FG, c);
        break;
    case 11:
        palette_set_entry(t, PAL_DEFAULT_BG, c);
        palette_set_entry(t, PAL_BOLD_BG, c);
        break;
    case 12:
        palette_set_entry(t, PAL_CURSOR, c);
        break;
    default:
        break;
    }
}

void reset_dynamic_colour(Terminal *t, int which) {
    static const int entries[3][2] = {{PAL_DEFAULT_FG, PAL_BOLD_FG},
                                      {PAL_DEFAULT_BG, PAL_BOLD_BG},
                                      {PAL_CURSOR, PAL_CURSOR}};
    for (int e : entries[which - 110])
        palette_set_entry(t, e, t->palette_base.entry[e]);
}

// OSC 4, 104, 10-12 and 110-112. A query ("?") is not answered.
void colour_command(Terminal *t, int number, std::string_view text) {
    std::vector<std::string_view> f = osc_fields(text);
    Rgb c;
    int n;
    switch (number) {
    case 4:
        for (size_t i = 0; i + 1 < f.size(); i += 2)
            if (field_number(f[i], &n) && n < 256 && colour_spec_parse(f[i + 1], &c))
                palette_set_entry(t, n, c);
        break;
    case 104:
        if (text.empty()) {
            for (int i = 0; i < 256; i++)
                palette_set_entry(t, i, t->palette_base.entry[i]);
        } else {
            for (std::string_view x : f)
                if (field_number(x, &n) && n < 256)
                    palette_set_entry(t, n, t->palette_base.entry[n]);
        }
        break;
    case 10:
    case 11:
    case 12:
        // Further colours go to the following numbers, as in xterm.
        for (size_t i = 0; i < f.size() && number + int(i) <= 12; i++)
            if (colour_spec_parse(f[i], &c))
                set_dynamic_colour(t, number + int(i), c);
        break;
    case 110:
    case 111:
    case 112:
        reset_dynamic_colour(t, number);
        break;
    default:
        return;
    }
    palette_notify(t);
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
    int number = t->args[0];
    if (number == 4 || number == 104 || (number >= 10 && number <= 12) ||
        (number >= 110 && number <= 112)) {
        colour_command(t, number, std::string_view(t->osc_string, size_t(t->osc_length)));
        return;
    }
    if (t->cfg.NoRemoteWinTitle || !t->front)
        return;
    switch (number) {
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

// The Linux console's numbering: 0-15 the ANSI colours, then the default
// foreground, bold foreground, background (both), cursor text, cursor.
void linux_palette_set(Terminal *t, int index, Rgb c) {
    if (index < 16) {
        palette_set_entry(t, index, c);
        return;
    }
    switch (index) {
    case 16: palette_set_entry(t, PAL_DEFAULT_FG, c); break;
    case 17: palette_set_entry(t, PAL_BOLD_FG, c); break;
    case 18:
        palette_set_entry(t, PAL_DEFAULT_BG, c);
        palette_set_entry(t, PAL_BOLD_BG, c);
        break;
    case 19: palette_set_entry(t, PAL_CURSOR_TEXT, c); break;
    case 20: palette_set_entry(t, PAL_CURSOR, c); break;
    default: break;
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
    linux_palette_set(t, d[0], Rgb{uint8_t(d[1] * 16 + d[2]), uint8_t(d[3] * 16 + d[4]),
                                   uint8_t(d[5] * 16 + d[6])});
    palette_notify(t);
    t->parse_state = TS_GROUND;
}

}  // namespace

void palette_set_entry(Terminal *t, int index, Rgb c) { t->palette.entry[index] = c; }

void palette_notify(Terminal *t) {
    if (t->front && t->front->palette_changed)
        t->front->palette_changed(t->fe);
    force_full_repaint(t);
}

void osc_end_early(Terminal *t, int c) {
    start_string(t);
    osc_byte(t, c);
}

void osc_byte(Terminal *t, int c) {
    switch (t->parse_state) {
    case TS_OSC:
        if (c >= '0' && c <= '9') {
            t->args[0] = std::min(t->args[0] * 10 + (c - '0'), ARG_LIMIT);
        } else if (c == 'P') {
            t->parse_state = TS_PALETTE;
            t->osc_length = 0;
        } else if (c == 'R') {
            t->palette = t->palette_base;
            palette_notify(t);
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
        t->current_attr.fg = colour_ansi(c & 7);
        if ((c & 8) || t->vt52_bright)
            t->current_attr.flags |= ATTR_BOLD;
        else
            t->current_attr.flags &= ~ATTR_BOLD;
        if (t->bce_active)
            erase_attr_from_current(t);
        return;
    case TS_VT52_BG:
        t->parse_state = TS_GROUND;
        t->current_attr.bg = colour_ansi(c & 7);
        if (c & 8)
            t->current_attr.flags |= ATTR_BLINK;
        else
            t->current_attr.flags &= ~ATTR_BLINK;
        if (t->bce_active)
            erase_attr_from_current(t);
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
        t->current_attr = CellAttr{};
        if (t->bce_active)
            t->erase_attr = CellAttr{};
        break;
    case 'S':
        attr_set_underline(t->current_attr, Underline::Single);
        break;
    case 'W':
        attr_set_underline(t->current_attr, Underline::None);
        break;
    case 'T':
        t->current_attr.flags &= ~ATTR_BOLD;
        t->vt52_bright = false;
        break;
    case 'U':
        t->current_attr.flags |= ATTR_BOLD;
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
        t->current_attr.flags |= ATTR_REVERSE;
        break;
    case 'q':
        t->current_attr.flags &= ~ATTR_REVERSE;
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
