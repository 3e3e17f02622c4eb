// Interpreter cases for character sets, UTF-8, the VT52, SCO and Linux
// console sequences, operating-system commands, replies, emulation levels
// and the 132-column switch. Every case runs on 6 rows of 20 columns.
#include "casetable.h"
#include "terminal/colours.h"

namespace {

const std::string SP19(19, ' ');

// The window gets titles when the terminal next refreshes.
void title_is(TermFixture &f, const char *title, const char *icon) {
    f.refresh();
    EXPECT_EQ(f.fe.title, title);
    EXPECT_EQ(f.fe.icon_title, icon);
}

auto utf8_line = [](Config &c) { str_to_field(c.LineCodePage, "UTF-8"); };
auto title_reports = [](Config &c) { c.NoRemoteQTitle = 0; };

const TermCase charset_cases[] = {
    {.name = "LineDrawing", .in = "\\e(0lqk\\e(Bx", .screen = "┌─┐x"},
    {.name = "AllLineDrawingGlyphs", .in = "\\e(0`abcdefghijklmnopqrstuvwxyz{|}~",
     .screen = "♦▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽|├┤┴┬│≤≥π≠£·"},
    {.name = "ShiftOutShiftIn", .in = "\\e)0a\\x0eq\\x0fq", .screen = "a─q"},
    {.name = "UkPound", .in = "\\e(A#$", .screen = "£$"},
    {.name = "UkInG1", .in = "\\e)A\\x0e#\\x0f#", .screen = "£#"},
    {.name = "ScoAlternateSet", .in = "\\e(U\\xb3\\xc4", .screen = "│─"},
    {.name = "RemoteCharsetRefused", .in = "\\e(0q\\e%G\\xc3\\xa9", .screen = "qÃ©",
     .tweak = [](Config &c) { c.NoRemoteCharset = 1; }},
    {.name = "SaveRestoreKeepsCharset", .in = "\\e(0\\e7\\e(Bq\\e8\\e[2Cq", .screen = "q ─"},
    {.name = "Latin1Bytes", .in = "caf\\xe9", .screen = "café"},
    {.name = "Utf8SwitchOnAndOff", .in = "\\e%G\\xc3\\xa9\\e%@\\xc3\\xa9", .screen = "éÃ©"},
    {.name = "Utf8SwitchByPercent8", .in = "\\e%8\\xc3\\xa9", .screen = "é"},
    {.name = "C1ControlInLatin1", .in = "\\x9b" "2CX", .screen = "  X"},
    {.name = "C1NeedsVt220", .in = "\\e[61\"p\\x9b" "2CX", .screen = "2CX"},
    {.name = "Latin9Table", .in = "\\xa4\\xbd", .screen = "€œ",
     .tweak = [](Config &c) { str_to_field(c.LineCodePage, "iso-8859-15"); }},
    {.name = "Koi8rPlatformTable", .in = "\\xc1\\xc2", .screen = "аб",
     .tweak = [](Config &c) { str_to_field(c.LineCodePage, "KOI8-R"); }},
    {.name = "VsciiControlsAreLetters", .in = "\\x01x", .screen = "Úx",
     .tweak = [](Config &c) { str_to_field(c.LineCodePage, "VSCII"); }},
};
TERM_CASES(CharacterSets, charset_cases);

const TermCase utf8_cases[] = {
    {.name = "Basic", .in = "\\e%Gé€中", .screen = "é€中", .cursor = "4,0"},
    {.name = "ByLineCodePage", .in = "é中", .screen = "é中", .tweak = utf8_line},
    // Line drawing designated in UTF-8 still draws (ncurses sends it for xterm).
    {.name = "LineDrawingStillApplies", .in = "\e(0lqk\e(B\xc3\xa9q", .screen = "┌─┐éq", .tweak = utf8_line},
    {.name = "LineDrawingInG1", .in = "\e%G\e)0\x0eq\x0f\xe4\xb8\xadq", .screen = "─中q"},
    {.name = "UkPoundInUtf8", .in = "\e(A#\e(B#", .screen = "£#", .tweak = utf8_line},
    {.name = "BadContinuation", .in = "\\e%G\\xc3" "A", .screen = "▒A"},
    {.name = "Overlong", .in = "\\e%G\\xc0\\x80x", .screen = "▒x"},
    {.name = "Surrogate", .in = "\\e%G\\xed\\xa0\\x80x", .screen = "▒x"},
    {.name = "ByteOrderMarkDropped", .in = "\\e%Ga\\xef\\xbb\\xbf" "b", .screen = "ab"},
    {.name = "TagDropped", .in = "\\e%Ga\\xf3\\xa0\\x80\\x81" "b", .screen = "ab"},
    {.name = "BeyondBmp", .in = "\\e%G\\xf0\\x9f\\x98\\x80x", .screen = "\xf0\x9f\x98\x80x", .cursor = "3,0"},
    {.name = "LineSeparator", .in = "\\e%G\\xe2\\x80\\xa8", .screen = "\xef\xbf\xbd"},
    {.name = "EncodedC1", .in = "\\e%G\\xc2\\x9b", .screen = "\xef\xbf\xbd"},
    {.name = "StrayContinuation", .in = "\\e%G\\x80x", .screen = "▒x"},
    {.name = "Noncharacter", .in = "\\e%G\\xef\\xbf\\xbe", .screen = "▒"},
    {.name = "FiveByteForm", .in = "\\e%G\\xf8\\x88\\x80\\x80\\x80x", .screen = "▒x"},
    {.name = "InvalidLeadByte", .in = "\\e%G\\xfex", .screen = "▒x"},
    {.name = "ControlInsideSequence", .in = "\\e%G\\xe4\\n\\xb8\\xad", .screen = "▒| ▒▒"},
    {.name = "WideAtLastColumnWraps", .in = "\\e%G\\e[1;20H中", .screen = "|中", .cursor = "2,1",
     .check = [](TermFixture &f) {
         uint32_t a = terminal_line_attr(f.term, 0);
         EXPECT_TRUE((a & LINE_WRAPPED) && (a & LINE_WRAPPED_WIDE));
     }},
    {.name = "OverwriteRightHalf", .in = "\\e%G中\\e[1;2HX", .screen = " X"},
    {.name = "OverwriteLeftHalf", .in = "\\e%G中\\e[1;1HX", .screen = "X"},
    {.name = "CombiningKept", .in = "\\e%Ge\\xcc\\x81x", .screen = "e\xcc\x81x", .cursor = "2,0"},
    {.name = "WideFillsRow", .in = "\\e%G中中中中中中中中中中X", .screen = "中中中中中中中中中中|X"},
    {.name = "SplitAcrossReads", .in = "\\e%G\\xe4", .check = [](TermFixture &f) {
         f.feed("\xb8");
         f.feed("\xad");
         EXPECT_EQ(f.row(0), "中");
     }},
};
TERM_CASES(Utf8, utf8_cases);

const TermCase vt52_cases[] = {
    {.name = "DirectAddress", .in = "\\e[?2l\\eY%(X", .screen = "|||||        X"},
    {.name = "Motions", .in = "\\e[?2l\\eY\"\"\\eA\\eCX", .screen = "|   X"},
    {.name = "HomeAndErase", .in = "abc\\r\\ndef\\e[?2l\\eH\\eJ", .screen = "", .cursor = "0,0"},
    {.name = "EraseLine", .in = "abcdef\\e[?2l\\eY  \\eC\\eC\\eK", .screen = "ab"},
    {.name = "EraseLineStart", .in = "abcdef\\e[?2l\\eY  \\eC\\eC\\eo", .screen = "   def"},
    {.name = "EraseScreenStart", .in = "abc\\r\\ndef\\e[?2l\\eY! \\ed", .screen = "| ef"},
    // VT52's own graphics, not the VT100 line-drawing set.
    {.name = "Graphics", .in = "\\e[?2l\\eFqlsfgk~_\\eGq", .screen = "⎼⎺⎽°±↓¶ q"},
    {.name = "Identify", .in = "\\e[?2l\\eZ", .reply = "\\e/Z"},
    {.name = "Leave", .in = "\\e[?2l\\e<\\e[2CX", .screen = "  X"},
    {.name = "WrapsAtOnce", .in = "\\e[?2labcdefghijklmnopqrst", .cursor = "0,1"},
    {.name = "ReverseLineFeedAtTop", .in = "top\\e[?2l\\eH\\eIX", .screen = "X|top"},
    {.name = "InsertAndDeleteLine", .in = "1\\r\\n2\\e[?2l\\eH\\eL\\eY! \\eM", .screen = "|2"},
    {.name = "Foreground", .in = "\\e[?2l\\eb\\x09" "A", .attrs = "0:0-0=f1b9B"},
    {.name = "Background", .in = "\\e[?2l\\ec\\x0c" "A", .attrs = "0:0-0=f8b4K"},
    {.name = "ReverseAndBold", .in = "\\e[?2l\\epA\\eqB\\eUC\\eTD", .attrs = "0:0-0=f8b9R 2-2=f8b9B"},
    {.name = "ResetAttributes", .in = "\\e[?2l\\eU\\eS\\eRA", .attrs = "0:"},
    {.name = "KeypadAndCursor", .in = "\\e[?2l\\e=\\ef", .check = [](TermFixture &f) {
         TerminalModes m = terminal_modes(f.term);
         EXPECT_TRUE(m.vt52);
         EXPECT_TRUE(m.keypad_app);
         EXPECT_FALSE(m.cursor_visible);
     }},
    {.name = "AutowrapControl", .in = "\\e[?2l\\ewabcdefghijklmnopqrstuv",
     .screen = "abcdefghijklmnopqrsv", .cursor = "19,0"},
};
TERM_CASES(Vt52, vt52_cases);

const TermCase sco_cases[] = {
    {.name = "Foreground", .in = "\\e[=1FA", .attrs = "0:0-0=f4b9"},
    {.name = "BrightBackground", .in = "\\e[=10GA", .attrs = "0:0-0=f8b18"},
    {.name = "BaseAttributeKept", .in = "\\e[=1FA\\e[0mB", .attrs = "0:0-1=f4b9"},
    {.name = "FormFeedClears", .in = "abc\\x0cX", .screen = "X", .sb = "abc"},
    {.name = "AlternateCharsets", .in = "\\e[11m\\xb3\\e[12m3\\e[10m3", .screen = "││3"},
    {.name = "CharsetKeepsControls", .in = "\\e[11ma\\r\\nb", .screen = "a|b"},
    {.name = "CursorShape", .in = "\\e[=2c", .check = [](TermFixture &f) {
         EXPECT_TRUE(terminal_modes(f.term).large_cursor);
         f.feed("\033[=0c");
         EXPECT_FALSE(terminal_modes(f.term).cursor_visible);
         f.feed("\033[=5;7C");
         EXPECT_TRUE(terminal_modes(f.term).cursor_visible);
     }},
    {.name = "BlinkAttribute", .in = "\\e[=1DA\\e[=0DB", .attrs = "0:0-0=f8b9K"},
    {.name = "Sgr6Blinks", .in = "\\e[6mA", .attrs = "0:0-0=f8b9K"},
    {.name = "BackgroundEraseOff", .in = "\\e[=1L\\e[44m\\e[K", .attrs = "0:"},
    {.name = "ScoLevelOnly", .in = "\\e[42\"p\\e[=1FA\\e]0;t\\a\\e[c", .screen = "A0;t",
     .attrs = "0:0-3=f4b9", .reply = ""},
};
TERM_CASES(Sco, sco_cases);

Rgb entry(TermFixture &f, int i) { return terminal_palette(f.term)->entry[i]; }

const TermCase linux_cases[] = {
    {.name = "PaletteSet", .in = "\\e]P1ff8000", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, 1), (Rgb{255, 128, 0}));
         EXPECT_EQ(f.fe.palette_changes, 1);
     }},
    {.name = "PaletteHighIndex", .in = "\\e]PK102030", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, PAL_CURSOR), (Rgb{0x10, 0x20, 0x30}));
     }},
    {.name = "PaletteBackgroundSetsBold", .in = "\\e]PI102030", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, PAL_DEFAULT_BG), (Rgb{0x10, 0x20, 0x30}));
         EXPECT_EQ(entry(f, PAL_BOLD_BG), (Rgb{0x10, 0x20, 0x30}));
         EXPECT_EQ(entry(f, PAL_DEFAULT_FG), (Rgb{187, 187, 187}));
     }},
    {.name = "PaletteBadIndex", .in = "\\e]PL102030", .screen = "102030",
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.palette_changes, 0); }},
    {.name = "PaletteBadDigit", .in = "\\e]P1gg0000x", .screen = "g0000x"},
    {.name = "PaletteReset", .in = "\\e]P1ff8000\\e]R", .check = [](TermFixture &f) {
         EXPECT_EQ(entry(f, 1), (Rgb{187, 0, 0}));
         EXPECT_EQ(f.fe.palette_changes, 2);
     }},
    {.name = "PaletteSplitAcrossReads", .in = "\\e]P3", .check = [](TermFixture &f) {
         f.feed("0a");
         f.feed("0b0c");
         EXPECT_EQ(entry(f, 3), (Rgb{10, 11, 12}));
     }},
};
TERM_CASES(LinuxConsole, linux_cases);

