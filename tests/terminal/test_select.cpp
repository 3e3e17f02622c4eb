// Selection by character, word and line, rectangular selection, copying
// with word classes and joined wrapped lines, mouse reporting in each mode,
// and paced paste.
#include <gtest/gtest.h>

#include "casetable.h"

namespace {

// Presses the left button at a zero-based column and row. The two literal zeros are shift and
// ctrl; alt comes last because rectangular selection depends on it. Passing MA_2CLK or MA_3CLK as
// the action turns the press into a word or row selection.
void click(TermFixture &f, int x, int y, int action = MA_CLICK, int alt = 0) {
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, action, x, y, 0, 0, alt);
}
// The button stays down while the pointer moves, so a click has to come first to set the point the
// selection runs from.
void drag(TermFixture &f, int x, int y, int alt = 0) {
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_DRAG, x, y, 0, 0, alt);
}
// Ends the gesture. The tests read the clipboard only after this call, because finishing the
// selection is what copies it.
void release(TermFixture &f, int x, int y, int alt = 0) {
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_RELEASE, x, y, 0, 0, alt);
}
// A double click picks the word under the cell and the release copies it, so the result is read
// back from the front end's clipboard.
std::u16string select_word(TermFixture &f, int x, int y) {
    click(f, x, y, MA_2CLK);
    release(f, x, y);
    return f.fe.clipboard;
}

// Column 6 is the second 'o' of foo, yet the whole of columns 4 to 10 comes back, so '_' counts as
// a word character. The comma at column 11 ends the word and is left out.
TEST(Selection, DoubleClickSelectsWordWithUnderscore) {
    TermFixture f(4, 30, 10);
    f.feed("say foo_bar, baz");
    EXPECT_EQ(select_word(f, 6, 0), u"foo_bar");
    // A selection made with the mouse leaves this flag at 0, whereas copying everything sets it to
    // 1.
    EXPECT_EQ(f.fe.must_deselect, 0);
    EXPECT_EQ(select_word(f, 13, 0), u"baz");
}

// '-' joins words by default and ':' does not, so the first double click stops at column 2. The
// command then puts ':' in class 2 and the same cells, not printed again, give the longer word:
// classes are looked up when selecting, not when the text arrives.
TEST(Selection, WordClassesFollowTheRemoteCommand) {
    TermFixture f(4, 30, 10);
    f.feed("a-b:c d");
    EXPECT_EQ(select_word(f, 0, 0), u"a-b");
    f.feed("\033]W2;:\a");  // ':' joins words now
    EXPECT_EQ(select_word(f, 0, 0), u"a-b:c");
}

// With ten columns the text splits into "12345 abcd" and "efghij". A double click on 'b' in the
// upper row or on 'f' in the lower one must search across the wrap in both directions to find the
// same word.
TEST(Selection, WordsContinueOntoWrappedLines) {
    TermFixture f(4, 10, 10);
    f.feed("12345 abcdefghij");
    EXPECT_EQ(select_word(f, 7, 0), u"abcdefghij");
    EXPECT_EQ(select_word(f, 1, 1), u"abcdefghij");
}

// The sequence ESC % G switches the input to UTF-8. The first ideograph fills columns 3 and 4, so
// the click lands on its right half and must still take the whole character. Ideographs and kana
// count as one word together, up to the blank at column 11.
TEST(Selection, WideCharactersAreWholeInWords) {
    TermFixture f(4, 20, 10);
    f.feed("\033%Gxy 漢字かな z");
    EXPECT_EQ(select_word(f, 4, 0), u"漢字かな");
}

// The 13 letters wrap after ten. Each triple click takes one screen row, not the joined line: the
// wrapped row is copied without a line break, while the row that really ends gives "klm" and a CR
// LF.
TEST(Selection, TripleClickSelectsTheRowOnly) {
    TermFixture f(4, 10, 10);
    f.feed("abcdefghijklm");
    click(f, 3, 0, MA_3CLK);
    release(f, 3, 0);
    EXPECT_EQ(f.fe.clipboard, u"abcdefghij");
    click(f, 1, 1, MA_3CLK);
    release(f, 1, 1);
    EXPECT_EQ(f.fe.clipboard, u"klm\r\n");
}

