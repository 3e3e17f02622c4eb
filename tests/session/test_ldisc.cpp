// The line discipline: raw by default, local echo and local editing for a
// backend (or a remote request) that asks for them, with the editing keys
// mapped to special commands.
#include <gtest/gtest.h>

#include <cstring>

#include "casetable.h"

namespace {

void type(TermFixture &f, const std::string &s) {
    ldisc_send_bytes(f.ldisc, s.data(), int(s.size()), 1);
}
void key(TermFixture &f, const char *keys) { ldisc_send_bytes(f.ldisc, keys, -1, 1); }

// A session whose backend asks for local echo and editing, as a raw
// connection does.
struct EditFixture : TermFixture {
    explicit EditFixture(const std::function<void(Config &)> &tweak = {})
        : TermFixture(4, 30, 10, [&](Config &c) {
              c.Protocol = PROTOCOL_RAW;
              if (tweak)
                  tweak(c);
          }) {
        backend.echo_on = backend.edit_on = true;
    }
};

TEST(LineDiscipline, NothingForABackendThatDoesNotAsk) {
    TermFixture f(4, 30, 10);
    type(f, "abc");
    EXPECT_EQ(f.take_sent(), "abc");
    EXPECT_EQ(f.row(0), "");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "\r");
}

TEST(LineDiscipline, EditedLineGoesOnEnter) {
    EditFixture f;
    type(f, "abc");
    EXPECT_EQ(f.take_sent(), "");
    EXPECT_EQ(f.row(0), "abc");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "abc\r\n");
    EXPECT_EQ(f.state().cursor_y, 1);
}

TEST(LineDiscipline, BackspaceAndDeleteKeysErase) {
    EditFixture f;
    type(f, "abcd");
    key(f, "\b");
    key(f, "\x7f");
    EXPECT_EQ(f.row(0), "ab");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "ab\r\n");
}

TEST(LineDiscipline, WordErase) {
    EditFixture f;
    type(f, "foo bar  \x17");
    EXPECT_EQ(f.row(0), "foo");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "foo \r\n");
}

TEST(LineDiscipline, KillAndRedraw) {
    EditFixture f;
    type(f, "junk\x15");  // with TelnetKey off the key itself stays in the line
    EXPECT_EQ(f.row(0), "^U");
    EXPECT_EQ(f.backend.specials, std::vector<int>{SC_ERASE_LINE});
    type(f, "x\x12");
    EXPECT_EQ(f.row(0), "^Ux^R");
    EXPECT_EQ(f.row(1), "^Ux");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "\x15x\r\n");
}

TEST(LineDiscipline, LiteralNextTakesAnInterrupt) {
    EditFixture f;
    type(f, "\x16\x03");
    EXPECT_TRUE(f.backend.specials.empty());
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "\x03\r\n");
}

TEST(LineDiscipline, InterruptMapsToSpecials) {
    EditFixture f([](Config &c) { c.TelnetKey = 1; });
    type(f, "ab\x03");
    EXPECT_EQ(f.backend.specials, (std::vector<int>{SC_ERASE_LINE, SC_INTERRUPT}));
    type(f, "\x1a\x1c");
    EXPECT_EQ(f.backend.specials, (std::vector<int>{SC_ERASE_LINE, SC_INTERRUPT, SC_ERASE_LINE,
                                                    SC_SUSPEND, SC_ERASE_LINE, SC_ABORT_PROCESS}));
    EXPECT_EQ(f.take_sent(), "");
}

TEST(LineDiscipline, InterruptWithoutTelnetKeysStaysInTheLine) {
    EditFixture f;
    type(f, "ab\x03");
    EXPECT_EQ(f.backend.specials, std::vector<int>{SC_ERASE_LINE});
    EXPECT_EQ(f.row(0), "^C");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "\x03\r\n");
}

TEST(LineDiscipline, EndOfFile) {
    EditFixture f;
    type(f, "\x04");
    EXPECT_EQ(f.backend.specials, std::vector<int>{SC_END_OF_FILE});
    type(f, "ab\x04");
    EXPECT_EQ(f.take_sent(), "ab");
}

TEST(LineDiscipline, HighBytesShowAsHexAndEraseWhole) {
    EditFixture f;
    type(f, "a\x81");
    EXPECT_EQ(f.row(0), "a<81>");
    key(f, "\b");
    EXPECT_EQ(f.row(0), "a");
    EXPECT_EQ(f.state().cursor_x, 1);
}

TEST(LineDiscipline, LineFeedEndsARawLineAfterCr) {
    EditFixture f;
    type(f, "abc\r\n");  // typed bytes, not the Enter key
    EXPECT_EQ(f.take_sent(), "abc\r\n");
    type(f, "x\n");
    EXPECT_EQ(f.take_sent(), "");
}

TEST(LineDiscipline, PastedCarriageReturnEndsTheLine) {
    EditFixture f;
    ldisc_send_bytes(f.ldisc, "ls\r", 3, 0);
    EXPECT_EQ(f.take_sent(), "ls\r\n");
}

TEST(LineDiscipline, TelnetEnterIsEndOfLine) {
    EditFixture f([](Config &c) { c.Protocol = PROTOCOL_TELNET; });
    type(f, "ab");
    key(f, "\r");
    EXPECT_EQ(f.take_sent(), "ab");
    EXPECT_EQ(f.backend.specials, std::vector<int>{SC_END_OF_LINE});
}