const std::string long_title(3000, 'a');

const TermCase osc_cases[] = {
    {.name = "BothTitles", .in = "\\e]0;hello\\a", .check = [](TermFixture &f) { title_is(f, "hello", "hello"); }},
    {.name = "IconTitle", .in = "\\e]1;icon\\e\\\\", .check = [](TermFixture &f) { title_is(f, "", "icon"); }},
    {.name = "WindowTitleC1End", .in = "\\e]2;win\\x9c", .check = [](TermFixture &f) { title_is(f, "win", ""); }},
    {.name = "Title21", .in = "\\e]21;x\\a", .check = [](TermFixture &f) { title_is(f, "x", ""); }},
    {.name = "IconByL", .in = "\\e]2L;ic\\a", .check = [](TermFixture &f) { title_is(f, "", "ic"); }},
    {.name = "LineFeedAbandons", .in = "\\e]0;ab\\ncd\\a", .screen = "cd",
     .check = [](TermFixture &f) {
         title_is(f, "", "");
         EXPECT_EQ(f.fe.bells.size(), 1u);
     }},
    {.name = "OtherEscapeAbandons", .in = "\\e]0;ab\\e[2CX", .screen = "  X",
     .check = [](TermFixture &f) { title_is(f, "", ""); }},
    {.name = "TitlesRefused", .in = "\\e]0;t\\a", .tweak = [](Config &c) { c.NoRemoteWinTitle = 1; },
     .check = [](TermFixture &f) { title_is(f, "", ""); }},
    {.name = "LongTitleKeepsItsTerminator", .in = "\\e]2;" + long_title + "\\a",
     .check = [](TermFixture &f) {
         f.refresh();
         EXPECT_EQ(f.fe.title, std::string(2047, 'a'));
     }},
    {.name = "TitleReportStripsControls", .in = "\\e]2;a\\x01" "b\\x7f" "c\\x9b" "d\\a\\e[21t",
     .reply = "\\e]labcd\\e\\\\", .tweak = title_reports},
    {.name = "IconReport", .in = "\\e]1;ic\\a\\e[20t", .reply = "\\e]Lic\\e\\\\", .tweak = title_reports},
    {.name = "TitleReportOffByDefault", .in = "\\e]2;t\\a\\e[21t", .reply = ""},
    {.name = "TitleReportKeepsUtf8", .in = "\\e]2;€\\xc2\\x85x\\a\\e[21t", .reply = "\\e]l€x\\e\\\\",
     .tweak = [](Config &c) {
         c.NoRemoteQTitle = 0;
         str_to_field(c.LineCodePage, "UTF-8");
     }},
};
TERM_CASES(OperatingSystemCommands, osc_cases);

