/*
 * Turns terminal contents into one-line strings and checks a table case against them. run_case
 * feeds the input to a new fixture, compares only the expectations the case sets, then checks the
 * invariants and the drawn display for every case.
 */
#include "casetable.h"

#include <sstream>

std::string screen_rows(TermFixture &f) {
    std::vector<std::string> rows;
    int n = terminal_modes(f.term).rows;
    for (int y = 0; y < n; y++)
        rows.push_back(f.row(y));
    // Only blank rows at the end go; rows "a", "", "b", "" give "a||b".
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (size_t i = 0; i < rows.size(); i++)
        out += (i ? "|" : "") + rows[i];
    return out;
}

std::string scrollback_rows(TermFixture &f) {
    std::string out;
    int n = f.state().scrollback_lines;
    // Scrollback has negative row numbers: with three lines, -3 is the oldest and -1 lies just
    // above the screen.
    for (int y = -n; y < 0; y++)
        out += (y == -n ? "" : "|") + f.row(y);
    return out;
}

void run_case(const TermCase &c) {
    TermFixture f(6, 20, 10, c.tweak);
    f.feed(unescape(c.in));
    if (c.screen)
        EXPECT_EQ(screen_rows(f), *c.screen);
    if (c.cursor) {
        TerminalState s = f.state();
        EXPECT_EQ(std::to_string(s.cursor_x) + "," + std::to_string(s.cursor_y), *c.cursor);
    }
    if (c.attrs) {
        std::stringstream items(*c.attrs);
        std::string item;
        while (std::getline(items, item, ';')) {
            // Only the first colon splits the item, so "2:x:y" means row 2 with the dump "x:y".
            size_t colon = item.find(':');
            int y = std::stoi(item.substr(0, colon));
            EXPECT_EQ(f.attrs(y), item.substr(colon + 1)) << "row " << y;
        }
    }
    if (c.reply)
        EXPECT_EQ(f.take_sent(), unescape(*c.reply));
    if (c.sb)
        EXPECT_EQ(scrollback_rows(f), *c.sb);
    if (c.check)
        c.check(f);
    EXPECT_EQ(f.invariants(), "");
    // The display must come out as the model says.
    f.refresh();
    for (int y = 0; y < f.fe.rows; y++) {
        std::string drawn = f.fe.row_text(y);
        while (!drawn.empty() && drawn.back() == ' ')
            drawn.pop_back();
        // Drawn text is compared with the model only for rows of line size 0, with the view at 0
        // and no selection state; other rows are skipped.
        if (f.fe.line_sizes[size_t(y)] == 0 && f.state().view_top == 0 && f.state().select_state == 0)
            EXPECT_EQ(drawn, f.row(y)) << "drawn row " << y;
    }
}
