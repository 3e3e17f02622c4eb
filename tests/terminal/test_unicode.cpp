// Character sets: the name decoder, the tables built per font mode, the
// conversions and the display widths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/settings.h"
#include "support/testsupport.h"
#include "terminal/cells.h"
#include "terminal/codepage.h"
#include "terminal/unicode.h"

namespace {

// Built-in sets are numbered upwards from CP_INTERNAL_BASE, which lets one integer name either a
// built-in table or a platform code page.
int internal(int index) { return CP_INTERNAL_BASE + index; }

struct NameCase {
    const char *name;
    int codepage;
};

// Case and punctuation do not matter, but the number must match in full: "iso-8859-10" is table 9
// and must not be taken for "ISO-8859-1", table 0. The platform's numbers 0 and 1 resolve to 1252
// and 437. A result of -2 is an unknown name or number, while -3 sets apart 932, a double-byte
// set.
TEST(CodePageNames, Decode) {
    const NameCase cases[] = {
        {"iso-8859-15", internal(13)},
        {"ISO8859_15", internal(13)},
        {"Iso-8859-15:1999", internal(13)},
        {"ISO-8859-1", internal(0)},
        {"iso-8859-10", internal(9)},
        {"KOI8-U", internal(16)},
        {"vscii", internal(19)},
        {"cp620", internal(31)},
        {"UTF-8", CP_UTF8},
        {"utf8", CP_UTF8},
        {"Use font encoding", CP_FONT_ENCODING},
        {"KOI8-R", 20866},
        {"CP437", 437},
        {"cp1252", 1252},
        {"1252", 1252},
        {"Win1251", 1251},
        {"ibm850", 850},
        {"cp0", 1252},
        {"cp1", 437},
        {"cp65001", CP_UTF8},
        {"932", -3},
        {"cp999999", -2},
        {"cp12345", -2},
        {"no such set", -2},
        {"", internal(0)},  // the platform's ANSI code page 1252 stands for Latin-1
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(codepage_from_name(c.name), c.codepage) << c.name;
}

// The names are not simply the numbers: 28591 is Latin-1 and is shown as CP819. The list has
// entries 0 to 34, and an index beyond either end gives null, so a caller can walk it until null.
TEST(CodePageNames, DisplayNames) {
    EXPECT_STREQ(codepage_display_name(CP_FONT_ENCODING), "Use font encoding");
    EXPECT_STREQ(codepage_display_name(1252), "Win1252 (Western)");
    EXPECT_STREQ(codepage_display_name(28591), "CP819");
    EXPECT_STREQ(codepage_display_name(20866), "KOI8-R");
    EXPECT_STREQ(codepage_display_name(CP_UTF8), "UTF-8");
    EXPECT_STREQ(codepage_display_name(internal(13)), "ISO-8859-15:1999 (Latin-9, \"euro\")");
    EXPECT_STREQ(codepage_display_name(850), "CP850");
    EXPECT_STREQ(codepage_list_entry(34), "Use font encoding");
    EXPECT_EQ(codepage_list_entry(35), nullptr);
    EXPECT_EQ(codepage_list_entry(-1), nullptr);
}

// Each probe picks a byte whose meaning tells its set apart from similar ones. ISO-8859-3 leaves
// 0xA5 unassigned, which the table marks with U+FFFD.
TEST(CodePageTables, PublishedValues) {
    struct Probe {
        const char *set;
        int byte;
        uint16_t unicode;
    };
    const Probe probes[] = {
        {"ISO-8859-15", 0xA4, 0x20AC}, {"ISO-8859-2", 0xA1, 0x0104}, {"ISO-8859-3", 0xA5, 0xFFFD},
        {"ISO-8859-7", 0xC1, 0x0391},  {"ISO-8859-11", 0xA1, 0x0E01}, {"KOI8-U", 0xA4, 0x0454},
        {"HP-ROMAN8", 0xA1, 0x00C0},   {"DEC-MCS", 0xD7, 0x0152},   {"VSCII", 0x01, 0x00DA},
        {"CP620", 0x86, 0x0105},       {"CP620", 0xB3, 0x2502},     {"ISO-8859-1", 0x80, 0x0080},
        {"KOI8-R", 0xC1, 0x0430},      {"Win1252", 0x80, 0x20AC},   {"CP437", 0xB0, 0x2591},
    };
    for (const Probe &p : probes) {
        uint16_t table[256];
        byte_table_for(codepage_from_name(p.set), table, BYTE_TABLE_LINE);
        EXPECT_EQ(table[p.byte], p.unicode) << p.set << " " << p.byte;
        // The ASCII half must stay as it is in every set probed.
        EXPECT_EQ(table['A'], 'A') << p.set;
    }
    uint16_t glyphs[256];
    // The same code page has two readings of the bytes below 0x20: as font positions they are
    // pictures, so 1 is a smiling face, while on the line they remain control characters.
    byte_table_for(437, glyphs, BYTE_TABLE_FONT);
    EXPECT_EQ(glyphs[1], 0x263A);
    byte_table_for(437, glyphs, BYTE_TABLE_LINE);
    EXPECT_EQ(glyphs[1], 1);
}

#ifndef _WIN32
// Runs the generator again into a temporary directory and compares its output with the tables in
// the source tree, so a change to one without the other fails. It needs the system's character
// maps and Unicode data, and is skipped where either is absent.
TEST(CodePageTables, GeneratedFilesAreCurrent) {
    const char *script = RAVOK_SOURCE_DIR "/scripts/gen-charset-tables.py";
    if (!std::filesystem::exists("/usr/share/i18n/charmaps/ISO-8859-15.gz"))
        GTEST_SKIP() << "peer missing: locales (the glibc charmaps)";
    if (!std::filesystem::exists("/usr/share/unicode/EastAsianWidth.txt"))
        GTEST_SKIP() << "peer missing: unicode-data (the Unicode Character Database)";
    TempDir dir;
    std::string cmd = std::string("/usr/bin/python3 ") + script + " --out " + dir.path() + " >/dev/null";
    // Without a successful run there is nothing to compare, so the test stops here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char *f : {"charset_tables.h", "charset_tables.cpp", "posixcodepage_tables.cpp",
                          "unicode_width_tables.cpp"}) {
        EXPECT_EQ(read_file(dir.path() + "/" + f),
                  read_file(std::string(RAVOK_SOURCE_DIR "/src/terminal/") + f))
            << f;
    }
}
#endif

