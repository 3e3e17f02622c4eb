// The prompts' line editor: keys in, text and echo out.
#include <gtest/gtest.h>

#include <string>

#include "session/lineprompt.h"

namespace {

// Feeds strings of keys to a LinePrompt and checks three results apart: the state feed returns,
// the text kept, and the echo added to the caller's string. The table gives a fresh prompt its
// keys in one call; the second test spreads a line over several calls to one prompt.
TEST(LinePrompt, EditingKeysAsATable) {
    using S = LinePrompt::State;
    struct Case {
        bool echo;
        size_t max;
        // A hex escape swallows the hex digits that follow it, so the literal is split between
        // \x1b and d; joined, it would read as \x1bd.
        std::string keys;
        S state;
        // An erased character echoes as "\b \b". "rooot" with two erases and a t keeps "root" but
        // shows five letters, two erasures and the t.
        std::string text, shown;
    } cases[] = {
        {true, 99, "root\r", S::Finished, "root", "root"},
        {true, 99, "root\nmore", S::Finished, "root", "root"},  // what follows Enter is dropped
        {true, 99, "rooot\b\x7f" "t\r", S::Finished, "root", "rooot\b \b\b \bt"},
        {true, 99, "abc\x15xy\r", S::Finished, "xy", "abc\b \b\b \b\b \bxy"},
        {true, 99, "abc\x1b" "d\r", S::Finished, "d", "abc\b \b\b \b\b \bd"},
        {true, 99, "ab\x01\x7f\r", S::Finished, "a", "ab\b \b"},   // controls are not taken with echo
        {false, 99, "p\x01w\r", S::Finished, "p\x01w", ""},         // without echo they are, unseen
        {false, 99, "pw\b\r", S::Finished, "p", ""},
        {true, 3, "abcdef\r", S::Finished, "abc", "abc"},
        {true, 99, "ab\x03", S::Abandoned, "ab", "ab"},
        {true, 99, "\x04", S::Abandoned, "", ""},
        {true, 99, "half", S::Typing, "half", "half"},
        {true, 99, "\b\b", S::Typing, "", ""},
        {true, 99, "caf\xc3\xa9\r", S::Finished, "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case &c : cases) {
        LinePrompt p(c.echo, c.max);
        std::string shown;
        EXPECT_EQ(p.feed(c.keys, &shown), c.state) << c.keys;
        EXPECT_EQ(p.text().view(), c.text) << c.keys;
        EXPECT_EQ(shown, c.shown) << c.keys;
    }
}

TEST(LinePrompt, InputInPiecesAndNothingAfterTheEnd) {
    LinePrompt p(true, 99);
    std::string shown;
    EXPECT_EQ(p.feed("pe", &shown), LinePrompt::State::Typing);
    EXPECT_EQ(p.feed("ertest\r", &shown), LinePrompt::State::Finished);
    EXPECT_EQ(p.feed("ignored", &shown), LinePrompt::State::Finished);
    EXPECT_EQ(p.take().view(), "peertest");
    EXPECT_EQ(shown, "peertest");
}

}  // namespace
