// The local shell through the headless driver with the real native relay:
// a shell on a pseudo-terminal, sizes, the erase character, the end of the
// command, and strangers on the relay's port.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "backends/peers.h"
#include "backends/vashel.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/testsupport.h"

namespace {

// bash without start-up files and with a prompt the tests wait for.
const char *const plain_shell = "env PS1=RDY: bash --norc --noprofile -i";

class VashelLive : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_VASHEL;
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
        str_to_field(cfg.TerminalType, "vt220");
        str_to_field(cfg.HostName, plain_shell);
    }
    void TearDown() override { loop_cancel_all(); }

    // Types a line and waits for text that only its output contains.
    bool run(HeadlessSession &s, const std::string &line, const std::string &expect) {
        s.send(line + "\r");
        return s.wait_for(expect, 10000);
    }

    ScopedConfigDir dir;
    Config cfg{};
};

// Reads from a stranger's connection: true when the backend closed it
// without sending a byte.
bool closed_silently(HeadlessSession &s, int fd) {
    std::string got;
    bool closed = false;
    s.run_until(
        [&] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char buf[256];
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buf, size_t(n));
                else
                    closed = true;
            }
            return closed;
        },
        5000);
    return closed && got.empty();
}

TEST_F(VashelLive, ShellRunsWithTheConfiguredTerminal) {
    cfg.BackspaceIsDelete = 1;
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_EQ(s.realhost(), "Vashel");
    ASSERT_TRUE(s.wait_for("RDY:", 10000)) << s.received();
    EXPECT_EQ(s.exit_status(), -1);
    EXPECT_TRUE(run(s, "echo T=$TERM", "T=vt220"));
    EXPECT_TRUE(run(s, "stty size", "24 80"));
    EXPECT_TRUE(run(s, "stty -a | grep -o 'erase = [^;]*'", "erase = ^?"));
    s.resize(100, 30);
    EXPECT_TRUE(run(s, "stty size", "30 100"));
    s.resize(132, 43);
    EXPECT_TRUE(run(s, "stty size", "43 132"));
    // Every byte the terminal sends reaches the command unchanged.
    // Sent only once the line was taken (the shell's own line editor would
    // read the control bytes as editing keys).
    EXPECT_TRUE(run(s, "echo READ-NOW; read -r x; printf '%s' \"$x\" | od -An -tx1", "READ-NOW\r\n"));
    s.send("\x01\x7e\xc3\xa9\r");
    EXPECT_TRUE(s.wait_for("01 7e c3 a9", 10000)) << s.received();

    s.send("exit\r");
    EXPECT_TRUE(s.run_until([&] { return s.closed(); }, 10000));
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.fatal(), "");
}

TEST_F(VashelLive, EraseCharacterFollowsBackspaceIsDelete) {
    cfg.BackspaceIsDelete = 0;
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.wait_for("RDY:", 10000));
    EXPECT_TRUE(run(s, "stty -a | grep -o 'erase = [^;]*'", "erase = ^H"));
}

// A login shell's prompt at the end of the output. Typed-ahead input may be
// flushed while the shell sets up its terminal: tests wait for this first.
bool prompt_shown(const std::string &r) {
    return r.size() >= 2 && (r.compare(r.size() - 2, 2, "# ") == 0 || r.compare(r.size() - 2, 2, "$ ") == 0);
}

TEST_F(VashelLive, LoginShellForDash) {
    str_to_field(cfg.HostName, "-");
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.run_until([&] { return prompt_shown(s.received()); }, 15000)) << s.received();
    // A login shell is named with a leading dash.
    s.send("echo Z=$0 T=$TERM\r");
    EXPECT_TRUE(s.wait_for("Z=-", 15000)) << s.received();
    EXPECT_TRUE(s.wait_for("T=vt220", 5000)) << s.received();
}

TEST_F(VashelLive, CommandEndClosesTheSessionAfterAllOutput) {
    str_to_field(cfg.HostName, "seq 1 200000");
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_TRUE(s.run_until([&] { return s.closed(); }, 20000));
    const std::string &out = s.received();
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 200000u);
    EXPECT_NE(out.find("\r\n200000\r\n"), std::string::npos);
    EXPECT_EQ(s.exit_status(), 0);
}

