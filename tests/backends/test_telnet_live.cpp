// The Telnet backend through the headless driver: against inetutils-telnetd
// on a loopback port (started and stopped here), and against a peer the test
// plays when the exact bytes on the wire matter.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "backends/peers.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/testsupport.h"
#include "session/ldisc.h"

namespace {

// Exercises the Telnet backend through a headless session in two settings that share one base
// fixture, which prepares networking and a default configuration. In the live setting, socat
// listens on a free loopback port and runs telnetd for a connection; the tests log in, type shell
// commands and judge the backend by shell output and the event log. In the wire setting, the
// session talks to a scripted peer, and the tests compare the raw bytes it collected. Settings go
// into cfg before the session starts, because start() takes them from there.
const char *const telnetd = "/usr/sbin/telnetd";
const char *const socat = "/usr/bin/socat";

// The entries contain NUL bytes, so the caller passes the size instead of relying on string
// length. Clearing the field first leaves zeros after the copied entries; size must not exceed the
// field, as nothing here checks it.
void set_environment(Config &cfg, const char *entries, size_t size) {
    std::memset(cfg.Environment, 0, sizeof cfg.Environment);
    std::memcpy(cfg.Environment, entries, size);
}

class TelnetBase : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_TELNET;
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
    }
    void TearDown() override { loop_cancel_all(); }
    ScopedConfigDir dir;
    Config cfg{};
};

// --- against the real server ---

class TelnetLive : public TelnetBase {
  protected:
    void SetUp() override {
        TelnetBase::SetUp();
        // Each skip returns from SetUp at once, and googletest then leaves out the test body but
        // still calls TearDown.
        if (!have_program(telnetd) || !have_program(socat))
            GTEST_SKIP() << "peer missing: inetutils-telnetd socat";
        if (!is_root())
            GTEST_SKIP() << "needs root: telnetd runs /bin/login";
        std::string why = ensure_test_user();
        if (!why.empty())
            GTEST_SKIP() << why;
        int port = free_loopback_port();
        // With fork, socat serves more than one connection, which the repeated login in the speed
        // check needs. With nofork, telnetd takes over socat's child process and gets the socket
        // itself as its standard input and output.
        ASSERT_TRUE(server.start({socat, "TCP-LISTEN:" + std::to_string(port) +
                                             ",bind=127.0.0.1,reuseaddr,fork",
                                  std::string("EXEC:") + telnetd + " --accept-env=RAVOK_X,nofork"},
                                 log.path() + "/socat.log"));
        ASSERT_TRUE(wait_listening(port, 5000));
        cfg.PortNumber = port;
        str_to_field(cfg.TerminalType, "vt220");
        str_to_field(cfg.TerminalSpeed, "9600,9600");
        str_to_field(cfg.UserName, TEST_USER);
        // sizeof counts the written NUL and the literal's own terminator: 7 + 1 + 6 + 2 = 16
        // bytes, so the entry is followed by an empty string.
        const char env[] = "RAVOK_X\tenvval\0";
        set_environment(cfg, env, sizeof env);
    }
    // Runs even when SetUp skipped or failed. The client session ends before its server is
    // stopped, and the base cancels what is left on the loop last.
    void TearDown() override {
        session.stop();
        server.stop();
        TelnetBase::TearDown();
    }

    // Through login to a shell with a prompt of our own.
    void login() {
        ASSERT_EQ(session.start(cfg), "");
        // Both prompts are accepted because the user name also travels in the environment
        // negotiation, so the server may go straight to the password.
        ASSERT_TRUE(session.run_until(
            [&] {
                const std::string &r = session.received();
                return r.find("login: ") != std::string::npos ||
                       r.find("Password:") != std::string::npos;
            },
            15000))
            << session.received();
        if (session.received().find("Password:") == std::string::npos) {
            session.send(std::string(TEST_USER) + "\r");
            ASSERT_TRUE(session.wait_for("Password:", 10000)) << session.received();
        }
        // Old output is dropped so that the "$ " awaited below can only come from after the
        // password was sent.
        session.clear_received();
        session.send(std::string(TEST_PASSWORD) + "\r");
        // Input typed ahead of the shell may be flushed: wait for its prompt.
        ASSERT_TRUE(session.wait_for("$ ", 15000)) << session.received();
        // The terminal echoes the typed line, which holds LOGGED$((20+3))IN; only the shell's
        // evaluation produces LOGGED23IN. The other markers with arithmetic work the same way.
        session.send("PS1=RDY: ; echo LOGGED$((20+3))IN\r");
        ASSERT_TRUE(session.wait_for("LOGGED23IN", 15000)) << session.received();
    }
    // Received text is not cleared here, so expect must be something that neither the echoed line
    // nor earlier output contains.
    bool run(const std::string &line, const std::string &expect, int ms = 10000) {
        session.send(line + "\r");
        return session.wait_for(expect, ms);
    }

    TempDir log;
    PeerProcess server;
    HeadlessSession session;
};

