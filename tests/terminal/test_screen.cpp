// The screen model's geometry: resizing with and without scrollback, the
// alternate screen, erasing into the scrollback, reset and clearing the
// scrollback, each keeping the model's invariants.
#include <gtest/gtest.h>

#include "casetable.h"

namespace {

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++)
        s += (i == from ? "L" : "\r\nL") + std::to_string(i);
    return s;
}

TEST(ScreenResize, ShrinkPushesLinesOutAndGrowBringsThemBack) {
    TermFixture f(24, 80, 100);
    f.feed(lines(0, 23));
    f.resize(20, 80, 100);
    EXPECT_EQ(f.row(0), "L4");
    EXPECT_EQ(f.row(19), "L23");
    EXPECT_EQ(f.state().cursor_y, 19);
    EXPECT_EQ(f.state().scrollback_lines, 4);
    f.resize(24, 80, 100);
    EXPECT_EQ(f.row(0), "L0");
    EXPECT_EQ(f.row(23), "L23");
    EXPECT_EQ(f.state().cursor_y, 23);
    EXPECT_EQ(f.state().scrollback_lines, 0);
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenResize, ShrinkBelowTheCursorDropsBlankLines) {
    TermFixture f(24, 80, 100);
    f.feed("top\r\nsecond");
    f.resize(10, 80, 100);
    EXPECT_EQ(f.row(0), "top");
    EXPECT_EQ(f.state().scrollback_lines, 0);
    EXPECT_EQ(f.state().cursor_y, 1);
}

TEST(ScreenResize, LinesScrolledOffByOutputStayInTheScrollback) {
    // Lines that output scrolled off come back on growth only while they
    // were never erased from the top.
    for (int erase_to_sb : {0, 1}) {
        TermFixture f(6, 20, 50, [&](Config &c) { c.EraseToScrollback = erase_to_sb; });
        f.feed(lines(0, 9));
        f.feed("\033[2J\033[H");
        int sb = f.state().scrollback_lines;
        f.resize(10, 20, 50);
        EXPECT_EQ(f.state().scrollback_lines, sb) << erase_to_sb;
        EXPECT_EQ(screen_rows(f), "") << erase_to_sb;
        EXPECT_EQ(f.invariants(), "");
    }
}

TEST(ScreenResize, SameSizeDoesNothing) {
    TermFixture f(6, 20, 10);
    int calls = 0;
    terminal_attach_resize(f.term, [](void *ctx, int, int) { ++*static_cast<int *>(ctx); }, &calls);
    EXPECT_EQ(calls, 1);  // told at once
    f.feed("abc");
    f.resize(6, 20, 10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.row(0), "abc");
    f.resize(7, 20, 10);
    EXPECT_EQ(calls, 2);
}

TEST(ScreenResize, NarrowingKeepsUntouchedScrollbackWhole) {
    TermFixture f(3, 40, 10);
    std::string wide(40, 'w');
    f.feed(wide + "\r\n\r\n\r\n\r\nx");
    ASSERT_EQ(f.state().scrollback_lines, 2);
    f.resize(3, 10, 10);
    f.resize(3, 40, 10);
    // The scrollback line was never looked at while narrow.
    EXPECT_EQ(f.row(-2), wide);
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenResize, NoScrollbackLosesTheTopLine) {
    TermFixture f(3, 10, 0);
    f.feed("a\r\nb\r\nc\r\nd");
    EXPECT_EQ(screen_rows(f), "b|c|d");
    EXPECT_EQ(f.state().scrollback_lines, 0);
}