TEST(LineDiscipline, LineKeptWhenEditingStops) {
    EditFixture f;
    type(f, "ab");
    f.backend.edit_on = false;
    ldisc_send_bytes(f.ldisc, "", 0, 0);  // a mode change touches nothing
    EXPECT_EQ(f.take_sent(), "");
    type(f, "c");
    EXPECT_EQ(f.take_sent(), "abc");
    EXPECT_EQ(f.row(0), "c");  // the old echo was taken back
}

TEST(LineDiscipline, EchoRequestedByTheRemoteSide) {
    TermFixture f(4, 30, 10);
    f.feed("\033[12l");
    type(f, "hi");
    EXPECT_EQ(f.take_sent(), "hi");
    EXPECT_EQ(f.row(0), "hi");
    f.feed("\033[12h\r\n");
    type(f, "no");
    EXPECT_EQ(f.row(1), "");
}

TEST(LineDiscipline, ForcedOffIgnoresTheBackend) {
    EditFixture f([](Config &c) {
        c.LocalEcho = FORCE_OFF;
        c.LocalEdit = FORCE_OFF;
    });
    type(f, "ab");
    EXPECT_EQ(f.take_sent(), "ab");
    EXPECT_EQ(f.row(0), "");
}

TEST(LineDiscipline, TelnetKeysWithoutEditing) {
    TermFixture f(4, 30, 10, [](Config &c) {
        c.Protocol = PROTOCOL_TELNET;
        c.TelnetKey = 1;
    });
    key(f, "\r");
    key(f, "\b");
    key(f, "\x03");
    EXPECT_EQ(f.backend.specials, (std::vector<int>{SC_END_OF_LINE, SC_ERASE_CHAR, SC_INTERRUPT}));
    key(f, "ab");
    EXPECT_EQ(f.take_sent(), "ab");
}

TEST(LineDiscipline, CodePageAndWideInput) {
    TermFixture f(4, 30, 10, [](Config &c) { str_to_field(c.LineCodePage, "UTF-8"); });
    ldisc_send_codepage(f.ldisc, 1252, "\xe9\x80", 2, 1);
    EXPECT_EQ(f.take_sent(), "é€");
    const char16_t wide[] = {u'a', 0xD800, u'b'};
    ldisc_send_wide(f.ldisc, wide, 3, 1);
    EXPECT_EQ(f.take_sent(), "a.b");
    ldisc_send_codepage(f.ldisc, -1, "\xff", 1, 1);
    EXPECT_EQ(f.take_sent(), "\xff");
}

// With no terminal and a session whose backend asks for nothing, "auto"
// means off: typing goes out as it is and nothing is echoed. Forced on, echo
// and editing work on what is typed, and replies are still never echoed.
// With no session at all nothing is sent anywhere, and nothing breaks.
TEST(LineDiscipline, WithoutBackendOrTerminal) {
    struct Recorder final : LdiscTarget {
        void send(std::string_view data) override { sent.append(data); }
        void special(SpecialCode) override {}
        bool local_mode(LocalMode) const override { return false; }
        void echo(std::string_view text) override { echoed.append(text); }
        std::string sent, echoed;
    } front;
    Config cfg{};
    cfg.LocalEcho = cfg.LocalEdit = AUTO;
    Ldisc *l = ldisc_open(&cfg, nullptr, &front);
    ASSERT_NE(l, nullptr);
    ldisc_send_bytes(l, "abc", 3, 1);
    ldisc_send_bytes(l, "\r", -1, 1);
    ldisc_send_reply(l, "x", 1);
    ldisc_send_reply_codepage(l, -1, "\033[0n", 4);
    EXPECT_EQ(front.echoed, "");
    EXPECT_EQ(front.sent, "abc\rx\033[0n");

    front.sent.clear();
    cfg.LocalEcho = cfg.LocalEdit = FORCE_ON;
    ldisc_send_bytes(l, "abd", 3, 1);
    ldisc_send_bytes(l, "\x7f", -1, 1);
    ldisc_send_bytes(l, "c", 1, 1);
    ldisc_send_reply(l, "\033[0n", 4);
    ldisc_send_bytes(l, "\r", -1, 1);
    EXPECT_EQ(front.echoed, "abd\b \bc\r\n");
    EXPECT_EQ(front.sent, "\033[0nabc\r");  // the reply at once, the line at its end
    ldisc_close(l);

    Ldisc *alone = ldisc_open(&cfg, nullptr, nullptr);
    ldisc_send_bytes(alone, "abc\r", 4, 1);
    ldisc_send_reply(alone, "x", 1);
    ldisc_close(alone);
}

}  // namespace

namespace {

// A peer that sends whatever it receives straight back, as a remote echo
// does, while the terminal is still interpreting.
struct EchoingPeer final : LdiscTarget {
    explicit EchoingPeer(Terminal *t) : term(t) {}
    void send(std::string_view data) override {
        const char *answer = !data.empty() && data[0] == '\033' ? "X" : "";
        terminal_input(term, 0, answer, int(std::strlen(answer)));
    }
    void special(SpecialCode) override {}
    bool local_mode(LocalMode) const override { return false; }
    void echo(std::string_view) override {}
    Terminal *term;
};

TEST(LineDiscipline, EchoedRepliesQueueBehindTheOutput) {
    TermFixture f(4, 30, 10);
    EchoingPeer peer(f.term);
    ldisc_close(f.ldisc);
    f.ldisc = ldisc_open(&f.cfg, f.term, &peer);
    f.feed("A\033[cB");
    EXPECT_EQ(f.row(0), "ABX");
    terminal_process_input(f.term);
    EXPECT_EQ(f.row(0), "ABX");
}

}  // namespace
