// Text and attribute dumps of the model, and its invariants.
#include "terminal/termdump.h"

#include <cstdio>

#include "terminal/termint.h"

namespace {


// Turns a cell word into the code point the dumps print. A cell that is not a page character
// already holds it and is returned as it is. Line-drawing bytes go through the table below; the
// others pass through translate_page_char and then the OEM or ANSI table.
uint32_t cell_unicode(Terminal *t, uint32_t cell) {
    uint32_t ch = cell_char(cell);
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
            // 0x5F is answered apart because it would index one before the table, which starts at
            // 0x60. Byte 0x71, for example, takes entry 0x11 and gives 0x2500, the horizontal
            // line.
            return b == 0x5F ? ' ' : glyphs[b - 0x60];
        }
        ch = translate_page_char(t, ch);
        if ((ch & CELL_PAGE_MASK) == PAGE_OEM)
            ch = t->ucs->table_oem[ch & 0xFF];
        else if ((ch & CELL_PAGE_MASK) == PAGE_ANSI)
            ch = t->ucs->table_font[ch & 0xFF];
        // A value that is still a font byte after the lookups has no Unicode meaning here, so only
        // its low byte is kept.
        if (cell_is_font_byte(ch))
            ch &= 0xFF;
    }
    return ch;
}

// Colours as the dumps write them: the old cell numbers for the default and
// ANSI colours (8 and 9 the defaults, 16-23 the bright ones), "i" and an
// index for the 256 colours, "r" and six hex digits for RGB.
std::string colour_text(uint32_t c, bool fg) {
    char buf[16];
    switch (colour_kind(c)) {
    case ColourKind::Default:
        return fg ? "8" : "9";
    case ColourKind::Ansi: {
        // Values 0-7 keep their number and 8-15 move up past the default colours' 8 and 9: bright
        // colour 9 is written as 17.
        int n = int(colour_value(c));
        return std::to_string(n < 8 ? n : n + 8);
    }
    case ColourKind::Indexed:
        return "i" + std::to_string(colour_value(c));
    case ColourKind::Rgb:
        // %06x pads to six digits, so blue 0x0000ff gives "r0000ff". Even a full 32-bit value
        // would need only ten bytes with the "r" and the terminator.
        std::snprintf(buf, sizeof buf, "r%06x", unsigned(colour_value(c)));
        return buf;
    }
    return "?";
}

// Foreground and background are written even when they are the defaults, so plain bold text gives
// "f8b9B". The underline colour appears only when it is set.
std::string attr_text(const CellAttr &a) {
    std::string out = "f" + colour_text(a.fg, true) + "b" + colour_text(a.bg, false);
    if (a.ul != COLOUR_DEFAULT)
        out += "u" + colour_text(a.ul, true);
    if (a.flags & ATTR_BOLD)
        out += "B";
    if (a.flags & ATTR_DIM)
        out += "D";
    if (a.flags & ATTR_ITALIC)
        out += "I";
    static const char *const underline[] = {"", "U", "UU", "UC", "UD", "UE"};
    // The style indexes the table, so it is made unsigned and checked first: a value of 6 or more,
    // or a negative one, prints "U?" instead of reading past the end.
    uint32_t u = uint32_t(attr_underline(a));
    out += u < 6 ? underline[u] : "U?";
    if (a.flags & ATTR_REVERSE)
        out += "R";
    if (a.flags & ATTR_BLINK)
        out += "K";
    if (a.flags & ATTR_INVISIBLE)
        out += "H";
    if (a.flags & ATTR_STRIKE)
        out += "S";
    if (a.flags & ATTR_OVERLINE)
        out += "O";
    return out;
}

}  // namespace

std::string terminal_dump_row(Terminal *t, int y) {
    std::string out;
    const Line *line = any_line(t, y);
    for (int x = 0; x < t->columns; x++) {
        uint32_t cell = line_cell(line, x);
        // The left cell has already written the whole wide character. After one, positions in the
        // string no longer match screen columns.
        if (cell_char(cell) == WIDE_TAIL)
            continue;
        utf8_append(out, cell_unicode(t, cell));
        const CellMarks &m = cell_entry(line, cell).marks;
        // The marks end at the first zero or, when all places are taken, at MARKS_MAX. They follow
        // their base character, as Unicode orders them.
        for (int i = 0; i < MARKS_MAX && m.m[i]; i++)
            utf8_append(out, m.m[i]);
    }
    // Trimming by bytes cannot cut a character in half, since 0x20 never occurs inside a
    // multi-byte UTF-8 sequence. A row of blanks becomes an empty string.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A blank row still gives its newline, so line n of the result is row n. Before the first size
// rows is -1 and the result is empty.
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
    const Line *line = any_line(t, y);
    int x = 0;
    while (x < t->columns) {
        const CellAttr &a = cell_entry(line, line_cell(line, x)).attr;
        int e = x;
        // Attributes are compared by value, not by entry index, so cells whose entries differ only
        // in their combining marks stay in one run. With only columns 3 to 5 bold, the run from 0
        // stops at 2 and is dropped, and the next gives "3-5=f8b9B".
        while (e + 1 < t->columns && cell_entry(line, line_cell(line, e + 1)).attr == a)
            e++;
        if (!(a == CellAttr{})) {
            out += out.empty() ? "" : " ";
            out += std::to_string(x) + "-" + std::to_string(e) + "=" + attr_text(a);
        }
        x = e + 1;
    }
    return out;
}