TEST(ScreenResize, ScrollbackLimitShrinks) {
    TermFixture f(3, 10, 20);
    f.feed(lines(0, 22));
    EXPECT_EQ(f.state().scrollback_lines, 20);
    f.resize(3, 10, 5);
    EXPECT_EQ(f.state().scrollback_lines, 5);
    EXPECT_EQ(f.row(-5), "L15");
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenResize, AlternateScreenIsClearedButMainKept) {
    TermFixture f(6, 20, 10);
    f.feed("main\033[?1049halt");
    f.resize(8, 30, 10);
    EXPECT_TRUE(f.state().alternate);
    EXPECT_EQ(screen_rows(f), "");
    f.feed("\033[?1049l");
    EXPECT_EQ(f.row(0), "main");
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenView, ScrollingKeepsTheViewOnItsText) {
    TermFixture f(4, 10, 20, [](Config &c) { c.ScrollOnDisp = 0; });
    f.feed(lines(0, 9));  // L0..L5 in the scrollback
    terminal_scroll_view(f.term, -1, -3);
    f.refresh();
    EXPECT_EQ(f.fe.row_text(0).substr(0, 2), "L3");
    f.feed("\r\nL10\r\nL11");
    f.refresh();
    EXPECT_EQ(f.state().view_top, -5);
    EXPECT_EQ(f.fe.row_text(0).substr(0, 2), "L3");
    EXPECT_EQ(f.fe.sb_total, 8 + 4);
    EXPECT_EQ(f.fe.sb_start, 8 - 5);
    EXPECT_EQ(f.fe.sb_page, 4);
}

TEST(ScreenView, OutputReturnsTheViewWhenAsked) {
    TermFixture f(4, 10, 20);
    f.feed(lines(0, 9));
    f.refresh();
    terminal_scroll_view(f.term, 1, 0);  // the oldest line at the top
    EXPECT_EQ(f.state().view_top, -6);
    f.feed("x");
    f.refresh();
    EXPECT_EQ(f.state().view_top, 0);
}

TEST(ScreenView, ViewIsClampedToTheScrollback) {
    TermFixture f(4, 10, 20);
    f.feed(lines(0, 5));
    f.refresh();
    terminal_scroll_view(f.term, 0, -100);
    EXPECT_EQ(f.state().view_top, -2);
    terminal_scroll_view(f.term, 0, 100);
    EXPECT_EQ(f.state().view_top, 0);
}

TEST(ScreenErase, AlternateScreenOffersMainScreenAsScrollback) {
    TermFixture f(4, 10, 20);
    f.feed("m0\r\nm1\033[?1049h");
    EXPECT_EQ(f.state().scrollback_lines, 2);
    EXPECT_EQ(f.row(-2), "m0");
    EXPECT_EQ(f.row(-1), "m1");
    EXPECT_EQ(f.invariants(), "");
    TermFixture g(4, 10, 20, [](Config &c) { c.EraseToScrollback = 0; });
    g.feed("m0\r\nm1\033[?1049h");
    EXPECT_EQ(g.state().scrollback_lines, 0);
}

TEST(ScreenErase, ClearScrollbackDropsSelectionInIt) {
    TermFixture f(3, 10, 20);
    f.feed(lines(0, 8));
    f.refresh();
    terminal_scroll_view(f.term, 0, -3);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_CLICK, 0, 0, 0, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_DRAG, 3, 1, 0, 0, 0);
    ASSERT_EQ(f.state().select_state, 2);
    terminal_clear_scrollback(f.term);
    EXPECT_EQ(f.state().select_state, 0);
    EXPECT_EQ(f.state().scrollback_lines, 0);
    EXPECT_EQ(f.state().view_top, 0);
    terminal_copy_all(f.term);
    EXPECT_EQ(f.fe.clipboard, u"L6\r\nL7\r\nL8\r\n");
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenReset, ResetClearsBothScreensAndModes) {
    TermFixture f(6, 20, 10, [](Config &c) { c.EraseToScrollback = 0; });
    f.feed("main\033[2;4r\033[?6h\033[4h\033[1;31m\033(0\033[?1049halt\033[?25l");
    terminal_reset(f.term);
    EXPECT_FALSE(f.state().alternate);
    EXPECT_EQ(screen_rows(f), "");
    EXPECT_EQ(f.state().top_margin, 0);
    EXPECT_EQ(f.state().bottom_margin, 5);
    EXPECT_TRUE(terminal_modes(f.term).cursor_visible);
    f.feed("\033[1;1Hq");
    EXPECT_EQ(f.row(0), "q");
    EXPECT_EQ(f.attrs(0), "");
    f.feed("\033[?1049h");
    EXPECT_EQ(screen_rows(f), "");
    EXPECT_EQ(f.invariants(), "");
}

