// Display refresh: only changed runs are drawn, the cursor and its kinds,
// blinking, the visual bell and bell overload, repaint requests.
#include <gtest/gtest.h>

#include "casetable.h"

namespace {

// The counters are read after the first refresh, so later numbers cover only what the following
// refreshes draw.
TEST(Refresh, DrawsOnlyWhatChanged) {
    TermFixture f(4, 20, 10);
    f.feed("hello world");
    f.refresh();
    EXPECT_EQ(f.fe.row_text(0).substr(0, 11), "hello world");
    int calls = f.fe.draw_calls, cells = f.fe.drawn_cells;
    f.refresh();
    EXPECT_EQ(f.fe.draw_calls, calls);  // nothing changed, nothing drawn
    f.feed("\033[1;7Hq");
    f.refresh();
    EXPECT_EQ(f.fe.row_text(0).substr(0, 11), "hello qorld");
    // Three cells may change: column 6, where q replaces w, column 7, where the cursor now stands,
    // and column 11, which it left.
    EXPECT_LE(f.fe.drawn_cells - cells, 3);
}

// A refresh that gets no drawing context must leave the change marked as undrawn; otherwise the
// next refresh would find nothing to do and "later" would never appear.
TEST(Refresh, WithoutContextWaitsForTheNextRefresh) {
    TermFixture f(4, 20, 10);
    f.refresh();
    f.fe.give_context = false;
    f.feed("later");
    f.refresh();
    // The picture still holds the blanks drawn by the first refresh.
    EXPECT_EQ(f.fe.row_text(0).substr(0, 5), "     ");
    f.fe.give_context = true;
    f.refresh();
    EXPECT_EQ(f.fe.row_text(0).substr(0, 5), "later");
}

// After ESC ( 0 the byte q selects a line-drawing glyph, and the front end must receive the
// translated character rather than the letter.
TEST(Refresh, RunsCarryColoursAndPages) {
    TermFixture f(4, 20, 10);
    f.feed("a\033[1;32mb\033[m\033(0q");
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].attr.fg, COLOUR_DEFAULT);
    EXPECT_EQ(f.fe.cells[1].attr.fg, colour_ansi(2));
    EXPECT_TRUE(f.fe.cells[1].attr.flags & ATTR_BOLD);
    EXPECT_EQ(f.fe.cells[2].ch, u'─');
}

// Row 3 gets no size sequence and checks that the size of the row above does not carry over.
TEST(Refresh, DoubleSizeLinesAreDrawnWithTheirSize) {
    TermFixture f(4, 20, 10);
    f.feed("\033#6wide\r\n\033#3top\r\n\033#4bot");
    f.refresh();
    EXPECT_EQ(f.fe.line_sizes[0], int(LINE_WIDE));
    EXPECT_EQ(f.fe.line_sizes[1], int(LINE_TOP));
    EXPECT_EQ(f.fe.line_sizes[2], int(LINE_BOTTOM));
    EXPECT_EQ(f.fe.line_sizes[3], int(LINE_NORMAL));
}

// ESC % G switches to UTF-8. The wide character takes columns 0 and 1 but arrives as a single cell
// flagged wide, so x lands in column 2.
TEST(Refresh, WideCharactersAreOneRunCell) {
    TermFixture f(4, 20, 10);
    f.feed("\033%G中x");
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].ch, u'中');
    EXPECT_TRUE(f.fe.cells[0].draw & DRAW_WIDE);
    EXPECT_EQ(f.fe.cells[2].ch, u'x');
}

// The fake font reports width 2 for U+2500 alone. That glyph has one column to fit in, so it is
// flagged narrow, while the vertical line from x measures 1 and is not.
TEST(Refresh, NarrowIsAskedOfTheFont) {
    TermFixture f(4, 20, 10);
    f.fe.char_width = [](int uc) { return uc == 0x2500 ? 2 : 1; };
    f.feed("\033(0qx");
    f.refresh();
    EXPECT_TRUE(f.fe.cells[0].draw & DRAW_NARROW);
    EXPECT_FALSE(f.fe.cells[1].draw & DRAW_NARROW);
}

