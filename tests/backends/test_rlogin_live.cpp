// The Rlogin backend through the headless driver: against in.rlogind on a
// loopback port, and against a peer the test plays for the exact bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "backends/peers.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/testsupport.h"

namespace {

const char *const rlogind = "/usr/sbin/in.rlogind";
const char *const socat = "/usr/bin/socat";

class RloginBase : public ::testing::Test {
  protected:
    // The terminal type, speed and 80 by 24 size set here are what the live test later reads back
    // from the remote shell.
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_RLOGIN;
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
        str_to_field(cfg.TerminalType, "vt220");
        str_to_field(cfg.TerminalSpeed, "38400,38400");
    }
    void TearDown() override { loop_cancel_all(); }
    ScopedConfigDir dir;
    Config cfg{};
    HeadlessSession session;
};

class RloginLive : public RloginBase {
  protected:
    void SetUp() override {
        RloginBase::SetUp();
        // The programs and root are checked before the test user is asked for, so a machine that
        // skips for those reasons gets no new account.
        if (!have_program(rlogind) || !have_program(socat))
            GTEST_SKIP() << "peer missing: rsh-redone-server socat (in.rlogind, socat)";
        if (!is_root())
            GTEST_SKIP() << "needs root: rlogin comes from a privileged source port";
        std::string why = ensure_test_user();
        if (!why.empty())
            GTEST_SKIP() << why;
        // The server trusts root from this machine for the test user.
        std::string rhosts = test_user_home() + "/.rhosts";
        {
            // The inner block closes the stream, so the contents are on file before the owner and
            // mode change and before the server reads them.
            std::ofstream f(rhosts);
            f << "127.0.0.1 root\nlocalhost root\n";
        }
        // The file was written by root, but the usual .rhosts check ignores one that belongs to
        // somebody other than the login user or root, or that others can write to.
        ASSERT_EQ(run_shell("chown " + std::string(TEST_USER) + " " + rhosts + " && chmod 600 " +
                            rhosts),
                  0);
        int port = free_loopback_port();
        // Here socat does the work of inetd. With fork, a child serves each connection and the
        // listener survives it; with nofork, rlogind replaces that child and holds the socket
        // itself, with no relay between it and the client.
        ASSERT_TRUE(server.start({socat,
                                  "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                  std::string("EXEC:") + rlogind + ",nofork"},
                                 log.path() + "/socat.log"));
        // The port was merely free when chosen, and the server binds it in another process, so
        // connecting before this succeeds could be refused.
        ASSERT_TRUE(wait_listening(port, 5000));
        cfg.PortNumber = port;
        str_to_field(cfg.LocalUserName, "root");
        str_to_field(cfg.UserName, TEST_USER);
    }
    // Also runs when SetUp skipped, so either stop may find nothing started. The session ends
    // before its server does, and the loop is cleared last.
    void TearDown() override {
        session.stop();
        server.stop();
        RloginBase::TearDown();
    }
    // The remote terminal echoes the typed line, so the expected text must not occur in the
    // command itself, or the wait could succeed before the command has run.
    bool run(const std::string &line, const std::string &expect) {
        session.send(line + "\r");
        return session.wait_for(expect, 10000);
    }
    TempDir log;
    PeerProcess server;
};

TEST_F(RloginLive, TrustedLoginWithTerminalAndWindowSize) {
    ASSERT_EQ(session.start(cfg), "");
    ASSERT_TRUE(session.wait_for("$ ", 15000)) << session.received();
    // The echoed command contains IN$((2+3))SIDE, so IN5SIDE can only come from the shell having
    // evaluated it. The prompt is replaced in the same line.
    session.send("PS1=RDY: ; echo IN$((2+3))SIDE\r");
    ASSERT_TRUE(session.wait_for("IN5SIDE", 10000)) << session.received();
    EXPECT_TRUE(run("echo T=$TERM U=$USER.", "T=vt220 U=ravoktest."));
    EXPECT_TRUE(run("stty speed", "38400"));
    // The server asked for the size right after the handshake.
    EXPECT_TRUE(run("stty size", "24 80"));
    // Resize takes columns first while stty prints rows first, hence "30 100" for 100 by 30.
    session.resize(100, 30);
    EXPECT_TRUE(run("stty size", "30 100"));
    session.resize(132, 43);
    EXPECT_TRUE(run("stty size", "43 132"));
    EXPECT_TRUE(session.has_event("Connecting to 127.0.0.1 port " + std::to_string(cfg.PortNumber)));
    // Leaving the shell makes the server close the connection, which has to count as a normal end,
    // with no fatal message.
    session.send("exit\r");
    EXPECT_TRUE(session.run_until([&] { return session.closed(); }, 10000));
    EXPECT_EQ(session.fatal(), "");
}

std::string size_record(int cols, int rows) {
    // The second hex escape ends at the first "s", which is not a hex digit, so the literal is
    // exactly four bytes.
    std::string s = "\xff\xffss";
    // High byte before low, rows before columns: 132 by 43 gives 00 2B 00 84, then four zeros.
    for (int v : {rows >> 8, rows & 0xFF, cols >> 8, cols & 0xFF, 0, 0, 0, 0})
        s += char(v);
    return s;
}

TEST_F(RloginBase, HandshakeFromAPrivilegedPortAndSizeOnlyWhenAsked) {
    // Built on the base fixture, this test needs root for a source port below 1024 but neither
    // rlogind nor socat.
    if (!is_root())
        GTEST_SKIP() << "needs root: a privileged source port";
    ScriptedPeer peer;
    cfg.PortNumber = peer.port();
    str_to_field(cfg.LocalUserName, "alice");
    str_to_field(cfg.UserName, "bob");
    ASSERT_EQ(session.start(cfg), "");
    const std::string hello("\0alice\0bob\0vt220/38400\0", 23);
    // Waiting for at least the full length, then comparing exactly, also catches surplus bytes
    // that arrive with the handshake.
    ASSERT_TRUE(session.run_until([&] { return peer.got.size() >= hello.size(); }, 5000));
    EXPECT_EQ(peer.got, hello);
    EXPECT_GT(peer.peer_port(), 0);
    EXPECT_LE(peer.peer_port(), 1023);

    // Before the server asks, a size record would be read as typed input.
    session.resize(100, 30);
    // The condition is never true, so the loop runs for the whole 200 ms and a record sent too
    // early has time to reach the peer.
    session.run_until([] { return false; }, 200);
    EXPECT_EQ(peer.got, hello);

    // The ordinary zero that accepts the handshake goes first, then the urgent byte that asks for
    // the size. The answer carries the 100 by 30 set earlier.
    peer.send(std::string("\0", 1));
    peer.send_urgent('\x80');
    EXPECT_TRUE(session.run_until([&] { return peer.got == hello + size_record(100, 30); }, 5000))
        << peer.got.size();
    // The peer's buffer is never emptied, so the expected value grows to the handshake plus both
    // records in order.
    session.resize(132, 43);
    EXPECT_TRUE(session.run_until(
        [&] { return peer.got == hello + size_record(100, 30) + size_record(132, 43); }, 5000));
    peer.send("shown");
    EXPECT_TRUE(session.wait_for("shown", 5000));
    EXPECT_EQ(session.received(), "shown");  // the acknowledging zero is not
}

}  // namespace