// The defaults go in first and the fields under test are set over them; the other order would lose
// them. The font's code page is an input to unicode_setup and has to be set before the call. In
// the tests below vtmode 0 uses X font positions, 2 treats the font as OEM, 3 draws with ASCII and
// 4 keeps Unicode.
UnicodeData setup(int vtmode, const char *line_cp, int font_cp = 1252) {
    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.FontVTMode = vtmode;
    str_to_field(cfg.LineCodePage, line_cp);
    UnicodeData u;
    u.font_code_page = font_cp;
    unicode_setup(&cfg, &u);
    return u;
}

// The indexes are the line-drawing letters l, q and x: a corner, a horizontal and a vertical line.
// PAGE_ANSI plus a byte stands for that position in the font, as opposed to a Unicode character.
TEST(UnicodeSetup, PoorMansModeDrawsBoxesWithAscii) {
    UnicodeData u = setup(3, "ISO-8859-1");
    EXPECT_EQ(u.table_linedraw[0x6C], PAGE_ANSI + '+');
    EXPECT_EQ(u.table_linedraw[0x71], PAGE_ANSI + '-');
    EXPECT_EQ(u.table_linedraw[0x78], PAGE_ANSI + '|');
    // What the font has is drawn from it.
    EXPECT_EQ(u.table_line[0xE9], PAGE_ANSI + 0xE9);
}

