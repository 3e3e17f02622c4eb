// The cell of today's text: graphic rendition with the 256 and 24-bit
// colours, the palette and its colour commands, combining marks and
// characters beyond the basic plane through the screen, the scrollback, the
// display, copy and paste, and the line tables that hold attributes.
#include <gtest/gtest.h>

#include "casetable.h"
#include "terminal/colours.h"

namespace {

// ---- Graphic rendition: every form, as the attribute dump shows it ----

const TermCase sgr_cases[] = {
    {.name = "Indexed", .in = "\\e[38;5;196mA\\e[48;5;21mB", .attrs = "0:0-0=fi196b9 1-1=fi196bi21"},
    {.name = "IndexedColon", .in = "\\e[38:5:196;48:5:0mA", .attrs = "0:0-0=fi196bi0"},
    {.name = "Rgb", .in = "\\e[38;2;1;2;3mA\\e[48;2;255;128;0mB", .attrs = "0:0-0=fr010203b9 1-1=fr010203brff8000"},
    {.name = "RgbColonWithEmptySpace", .in = "\\e[38:2::1:2:3mA", .attrs = "0:0-0=fr010203b9"},
    {.name = "RgbColonWithoutSpace", .in = "\\e[38:2:1:2:3mA", .attrs = "0:0-0=fr010203b9"},
    {.name = "RgbColonWithSpaceId", .in = "\\e[48:2:0:4:5:6mA", .attrs = "0:0-0=f8br040506"},
    {.name = "ColourThenMore", .in = "\\e[38;5;1;4;48;2;9;9;9;1mA", .attrs = "0:0-0=fi1br090909BU"},
    {.name = "DefaultsAgain", .in = "\\e[38;5;1;48;5;2m\\e[39mA\\e[49mB", .attrs = "0:0-0=f8bi2"},
    {.name = "UnderlineColour", .in = "\\e[4;58:5:4mA\\e[58;2;1;2;3mB\\e[59mC",
     .attrs = "0:0-0=f8b9ui4U 1-1=f8b9ur010203U 2-2=f8b9U"},
    {.name = "AnsiAsBefore", .in = "\\e[31;42mA\\e[93;104mB", .attrs = "0:0-0=f1b2 1-1=f19b20"},
    {.name = "Dim", .in = "\\e[2mA\\e[22mB", .attrs = "0:0-0=f8b9D"},
    {.name = "NormalIntensityEndsBoldAndDim", .in = "\\e[1;2mA\\e[22mB", .attrs = "0:0-0=f8b9BD"},
    {.name = "Italic", .in = "\\e[3mA\\e[23mB", .attrs = "0:0-0=f8b9I"},
    {.name = "UnderlineStyles", .in = "\\e[4:1mA\\e[4:2mB\\e[4:3mC\\e[4:4mD\\e[4:5mE\\e[4:0mF",
     .attrs = "0:0-0=f8b9U 1-1=f8b9UU 2-2=f8b9UC 3-3=f8b9UD 4-4=f8b9UE"},
    {.name = "DoubleUnderline21", .in = "\\e[21mA\\e[24mB", .attrs = "0:0-0=f8b9UU"},
    {.name = "Strike", .in = "\\e[9mA\\e[29mB", .attrs = "0:0-0=f8b9S"},
    {.name = "Overline", .in = "\\e[53mA\\e[55mB", .attrs = "0:0-0=f8b9O"},
    {.name = "BlinkAndReverseOff", .in = "\\e[5;7mA\\e[25;27mB", .attrs = "0:0-0=f8b9RK"},
    // Forms not known are skipped whole and never read as attributes.
    {.name = "UnknownColonKindSkipped", .in = "\\e[38:7:1:5;4mA", .attrs = "0:0-0=f8b9U"},
    {.name = "UnknownSemicolonKindEndsTheSequence", .in = "\\e[38;7;1;5mA", .attrs = "0:"},
    {.name = "SubParametersOfOthersSkipped", .in = "\\e[1:5;3mA", .attrs = "0:0-0=f8b9I"},
    {.name = "UnderlineStyleUnknown", .in = "\\e[4:9mA", .attrs = "0:"},
    {.name = "IncompleteIndexed", .in = "\\e[38;5mA", .attrs = "0:"},
    {.name = "IncompleteRgb", .in = "\\e[48;2;1;2mA", .attrs = "0:"},
    {.name = "IndexOutOfRange", .in = "\\e[38;5;256;1mA", .attrs = "0:0-0=f8b9B"},
    {.name = "ComponentOutOfRange", .in = "\\e[38;2;1;999;3;4mA", .attrs = "0:0-0=f8b9U"},
    {.name = "BlinkIsNotTakenFrom38", .in = "\\e[38;5;5mA", .attrs = "0:0-0=fi5b9"},
    {.name = "ColonOutsideRenditionIgnored", .in = "\\e[2:3HA", .cursor = "1,0"},
    {.name = "EraseTakesRgbBackground", .in = "\\e[48;2;7;8;9m\\e[K", .attrs = "0:0-19=f8br070809"},
};
// The attribute dump reads row:first-last=colours and flags. In 0:0-0=fi196b9 the cell at row 0,
// column 0 has indexed foreground 196 and background 9. f8 and b9 are the defaults, i marks an
// indexed colour, r a 24-bit one in hex, and u the underline's own colour. Cells with nothing but
// defaults are left out, which is why B is missing after most of the codes that switch something
// off. SGR 31 gives f1 but 38;5;1 gives fi1, so the two forms stay distinct, and the bright
// colours count from 16: 93 gives f19.
TERM_CASES(Rendition256AndRgb, sgr_cases);

TEST(Rendition, HiddenTextIsKeptButDrawnBlank) {
    TermFixture f(2, 20, 0);
    f.feed("\033[8;4;9mA\033[28;24;29mB");
    // 28, 24 and 29 switch hidden, underline and strike off again, so B is back to the defaults
    // and drops out of the dump.
    EXPECT_EQ(f.attrs(0), "0-0=f8b9UHS");
    EXPECT_EQ(f.row(0), "AB");
    f.refresh();
    // Hiding happens when the row is drawn and not when it is stored: the row above still reads
    // AB, while the front end gets a blank in place of A.
    EXPECT_EQ(f.fe.row_text(0).substr(0, 2), " B");
    EXPECT_EQ(attr_underline(f.fe.cells[0].attr), Underline::None);  // nothing of it shows
}

// Each kind of colour and rendition comes back the same when a row is
// written out as SGR and text and read into a fresh terminal.
TEST(Rendition, RoundTripsThroughTheScreenDump) {
    const char *inputs[] = {
        "\033[31mA\033[91mB\033[41mC\033[101mD",
        "\033[38;5;196mA\033[48;5;232mB\033[38:5:16mC",
        "\033[38;2;1;2;3;48:2::250:251:252mA",
        "\033[1;2;3;5;7;8;9;53mA\033[4:3;58:5:9mB\033[21;58;2;4;5;6mC",
        "\033[4mA\033[4:4mB\033[4:5mC",
    };
    for (const char *in : inputs) {
        TermFixture a(2, 20, 0);
        a.feed(in);
        // The two terminals are compared with each other and not with a fixed string, so the dump
        // may choose any SGR form as long as it reads back to the same cells.
        std::string dump = terminal_dump_sgr(a.term, 0);
        TermFixture b(2, 20, 0);
        b.feed(dump);
        EXPECT_EQ(b.attrs(0), a.attrs(0)) << in;
        EXPECT_EQ(b.row(0), a.row(0)) << in;
    }
    TermFixture f(2, 20, 0);
    f.feed("\033[1;4:3;38;5;196;48;2;1;2;3;58:5:4;93m");
    // 93 comes after 38;5;196 and replaces it, so 196 is absent here. The leading 0 makes the text
    // independent of whatever rendition was set before it.
    EXPECT_EQ(terminal_current_sgr(f.term), "0;1;4:3;93;48:2::1:2:3;58:5:4");
}

// ---- The palette ----

TEST(Palette, CubeAndGreyRamp) {
    struct Case {
        int n;
        Rgb rgb;
    };
    // From 16 on, the cube is 16 + 36r + 6g + b, with each part 0 to 5 standing for 0, 95, 135,
    // 175, 215 or 255. 208 is 16 + 36*5 + 6*2 + 0, so r is 5, g is 2 and b is 0: 255, 135, 0. The
    // greys from 232 are 8 + 10 * (n - 232), so 244 gives 128 and 255 ends at 238, short of white.
    const Case cases[] = {
        {16, {0, 0, 0}},        {17, {0, 0, 95}},        {21, {0, 0, 255}},     {46, {0, 255, 0}},
        {124, {175, 0, 0}},     {196, {255, 0, 0}},      {208, {255, 135, 0}},  {231, {255, 255, 255}},
        {232, {8, 8, 8}},       {244, {128, 128, 128}},  {255, {238, 238, 238}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(palette_standard_colour(c.n), c.rgb) << c.n;
    TermFixture f(2, 20, 0);
    const TermPalette &p = *terminal_palette(f.term);
    EXPECT_EQ(p.entry[1], (Rgb{187, 0, 0}));    // the configured colours stay the first 16
    EXPECT_EQ(p.entry[9], (Rgb{255, 85, 85}));
    EXPECT_EQ(p.entry[15], (Rgb{255, 255, 255}));
    EXPECT_EQ(p.entry[196], (Rgb{255, 0, 0}));
    EXPECT_EQ(p.entry[PAL_CURSOR], (Rgb{0, 255, 0}));
}

TEST(Palette, ColourTexts) {
    struct Case {
        const char *text;
        bool ok;
        Rgb rgb;
    };
    // The rgb: form scales each part by its own number of digits: 8 of f is 8/15 of 255, or 136,
    // and 333 of fff is 51. The # form takes its digits as the high bits instead, so #fff is 240
    // in each part and not 255, and #112233445566 keeps the first two digits of each group of
    // four.
    const Case cases[] = {
        {"rgb:ff/80/00", true, {255, 128, 0}},   {"rgb:f/0/8", true, {255, 0, 136}},
        {"rgb:ffff/8000/0000", true, {255, 128, 0}}, {"RGB:1/22/333", true, {17, 34, 51}},
        {"#fff", true, {240, 240, 240}},          {"#123456", true, {0x12, 0x34, 0x56}},
        {"#112233445566", true, {0x11, 0x33, 0x55}}, {"Red", true, {255, 0, 0}},
        {"rgb:g/0/0", false, {}}, {"rgb:1/2", false, {}}, {"#12345", false, {}}, {"", false, {}},
        {"rgb:12345/0/0", false, {}}, {"nosuchcolour", false, {}},
    };
    for (const Case &c : cases) {
        // The result is compared just for accepted texts, so the test makes no promise about what
        // a refused one leaves here.
        Rgb got{1, 1, 1};
        EXPECT_EQ(colour_spec_parse(c.text, &got), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(got, c.rgb) << c.text;
    }
    // Each byte is written twice to make 16 bits: 128 is 80 in hex and becomes 8080.
    EXPECT_EQ(colour_spec_format(Rgb{255, 128, 0}), "rgb:ffff/8080/0000");
}

// Looks the palette up anew on each call, so it shows the colours in force after the latest feed.
// An index is one of the 256 colours or a PAL_ entry beyond them.
Rgb entry(TermFixture &f, int i) { return terminal_palette(f.term)->entry[i]; }

const TermCase osc_colour_cases[] = {
    {.name = "Osc4Sets", .in = "\\e]4;1;rgb:ff/80/00\\a", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, 1), (Rgb{255, 128, 0}));
         EXPECT_EQ(f.fe.palette_changes, 1);
     }},
    {.name = "Osc4SeveralWithSt", .in = "\\e]4;196;#123456;17;rgb:1/2/3\\e\\\\x",
     .screen = "x", .check = [](TermFixture &f) {
         // One sequence carries two pairs of index and colour. The x behind the terminator must
         // land on the screen, which shows that both of the terminator's bytes were consumed. The
         // backslash is doubled in the case's text because a single one before x would start a hex
         // escape in unescape.
         EXPECT_EQ(entry(f, 196), (Rgb{0x12, 0x34, 0x56}));
         EXPECT_EQ(entry(f, 17), (Rgb{17, 34, 51}));
     }},
    {.name = "Osc4BadPartsSkipped", .in = "\\e]4;300;#ffffff;2;nonsense;3;#010203\\a", .check = [](TermFixture &f) {
         // Index 300 is out of range and the second colour cannot be parsed. Each spoils just its
         // own pair: colour 2 keeps its configured value and the pair for colour 3 after them
         // still counts.
         EXPECT_EQ(entry(f, 2), (Rgb{0, 187, 0}));
         EXPECT_EQ(entry(f, 3), (Rgb{1, 2, 3}));
     }},
    // Queries are answered in xterm's form, ended as they were.
    {.name = "Osc4Query", .in = "\\e]4;1;?\\a\\e]4;1;#102030;200;?\\e\\\\",
     .reply = "\\e]4;1;rgb:bbbb/0000/0000\\a\\e]4;200;rgb:ffff/0000/d7d7\\e\\\\",
     .check = [](TermFixture &f) { EXPECT_EQ(entry(f, 1), (Rgb{0x10, 0x20, 0x30})); }},
    {.name = "DynamicColourQueries", .in = "\\e]11;#000080\\a\\e]10;?;?;?\\a",
     .reply = "\\e]10;rgb:bbbb/bbbb/bbbb\\a\\e]11;rgb:0000/0000/8080\\a\\e]12;rgb:0000/ffff/0000\\a"},
    {.name = "Osc104ResetsOne", .in = "\\e]4;1;#ffffff;2;#ffffff\\a\\e]104;1\\a", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, 1), (Rgb{187, 0, 0}));
         // Naming an index limits the reset to it, so the white given to colour 2 has to survive.
         EXPECT_EQ(entry(f, 2), (Rgb{255, 255, 255}));
     }},
    {.name = "Osc104ResetsAll", .in = "\\e]4;1;#ffffff;200;#ffffff\\a\\e]104\\a", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, 1), (Rgb{187, 0, 0}));
         // Colours above the first 16 fall back to the standard table, whereas colour 1 falls back
         // to the configuration.
         EXPECT_EQ(entry(f, 200), palette_standard_colour(200));
     }},
    {.name = "Osc10To12", .in = "\\e]10;#101010\\a\\e]11;#202020\\a\\e]12;#303030\\a", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, PAL_DEFAULT_FG), (Rgb{16, 16, 16}));
         // The bold entry follows the plain one when the colour is set remotely, for the
         // foreground here and for the background below.
         EXPECT_EQ(entry(f, PAL_BOLD_FG), (Rgb{16, 16, 16}));
         EXPECT_EQ(entry(f, PAL_DEFAULT_BG), (Rgb{32, 32, 32}));
         EXPECT_EQ(entry(f, PAL_BOLD_BG), (Rgb{32, 32, 32}));
         EXPECT_EQ(entry(f, PAL_CURSOR), (Rgb{48, 48, 48}));
     }},
    {.name = "Osc10ContinuesToTheNext", .in = "\\e]10;#010101;#020202;#030303\\a", .check = [](TermFixture &f) {
         // The values after the first go to the next dynamic colours in turn: 10 takes the first,
         // 11 the second and 12 the third.
         EXPECT_EQ(entry(f, PAL_DEFAULT_FG), (Rgb{1, 1, 1}));
         EXPECT_EQ(entry(f, PAL_DEFAULT_BG), (Rgb{2, 2, 2}));
         EXPECT_EQ(entry(f, PAL_CURSOR), (Rgb{3, 3, 3}));
     }},
    {.name = "Osc110To112Reset", .in = "\\e]10;#010101;#020202;#030303\\a\\e]110\\a\\e]112\\a",
     .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, PAL_DEFAULT_FG), (Rgb{187, 187, 187}));
         // Setting the foreground gave plain and bold text one colour, but the reset gives each
         // its own configured value, so they differ again: 187 against 255.
         EXPECT_EQ(entry(f, PAL_BOLD_FG), (Rgb{255, 255, 255}));
         // No 111 was sent, so the background keeps the remote colour.
         EXPECT_EQ(entry(f, PAL_DEFAULT_BG), (Rgb{2, 2, 2}));
         EXPECT_EQ(entry(f, PAL_CURSOR), (Rgb{0, 255, 0}));
     }},
    {.name = "TitlesStillWork", .in = "\\e]2;t\\a\\e]4;5;#050505\\a", .check = [](TermFixture &f) {
         // The title reaches the front end at a refresh, whereas the palette entry has changed as
         // soon as the sequence is read.
         f.refresh();
         EXPECT_EQ(f.fe.title, "t");
         EXPECT_EQ(entry(f, 5), (Rgb{5, 5, 5}));
     }},
    {.name = "ColoursNotGatedByTitleSetting", .in = "\\e]4;5;#050505\\a",
     .tweak = [](Config &c) { c.NoRemoteWinTitle = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(entry(f, 5), (Rgb{5, 5, 5})); }},
};
TERM_CASES(OscColours, osc_colour_cases);

