// However the remote side's bytes are cut into reads, the terminal ends in
// the same state: whole buffers take the quick paths for runs of text,
// UTF-8 characters and control sequences, single bytes take none of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "casetable.h"

namespace {

// Writes out everything the two terminals are compared by, as text, so that a failure shows the
// first differing row. It empties the queue of sent bytes, so a second call on the same fixture
// would lack the replies.
std::string full_state(TermFixture &f) {
    std::string out;
    TerminalState s = f.state();
    out += "cursor " + std::to_string(s.cursor_x) + "," + std::to_string(s.cursor_y) +
           (s.wrap_pending ? " pending" : "") + " margins " + std::to_string(s.top_margin) + "-" +
           std::to_string(s.bottom_margin) + " sb " + std::to_string(s.scrollback_lines) + "\n";
    TerminalModes m = terminal_modes(f.term);
    out += "size " + std::to_string(m.rows) + "x" + std::to_string(m.columns) + "\n";
    // Negative rows are scrollback, the oldest at -scrollback_lines, so lines that have left the
    // screen are compared too.
    for (int y = -s.scrollback_lines; y < m.rows; y++) {
        out += f.row(y) + " |" + f.attrs(y) + "|";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", unsigned(terminal_line_attr(f.term, y)));
        out += buf;
        out += "\n";
    }
    return out + f.take_sent();
}

// A fixed seed gives the same streams on every run, so a failure can be repeated. The state must
// not be zero: shifts and exclusive-ors would keep it there for ever.
struct Rng {
    uint32_t s = 0x12345678;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The remainder is taken unsigned, so the result lies in 0 to n - 1; n must be above zero.
    int below(int n) { return int(next() % uint32_t(n)); }
};

// Text, UTF-8 (good and bad), and control sequences of every kind with
// controls inside some of them.
std::string mixed_stream(Rng &r, size_t n) {
    // Unfinished pieces are deliberate: "\033[" joins whatever comes next, and "\xe4\xb8" followed
    // by "\xad" completes a character across two pieces.
    static const char *const pieces[] = {
        "plain words ", "\r\n", "\033[", "m", "\033[1;31m", "\033[0m", "\033[5;10H", "\033[2J",
        "\033[K", "\033[3L", "\033[2M", "\033[4@", "\033[3P", "\033[?7l", "\033[?7h", "\033[2;8r",
        "\033[r", "\033[S", "\033[T", "\033D", "\033M", "\033E", "\0337", "\0338", "\033(0",
        "\033(B", "\033)0", "\016", "\017", "\033%G", "\033%@", "é", "中文", "\xe4\xb8", "\xad",
        "\xc3", "\xff", "\xef\xbb\xbf", "\xe2\x80\xa8", "\xc2\x9b", "\t", "\b", "\x7f", "\a",
        "\033[?1049h", "\033[?1049l", "\033[4h", "\033[4l", "\033[1\r;2H", "\033[2\033[3C",
        "\033]0;title\a", "\033[6n", "\033[c", "\033#6", "\033#8", "\033[?6h", "\033[?6l",
        "\x9b" "3A", "\033[38;5;100m", "\033[?2l", "\033Y!!", "\033<", "\033[=1F", "\033[11m",
        "\033[10m", "\033[12l", "\033[>c", "\033[?25l", "\033[999;999H", "\033[20h", "\n", "\r",
        "a very long line of text that certainly wraps past the right margin of the screen ",
    };
    const int count = int(sizeof pieces / sizeof *pieces);
    std::string s;
    // Whole pieces are added, so the result may run past n by part of the last one.
    while (s.size() < n)
        s += pieces[r.below(count)];
    return s;
}

// Both terminals get the same size, settings and bytes; only the cut into reads differs. The
// assertion leaves just this helper, so the caller goes on with its next stream.
void expect_same(const std::string &bytes, const std::function<void(Config &)> &tweak, const char *what) {
    TermFixture whole(8, 30, 20, tweak), single(8, 30, 20, tweak);
    whole.feed(bytes);
    for (char c : bytes)
        single.feed(std::string_view(&c, 1));
    std::string a = full_state(whole), b = full_state(single);
    ASSERT_EQ(a, b) << what;
    EXPECT_EQ(whole.invariants(), "");
}

// One generator serves all forty rounds, so each round continues the sequence. Every stream is
// tried in both encodings because its bytes decode differently in each.
TEST(SplitReads, MixedStreamsEndAlike) {
    Rng r;
    for (int i = 0; i < 40; i++) {
        std::string s = mixed_stream(r, 3000);
        expect_same(s, {}, "latin-1");
        expect_same(s, [](Config &c) { str_to_field(c.LineCodePage, "UTF-8"); }, "utf-8");
    }
}

// Narrow text is written over halves of wide characters: column 2 of the sequence is the right
// half of the first ideograph. In the second stream a wide character is placed in the last of 30
// columns, where only one cell is left.
TEST(SplitReads, TextRunsAroundWideCharacters) {
    expect_same("\033%G中文中文中文中文\033[1;2Habcdefgh\033[1;6Hxy\033[2;29H中ab", {}, "wide");
    expect_same("\033%G\033[1;30H中\033[1;29Habc", {}, "wide at the edge");
}

// The selection covers columns 1 to 4 of the top row and the button is still held. The tails write
// into it, only move the cursor there, write on the row below, or put a wide character on its
// first cell. Only agreement between the two terminals is checked, not which tails drop it.
TEST(SplitReads, SelectionIsDroppedAlike) {
    for (const char *tail : {"\033[1;3HX", "\033[1;3H", "ab\033[K", "\033%G\033[1;2H中"}) {
        TermFixture whole(4, 20, 10), single(4, 20, 10);
        for (TermFixture *f : {&whole, &single}) {
            f->feed("abcdef\r\n");
            terminal_mouse(f->term, MBT_LEFT, MBT_SELECT, MA_CLICK, 1, 0, 0, 0, 0);
            terminal_mouse(f->term, MBT_LEFT, MBT_SELECT, MA_DRAG, 4, 0, 0, 0, 0);
        }
        whole.feed(tail);
        for (const char *c = tail; *c; c++)
            single.feed(std::string_view(c, 1));
        EXPECT_EQ(whole.state().select_state, single.state().select_state) << tail;
    }
}

}  // namespace
