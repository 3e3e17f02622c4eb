// The Telnet backend driven through its plug with byte strings over a fake
// socket: negotiation, data transparency, subnegotiations, specials, and
// hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/fakesocket.h"
#include "backends/telnet.h"
#include "config/settings.h"
#include "session/backend.h"
#include "support/fakeservices.h"
#include "support/testsupport.h"

namespace {

enum {
    IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249, EL = 248,
    EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242, NOP = 241, SE = 240,
    EOR = 239, ABORT = 238, SUSP = 237, TEOF = 236,
};
enum { BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, TSPEED = 32, OLDENV = 36, NEWENV = 39 };

class TelnetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
    }
    void TearDown() override { t.reset(); }
    void open() {
        t = telnet_new(services, cfg);
        telnet_begin(t.get(), &sock);
    }
    // Opens and forgets the opening requests.
    void open_quiet() {
        open();
        sock.take();
        services.events.clear();
    }
    void recv(const std::string &s, int urgent = 0) {
        plug_receive(telnet_plug(t.get()), urgent, s.data(), int(s.size()));
    }
    size_t send(const std::string &s) { return t->send(s); }
    bool logged(const std::string &line) const {
        for (const std::string &e : services.events)
            if (e == line)
                return true;
        return false;
    }

    ScopedConfigDir dir;
    Config cfg{};
    FakeSocket sock;
    FakeServices services;
    std::unique_ptr<Backend> t;
    std::string &shown = services.output;
    std::vector<std::string> &events = services.events;
    size_t &backlog = services.backlog;
    std::string fatal() const { return services.fatals.empty() ? "" : services.fatals.back(); }
};

TEST_F(TelnetTest, ActiveStartAsksForTheBasicOptions) {
    open();
    EXPECT_EQ(sock.out, bytes({IAC, WILL, NAWS, IAC, WILL, TSPEED, IAC, WILL, TTYPE, IAC, WILL,
                               NEWENV, IAC, DO, ECHO, IAC, WILL, SGA, IAC, DO, SGA}));
    EXPECT_EQ(sock.writes.size(), 7u);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "client:\tWILL NAWS", "client:\tWILL TSPEED", "client:\tWILL TTYPE",
                          "client:\tWILL NEW_ENVIRON", "client:\tDO ECHO", "client:\tWILL SGA",
                          "client:\tDO SGA"}));
    EXPECT_EQ(t->exit_status(), -1);
    EXPECT_EQ(t->socket(), &sock);
}

TEST_F(TelnetTest, PassiveStartWaitsForTheServer) {
    cfg.PassiveTelnet = 1;
    open();
    EXPECT_EQ(sock.out, "");
    // The server's first request is answered, then we ask for the basics.
    recv(bytes({IAC, DO, NAWS}));
    EXPECT_EQ(sock.take(), bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, IAC, DO,
                                  ECHO, IAC, WILL, SGA, IAC, DO, SGA}));
    EXPECT_TRUE(logged("server:\tDO NAWS"));
    EXPECT_TRUE(logged("client:\tSB NAWS 80,24"));
    // Only once.
    recv(bytes({IAC, WILL, ECHO}));
    EXPECT_EQ(sock.take(), "");
}

TEST_F(TelnetTest, OptionAnswersFollowTheTable) {
    struct Case {
        std::vector<int> from_server;
        std::string answer;
    } cases[] = {
        // No row: refuse what is offered, ignore what is withdrawn.
        {{DO, 99}, bytes({IAC, WONT, 99})},
        {{WILL, 99}, bytes({IAC, DONT, 99})},
        {{WONT, 99}, ""},
        {{DONT, 99}, ""},
        // Requested and accepted: nothing more to say (NAWS sends the size).
        {{WILL, ECHO}, ""},
        {{DO, NAWS}, bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE})},
        // Inactive rows are asked for when the server offers them.
        {{DO, BINARY}, bytes({IAC, WILL, BINARY})},
        {{WILL, BINARY}, bytes({IAC, DO, BINARY})},
        // A refusal of something requested is taken silently.
        {{DONT, TSPEED}, ""},
    };
    for (const Case &c : cases) {
        open_quiet();
        std::string in = bytes({IAC});
        for (int b : c.from_server)
            in += char(b);
        recv(in);
        EXPECT_EQ(sock.take(), c.answer) << c.from_server[0] << " " << c.from_server[1];
        t.reset();
    }
}