TEST(Palette, ConfigurationUndoesRemoteChanges) {
    TermFixture f(2, 20, 0);
    f.feed("\033]4;1;#ffffff\a");
    Config cfg = f.cfg;
    // The configuration has its own order of colours: slot 8 is palette entry 1. The value 1
    // differs both from the configured 187 and from the remote 255, so the check can tell which
    // one won.
    cfg.Colours[8][0] = 1;  // red
    terminal_apply_config(f.term, &cfg);
    EXPECT_EQ(entry(f, 1), (Rgb{1, 0, 0}));
}

// ---- Combining marks and characters beyond the basic plane ----

const std::string E_ACUTE = "e\xcc\x81";                       // e U+0301
const std::string SMILE = "\xf0\x9f\x98\x80";                  // U+1F600, wide
const std::string MATH_A = "\xf0\x9d\x90\x80";                 // U+1D400, narrow

// Each case sends ESC % G first because the fixture starts in the single-byte character set. A |
// in the expected screen separates rows. MarksBounded sends five marks on one letter and expects
// four. Some literals are split before a b, since C++ would otherwise read that letter as a
// further hex digit. In MarkWhileWrapPending the e fills the twentieth column, and its mark must
// join it there and not move to the next row.
const TermCase unicode_cases[] = {
    {.name = "MarkKept", .in = "\\e%G" + E_ACUTE + "x", .screen = E_ACUTE + "x", .cursor = "2,0"},
    {.name = "SeveralMarks", .in = "\\e%Ga\xcc\x81\xcc\xa3", .screen = "a\xcc\x81\xcc\xa3"},
    {.name = "MarksBounded",
     .in = "\\e%Ga\xcc\x80\xcc\x81\xcc\x82\xcc\x83\xcc\x84" "b",
     .screen = "a\xcc\x80\xcc\x81\xcc\x82\xcc\x83" "b"},
    {.name = "MarkOnWideCharacter", .in = "\\e%G\xe4\xb8\xad\xcc\x81x", .screen = "\xe4\xb8\xad\xcc\x81x"},
    {.name = "MarkWhileWrapPending", .in = "\\e%G0123456789012345678e\xcc\x81",
     .screen = "012345678901234567" "8e\xcc\x81", .cursor = "19,0"},
    {.name = "MarkAtLineStartDropped", .in = "\\e%G\\r\\n\xcc\x81x", .screen = "|x"},
    {.name = "OverwritingDropsMarks", .in = "\\e%G" + E_ACUTE + "\\rf", .screen = "f"},
    {.name = "EraseDropsMarks", .in = "\\e%G" + E_ACUTE + "\\e[1K", .screen = ""},
    {.name = "MarkKeepsTheColours", .in = "\\e%G\\e[31me\\e[32m\xcc\x81", .attrs = "0:0-0=f1b9"},
    {.name = "ZeroWidthJoinerKept", .in = "\\e%Ga\xe2\x80\x8d" "b", .screen = "a\xe2\x80\x8d" "b", .cursor = "2,0"},
    {.name = "BeyondTheBasicPlane", .in = "\\e%G" + SMILE + MATH_A + "x", .screen = SMILE + MATH_A + "x",
     .cursor = "4,0"},
    {.name = "WideBeyondTheBasicPlaneWraps", .in = "\\e%G0123456789012345678" + SMILE,
     .screen = "0123456789012345678|" + SMILE},
    {.name = "BeyondTheBasicPlaneOneByteAtATime", .in = "\\e%G", .check = [](TermFixture &f) {
         // Each byte comes in a call of its own, so the decoder has to keep a half-read character
         // from one terminal_input to the next.
         for (char c : SMILE)
             f.feed(std::string(1, c));
         EXPECT_EQ(f.row(0), SMILE);
     }},
    // Mixed text is written a run at a time: the wide characters it cuts at
    // either end lose both halves, one that meets the edge wraps, and REP
    // repeats the run's last character.
    {.name = "RunCutsWideCharactersAtBothEnds", .in = "\\e%G\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\\e[2Ga\xc3\xa9",
     .screen = " a\xc3\xa9 \xe4\xb8\xad", .cursor = "3,0"},
    {.name = "RunsWideCharacterAtTheEdgeWraps", .in = "\\e%G012345678901234567\xc3\xa9\xe4\xb8\xad",
     .screen = "012345678901234567\xc3\xa9|\xe4\xb8\xad", .cursor = "2,1"},
    {.name = "RepeatAfterARun", .in = "\\e%G\xc3\xa9\xe4\xb8\xad\\e[2b",
     .screen = "\xc3\xa9\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", .cursor = "7,0"},
    {.name = "OverlongFourByteIsAnError", .in = "\\e%G\xf0\x80\x81\x81x", .screen = "▒x"},
    {.name = "BeyondUnicodeIsAnError", .in = "\\e%G\xf4\x90\x80\x80x", .screen = "▒x"},
};
// In RunCutsWideCharactersAtBothEnds three wide characters fill columns 0 to 5 and the run of two
// letters covers columns 1 and 2. The first character loses its left half at column 0, the second
// its right half at column 3, and both halves turn blank. The third, at columns 4 and 5, is
// untouched. A malformed four-byte sequence yields one error character for all its bytes, and the
// x after it is read normally.
TERM_CASES(MarksAndPlanes, unicode_cases);

