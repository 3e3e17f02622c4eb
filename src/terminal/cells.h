// The cell word, its attributes and the line attribute word, shared by the
// terminal and the window that draws them.
//
// A cell is one 32-bit word: the character in bits 0-20 and, in bits 21-31,
// an index into its line's table of attribute entries (colours, rendition
// and combining marks). Index 0 is the default attribute with no marks and
// needs no table, so a line of plain text is its characters alone.
#pragma once

#include <cstdint>
#include <cstring>

// ---- The cell word ----

inline constexpr uint32_t CELL_CHAR_MASK = 0x001FFFFFu;
inline constexpr int CELL_INDEX_SHIFT = 21;
inline constexpr uint32_t CELL_INDEX_LIMIT = 1u << (32 - CELL_INDEX_SHIFT);  // 2048 entries

// A character is a Unicode code point, or a byte tagged with a character-set
// page in bits 8-15 (a value in the surrogate range, which the UTF-8 decoder
// never produces), to be shown through that set's table.
inline constexpr uint32_t CELL_PAGE_MASK = 0x0000FF00u;
inline constexpr uint32_t PAGE_ASCII = 0xD800u;
inline constexpr uint32_t PAGE_LINEDRAW = 0xD900u;
inline constexpr uint32_t PAGE_SCOACS = 0xDA00u;
inline constexpr uint32_t PAGE_UK = 0xDB00u;
// The translation tables' references to a byte of the font's own OEM or
// ANSI code page (never stored in a cell as such).
inline constexpr uint32_t PAGE_OEM = 0xF000u;
inline constexpr uint32_t PAGE_ANSI = 0xF100u;

inline constexpr uint32_t WIDE_TAIL = 0xDFFFu;  // right half of a wide character
inline constexpr uint32_t BLANK_CELL = PAGE_ASCII | ' ';  // a space in the default attribute

inline constexpr uint32_t cell_char(uint32_t cell) { return cell & CELL_CHAR_MASK; }
inline constexpr uint32_t cell_index(uint32_t cell) { return cell >> CELL_INDEX_SHIFT; }
inline constexpr uint32_t make_cell(uint32_t ch, uint32_t index) {
    return ch | (index << CELL_INDEX_SHIFT);
}
inline constexpr bool cell_is_page_char(uint32_t c) { return (c & 0x1FFC00u) == 0xD800u; }
inline constexpr bool cell_is_font_byte(uint32_t c) { return (c & 0x1FFE00u) == 0xF000u; }

// ---- Colours ----
// A colour word: the kind in bits 24-25 and its value below.
enum class ColourKind : uint32_t {
    Default = 0,  // the default foreground or background
    Ansi = 1,     // 0-15: the configured colours (8-15 the bright ones)
    Indexed = 2,  // 0-255 of the 256-colour palette
    Rgb = 3,      // 0xRRGGBB
};
inline constexpr int COLOUR_KIND_SHIFT = 24;
inline constexpr uint32_t COLOUR_VALUE_MASK = 0x00FFFFFFu;
inline constexpr uint32_t colour_word(ColourKind k, uint32_t value) {
    return (uint32_t(k) << COLOUR_KIND_SHIFT) | (value & COLOUR_VALUE_MASK);
}
inline constexpr uint32_t COLOUR_DEFAULT = 0;
inline constexpr uint32_t colour_ansi(int n) { return colour_word(ColourKind::Ansi, uint32_t(n)); }
inline constexpr uint32_t colour_indexed(int n) { return colour_word(ColourKind::Indexed, uint32_t(n)); }
inline constexpr uint32_t colour_rgb(int r, int g, int b) {
    return colour_word(ColourKind::Rgb, uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
}
inline constexpr ColourKind colour_kind(uint32_t c) { return ColourKind((c >> COLOUR_KIND_SHIFT) & 3); }
inline constexpr uint32_t colour_value(uint32_t c) { return c & COLOUR_VALUE_MASK; }

// ---- Rendition ----
inline constexpr uint32_t ATTR_BOLD = 0x0001;
inline constexpr uint32_t ATTR_DIM = 0x0002;
inline constexpr uint32_t ATTR_ITALIC = 0x0004;
inline constexpr uint32_t ATTR_BLINK = 0x0008;
inline constexpr uint32_t ATTR_REVERSE = 0x0010;
inline constexpr uint32_t ATTR_INVISIBLE = 0x0020;
inline constexpr uint32_t ATTR_STRIKE = 0x0040;
inline constexpr uint32_t ATTR_OVERLINE = 0x0080;
// Not drawn: selective erase leaves the character (DECSCA).
inline constexpr uint32_t ATTR_PROTECTED = 0x0800;
// The underline style in bits 8-10.
enum class Underline : uint32_t { None = 0, Single = 1, Double = 2, Curly = 3, Dotted = 4, Dashed = 5 };
inline constexpr int ATTR_UNDERLINE_SHIFT = 8;
inline constexpr uint32_t ATTR_UNDERLINE_MASK = 0x0700;

struct CellAttr {
    uint32_t flags = 0;    // ATTR_* and the underline style
    uint32_t fg = COLOUR_DEFAULT, bg = COLOUR_DEFAULT;
    uint32_t ul = COLOUR_DEFAULT;  // underline colour; default: the foreground
    bool operator==(const CellAttr &) const = default;
};

inline constexpr Underline attr_underline(const CellAttr &a) {
    return Underline((a.flags & ATTR_UNDERLINE_MASK) >> ATTR_UNDERLINE_SHIFT);
}
inline constexpr void attr_set_underline(CellAttr &a, Underline u) {
    a.flags = (a.flags & ~ATTR_UNDERLINE_MASK) | (uint32_t(u) << ATTR_UNDERLINE_SHIFT);
}

// Combining marks kept with a cell's character, in the order received;
// unused places are 0.
inline constexpr int MARKS_MAX = 4;
struct CellMarks {
    uint32_t m[MARKS_MAX] = {};
    int count() const {
        int n = 0;
        while (n < MARKS_MAX && m[n])
            n++;
        return n;
    }
    bool operator==(const CellMarks &) const = default;
};

// What a cell's index stands for.
struct CellEntry {
    CellAttr attr;
    CellMarks marks;
    // The line tables are searched on every write: the colours, which
    // differ most often, are compared first, the marks last.
    bool operator==(const CellEntry &o) const {
        return attr.fg == o.attr.fg && attr.bg == o.attr.bg && attr.flags == o.attr.flags &&
               attr.ul == o.attr.ul && marks == o.marks;
    }
};

// ---- Line attribute word ----
inline constexpr uint32_t LINE_SIZE_MASK = 0x03000000u;
inline constexpr uint32_t LINE_NORMAL = 0;
inline constexpr uint32_t LINE_WIDE = 0x01000000u;
inline constexpr uint32_t LINE_TOP = 0x02000000u;
inline constexpr uint32_t LINE_BOTTOM = 0x03000000u;
inline constexpr uint32_t LINE_WRAPPED = 0x10000000u;
inline constexpr uint32_t LINE_WRAPPED_WIDE = 0x20000000u;