TEST_F(TelnetTest, UnknownOptionsAreLoggedByName) {
    open_quiet();
    recv(bytes({IAC, DO, 99, IAC, WILL, 29, IAC, DO, 140}));
    EXPECT_TRUE(logged("server:\tDO <unknown>"));
    EXPECT_TRUE(logged("client:\tWONT <unknown>"));
    EXPECT_TRUE(logged("server:\tWILL <unknown>"));  // 29 has no name
    EXPECT_TRUE(logged("server:\tDO PRAGMA_HEARTBEAT"));
    EXPECT_STREQ(telnet_option_name(49), "FORWARD_X");
    EXPECT_STREQ(telnet_option_name(255), "EXOPL");
}

TEST_F(TelnetTest, OnlyOneKindOfEnvironmentIsEverUsed) {
    open_quiet();
    recv(bytes({IAC, DONT, NEWENV}));
    EXPECT_EQ(sock.take(), bytes({IAC, WILL, OLDENV}));
    recv(bytes({IAC, DO, OLDENV}));
    EXPECT_EQ(sock.take(), "");
    recv(bytes({IAC, DO, NEWENV}));
    EXPECT_EQ(sock.take(), bytes({IAC, WONT, NEWENV}));

    // The order some servers use: NEW first, then OLD as well. OLD is then
    // refused, so the two never run at once.
    t.reset();
    open_quiet();
    recv(bytes({IAC, DO, NEWENV, IAC, DO, OLDENV}));
    EXPECT_EQ(sock.take(), bytes({IAC, WONT, OLDENV}));
}

TEST_F(TelnetTest, EchoAndEditingFollowTheServer) {
    open_quiet();
    EXPECT_TRUE(t->local_mode(LocalMode::Echo));
    EXPECT_TRUE(t->local_mode(LocalMode::Edit));
    recv(bytes({IAC, WILL, ECHO, IAC, WILL, SGA}));
    EXPECT_FALSE(t->local_mode(LocalMode::Echo));
    EXPECT_FALSE(t->local_mode(LocalMode::Edit));
    recv(bytes({IAC, WONT, ECHO}));
    EXPECT_EQ(sock.take(), bytes({IAC, DONT, ECHO}));
    EXPECT_TRUE(t->local_mode(LocalMode::Echo));
}

TEST_F(TelnetTest, ReceivedDataIsUnescaped) {
    struct Case {
        std::string in, shown;
    } cases[] = {
        {bytes({'a', IAC, IAC, 'b'}), bytes({'a', 255, 'b'})},
        {bytes({'a', 13, 0, 'b'}), bytes({'a', 13, 'b'})},
        {bytes({13, 10}), bytes({13, 10})},
        {bytes({0, 'x'}), bytes({0, 'x'})},  // NUL outside CR NUL is data
        {bytes({IAC, NOP, 'z', IAC, GA}), "z"},
    };
    for (const Case &c : cases) {
        open_quiet();
        shown.clear();
        recv(c.in);
        EXPECT_EQ(shown, c.shown);
        t.reset();
    }
}

TEST_F(TelnetTest, CrNulSplitAcrossReadsAndBinaryCr) {
    open_quiet();
    recv(bytes({'a', 13}));
    recv(bytes({0, 'b'}));
    EXPECT_EQ(shown, bytes({'a', 13, 'b'}));
    // With the server's BINARY on, a NUL after CR is data.
    recv(bytes({IAC, WILL, BINARY}));
    shown.clear();
    recv(bytes({13, 0}));
    EXPECT_EQ(shown, bytes({13, 0}));
}