TEST(MarksAndPlanes, DrawnWithTheirMarksAndCodePoints) {
    TermFixture f(2, 20, 0);
    f.feed("\033%G" + E_ACUTE + SMILE);
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].ch, uint32_t('e'));
    // The base letter and its mark travel separately to the front end, while the character beyond
    // the basic plane arrives as one code point and not as a surrogate pair.
    EXPECT_EQ(f.fe.cells[0].marks.m[0], 0x301u);
    EXPECT_EQ(f.fe.cells[1].ch, 0x1F600u);
    EXPECT_TRUE(f.fe.cells[1].draw & DRAW_WIDE);
    // Seven bytes: one for e, two for its mark and four for the wide character.
    EXPECT_EQ(f.fe.row_text(0).substr(0, 7), E_ACUTE + SMILE);
    // A mark added later redraws its cell.
    f.feed("\033[1;4Ha\xcc\x81");
    f.refresh();
    // Column 4 of the cursor address is cell 3, the first free one after e in cell 0 and the wide
    // character in cells 1 and 2.
    EXPECT_EQ(f.fe.cells[3].marks.m[0], 0x301u);
}

TEST(MarksAndPlanes, CopiedAndPastedBack) {
    TermFixture f(2, 20, 0);
    f.feed("\033%G\033[31m" + E_ACUTE + "\033[m" + SMILE);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    // Dragging to column 2 takes in the wide character's second half. The copy must still hold it
    // once.
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_DRAG, 2, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_RELEASE, 2, 0, 0, 0, 0);
    EXPECT_EQ(f.fe.clipboard, u"e\u0301\U0001F600");
    // The copy's colours, in runs over the UTF-16 text.
    ASSERT_EQ(f.fe.clipboard_runs.size(), 2u);
    EXPECT_EQ(f.fe.clipboard_runs[0].start, 0);
    EXPECT_EQ(f.fe.clipboard_runs[0].attr.fg, colour_ansi(1));
    // Runs count UTF-16 units and not cells: e and its mark share one cell but take two units, so
    // the second colour starts at 2.
    EXPECT_EQ(f.fe.clipboard_runs[1].start, 2);
    EXPECT_EQ(f.fe.clipboard_runs[1].attr.fg, COLOUR_DEFAULT);
    // Pasting it sends the same characters in UTF-8.
    f.take_sent();
    // A copy lands in clipboard while a paste reads clipboard_offer, so the test carries the text
    // across by hand.
    f.fe.clipboard_offer = f.fe.clipboard;
    f.fe.have_clipboard = true;
    terminal_paste_clipboard(f.term);
    EXPECT_EQ(f.take_sent(), E_ACUTE + SMILE);
}