// The three blanks printed after "hello" are dropped from the copy, and the end cell of the drag
// is included, so ending at column 2 takes "wor". A state of 3 is a finished selection that is
// still shown; 0 means there is none.
TEST(Selection, DragCopiesWithoutTrailingBlanks) {
    TermFixture f(4, 20, 10);
    f.feed("hello   \r\nworld");
    click(f, 0, 0);
    drag(f, 2, 1);
    release(f, 2, 1);
    EXPECT_EQ(f.fe.clipboard, u"hello\r\nwor");
    EXPECT_EQ(f.state().select_state, 3);
}

// Column 15 lies past everything printed on the row, so the selection takes in the line end as
// well. The copy is "ab" without its two blanks, followed by CR LF.
TEST(Selection, DragBeyondLineEndTakesTheLineEnd) {
    TermFixture f(4, 20, 10);
    f.feed("ab  \r\ncd");
    click(f, 0, 0);
    drag(f, 15, 0);
    release(f, 15, 0);
    EXPECT_EQ(f.fe.clipboard, u"ab\r\n");
}

// The rows are "abcdefghij", "klm" and "next". The first ended by wrapping, so no break is copied
// after it; the second ended with a real line break, which is kept.
TEST(Selection, WrappedLinesJoin) {
    TermFixture f(4, 10, 10);
    f.feed("abcdefghijklm\r\nnext");
    click(f, 0, 0);
    drag(f, 3, 2);
    release(f, 3, 2);
    EXPECT_EQ(f.fe.clipboard, u"abcdefghijklm\r\nnext");
}

// Nine digits leave one free column in a row of ten, too few for a double-width character, so it
// moves to the next row and column 9 stays as filler. Copying that cell would put a blank between
// the 9 and the ideograph.
TEST(Selection, WideCharacterFillerIsNotCopied) {
    TermFixture f(4, 10, 10);
    f.feed("\033%G123456789中x");
    click(f, 0, 0);
    drag(f, 2, 1);
    release(f, 2, 1);
    EXPECT_EQ(f.fe.clipboard, u"123456789中x");
}

// Alt held from the press onwards limits every row to columns 1 to 3. Rows are separated by CR LF,
// but none follows the last one.
TEST(Selection, RectangularWithAlt) {
    TermFixture f(4, 20, 10);
    f.feed("abcde\r\nfghij\r\nklmno");
    click(f, 1, 0, MA_CLICK, 1);
    drag(f, 3, 2, 1);
    release(f, 3, 2, 1);
    EXPECT_EQ(f.fe.clipboard, u"bcd\r\nghi\r\nlmn");
}

// With the setting on, a plain drag from column 1 to column 2 copies the block "bc" and "gh". With
// alt held, the same drag runs through the text instead: the rest of the first row, then the
// second row up to column 2.
TEST(Selection, RectSelectSettingSwapsTheMeaningOfAlt) {
    TermFixture f(4, 20, 10, [](Config &c) { c.RectSelect = 1; });
    f.feed("abcde\r\nfghij");
    click(f, 1, 0);
    drag(f, 2, 1);
    release(f, 2, 1);
    EXPECT_EQ(f.fe.clipboard, u"bc\r\ngh");
    click(f, 1, 0, MA_CLICK, 1);
    drag(f, 2, 1, 1);
    release(f, 2, 1, 1);
    EXPECT_EQ(f.fe.clipboard, u"bcde\r\nfgh");
}

// "two" covers columns 4 to 6. Column 12 is 6 cells from the end and 8 from the start, so the end
// moves and the selection becomes 4 to 12. Column 0 is then nearer to the start, which moves and
// leaves the end at 12.
TEST(Selection, ExtendMovesTheNearerEnd) {
    TermFixture f(4, 30, 10);
    f.feed("one two three four");
    click(f, 4, 0);
    drag(f, 6, 0);
    release(f, 6, 0);
    // The extensions below start from this selection, so the test stops here if it is wrong.
    ASSERT_EQ(f.fe.clipboard, u"two");
    terminal_mouse(f.term, MBT_RIGHT, MBT_EXTEND, MA_CLICK, 12, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_RIGHT, MBT_EXTEND, MA_RELEASE, 12, 0, 0, 0, 0);
    EXPECT_EQ(f.fe.clipboard, u"two three");
    terminal_mouse(f.term, MBT_RIGHT, MBT_EXTEND, MA_CLICK, 0, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_RIGHT, MBT_EXTEND, MA_RELEASE, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.fe.clipboard, u"one two three");
}