// The terminal's quick paths need text in runs: a read becomes one piece of
// output however many CR NUL pairs, doubled 0xFF bytes and commands it holds.
TEST_F(TelnetTest, EachReadReachesTheTerminalInOnePiece) {
    open_quiet();
    std::string line = "total 48" + bytes({13, 0}) + "\n";
    std::string read;
    for (int i = 0; i < 40; i++)
        read += line;
    read += bytes({IAC, IAC, IAC, NOP, IAC, WILL, 99}) + "end";
    int before = services.received_calls;
    recv(read);
    EXPECT_EQ(services.received_calls, before + 1);
    std::string want;
    for (int i = 0; i < 40; i++)
        want += "total 48\r\n";
    EXPECT_EQ(shown, want + "\xff" "end");
    // A CR at the end of a read waits to see whether a NUL follows.
    shown.clear();
    recv("abc\r");
    recv(bytes({0}) + "d");
    EXPECT_EQ(shown, "abc\rd");
}

TEST_F(TelnetTest, SynchDiscardsUpToTheDataMark) {
    open_quiet();
    recv("lost", 1);
    recv(bytes({'x', DM, 'y'}));
    EXPECT_EQ(shown, "y");
    shown.clear();
    recv("gone", 2);
    recv(bytes({'q', IAC, DM, 'k'}));
    EXPECT_EQ(shown, "k");
}

TEST_F(TelnetTest, TerminalTypeAndSpeedAreAnswered) {
    str_to_field(cfg.TerminalType, "xterm-256color");
    str_to_field(cfg.TerminalSpeed, "9600,9600");
    open_quiet();
    recv(bytes({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, TTYPE, 0}) + "XTERM-256COLOR" + bytes({IAC, SE}));
    EXPECT_TRUE(logged("server:\tSB TTYPE SEND"));
    EXPECT_TRUE(logged("client:\tSB TTYPE IS XTERM-256COLOR"));
    recv(bytes({IAC, SB, TSPEED, 1, IAC, SE}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, TSPEED, 0}) + "9600,9600" + bytes({IAC, SE}));
    EXPECT_TRUE(logged("server:\tSB TSPEED SEND"));
    EXPECT_TRUE(logged("client:\tSB TSPEED IS 9600,9600"));
    // Anything else in them is only logged.
    recv(bytes({IAC, SB, TTYPE, 1, 1, IAC, SE, IAC, SB, TSPEED, IAC, SE}));
    EXPECT_EQ(sock.take(), "");
    EXPECT_TRUE(logged("server:\tSB TTYPE <something weird>\r\n"));
    EXPECT_TRUE(logged("server:\tSB TSPEED <something weird>"));
}

TEST_F(TelnetTest, EnvironmentIsSentInTheAskedOrder) {
    const char env[] = "LANG\ten_GB\0DISPLAY\0";  // the second has no value
    std::memcpy(cfg.Environment, env, sizeof env);
    str_to_field(cfg.UserName, "bob");
    struct Case {
        int option;
        int rfc;
        std::string after_send;
        int var, value;
    } cases[] = {
        {NEWENV, 0, "", 0, 1},
        {OLDENV, 0, "", 1, 0},          // BSD order
        {OLDENV, 1, "", 0, 1},          // RFC 1408 order
        {OLDENV, 1, bytes({1}), 1, 0},  // the server's own bytes decide
        {OLDENV, 0, bytes({1, 'X', 0}), 0, 1},
    };
    for (const Case &c : cases) {
        cfg.RFCEnviron = c.rfc;
        open_quiet();
        recv(bytes({IAC, SB, c.option, 1}) + c.after_send + bytes({IAC, SE}));
        std::string want = bytes({IAC, SB, c.option, 0, c.var}) + "LANG" + char(c.value) +
                           "en_GB" + char(c.var) + "DISPLAY" + char(c.value) + char(c.var) +
                           "USER" + char(c.value) + "bob" + bytes({IAC, SE});
        EXPECT_EQ(sock.writes.size(), 1u);  // one write for the whole answer
        EXPECT_EQ(sock.take(), want) << c.option << " " << c.rfc;
        const char *name = c.option == NEWENV ? "NEW_ENVIRON" : "OLD_ENVIRON";
        EXPECT_TRUE(logged(std::string("server:\tSB ") + name + " SEND"));
        EXPECT_TRUE(logged(std::string("client:\tSB ") + name + " IS USER=bob <stuff>"));
        t.reset();
    }
}

