// The connection layer inside the whole backend against real servers: an
// asyncssh server that logs every session request (and announces odd
// window and packet sizes on request), a paramiko server for break,
// signals and both layouts of exit-signal, and OpenSSH's sshd with a real
// shell on a pseudo-terminal. The login before it is the test's own (see
// loginlayer.h); everything after USERAUTH_SUCCESS is the product's.
#include <gtest/gtest.h>

#include <cstring>

#include <sstream>

#include "config/cmdline.h"
#include "config/settings.h"
#include "crypto/sha256.h"
#include "base/misc.h"
#include "crypto/sshrand.h"
#include "loginlayer.h"
#include "net/posixloop.h"
#include "session/backend.h"
#include "session/posixdriver.h"
#include "sshpeers.h"
#include "support/fakeservices.h"

namespace {

char pattern_byte(size_t i) { return char((i * 7 + i / 251) & 0xFF); }

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

class ConnectionLive : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
    }
    void TearDown() override { b.backend.reset(); }

    void start(int port, const std::string &user, const std::string &password = "") {
        cfg.PortNumber = port;
        b = ssh_start_with(BackendStartArgs{.services = svc, .cfg = cfg, .host = "127.0.0.1", .port = port,
                                            .nodelay = true, .keepalive = false},
                           test_login_makers(user, password, &login));
        ASSERT_EQ(b.error, "");
    }
    // Runs the loop until pred holds, a fatal error, or the end of the
    // connection; `over` records that the backend said the session is over.
    bool run(const std::function<bool()> &pred, int timeout_ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (!svc.fatals.empty() || over || std::chrono::steady_clock::now() > deadline)
                return pred();
            net_poll(20, &over);
        }
        return true;
    }
    bool running() { return conn() && conn()->state() == Ssh2Connection::State::Running; }
    Ssh2Connection *conn() { return login ? login->connection() : nullptr; }
    bool output_has(const std::string &s) { return svc.output.find(s) != std::string::npos; }
    std::string events() const {
        std::string out;
        for (const std::string &e : svc.events)
            out += e + "\n";
        return out;
    }
    std::string why() const { return (svc.fatals.empty() ? std::string() : svc.fatals[0] + "\n") + events(); }

    Config cfg{};
    ScopedConfigDir dir;
    FakeServices svc;
    BackendStart b;
    TestLogin *login = nullptr;
    bool over = false;
};

// ---- asyncssh ----

class AsyncsshSession : public ConnectionLive {
  protected:
    void serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--hostkey-rsa", host_keys().rsa, "--log", "@LOG"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(peer.start("asyncssh_session.py", args), "");
        start(peer.port(), "anyone");
    }
    // The server's log line of one event, or empty.
    std::string logged(const std::string &ev) {
        std::istringstream in(peer.log());
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"ev\": \"" + ev + "\"") != std::string::npos)
                return line;
        return "";
    }
    bool wait_logged(const std::string &ev, int timeout_ms = 10000) {
        return run([&] { return !logged(ev).empty(); }, timeout_ms);
    }
    ScriptServer peer;
};

TEST_F(AsyncsshSession, PtyShellWithEnvironmentResizeBreakAndSignals) {
    str_to_field(cfg.TerminalType, "xterm-ravok");
    str_to_field(cfg.TerminalSpeed, "9600,19200");
    cfg.TermWidth = 100;
    cfg.TermHeight = 30;
    static const char env[] = "PEERTEST_X\tvalue one\0PEERTEST_Y\t\0";
    memcpy(cfg.Environment, env, sizeof env);
    serve();
    // Typed before the channel is even open: kept until the shell runs.
    ASSERT_TRUE(run([&] { return conn() != nullptr; })) << why();
    EXPECT_NE(conn()->state(), Ssh2Connection::State::Running);
    b.backend->send("typed-early ");
    ASSERT_TRUE(run([&] { return output_has("READY\r\ntyped-early "); })) << why() << svc.output;
    EXPECT_TRUE(svc.has_event("Allocated pty (ospeed 9600bps, ispeed 19200bps)"));
    EXPECT_TRUE(svc.has_event("All environment variables successfully set"));
    EXPECT_TRUE(b.backend->ready());
    EXPECT_FALSE(b.backend->local_mode(LocalMode::Echo));
    std::string pty = logged("pty");
    EXPECT_NE(pty.find("\"term\": \"xterm-ravok\""), std::string::npos) << pty;
    EXPECT_NE(pty.find("\"size\": [100, 30, 0, 0]"), std::string::npos) << pty;
    EXPECT_NE(pty.find("\"128\": 19200"), std::string::npos) << pty;
    EXPECT_NE(pty.find("\"129\": 9600"), std::string::npos) << pty;
    std::string started = logged("started");
    EXPECT_NE(started.find("\"PEERTEST_X\": \"value one\""), std::string::npos) << started;
    EXPECT_NE(started.find("\"PEERTEST_Y\": \"\""), std::string::npos) << started;

    b.backend->send("and later");
    ASSERT_TRUE(run([&] { return output_has("typed-early and later"); })) << why();
    b.backend->resize(132, 43);
    ASSERT_TRUE(wait_logged("window-change"));
    EXPECT_NE(logged("window-change").find("[132, 43, 0, 0]"), std::string::npos);
    b.backend->special(SC_BREAK);
    ASSERT_TRUE(wait_logged("break"));
    b.backend->special(SC_SIGINT);
    ASSERT_TRUE(wait_logged("signal"));
    EXPECT_NE(logged("signal").find("\"name\": \"INT\""), std::string::npos) << logged("signal");
    EXPECT_TRUE(svc.has_event("Sent signal SIGINT"));
    EXPECT_TRUE(svc.fatals.empty()) << why();
}