const TermCase reply_cases[] = {
    {.name = "PrimaryAttributes", .in = "\\e[c\\e[0c", .reply = "\\e[?6c\\e[?6c"},
    {.name = "IdentifyEscZ", .in = "\\eZ", .reply = "\\e[?6c"},
    {.name = "C1Introducer", .in = "\\x9b" "c", .reply = "\\e[?6c"},
    {.name = "SecondaryAttributes", .in = "\\e[>c", .reply = "\\e[>0;136;0c"},
    {.name = "StatusReport", .in = "\\e[5n", .reply = "\\e[0n"},
    {.name = "CursorPosition", .in = "\\e[4;6H\\e[6n", .reply = "\\e[4;6R"},
    {.name = "CursorPositionInOriginMode", .in = "\\e[2;4r\\e[?6h\\e[2;3H\\e[6n", .reply = "\\e[2;3R"},
    {.name = "TerminalParameters", .in = "\\e[x\\e[1x\\e[2x",
     .reply = "\\e[2;1;1;112;112;1;0x\\e[3;1;1;112;112;1;0x"},
    {.name = "Answerback", .in = "\\x05", .reply = "Ravok"},
    {.name = "AnswerbackEscapes", .in = "\\x05", .reply = "a\\rb^c\\e",
     .tweak = [](Config &c) { str_to_field(c.Answerback, "a^Mb^~c^[^"); }},
    {.name = "SizeReport", .in = "\\e[18t", .reply = "\\e[8;6;20t"},
    {.name = "StateReport", .in = "\\e[11t\\e[2t\\e[11t", .reply = "\\e[1t\\e[2t"},
    {.name = "PositionReport", .in = "\\e[13t", .reply = "\\e[3;10;20t"},
    {.name = "PixelReport", .in = "\\e[14t\\e[14;2t", .reply = "\\e[4;96;160t\\e[4;400;640t"},
    {.name = "WindowRequests", .in = "\\e[3;5;7t\\e[5t\\e[9;1t\\e[7t", .check = [](TermFixture &f) {
         EXPECT_EQ(f.fe.win_x, 5);
         EXPECT_EQ(f.fe.win_y, 7);
         EXPECT_EQ(f.fe.zorder_top, 1);
         EXPECT_TRUE(f.fe.maximised);
         EXPECT_EQ(f.fe.refreshes, 1);
     }},
    {.name = "MoveRefused", .in = "\\e[3;5;7t", .tweak = [](Config &c) { c.NoRemoteResize = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.win_x, 10); }},
    // Replies go past local echo and local editing: echoed, a reply to
    // ESC [ > c would be read back as a new request without end.
    {.name = "RepliesAreNotEchoed", .in = "\\e[>c", .screen = "", .reply = "\\e[>0;136;0c",
     .tweak = [](Config &c) { c.LocalEcho = FORCE_ON; }},
    {.name = "RepliesAreNotEdited", .in = "\\e[6n", .screen = "", .reply = "\\e[1;1R",
     .tweak = [](Config &c) {
         c.LocalEcho = FORCE_ON;
         c.LocalEdit = FORCE_ON;
     }},
    {.name = "RemoteEchoRequestKeepsRepliesSafe", .in = "\\e[12l\\e[>c", .screen = "",
     .reply = "\\e[>0;136;0c"},
};
TERM_CASES(Replies, reply_cases);