// ---- The scrollback keeps everything, compactly ----

TEST(Scrollback, KeepsCodePointsMarksAndColours) {
    TermFixture f(2, 20, 10);
    f.feed("\033%G\033[38;5;200;48;2;1;2;3m" + E_ACUTE + SMILE + "\033[m  \033[4mu\033[m\r\n\r\n\r\n");
    // The first of the three line feeds moves the cursor to the bottom row and the other two
    // scroll, so two lines leave the screen and the text is at row -2.
    EXPECT_EQ(f.state().scrollback_lines, 2);
    EXPECT_EQ(f.row(-2), E_ACUTE + SMILE + "  u");
    // The mark takes no column and the wide character takes two, so the coloured stretch is 0 to
    // 2. The two plain spaces at 3 and 4 are left out, and u stands at 5.
    EXPECT_EQ(f.attrs(-2), "0-2=fi200br010203 5-5=f8b9U");
    // Pulled back by a taller window, it is the same line again.
    f.resize(4, 20, 10);
    // Two more rows bring back the two lines above, so row -2 becomes row 0.
    EXPECT_EQ(f.row(0), E_ACUTE + SMILE + "  u");
    EXPECT_EQ(f.attrs(0), "0-2=fi200br010203 5-5=f8b9U");
    EXPECT_EQ(f.invariants(), "");
}

