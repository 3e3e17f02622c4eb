// Interpreter cases that change the screen: cursor motion and margins,
// erasing, inserting and deleting, scrolling regions with scrollback
// capture, modes, graphic rendition. Every case runs on 6 rows of 20
// columns with 10 lines of scrollback.
#include "casetable.h"

namespace {

// Fills a row exactly, which leaves the cursor on the last column with a wrap pending.
const std::string W20 = "abcdefghijklmnopqrst";
// Puts the character that follows into the last column, index 19.
const std::string SP19(19, ' ');

// Rows count from 0 and both ends are inside the region, so the sequence 2;5 gives 1 and 4.
void margins(TermFixture &f, int top, int bottom) {
    EXPECT_EQ(f.state().top_margin, top);
    EXPECT_EQ(f.state().bottom_margin, bottom);
}

// Parameters in .in count from 1, while .cursor is column,row from 0: \e[3;5HX writes at row 2,
// column 4 and leaves the cursor at 5,2. A | starts the next screen row, and trailing blanks are
// left out. Margins stop vertical motion only when it starts on their inner side: with region 2;4,
// going up 10 from row 2 ends at row 1, but with region 3;5, going up 9 from row 1 reaches row 0.
// A region needs at least two rows, so 3;3 is ignored along with 4;2, and neither homes the
// cursor.
const TermCase cursor_cases[] = {
    {.name = "CupMoves", .in = "\\e[3;5HX", .screen = "||    X", .cursor = "5,2"},
    {.name = "CupDefaultsHome", .in = "ab\\e[HX", .screen = "Xb", .cursor = "1,0"},
    {.name = "CupClampsToScreen", .in = "\\e[99;99HX", .screen = "|||||" + SP19 + "X",
     .cursor = "19,5"},
    {.name = "CupHugeParameters", .in = "\\e[99999999999999;99999999999999HX",
     .screen = "|||||" + SP19 + "X", .cursor = "19,5"},
    {.name = "CuuStopsAtTopMargin", .in = "\\e[2;4r\\e[3;1H\\e[10AX", .screen = "|X", .cursor = "1,1"},
    {.name = "CuuAboveRegionReachesRow0", .in = "\\e[3;5r\\e[2;1H\\e[9AX", .screen = "X"},
    {.name = "CudStopsAtBottomMargin", .in = "\\e[2;4r\\e[2;1H\\e[10BX", .screen = "|||X"},
    {.name = "CudBelowRegionReachesLastRow", .in = "\\e[2;4r\\e[5;1H\\e[9BX", .screen = "|||||X"},
    {.name = "CufThenCub", .in = "\\e[5CX\\e[3DY", .screen = "   Y X", .cursor = "4,0"},
    {.name = "CufStopsAtLastColumn", .in = "\\e[99CX", .screen = SP19 + "X", .cursor = "19,0"},
    {.name = "ChaAndHpa", .in = "abc\\e[10GX\\e[0GY\\e[5`Z", .screen = "Ybc Z    X", .cursor = "5,0"},
    {.name = "Vpa", .in = "\\e[4dX", .screen = "|||X"},
    {.name = "CnlCpl", .in = "ab\\e[2EX\\e[4;5H\\e[2FY", .screen = "ab|Y|X"},
    {.name = "OriginModeCup", .in = "\\e[2;4r\\e[?6h\\e[1;1HX\\e[9;1HY", .screen = "|X||Y"},
    {.name = "OriginModeVpa", .in = "\\e[3;5r\\e[?6h\\e[2dX", .screen = "|||X"},
    {.name = "MarginsHomeCursor", .in = "\\e[3;3H\\e[2;5r", .cursor = "0,0",
     .check = [](TermFixture &f) { margins(f, 1, 4); }},
    {.name = "MarginsHomeToRegionInOriginMode", .in = "\\e[?6h\\e[3;5r", .cursor = "0,2"},
    {.name = "MarginsInvalidIgnored", .in = "\\e[2;3H\\e[4;2r\\e[3;3r", .cursor = "2,1",
     .check = [](TermFixture &f) { margins(f, 0, 5); }},
    {.name = "MarginsHugeTopIgnored", .in = "\\e[2;2H\\e[4294967297;3r", .cursor = "1,1",
     .check = [](TermFixture &f) { margins(f, 0, 5); }},
    {.name = "MarginsBottomLimited", .in = "\\e[2;99r", .check = [](TermFixture &f) { margins(f, 1, 5); }},
    {.name = "BsWrapsBackWithAutowrap", .in = "\\e[2;1H\\bX", .screen = SP19 + "X"},
    {.name = "BsStopsWithoutAutowrap", .in = "\\e[?7l\\e[2;1H\\bX", .screen = "|X"},
    {.name = "BsFromPendingWrapStepsBack", .in = W20 + "\\bX", .screen = "abcdefghijklmnopqrXt", .cursor = "19,0"},
    {.name = "TabStops", .in = "\\tX\\t\\tY", .screen = "        X          Y", .cursor = "19,0"},
    {.name = "TabSetAndClearAll", .in = "\\e[3G\\eH\\e[1G\\tX\\e[3g\\e[1G\\tY",
     .screen = "  X                Y"},
    {.name = "TabClearOne", .in = "\\e[9G\\e[0g\\e[1G\\tX", .screen = "                X"},
    {.name = "BackTab", .in = "\\e[15G\\e[ZX\\e[15G\\e[2ZY", .screen = "Y       X"},
    {.name = "SaveRestoreCursor", .in = "\\e[3;3H\\e7\\e[H\\e8X\\e[5;5H\\e[s\\e[H\\e[uY",
     .screen = "||  X||    Y"},
    {.name = "IndexAtBottomScrolls", .in = "\\e[6;1Habc\\eDX", .screen = "||||abc|   X"},
    {.name = "ReverseIndexAtTop", .in = "top\\e[H\\eMX", .screen = "X|top"},
    {.name = "ReverseIndexInRegion", .in = "\\e[2;1Hr1\\e[4;1Hr3\\e[2;4r\\e[2;1H\\eM", .screen = "||r1"},
    {.name = "NextLine", .in = "ab\\eEX", .screen = "ab|X"},
    {.name = "CrInsideEscapeRuns", .in = "ab\\e\\r[3CX", .screen = "ab X"},
    {.name = "FormFeedClearsUnderSco", .in = "a\\x0bb\\x0cc", .screen = "c", .sb = "a| b"},
    {.name = "FormFeedIsLineFeedForVt", .in = "\\e[40\"pa\\x0cb", .screen = "a| b"},
    {.name = "LfImpliesCr", .in = "ab\\ncd", .screen = "ab|cd",
     .tweak = [](Config &c) { c.LFImpliesCR = 1; }},
};
TERM_CASES(CursorMotion, cursor_cases);

// Counts larger than the space left act as "everything up to the edge". Deleting lines with the
// region starting at row 0 sends them to scrollback, as .sb shows, and a full erase does so unless
// EraseToScrollback is off. Touching one half of a wide character blanks the other: deleting
// column 1 of two wide characters leaves a blank at column 0 and moves the second one from column
// 2 to column 1. With BCE on, erased cells take the current background, so the colour runs to
// column 19 instead of ending at column 1.
const TermCase erase_cases[] = {
    {.name = "EdToEnd", .in = "abcdef\\r\\n123456\\e[1;3H\\e[J", .screen = "ab", .cursor = "2,0"},
    {.name = "EdFromStart", .in = "abcdef\\r\\n123456\\e[2;3H\\e[1J", .screen = "|   456"},
    {.name = "EdAllToScrollback", .in = "abc\\r\\ndef\\e[2J", .screen = "", .cursor = "3,1",
     .sb = "abc|def"},
    {.name = "EdAllWithoutScrollback", .in = "abc\\r\\ndef\\e[2J", .screen = "",
     .tweak = [](Config &c) { c.EraseToScrollback = 0; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.state().scrollback_lines, 0); }},
    {.name = "EdThreeErasesCursorCellOnly", .in = "abc\\e[1;2H\\e[3J", .screen = "a c"},
    {.name = "ElToEnd", .in = "abcdef\\e[1;3H\\e[K", .screen = "ab"},
    {.name = "ElFromStart", .in = "abcdef\\e[1;3H\\e[1K", .screen = "   def"},
    {.name = "ElAll", .in = "abcdef\\e[2K", .screen = ""},
    {.name = "IchInserts", .in = "abcdef\\e[1;3H\\e[2@", .screen = "ab  cdef", .cursor = "2,0"},
    {.name = "IchPushesOffTheEnd", .in = W20 + "\\e[1;1H\\e[3@", .screen = "   abcdefghijklmnopq"},
    {.name = "DchDeletes", .in = "abcdef\\e[1;3H\\e[2P", .screen = "abef"},
    {.name = "DchHugeCount", .in = "abcdef\\e[1;3H\\e[99999P", .screen = "ab"},
    {.name = "EchErases", .in = "abcdef\\e[1;3H\\e[2X", .screen = "ab  ef", .cursor = "2,0"},
    {.name = "IlInserts", .in = "1\\r\\n2\\r\\n3\\e[2;1H\\e[L", .screen = "1||2|3"},
    {.name = "IlHugeCount", .in = "1\\r\\n2\\r\\n3\\e[2;1H\\e[2147483647L", .screen = "1"},
    {.name = "DlAtTopCaptures", .in = "1\\r\\n2\\r\\n3\\e[1;1H\\e[M", .screen = "2|3", .sb = "1"},
    {.name = "DlInRegion", .in = "1\\r\\n2\\r\\n3\\r\\n4\\e[2;3r\\e[2;1H\\e[M", .screen = "1|3||4"},
    {.name = "IlBelowRegionIgnored", .in = "1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\e[1;3r\\e[5;1H\\e[L",
     .screen = "1|2|3|4|5"},
    {.name = "DeleteInsideWideChar", .in = "\\e%G中文\\e[1;2H\\e[P", .screen = " 文"},
    {.name = "EraseSplitsWideChar", .in = "\\e%G中\\e[1;2H\\e[K", .screen = ""},
    {.name = "ScreenAlignment", .in = "\\e#8",
     .screen = "EEEEEEEEEEEEEEEEEEEE|EEEEEEEEEEEEEEEEEEEE|EEEEEEEEEEEEEEEEEEEE|"
               "EEEEEEEEEEEEEEEEEEEE|EEEEEEEEEEEEEEEEEEEE|EEEEEEEEEEEEEEEEEEEE"},
    // DEL from the host is ignored, as VT100 and xterm do, in text and
    // inside sequences.
    {.name = "DelIsIgnored", .in = "abc\\x7f", .screen = "abc", .cursor = "3,0"},
    {.name = "DelIgnoredInsideSequences", .in = "\\e[2\\x7f" "CX\\e\\x7f" "7\\e[HY\\e8Z", .screen = "Y XZ"},
    {.name = "EraseUsesBackgroundColour", .in = "\\e[44mab\\e[K", .attrs = "0:0-19=f8b4"},
    {.name = "EraseWithoutBce", .in = "\\e[44mab\\e[K", .attrs = "0:0-1=f8b4",
     .tweak = [](Config &c) { c.BCE = 0; }},
};
TERM_CASES(EraseInsertDelete, erase_cases);

