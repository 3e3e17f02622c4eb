// Character-set tables of a session and the list of known line code pages.
#include "terminal/unicode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "terminal/cells.h"
#include "terminal/charset_tables.h"
#include "terminal/codepage.h"

namespace {

// Resolves the configured line character set to a code page value, then builds the byte tables a
// session uses to print, draw and send text. A set with a table of its own is known by its list
// index plus CP_INTERNAL_BASE, other values go to the platform's conversions. unicode_setup first
// fills the tables with UTF-16 units, derives the reverse and control tables from those, and only
// then overwrites entries with references to font bytes, so its steps cannot be reordered freely.
// wide_to_line depends on the reverse table it leaves in UnicodeData, while line_to_wide works
// from the code page value alone.
struct CharsetEntry {
    const char *name;
    int codepage;                  // platform number, CP_UTF8, CP_FONT_ENCODING, or 0
    const InternalCharset *table;  // internal conversion, or null
};

// The order matters twice. An entry's index is part of its code page value (ISO-8859-4 is
// 0x10003), and codepage_from_name takes the first prefix match, so "ISO-8859-1" has to stand
// before "ISO-8859-10" to "ISO-8859-16", which it also matches.
const CharsetEntry charsets[] = {
    {"ISO-8859-1:1998 (Latin-1, West Europe)", 0, &charset_iso8859_1},
    {"ISO-8859-2:1999 (Latin-2, East Europe)", 0, &charset_iso8859_2},
    {"ISO-8859-3:1999 (Latin-3, South Europe)", 0, &charset_iso8859_3},
    {"ISO-8859-4:1998 (Latin-4, North Europe)", 0, &charset_iso8859_4},
    {"ISO-8859-5:1999 (Latin/Cyrillic)", 0, &charset_iso8859_5},
    {"ISO-8859-6:1999 (Latin/Arabic)", 0, &charset_iso8859_6},
    {"ISO-8859-7:1987 (Latin/Greek)", 0, &charset_iso8859_7},
    {"ISO-8859-8:1999 (Latin/Hebrew)", 0, &charset_iso8859_8},
    {"ISO-8859-9:1999 (Latin-5, Turkish)", 0, &charset_iso8859_9},
    {"ISO-8859-10:1998 (Latin-6, Nordic)", 0, &charset_iso8859_10},
    {"ISO-8859-11:2001 (Latin/Thai)", 0, &charset_iso8859_11},
    {"ISO-8859-13:1998 (Latin-7, Baltic)", 0, &charset_iso8859_13},
    {"ISO-8859-14:1998 (Latin-8, Celtic)", 0, &charset_iso8859_14},
    {"ISO-8859-15:1999 (Latin-9, \"euro\")", 0, &charset_iso8859_15},
    {"ISO-8859-16:2001 (Latin-10, Balkan)", 0, &charset_iso8859_16},
    {"UTF-8", CP_UTF8, nullptr},
    {"KOI8-U", 0, &charset_koi8_u},
    {"KOI8-R", 20866, nullptr},
    {"HP-ROMAN8", 0, &charset_roman8},
    {"VSCII", 0, &charset_vscii},
    {"DEC-MCS", 0, &charset_dec_mcs},
    {"Win1250 (Central European)", 1250, nullptr},
    {"Win1251 (Cyrillic)", 1251, nullptr},
    {"Win1252 (Western)", 1252, nullptr},
    {"Win1253 (Greek)", 1253, nullptr},
    {"Win1254 (Turkish)", 1254, nullptr},
    {"Win1255 (Hebrew)", 1255, nullptr},
    {"Win1256 (Arabic)", 1256, nullptr},
    {"Win1257 (Baltic)", 1257, nullptr},
    {"Win1258 (Vietnamese)", 1258, nullptr},
    {"CP437", 437, nullptr},
    {"CP620 (Mazovia)", 0, &charset_mazovia},
    {"CP819", 28591, nullptr},
    {"CP878", 20866, nullptr},
    {"Use font encoding", CP_FONT_ENCODING, nullptr},
};
constexpr int n_charsets = int(sizeof(charsets) / sizeof(charsets[0]));
static_assert(n_charsets == 35);

// DEC special graphics for bytes 0x60-0x7F.
constexpr uint16_t linedraw_glyphs[32] = {
    0x2666, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7, 0x0020,
};

// ASCII stand-ins for fonts without the real characters.
constexpr char latin1_subst[] =
    " !cL.Y|S\"Ca<--R~o+23'u|.,1o>///?AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPBaaaaaaaceeeeiiiionooooo/"
    "ouuuuypy";
// Indexed by character minus 0xA0, so it must cover 0xA0 to 0xFF exactly: U+00E9 reads position
// 73, an 'e'.
static_assert(sizeof(latin1_subst) - 1 == 96);
constexpr char linedraw_subst[] = "*#****o~**+++++-----++++|****L.";
// One character for each of 0x60 to 0x7E. 0x7F is left out because its glyph is a plain space.
static_assert(sizeof(linedraw_subst) - 1 == 31);
constexpr char scoacs_subst[] =
    "CueaaaaceeeiiiAAE**ooouuyOUc$YPsaiounNao?++**!<>###||||++||++++++--|-+||++--|-+----++++++++"
    "##||#aBTPEsyt******EN=+><++-=... n2* ";
// Indexed by byte minus 0x80, for the upper half of the SCO set.
static_assert(sizeof(scoacs_subst) - 1 == 128);

// The cast keeps bytes from 0x80 up from reaching isalnum as negative values, which is undefined.
bool name_char(char c) { return std::isalnum(uint8_t(c)) || c == ':'; }

// Whether `given` agrees with `entry` up to the end of `given`, ignoring case
// and every character that is not a letter, digit or colon.
bool name_prefix_matches(const char *given, const char *entry) {
    // Both sides skip punctuation on their own, so "iso8859-2" agrees with "ISO-8859-2:1999 ...".
    // If the entry runs out first it is no match: "KOI8-U2" does not find "KOI8-U".
    for (;;) {
        while (*given && !name_char(*given))
            given++;
        while (*entry && !name_char(*entry))
            entry++;
        if (!*given)
            return true;
        if (!*entry)
            return false;
        if (std::tolower(uint8_t(*given)) != std::tolower(uint8_t(*entry)))
            return false;
        given++;
        entry++;
    }
}

// Only s is lowered, so prefix must be given in lower case. A shorter s fails at its terminating
// zero, before anything past it is read.
bool has_prefix_nocase(const char *s, const char *prefix) {
    for (; *prefix; s++, prefix++)
        if (std::tolower(uint8_t(*s)) != *prefix)
            return false;
    return true;
}

bool platform_knows(int cp) { return cp_info(cp, nullptr); }

const InternalCharset *internal_table(int codepage) {
    // Platform numbers and CP_FONT_ENCODING lie below CP_INTERNAL_BASE and give a negative index.
    // List entries without a table return null too.
    int index = codepage - CP_INTERNAL_BASE;
    if (index < 0 || index >= n_charsets)
        return nullptr;
    return charsets[index].table;
}

// Converts one byte on its own. A byte that does not give exactly one unit, such as the lead byte
// of a double-byte page, becomes 0xFFFD.
uint16_t platform_byte(int cp, int flags, int b) {
    char byte = char(b);
    char16_t out[4];
    int n = cp_to_wide(cp, flags, &byte, 1, out, 4);
    if (n != 1)
        return 0xFFFD;
    return uint16_t(out[0]);
}

}  // namespace