TEST(UnicodeSetup, XtermFontModeUsesGlyphPositions) {
    UnicodeData u = setup(0, "ISO-8859-1");
    EXPECT_EQ(u.table_linedraw[0x71], PAGE_ANSI + 0x12);
    EXPECT_EQ(u.table_linedraw[0x60], PAGE_ANSI + 0x01);
}

TEST(UnicodeSetup, UnicodeModeKeepsCharacters) {
    UnicodeData u = setup(4, "UTF-8");
    EXPECT_EQ(u.line_code_page, CP_UTF8);
    EXPECT_EQ(u.table_linedraw[0x71], 0x2500);
    // Position 0x5F is the blank of the line-drawing set, so it becomes a plain space.
    EXPECT_EQ(u.table_linedraw[0x5F], PAGE_ANSI + ' ');
    // A control code maps to itself and everything else to 0xFF.
    EXPECT_EQ(u.table_ctrl[0x1B], 0x1B);
    EXPECT_EQ(u.table_ctrl['A'], 0xFF);
}

// Byte 0x9B is a control in Latin-1 but a printable character in Windows 1252, and VSCII has a
// letter at 0x01. Treating those as controls would swallow text.
TEST(UnicodeSetup, ControlTableFollowsTheLineCodePage) {
    EXPECT_EQ(setup(4, "ISO-8859-1").table_ctrl[0x9B], 0x9B);
    EXPECT_EQ(setup(4, "Win1252").table_ctrl[0x9B], 0xFF);
    EXPECT_EQ(setup(4, "VSCII").table_ctrl[0x01], 0xFF);
}

// The font is set up as 1252, but this mode reads its byte 0xB3 as the vertical line of code page
// 437. The SCO table sends the byte straight to the same font position.
TEST(UnicodeSetup, OemOnlyModeTreatsTheFontAs437) {
    UnicodeData u = setup(2, "");
    EXPECT_EQ(u.table_font[0xB3], 0x2502);
    EXPECT_EQ(u.table_scoacs[0xB3], PAGE_ANSI + 0xB3);
}

// Zero means that the font's code page is not known. It must be left as zero, and the table for
// converting back to line bytes is still built.
TEST(UnicodeSetup, FontWithoutCodePageStillConverts) {
    UnicodeData u = setup(4, "", 0);
    EXPECT_EQ(u.font_code_page, 0);
    EXPECT_FALSE(u.reverse_table == nullptr);  // line set Latin-1 differs from the font's
}

// The euro sign is 0xA4 and é is 0xE9 in this set; the ideograph is missing from it. Missing
// characters become a dot, or the caller's replacement, which may be longer than one byte.
TEST(Conversion, WideToLineThroughTheReverseTable) {
    UnicodeData u = setup(4, "ISO-8859-15");
    const char16_t text[] = u"€é中";
    char out[16];
    int used = 0;
    int n = wide_to_line(u.line_code_page, 0, text, 3, out, sizeof out, nullptr, &used, &u);
    EXPECT_EQ(std::string(out, size_t(n)), "\xa4\xe9.");
    n = wide_to_line(u.line_code_page, 0, text, 3, out, sizeof out, "?!", &used, &u);
    EXPECT_EQ(std::string(out, size_t(n)), "\xa4\xe9?!");
    // The flag tells the caller that a replacement was put in.
    EXPECT_EQ(used, 1);
    n = wide_to_line(u.line_code_page, 0, text, -1, out, sizeof out, nullptr, nullptr, &u);
    EXPECT_EQ(n, 4);  // the terminator is converted too
    // Too little room stops the output rather than overrunning it.
    n = wide_to_line(u.line_code_page, 0, text, 3, out, 2, "???", nullptr, &u);
    // The first two characters fill the two bytes, so the replacement for the third is not
    // written.
    EXPECT_EQ(n, 2);
}