TEST(Scrollback, WrappedLinesComeBackWrapped) {
    TermFixture f(2, 10, 10);
    f.feed("0123456789ab\r\n\r\n\r\n");
    // Twelve characters in ten columns make two rows. After the three line feeds three rows have
    // left the screen, the full one first, at -3.
    EXPECT_TRUE(terminal_line_attr(f.term, -3) & LINE_WRAPPED);
    f.resize(5, 10, 10);
    EXPECT_EQ(f.row(0), "0123456789");
    EXPECT_TRUE(terminal_line_attr(f.term, 0) & LINE_WRAPPED);
    // The row with ab was ended by a line break and not by the edge, so it carries no flag.
    EXPECT_FALSE(terminal_line_attr(f.term, 1) & LINE_WRAPPED);
    // At another width the wrap means nothing.
    f.feed("\r\n\r\n\r\n\r\n\r\n");
    // The cursor is on the bottom row after the window has grown, so five line feeds move row 0 to
    // -5.
    f.resize(5, 12, 10);
    EXPECT_EQ(f.row(-5), "0123456789");
    EXPECT_FALSE(terminal_line_attr(f.term, -5) & LINE_WRAPPED);
}

TEST(Scrollback, StoresNoCellsPastTheLastWritten) {
    // The scrollback's limit equals the number of lines fed, so no line is dropped in either
    // terminal and the two sizes cover equally many lines.
    const int n = 5000;
    TermFixture f(2, 80, n);
    for (int i = 0; i < n; i++)
        f.feed("ab\r\n");
    size_t short_lines = terminal_scrollback_bytes(f.term);
    TermFixture g(2, 80, n);
    // One short of the width, so that the text ends before the last column and no wrap is pending
    // when the line break comes.
    std::string line = std::string(79, 'x') + "\r\n";
    for (int i = 0; i < n; i++)
        g.feed(line);
    size_t long_lines = terminal_scrollback_bytes(g.term);
    // Two cells against 79: the short lines take a third of the room or less.
    EXPECT_LT(short_lines * 3, long_lines);
    // A line of plain text takes no more than 400 bytes.
    EXPECT_LE(long_lines / n, 400u);
    EXPECT_EQ(g.row(-1), std::string(79, 'x'));
    EXPECT_EQ(f.row(-1), "ab");
    // The scrollback's lines read as blank to the full width.
    EXPECT_EQ(terminal_cell(f.term, 79, -1), BLANK_CELL);
}

