// vttest's own screens, run against the terminal on a pseudo-terminal: the
// terminal's replies are vttest's answers, and each screen is checked
// against what vttest says it should show.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "casetable.h"
#include "support/testsupport.h"
#include "vttest_driver.h"

namespace {

// Prints the screen only when VTTEST_SHOW is set, so a normal run stays quiet. Each row is given
// with its number, its text between bars to make blanks visible, and its attribute runs.
void show(TermFixture &f, const char *label) {
    if (!std::getenv("VTTEST_SHOW"))
        return;
    std::printf("==== %s\n", label);
    int rows = terminal_modes(f.term).rows;
    for (int y = 0; y < rows; y++)
        std::printf("%2d|%s|  %s\n", y, f.row(y).c_str(), f.attrs(y).c_str());
}

// Repeats a whole string, which std::string(n, c) cannot do for a line-drawing character such as ─
// that takes several bytes in UTF-8.
std::string rep(const char *s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Masks off the other bits of the line attribute, so that a comparison with LINE_WIDE or LINE_TOP
// looks at the size alone.
uint32_t line_size(TermFixture &f, int y) { return terminal_line_attr(f.term, y) & LINE_SIZE_MASK; }

class Vttest : public ::testing::Test {
  protected:
    // A driver that could not start skips the test with its reason instead of failing it. The
    // ASSERT matters because gtest does not run the test body after a fatal failure in SetUp, and
    // every test begins by choosing from the main menu.
    void SetUp() override {
        vt = std::make_unique<VttestDriver>(f);
        if (!vt->started())
            GTEST_SKIP() << vt->why();
        ASSERT_TRUE(vt->wait_for("Enter choice number")) << f.text();
    }
    // Chooses from a menu and waits for the screen that answers.
    void choose(const char *item, const char *until) {
        // type() hands back no result, so a screen that never comes is not reported here. It shows
        // up in the checks that follow.
        vt->type(std::string(item) + "\r", until);
        show(f, until);
    }
    // Return as the keyboard sends it: with new-line mode on it is CR LF.
    void enter(const char *until) {
        vt->type(terminal_modes(f.term).newline_mode ? "\r\n" : "\r", until);
        show(f, until);
    }
    bool has(const char *text) { return f.text().find(text) != std::string::npos; }

    // Declared before vt and so destroyed after it: the driver's destructor still uses this
    // terminal to put the line discipline back.
    TermFixture f{24, 80, 100};
    std::unique_ptr<VttestDriver> vt;
};

// The frame of *'s and +'s with E's around the text, at 80 and 132 columns.
void check_frame(TermFixture &f, int cols) {
    EXPECT_EQ(terminal_modes(f.term).columns, cols);
    EXPECT_EQ(f.row(0), std::string(size_t(cols), '*'));
    EXPECT_EQ(f.row(1), "*" + std::string(size_t(cols - 2), '+') + "*");
    EXPECT_EQ(f.row(22), f.row(1));
    EXPECT_EQ(f.row(23), f.row(0));
    std::string inner = "*+" + std::string(size_t(cols - 4), ' ') + "+*";
    // Sample rows that hold nothing but the frame: those next to the top and bottom borders, and
    // those just above and below the block of E's in rows 8 to 15.
    for (int y : {2, 7, 16, 21})
        EXPECT_EQ(f.row(y), inner) << y;
    // The block of E's is 60 wide and centred. At 80 columns left is 10, and the row adds up as 2
    // + 8 + 60 + 8 + 2 = 80; at 132 columns left is 36, giving 2 + 34 + 60 + 34 + 2 = 132.
    int left = (cols - 60) / 2;
    std::string e_row = "*+" + std::string(size_t(left - 2), ' ') + std::string(60, 'E') +
                        std::string(size_t(cols - left - 62), ' ') + "+*";
    EXPECT_EQ(f.row(8), e_row);
    EXPECT_EQ(f.row(15), e_row);
    for (int y = 9; y <= 14; y++) {
        std::string r = f.row(y);
        // Stops before the indexing below if the row is short. The frame's * in the last column
        // keeps a correct row at full width although trailing blanks are dropped.
        ASSERT_EQ(r.size(), size_t(cols)) << y;
        EXPECT_EQ(r[size_t(left)], 'E') << y;
        EXPECT_EQ(r[size_t(left + 59)], 'E') << y;
        EXPECT_EQ(r[size_t(left + 1)], ' ') << y;
        EXPECT_EQ(r[size_t(left + 58)], ' ') << y;
    }
}

void check_autowrap(TermFixture &f, int cols) {
    for (int y = 2; y <= 19; y++) {
        char upper = char('I' + y - 2);
        std::string expect = std::string(1, upper) + std::string(size_t(cols - 2), ' ') +
                             char(upper - 'A' + 'a');
        EXPECT_EQ(f.row(y), expect) << y;
    }
}

TEST_F(Vttest, CursorMovements) {
    choose("1", "free position around it");
    check_frame(f, 80);
    // Waits for the same words as the screen before it. This works because type() first waits for
    // new output, and only then looks for the text.
    enter("free position around it");
    check_frame(f, 132);
    enter("Test of autowrap");
    // The autowrap screens go back to 80 columns before the 132-column one, so the width is
    // checked again each time.
    EXPECT_EQ(terminal_modes(f.term).columns, 80);
    check_autowrap(f, 80);
    enter("Test of autowrap");
    ASSERT_EQ(terminal_modes(f.term).columns, 132);
    check_autowrap(f, 132);
    enter("cursor-control characters inside ESC sequences");
    for (int y = 3; y <= 6; y++)
        EXPECT_EQ(f.row(y), "A B C D E F G H I") << y;
    enter("leading zeros");
    EXPECT_EQ(f.row(3), "This is a correct sentence");
    enter("Enter choice number");
    EXPECT_EQ(f.invariants(), "");
}

TEST_F(Vttest, ScreenFeatures) {
    choose("2", "Test of WRAP AROUND");
    // The stars must fill exactly three rows of 80. The empty row 3 shows that writing the last
    // column did not push anything on to a further line.
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(f.row(y), std::string(80, '*')) << y;
    EXPECT_EQ(f.row(3), "");

    enter("Test of TAB setting");
    // Stars at columns 6, 12, 18 and so on up to 78: six blanks, twelve groups of six columns,
    // then the last star. Row 1 must match, being the same pattern reached in another way.
    EXPECT_EQ(f.row(0), "      " + rep("*     ", 12) + "*");
    EXPECT_EQ(f.row(1), f.row(0));

    // The order is vttest's own and the loop depends on it: an even index is 132 columns, and the
    // first two are the light ones, for which the terminal has reverse video on.
    const char *modes[] = {"132 column mode, light", "80 column mode, light",
                           "132 column mode, dark", "80 column mode, dark"};
    for (int i = 0; i < 4; i++) {
        enter(modes[i]);
        int cols = i % 2 == 0 ? 132 : 80;
        EXPECT_EQ(terminal_modes(f.term).columns, cols);
        EXPECT_EQ(terminal_modes(f.term).reverse_video, i < 2);
        std::string text = std::string("This is ") + (cols == 132 ? "132" : "80") +
                           " column mode, " + (i < 2 ? "light" : "dark") + " background.";
        // A staircase in which row y is indented by y blanks, so a line that kept cells or a
        // cursor column from the previous width would stand out.
        for (int y = 2; y <= 18; y++)
            EXPECT_EQ(f.row(y), std::string(size_t(y), ' ') + text) << y;
        EXPECT_EQ(f.row(0).substr(0, 20), "12345678901234567890");
        // The ruler may stop one column short of the edge, so at least 79 or 131 characters are
        // asked for, not an exact width.
        EXPECT_GE(f.row(0).size(), size_t(cols - 1));
    }

    // Passed through without checks, since the two-line region leaves little to see. The
    // full-screen region that follows is the one compared.
    enter("Soft scroll down region [12..13]");
    enter("Soft scroll down region [1..24]");
    for (int y = 1; y < 24; y++)
        EXPECT_EQ(f.row(y), "Soft scroll down region [1..24] size 24 Line " + std::to_string(30 - y)) << y;
    enter("Jump scroll down region [12..13]");
    enter("Jump scroll down region [1..24]");
    EXPECT_EQ(f.row(23), "Jump scroll down region [1..24] size 24 Line 7");

    enter("This line should be the one above the bottom");
    EXPECT_EQ(f.row(22), "This line should be the one above the bottom of the screen. Push <RETURN>");
    EXPECT_EQ(f.row(23), "Origin mode test. This line should be at the bottom of the screen.");
    // The bottom line is left over from the screen before and must survive, so row 23 is compared
    // with the same text again.
    enter("This line should be at the top");
    EXPECT_EQ(f.row(0), "This line should be at the top of the screen. Push <RETURN>");
    EXPECT_EQ(f.row(23), "Origin mode test. This line should be at the bottom of the screen.");

    // Both passes expect identical attributes, because a light background is a mode of the whole
    // screen and does not alter the cells. In a run such as 5-28=f8b9URK the numbers are the first
    // and last column, and the letters B, U, K and R stand for bold, underline, blink and reverse.
    // Row 17 shows it: the 24 characters of "underline blink negative" start at column 5 and so
    // end at 28.
    for (const char *bg : {"Dark background", "Light background"}) {
        enter(bg);
        EXPECT_EQ(f.attrs(3), "39-42=f8b9B");
        EXPECT_EQ(f.attrs(5), "5-13=f8b9U 44-57=f8b9BU");
        EXPECT_EQ(f.attrs(7), "0-4=f8b9K 39-48=f8b9BK");
        EXPECT_EQ(f.attrs(11), "0-7=f8b9R 39-51=f8b9BR");
        EXPECT_EQ(f.attrs(17), "5-28=f8b9URK 44-72=f8b9BURK");
        EXPECT_EQ(f.row(17), "     underline blink negative               bold underline blink negative");
    }

    enter("SAVE/RESTORE CURSOR");
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(f.row(y), "AAAAA") << y;
    // Five groups of ten stars begin at columns 11, 23, 35, 47 and 59. The first is plain and has
    // no run in the attributes, which therefore start at 23. Row 13 must have the same runs,
    // showing that the restored cursor brings its attributes back with it.
    EXPECT_EQ(f.row(9), "stars:     **********  **********  **********  **********  **********");
    EXPECT_EQ(f.attrs(9), "23-32=f8b9B 35-44=f8b9U 47-56=f8b9K 59-68=f8b9R");
    EXPECT_EQ(f.attrs(13), f.attrs(9));
    enter("Enter choice number");
    EXPECT_EQ(f.invariants(), "");
}

TEST_F(Vttest, CharacterSets) {
    choose("3", "These are the installed character sets");
    // The first character of this half of the set is the space itself, so the row begins with one
    // blank more than row 5, where the backquote is already visible.
    const std::string ascii1 = "          !\"#$%&'()*+,-./0123456789:;<=>?       !\"#$%&'()*+,-./0123456789:;<=>?";
    EXPECT_EQ(f.row(3), ascii1);
    // DEL from the host is ignored: each row keeps its last character.
    EXPECT_EQ(f.row(5), "         `abcdefghijklmnopqrstuvwxyz{|}~       `abcdefghijklmnopqrstuvwxyz{|}~");
    // The British set differs from ASCII in this row by one character, £ in place of #.
    EXPECT_EQ(f.row(7), "          !\"£$%&'()*+,-./0123456789:;<=>?       !\"£$%&'()*+,-./0123456789:;<=>?");
    // The same codes as row 5 drawn in the special graphics set: the backquote becomes ♦, a
    // becomes ▒, and ~ becomes the centred dot.
    EXPECT_EQ(f.row(13), "         ♦▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·       ♦▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·");
    EXPECT_EQ(f.row(11), ascii1);
    EXPECT_EQ(f.attrs(2), "0-25=f8b9B");
    enter("Enter choice number");
}

TEST_F(Vttest, DoubleSizedCharacters) {
    choose("4", "This is not a double-width line");
    EXPECT_EQ(f.row(6), "  This is a normal-sized line");
    EXPECT_EQ(line_size(f, 6), LINE_NORMAL);
    EXPECT_EQ(f.row(8), " This is a Double-width line");
    EXPECT_EQ(line_size(f, 8), LINE_WIDE);
    // A double-height line takes two rows, marked as top and bottom half. Both hold the same text,
    // and the size attribute alone says which half is drawn.
    EXPECT_EQ(line_size(f, 10), LINE_TOP);
    EXPECT_EQ(line_size(f, 11), LINE_BOTTOM);
    EXPECT_EQ(f.row(10), f.row(11));
    EXPECT_EQ(line_size(f, 13), LINE_TOP);
    EXPECT_EQ(line_size(f, 14), LINE_BOTTOM);
    EXPECT_EQ(line_size(f, 20), LINE_NORMAL);
    // Row 20 was of normal size on the screen before. It must now be wide with its characters
    // intact, so changing the size may not clear or move the text.
    enter("This **is** a double-width line");
    EXPECT_EQ(f.row(20), "This **is** a double-width line");
    EXPECT_EQ(line_size(f, 20), LINE_WIDE);
    enter("132 column mode");
    EXPECT_EQ(terminal_modes(f.term).columns, 132);
    EXPECT_EQ(line_size(f, 8), LINE_WIDE);
    enter("This **is** a double-width line");
    enter("mad programmer");
    // The box is 40 columns wide, a corner, 38 lines and a corner, which is all that a
    // double-width line can show on an 80-column screen.
    const std::string top = "┌" + rep("─", 38) + "┐";
    for (int y : {7, 8})
        EXPECT_EQ(f.row(y), top) << y;
    EXPECT_EQ(line_size(f, 7), LINE_TOP);
    EXPECT_EQ(line_size(f, 8), LINE_BOTTOM);
    EXPECT_EQ(f.row(11), "│ * The mad programmer strikes again * │");
    EXPECT_EQ(f.row(12), f.row(11));
    // Bold and blinking from the first star at column 2 to the blank at column 38, just inside the
    // border at 39.
    EXPECT_EQ(f.attrs(11), "2-38=f8b9BK");
    EXPECT_EQ(f.row(15), "└" + rep("─", 38) + "┘");
    enter("Exactly half of the box should remain");
    // The box has moved down by twelve rows, its top from 7 to 19 and its text from 11 to 23, and
    // the rest has gone off the bottom. Row 23 must still be LINE_TOP: the size has to travel with
    // the line when it scrolls, not stay with the row.
    EXPECT_EQ(f.row(19), top);
    EXPECT_EQ(f.row(23), "│ * The mad programmer strikes again * │");
    EXPECT_EQ(line_size(f, 23), LINE_TOP);
    enter("Enter choice number");
    EXPECT_EQ(f.invariants(), "");
}

TEST_F(Vttest, TerminalReports) {
    // Each wait is for the last thing vttest writes once it has read the
    // terminal's answer, so that no key is typed into a report.
    choose("6", "Terminal Reports/Responses");
    choose("1", " R a v o k");
    enter("Terminal Reports/Responses");
    choose("2", "NewLine mode set");
    // enter() asks the terminal for its mode at the moment of the key, so this Return goes out as
    // CR LF while new-line mode is on, and the later ones as CR once it is reset.
    enter("NewLine mode reset");
    enter("Push <RETURN>");
    EXPECT_FALSE(has("Not expected")) << f.text();
    enter("Terminal Reports/Responses");
    choose("3", "Push <RETURN>");
    // vttest spells out each reply with blanks between the characters and <27> for ESC, and adds
    // its own verdict. Comparing the whole row checks both the bytes sent and what vttest made of
    // them.
    EXPECT_EQ(f.row(1), "Report is: <27> [ 0 n  -- means \"TERMINAL OK\"");
    EXPECT_EQ(f.row(4), "Report is: <27> [ 5 ; 1 R  -- OK");
    EXPECT_EQ(f.row(7), "Report is: <27> [ 5 ; 1 R  -- OK");
    enter("Terminal Reports/Responses");
    choose("4", "Push <RETURN>");
    EXPECT_EQ(f.row(2), "Report is: <27> [ ? 6 c  -- means VT102");
    enter("Terminal Reports/Responses");
    choose("5", "Push <RETURN>");
    EXPECT_TRUE(has("<27> [ > 0 ; 1 3 6 ; 0 c")) << f.text();
    enter("Terminal Reports/Responses");
    choose("7", "Push <RETURN>");
    // The two replies differ in the first number only, 2 for the first request and 3 for the
    // second; the line settings after it must be the same.
    EXPECT_EQ(f.row(4), "Report is: <27> [ 2 ; 1 ; 1 ; 1 1 2 ; 1 1 2 ; 1 ; 0 x  -- OK");
    EXPECT_EQ(f.row(12), "Report is: <27> [ 3 ; 1 ; 1 ; 1 1 2 ; 1 1 2 ; 1 ; 0 x  -- OK");
    enter("Terminal Reports/Responses");
    // The submenus ask for a choice number too, so the range is included to be sure that this is
    // the main menu.
    choose("0", "Enter choice number (0 - 12)");
    EXPECT_EQ(f.invariants(), "");
}

TEST_F(Vttest, Vt52Mode) {
    choose("7", "centered");
    // Nine blanks and 61 stars put the box in columns 9 to 69. The rows between have *! at columns
    // 9 and 10, and !* at 68 and 69.
    EXPECT_EQ(f.row(0), "         " + std::string(61, '*'));
    EXPECT_EQ(f.row(23), f.row(0));
    for (int y = 1; y <= 22; y++) {
        std::string r = f.row(y);
        // Needs all 70 columns up to the right border. It has to be fatal, because substr throws
        // when asked to start beyond the end of a short row.
        ASSERT_GE(r.size(), 70u) << y;
        EXPECT_EQ(r.substr(9, 2), "*!") << y;
        EXPECT_EQ(r.substr(68, 2), "!*") << y;
    }
    EXPECT_EQ(f.row(10), "         *!    rectangle of \"*\"s with \"!\"s on the inside to the     !*");
    enter("special graphics character set");
    // VT52's own graphic set, the fractions, arrows, scan lines and
    // subscripts, with the paragraph sign last.
    EXPECT_EQ(f.row(8), "               PQRSTUVWXYZ[\\]^  █⅟⅓⅕⅐°±→…÷↓⎺⎺⎻⎻─⎼⎼⎽₀₁₂₃₄₅₆₇₈₉¶");
    EXPECT_EQ(f.row(3), "               PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
    enter("means VT100 emulating VT52");
    EXPECT_EQ(f.row(2), "Response was  <27> / Z   -- OK (means VT100 emulating VT52)");
    enter("Enter choice number");
    // Leaving the menu must also leave VT52 mode, or the ANSI sequences of the main menu would not
    // be understood.
    EXPECT_FALSE(terminal_modes(f.term).vt52);
    EXPECT_EQ(f.invariants(), "");
}

// Menu 11 with the terminal a VT420: the screens of the functions it has.
class Vttest420 : public Vttest {
  protected:
    // Replaces the base class's SetUp without calling it, so the driver is attached to g alone and
    // the inherited f takes no part. Helpers that read f, such as choose() and has(), would look
    // at the wrong terminal here.
    void SetUp() override {
        vt = std::make_unique<VttestDriver>(g);
        if (!vt->started())
            GTEST_SKIP() << vt->why();
        ASSERT_TRUE(vt->wait_for("Enter choice number")) << g.text();
    }
    // The driver goes before the terminal it feeds.
    void TearDown() override { vt.reset(); }
    // A member of the derived class is destroyed before those of the base, so g would go while the
    // inherited vt still referred to it. That is why TearDown resets vt first.
    TermFixture g{24, 80, 100, [](Config &c) { c.TermIdentity = 420; }};
    // The same helpers on this terminal.
    void pick(const char *item, const char *until) {
        vt->type(std::string(item) + "\r", until);
        show(g, until);
    }
    void ret(const char *until) {
        vt->type("\r", until);
        show(g, until);
    }
    std::string row(int y) { return g.row(y); }
    // A row to its full width (rows come without their trailing blanks).
    std::string cols(int y, int from, int n) { return (g.row(y) + std::string(80, ' ')).substr(size_t(from), size_t(n)); }
    // cols() pads the row with 80 blanks, so an empty row still gives a character here. It counts
    // bytes, so a column and its offset agree only where the row is plain ASCII.
    char at(int y, int x) { return cols(y, x, 1)[0]; }
    // Runs a test that shows pages until its menu comes back; returns how
    // many pages the check recognised (it returns true for those).
    int pages(const char *item, const std::function<bool(const std::string &)> &check) {
        vt->type(std::string(item) + "\r");
        int recognised = 0;
        // The menu's prompt ends the loop. The limit of eight pages turns a test that never
        // returns into a failure instead of a hang.
        for (int page = 0; page < 8; page++) {
            vt->wait_for("Push <RETURN>");
            show(g, item);
            if (check(g.text()))
                recognised++;
            vt->type("\r");
            vt->wait_gone("Push <RETURN>");
            if (g.text().find("Enter choice number") != std::string::npos)
                return recognised;
        }
        ADD_FAILURE() << item << " did not return to the menu";
        return recognised;
    }
};

TEST_F(Vttest420, DeviceStatusReports) {
    pick("11", "Non-VT100 Tests");
    pick("3", "VT420 Tests");
    pick("7", "VT420 Reports");
    pick("3", "Device Status Reports");
    // Menu item, and the part of row 2 that must appear: the reply as vttest spells it, mostly
    // with its reading of it.
    const struct {
        const char *item, *want;
    } reports[] = {
        {"2", "<27> [ ? 1 3 n  No printer"},
        {"3", "<27> [ ? 2 0 n  UDKs unlocked"},
        {"4", "<27> [ ? 2 7 ; 1 ; 0 ; 0 n  North American/ASCII"},
        {"5", "<27> [ ? 5 0 n  Locator ready"},
        {"6", "<27> [ 0 * {  ok"},
        {"7", "<27> P 1 ! ~ 0 0 0 0 <27> \\  ok"},
        {"8", "<27> [ ? 7 0 n  No communication errors"},
        {"9", "<27> [ ? 8 3 n"},
        // The rectangle checksum of what vttest drew, as vttest computes it.
        {"10", "<27> P 1 ! ~ E A E D <27> \\  ok"},
        {"11", "<27> P 1 ! ~ E A E 7 <27> \\  ok"},
        {"12", "<27> [ ? 2 ; 1 ; 1 R  Line 2, Column 1, Page 1"},
    };
    for (const auto &r : reports) {
        // The checksum screens ask for every character's checksum too: slow.
        vt->type(std::string(r.item) + "\r");
        // Thirty seconds in place of the default wait, for the checksum screens.
        vt->wait_for("Push <RETURN>", 30000);
        EXPECT_NE(row(2).find(r.want), std::string::npos) << r.item << ": " << g.text();
        // Some reports are drawn over the menu: wait for it to come back whole.
        vt->type("\r");
        vt->wait_gone("Push <RETURN>");
    }
    EXPECT_EQ(g.invariants(), "");
}

TEST_F(Vttest420, RectangleFunctions) {
    pick("11", "Non-VT100 Tests");
    pick("3", "VT420 Tests");
    pick("6", "Rectangular Area Tests");
    // 4 + 71 + 5 = 80 columns, so the cleared part is columns 4 to 74.
    const std::string cleared = "EEEE" + std::string(71, ' ') + "EEEEE";
    // Each test shows its pages until the menu comes back; a page is
    // checked by what it says it shows.
    int checked = 0;
    // Steps through the pages of one test as pages() does, but leaves the counting to the check. A
    // page whose words the check does not know is passed over, which is why the total is tested at
    // the end.
    auto run = [&](const char *item, const std::function<void(const std::string &)> &check) {
        vt->type(std::string(item) + "\r");
        for (int page = 0; page < 8; page++) {
            vt->wait_for("Push <RETURN>");
            check(g.text());
            vt->type("\r");
            vt->wait_gone("Push <RETURN>");
            if (g.text().find("Enter choice number") != std::string::npos)
                return;
        }
        ADD_FAILURE() << item << " did not return to the menu";
    };
    run("8", [&](const std::string &text) {  // DECCRA
        if (text.find("should be copied, overlapping") == std::string::npos)
            return;
        checked++;
        // The box has its corner at row 4, column 4 and its bottom edge in row 13. The copy lies
        // three rows down and four columns right, at rows 7 to 16 and columns 8 to 53. In row 13
        // the original's edge shows in columns 4 to 7, and the fifth star, at column 8, is the
        // copy's left side.
        EXPECT_EQ(row(4).substr(0, 5), "    *");
        EXPECT_EQ(row(7).substr(8, 46), std::string(46, '*'));
        EXPECT_EQ(row(13).substr(4, 5), "*****");
        EXPECT_EQ(row(16), std::string(8, ' ') + std::string(46, '*'));
    });
    run("9", [&](const std::string &text) {  // DECERA
        if (text.find("rectangle cleared") == std::string::npos)
            return;
        checked++;
        // Rows 4 to 13 are cleared between their E's; rows 3 and 14 must stay full, so an erase
        // one row too tall is caught.
        for (int y = 4; y <= 13; y++)
            EXPECT_EQ(row(y), cleared) << y;
        EXPECT_EQ(row(3), std::string(80, 'E'));
        EXPECT_EQ(row(14), std::string(80, 'E'));
    });
    run("10", [&](const std::string &text) {  // DECFRA
        // Two pages are recognised, one with the rectangle filled and one with it erased, and the
        // same 71 columns are checked for stars or for blanks.
        bool filled = text.find("rectangle of *'s in the middle") != std::string::npos;
        bool gone = text.find("should be gone") != std::string::npos;
        if (!filled && !gone)
            return;
        checked++;
        // The rectangle, whatever is around it.
        for (int y = 4; y <= 13; y++)
            EXPECT_EQ((row(y) + std::string(80, ' ')).substr(4, 71), std::string(71, filled ? '*' : ' ')) << y;
    });
    // DECCARA and DECRARA: a rectangle of reverse E's, then the same as a
    // stream wrapping at the margins.
    for (const char *item : {"7", "11"}) {
        run(item, [&](const std::string &text) {
            if (text.find("open rectangle formed by reverse-video") == std::string::npos)
                return;
            checked++;
            // As a rectangle, each row is cut at columns 4 and 74, and the inner rows keep only
            // those two edges. As a stream, row 4 runs on to column 79 and row 13 starts at 0. The
            // inner part is then undone from row 5, column 5 to row 12, column 73, leaving 0-4 and
            // 74-79.
            if (text.find("combined with wrapping") == std::string::npos) {
                EXPECT_EQ(g.attrs(4), "4-74=f8b9R") << item;
                EXPECT_EQ(g.attrs(8), "4-4=f8b9R 74-74=f8b9R") << item;
                EXPECT_EQ(g.attrs(13), "4-74=f8b9R") << item;
            } else {
                EXPECT_EQ(g.attrs(4), "4-79=f8b9R") << item;
                EXPECT_EQ(g.attrs(5), "0-4=f8b9R") << item;
                EXPECT_EQ(g.attrs(12), "74-79=f8b9R") << item;
                EXPECT_EQ(g.attrs(13), "0-74=f8b9R") << item;
            }
        });
    }
    // One page each for the copy and the erase, two for the fill, and two for each of the
    // attribute functions: 1 + 1 + 2 + 2 + 2 = 8. Without this, a change in vttest's wording would
    // let the checks be skipped unnoticed.
    EXPECT_GE(checked, 8);
    EXPECT_EQ(g.invariants(), "");
}

// Menu 11.3.2 with DECLRMM on and the left and right margins at the left
// half: the index functions at the margins and the motions inside them.
TEST_F(Vttest420, CursorMovementWithinMargins) {
    pick("11", "Non-VT100 Tests");
    pick("3", "VT420 Tests");
    pick("2", "VT420 Cursor-Movement Tests");
    // The menu item names what it would do next, so "Disable" in it means that the mode is now on.
    // It has to be on before the margins are chosen, as left and right margins have no effect
    // without it.
    pick("3", "Disable DECLRMM");
    pick("5", "left half of screen");
    const std::string dots(40, '.');
    for (const char *item : {"7", "8"}) {  // DECBI, DECFI
        EXPECT_EQ(pages(item, [&](const std::string &text) {
                      if (text.find("top row") == std::string::npos)
                          return false;
                      // Ten numbers in cells of four columns fill the 40 columns between the
                      // margins. The dots to the right must be untouched by the sideways
                      // scrolling.
                      EXPECT_EQ(cols(0, 0, 40), "  1   2   3   4   5   6   7   8   9  10 ") << item;
                      EXPECT_EQ(cols(0, 40, 40), dots) << item;
                      EXPECT_EQ(cols(1, 0, 40), std::string(40, ' ')) << item;
                      return true;
                  }),
                  1)
            << item;
    }
    EXPECT_EQ(pages("9", [&](const std::string &text) {
                  if (text.find("overwritten using margins") == std::string::npos)
                      return false;
                  // Each motion has written its letter along the margin it stops at: u in the top
                  // row, d in the bottom row, l in column 0 and r in column 39.
                  EXPECT_EQ(cols(0, 0, 40), std::string(40, 'u'));
                  EXPECT_EQ(cols(23, 0, 40), std::string(40, 'd'));
                  for (int y = 1; y < 23; y++) {
                      if (y >= 11 && y <= 13)
                          continue;  // vttest's text
                      EXPECT_EQ(cols(y, 0, 40), "l" + std::string(38, ' ') + "r") << y;
                      EXPECT_EQ(cols(y, 40, 40), dots) << y;
                  }
                  return true;
              }),
              1);
    EXPECT_EQ(g.invariants(), "");
}

// Menu 11.3.3 with DECLRMM on and the margins at the top left quarter: the
// editing functions inside them, and nothing outside them touched.
TEST_F(Vttest420, EditingWithinMargins) {
    pick("11", "Non-VT100 Tests");
    pick("3", "VT420 Tests");
    pick("3", "VT420 Editing Sequence Tests");
    pick("2", "Disable DECLRMM");
    pick("3", "top half of screen");
    pick("4", "left half of screen");
    // The dots fill the half outside the margins; one that is missing means that a function
    // reached across the right margin.
    const std::string dots(40, '.'), blank(40, ' ');
    // Letters a-l in the margins on column 40 (after inserting) or 1 (after
    // deleting); below the margins the letters m-t stay where vttest drew
    // them for the column functions and move with the character functions.
    auto letters = [&](const std::string &text, bool characters) {
        bool right = text.find("are on column 40") != std::string::npos;
        bool left = text.find("are on column 1") != std::string::npos;
        if (!right && !left)
            return false;
        for (int y = 0; y < 20; y++) {
            // Row 0 has a, and row 19 has t. The margins end at row 11, the l.
            char c = char('a' + y);
            if (y < 12 || characters) {
                if (right && !(characters && y == 0))  // vttest overwrites its "a" with "?"
                    EXPECT_EQ(at(y, 39), c) << y;
                if (left)
                    EXPECT_EQ(cols(y, 0, 40), std::string(1, c) + std::string(39, ' ')) << y;
            } else {
                // Asks only that the letter is still somewhere in the left half, since these rows
                // lie below the bottom margin.
                EXPECT_NE(cols(y, 0, 40).find(c), std::string::npos) << y;
            }
            EXPECT_EQ(cols(y, 40, 40), dots) << y;
        }
        return true;
    };
    // Two pages, one with the letters at the right margin after inserting and one with them at the
    // left after deleting.
    EXPECT_EQ(pages("9", [&](const std::string &t) { return letters(t, false); }), 2);   // DECIC, DECDC
    EXPECT_EQ(pages("12", [&](const std::string &t) { return letters(t, true); }), 2);   // ICH, DCH
    // The scrolling functions leave one line at the top or the bottom.
    auto scrolled = [&](const std::string &text) {
        bool top = text.find("should be at top") != std::string::npos;
        bool bottom = text.find("should be at bottom") != std::string::npos;
        if (!top && !bottom)
            return false;
        // The line left at the top is the alphabet and its first 14 letters again, 26 + 14 = 40;
        // the one at the bottom is four times ten digits in row 11. The other eleven rows within
        // the margins must be blank.
        EXPECT_EQ(cols(top ? 0 : 11, 0, 40), top ? "abcdefghijklmnopqrstuvwxyzabcdefghijklmn" : rep("0123456789", 4));
        for (int y = top ? 1 : 0; y < (top ? 12 : 11); y++)
            EXPECT_EQ(cols(y, 0, 40), blank) << y;
        for (int y = 0; y < 12; y++)
            EXPECT_EQ(cols(y, 40, 40), dots) << y;
        return true;
    };
    EXPECT_EQ(pages("10", scrolled), 2);  // IND, RI
    EXPECT_EQ(pages("11", scrolled), 2);  // IL, DL
    EXPECT_EQ(pages("13", [&](const std::string &text) {  // BS, CR, TAB
                  if (text.find("within the -/+ margins") == std::string::npos)
                      return false;
                  for (int y = 0; y < 12; y++) {
                      // 10 + 20 + 10 characters make up the 40 columns, with - on the left margin
                      // at column 0 and + on the right one at column 39.
                      EXPECT_EQ(cols(y, 0, 40), "-1234567*9" + rep("_123456789", 2) + "_12345678+") << y;
                      EXPECT_EQ(cols(y, 40, 40), dots) << y;
                  }
                  return true;
              }),
              1);
    EXPECT_EQ(g.invariants(), "");
}

// For looking at screens while working on the terminal:
//   VTTEST_SHOW=1 VTTEST_EXPLORE='1\r,\r,\r' test_vttest --gtest_filter=VttestExplore.*
// (VTTEST_IDENTITY=420 makes the terminal a VT420).
TEST(VttestExplore, Keys) {
    const char *keys = std::getenv("VTTEST_EXPLORE");
    if (!keys)
        GTEST_SKIP() << "VTTEST_EXPLORE not set";
    const char *id = std::getenv("VTTEST_IDENTITY");  // e.g. 420
    TermFixture f(24, 80, 100, [&](Config &c) {
        if (id)
            c.TermIdentity = std::atoi(id);
    });
    VttestDriver vt(f);
    ASSERT_TRUE(vt.started()) << vt.why();
    show(f, "menu");
    std::string k = keys;
    int n = 0;
    // Splits at the commas, with <= so that an empty last piece still counts as a step. For "a,b"
    // the pieces start at 0 and 2, and i then becomes 4, past the size of 3, which ends the loop.
    for (size_t i = 0; i <= k.size();) {
        size_t j = k.find(',', i);
        if (j == std::string::npos)
            j = k.size();
        // Remembers where the output stood, so that the file written for this step holds just the
        // bytes that came after its keys.
        size_t before = vt.output().size();
        vt.type(unescape(k.substr(i, j - i)));
        show(f, ("step " + std::to_string(++n)).c_str());
        if (const char *dir = std::getenv("VTTEST_BYTES"))
            write_file(std::string(dir) + "/" + std::to_string(n) + ".bin", vt.output().substr(before));
        i = j + 1;
    }
}

}  // namespace