TEST(Cursor, Kinds) {
    TermFixture f(4, 20, 10);
    f.feed("ab");
    f.refresh();
    EXPECT_EQ(f.fe.cursor_x, 2);
    EXPECT_EQ(f.fe.cursor_kind, TCUR_ACTIVE);
    EXPECT_EQ(f.fe.caret_x, 2);
    terminal_set_focus(f.term, 0);
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_PASSIVE);
    terminal_set_focus(f.term, 1);
    f.feed("\033[?25l");
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_NONE);
    // Writing into column 20 leaves the cursor on the last cell, index 19, with the wrap still
    // owed; this is added to the kind instead of moving the cursor.
    f.feed("\033[?25h\033[1;20Hz");
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_ACTIVE + TCUR_WRAP_PENDING);
    EXPECT_EQ(f.fe.cursor_x, 19);
}

// The cursor stood at column 3 after "abc", and that cell must read blank once it has moved to row
// 2.
TEST(Cursor, MovesWithoutLeavingATrail) {
    TermFixture f(4, 20, 10);
    f.feed("abc");
    f.refresh();
    f.feed("\033[3;5H");
    f.refresh();
    EXPECT_EQ(f.fe.cursor_x, 4);
    EXPECT_EQ(f.fe.cursor_y, 2);
    EXPECT_EQ(f.fe.row_text(0).substr(0, 4), "abc ");
}

TEST(Cursor, CoversTheWholeWideCharacter) {
    TermFixture f(4, 20, 10);
    // The cursor is sent to column 1, the right half of the character, yet has to be drawn from
    // its left half at column 0.
    f.feed("\033%G中\033[1;2H");
    f.refresh();
    EXPECT_EQ(f.fe.cursor_x, 0);
}

TEST(Cursor, Blinks) {
    TermFixture f(4, 20, 10, [](Config &c) { c.BlinkCur = 1; });
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_ACTIVE);
    f.fe.now += 600;
    terminal_blink_tick(f.term, 0);
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_NONE);
    // With 1 as the argument the cursor comes back at once, although the clock has not moved since
    // it was hidden.
    terminal_blink_tick(f.term, 1);
    f.refresh();
    EXPECT_EQ(f.fe.cursor_kind, TCUR_ACTIVE);
}

TEST(Blink, BlinkingTextHidesInItsPhase) {
    TermFixture f(4, 20, 10, [](Config &c) { c.BlinkText = 1; });
    f.feed("\033[5mX");
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].ch, u'X');
    // The terminal does the blinking itself by swapping the character for a blank, so the blink
    // flag is not handed to the front end.
    EXPECT_FALSE(f.fe.cells[0].attr.flags & ATTR_BLINK);
    f.fe.now += 500;
    terminal_blink_tick(f.term, 0);
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].ch, u' ');
    f.fe.now += 500;
    terminal_blink_tick(f.term, 0);
    f.refresh();
    EXPECT_EQ(f.fe.cells[0].ch, u'X');
}

TEST(Bell, VisualBellShowsReversedFor100Ms) {
    TermFixture f(4, 20, 10, [](Config &c) { c.Beep = BELL_VISUAL; });
    f.refresh();
    f.feed("\a");
    EXPECT_TRUE(terminal_in_visual_bell(f.term));
    // Checked without a refresh call after the bell. Cell 5 is used because the cursor, at column
    // 0, does not touch it.
    EXPECT_TRUE(f.fe.cells[5].attr.flags & ATTR_REVERSE);
    EXPECT_EQ(f.fe.bells, std::vector<int>{BELL_VISUAL});
    // The flash still shows at 99 ms and is gone at exactly 100 ms.
    f.fe.now += 99;
    f.refresh();
    EXPECT_TRUE(f.fe.cells[5].attr.flags & ATTR_REVERSE);
    f.fe.now += 1;
    f.refresh();
    EXPECT_FALSE(terminal_in_visual_bell(f.term));
    EXPECT_FALSE(f.fe.cells[5].attr.flags & ATTR_REVERSE);
}