TEST_F(VashelLive, MissingCommandIsReportedInTheTerminalAndAsAFailure) {
    str_to_field(cfg.HostName, "no-such-command-here");
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_TRUE(s.run_until([&] { return s.closed(); }, 10000));
    EXPECT_NE(s.received().find("no-such-command-here"), std::string::npos) << s.received();
    EXPECT_EQ(s.fatal(), "Session ended with exit code 127");
    EXPECT_EQ(s.session()->exit_code(), 1);
    EXPECT_TRUE(s.has_event("ptyshim ended with exit code 127"));
}

// The command's exit code decides whether the end was clean; the event log
// follows the relay from its start to its end.
TEST_F(VashelLive, ExitCodeOfTheCommandAndTheRelayInTheEventLog) {
    struct Case {
        const char *command;
        const char *fatal;
        int exit_status;
    } cases[] = {
        {"true", "", 0},
        {"sh -c \"exit 3\"", "Session ended with exit code 3", 3},
        {"sh -c \"kill -TERM $$\"", "Session ended with exit code 143", 143},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        str_to_field(cfg.HostName, c.command);
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        EXPECT_EQ(s.title(), "Vashel - Ravokyn (connecting)");
        EXPECT_TRUE(s.run_until([&] { return s.closed(); }, 10000));
        EXPECT_EQ(s.fatal(), c.fatal);
        EXPECT_EQ(s.exit_status(), c.exit_status);
        EXPECT_EQ(s.title(), "Vashel - Ravokyn");
        EXPECT_TRUE(s.has_event("Starting ptyshim: ptyshim.exe "));
        EXPECT_TRUE(s.has_event("ptyshim started as process "));
        EXPECT_TRUE(s.has_event("ptyshim connected"));
        EXPECT_TRUE(s.has_event("ptyshim ended with exit code " + std::to_string(c.exit_status)));
    }
}

TEST_F(VashelLive, EmptyCommandIsTheLoginShell) {
    cfg.HostName[0] = 0;
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.run_until([&] { return prompt_shown(s.received()); }, 15000)) << s.received();
    s.send("echo Z=$0.\r");
    EXPECT_TRUE(s.wait_for("Z=-", 15000)) << s.received();
}

TEST_F(VashelLive, SecondConnectionIsRefusedAndTheSessionGoesOn) {
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.wait_for("RDY:", 10000));
    int port = vashel_listener_port(s.backend());
    ASSERT_GT(port, 0);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    send(fd, "echo INTRUDER\r", 14, MSG_NOSIGNAL);
    EXPECT_TRUE(closed_silently(s, fd));
    close(fd);
    EXPECT_TRUE(run(s, "echo M$((40+2))X", "M42X"));
    EXPECT_EQ(s.received().find("INTRUDER"), std::string::npos);
}

// Whoever reaches the port before the relay must not become the session.
TEST_F(VashelLive, StrangersBeforeTheRelayAreTurnedAway) {
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    int port = vashel_listener_port(s.backend());
    ASSERT_GT(port, 0);
    std::vector<int> silent;
    for (int i = 0; i < VASHEL_MAX_PENDING + 2; i++)
        silent.push_back(connect_loopback(port));
    int liar = connect_loopback(port);
    const std::string wrong(16, 'x');
    send(liar, wrong.data(), wrong.size(), MSG_NOSIGNAL);
    send(liar, "echo LIAR\r", 10, MSG_NOSIGNAL);

    ASSERT_TRUE(s.wait_for("RDY:", 10000)) << s.received();
    EXPECT_TRUE(run(s, "echo M$((6*7))Y", "M42Y"));
    EXPECT_TRUE(closed_silently(s, liar));
    for (int fd : silent) {
        EXPECT_TRUE(closed_silently(s, fd));
        close(fd);
    }
    close(liar);
    EXPECT_EQ(s.received().find("LIAR"), std::string::npos);
}

// A process that is gone or only a zombie counts as ended.
bool process_gone(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat))
        return true;
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] == 'Z';
}

TEST_F(VashelLive, DestroyEndsTheRelayAndTheShell) {
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.wait_for("RDY:", 10000));
    // Wait for a marker the echoed command line cannot contain, so the
    // shell's answer, not the echo, is what gets read.
    ASSERT_TRUE(run(s, "echo PID=$$.; echo END$((6*7))", "END42"));
    std::smatch m;
    std::string out = s.received();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("PID=([0-9]+)\\.")));
    int pid = std::stoi(m[1]);
    s.stop();
    bool gone = false;
    for (int i = 0; i < 150 && !gone; i++) {
        gone = process_gone(pid);
        if (!gone)
            usleep(20000);
    }
    EXPECT_TRUE(gone);
}



}  // namespace