TEST(Scrollback, WideningShowsWhatNarrowingHid) {
    TermFixture f(2, 10, 10);
    f.feed("0123456789\r\n\r\n\r\n");
    f.resize(2, 5, 10);
    // Narrowing neither cuts nor refolds a line in the scrollback. It just shows fewer columns,
    // which is why the full text is there again at the old width.
    EXPECT_EQ(f.row(-2), "01234");
    f.resize(2, 10, 10);
    EXPECT_EQ(f.row(-2), "0123456789");
}

// ---- Each line's table of attributes ----

TEST(LineTable, RedrawingInEverNewColoursStaysBounded) {
    TermFixture f(2, 20, 0);
    // i % 256 and i / 256 together give a colour not used before in this loop. The row needs one
    // entry at a time, yet 5000 pass through its table, so entries no longer in use have to be
    // given up.
    for (int i = 0; i < 5000; i++)
        f.feed("\033[1;1H\033[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";0m" +
               "abcdefghijklmnopqrst");
    // The last i is 4999, which is 19 * 256 + 135: red 135 is 87 in hex and green 19 is 13.
    EXPECT_EQ(f.attrs(0), "0-19=fr871300b9");
    CellEntry e = terminal_cell_entry(f.term, 5, 0);
    EXPECT_EQ(e.attr.fg, colour_rgb(135, 19, 0));
    EXPECT_EQ(f.invariants(), "");
}

TEST(LineTable, EveryCellItsOwnColour) {
    TermFixture f(1, 2000, 0);
    auto pass = [&](int shift) {
        std::string s = "\033[1;1H";
        // The foreground repeats after 256 cells, but the background then moves on by one, so no
        // two of the 2000 cells share a pair. With shift 1 each cell gets another foreground than
        // before: cell 255 goes from 255 to 0.
        for (int x = 0; x < 2000; x++)
            s += "\033[38;5;" + std::to_string((x + shift) % 256) + ";48;5;" + std::to_string(x / 256) + "m#";
        f.feed(s);
    };
    pass(0);
    // Once more in other colours over the same cells: the old entries make
    // room for the new ones.
    pass(1);
    // Both ends and one cell past the first change of background. For 1999 the expected pair is
    // foreground 2000 % 256, or 208, and background 7.
    for (int x : {0, 300, 1999}) {
        EXPECT_EQ(terminal_cell_entry(f.term, x, 0).attr.fg, colour_indexed((x + 1) % 256)) << x;
        EXPECT_EQ(terminal_cell_entry(f.term, x, 0).attr.bg, colour_indexed(x / 256)) << x;
    }
    EXPECT_EQ(f.invariants(), "");
}

}  // namespace