std::string nines(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += i ? ";9" : "9";
    return s;
}

const TermCase level_cases[] = {
    {.name = "ScoAnsiOnly", .in = "\\e[42\"p\\e[c\\e]0;t\\a", .screen = "0;t", .reply = ""},
    {.name = "ZeroRestoresAll", .in = "\\e[42\"p\\e[0\"p\\e[c", .reply = "\\e[?6c"},
    {.name = "FortyOneRestoresAll", .in = "\\e[42\"p\\e[41\"p\\e[>c", .reply = "\\e[>0;136;0c"},
    {.name = "IdentityReply", .in = "\\e[50;64;1\"p\\e[c", .reply = "\\e[?64;1c"},
    {.name = "IdentityReplyUsesStoredParameters", .in = "\\e[50;" + nines(40) + "\"p\\e[c",
     .reply = "\\e[?" + nines(31) + "c"},
    {.name = "Vt102HasNoC1", .in = "\\e[61\"p\\x9b" "c\\e[c", .screen = "c", .reply = "\\e[?6c"},
    {.name = "Vt220HasC1", .in = "\\e[61\"p\\e[62\"p\\x9b" "c", .reply = "\\e[?6c"},
    {.name = "VtBitsOnly", .in = "\\e[40\"p\\e[>c\\e[c", .reply = "\\e[?6c"},
    {.name = "AllVtBits", .in = "\\e[42\"p\\e[65\"p\\e[c", .reply = "\\e[?6c"},
    {.name = "ScoLevelKeepsBaseSequences", .in = "\\e[42\"p\\e[2;3HX\\e[2J", .screen = ""},
    {.name = "UnknownLevelIgnored", .in = "\\e[99\"p\\e[>c", .reply = "\\e[>0;136;0c"},
};
TERM_CASES(EmulationLevels, level_cases);