TEST_F(AsyncsshSession, ExitStatusThenTheCleanEnd) {
    str_to_field(cfg.RemoteCommand, "exit 3");
    cfg.NoPTY = 1;
    serve();
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_TRUE(svc.fatals.empty()) << why();
    EXPECT_TRUE(svc.has_event("Server sent command exit status 3"));
    EXPECT_TRUE(svc.has_event("All channels closed. Disconnecting"));
    EXPECT_EQ(b.backend->socket(), nullptr);
    EXPECT_EQ(b.backend->exit_status(), 3);
    EXPECT_TRUE(logged("pty").empty());
    EXPECT_NE(logged("exec").find("exit 3"), std::string::npos);
}

TEST_F(AsyncsshSession, ExitSignal) {
    str_to_field(cfg.RemoteCommand, "signal TERM");
    serve();
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_TRUE(svc.has_event("Server exited on signal \"TERM\" (core dumped) (\"bye now\")")) << events();
    EXPECT_EQ(b.backend->exit_status(), 0);  // no exit status came
}

TEST_F(AsyncsshSession, RefusedCommandIsFatalWithTheText) {
    str_to_field(cfg.RemoteCommand, "no-such-command");
    serve();
    run([&] { return !svc.fatals.empty(); });
    ASSERT_EQ(svc.fatals, std::vector<std::string>{"Server refused to start a shell/command"});
    EXPECT_FALSE(over);
}

TEST_F(AsyncsshSession, SubsystemAndItsFallback) {
    cfg.NoPTY = 1;
    cfg.PrimaryCommand = "no-such-subsystem";
    cfg.PrimaryIsSubsystem = 1;
    cfg.FallbackCommand = "echo";
    cfg.FallbackIsSubsystem = 1;
    serve();
    ASSERT_TRUE(run([&] { return running(); })) << why();
    EXPECT_TRUE(svc.has_event("Primary command failed; attempting fallback"));
    b.backend->send("through the subsystem");
    ASSERT_TRUE(run([&] { return output_has("through the subsystem"); })) << why();
}

// 32 MB from the server arrive complete, in order.
TEST_F(AsyncsshSession, BulkFromTheServerArrivesWhole) {
    const size_t total = 32u << 20;
    str_to_field(cfg.RemoteCommand, ("flood " + std::to_string(total)).c_str());
    cfg.NoPTY = 1;
    serve();
    ASSERT_TRUE(run([&] { return over; }, 120000)) << why();
    ASSERT_EQ(svc.output.size(), total) << why();
    for (size_t i = 0; i < total; i++)
        if (svc.output[i] != pattern_byte(i))
            FAIL() << "byte " << i << " differs";
    EXPECT_EQ(b.backend->exit_status(), 0);
}