// The line breaks are written as escape text, not as real control bytes, because the result goes
// into .in like the other table strings.
std::string numbered_lines(int n) {
    std::string s;
    // The break goes before each line except the first, so nothing follows the last line and it
    // stays on the bottom row.
    for (int i = 0; i < n; i++)
        s += (i ? "\\r\\nL" : "L") + std::to_string(i);
    return s;
}

// Lines enter scrollback only when they leave row 0 of the main screen; a region starting lower,
// or the alternate screen, drops them. A scroll count is cut to the region's height: 65535 on 6
// rows captures six lines, three with text and three blank. With 30 numbered lines, L24 to L29
// stay visible, 24 have scrolled off, and the limit of 10 keeps L14 to L23.
const TermCase scroll_cases[] = {
    {.name = "LfCapturesTopLine", .in = "1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\r\\n6\\r\\n7",
     .screen = "2|3|4|5|6|7", .sb = "1"},
    {.name = "RegionBelowTopLosesLines", .in = "1\\e[2;6r\\e[2;1H2\\r\\n3\\r\\n4\\r\\n5\\r\\n6\\r\\n7",
     .screen = "1|3|4|5|6|7",
     .check = [](TermFixture &f) { EXPECT_EQ(f.state().scrollback_lines, 0); }},
    {.name = "ScrollUpCaptures", .in = "1\\r\\n2\\r\\n3\\e[S", .screen = "2|3", .sb = "1"},
    {.name = "ScrollDown", .in = "1\\r\\n2\\e[T", .screen = "|1|2"},
    {.name = "ScrollUpHugeCountStopsAtScreen", .in = "1\\r\\n2\\r\\n3\\e[65535S", .screen = "",
     .sb = "1|2|3|||"},
    {.name = "ScrollUpInRegion", .in = "1\\r\\n2\\r\\n3\\e[2;3r\\e[S", .screen = "1|3",
     .check = [](TermFixture &f) { EXPECT_EQ(f.state().scrollback_lines, 0); }},
    {.name = "ScrollbackKeepsItsLimit", .in = numbered_lines(30),
     .screen = "L24|L25|L26|L27|L28|L29", .sb = "L14|L15|L16|L17|L18|L19|L20|L21|L22|L23"},
    {.name = "AlternateScreenDoesNotCapture",
     .in = "\\e[?1049h1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\r\\n6\\r\\n7", .screen = "2|3|4|5|6|7",
     .check = [](TermFixture &f) { EXPECT_EQ(f.state().scrollback_lines, 0); }},
    {.name = "ScrollRegionThenResetMargins", .in = "\\e[2;3r\\e[r\\e[6;1H1\\n",
     .check = [](TermFixture &f) {
         margins(f, 0, 5);
         // The line feed is sent on row 5. Under the earlier region of rows 1 and 2 it would have
         // captured nothing, so one captured line proves that the whole screen scrolls again.
         EXPECT_EQ(f.state().scrollback_lines, 1);
     }},
};
TERM_CASES(ScrollingRegions, scroll_cases);