const char *codepage_list_entry(int index) {
    if (index < 0 || index >= n_charsets)
        return nullptr;
    return charsets[index].name;
}

// Tries the list first, then reads the name as a number with an optional "cp" or "ibm" in front:
// "CP1252" is not in the list and ends up as 1252.
int codepage_from_name(const char *name_in) {
    std::string name = name_in ? name_in : "";
    // Without a name the system's ANSI page picks a related set. For other ANSI pages the name
    // stays empty and the result is -1, the same value as CP_FONT_ENCODING.
    if (name.empty()) {
        switch (cp_ansi()) {
        case 1250: name = "ISO-8859-2"; break;
        case 1251: name = "KOI8-U"; break;
        case 1252: name = "ISO-8859-1"; break;
        case 1253: name = "ISO-8859-7"; break;
        case 1254: name = "ISO-8859-9"; break;
        case 1255: name = "ISO-8859-8"; break;
        case 1256: name = "ISO-8859-6"; break;
        case 1257: name = "ISO-8859-13"; break;
        default: break;
        }
    }
    if (!name.empty()) {
        for (int i = 0; i < n_charsets; i++) {
            if (!name_prefix_matches(name.c_str(), charsets[i].name))
                continue;
            const CharsetEntry &e = charsets[i];
            if (e.table)
                return CP_INTERNAL_BASE + i;
            if (e.codepage == CP_UTF8 || e.codepage == CP_FONT_ENCODING)
                return e.codepage;
            // A listed page the platform lacks does not end the search; later entries and then the
            // number are still tried.
            if (platform_knows(e.codepage))
                return e.codepage;
        }
        const char *p = name.c_str();
        if (has_prefix_nocase(p, "cp"))
            p += 2;
        else if (has_prefix_nocase(p, "ibm"))
            p += 3;
        if (*p && std::strspn(p, "0123456789") == std::strlen(p)) {
            // The length limit keeps atoi within int, and the limit of 65535 below keeps a typed
            // number out of the internal range, which starts at 65536.
            if (std::strlen(p) > 6)
                return -2;
            int cp = std::atoi(p);
            if (cp > 65535)
                return -2;
            // 0 and 1 mean the system's ANSI and OEM pages, as in byte_table_for.
            if (cp == 0)
                cp = cp_ansi();
            else if (cp == 1)
                cp = cp_oem();
            if (cp == CP_UTF8)
                return cp;
            int size = 0;
            if (!cp_info(cp, &size))
                return -2;
            // The line tables hold one entry per byte, so apart from UTF-8, accepted above, a
            // numbered page must be single-byte.
            if (size != 1)
                return -3;
            return cp;
        }
        return -2;
    }
    return -1;
}