TEST_F(TelnetTest, EmptyEnvironmentSaysNothing) {
    open_quiet();
    recv(bytes({IAC, SB, NEWENV, 1, IAC, SE}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, NEWENV, 0, IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB NEW_ENVIRON IS <nothing>"));
    // Not a SEND: no answer.
    recv(bytes({IAC, SB, NEWENV, 2, IAC, SE, IAC, SB, NEWENV, IAC, SE}));
    EXPECT_EQ(sock.take(), "");
}

TEST_F(TelnetTest, WindowSizeIsSentOnlyWhileNawsIsOn) {
    open_quiet();
    t->resize(100, 30);
    EXPECT_EQ(sock.take(), "");  // not agreed yet
    recv(bytes({IAC, DO, NAWS}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE}));
    t->resize(255, 300);
    EXPECT_EQ(sock.take(), bytes({IAC, SB, NAWS, 0, 255, 255, 1, 44, IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB NAWS 255,300"));
    recv(bytes({IAC, DONT, NAWS}));
    EXPECT_EQ(sock.take(), bytes({IAC, WONT, NAWS}));
    t->resize(80, 24);
    EXPECT_EQ(sock.take(), "");
}

TEST_F(TelnetTest, UserDataIsEscaped) {
    open_quiet();
    send(bytes({'a', 255, 'b', 13, 10, 13}));
    EXPECT_EQ(sock.out, bytes({'a', 255, 255, 'b', 13, 0, 10, 13, 0}));
    EXPECT_EQ(sock.writes, (std::vector<std::string>{"a", bytes({255, 255}), "b",
                                                     bytes({13, 0}), "\n", bytes({13, 0})}));
    sock.take();
    recv(bytes({IAC, DO, BINARY}));  // our BINARY on: CR goes alone
    sock.take();
    send(bytes({13, 255}));
    EXPECT_EQ(sock.out, bytes({13, 255, 255}));
}

TEST_F(TelnetTest, SpecialCommandsSendTheirBytes) {
    open_quiet();
    struct Case {
        SpecialCode code;
        std::string sent;
    } cases[] = {
        {SC_ARE_YOU_THERE, bytes({IAC, AYT})}, {SC_BREAK, bytes({IAC, BRK})},
        {SC_ERASE_CHAR, bytes({IAC, EC})},     {SC_ERASE_LINE, bytes({IAC, EL})},
        {SC_GO_AHEAD, bytes({IAC, GA})},       {SC_NOP, bytes({IAC, NOP})},
        {SC_ABORT_PROCESS, bytes({IAC, ABORT})}, {SC_ABORT_OUTPUT, bytes({IAC, AO})},
        {SC_INTERRUPT, bytes({IAC, IP})},      {SC_SUSPEND, bytes({IAC, SUSP})},
        {SC_END_OF_RECORD, bytes({IAC, EOR})}, {SC_END_OF_FILE, bytes({IAC, TEOF})},
        {SC_END_OF_LINE, "\r\n"},              {SC_PING, ""},  // SGA not agreed yet
        {SC_SIGINT, ""},                       {SC_SEPARATOR, ""},
    };
    for (const Case &c : cases) {
        t->special(c.code);
        EXPECT_EQ(sock.take(), c.sent) << c.code;
    }
    t->special(SC_SYNCH);
    EXPECT_EQ(sock.take(), bytes({IAC}));
    EXPECT_EQ(sock.urgent, bytes({DM}));

    recv(bytes({IAC, WILL, SGA, IAC, WILL, ECHO, IAC, DO, BINARY}));
    sock.take();
    t->special(SC_PING);
    EXPECT_EQ(sock.take(), bytes({IAC, NOP}));
    t->special(SC_END_OF_LINE);
    EXPECT_EQ(sock.take(), "\r");
    t->special(SC_LOCAL_ECHO);
    EXPECT_EQ(sock.take(), bytes({IAC, DONT, ECHO}));
    t->special(SC_LOCAL_ECHO);  // no longer active
    EXPECT_EQ(sock.take(), "");
    recv(bytes({IAC, WONT, ECHO}));  // our DONT is answered
    t->special(SC_REMOTE_ECHO);
    EXPECT_EQ(sock.take(), bytes({IAC, DO, ECHO}));
}

TEST_F(TelnetTest, SpecialMenu) {
    open_quiet();
    const SpecialEntry *list = t->specials();
    std::vector<std::string> names;
    for (; list->code != SC_END_MENU; list++)
        names.push_back(list->name ? list->name : "-");
    EXPECT_EQ(names, (std::vector<std::string>{"Are You There", "Break", "Synch",
                                               "Erase Character", "Erase Line", "Go Ahead",
                                               "No Operation", "-", "Abort Process",
                                               "Abort Output", "Interrupt Process",
                                               "Suspend Process", "-", "End Of Record",
                                               "End Of File"}));
}

TEST_F(TelnetTest, FlowControlFreezesOnTheTerminalsBacklog) {
    open_quiet();
    backlog = 5000;
    recv("x");
    EXPECT_TRUE(sock.frozen);
    t->unblock(4096);
    EXPECT_FALSE(sock.frozen);
    t->unblock(4097);
    EXPECT_TRUE(sock.frozen);
    sock.backlog = 1234;
    EXPECT_EQ(send("q"), 1234u);
    EXPECT_EQ(t->queued_bytes(), 1234u);
    plug_sent(telnet_plug(t.get()), 7);
    EXPECT_EQ(t->queued_bytes(), 7u);
}

TEST_F(TelnetTest, ClosingWithAndWithoutAnError) {
    open_quiet();
    EXPECT_EQ(plug_closing(telnet_plug(t.get()), "Network error: Connection reset by peer", 10054, 0), 0);
    EXPECT_TRUE(sock.closed);
    EXPECT_EQ(fatal(), "Network error: Connection reset by peer");
    EXPECT_TRUE(logged("Network error: Connection reset by peer"));
    EXPECT_EQ(t->exit_status(), 0);
    EXPECT_EQ(t->socket(), nullptr);
    // Without a socket nothing is sent and the size is only stored.
    EXPECT_EQ(send("x"), 0u);
    t->special(SC_BREAK);
    t->resize(90, 20);

    t.reset();
    services.fatals.clear();
    FakeSocket other;
    t = telnet_new(services, cfg);
    telnet_begin(t.get(), &other);
    EXPECT_EQ(plug_closing(telnet_plug(t.get()), nullptr, 0, 0), 0);
    EXPECT_EQ(fatal(), "");
}

TEST_F(TelnetTest, ReconfigureChangesLaterAnswers) {
    open_quiet();
    Config next = cfg;
    str_to_field(next.TerminalType, "vt100");
    t->reconfigure(next);
    recv(bytes({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, TTYPE, 0}) + "VT100" + bytes({IAC, SE}));
}

// Hostile servers: the session must keep working and memory stay bounded.

TEST_F(TelnetTest, EndlessSubnegotiationStaysBounded) {
    open_quiet();
    recv(bytes({IAC, SB, TTYPE}));
    std::string junk(65536, 'A');
    junk[100] = char(IAC);  // a doubled IAC inside is still data
    junk[101] = char(IAC);
    for (int i = 0; i < 64; i++)
        recv(junk);
    EXPECT_LE(telnet_sb_capacity(t.get()), TELNET_SB_LIMIT);
    EXPECT_EQ(shown, "");
    recv(bytes({IAC, SE}) + "after");
    EXPECT_EQ(shown, "after");
    EXPECT_EQ(sock.take(), "");  // the oversized request is not answered
    EXPECT_TRUE(logged("server:\tSB TTYPE longer than 4096 bytes, ignored"));
    // The next one is handled normally.
    recv(bytes({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_NE(sock.take(), "");
}

TEST_F(TelnetTest, TruncatedSubnegotiationResumesAcrossReads) {
    open_quiet();
    recv(bytes({IAC, SB}));
    recv(bytes({TSPEED}));
    recv(bytes({1, IAC}));
    EXPECT_EQ(sock.out, "");
    recv(bytes({SE, 'o', 'k'}));
    EXPECT_EQ(sock.take(), bytes({IAC, SB, TSPEED, 0}) + "38400,38400" + bytes({IAC, SE}));
    EXPECT_EQ(shown, "ok");
    // A truncated command at the end of a read is completed by the next.
    recv(bytes({IAC}));
    recv(bytes({DO}));
    recv(bytes({77}));
    EXPECT_EQ(sock.take(), bytes({IAC, WONT, 77}));
}

TEST_F(TelnetTest, OptionStormsAnswerAtMostOncePerCommand) {
    open_quiet();
    std::string storm;
    for (int i = 0; i < 2000; i++) {
        storm += bytes({IAC, WILL, ECHO, IAC, WONT, ECHO, IAC, DO, i % 256, IAC, DONT, NAWS});
        storm += bytes({IAC, DO, NAWS, IAC, WILL, i % 256});
    }
    recv(storm);
    size_t commands = 6 * 2000;
    EXPECT_LE(sock.out.size(), commands * 12);  // a NAWS answer is the longest
    sock.take();
    shown.clear();
    recv("still here");
    EXPECT_EQ(shown, "still here");
    EXPECT_LE(events.size(), 3 * commands);
}

TEST_F(TelnetTest, AlwaysReadyForData) {
    open_quiet();
    EXPECT_TRUE(t->ready());
}

// Everything one read makes the client say goes in one write, in order.
TEST_F(TelnetTest, AnswersToOneReadLeaveInOneWrite) {
    open_quiet();
    std::string flood, expected;
    for (int i = 0; i < 1000; i++) {
        int opt = 100 + i % 50;  // options the client has no row for
        flood += bytes({IAC, DO, opt, IAC, WILL, opt});
        expected += bytes({IAC, WONT, opt, IAC, DONT, opt});
    }
    recv(flood);
    ASSERT_EQ(sock.writes.size(), 1u);
    EXPECT_EQ(sock.take(), expected);
    // A subnegotiation answer and an option answer of one read, in order.
    recv(bytes({IAC, SB, TTYPE, 1, IAC, SE, IAC, DO, 99}));
    ASSERT_EQ(sock.writes.size(), 1u);
    EXPECT_EQ(sock.take(), bytes({IAC, SB, TTYPE, 0}) + "XTERM" + bytes({IAC, SE, IAC, WONT, 99}));
    // What the user sends outside a read goes at once.
    send("ls");
    EXPECT_EQ(sock.take(), "ls");
}

// A flood of option commands is answered in full, but only the first of a
// read go to the event log, with one line for the rest.
TEST_F(TelnetTest, AFloodOfOptionCommandsIsLoggedInShort) {
    open_quiet();
    std::string flood;
    for (int i = 0; i < 1000; i++)
        flood += bytes({IAC, DO, 150});
    recv(flood);
    EXPECT_EQ(sock.take().size(), 3000u);
    int server = 0, client = 0;
    for (const std::string &e : events) {
        server += e == "server:\tDO <unknown>";
        client += e == "client:\tWONT <unknown>";
    }
    EXPECT_EQ(server, TELNET_LOGGED_OPTIONS_PER_READ);
    EXPECT_EQ(client, TELNET_LOGGED_OPTIONS_PER_READ);
    EXPECT_TRUE(logged("server:\t" + std::to_string(1000 - TELNET_LOGGED_OPTIONS_PER_READ) +
                       " more option commands, not logged"));
    // The next read starts afresh.
    events.clear();
    recv(bytes({IAC, WILL, 151, IAC, DO, 152}));
    EXPECT_EQ(events, (std::vector<std::string>{"server:\tWILL <unknown>", "client:\tDONT <unknown>",
                                                "server:\tDO <unknown>", "client:\tWONT <unknown>"}));
}

}  // namespace