// 16 MB pasted at once reach the server whole; EOF follows the last byte.
TEST_F(AsyncsshSession, PasteOf16MegabytesArrivesWhole) {
    const size_t total = 16u << 20;
    str_to_field(cfg.RemoteCommand, "count");
    cfg.NoPTY = 1;
    serve();
    ASSERT_TRUE(run([&] { return running(); })) << why();
    std::string paste(total, '\0');
    for (size_t i = 0; i < total; i++)
        paste[i] = pattern_byte(i);
    unsigned char digest[SHA256_LEN];
    sha256_once(paste.data(), paste.size(), digest);
    EXPECT_GT(b.backend->send(paste), 0u);  // most of it waits for the window
    b.backend->special(SC_END_OF_FILE);
    std::string expect = "COUNT " + std::to_string(total) + " " + hex(digest, sizeof digest) + "\n";
    ASSERT_TRUE(run([&] { return over; }, 120000)) << why();
    EXPECT_EQ(svc.output, expect);
    EXPECT_EQ(b.backend->queued_bytes(), 0u);
}

// A consumer that stops draining stops the window; nothing is lost when it
// drains again.
TEST_F(AsyncsshSession, AFullConsumerStopsTheWindowAndLosesNothing) {
    const size_t total = 16u << 20;
    str_to_field(cfg.RemoteCommand, ("flood " + std::to_string(total)).c_str());
    cfg.NoPTY = 1;
    svc.backlog = Ssh2Connection::LOCAL_WINDOW;  // the terminal has stopped drawing
    serve();
    ASSERT_TRUE(run([&] { return svc.output.size() > 0; })) << why();
    // Well past what one window allows: the server has had time to send more.
    run([] { return false; }, 1500);
    size_t held = svc.output.size();
    EXPECT_LE(held, size_t(Ssh2Connection::LOCAL_WINDOW)) << "the window kept opening";
    EXPECT_FALSE(over);
    svc.backlog = 0;
    b.backend->unblock(0);
    ASSERT_TRUE(run([&] { return over; }, 60000)) << why();
    ASSERT_EQ(svc.output.size(), total);
    for (size_t i = 0; i < total; i++)
        if (svc.output[i] != pattern_byte(i))
            FAIL() << "byte " << i << " differs";
}

// Windows of 2^31 and 2^32 - 1 are large, not negative; a maximum packet of
// 0 lets nothing of ours through, and nothing spins.
TEST_F(AsyncsshSession, OddWindowAndPacketSizes) {
    struct Case {
        const char *window, *max_packet;
        bool echoes;
    };
    for (const Case &c : {Case{"2147483648", "32768", true}, Case{"4294967295", "4294967295", true},
                          Case{"4294967295", "0", false}}) {
        SCOPED_TRACE(std::string(c.window) + " " + c.max_packet);
        over = false;
        login = nullptr;
        svc = FakeServices();
        str_to_field(cfg.RemoteCommand, "cat");
        cfg.NoPTY = 1;
        ScriptServer odd;
        ASSERT_EQ(odd.start("asyncssh_session.py", {"--hostkey-rsa", host_keys().rsa, "--log", "@LOG", "--window",
                                                    c.window, "--max-pktsize", c.max_packet}),
                  "");
        start(odd.port(), "anyone");
        ASSERT_TRUE(run([&] { return running(); })) << why();
        std::string typed(100000, 'q');
        b.backend->send(typed);
        if (c.echoes) {
            ASSERT_TRUE(run([&] { return svc.output.size() >= typed.size(); })) << why();
            EXPECT_EQ(svc.output, typed);
            EXPECT_EQ(b.backend->queued_bytes(), 0u);
        } else {
            auto t0 = std::chrono::steady_clock::now();
            run([] { return false; }, 500);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
            EXPECT_EQ(svc.output, "");
            EXPECT_EQ(b.backend->queued_bytes(), typed.size());
        }
        EXPECT_TRUE(svc.fatals.empty()) << why();
        b.backend.reset();
    }
}

// ---- paramiko ----

class ParamikoSession : public ConnectionLive {
  protected:
    void serve(const std::string &command) {
        ASSERT_EQ(peer.start("paramiko_session.py", {"--hostkey-rsa", host_keys().rsa, "--log", "@LOG"}), "");
        str_to_field(cfg.RemoteCommand, command.c_str());
        start(peer.port(), "anyone");
    }
    ScriptServer peer;
};