const char *codepage_display_name(int codepage) {
    // Holds the name of an unlisted page, as in "CP037" for 37. The next such call overwrites it,
    // so callers must not keep the pointer.
    static char buf[32];
    if (codepage == CP_FONT_ENCODING)
        return "Use font encoding";
    if (const InternalCharset *t = internal_table(codepage)) {
        for (const CharsetEntry &e : charsets)
            if (e.table == t)
                return e.name;
    }
    // Entries with a table carry code page 0 and are skipped, or 0 would show as Latin-1. Where
    // two entries share a number the first wins: 20866 shows as "KOI8-R", not "CP878".
    for (const CharsetEntry &e : charsets)
        if (!e.table && e.codepage == codepage)
            return e.name;
    std::snprintf(buf, sizeof(buf), "CP%03d", codepage);
    return buf;
}

uint16_t page_char_unicode(uint32_t c) {
    unsigned b = c & 0xFF;
    switch (c & CELL_PAGE_MASK) {
    case PAGE_LINEDRAW:
        // For example 'q' (0x71) gives linedraw_glyphs[17], the horizontal line U+2500.
        if (b >= 0x60 && b < 0x80)
            return linedraw_glyphs[b - 0x60];
        return b == 0x5F ? uint16_t(' ') : uint16_t(b < 0x80 ? b : 0);
    case PAGE_SCOACS: {
        // Built at the first request and kept, since code page 437 does not depend on the session.
        static uint16_t cp437[256];
        static bool built = false;
        if (!built) {
            byte_table_for(437, cp437, BYTE_TABLE_FONT);
            built = true;
        }
        uint16_t u = cp437[b];
        // Values in the page or font ranges are tags rather than Unicode characters, so they count
        // as none.
        return cell_is_page_char(u) || cell_is_font_byte(u) ? 0 : u;
    }
    default:
        return 0;
    }
}