// Mode 47 gives the alternate screen its own cursor, so "alt" starts at column 0 and the main
// cursor returns to 4,0. Modes 1047 and 1049 carry the position over, so xx lands at column 4 of a
// blank screen; leaving 1049 also restores the saved position. With NoAltScreen set, the switches
// do nothing and xx follows "main". In the insert case X pushes abc to the right, then Y
// overwrites the a, giving XYbc. With autowrap off, every character past the edge overwrites
// column 19, so only z remains there.
const TermCase mode_cases[] = {
    {.name = "InsertMode", .in = "abc\\e[1;1H\\e[4hX\\e[4lY", .screen = "XYbc"},
    {.name = "AutowrapOff", .in = "\\e[?7l" + W20 + "uvwxyz", .screen = "abcdefghijklmnopqrsz",
     .cursor = "19,0"},
    {.name = "AutowrapMarksWrappedLine", .in = W20 + "uv", .screen = W20 + "|uv",
     .check = [](TermFixture &f) {
         // The mark belongs to the row that overflowed, not to the row where the text continues.
         EXPECT_TRUE(terminal_line_attr(f.term, 0) & LINE_WRAPPED);
         EXPECT_FALSE(terminal_line_attr(f.term, 1) & LINE_WRAPPED);
     }},
    {.name = "WrapOnlyWhenWritten", .in = W20, .screen = W20, .cursor = "19,0",
     .check = [](TermFixture &f) {
         // Twenty characters fill the row but do not wrap it; the line is marked only when a
         // twenty-first is written.
         EXPECT_TRUE(f.state().wrap_pending);
         EXPECT_FALSE(terminal_line_attr(f.term, 0) & LINE_WRAPPED);
     }},
    {.name = "AltScreen47KeepsMain", .in = "main\\e[?47halt\\e[?47l", .screen = "main", .cursor = "4,0"},
    {.name = "AltScreen47Shows", .in = "main\\e[?47halt", .screen = "alt", .cursor = "3,0"},
    {.name = "AltScreen1049", .in = "main\\e[?1049hxx", .screen = "    xx"},
    {.name = "AltScreen1049Returns", .in = "main\\e[3;3H\\e[?1049hxx\\e[?1049l", .screen = "main",
     .cursor = "2,2"},
    {.name = "AltScreen1049ClearsEachTime", .in = "\\e[?1049hxx\\e[?1049l\\e[?1049h", .screen = ""},
    {.name = "AltScreen1047KeepsCursor", .in = "main\\e[?1047hxx", .screen = "    xx"},
    {.name = "AltScreenRefused", .in = "main\\e[?1049hxx\\e[?1049l", .screen = "mainxx",
     .cursor = "6,0", .tweak = [](Config &c) { c.NoAltScreen = 1; }},
    {.name = "CursorSave1048", .in = "\\e[3;3H\\e[?1048h\\e[H\\e[?1048lX", .screen = "||  X"},
    {.name = "ReverseVideo", .in = "\\e[?5h",
     .check = [](TermFixture &f) { EXPECT_TRUE(terminal_modes(f.term).reverse_video); }},
    {.name = "CursorVisibility", .in = "\\e[?25l",
     .check = [](TermFixture &f) { EXPECT_FALSE(terminal_modes(f.term).cursor_visible); }},
    {.name = "KeyModes", .in = "\\e[?1h\\e=\\e[20h\\e[?8l\\e[34l",
     .check = [](TermFixture &f) {
         // One copy of the modes is taken after the whole input, so this also checks that the five
         // settings do not disturb each other.
         TerminalModes m = terminal_modes(f.term);
         EXPECT_TRUE(m.cursor_keys_app);
         EXPECT_TRUE(m.keypad_app);
         EXPECT_TRUE(m.newline_mode);
         // Modes 8 and 34 are tested with their reset form, l, and that is what makes this field
         // and the next one true.
         EXPECT_TRUE(m.autorepeat_off);
         EXPECT_TRUE(m.large_cursor);
     }},
    {.name = "LocalEchoAndEditModes", .in = "\\e[12l\\e[?10h",
     .check = [](TermFixture &f) {
         // Echo has reversed sense too: resetting mode 12 turns local echo on, while editing is
         // switched on by setting private mode 10.
         EXPECT_TRUE(terminal_local_echo(f.term));
         EXPECT_TRUE(terminal_local_edit(f.term));
     }},
    {.name = "MouseModes", .in = "\\e[?1002h",
     .check = [](TermFixture &f) {
         EXPECT_EQ(terminal_modes(f.term).mouse_reporting, 2);
         // The front end has to be told as well as the mode stored, both when reporting starts and
         // when it ends.
         EXPECT_TRUE(f.fe.raw_mouse);
         // This string goes straight to the terminal, so it holds a real escape byte instead of
         // the \e text used in .in.
         f.feed("\033[?1002l");
         EXPECT_EQ(terminal_modes(f.term).mouse_reporting, 0);
         EXPECT_FALSE(f.fe.raw_mouse);
     }},
    {.name = "OnlyStoredModeParametersApply",
     .in = "\\e[?25l\\e[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;25h",
     .check = [](TermFixture &f) {
         EXPECT_TRUE(terminal_modes(f.term).cursor_keys_app);
         // The 25 at the end of the long list lies beyond the parameters that are kept. Had it
         // been applied, the cursor hidden at the start would be visible again.
         EXPECT_FALSE(terminal_modes(f.term).cursor_visible);
     }},
};
TERM_CASES(Modes, mode_cases);

