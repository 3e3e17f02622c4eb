// The terminal's replies to one piece of input leave in one write, in the
// order they were made, and a reply outside interpretation goes at once.
#include <gtest/gtest.h>

#include <string>

#include "termfixture.h"

namespace {

std::string times(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

TEST(Replies, AFloodOfRequestsIsAnsweredInOneWrite) {
    TermFixture f;
    f.feed(times("\033[6n", 1000));
    EXPECT_EQ(f.backend.sends, 1);
    EXPECT_EQ(f.take_sent(), times("\033[1;1R", 1000));
    // Each piece of input has its own write, and text between the requests
    // moves the cursor that the next answer reports.
    f.feed("\033[5nab\033[6n");
    f.feed("\033[c");
    EXPECT_EQ(f.backend.sends, 3);
    EXPECT_EQ(f.take_sent(), "\033[0n\033[1;3R\033[?6c");
}

TEST(Replies, TheAnswerbackKeepsItsPlace) {
    TermFixture f(24, 80, 200, [](Config &c) { str_to_field(c.Answerback, "AB"); });
    f.feed("\033[5n\005\033[6n");
    EXPECT_EQ(f.take_sent(), "\033[0nAB\033[1;1R");
}

TEST(Replies, InputWithoutRequestsWritesNothing) {
    TermFixture f;
    f.feed(times("plain text\r\n", 100));
    EXPECT_EQ(f.backend.sends, 0);
}

}  // namespace