std::string terminal_dump_sgr(Terminal *t, int y) {
    std::string out;
    const Line *line = any_line(t, y);
    const CellAttr *last = nullptr;
    for (int x = 0; x < t->columns; x++) {
        uint32_t cell = line_cell(line, x);
        if (cell_char(cell) == WIDE_TAIL)
            continue;
        const CellEntry &e = cell_entry(line, cell);
        // A null last forces a sequence before the first character, even in the default attribute,
        // so the row does not depend on what was sent before it. Each sequence is built from the
        // whole attribute, not from the difference to the last one.
        if (!last || !(*last == e.attr))
            out += "\033[" + attr_to_sgr(e.attr) + "m";
        last = &e.attr;
        utf8_append(out, cell_unicode(t, cell));
        for (int i = 0; i < MARKS_MAX && e.marks.m[i]; i++)
            utf8_append(out, e.marks.m[i]);
    }
    // The closing reset keeps the row's last attribute from spreading to whatever is printed next.
    return out + "\033[m";
}

std::string terminal_current_sgr(Terminal *t) { return attr_to_sgr(t->current_attr); }

uint32_t terminal_cell(Terminal *t, int x, int y) { return line_cell(any_line(t, y), x); }
// Returns a copy, so the result stays usable after the line changes or goes away.
CellEntry terminal_cell_entry(Terminal *t, int x, int y) {
    const Line *line = any_line(t, y);
    return cell_entry(line, line_cell(line, x));
}
uint32_t terminal_line_attr(Terminal *t, int y) { return line_attr_at(any_line(t, y), t->columns); }

TerminalState terminal_state(Terminal *t) {
    TerminalState s{};
    s.cursor_x = t->cursor.x;
    s.cursor_y = t->cursor.y;
    s.wrap_pending = t->wrap_pending;
    s.top_margin = t->top_margin;
    s.bottom_margin = t->bottom_margin;
    // This is the count that bounds view_top, which terminal_check_invariants holds between
    // -sb_count and 0.
    s.scrollback_lines = sb_count(t);
    s.scrollback_limit = t->scrollback_limit;
    s.view_top = t->view_top;
    s.alternate = t->on_alternate;
    s.compat_level = t->compat_level;
    s.select_state = t->select_state;
    return s;
}

// Reports the first broken rule only. The order matters: the line counts are checked before any
// line is fetched, and the widths before the cells are read by column. A terminal without a size
// has nothing to check and passes.
std::string terminal_check_invariants(Terminal *t) {
    char buf[160];
    // Every format passed here must take exactly two ints, which is why the sizes are cast.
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
    for (const SavedCursor &sc : t->saved)
        if (sc.pos.y < 0 || sc.pos.y >= t->rows)
            return fail("saved cursor row %d outside %d rows", sc.pos.y, t->rows);
    // Margins are inclusive: with 80 columns the widest pair is 0..79, and left may equal right.
    if (t->left_margin < 0 || t->right_margin >= t->columns || t->left_margin > t->right_margin)
        return fail("left and right margins %d..%d", t->left_margin, t->right_margin);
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
    // One word per screen cell. The factors are widened before multiplying so that the product
    // cannot overflow an int.
    if (t->shown.size() != size_t(t->rows) * size_t(t->columns))
        return fail("display copy of %d words for %d rows", int(t->shown.size()), t->rows);
    for (int y = -sb; y < t->rows; y++) {
        const Line *line = any_line(t, y);
        // Only screen lines must match the current width. Scrollback lines may have another one,
        // so the entry check below runs to the line's own width.
        if (y >= 0 && line->width != t->columns)
            return fail("line %d has width %d", y, line->width);
        const uint32_t *c = line->cells();
        for (int x = 0; x < line->width; x++)
            if (cell_index(c[x]) >= line->nentries)
                return fail("cell %d of line %d names a missing entry", x, y);
        // The right half of a wide character never stands alone (scrollback
        // lines were checked while they were on the screen).
        for (int x = 0; y >= 0 && x < t->columns; x++) {
            // A right half needs a left half just before it, so it is wrong in column 0 and
            // directly after another right half.
            if (cell_char(c[x]) == WIDE_TAIL && (x == 0 || cell_char(c[x - 1]) == WIDE_TAIL))
                return fail("lone right half at column %d of line %d", x, y);
        }
    }
    if (t->select_state) {
        for (Pos p : {t->select_start, t->select_end}) {
            // The limits themselves are allowed, so a point may lie just past the last cell or the
            // last row: on 80 by 24, x may be 80 and y may be 24.
            if (p.y < -sb || p.y > t->rows || p.x < 0 || p.x > t->columns)
                return fail("selection point (%d,%d) outside the lines", p.x, p.y);
        }
    }
    if (t->title.size() > TITLE_MAX || t->icon_title.size() > TITLE_MAX || t->title_stack.size() > 10)
        return fail("titles of %d and %d bytes", int(t->title.size()), int(t->icon_title.size()));
    return {};
}

size_t terminal_memory_bytes(Terminal *t) {
    // The allocator's bookkeeping is estimated at two words a block.
    constexpr size_t block = 2 * sizeof(void *);
    size_t total = 0;
    auto add = [&](const ScreenLines &r) {
        for (int i = 0; i < r.size(); i++) {
            const Line *l = r.at(i);
            // The header and the cells count as one block. A line of 80 columns adds sizeof(Line),
            // 320 bytes of cells and two words of bookkeeping; its entry table, if it has one, is
            // a second block.
            total += sizeof(Line) + size_t(l->width) * sizeof(uint32_t) + block;
            if (l->entries)
                total += size_t(l->nentries) * sizeof(CellEntry) + block;
        }
        total += r.bytes();
    };
    add(t->screen);
    add(t->other_screen);
    total += t->scrollback.bytes();
    return total;
}

size_t terminal_scrollback_bytes(Terminal *t) { return t->scrollback.bytes(); }