// An .attrs entry reads row:first-last=colours and flags, with f for foreground and b for
// background. Default colours appear as f8 and b9, and cells with nothing but defaults are not
// listed, so a bare 0: means a plain row. Bright colours sit 16 above the normal ones: 91 gives
// f17 and 102 gives b18. In 38;5;196 the 5 is consumed as part of the colour, shown as fi196, and
// must not switch on blinking. After \e[=4F the base foreground is red, so a reset returns to f1
// rather than f8.
const TermCase sgr_cases[] = {
    {.name = "BoldRed", .in = "\\e[1;31mA\\e[0mB", .attrs = "0:0-0=f1b9B"},
    {.name = "UnderlineBlinkReverse", .in = "\\e[4;5;7mA", .attrs = "0:0-0=f8b9URK"},
    {.name = "ColoursAndDefaults", .in = "\\e[32;44mA\\e[39mB\\e[49mC", .attrs = "0:0-0=f2b4 1-1=f8b4"},
    {.name = "BrightColours", .in = "\\e[91;102mA", .attrs = "0:0-0=f17b18"},
    {.name = "RenditionsOff", .in = "\\e[1;4;5;7m\\e[22;24;25;27mA", .attrs = "0:"},
    {.name = "Sgr21UnderlinesTwice", .in = "\\e[21mA", .attrs = "0:0-0=f8b9UU"},
    {.name = "ResetReturnsToBase", .in = "\\e[=4F\\e[1mA\\e[0mB", .attrs = "0:0-0=f1b9B 1-1=f1b9"},
    {.name = "OnlyStoredParametersApply",
     .in = "\\e[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1mA",
     .attrs = "0:"},
    {.name = "IndexedColourIsNotBlink", .in = "\\e[38;5;196mA", .attrs = "0:0-0=fi196b9"},
    {.name = "EraseScreenInColour", .in = "\\e[41m\\e[2J",
     .attrs = "0:0-19=f8b1;3:0-19=f8b1;5:0-19=f8b1"},
    {.name = "PrivateMarkerIsNotRendition", .in = "\\e[>1mA", .attrs = "0:"},
};
TERM_CASES(Rendition, sgr_cases);

}  // namespace
