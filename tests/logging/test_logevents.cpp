// The event list kept in memory: line format, listeners and its bounds.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "terminal/logging.h"

namespace {

// Exercises the event list through its public calls and through a listener. The two callbacks
// write to the vector and counter declared here, which the fixture clears before each test, so a
// test can compare what the listener heard with what event_log_lines() returns.
std::vector<std::string> added;
int resets = 0;
void on_added(const std::string &line) { added.push_back(line); }
void on_reset() { resets++; }

class EventListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        event_log_clear();
        added.clear();
        resets = 0;
        // Registered after the clear, so nothing the clear itself reports reaches the counters.
        event_log_set_listener(on_added, on_reset);
    }
    void TearDown() override {
        event_log_set_listener(nullptr);
        event_log_clear();
    }
};

// Cuts at the first tab, so tabs inside the event text survive. A line without a tab comes back
// whole, because npos + 1 wraps to 0.
std::string text_of(const std::string &line) { return line.substr(line.find('\t') + 1); }

TEST_F(EventListTest, TimeStampedLinesReachTheListener) {
    event_log_record(nullptr, "Looking up host \"example\"");
    event_log_record(nullptr, "Connecting to 127.0.0.1 port 22");
    const auto &lines = event_log_lines();
    ASSERT_EQ(lines.size(), 2u);
    std::string shape = "####-##-## ##:##:##\tLooking up host \"example\"";
    ASSERT_EQ(lines[0].size(), shape.size());
    // A '#' in the shape accepts any digit, other characters must match exactly.
    for (size_t i = 0; i < shape.size(); i++)
        EXPECT_TRUE(shape[i] == '#' ? std::isdigit((unsigned char)lines[0][i]) != 0
                                    : lines[0][i] == shape[i])
            << lines[0];
    EXPECT_EQ(text_of(lines[1]), "Connecting to 127.0.0.1 port 22");
    EXPECT_EQ(added, lines);
    EXPECT_EQ(resets, 0);
}

// A peer sending option commands forever must not grow the list forever.
TEST_F(EventListTest, EndlessEventsKeepTheFirstAndTheNewestWithinTheBudget) {
    const int total = 50000;
    for (int i = 0; i < total; i++)
        event_log_record(nullptr, ("client:\tWILL NAWS " + std::to_string(i)).c_str());
    const auto &lines = event_log_lines();
    size_t cost = 0;
    // Starts after the head lines and the one marker line, since the budget bounds just the newest
    // lines behind them.
    for (size_t i = EVENT_LOG_HEAD_LINES + 1; i < lines.size(); i++)
        cost += lines[i].size() + EVENT_LOG_LINE_OVERHEAD;
    EXPECT_LE(cost, EVENT_LOG_BUDGET);
    EXPECT_GT(cost, EVENT_LOG_BUDGET / 2);  // the newest are kept generously

    for (size_t i = 0; i < EVENT_LOG_HEAD_LINES; i++)
        ASSERT_EQ(text_of(lines[i]), "client:\tWILL NAWS " + std::to_string(i));
    // The list is head, one marker, tail, so what is neither head nor tail was dropped.
    size_t kept_tail = lines.size() - EVENT_LOG_HEAD_LINES - 1;
    size_t dropped = total - EVENT_LOG_HEAD_LINES - kept_tail;
    EXPECT_EQ(lines[EVENT_LOG_HEAD_LINES],
              "...\t(" + std::to_string(dropped) + " older lines dropped from the event log)");
    // Walks back from the end: k = 0 is the last line, number 49999.
    for (size_t k = 0; k < kept_tail; k++)
        ASSERT_EQ(text_of(lines[lines.size() - 1 - k]),
                  "client:\tWILL NAWS " + std::to_string(total - 1 - k));

    // The window reloads now and then, not on every line.
    EXPECT_EQ(added.size(), size_t(total));
    EXPECT_GE(resets, 1);
    // Fewer than 100 resets for 50000 lines.
    EXPECT_LT(resets, total / 500);
}

TEST_F(EventListTest, LongTextIsCutInTheList) {
    std::string huge(100000, 'z');
    event_log_record(nullptr, huge.c_str());
    EXPECT_EQ(text_of(event_log_lines().at(0)), std::string(EVENT_LOG_LINE_MAX, 'z'));
}

}  // namespace