TEST_F(TelnetLive, LoginCarriesTheNegotiatedValues) {
    login();
    EXPECT_TRUE(run("echo T=$TERM X=$RAVOK_X U=$USER.", "T=vt220 X=envval U=ravoktest."))
        << session.received();
    EXPECT_TRUE(run("stty size", "24 80")) << session.received();
    // telnetd sets the speed it was told on its side of the pty while login
    // starts on the other, and login's restore of the terminal settings can
    // undo it now and then: a fresh login gets another go.
    bool speed = false;
    for (int attempt = 0; attempt < 3 && !speed; attempt++) {
        if (attempt > 0) {
            session.stop();
            login();
        }
        session.clear_received();
        ASSERT_TRUE(run("stty speed; echo SPEED$((1+1))END", "SPEED2END")) << session.received();
        const std::string &r = session.received();
        size_t at = r.find("9600\r\n");
        // The digit check keeps the tail of a longer number from passing: "19600" ends in 9600 but
        // is preceded by 1.
        speed = at != std::string::npos && at > 0 && !std::isdigit((unsigned char)r[at - 1]);
    }
    EXPECT_TRUE(speed) << session.received();
    // resize() takes columns first, while stty prints rows first, hence "30 100".
    session.resize(100, 30);
    EXPECT_TRUE(run("stty size", "30 100")) << session.received();

    EXPECT_TRUE(session.has_event("Looking up host \"127.0.0.1\""));
    EXPECT_TRUE(session.has_event("Connecting to 127.0.0.1 port " + std::to_string(cfg.PortNumber)));
    // The log is read after the resize, so it holds both NAWS reports. The terminal type appears
    // there in upper case although the configuration and the shell have vt220.
    for (const char *line :
         {"server:\tDO NAWS", "client:\tSB NAWS 80,24", "client:\tSB NAWS 100,30",
          "server:\tSB TTYPE SEND", "client:\tSB TTYPE IS VT220", "server:\tSB TSPEED SEND",
          "client:\tSB TSPEED IS 9600,9600", "server:\tSB NEW_ENVIRON SEND",
          "client:\tSB NEW_ENVIRON IS USER=ravoktest <stuff>", "server:\tWILL ECHO",
          "client:\tWONT OLD_ENVIRON"})
        EXPECT_TRUE(session.has_event(line)) << line;
    // The server echoes, so the line discipline must not.
    EXPECT_FALSE(session.backend()->local_mode(LocalMode::Echo));

    session.send("exit\r");
    EXPECT_TRUE(session.run_until([&] { return session.closed(); }, 10000));
    EXPECT_EQ(session.fatal(), "");
    EXPECT_EQ(session.exit_status(), 0);
}

TEST_F(TelnetLive, PassiveModeWaitsForTheServer) {
    cfg.PassiveTelnet = 1;
    login();
    const auto &ev = session.events();
    // ev.size() stands for "not found yet". If no server line is logged, first_server keeps the
    // largest possible value and the comparison below fails.
    size_t first_server = ev.size(), first_client = ev.size();
    for (size_t i = 0; i < ev.size(); i++) {
        if (first_server == ev.size() && ev[i].rfind("server:", 0) == 0)
            first_server = i;
        if (first_client == ev.size() && ev[i].rfind("client:", 0) == 0)
            first_client = i;
    }
    EXPECT_LT(first_server, first_client);
    EXPECT_TRUE(run("echo T=$TERM.", "T=vt220."));
}

TEST_F(TelnetLive, SpecialCommandsReachTheServer) {
    login();
    // Interrupt Process and Break both end a foreground cat: the prompt
    // comes back.
    for (SpecialCode code : {SC_INTERRUPT, SC_BREAK}) {
        session.send("cat\r");
        // The predicate is never true, so this just runs the loop for 300 ms and gives cat time to
        // start before the special is sent.
        session.run_until([] { return false; }, 300);
        // Drops earlier prompts; otherwise an old RDY: would pass for the one that shows cat has
        // ended.
        session.clear_received();
        session.send_special(code);
        EXPECT_TRUE(session.wait_for("RDY:", 10000)) << code << ": " << session.received();
        EXPECT_TRUE(run("echo CAT$((1+2))END", "CAT3END"));
    }
    session.clear_received();
    session.send_special(SC_ARE_YOU_THERE);
    // telnetd answers Are You There with "[Yes]"; matching its tail is enough.
    EXPECT_TRUE(session.run_until(
        [&] { return session.received().find("es]") != std::string::npos; }, 10000))
        << session.received();
    // After a Synch the server still reads what follows.
    session.send_special(SC_SYNCH);
    EXPECT_TRUE(run("echo SYN$((3+4))C", "SYN7C"));
}

TEST_F(TelnetLive, ByteFFReachesTheServerOnce) {
    login();
    session.send("read -r x; printf '%s' \"$x\" | od -An -tx1\r");
    // Gives read time to take over the terminal, so that the byte is not handled by the shell's
    // own line editing.
    session.run_until([] { return false; }, 300);
    // The literal is split because a hex escape takes every hex digit that follows: "\xffA" would
    // be one oversized character.
    session.send("\xff" "A\r");
    EXPECT_TRUE(session.wait_for("ff 41", 10000)) << session.received();
}