TerminalModes modes(TermFixture &f) { return terminal_modes(f.term); }

const TermCase column_cases[] = {
    {.name = "Switch132", .in = "abc\\e[3;3H\\e[?3h", .screen = "", .cursor = "0,0",
     .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 132);
         EXPECT_EQ(f.fe.resize_requests.back(), std::make_pair(132, 6));
     }},
    {.name = "SwitchBack", .in = "\\e[?3h\\e[?3l", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 80);
     }},
    {.name = "ResetReturnsTo80", .in = "\\e[?3h\\ec", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 80);
         EXPECT_EQ(f.fe.resize_requests.size(), 2u);
     }},
    {.name = "ResetWithout132Keeps", .in = "\\ec", .check = [](TermFixture &f) {
         EXPECT_TRUE(f.fe.resize_requests.empty());
     }},
    {.name = "MarginsReset", .in = "\\e[2;4r\\e[?3h", .check = [](TermFixture &f) {
         EXPECT_EQ(f.state().top_margin, 0);
         EXPECT_EQ(f.state().bottom_margin, 5);
     }},
    {.name = "ResizeRefusedStillClears", .in = "abc\\e[?3h", .screen = "",
     .tweak = [](Config &c) { c.NoRemoteResize = 1; },
     .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 20);
         EXPECT_TRUE(f.fe.resize_requests.empty());
     }},
    {.name = "WindowSizeRequest", .in = "\\e[8;10;30t", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 30);
         EXPECT_EQ(modes(f).rows, 10);
     }},
    {.name = "WindowSizeZerosMeanConfigured", .in = "\\e[8;0;0t", .check = [](TermFixture &f) {
         EXPECT_EQ(f.fe.resize_requests.back(), std::make_pair(20, 6));
     }},
    {.name = "ColumnsRequest", .in = "\\e[100$|", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).columns, 100);
     }},
    {.name = "RowsRequest", .in = "\\e[30*|", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).rows, 30);
     }},
    {.name = "RowsByWindowOp", .in = "\\e[30t", .check = [](TermFixture &f) {
         EXPECT_EQ(modes(f).rows, 30);
     }},
    {.name = "HugeRequestsClamped", .in = "\\e[8;99999;99999t", .check = [](TermFixture &f) {
         EXPECT_EQ(f.fe.resize_requests.back(), std::make_pair(TERM_SIZE_MAX, TERM_SIZE_MAX));
     }},
};
TERM_CASES(Columns132, column_cases);

}  // namespace