TEST(ScreenReset, FullResetFromTheRemoteSide) {
    TermFixture f(6, 20, 10);
    f.feed("abc\033[2;4r\033[?7l\033c");
    EXPECT_EQ(f.state().bottom_margin, 5);
    EXPECT_EQ(f.state().cursor_x, 0);
    f.feed("abcdefghijklmnopqrstu");
    EXPECT_EQ(f.row(1), "u");  // autowrap is back
}

// Every operation that changes geometry, in many orders, keeps the model
// consistent.
TEST(ScreenInvariants, HoldThroughMixedGeometryChanges) {
    const char *ops[] = {
        "\033[?1049h", "\033[?1049l", "\033[2J", "\033[3;5r", "\033[r", "\033[99;99H",
        "\033%G中文字\033[5D", "text that is long enough to wrap a line or two\r\n",
        "\033[10S", "\033[5T", "\033[3L", "\033[4M", "\033[?47h", "\033[?47l", "\033#8",
        "\033[?6h\033[2;3r\033[20B", "\033c", "\033[?3h", "\033[?3l", "\033[1J", "\n\n\n\n\n\n",
    };
    const int sizes[][3] = {{6, 20, 10}, {3, 5, 0}, {1, 1, 3}, {10, 40, 2}, {24, 80, 100},
                            {2, 132, 1}, {7, 7, 7}};
    TermFixture f(6, 20, 10);
    unsigned seed = 12345;
    for (int step = 0; step < 3000; step++) {
        seed = seed * 1103515245u + 12345u;
        unsigned pick = (seed >> 16) % 100;
        if (pick < 15) {
            const int *s = sizes[(seed >> 8) % 7];
            f.resize(s[0], s[1], s[2]);
        } else if (pick < 18) {
            terminal_reset(f.term);
        } else if (pick < 21) {
            terminal_clear_scrollback(f.term);
        } else if (pick < 25) {
            terminal_scroll_view(f.term, 0, int(seed % 7) - 3);
        } else if (pick < 28) {
            f.refresh();
        } else {
            f.feed(ops[(seed >> 4) % (sizeof(ops) / sizeof(ops[0]))]);
        }
        std::string broken = f.invariants();
        ASSERT_EQ(broken, "") << "after step " << step;
    }
}

}  // namespace

namespace {

TEST(ScreenConfig, ReconfigurationAppliesWhatChanged) {
    TermFixture f(4, 20, 10);
    f.feed("\033[?1000h\033(0\033[?1049h");
    ASSERT_TRUE(f.fe.raw_mouse);
    Config c = f.cfg;
    c.NoMouseReporting = 1;
    c.NoRemoteCharset = 1;
    c.NoAltScreen = 1;
    c.AutoWrapMode = 0;
    c.Wordness['-'] = 7;
    terminal_apply_config(f.term, &c);
    EXPECT_FALSE(f.fe.raw_mouse);
    EXPECT_EQ(terminal_modes(f.term).mouse_reporting, 0);
    EXPECT_FALSE(f.state().alternate);
    f.feed("q");
    EXPECT_EQ(f.row(0), "q");  // the line-drawing set is gone
    f.feed("\033[1;19Habc");
    EXPECT_EQ(f.row(0), "q                 ac");  // no autowrap now
    f.feed("\033[2;1Ha-b c");
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_2CLK, 0, 1, 0, 0, 0);
    terminal_mouse(f.term, MBT_LEFT, MBT_SELECT, MA_RELEASE, 0, 1, 0, 0, 0);
    EXPECT_EQ(f.fe.clipboard, u"a");  // '-' has a class of its own now
    EXPECT_EQ(f.invariants(), "");
}

}  // namespace

namespace {

TEST(ScreenConfig, ViewStaysInsideAShrinkingScrollback) {
    TermFixture f(4, 20, 10, [](Config &c) { c.ScrollOnDisp = 0; });
    f.feed("a\r\nb\r\nc\033[?1049h");
    terminal_scroll_view(f.term, 0, -3);
    ASSERT_EQ(f.state().view_top, -3);
    Config c = f.cfg;
    c.EraseToScrollback = 0;  // the main screen is no longer offered as scrollback
    terminal_apply_config(f.term, &c);
    EXPECT_EQ(f.state().view_top, 0);
    EXPECT_EQ(f.invariants(), "");
    f.refresh();
}

}  // namespace