// No UnicodeData is needed for a platform code page or for turning line bytes into wide
// characters; the set's own number is enough.
TEST(Conversion, PlatformConversions) {
    const char16_t text[] = u"é€";
    char out[8];
    int n = wide_to_line(1252, 0, text, 2, out, sizeof out, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(out, size_t(n)), "\xe9\x80");
    char16_t back[8];
    EXPECT_EQ(line_to_wide(1252, 0, "\xe9\x80", 2, back, 8), 2);
    EXPECT_EQ(back[1], u'€');
    EXPECT_EQ(line_to_wide(CP_INTERNAL_BASE + 13, 0, "\xa4", 1, back, 8), 1);
    EXPECT_EQ(back[0], u'€');
#ifndef _WIN32
    // The native stand-in knows no double-byte sets; Windows converts them.
    EXPECT_EQ(line_to_wide(932, 0, "\x82\xa0", 2, back, 8), 0);
#endif
}

// The width is the number of cells: 0 for marks that combine with the character before, 2 for wide
// characters and -1 for controls. The terminal lays out its columns by these values, so a changed
// entry shifts the text after it.
TEST(Width, Unicode15Tables) {
    struct Case {
        uint32_t ch;
        int width;
    };
    const Case cases[] = {
        {0, 0}, {'A', 1}, {0x0007, -1}, {0x009B, -1}, {0x00AD, 1},  // soft hyphen shows
        {0x0301, 0}, {0x20DD, 0}, {0x200B, 0}, {0x200D, 0}, {0xFE0F, 0}, {0xFEFF, 0},
        {0x1160, 0}, {0x11A8, 0},  // conjoining Hangul
        {0x1100, 2}, {0x3000, 2}, {0x300A, 2}, {0x4E2D, 2}, {0xAC00, 2}, {0xFF01, 2}, {0xFFE6, 2},
        {0x3400, 2}, {0x9FFF, 2},  // unassigned ideographs are wide too
        {0x231A, 2},   // watch: emoji presentation
        {0x1F600, 2}, {0x1F1E6, 2}, {0x1FAF8, 2},  // new in Unicode 15
        {0x20000, 2}, {0x2FFFD, 2}, {0x3134A, 2},
        {0x1D400, 1}, {0x10348, 1}, {0xE0100, 0}, {0x1F3FB, 2},
        {0x00E9, 1}, {0x2500, 1}, {0x00B1, 1}, {0xFFFD, 1},  // ambiguous is narrow
        {0x10FFFF, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(display_width(c.ch), c.width) << std::hex << c.ch;
    const char16_t s[] = u"a中\u0301b";
    // The widths are 1, 2, 0 and 1, which make 4. The limit of 10 is larger than the string, so
    // counting ends at the terminator; a limit of 2 takes just the first two characters and gives
    // 3.
    EXPECT_EQ(text_display_width(s, 10), 4);
    EXPECT_EQ(text_display_width(s, 2), 3);
    const char16_t c[] = u"a\x01";
    // One control character makes the width of the whole string -1; it is not added to the sum as
    // a negative number.
    EXPECT_EQ(text_display_width(c, 10), -1);
}

// Class 0 holds blanks, 1 punctuation and symbols, 2 letters and digits, and 3 both kana and
// ideographs. Since those two share a class, a double click takes Japanese text as one word.
TEST(WordClasses, FixedTable) {
    EXPECT_EQ(unicode_word_class(0x00A0), 0);
    EXPECT_EQ(unicode_word_class(0x00D7), 1);
    EXPECT_EQ(unicode_word_class(0x00E9), 2);
    EXPECT_EQ(unicode_word_class(0x2075), 2);  // superscripts before the punctuation row
    EXPECT_EQ(unicode_word_class(0x2014), 1);
    EXPECT_EQ(unicode_word_class(0x3042), 3);
    EXPECT_EQ(unicode_word_class(0x4E2D), 3);
    EXPECT_EQ(unicode_word_class(0xFFFD), 0);
}

}  // namespace