// A press and release in one cell must neither write the clipboard, which would replace what the
// user had there, nor leave a one-cell selection behind.
TEST(Selection, ClickWithoutMoveSelectsNothing) {
    TermFixture f(4, 20, 10);
    f.feed("text");
    click(f, 1, 0);
    release(f, 1, 0);
    EXPECT_EQ(f.fe.clipboard_writes, 0);
    EXPECT_EQ(f.state().select_state, 0);
}

// Ten lines in a three-row window leave eight in the scrollback. Each drag event outside the
// window moves the view by one row, however far outside it is: row 5 and row 7 each move it down
// one, row -1 moves it up one.
TEST(Selection, DraggingPastTheWindowScrollsTheView) {
    TermFixture f(3, 10, 20);
    for (int i = 0; i < 10; i++)
        f.feed("line\r\n");
    f.refresh();
    // Starting four lines up leaves room for the view to move in both directions.
    terminal_scroll_view(f.term, 0, -4);
    click(f, 0, 0);
    drag(f, 2, 5);
    EXPECT_EQ(f.state().view_top, -3);
    drag(f, 2, 7);
    EXPECT_EQ(f.state().view_top, -2);
    drag(f, 2, -1);
    EXPECT_EQ(f.state().view_top, -3);
}

// The selection covers columns 1 to 3 of the top row. Output two rows below leaves it alone, since
// four rows hold it without scrolling. Cursor positions in the sequence count from 1, so the 'Q'
// lands at column 2 of the top row, inside the selection, and drops it.
TEST(Selection, OutputOverTheSelectionDropsIt) {
    TermFixture f(4, 20, 10);
    f.feed("abcdef");
    click(f, 1, 0);
    drag(f, 3, 0);
    release(f, 3, 0);
    ASSERT_EQ(f.state().select_state, 3);
    f.feed("\r\n\r\nxyz");
    EXPECT_EQ(f.state().select_state, 3);
    f.feed("\033[1;3HQ");
    EXPECT_EQ(f.state().select_state, 0);
}

// The button is still down here, so the highlight has to show during the drag and not only after
// the release. The cells are read after a refresh, which is what draws them; columns 1 and 2 are
// reversed and their neighbours are not.
TEST(Selection, HighlightIsDrawnReversed) {
    TermFixture f(4, 20, 10);
    f.feed("abcdef");
    click(f, 1, 0);
    drag(f, 2, 0);
    f.refresh();
    EXPECT_FALSE(f.fe.cells[0].attr.flags & ATTR_REVERSE);
    EXPECT_TRUE(f.fe.cells[1].attr.flags & ATTR_REVERSE);
    EXPECT_TRUE(f.fe.cells[2].attr.flags & ATTR_REVERSE);
    EXPECT_FALSE(f.fe.cells[3].attr.flags & ATTR_REVERSE);
}

// Two rows show "c" and the empty cursor row, while "a" and "b" have scrolled off. All three lines
// are copied in order, and the empty last row adds no extra line break.
TEST(Selection, CopyAllTakesScrollbackAndScreen) {
    TermFixture f(2, 10, 10);
    f.feed("a\r\nb\r\nc\r\n");
    terminal_copy_all(f.term);
    EXPECT_EQ(f.fe.clipboard, u"a\r\nb\r\nc\r\n");
    EXPECT_EQ(f.fe.must_deselect, 1);
}

// The sequence ESC ( 0 selects the DEC line-drawing set, in which l, q and k are a corner, a line
// and a corner. The copy normally holds those box characters; with RawCNP set it holds the letters
// that were sent.
TEST(Selection, LineDrawingCopiesAsItsGlyphsOrRaw) {
    TermFixture f(2, 10, 10);
    f.feed("\033(0lqk");
    terminal_copy_all(f.term);
    EXPECT_EQ(f.fe.clipboard, u"┌─┐\r\n");
    TermFixture g(2, 10, 10, [](Config &c) { c.RawCNP = 1; });
    g.feed("\033(0lqk");
    terminal_copy_all(g.term);
    EXPECT_EQ(g.fe.clipboard, u"lqk\r\n");
}

// ---- Mouse reporting ----

struct ReportCase {
    const char *name;
    const char *mode;  // sequence that turns reporting on
    // The cell is zero-based, and shift and ctrl are 0 or 1.
    int raw, action, x, y, shift, ctrl;
    // An empty string means that nothing may be sent.
    const char *report;  // expected bytes, \e escapes
};