void byte_table_for(int codepage, uint16_t *table, int kind) {
    // With BYTE_TABLE_LOW entries from 128 up are left untouched; the caller fills them.
    int count = kind == BYTE_TABLE_LOW ? 128 : 256;
    if (codepage == CP_UTF8) {
        for (int i = 0; i < count; i++)
            table[i] = uint16_t(i);
        return;
    }
    if (const InternalCharset *t = internal_table(codepage)) {
        for (int i = 0; i < count; i++)
            table[i] = uint16_t(i);
        // The table overrides only its own range, and bytes outside it keep their own value. The
        // bound stops it from writing past the low half.
        for (int i = 0; i < t->count; i++)
            if (t->first + i < count)
                table[t->first + i] = t->table[i];
        return;
    }
    int cp = codepage == 0 ? cp_ansi() : codepage == 1 ? cp_oem() : codepage;
    int flags = kind == BYTE_TABLE_FONT ? CPF_GLYPH_CHARS : 0;
    for (int i = 0; i < count; i++)
        table[i] = platform_byte(cp, flags, i);
}

namespace {

// Replaces every value of table that the font shows itself by a reference
// to the font's byte: the first one in the order 32-255, then 0-31.
void link_to_font(uint16_t *table, const uint16_t *font, uint16_t page) {
    // Sorted by character so each lookup is a binary search. The pairs are a copy, so table and
    // font may safely share values while entries are rewritten.
    std::vector<std::pair<uint16_t, uint8_t>> bytes;
    bytes.reserve(256);
    for (int k = 0; k < 256; k++) {
        int b = (k + 32) & 0xFF;
        bytes.emplace_back(font[b], uint8_t(b));
    }
    // A stable sort keeps the search order among equal values.
    std::stable_sort(bytes.begin(), bytes.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (int i = 0; i < 256; i++) {
        // Already linked entries stay as they are, so with several calls on one table the earlier
        // font page takes precedence.
        if (cell_is_font_byte(table[i]))
            continue;
        auto it = std::lower_bound(bytes.begin(), bytes.end(), table[i],
                                   [](const auto &e, uint16_t v) { return e.first < v; });
        if (it != bytes.end() && it->first == table[i])
            table[i] = uint16_t(page + it->second);
    }
}

}  // namespace

void unicode_setup(const Config *cfg, UnicodeData *ucs) {
    int vtmode = cfg->FontVTMode;
    // Negative results (unknown, multi-byte, font encoding) are not errors here; they are replaced
    // by a fallback below.
    ucs->line_code_page = codepage_from_name(cfg->LineCodePage);
    if (ucs->font_code_page <= 0) {
        ucs->font_code_page = 0;
        ucs->double_byte_font = false;
    }
    int font_cp = ucs->font_code_page;
    bool dbcs = ucs->double_byte_font;
    // This mode treats the font as code page 437 whatever the front end reported, so an unresolved
    // line code page falls back to the ANSI page instead of the font's.
    if (vtmode == 2) {
        font_cp = 437;
        dbcs = false;
        if (ucs->line_code_page <= 0)
            ucs->line_code_page = cp_ansi();
    } else if (ucs->line_code_page <= 0) {
        ucs->line_code_page = font_cp;
    }

    // Font table.
    if (dbcs || font_cp == 0) {
        // Upper bytes of a double-byte or unidentified font have no single character to name, so
        // they refer to the font's own byte: 0xE9 becomes PAGE_ANSI + 0xE9.
        byte_table_for(font_cp, ucs->table_font, BYTE_TABLE_LOW);
        for (int i = 128; i < 256; i++)
            ucs->table_font[i] = uint16_t(PAGE_ANSI + i);
    } else {
        byte_table_for(font_cp, ucs->table_font, BYTE_TABLE_FONT);
        // 0xFFFF keeps link_to_font from choosing these two positions for a zero or a no-break
        // space.
        if (font_cp == 437)
            ucs->table_font[0] = ucs->table_font[255] = 0xFFFF;
    }
    // Here the font is taken to hold the line-drawing glyphs at bytes 1 to 32, so U+2500 sits at
    // byte 18 and link_to_font can find it there.
    if (vtmode == 0)
        for (int i = 1; i <= 32; i++)
            ucs->table_font[i] = linedraw_glyphs[i - 1];

    byte_table_for(1, ucs->table_oem, BYTE_TABLE_FONT);
    if (vtmode == 0 || vtmode == 1)
        std::memcpy(ucs->table_scoacs, ucs->table_oem, sizeof(ucs->table_scoacs));
    else
        byte_table_for(437, ucs->table_scoacs, BYTE_TABLE_FONT);

    // Line table.
    bool direct = ucs->line_code_page == font_cp && (dbcs || vtmode == 3 || font_cp == 0);
    // Line bytes are the font's bytes, so no conversion is made. Only the controls below 32 and
    // 127 stay as characters.
    if (direct) {
        for (int i = 0; i < 256; i++)
            ucs->table_line[i] = uint16_t(i < 32 || i == 127 ? i : PAGE_ANSI + i);
    } else {
        byte_table_for(ucs->line_code_page, ucs->table_line, BYTE_TABLE_LINE);
    }

    // Copied before table_line is linked, so that its entries are still characters where the line
    // table has them.
    std::memcpy(ucs->table_linedraw, ucs->table_line, sizeof(ucs->table_linedraw));
    for (int i = 0; i < 32; i++)
        ucs->table_linedraw[0x60 + i] = linedraw_glyphs[i];
    ucs->table_linedraw[0x5F] = ' ';

    // Reverse table for sending text in the line code page.
    ucs->reverse_table.reset();
    // Must run before linking, as font references are skipped. Pages are allocated only for high
    // bytes in use: in Windows-1252 byte 0x80 is U+20AC, stored at [0x20][0xAC]. If two bytes
    // share a character, the higher byte wins.
    if (!direct) {
        ucs->reverse_table = std::make_unique<std::unique_ptr<uint8_t[]>[]>(256);
        for (int i = 0; i < 256; i++) {
            uint16_t v = ucs->table_line[i];
            if (cell_is_page_char(v) || cell_is_font_byte(v) || v == 0xFFFD)
                continue;
            auto &page = ucs->reverse_table[v >> 8];
            if (!page) {
                page = std::make_unique<uint8_t[]>(256);
                std::memset(page.get(), 0, 256);
            }
            page[v & 0xFF] = uint8_t(i);
        }
    }

    // Also read before linking, which could hide a control behind a font reference. With UTF-8 the
    // table is the identity, so byte 0x9B counts as a control.
    for (int i = 0; i < 256; i++) {
        uint16_t v = ucs->table_line[i];
        ucs->table_ctrl[i] = uint8_t((v < 0x20 || (v >= 0x7F && v < 0xA0)) ? i : 0xFF);
    }

    // Whatever the font shows itself is drawn from the font directly.
    if (vtmode == 0 || vtmode == 1)
        link_to_font(ucs->table_scoacs, ucs->table_oem, PAGE_OEM);
    link_to_font(ucs->table_line, ucs->table_font, PAGE_ANSI);
    link_to_font(ucs->table_scoacs, ucs->table_font, PAGE_ANSI);
    link_to_font(ucs->table_linedraw, ucs->table_font, PAGE_ANSI);
    if (vtmode == 0 || vtmode == 1) {
        // Only characters the ANSI table did not supply are looked up in the OEM one.
        link_to_font(ucs->table_line, ucs->table_oem, PAGE_OEM);
        link_to_font(ucs->table_linedraw, ucs->table_oem, PAGE_OEM);
    }

    // Such fonts show a currency sign at the backslash.
    if (dbcs && font_cp != ucs->line_code_page)
        ucs->table_line[0x5C] = uint16_t(PAGE_OEM + '\\');

    // What is still unlinked now is not in the font, so it is replaced by plain ASCII: an unlinked
    // U+00E9 becomes PAGE_ANSI + 'e'. The reverse table is already built and still maps the real
    // character. Mode 4 keeps the Unicode values.
    if (vtmode != 4) {
        for (int i = 0; i < 256; i++) {
            uint16_t v = ucs->table_line[i];
            if (v >= 0xA0 && v <= 0xFF)
                ucs->table_line[i] = uint16_t(PAGE_ANSI + uint8_t(latin1_subst[v - 0xA0]));
        }
        for (int i = 0x60; i < 0x7F; i++)
            if (!cell_is_font_byte(ucs->table_linedraw[i]))
                ucs->table_linedraw[i] = uint16_t(PAGE_ANSI + uint8_t(linedraw_subst[i - 0x60]));
        for (int i = 0x80; i < 0x100; i++)
            if (!cell_is_font_byte(ucs->table_scoacs[i]))
                ucs->table_scoacs[i] = uint16_t(PAGE_ANSI + uint8_t(scoacs_subst[i - 0x80]));
    }
}

int wide_to_line(int codepage, int flags, const char16_t *text, int len, char *out, int outsize,
                 const char *default_text, int *used_default, const UnicodeData *ucs) {
    if (used_default)
        *used_default = 0;
    if (len < 0) {
        len = 0;
        while (text[len])
            len++;
        len++;  // the terminator is converted too
    }
    // The session's own table serves only its own line code page. When line bytes go straight to
    // the font there is no such table, and the platform converts.
    if (ucs && codepage == ucs->line_code_page && ucs->reverse_table) {
        int n = 0;
        for (int i = 0; i < len; i++) {
            char16_t u = text[i];
            const auto &page = ucs->reverse_table[u >> 8];
            int b = page ? page[u & 0xFF] : 0;
            // A stored 0 means no byte, so a zero unit has to be let through explicitly.
            if (b || u == 0) {
                if (n >= outsize)
                    break;
                // Unmapped ASCII passes through unchanged and never becomes the default text.
                out[n++] = char(b);
            } else if (u < 0x80) {
                if (n >= outsize)
                    break;
                out[n++] = char(u);
            } else {
                const char *d = default_text ? default_text : ".";
                if (default_text && used_default)
                    *used_default = 1;
                size_t dl = std::strlen(d);
                // The default text is written whole or not at all; output stops at the first item
                // that does not fit.
                if (n + int(dl) > outsize)
                    break;
                std::memcpy(out + n, d, dl);
                n += int(dl);
            }
        }
        return n;
    }
    // The platform does not know internal numbers, so without the matching session table nothing
    // can be converted.
    if (internal_table(codepage))
        return 0;
    return cp_from_wide(codepage, text, len, out, outsize, default_text, used_default);
}

int line_to_wide(int codepage, int flags, const char *bytes, int len, char16_t *out,
                 int outsize) {
    // Unlike wide_to_line, a negative length does not mean zero-terminated here.
    if (len <= 0)
        return 0;
    if (internal_table(codepage)) {
        uint16_t table[256];
        byte_table_for(codepage, table, BYTE_TABLE_LINE);
        // Internal sets give one unit per byte, so a short buffer simply cuts the text.
        int n = len < outsize ? len : outsize;
        for (int i = 0; i < n; i++)
            out[i] = char16_t(table[uint8_t(bytes[i])]);
        return n;
    }
    return cp_to_wide(codepage, flags, bytes, len, out, outsize);
}