TEST_F(ParamikoSession, BreakAndEverySignalReachTheServer) {
    serve("record");
    ASSERT_TRUE(run([&] { return running(); })) << why();
    b.backend->special(SC_BREAK);
    for (int code = SC_SIGABRT; code <= SC_SIGUSR2; code++)
        b.backend->special(SpecialCode(code));
    b.backend->special(SC_END_OF_FILE);
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_EQ(peer.log(), "break 0\nsignal ABRT\nsignal ALRM\nsignal FPE\nsignal HUP\nsignal ILL\nsignal INT\n"
                          "signal KILL\nsignal PIPE\nsignal QUIT\nsignal SEGV\nsignal TERM\nsignal USR1\n"
                          "signal USR2\neof\n");
    EXPECT_TRUE(svc.has_event("Sent EOF message"));
}

TEST_F(ParamikoSession, ExitSignalInBothLayouts) {
    serve("exit-signals");
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_TRUE(svc.has_event("Server exited on signal \"KILL\" (\"named\")")) << events();
    EXPECT_TRUE(svc.has_event("Server exited on signal 15 (core dumped) (\"numbered\")")) << events();
    EXPECT_TRUE(svc.has_event("Server sent command exit status 143"));
    EXPECT_EQ(b.backend->exit_status(), 143);
}

// ---- OpenSSH ----

class SshdSession : public ConnectionLive {
  protected:
    void serve(std::vector<std::string> extra = {}) {
        ASSERT_EQ(ensure_test_user(), "");
        extra.push_back(std::string("AllowUsers ") + TEST_USER);
        ASSERT_EQ(sshd.start(extra), "");
        start(sshd.port(), TEST_USER, TEST_PASSWORD);
    }
    // Types a line and waits for a marker the command prints.
    bool command(const std::string &line, const std::string &marker, int timeout_ms = 10000) {
        svc.output.clear();
        b.backend->send(line + "\r");
        return run([&] { return output_has(marker); }, timeout_ms);
    }
    Sshd sshd;
};

// The interactive session against a real shell on a pseudo-terminal:
// OpenSSH's global request right after the login, the terminal type and
// size, a resize, Ctrl-C, and the exit code.
TEST_F(SshdSession, InteractiveShell) {
    str_to_field(cfg.TerminalType, "xterm-ravok");
    serve();
    ASSERT_TRUE(run([&] { return running() && b.backend->ready(); })) << why() << sshd.log();
    EXPECT_TRUE(svc.has_event("Allocated pty (ospeed 38400bps, ispeed 38400bps)"));
    ASSERT_TRUE(command("echo T=$TERM.", "T=xterm-ravok.")) << svc.output;
    ASSERT_TRUE(command("echo S=$(stty size).", "S=24 80.")) << svc.output;
    b.backend->resize(132, 43);
    ASSERT_TRUE(command("echo S=$(stty size).", "S=43 132.")) << svc.output;

    // Ctrl-C, typed, interrupts what runs in the foreground.
    b.backend->send("sleep 100\r");
    run([] { return false; }, 300);
    auto t0 = std::chrono::steady_clock::now();
    b.backend->send("\x03");
    ASSERT_TRUE(command("echo AFTER-$((6*7))", "AFTER-42", 5000)) << svc.output;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    b.backend->send("exit 3\r");
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_TRUE(svc.fatals.empty()) << why();
    EXPECT_EQ(b.backend->exit_status(), 3);
    EXPECT_TRUE(svc.has_event("Server sent command exit status 3"));
    EXPECT_TRUE(svc.has_event("All channels closed. Disconnecting"));
}

// The break and signal specials reach the remote process: a shell that
// traps them (in the session's own process group, where sshd signals).
TEST_F(SshdSession, BreakAndSignalsReachATrapInTheRemoteShell) {
    serve();
    ASSERT_TRUE(run([&] { return running(); })) << why() << sshd.log();
    ASSERT_TRUE(command("exec bash -c 'for s in INT TERM USR1 HUP; do trap \"echo GOT-\"$s $s; done; "
                        "echo READY-$((1+1)); while :; do sleep 0.1; done'",
                        "READY-2"))
        << svc.output;
    struct Case {
        SpecialCode code;
        const char *caught;
    };
    for (Case c : {Case{SC_SIGUSR1, "GOT-USR1"}, Case{SC_SIGTERM, "GOT-TERM"}, Case{SC_SIGHUP, "GOT-HUP"},
                   Case{SC_SIGINT, "GOT-INT"}}) {
        svc.output.clear();
        b.backend->special(c.code);
        EXPECT_TRUE(run([&] { return output_has(c.caught); }, 5000)) << c.caught << " " << svc.output;
    }
    // sshd hands a break to the pseudo-terminal, which on Linux carries no
    // breaks at all: what can be seen is sshd taking the request.
    b.backend->special(SC_BREAK);
    EXPECT_TRUE(run([&] { return sshd.log().find("req break") != std::string::npos; }, 5000)) << sshd.log();
    // KILL cannot be caught: the server reports the signal and closes.
    b.backend->special(SC_SIGKILL);
    ASSERT_TRUE(run([&] { return over; })) << why();
    EXPECT_TRUE(svc.has_event("Server exited on signal \"KILL\"")) << events();
    EXPECT_TRUE(svc.fatals.empty()) << why();
}