// A report is ESC [ M and three bytes: 32 plus the button code, 33 plus the column, 33 plus the
// row. Cell (2,3) therefore gives '#' (35) and '$' (36). Ctrl adds 16 to the button code, a drag
// 32 and the wheel 64; a release is code 3. The last column a byte can carry is 222, as 222 + 33 =
// 255, so larger columns are sent as 0xff. Row 400 is held to the last row, 24, which gives 57 or
// 0x39.
const ReportCase report_cases[] = {
    {"ClickLeft", "\\e[?1000h", MBT_LEFT, MA_CLICK, 2, 3, 0, 0, "\\e[M #$"},
    {"ClickMiddleWithCtrl", "\\e[?1000h", MBT_MIDDLE, MA_CLICK, 0, 0, 0, 1, "\\e[M1!!"},
    {"Release", "\\e[?1000h", MBT_LEFT, MA_RELEASE, 0, 0, 0, 0, "\\e[M#!!"},
    {"DragIgnoredInClickMode", "\\e[?1000h", MBT_LEFT, MA_DRAG, 1, 1, 0, 0, ""},
    {"DragInDragMode", "\\e[?1002h", MBT_LEFT, MA_DRAG, 1, 1, 0, 0, "\\e[M@\"\""},
    {"WheelUp", "\\e[?1000h", MBT_WHEEL_UP, MA_CLICK, 0, 0, 0, 0, "\\e[M`!!"},
    {"WheelDown", "\\e[?1000h", MBT_WHEEL_DOWN, MA_CLICK, 0, 0, 0, 0, "\\e[Ma!!"},
    {"DoubleClickIsAClick", "\\e[?1000h", MBT_RIGHT, MA_2CLK, 0, 0, 0, 0, "\\e[M\"!!"},
    {"FarColumnStaysInAByte", "\\e[?1000h", MBT_LEFT, MA_CLICK, 250, 0, 0, 0, "\\e[M \\xff!"},
    {"OffScreenIsClamped", "\\e[?1000h", MBT_LEFT, MA_CLICK, 400, 400, 0, 0, "\\e[M \\xff\\x39"},
};

class MouseReports : public ::testing::TestWithParam<ReportCase> {};
TEST_P(MouseReports, Case) {
    const ReportCase &c = GetParam();
    // The screen is 300 columns wide so that column 250 lies on it, and the limit seen in the
    // report comes from the byte and not from the screen.
    TermFixture f(25, 300, 10);
    f.feed(unescape(c.mode));
    terminal_mouse(f.term, c.raw, 0, c.action, c.x, c.y, c.shift, c.ctrl, 0);
    EXPECT_EQ(f.take_sent(), unescape(c.report));
}
// The test framework needs names that are unique and made of letters, digits and underscores,
// which binds the first column of the table.
INSTANTIATE_TEST_SUITE_P(Table, MouseReports, ::testing::ValuesIn(report_cases),
                         [](const ::testing::TestParamInfo<ReportCase> &i) { return i.param.name; });

// A second press of a button already down is swallowed, and the release makes the next press count
// again. The terminal therefore has to remember the held button between calls.
TEST(MouseReporting, HeldButtonIsReportedOnce) {
    TermFixture f(4, 20, 10);
    f.feed("\033[?1000h");
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.take_sent(), "\033[M !!");
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_RELEASE, 0, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.take_sent(), "\033[M#!!\033[M !!");
    // The wheel has no release: each notch is reported.
    terminal_mouse(f.term, MBT_WHEEL_UP, 0, MA_CLICK, 0, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_WHEEL_UP, 0, MA_CLICK, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.take_sent(), "\033[M`!!\033[M`!!");
}

// Shift takes the mouse back from the remote program: the double click selects "words" locally and
// nothing is sent, although reporting stays on for clicks without shift.
TEST(MouseReporting, ShiftOverridesToSelect) {
    TermFixture f(4, 20, 10);
    f.feed("words here\033[?1000h");
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_2CLK, 1, 0, 1, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_RELEASE, 1, 0, 1, 0, 0);
    EXPECT_EQ(f.take_sent(), "");
    EXPECT_EQ(f.fe.clipboard, u"words");
    EXPECT_FALSE(terminal_mouse_reporting(f.term, 1));
    EXPECT_TRUE(terminal_mouse_reporting(f.term, 0));
}

// With the override off, shift is passed on in the button code: middle 1, shift 4, ctrl 16 and the
// base 32 make 53, the character '5'.
TEST(MouseReporting, ShiftIsReportedWithoutOverride) {
    TermFixture f(4, 20, 10, [](Config &c) { c.MouseOverride = 0; });
    f.feed("\033[?1000h");
    terminal_mouse(f.term, MBT_MIDDLE, MBT_PASTE, MA_CLICK, 0, 0, 1, 1, 0);
    EXPECT_EQ(f.take_sent(), "\033[M5!!");
}

