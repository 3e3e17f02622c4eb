// Character sets: what the bytes tagged with a page in a cell mean, the
// list of known line code pages, conversion of UTF-16 to the line code
// page, and the display width of characters.
#pragma once

#include "base/utf8.h"

#include <cstdint>
#include <memory>

#include "config/config.h"

// Code page numbers with a meaning of their own.
#ifndef CP_UTF8  // the Windows headers have it too
inline constexpr int CP_UTF8 = 65001;
#endif
inline constexpr int CP_INTERNAL_BASE = 0x10000;  // + index into the list
inline constexpr int CP_FONT_ENCODING = -1;

struct UnicodeData {
    // UTF-16 unit -> line code page byte (0: none), by high byte then low.
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> reverse_table;
    bool double_byte_font = false;
    int font_code_page = 0;  // set by the front end before unicode_setup
    int line_code_page = 0;
    // UTF-16 units, 0xF000 + b / 0xF100 + b for byte b of the font's OEM /
    // ANSI code page, 0xFFFD for an undefined byte.
    uint16_t table_scoacs[256] = {};
    uint16_t table_line[256] = {};
    uint16_t table_font[256] = {};
    uint16_t table_linedraw[256] = {};
    uint16_t table_oem[256] = {};
    // A byte maps to itself when it is a control in the line code page,
    // else 0xFF.
    uint8_t table_ctrl[256] = {};
};

// Builds every table from LineCodePage and FontVTMode. The front end sets
// font_code_page and double_byte_font first.
void unicode_setup(const Config *cfg, UnicodeData *ucs);

// The line_code_page value for a name: a platform code page, CP_UTF8,
// CP_INTERNAL_BASE + n, CP_FONT_ENCODING, or -2 (unknown) / -3 (multi-byte).
int codepage_from_name(const char *name);
// The name shown for a line code page value (static text).
const char *codepage_display_name(int codepage);
// The name of list entry index, or null past the end.
const char *codepage_list_entry(int index);

enum {
    BYTE_TABLE_LINE = 0,  // the line table
    BYTE_TABLE_FONT = 1,  // a font table: controls may be glyphs
    BYTE_TABLE_LOW = 2,   // only the low 128 entries
};
void byte_table_for(int codepage, uint16_t *table, int kind);

// UTF-16 to the line code page; returns the byte count. len -1 means up to
// and including the terminating zero unit. Units without a mapping become
// default_text (setting *used_default) or ".".
int wide_to_line(int codepage, int flags, const char16_t *text, int len, char *out, int outsize,
                 const char *default_text, int *used_default, const UnicodeData *ucs);
// Bytes of a code page to UTF-16; returns the unit count (0 on failure).
int line_to_wide(int codepage, int flags, const char *bytes, int len, char16_t *out,
                 int outsize);

// The Unicode character a line-drawing or SCO graphics page character
// stands for, whatever font draws it; 0 when there is none.
uint16_t page_char_unicode(uint32_t c);

// A code point as UTF-16 (1 or 2 units written); returns the unit count.
inline int utf16_encode(uint32_t c, char16_t *out) {
    if (c < 0x10000) {
        out[0] = char16_t(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = char16_t(0xD800 + (c >> 10));
    out[1] = char16_t(0xDC00 + (c & 0x3FF));
    return 2;
}

// 0, 1, 2 cells; -1 for control characters.
int display_width(uint32_t uc);
// The widths display_width gives for the basic plane (0x10000 of them), for
// the loops that look up a character at a time.
const int8_t *display_width_table();
// The sum of the widths up to a zero unit or max; -1 if any width is negative.
int text_display_width(const char16_t *text, int max);

// The word-selection class of a character from 0x80 up.
int unicode_word_class(uint32_t uc);