// Reverse video switched on and off at the same clock time would never be seen, so it is shown as
// a flash. Left on for 200 ms, as in the second half, it was visible by itself and starts none.
TEST(Bell, ShortReverseVideoIsAFlash) {
    TermFixture f(4, 20, 10);
    f.feed("\033[?5h\033[?5l");
    EXPECT_TRUE(terminal_in_visual_bell(f.term));
    f.refresh();
    EXPECT_TRUE(f.fe.cells[0].attr.flags & ATTR_REVERSE);
    f.fe.now += 100;
    f.refresh();
    EXPECT_FALSE(f.fe.cells[0].attr.flags & ATTR_REVERSE);
    f.feed("\033[?5h");
    f.fe.now += 200;
    f.feed("\033[?5l");
    EXPECT_FALSE(terminal_in_visual_bell(f.term));
}

TEST(Bell, OverloadSilencesUntilQuiet) {
    TermFixture f(4, 20, 10);
    // Bells come at 0, 100, 200, 300 and 400 ms; the fifth is swallowed.
    for (int i = 0; i < 5; i++) {
        f.feed("\a");
        f.fe.now += 100;
    }
    EXPECT_EQ(f.fe.bells.size(), 4u);
    // The clock reads 4500 here, 4100 ms after the previous bell, which is not quiet enough. The
    // next bell follows a full 5000 ms of silence and rings.
    f.fe.now += 4000;
    f.feed("\a");
    EXPECT_EQ(f.fe.bells.size(), 4u);
    f.fe.now += 5000;
    f.feed("\a");
    EXPECT_EQ(f.fe.bells.size(), 5u);
}

// The clock stands still throughout, so only the key press can explain why the last bell rings.
TEST(Bell, KeyPressEndsTheOverload) {
    TermFixture f(4, 20, 10);
    for (int i = 0; i < 6; i++)
        f.feed("\a");
    EXPECT_EQ(f.fe.bells.size(), 4u);
    terminal_key_seen(f.term);
    f.feed("\a");
    EXPECT_EQ(f.fe.bells.size(), 5u);
}

TEST(Repaint, AreaIsClampedAndRedrawn) {
    TermFixture f(4, 20, 10);
    f.feed("abc\r\ndef");
    f.refresh();
    f.fe.cells[0].ch = u'?';  // the window lost this part of its picture
    // With 20 columns, index 21 is row 1, column 1, the bottom right corner of the clamped area;
    // its repair shows that the right and bottom edges are inclusive.
    f.fe.cells[21].ch = u'?';
    terminal_repaint_area(f.term, nullptr, -5, -3, 1, 1, 0);
    f.refresh();
    EXPECT_EQ(f.fe.row_text(0).substr(0, 3), "abc");
    EXPECT_EQ(f.fe.row_text(1).substr(0, 3), "def");
}

// The areas are inverted, wholly before the screen and wholly past it. Clamping must not turn them
// into edge cells.
TEST(Repaint, EmptyAndOutsideAreasAreIgnored) {
    TermFixture f(4, 20, 10);
    f.refresh();
    int calls = f.fe.draw_calls;
    terminal_repaint_area(f.term, nullptr, 5, 0, 2, 3, 0);
    terminal_repaint_area(f.term, nullptr, -10, -10, -1, -1, 0);
    terminal_repaint_area(f.term, nullptr, 30, 10, 40, 20, 0);
    f.refresh();
    EXPECT_EQ(f.fe.draw_calls, calls);
}

TEST(Repaint, ImmediatelyPaintsWithTheGivenContext) {
    TermFixture f(4, 20, 10);
    f.feed("xyz");
    f.refresh();
    f.fe.cells[1].ch = u'?';
    TermDrawCtx *dc = headless_term_front()->get_context(&f.fe);
    // No refresh follows, so the picture has to be repaired inside this call.
    terminal_repaint_area(f.term, dc, 0, 0, 19, 3, 1);
    EXPECT_EQ(f.fe.row_text(0).substr(0, 3), "xyz");
}

TEST(Repaint, DoubleWidthLinesMarkHalfTheColumns) {
    TermFixture f(4, 20, 10);
    f.feed("\033#6abcdefgh");
    f.refresh();
    f.fe.cells[3].ch = u'?';
    // Each cell covers two window columns on such a line, so 6 and 7 both halve to 3.
    terminal_repaint_area(f.term, nullptr, 6, 0, 7, 0, 0);  // cells 3 of the line
    f.refresh();
    EXPECT_EQ(f.fe.cells[3].ch, u'd');
}

}  // namespace