// The remote side still asks for reporting, but the setting wins and the click sends nothing.
TEST(MouseReporting, RefusedByConfiguration) {
    TermFixture f(4, 20, 10, [](Config &c) { c.NoMouseReporting = 1; });
    f.feed("\033[?1000h");
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.take_sent(), "");
}

// The click only asks for a paste; the text is delivered separately, through
// terminal_paste_clipboard.
TEST(MouseReporting, PasteButtonAsksTheFrontEnd) {
    TermFixture f(4, 20, 10);
    terminal_mouse(f.term, MBT_MIDDLE, MBT_PASTE, MA_CLICK, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.fe.paste_requests, 1);
}

// ---- Paste ----

void offer(TermFixture &f, const std::u16string &text) {
    // The text has to be in place before the terminal is told to paste, because the last call
    // reads it.
    f.fe.clipboard_offer = text;
    f.fe.have_clipboard = true;
    terminal_paste_clipboard(f.term);
}

// Each CR LF becomes a single CR, as the Enter key would send. Text this short is sent within the
// call, so no paste step is needed.
TEST(Paste, ShortTextGoesAtOnceWithLineEndsAsCr) {
    TermFixture f(4, 20, 10);
    offer(f, u"hello\r\nworld\r\n");
    EXPECT_EQ(f.take_sent(), "hello\rworld\r");
    EXPECT_FALSE(terminal_paste_pending(f.term));
}

// Longer text is queued and waits for the first paste step. The step sends all 300 characters
// together because there is no line end to pause at.
TEST(Paste, LongLineGoesInOnePiece) {
    TermFixture f(4, 20, 10);
    offer(f, std::u16string(300, u'x'));
    EXPECT_EQ(f.take_sent(), "");
    EXPECT_TRUE(terminal_paste_pending(f.term));
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent(), std::string(300, 'x'));
    EXPECT_FALSE(terminal_paste_pending(f.term));
}

// Each step sends at most one line and then holds the next until the remote side prints a line end
// or 450 clock units pass. This keeps a slow receiver from being flooded.
TEST(Paste, LinesArePacedByEchoOrTime) {
    TermFixture f(4, 40, 10);
    std::u16string text;
    for (int i = 0; i < 10; i++)
        text += u"line " + std::u16string(1, char16_t(u'0' + i)) + std::u16string(30, u'.') + u"\r\n";
    offer(f, text);
    terminal_paste_step(f.term);
    std::string first = f.take_sent();
    EXPECT_EQ(first, "line 0" + std::string(30, '.') + "\r");
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent(), "");  // held until the line is echoed
    // The echoed line is not the full text that was sent, so the release depends on the line end
    // and not on matching the characters.
    f.feed("line 0...\r\n");
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent().substr(0, 6), "line 1");
    // One unit short of the limit must still hold the line; the single unit added below completes
    // 450 and lets it go.
    f.fe.now += 449;
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent(), "");
    f.fe.now += 1;
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent().substr(0, 6), "line 2");
    // Cancelling discards the remaining lines, so even a long wait afterwards sends nothing.
    terminal_cancel_paste(f.term);
    f.fe.now += 1000;
    terminal_paste_step(f.term);
    EXPECT_EQ(f.take_sent(), "");
}

TEST(Paste, Utf8LineEncoding) {
    TermFixture f(4, 20, 10, [](Config &c) { str_to_field(c.LineCodePage, "UTF-8"); });
    offer(f, u"é中");
    EXPECT_EQ(f.take_sent(), "é中");
}

// The byte 0xe9 is é in Latin-1. The ideograph has no place in that set and is sent as a dot, so
// the receiver sees that something was there.
TEST(Paste, Latin1LineEncodingMarksUnmapped) {
    TermFixture f(4, 20, 10);
    offer(f, u"é中");
    EXPECT_EQ(f.take_sent(), "\xe9.");
}

// Both an empty text and a clipboard with nothing to offer are tried, and the one check at the end
// covers the two.
TEST(Paste, EmptyClipboardSendsNothing) {
    TermFixture f(4, 20, 10);
    offer(f, u"");
    f.fe.have_clipboard = false;
    terminal_paste_clipboard(f.term);
    EXPECT_EQ(f.take_sent(), "");
}

}  // namespace