// --- against a peer the test plays ---

class TelnetWire : public TelnetBase {
  protected:
    void SetUp() override {
        TelnetBase::SetUp();
        cfg.PortNumber = peer.port();
        ASSERT_EQ(session.start(cfg), "");
        // Waits for at least 21 bytes of the client's opening negotiation, then discards what
        // came, so the tests search only later traffic.
        ASSERT_TRUE(session.run_until([&] { return peer.got.size() >= 21; }, 5000));
        peer.got.clear();
    }
    void TearDown() override {
        session.stop();
        TelnetBase::TearDown();
    }
    // Searches everything collected since the last clear, at any position, so bytes that arrived
    // earlier can satisfy it too.
    bool peer_gets(const std::string &want) {
        return session.run_until([&] { return peer.got.find(want) != std::string::npos; }, 5000);
    }
    ScriptedPeer peer;
    HeadlessSession session;
};

// Builds wire data from decimal values, including 0, which would end a plain string literal, and
// values above 127.
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int c : bytes)
        s += char(c);
    return s;
}

TEST_F(TelnetWire, SynchSendsTheDataMarkAsUrgentData) {
    session.send("before");
    session.send_special(SC_SYNCH);
    ASSERT_TRUE(session.run_until([&] { return !peer.got_urgent.empty(); }, 5000));
    // The data mark (242) travels as TCP urgent data, while its leading 255 stays in the normal
    // stream. The Are You There that follows must still arrive as an intact pair.
    EXPECT_EQ(peer.got_urgent, b({242}));
    EXPECT_NE(peer.got.find(b({255})), std::string::npos);
    session.send_special(SC_ARE_YOU_THERE);
    EXPECT_TRUE(peer_gets(b({255, 246})));
}

TEST_F(TelnetWire, UserBytesAreEscapedOnTheWire) {
    session.send(b({'a', 255, 'b', 13, 'c'}));
    // 255 introduces Telnet commands, so as data it is doubled; a bare carriage return is followed
    // by NUL. The end-of-line special sends 13, 10 instead.
    EXPECT_TRUE(peer_gets(b({'a', 255, 255, 'b', 13, 0, 'c'})));
    session.send_special(SC_END_OF_LINE);
    EXPECT_TRUE(peer_gets(b({'c', 13, 10})));
}

TEST_F(TelnetWire, OldEnvironmentWhenTheServerRefusesTheNewOne) {
    const char env[] = "K\tv\0";
    // The order matters: the first round negotiates OLD-ENVIRON, and the second relies on that
    // agreement because the connection stays open.
    for (int rfc : {1, 0}) {
        Config c = cfg;
        c.RFCEnviron = rfc;
        set_environment(c, env, sizeof env);
        session.reconfigure(c);
        peer.got.clear();
        if (rfc) {
            peer.send(b({255, 254, 39}));  // DONT NEW-ENVIRON
            ASSERT_TRUE(peer_gets(b({255, 251, 36})));  // WILL OLD-ENVIRON
            peer.send(b({255, 253, 36}));
        }
        peer.send(b({255, 250, 36, 1, 255, 240}));
        // RFCEnviron swaps the two marker codes. With 1 the reply body is 0 'K' 1 'v'; with 0 it
        // is 1 'K' 0 'v'. The 0 before it means IS.
        int var = rfc ? 0 : 1, value = rfc ? 1 : 0;
        EXPECT_TRUE(peer_gets(b({255, 250, 36, 0, var, 'K', value, 'v', 255, 240}))) << rfc;
    }
}

// Enter and the editing keys as the line discipline turns them into
// Telnet commands (keys are special strings: negative length).
TEST_F(TelnetWire, TelnetRetAndTelnetKey) {
    // Each row pairs settings and a key with the expected bytes. For example, "\x03" becomes 255,
    // 244 (Interrupt Process) with TelnetKey on, but stays a plain 3 with it off.
    struct Case {
        int ret, key;
        const char *keys;
        std::string wire;
    } cases[] = {
        {1, 0, "\r", b({13, 10})},
        {0, 0, "\r", b({13, 0})},
        {0, 1, "\x7f", b({255, 247})},
        {0, 1, "\x03", b({255, 244})},
        {0, 1, "\x1a", b({255, 237})},
        {0, 0, "\x03", b({3})},
    };
    for (const Case &c : cases) {
        Config k = cfg;
        k.TelnetRet = c.ret;
        k.TelnetKey = c.key;
        // With local editing and echo forced off, keys are sent at once rather than gathered into
        // a line first.
        k.LocalEdit = FORCE_OFF;
        k.LocalEcho = FORCE_OFF;
        Ldisc *ld = ldisc_open(&k, nullptr, session.session());
        // Needed because a want as short as the single byte 3 could otherwise match bytes left
        // from an earlier row.
        peer.got.clear();
        ldisc_send_bytes(ld, c.keys, -1, 1);
        EXPECT_TRUE(peer_gets(c.wire)) << c.ret << c.key << int(c.keys[0]);
        ldisc_close(ld);
    }
}

}  // namespace