TEST_F(SshdSession, RemoteCommandRunsInsteadOfTheShell) {
    str_to_field(cfg.RemoteCommand, "echo from-the-command $PEERTEST_X; exit 5");
    static const char env[] = "PEERTEST_X\tvia-env\0NOT_ACCEPTED\tx\0";
    memcpy(cfg.Environment, env, sizeof env);
    cfg.NoPTY = 1;
    serve({"AcceptEnv PEERTEST_*"});
    ASSERT_TRUE(run([&] { return over; })) << why() << sshd.log();
    EXPECT_EQ(svc.output, "from-the-command via-env\n");
    EXPECT_TRUE(svc.has_event("1 environment variables refused"));
    EXPECT_EQ(svc.stderr_text, "Server refused to set all environment variables\r\n");
    EXPECT_EQ(b.backend->exit_status(), 5);
    EXPECT_TRUE(svc.fatals.empty()) << why();
}

// Keys typed during a flood reach the server at once: our output does not
// queue behind the incoming stream.
TEST_F(SshdSession, KeysDuringAFloodGetThroughFast) {
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, "(head -c 100000000 /dev/zero | tr '\\0' x) & read line; echo GOT-$line");
    serve();
    // Only the flood's length and its last bytes are kept.
    size_t flooded = 0;
    bool answered = false;
    auto trim = [&] {
        answered |= output_has("GOT-key");
        flooded += svc.output.size();
        if (svc.output.size() > 64)
            svc.output.erase(0, svc.output.size() - 64);
        flooded -= svc.output.size();
        return flooded > (4u << 20);
    };
    ASSERT_TRUE(run(trim, 20000)) << why();
    ASSERT_FALSE(answered);
    auto t0 = std::chrono::steady_clock::now();
    b.backend->send("key\n");
    ASSERT_TRUE(run([&] { trim(); return answered; }, 10000)) << why();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// ---- the whole session through the headless driver, with the real login ----

class DriverSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ensure_peer_user(), "");
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
        str_to_field(cfg.UserName, PEER_USER);
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
    }
    void TearDown() override {
        hs.stop();
        cmdline_reset();
    }
    // A fresh sshd, and a fresh session in `h` (each login uses the
    // password up).
    void serve(std::vector<std::string> lines = {}) { serve(hs, lines); }
    void serve(HeadlessSession &h, std::vector<std::string> lines = {}) {
        lines.push_back(std::string("AllowUsers ") + PEER_USER);
        sshd = std::make_unique<Sshd>();
        ASSERT_EQ(sshd->start(lines), "");
        cfg.PortNumber = sshd->port();
        cmdline_reset();
        ASSERT_EQ(cmdline_process_option("-pw", PEER_PASSWORD, 0, &cfg), 2);
        h.host_key_answer = QuestionAnswer::No;
        ASSERT_EQ(h.start(cfg), "");
    }
    bool started(const HeadlessSession &h) { return h.has_event("Started a shell/command"); }
    bool started() { return started(hs); }
    std::string why(const HeadlessSession &h) {
        std::string e;
        for (const std::string &l : h.events())
            e += l + "\n";
        return h.fatal() + "\n" + e + h.received().substr(0, 2000);
    }
    std::string why() { return why(hs); }
    ScopedConfigDir dir;
    Config cfg{};
    std::unique_ptr<Sshd> sshd;
    HeadlessSession hs;
};

