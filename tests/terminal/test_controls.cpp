// The control functions, reports and modes of current programs and test
// suites, one table per group: bytes in, then the screen, the cursor and
// the exact replies out. Every case runs on 6 rows of 20 columns unless it
// makes its own terminal.
#include "casetable.h"

#include "terminal/headless_term.h"

namespace {

const std::string W20 = "abcdefghijklmnopqrst";

// Builds a tweak that sets the identity, and so takes effect before the fixture creates its
// terminal. The inner function holds id by value because it runs after the outer one has returned.
auto identity = [](int id) { return [id](Config &c) { c.TermIdentity = id; }; };
const auto vt420 = identity(420);

// ---- Resets and state ----

const TermCase reset_cases[] = {
    {.name = "SoftResetKeepsScreenAndCursor",
     .in = "ab\\e[2;4r\\e[?6h\\e[4h\\e[1;31m\\e[?25l\\e(0\\e[!pq", .screen = "ab|q", .cursor = "1,1",
     .attrs = "1:", .tweak = vt420,
     .check = [](TermFixture &f) {
         // The case narrows the scrolling region to rows 2 to 4 and turns origin mode on, which
         // puts the cursor on the region's first row. The soft reset gives the region back all six
         // rows but leaves the cursor there, so q lands below ab. The empty attribute row and the
         // plain q show that the colours and the line drawing set are gone too.
         EXPECT_EQ(f.state().top_margin, 0);
         EXPECT_EQ(f.state().bottom_margin, 5);
         EXPECT_TRUE(terminal_modes(f.term).cursor_visible);
     }},
    {.name = "SoftResetNeedsVt220", .in = "\\e[4h\\e[!pX\\e[1GY", .screen = "YX"},
    {.name = "SoftResetHomesSavedCursor", .in = "\\e[3;3H\\e7\\e[!p\\e[5;5H\\e8X", .screen = "X",
     .tweak = identity(220)},
    {.name = "SavedCursorPerScreen", .in = "\\e[2;2H\\e7\\e[?1049h\\e[4;4H\\e7\\e[?1049l\\e8X\\e[?1049h\\e8Y",
     .screen = "|||   Y",
     .check = [](TermFixture &f) {
         // The case ends on the alternate screen, where the Y was drawn at that screen's own saved
         // position. Going back is needed to see that the X went to the position saved on the main
         // one.
         f.feed("\033[?1049l");
         EXPECT_EQ(f.row(1), " X");
     }},
    {.name = "XtSaveRestoreModes", .in = "\\e[?7;25;1004s\\e[?7l\\e[?25l\\e[?1004h\\e[?7;25;1004r",
     .check = [](TermFixture &f) {
         // Asks for the modes after the restore: 7 and 25 were on when saved and 1004 was off, and
         // each was switched the other way in between. In the replies 1 means set and 2 means
         // reset.
         f.feed("\033[?7$p\033[?25$p\033[?1004$p");
         EXPECT_EQ(f.take_sent(), "\033[?7;1$y\033[?25;1$y\033[?1004;2$y");
     }},
    {.name = "XtRestoreUnsavedModeChangesNothing", .in = "\\e[?7l\\e[?7r\\e[?7$p", .reply = "\\e[?7;2$y"},
};
// Cases without a tweak run as a VT102. In SoftResetNeedsVt220 the reset is therefore ignored and
// insert mode stays on, so Y pushes X to the right in place of overwriting it.
// XtRestoreUnsavedModeChangesNothing restores a mode that was not saved, which must leave it off
// and not fall back to a default.
TERM_CASES(ResetsAndState, reset_cases);

// ---- Reports ----

const TermCase report_cases[] = {
    {.name = "DecrqmAnsiModes", .in = "\\e[4h\\e[2$p\\e[4$p\\e[12$p\\e[20$p\\e[99$p",
     .reply = "\\e[2;4$y\\e[4;1$y\\e[12;1$y\\e[20;2$y\\e[99;0$y"},
    {.name = "DecrqmPrivateModes",
     .in = "\\e[?1h\\e[?1049h\\e[?2004h\\e[?1006h\\e[?1$p\\e[?3$p\\e[?4$p\\e[?7$p\\e[?25$p\\e[?45$p\\e[?1049$p"
           "\\e[?2004$p\\e[?1006$p\\e[?1015$p\\e[?9999$p",
     .reply = "\\e[?1;1$y\\e[?3;2$y\\e[?4;4$y\\e[?7;1$y\\e[?25;1$y\\e[?45;1$y\\e[?1049;1$y\\e[?2004;1$y"
              "\\e[?1006;1$y\\e[?1015;2$y\\e[?9999;0$y"},
    {.name = "DecrqmMarginModeOnlyFromVt420", .in = "\\e[?69$p", .reply = "\\e[?69;0$y"},
    {.name = "DecrqmMarginMode", .in = "\\e[?69h\\e[?69$p", .reply = "\\e[?69;1$y", .tweak = vt420},
    {.name = "DecrqssRendition", .in = "\\e[1;4;31;48;5;200m\\eP$qm\\e\\",
     .reply = "\\eP1$r0;1;4;31;48:5:200m\\e\\"},
    {.name = "DecrqssMargins", .in = "\\e[2;5r\\e[?69h\\e[3;17s\\eP$qr\\e\\\\\\eP$qs\\e\\",
     .reply = "\\eP1$r2;5r\\e\\\\\\eP1$r3;17s\\e\\", .tweak = vt420},
    {.name = "DecrqssCursorStyle", .in = "\\e[4 q\\eP$q q\\e\\", .reply = "\\eP1$r4 q\\e\\"},
    {.name = "DecrqssConformanceAndProtection", .in = "\\e[1\"q\\eP$q\"p\\e\\\\\\eP$q\"q\\e\\",
     .reply = "\\eP1$r64;1\"p\\e\\\\\\eP1$r1\"q\\e\\", .tweak = vt420},
    {.name = "DecrqssUnknownIsInvalid", .in = "\\eP$qz\\e\\\\\\eP$q\"p\\e\\", .reply = "\\eP0$r\\e\\\\\\eP0$r\\e\\"},
    {.name = "DecrqssByC1Controls", .in = "\x90$qr\x9c", .reply = "\\eP1$r1;6r\\e\\"},
    {.name = "UnknownDcsIsSwallowed", .in = "a\\eP1;2|shown?\nno\\e\\\\b\\eP+q544e\\e\\\\c", .screen = "abc"},
    {.name = "CursorPositionWithPage", .in = "\\e[3;7H\\e[?6n", .reply = "\\e[?3;7;1R"},
    {.name = "PrivateStatusReports", .in = "\\e[?15n\\e[?25n\\e[?26n\\e[?53n\\e[?55n\\e[?56n\\e[?62n\\e[?75n\\e[?85n",
     .reply = "\\e[?13n\\e[?20n\\e[?27;1n\\e[?50n\\e[?50n\\e[?57;0n\\e[0*{\\e[?70n\\e[?83n"},
    {.name = "KeyboardStatusByLevel", .in = "\\e[?26n", .reply = "\\e[?27;1;0;0n", .tweak = vt420},
    {.name = "PrinterStatusWithPrinter", .in = "\\e[?15n", .reply = "\\e[?10n",
     .tweak = [](Config &c) { str_to_field(c.Printer, "lp"); }},
    {.name = "MemoryChecksum", .in = "\\e[?63;7n", .reply = "\\eP7!~0000\\e\\"},
    // xterm's default checksum: the negated sum of the characters and the
    // VT100 renditions (bold 0x80, blink 0x40, reverse 0x20, underline 0x10).
    {.name = "RectangleChecksum", .in = "AB\\e[2;1H\\e[1mC\\e[4mD\\e[1;1;1;1;2;2*y",
     .reply = "\\eP1!~FDE6\\e\\", .tweak = vt420},
    // The blanks that end a row do not count; those between characters do.
    {.name = "RectangleChecksumOfBlanks", .in = "\\e[5;1;1;1;1;1*y", .reply = "\\eP5!~0000\\e\\", .tweak = vt420},
    {.name = "RectangleChecksumBetweenCharacters", .in = "A B\\e[2;1;1;1;1;6*y", .reply = "\\eP2!~FF5D\\e\\",
     .tweak = vt420},
    {.name = "RectangleChecksumNeedsVt420", .in = "\\e[1;1;1;1;1;1*y", .reply = ""},
    {.name = "WindowReports", .in = "\\e[14t\\e[14;2t\\e[15t\\e[16t\\e[19t",
     .reply = "\\e[4;96;160t\\e[4;400;640t\\e[5;1080;1920t\\e[6;16;8t\\e[9;67;240t"},
    {.name = "TitleStack", .in = "\\e]2;one\a\\e[22;0t\\e]2;two\a\\e[23;0t\\e[21t", .reply = "\\e]lone\\e\\",
     .tweak = [](Config &c) { c.NoRemoteQTitle = 0; }},
    {.name = "TitleStackIconOnly", .in = "\\e]0;one\a\\e[22t\\e]0;two\a\\e[23;1t\\e[20t\\e[21t",
     .reply = "\\e]Lone\\e\\\\\\e]ltwo\\e\\", .tweak = [](Config &c) { c.NoRemoteQTitle = 0; }},
    {.name = "HexTitles", .in = "\\e[>0;1t\\e]2;414243\a\\e[21t\\e[>0T\\e]2;x\a\\e[21t",
     .reply = "\\e]l414243\\e\\\\\\e]l78\\e\\", .tweak = [](Config &c) { c.NoRemoteQTitle = 0; },
     .check = [](TermFixture &f) {
         // The title is passed to the front end at a refresh, so one is needed before looking. The
         // first title arrived as hex, 414243, and went back the same way. After the set mode is
         // cleared x is taken literally, while the query mode is still on and answers 78.
         f.refresh();
         EXPECT_EQ(f.fe.title, "x");
     }},
    {.name = "OscQueries", .in = "\\e]4;3;?\\e\\\\\\e]10;?\a\\e]11;?\a\\e]12;?\a",
     .reply = "\\e]4;3;rgb:bbbb/bbbb/0000\\e\\\\\\e]10;rgb:bbbb/bbbb/bbbb\a\\e]11;rgb:0000/0000/0000\a"
              "\\e]12;rgb:0000/ffff/0000\a"},
};
// In mode reports 0 is unknown, 1 set, 2 reset and 4 permanently reset. The checksum of
// RectangleChecksum adds A, B, C and D to 10A hex, then 80 for the bold C and 90 for D, which is
// bold and underlined: 21A, negated in 16 bits, is FDE6. The window sizes come from cells of 8 by
// 16 pixels: 6 rows and 20 columns make 96 by 160, and a screen 1080 high holds 67 whole rows.
// Within a case a string terminator's backslash is doubled, but at the end a single one is enough.
TERM_CASES(Reports, report_cases);

// ---- The terminal identity ----

const TermCase identity_cases[] = {
    {.name = "Vt100", .in = "\\e[c\\e[>c", .reply = "\\e[?1;2c\\e[>0;136;0c", .tweak = identity(100)},
    {.name = "Vt102", .in = "\\e[c\\e[>c", .reply = "\\e[?6c\\e[>0;136;0c"},
    {.name = "Vt220", .in = "\\e[c\\e[>c", .reply = "\\e[?62;1;2;6;22c\\e[>1;136;0c", .tweak = identity(220)},
    {.name = "Vt420", .in = "\\e[c\\e[>c", .reply = "\\e[?64;1;2;6;21;22;28c\\e[>41;136;0c", .tweak = vt420},
    {.name = "Vt520", .in = "\\eZ\\e[>c", .reply = "\\e[?65;1;2;6;21;22;28c\\e[>64;136;0c", .tweak = identity(520)},
    {.name = "UnknownIsVt102", .in = "\\e[c", .reply = "\\e[?6c", .tweak = identity(7)},
    {.name = "Vt100HasNoEditing", .in = "abc\\e[1G\\e[2P\\e[L", .screen = "abc", .tweak = identity(100)},
    {.name = "Vt102HasNoMargins", .in = "\\e[?69h\\e[5;10sX", .screen = "X"},
    {.name = "Vt102HasNoRectangles", .in = "\\e[88;1;1;2;2$x", .screen = ""},
    {.name = "LevelReplyOverridesIdentity", .in = "\\e[50;64;1\"p\\e[c", .reply = "\\e[?64;1c", .tweak = vt420},
};
// The cases named for the VT102 have no identity tweak, so they pin down the default as well, and
// an identity that is not known (7) answers in the same way. Functions above the chosen level must
// vanish without a trace: the margin and rectangle cases expect neither an effect nor stray
// characters on the screen.
TERM_CASES(TerminalIdentity, identity_cases);

// ---- Margins: every function that honours them ----

// Rows of "0123456789", then left and right margins at columns 3-7 (1-based).
const std::string GRID = "\\e[?69h0123456789\r\n0123456789\r\n0123456789\r\n0123456789\\e[3;7s";

// GRID turns the margin mode on before it sends the margins, since the same final letter s saves
// the cursor while the mode is off. Setting them homes the cursor, so most cases address it again.
// Counted from 0 the margins enclose columns 2 to 6, the digits 23456. In DeleteCharsWithin the
// cursor is at column 3: 3 and 4 go, 5 and 6 move left, two blanks fill up to the margin, and 789
// stays in place: 01256, two blanks, 789.
const TermCase margin_cases[] = {
    {.name = "SetHomesCursor", .in = GRID, .cursor = "0,0", .tweak = vt420},
    {.name = "SetHomesToMarginInOriginMode", .in = GRID + "\\e[?6h\\e[6n", .cursor = "2,0", .reply = "\\e[1;1R",
     .tweak = vt420},
    {.name = "InvalidIgnored", .in = "\\e[?69h\\e[2;3H\\e[7;3s\\e[6n", .reply = "\\e[2;3R", .tweak = vt420},
    {.name = "ResetByModeOff", .in = GRID + "\\e[?69l\\e[?69h\\eP$qs\\e\\", .reply = "\\eP1$r1;20s\\e\\",
     .tweak = vt420},
    {.name = "ForwardStopsAtRight", .in = GRID + "\\e[1;4H\\e[20CX", .screen = "012345X789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "BackStopsAtLeft", .in = GRID + "\\e[1;6H\\e[20DX", .screen = "01X3456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "OutsideMarginsGoesToEdge", .in = GRID + "\\e[1;9H\\e[20CX\\e[1;2H\\e[20DY", .screen = "Y123456789         X|0123456789|0123456789|0123456789",
     .tweak = vt420},
    {.name = "CarriageReturnToLeft", .in = GRID + "\\e[1;6H\rX", .screen = "01X3456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "CarriageReturnLeftOfMargin", .in = GRID + "\\e[1;2H\rX", .screen = "X123456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "TabStopsAtRight", .in = GRID + "\\e[1;4H\tX", .screen = "012345X789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "ForwardTabs", .in = "\\e[3IX", .screen = "                   X"},
    {.name = "BackTabStopsAtLeft", .in = GRID + "\\e[1;7H\\e[9ZX", .screen = "01X3456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "TextWrapsAtRight", .in = GRID + "\\e[1;6HABCDE", .screen = "01234AB789|01CDE56789|0123456789|0123456789",
     .tweak = vt420},
    {.name = "TextLeftOfMarginsWrapsAtRight", .in = GRID + "\\e[1;1HABCDEFGH",
     .screen = "ABCDEFG789|01H3456789|0123456789|0123456789", .tweak = vt420},
    {.name = "TextRightOfMarginsWrapsAtEdge", .in = GRID + "\\e[1;19HABC",
     .screen = "0123456789        AB|C123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "InsertCharsWithin", .in = GRID + "\\e[1;4H\\e[2@", .screen = "012  34789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "DeleteCharsWithin", .in = GRID + "\\e[1;4H\\e[2P", .screen = "01256  789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "InsertCharsOutsideIgnored", .in = GRID + "\\e[1;9H\\e[2@", .screen = "0123456789|0123456789|0123456789|0123456789",
     .tweak = vt420},
    {.name = "InsertModeWithin", .in = GRID + "\\e[4h\\e[1;4HX", .screen = "012X345789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "InsertLinesWithin", .in = GRID + "\\e[2;5H\\e[L",
     .screen = "0123456789|01     789|0123456789|0123456789|  23456", .cursor = "2,1", .tweak = vt420},
    {.name = "DeleteLinesWithin", .in = GRID + "\\e[2;5H\\e[Mx",
     .screen = "0123456789|01x3456789|0123456789|01     789", .tweak = vt420},
    {.name = "LinesOutsideIgnored", .in = GRID + "\\e[2;9H\\e[M", .screen = "0123456789|0123456789|0123456789|0123456789",
     .tweak = vt420},
    {.name = "IndexScrollsWithin", .in = GRID + "\\e[2;4r\\e[4;4H\\eD",
     .screen = "0123456789|0123456789|0123456789|01     789", .tweak = vt420},
    {.name = "LineFeedScrollsWithin", .in = GRID + "\\e[1;4r\\e[4;4H\n",
     .screen = "0123456789|0123456789|0123456789|01     789", .cursor = "3,3", .tweak = vt420},
    {.name = "LineFeedOutsideDoesNotScroll", .in = GRID + "\\e[1;4r\\e[4;9H\n",
     .screen = "0123456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "ReverseIndexScrollsWithin", .in = GRID + "\\e[1;4r\\e[1;4H\\eM",
     .screen = "01     789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "NextLineToLeft", .in = GRID + "\\e[1;6H\\eEX", .screen = "0123456789|01X3456789|0123456789|0123456789", .tweak = vt420},
    {.name = "ScrollUpWithin", .in = GRID + "\\e[2S", .screen = "0123456789|0123456789|01     789|01     789",
     .tweak = vt420},
    {.name = "ScrollDownWithin", .in = GRID + "\\e[T", .screen = "01     789|0123456789|0123456789|0123456789|  23456",
     .tweak = vt420},
    {.name = "InsertColumns", .in = GRID + "\\e[1;4H\\e['}",
     .screen = "012 345789|012 345789|012 345789|012 345789", .tweak = vt420},
    {.name = "DeleteColumns", .in = GRID + "\\e[1;4H\\e[2'~",
     .screen = "01256  789|01256  789|01256  789|01256  789", .tweak = vt420},
    {.name = "BackIndexScrollsRight", .in = GRID + "\\e[1;3H\\e6",
     .screen = "01 2345789|01 2345789|01 2345789|01 2345789", .tweak = vt420},
    {.name = "ForwardIndexScrollsLeft", .in = GRID + "\\e[1;7H\\e9",
     .screen = "013456 789|013456 789|013456 789|013456 789", .tweak = vt420},
    {.name = "BackIndexMovesInside", .in = GRID + "\\e[1;5H\\e6X", .screen = "012X456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "ShiftLeftAndRight", .in = GRID + "\\e[1;4H\\e[1 @\\e[2;7r\\e[2;4H\\e[2 A",
     .screen = "013456 789|01  345789|01  345789|01  345789", .tweak = vt420},
    {.name = "OriginModeAddressing", .in = GRID + "\\e[2;3r\\e[?6h\\e[1;1HX\\e[9;9HY",
     .screen = "0123456789|01X3456789|012345Y789|0123456789", .tweak = vt420},
    {.name = "OriginModeColumn", .in = GRID + "\\e[?6h\\e[2GX", .screen = "012X456789|0123456789|0123456789|0123456789", .tweak = vt420},
    {.name = "OriginModeCursorReport", .in = GRID + "\\e[?6h\\e[2;4H\\e[6n", .reply = "\\e[2;4R", .tweak = vt420},
    {.name = "SaveCursorIsMarginsWhileOn", .in = GRID + "\\e[s\\e[6n", .reply = "\\e[1;1R", .tweak = vt420},
    {.name = "SaveCursorWhileOff", .in = "\\e[2;2H\\e[s\\e[H\\e[uX", .screen = "| X", .tweak = vt420},
    {.name = "RepeatWrapsAtRight", .in = GRID + "\\e[1;6HZ\\e[4b", .screen = "01234ZZ789|01ZZZ56789|0123456789|0123456789",
     .tweak = vt420},
    {.name = "RepeatCharacter", .in = "ab\\e[3bc\\e[b", .screen = "abbbbcc"},
    {.name = "RepeatNothingFirst", .in = "\\e[3bX", .screen = "X"},
};
// Text that starts left of the margins still wraps at the right one: in
// TextLeftOfMarginsWrapsAtRight A to G fill columns 0 to 6 and H goes to the left margin of the
// next row. InsertLinesWithin shows 23456 on a fifth row because the screen has six rows and the
// last grid row's middle part moves down into an empty one. In ShiftLeftAndRight the first shift
// acts on all rows; the region then starts at row 2, so the first row keeps its single shift to
// the left while the others move two to the right.
TERM_CASES(Margins, margin_cases);

// ---- Rectangles ----

const std::string ROWS = "abcdefgh\r\nijklmnop\r\nqrstuvwx\r\nyz012345";

// A copy takes top, left, bottom, right and page of the source, then top, left and page of the
// target: Copy moves bc and jk to row 3, column 6. In CopyOverlapping the target starts one row
// below the source. The second row must reach the third as it was before the copy; working
// downwards in place would put abcdefgh there twice.
const TermCase rect_cases[] = {
    {.name = "Copy", .in = ROWS + "\\e[1;2;2;3;1;3;6;1$v", .screen = "abcdefgh|ijklmnop|qrstubcx|yz012jk5",
     .tweak = vt420},
    {.name = "CopyOverlapping", .in = ROWS + "\\e[1;1;2;8;1;2;1;1$v",
     .screen = "abcdefgh|abcdefgh|ijklmnop|yz012345", .tweak = vt420},
    {.name = "Fill", .in = ROWS + "\\e[1m\\e[42;2;2;3;4$x", .screen = "abcdefgh|i***mnop|q***uvwx|yz012345",
     .attrs = "1:1-3=f8b9B", .tweak = vt420},
    {.name = "FillRejectsControls", .in = ROWS + "\\e[9;1;1;4;8$x", .screen = "abcdefgh|ijklmnop|qrstuvwx|yz012345",
     .tweak = vt420},
    {.name = "Erase", .in = ROWS + "\\e[2;2;3;4$z", .screen = "abcdefgh|i   mnop|q   uvwx|yz012345",
     .tweak = vt420},
    {.name = "SelectiveErase", .in = "a\\e[1\"qbc\\e[0\"qd\\e[1;1;1;8${", .screen = " bc", .tweak = vt420},
    {.name = "SelectiveEraseLine", .in = "a\\e[1\"qbc\\e[0\"qd\\e[?2K", .screen = " bc", .tweak = vt420},
    {.name = "SelectiveEraseScreen", .in = "x\\e[1\"qy\\e[0\"q\r\nz\\e[?2J", .screen = " y", .tweak = identity(220)},
    {.name = "ChangeAttributesStream", .in = ROWS + "\\e[2;2;3;7;1;4$r",
     .attrs = "0:;1:1-19=f8b9BU;2:0-6=f8b9BU", .tweak = vt420},
    {.name = "ChangeAttributesRectangle", .in = ROWS + "\\e[2*x\\e[2;2;3;7;1$r",
     .attrs = "0:;1:1-6=f8b9B;2:1-6=f8b9B", .tweak = vt420},
    {.name = "ReverseAttributes", .in = "\\e[7mab\\e[m\\e[1;1;1;3;7$t", .attrs = "0:2-2=f8b9R", .tweak = vt420},
    {.name = "OriginRelative", .in = ROWS + "\\e[2;3r\\e[?6h\\e[1;1;1;2$z", .screen = "abcdefgh|  klmnop|qrstuvwx|yz012345",
     .tweak = vt420},
};
// An attribute change runs like a text selection unless 2*x has chosen the rectangle: from row 2,
// column 2 to the end of that row, then row 3 up to column 7, hence 1-19 and 0-6 against 1-6 in
// both rows. ReverseAttributes toggles: the two reversed letters become plain and the blank after
// them becomes reversed. Selective erasing spares bc, which was written as protected. With origin
// mode on, OriginRelative counts its rows from the region's top, so its row 1 is the screen's
// second.
TERM_CASES(Rectangles, rect_cases);

// ---- Reverse wraparound ----

const TermCase wrap_cases[] = {
    {.name = "ReverseWrapOnByDefault", .in = "\\e[2;1H\bX", .screen = "                   X"},
    {.name = "ReverseWrapOff", .in = "\\e[?45l\\e[2;1H\bX", .screen = "|X"},
    {.name = "ReverseWrapStopsAtTop", .in = "\\e[1;1H\bX", .screen = "X"},
    {.name = "ExtendedReverseWrapToBottom", .in = "\\e[?1045h\\e[1;1H\bX", .screen = "|||||                   X"},
    {.name = "ReverseWrapInsideMargins", .in = GRID + "\\e[2;3H\bX", .screen = "012345X789|0123456789|0123456789|0123456789", .tweak = vt420},
};
// A backspace in the first column goes to the last column of the row above, so X appears at column
// 19. In the top left corner it stays put, unless mode 1045 carries it round to the bottom row.
// Between margins the left one acts as the first column and the right one as the last, which puts
// the X at column 6 of the first row.
TERM_CASES(ReverseWrap, wrap_cases);

// ---- Input modes: mouse, focus, paste, the wheel ----

std::string mouse(TermFixture &f, int raw, int action, int x, int y, int shift = 0, int ctrl = 0, int alt = 0) {
    // Drops whatever was sent before, so that the result is the report of this one event. Callers
    // that ignore the result do so to change the button's state without checking the report.
    f.take_sent();
    // Coordinates count from 0, while the reports count from 1. The middle and right buttons and
    // the wheel pass 0 as their function, yet their reports still name them, so it is raw that
    // ends up in the report.
    terminal_mouse(f.term, raw, raw == MBT_LEFT ? MBT_SELECT : 0, action, x, y, shift, ctrl, alt);
    return f.take_sent();
}

TEST(InputModes, MouseEncodings) {
    // The width has to exceed 223 columns to reach the limit of the one-byte form.
    TermFixture f(30, 300, 10);
    f.feed("\033[?1000h");
    // The three bytes are the button plus 32, then column and row plus 33: button 0 is a space,
    // column 9 is 42 or *, and row 4 is 37 or %. Alt adds 8 to the button and ctrl 16, so both
    // together make the 8 expected further down, which is 56.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_CLICK, 9, 4), "\033[M *%");
    // The old form does not say which button was let go: a release is code 3, or 35 with the
    // offset, which is #.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_RELEASE, 9, 4), "\033[M#*%");
    // Columns past 222 cannot be carried in a byte: they stay at the last
    // value one can hold.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_CLICK, 250, 4, 0, 1, 1), "\033[M8\xff%");
    mouse(f, MBT_LEFT, MA_RELEASE, 250, 4);
    f.feed("\033[?1006h");
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_CLICK, 250, 4), "\033[<0;251;5M");
    // Mode 1006 keeps the button's number in a release and tells it from a press by the small m at
    // the end.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_RELEASE, 250, 4), "\033[<0;251;5m");
    // The right button is 2 and ctrl adds 16. The numbers are decimal, so column 300 needs no
    // limit.
    EXPECT_EQ(mouse(f, MBT_RIGHT, MA_CLICK, 299, 29, 0, 1, 0), "\033[<18;300;30M");
    // The wheel starts at 64, and ctrl makes it 80.
    EXPECT_EQ(mouse(f, MBT_WHEEL_UP, MA_CLICK, 1, 1, 0, 1, 0), "\033[<80;2;2M");
    // The wheel has no release to report, so the second half of its event must send nothing.
    EXPECT_EQ(mouse(f, MBT_WHEEL_UP, MA_RELEASE, 1, 1), "");
    f.feed("\033[?1006l\033[?1015h");
    // Mode 1015 writes decimal numbers but keeps the offset of 32 on the button: the middle one is
    // 1 and gives 33. Its release is again the nameless 3, which gives 35.
    EXPECT_EQ(mouse(f, MBT_MIDDLE, MA_CLICK, 250, 4), "\033[33;251;5M");
    EXPECT_EQ(mouse(f, MBT_MIDDLE, MA_RELEASE, 250, 4), "\033[35;251;5M");
    // Drags only in mode 1002; presses alone in X10's mode 9.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_DRAG, 3, 3), "");
    f.feed("\033[?1015l\033[?1002h");
    // Mode 1002 reports motion while a button is down, so the drag needs a press before it.
    mouse(f, MBT_LEFT, MA_CLICK, 3, 3);
    // Motion adds 32 to the button, on top of the offset of 32: 64 is @.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_DRAG, 4, 3), "\033[M@%$");
    f.feed("\033[?9h");
    // Lets go of the button still held from the drag, so that the next press starts from rest.
    mouse(f, MBT_LEFT, MA_RELEASE, 4, 3);
    // Mode 9 carries no modifiers: ctrl and alt are down, yet the button byte is the plain space
    // of button 0.
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_CLICK, 4, 3, 0, 1, 1), "\033[M %$");
    EXPECT_EQ(mouse(f, MBT_LEFT, MA_RELEASE, 4, 3), "");
}

TEST(InputModes, FocusReports) {
    TermFixture f(6, 20, 10);
    terminal_set_focus(f.term, 0);
    EXPECT_EQ(f.take_sent(), "");
    f.feed("\033[?1004h");
    terminal_set_focus(f.term, 1);
    // The second call with the same state must add nothing, as the expected text holds one report
    // for gaining the focus and one for losing it.
    terminal_set_focus(f.term, 1);
    terminal_set_focus(f.term, 0);
    EXPECT_EQ(f.take_sent(), "\033[I\033[O");
}

void paste(TermFixture &f, const std::u16string &text) {
    f.fe.clipboard_offer = text;
    f.fe.have_clipboard = true;
    // A short text has been sent when this returns. A long one stays pending, and the caller has
    // to drive it on with terminal_paste_step.
    terminal_paste_clipboard(f.term);
}

TEST(InputModes, BracketedPaste) {
    TermFixture f(6, 20, 10);
    paste(f, u"plain");
    EXPECT_EQ(f.take_sent(), "plain");
    f.feed("\033[?2004h");
    // The text's own end bracket is removed: it would end the paste early.
    paste(f, u"ls\r\n\x1b[201~rm -rf x\x1b[201~\r\n");
    // Each CR LF goes out as a single CR, as the Enter key would send it. Both end brackets inside
    // the text are gone, and the one that is left closes the paste.
    EXPECT_EQ(f.take_sent(), "\033[200~ls\rrm -rf x\r\033[201~");
    // A long paste goes out line by line inside one bracket.
    std::u16string lines;
    for (int i = 0; i < 40; i++)
        lines += u"line of the paste\r\n";
    paste(f, lines);
    // The bound of 100 steps turns a paste that does not finish into a failed check below and not
    // into an endless loop.
    for (int i = 0; i < 100 && terminal_paste_pending(f.term); i++) {
        // Time stands still in the headless front end unless a test moves it, so the wait between
        // parts of the paste is made to pass by hand.
        f.fe.now += 500;
        terminal_paste_step(f.term);
    }
    std::string sent = f.take_sent();
    EXPECT_EQ(sent.rfind("\033[200~", 0), 0u);
    EXPECT_EQ(sent.substr(sent.size() - 6), "\033[201~");
    // The first end bracket found is also the last six bytes, so there is just one and the lines
    // did not get brackets of their own.
    EXPECT_EQ(sent.find("\033[201~"), sent.size() - 6);
}

TEST(InputModes, PasteOfSeveralLinesAsksFirst) {
    TermFixture f(6, 20, 10, [](Config &c) { c.PasteConfirm = 1; });
    paste(f, u"one line\r\n");
    // The line break at the end does not make a second line, so nothing is asked.
    EXPECT_EQ(f.fe.paste_questions, 0);
    EXPECT_EQ(f.take_sent(), "one line\r");
    // Sets the answer that the front end gives to the next question: refused here, so the text is
    // dropped whole, and granted further down.
    f.fe.paste_confirm = false;
    paste(f, u"one\r\ntwo");
    EXPECT_EQ(f.fe.paste_questions, 1);
    EXPECT_EQ(f.take_sent(), "");
    f.fe.paste_confirm = true;
    paste(f, u"one\ntwo");
    // A lone LF is passed on as LF, unlike the CR LF pair, which becomes CR.
    EXPECT_EQ(f.take_sent(), "one\ntwo");
    // Without the setting the same text goes out with no question.
    TermFixture off(6, 20, 10);
    paste(off, u"one\r\ntwo");
    EXPECT_EQ(off.fe.paste_questions, 0);
    EXPECT_EQ(off.take_sent(), "one\rtwo");
}

TEST(InputModes, AlternateScrollWheel) {
    TermFixture f(6, 20, 10);
    EXPECT_FALSE(terminal_wheel_keys(f.term, 1));  // main screen, mode off
    f.feed("\033[?1007h");
    EXPECT_FALSE(terminal_wheel_keys(f.term, 1));  // still the main screen
    f.feed("\033[?1049h");
    EXPECT_TRUE(terminal_wheel_keys(f.term, 1));
    EXPECT_TRUE(terminal_wheel_keys(f.term, -1));
    // Application cursor keys change the form of the arrows, and the wheel has to follow: ESC O A
    // in place of ESC [ A.
    f.feed("\033[?1h");
    EXPECT_TRUE(terminal_wheel_keys(f.term, 1));
    // Each step of the wheel sends three arrows, up for 1 and down for -1. Nine sequences for the
    // three accepted calls show that the two refused ones sent nothing.
    EXPECT_EQ(f.take_sent(), "\033[A\033[A\033[A\033[B\033[B\033[B\033OA\033OA\033OA");
}

// ---- The remote clipboard (OSC 52) ----

const TermCase clipboard_cases[] = {
    {.name = "SetWhenAllowed", .in = "\\e]52;c;aGVsbG8gd29ybGQ=\a",
     .tweak = [](Config &c) { c.RemoteClipboard = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.clipboard, u"hello world"); }},
    {.name = "OffByDefault", .in = "\\e]52;c;aGVsbG8=\a",
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.clipboard_writes, 0); }},
    {.name = "QueryNeverAnswered", .in = "\\e]52;c;?\a", .reply = "",
     .tweak = [](Config &c) { c.RemoteClipboard = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.clipboard_writes, 0); }},
    {.name = "NotBase64Ignored", .in = "\\e]52;c;*!*\a", .tweak = [](Config &c) { c.RemoteClipboard = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.clipboard_writes, 0); }},
    {.name = "Utf8Text", .in = "\\e%G\\e]52;c;4oKs\a", .tweak = [](Config &c) { c.RemoteClipboard = 1; },
     .check = [](TermFixture &f) { EXPECT_EQ(f.fe.clipboard, u"\u20ac"); }},
};
// The setting permits writing but not reading: QueryNeverAnswered has it on and still expects no
// reply and no write. Data that is not base64 leaves the clipboard untouched and does not empty
// it. In Utf8Text the three decoded bytes become one character, the euro sign, with the terminal
// switched to UTF-8 first.
TERM_CASES(RemoteClipboard, clipboard_cases);

// ---- Titles reach the window once a refresh ----

TEST(Titles, OncePerRefresh) {
    TermFixture f(6, 20, 10);
    // Creating the terminal may have set a title already, so the checks count from here and not
    // from zero.
    int before = f.fe.title_sets;
    for (int i = 0; i < 1500; i++)
        f.feed("\033]2;title " + std::to_string(i) + "\a");
    // The titles are just remembered while bytes are read, so a flood of them costs the window
    // nothing until the refresh.
    EXPECT_EQ(f.fe.title_sets, before);
    f.refresh();
    EXPECT_EQ(f.fe.title_sets, before + 1);
    // The last title wins; the 1499 before it are not shown at all.
    EXPECT_EQ(f.fe.title, "title 1499");
    f.refresh();
    // A refresh with no new title since the last one leaves the window alone.
    EXPECT_EQ(f.fe.title_sets, before + 1);
}

// ---- Search in the scrollback ----

TEST(Search, FindsBackThenOnAcrossWrappedLines) {
    TermFixture f(4, 20, 50);
    f.feed("alpha one\r\nthe Needle here\r\nbeta\r\n");
    // Seventeen x and "nee" fill the 20 columns, so "dle" starts the next row and the search has
    // to look across the wrap.
    f.feed("xxxxxxxxxxxxxxxxxneedle across\r\n");  // wraps between "nee" and "dle"
    // The filler pushes both matches off the four rows of the screen, so that each hit has to
    // scroll the view to be seen.
    for (int i = 0; i < 6; i++)
        f.feed("filler " + std::to_string(i) + "\r\n");
    // Back from the newest line: the wrapped match first.
    ASSERT_TRUE(terminal_search(f.term, u"NEEDLE", false, false));
    TerminalState s = f.state();
    EXPECT_EQ(s.select_state, 3);
    f.refresh();
    // The match is in view: its first cell and the next row's are drawn reversed.
    int row = -1;
    // Where the view puts the match is left open, so the test looks for its row in what was drawn.
    for (int y = 0; y < 4; y++)
        if (f.fe.row_text(y).find("xxxnee") != std::string::npos)
            row = y;
    // Stops the test here if the row was not found, since -1 would index outside the cells below.
    ASSERT_GE(row, 0) << f.fe.text();
    // The cells are stored row after row, 20 to each. Column 17 is the n, the first letter of the
    // match, and column 16 the last x before it.
    EXPECT_TRUE(f.fe.cells[size_t(row) * 20 + 17].attr.flags & ATTR_REVERSE);
    EXPECT_FALSE(f.fe.cells[size_t(row) * 20 + 16].attr.flags & ATTR_REVERSE);
    // The match goes on over "dle" in columns 0 to 2 of the next row and must end before the blank
    // in column 3.
    EXPECT_TRUE(f.fe.cells[size_t(row + 1) * 20 + 2].attr.flags & ATTR_REVERSE);
    EXPECT_FALSE(f.fe.cells[size_t(row + 1) * 20 + 3].attr.flags & ATTR_REVERSE);
    // Back again: the older one.
    ASSERT_TRUE(terminal_search(f.term, u"needle", false, false));
    f.refresh();
    EXPECT_NE(f.fe.text().find("the Needle here"), std::string::npos);
    // None older; the last match stays.
    EXPECT_FALSE(terminal_search(f.term, u"needle", false, false));
    // On again, and with case.
    EXPECT_TRUE(terminal_search(f.term, u"needle", true, false));
    // Forgets the last match, so the next search starts from the newest line again. Of the two
    // flags the first turns the search towards newer lines and the second makes case count.
    terminal_search_reset(f.term);
    // With case counting, the wrapped lower-case match is passed over although it is newer, and
    // the older line with the capital is found.
    EXPECT_TRUE(terminal_search(f.term, u"Needle", false, true));
    f.refresh();
    EXPECT_NE(f.fe.text().find("the Needle here"), std::string::npos);
    // The word occurs nowhere in capitals. The very first search found it so spelled because case
    // did not count there.
    EXPECT_FALSE(terminal_search(f.term, u"NEEDLE", false, true));
}

}  // namespace
