// The 32-bit cell word and the line attribute word, shared by the terminal
// and the window that draws them.
#pragma once

#include <cstdint>

// Bits 0-15: a UTF-16 unit, or a byte tagged with a character-set page in
// bits 8-15.
inline constexpr uint32_t CELL_CHAR_MASK = 0x0000FFFFu;
inline constexpr uint32_t CELL_PAGE_MASK = 0x0000FF00u;
inline constexpr uint32_t PAGE_ASCII = 0xD800u;
inline constexpr uint32_t PAGE_LINEDRAW = 0xD900u;
inline constexpr uint32_t PAGE_SCOACS = 0xDA00u;
inline constexpr uint32_t PAGE_UK = 0xDB00u;
inline constexpr uint32_t PAGE_OEM = 0xF000u;
inline constexpr uint32_t PAGE_ANSI = 0xF100u;

inline constexpr uint32_t CELL_FG_SHIFT = 16;
inline constexpr uint32_t CELL_BG_SHIFT = 21;
inline constexpr uint32_t CELL_FG_MASK = 0x001F0000u;
inline constexpr uint32_t CELL_BG_MASK = 0x03E00000u;
inline constexpr uint32_t CELL_COLOUR_MASK = CELL_FG_MASK | CELL_BG_MASK;
inline constexpr uint32_t CELL_BOLD = 0x04000000u;
inline constexpr uint32_t CELL_UNDERLINE = 0x08000000u;
inline constexpr uint32_t CELL_REVERSE = 0x10000000u;
inline constexpr uint32_t CELL_BLINK = 0x20000000u;
inline constexpr uint32_t CELL_WIDE = 0x40000000u;    // display only
inline constexpr uint32_t CELL_NARROW = 0x80000000u;  // display only
inline constexpr uint32_t CELL_ATTR_MASK = 0xFFFF0000u;

inline constexpr uint32_t DEFAULT_ATTR = 0x01280000u;  // fg 8, bg 9
inline constexpr uint32_t BLANK_CELL = DEFAULT_ATTR | PAGE_ASCII | ' ';
inline constexpr uint32_t WIDE_TAIL = 0xDFFFu;  // right half of a wide character
inline constexpr uint32_t CELL_INVALID = 0x03FF0000u;  // a colour pair no cell has

// Colour indices held in the cell.
enum {
    COLOUR_DEFAULT_FG = 8,
    COLOUR_DEFAULT_BG = 9,
    COLOUR_CURSOR_TEXT = 10,
    COLOUR_CURSOR = 11,
    COLOUR_BRIGHT = 16,  // 16-23: the bright versions of 0-7
};

inline constexpr bool cell_is_page_char(uint32_t c) { return (c & 0xFC00u) == 0xD800u; }
inline constexpr bool cell_is_font_byte(uint32_t c) { return (c & 0xFE00u) == 0xF000u; }
inline constexpr int cell_fg(uint32_t c) { return int((c & CELL_FG_MASK) >> CELL_FG_SHIFT); }
inline constexpr int cell_bg(uint32_t c) { return int((c & CELL_BG_MASK) >> CELL_BG_SHIFT); }

// Line attribute word.
inline constexpr uint32_t LINE_SIZE_MASK = 0x03000000u;
inline constexpr uint32_t LINE_NORMAL = 0;
inline constexpr uint32_t LINE_WIDE = 0x01000000u;
inline constexpr uint32_t LINE_TOP = 0x02000000u;
inline constexpr uint32_t LINE_BOTTOM = 0x03000000u;
inline constexpr uint32_t LINE_WRAPPED = 0x10000000u;
inline constexpr uint32_t LINE_WRAPPED_WIDE = 0x20000000u;