// The driver's consumer stops draining: the window stops, the server stops;
// when it drains, everything arrives.
TEST_F(DriverSession, AConsumerThatStopsDrainingStopsTheServerAndLosesNothing) {
    const size_t total = 64u << 20;
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, ("head -c " + std::to_string(total) + " /dev/zero").c_str());
    hs.keep_output = false;
    size_t got = 0;
    bool all_zero = true;
    hs.on_output = [&](std::string_view d) {
        if (!started())
            return;  // the login's own lines
        got += d.size();
        all_zero = all_zero && d.find_first_not_of('\0') == std::string_view::npos;
    };
    hs.output_backlog = Ssh2Connection::LOCAL_WINDOW;  // full: nothing is taken any more
    serve();
    ASSERT_TRUE(hs.run_until([&] { return got > 0; }, 20000)) << why();
    hs.run_until([] { return false; }, 1500);
    size_t held = got;
    EXPECT_LE(held, size_t(Ssh2Connection::LOCAL_WINDOW) + Ssh2Connection::LOCAL_MAX_PACKET);
    hs.run_until([] { return false; }, 500);
    EXPECT_EQ(got, held) << "data came while the consumer was full";
    hs.output_backlog = 0;
    hs.unblock();
    ASSERT_TRUE(hs.run_until([&] { return hs.closed(); }, 60000)) << why();
    EXPECT_EQ(got, total);
    EXPECT_TRUE(all_zero);
    EXPECT_EQ(hs.fatal(), "");
}

// The shell's exit code, and what CloseOnExit makes of the end: an exit
// code other than 0 is not a clean end.
TEST_F(DriverSession, ExitCodeAndCloseOnExit) {
    struct Case {
        int exit_code, coe;
        const char *fatal;            // shown, the window staying
        std::optional<int> quit_code;  // the program ends with
    };
    const Case cases[] = {
        {0, COE_NORMAL, "", 0},
        {0, COE_NEVER, "", std::nullopt},
        {3, COE_NORMAL, "Session ended with exit code 3", std::nullopt},
        {3, COE_ALWAYS, "Session ended with exit code 3", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.exit_code) + " " + std::to_string(c.coe));
        cfg.CloseOnExit = c.coe;
        HeadlessSession h;
        serve(h);
        ASSERT_TRUE(h.run_until([&] { return started(h); }, 20000)) << why(h);
        h.send("exit " + std::to_string(c.exit_code) + "\r");
        h.run_until([&] { return h.closed() && !h.session()->fatal_pending(); }, 10000);
        h.run_until([] { return false; }, 200);  // the report of a failure comes from the loop
        EXPECT_TRUE(h.closed());
        EXPECT_EQ(h.exit_status(), c.exit_code);
        EXPECT_TRUE(h.has_event(str_format("Server sent command exit status %d", c.exit_code)));
        EXPECT_EQ(h.fatal(), c.fatal);
        EXPECT_EQ(h.quit_code(), c.quit_code);
    }
}

// Set-up requests the server refuses: the pty with a message and the
// session going on, the command as an error that keeps the window (with
// CloseOnExit's "always" it ends the program with 1).
TEST_F(DriverSession, RefusedSetUpRequestsAreReported) {
    serve({"PermitTTY no"});
    ASSERT_TRUE(hs.run_until([&] { return started(); }, 20000)) << why();
    EXPECT_NE(hs.received().find("Server refused to allocate pty\r\n"), std::string::npos) << why();
    EXPECT_TRUE(hs.backend()->local_mode(LocalMode::Echo));
    hs.send("echo NO-PTY-$((3+4))\n");
    EXPECT_TRUE(hs.wait_for("NO-PTY-7", 10000)) << why();
    hs.stop();

    for (int coe : {COE_NORMAL, COE_ALWAYS}) {
        SCOPED_TRACE(coe);
        cfg.CloseOnExit = coe;
        cfg.PrimaryCommand = "no-such-subsystem";
        cfg.PrimaryIsSubsystem = 1;
        HeadlessSession h;
        serve(h);
        h.run_until([&] { return !h.fatal().empty(); }, 20000);
        EXPECT_EQ(h.fatal(), "Server refused to start a shell/command") << why(h);
        EXPECT_FALSE(h.closed());  // never a clean end
        EXPECT_EQ(h.quit_code(), coe == COE_ALWAYS ? std::optional<int>(1) : std::nullopt);
    }
}

// Keys typed once the login is through but before the shell runs are sent
// when it does.
TEST_F(DriverSession, KeysTypedWhileTheSessionIsSetUpArrive) {
    serve();
    ASSERT_TRUE(hs.run_until([&] { return hs.has_event("Access granted"); }, 20000)) << why();
    EXPECT_FALSE(started());
    hs.send("echo EARLY-$((2+2))\r");
    EXPECT_TRUE(hs.wait_for("EARLY-4", 20000)) << why();
}

}  // namespace
