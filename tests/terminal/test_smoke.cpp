/*
 * Gives a terminal a few short strings and compares its rows with the expected text, once also
 * after a refresh has drawn them to the front end.
 */
#include <gtest/gtest.h>

#include "termfixture.h"

TEST(TerminalSmoke, PrintsAndWraps) {
    TermFixture f(4, 10, 10);
    f.feed("hello\r\nworld 1234567890");
    EXPECT_EQ(f.text(), "hello\nworld 1234\n567890\n\n");
    EXPECT_EQ(f.invariants(), "");
    f.refresh();
    EXPECT_EQ(f.fe.text(), "hello\nworld 1234\n567890\n\n");
}

TEST(TerminalSmoke, LineDrawing) {
    TermFixture f(4, 20, 10, [](Config &c) { c.LogType = 1; });
    f.feed("\033(0lqqqk\033(B box");
    EXPECT_EQ(f.row(0), "┌───┐ box");
}
