// Text and attribute dumps of the model, and its invariants.
#include "terminal/termdump.h"

#include <cstdio>

#include "terminal/termint.h"

namespace {

void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

uint32_t cell_unicode(Terminal *t, uint32_t cell) {
    uint32_t ch = cell & CELL_CHAR_MASK;
    if (cell_is_page_char(ch)) {
        // The Unicode meaning, independent of what the font can show.
        uint32_t page = ch & CELL_PAGE_MASK;
        uint8_t b = uint8_t(ch);
        if (page == PAGE_LINEDRAW && b >= 0x5F && b <= 0x7E) {
            static const uint16_t glyphs[32] = {
                0x2666, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
                0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
                0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
                0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7, 0x0020};
            return b == 0x5F ? ' ' : glyphs[b - 0x60];
        }
        ch = translate_page_char(t, ch);
    }
    if ((ch & CELL_PAGE_MASK) == PAGE_OEM)
        ch = t->ucs->table_oem[ch & 0xFF];
    else if ((ch & CELL_PAGE_MASK) == PAGE_ANSI)
        ch = t->ucs->table_font[ch & 0xFF];
    if (cell_is_font_byte(ch))
        ch &= 0xFF;
    return ch;
}

}  // namespace

std::string terminal_dump_row(Terminal *t, int y) {
    std::string out;
    uint32_t *line = term_line(t, y);
    for (int x = 0; x < t->columns; x++) {
        if ((line[x] & CELL_CHAR_MASK) == WIDE_TAIL)
            continue;
        append_utf8(out, cell_unicode(t, line[x]));
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string terminal_dump_text(Terminal *t) {
    std::string out;
    for (int y = 0; y < t->rows; y++) {
        out += terminal_dump_row(t, y);
        out += '\n';
    }
    return out;
}

std::string terminal_dump_attrs(Terminal *t, int y) {
    std::string out;
    uint32_t *line = term_line(t, y);
    const uint32_t mask = 0x3FFF0000u;
    int x = 0;
    while (x < t->columns) {
        uint32_t a = line[x] & mask;
        int e = x;
        while (e + 1 < t->columns && (line[e + 1] & mask) == a)
            e++;
        if (a != DEFAULT_ATTR) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%s%d-%d=f%db%d%s%s%s%s", out.empty() ? "" : " ", x, e,
                          cell_fg(a), cell_bg(a), (a & CELL_BOLD) ? "B" : "",
                          (a & CELL_UNDERLINE) ? "U" : "", (a & CELL_REVERSE) ? "R" : "",
                          (a & CELL_BLINK) ? "K" : "");
            out += buf;
        }
        x = e + 1;
    }
    return out;
}

uint32_t terminal_cell(Terminal *t, int x, int y) { return term_line(t, y)[x]; }
uint32_t terminal_line_attr(Terminal *t, int y) { return line_attr(term_line(t, y)); }

TerminalState terminal_state(Terminal *t) {
    TerminalState s{};
    s.cursor_x = t->cursor.x;
    s.cursor_y = t->cursor.y;
    s.wrap_pending = t->wrap_pending;
    s.top_margin = t->top_margin;
    s.bottom_margin = t->bottom_margin;
    s.scrollback_lines = sb_count(t);
    s.scrollback_limit = t->scrollback_limit;
    s.view_top = t->view_top;
    s.alternate = t->on_alternate;
    s.compat_level = t->compat_level;
    s.select_state = t->select_state;
    return s;
}

std::string terminal_check_invariants(Terminal *t) {
    char buf[160];
    auto fail = [&](const char *fmt, int a, int b) {
        std::snprintf(buf, sizeof(buf), fmt, a, b);
        return std::string(buf);
    };
    if (t->rows <= 0)
        return {};
    if (t->screen.size() != t->rows)
        return fail("screen has %d lines for %d rows", t->screen.size(), t->rows);
    if (t->other_screen.size() != t->rows)
        return fail("other screen has %d lines for %d rows", t->other_screen.size(), t->rows);
    if (t->cursor.x < 0 || t->cursor.x >= t->columns)
        return fail("cursor column %d outside %d columns", t->cursor.x, t->columns);
    if (t->cursor.y < 0 || t->cursor.y >= t->rows)
        return fail("cursor row %d outside %d rows", t->cursor.y, t->rows);
    if (t->saved_cursor.y < 0 || t->saved_cursor.y >= t->rows)
        return fail("saved cursor row %d outside %d rows", t->saved_cursor.y, t->rows);
    if (t->top_margin < 0 || t->bottom_margin >= t->rows || t->top_margin > t->bottom_margin)
        return fail("margins %d..%d", t->top_margin, t->bottom_margin);
    if (t->scrollback.size() > t->scrollback_limit)
        return fail("scrollback %d over its limit %d", t->scrollback.size(), t->scrollback_limit);
    if (t->tempsblines < 0 || t->tempsblines > t->scrollback.size())
        return fail("tempsblines %d with %d scrollback lines", t->tempsblines, t->scrollback.size());
    int sb = sb_count(t);
    if (t->view_top > 0 || t->view_top < -sb)
        return fail("view_top %d with %d scrollback lines", t->view_top, sb);
    if (int(t->tab_stops.size()) != t->columns)
        return fail("%d tab stops for %d columns", int(t->tab_stops.size()), t->columns);
    if (t->shown.size() != size_t(t->rows) * size_t(t->columns + 1))
        return fail("display copy of %d words for %d rows", int(t->shown.size()), t->rows);
    for (int y = -sb; y < t->rows; y++) {
        uint32_t *line = term_line(t, y);
        if (line_width(line) != t->columns)
            return fail("line %d has width %d", y, line_width(line));
        // The right half of a wide character never stands alone (scrollback
        // lines were checked while they were on the screen).
        for (int x = 0; y >= 0 && x < t->columns; x++) {
            if ((line[x] & CELL_CHAR_MASK) == WIDE_TAIL &&
                (x == 0 || (line[x - 1] & CELL_CHAR_MASK) == WIDE_TAIL))
                return fail("lone right half at column %d of line %d", x, y);
        }
    }
    if (t->select_state) {
        for (Pos p : {t->select_start, t->select_end}) {
            if (p.y < -sb || p.y > t->rows || p.x < 0 || p.x > t->columns)
                return fail("selection point (%d,%d) outside the lines", p.x, p.y);
        }
    }
    if (t->parse_state == TS_CSI && (t->nargs < 1))
        return fail("control sequence with %d parameters%d", t->nargs, 0);
    if (t->osc_length < 0 || t->osc_length >= OSC_MAX)
        return fail("OSC string length %d of %d", t->osc_length, OSC_MAX);
    return {};
}

size_t terminal_memory_bytes(Terminal *t) {
    size_t total = 0;
    auto add = [&](const LineRing &r) {
        for (int i = 0; i < r.size(); i++)
            total += (size_t(line_width(r.at(i))) + 2 + 2) * sizeof(uint32_t);
        total += size_t(r.size()) * sizeof(uint32_t *);
    };
    add(t->screen);
    add(t->other_screen);
    add(t->scrollback);
    return total;
}
