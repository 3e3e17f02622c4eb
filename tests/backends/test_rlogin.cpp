// The Rlogin backend through its plug over a fake socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/fakesocket.h"
#include "backends/rlogin.h"
#include "config/settings.h"
#include "core/headless.h"
#include "support/testsupport.h"

namespace {

class RloginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        str_to_field(cfg.LocalUserName, "alice");
        str_to_field(cfg.UserName, "bob");
        str_to_field(cfg.TerminalType, "xterm");
        str_to_field(cfg.TerminalSpeed, "38400,38400");
        headless_hooks().received = [this](int, const char *d, int n) {
            shown.append(d, size_t(n));
            return backlog;
        };
        headless_hooks().event = [this](const char *e) { events.emplace_back(e); };
        headless_hooks().fatal = [this](const std::string &m) { fatal = m; };
        r = rlogin_new(nullptr, &cfg);
        rlogin_begin(r, &sock, &cfg);
    }
    void TearDown() override {
        rlogin_backend.destroy(r);
        headless_reset();
    }
    void recv(const std::string &s, int urgent = 0) {
        plug_receive(rlogin_plug(r), urgent, s.data(), int(s.size()));
    }

    ScopedConfigDir dir;
    Config cfg{};
    FakeSocket sock;
    Rlogin *r = nullptr;
    std::string shown;
    std::vector<std::string> events;
    std::string fatal;
    int backlog = 0;
};

std::string size_record(int cols, int rows) {
    return bytes({0xFF, 0xFF, 's', 's', rows >> 8, rows & 0xFF, cols >> 8, cols & 0xFF, 0, 0, 0, 0});
}

TEST_F(RloginTest, HandshakeNamesBothUsersAndTheTerminal) {
    EXPECT_EQ(sock.out, std::string("\0alice\0bob\0xterm/38400\0", 23));
    EXPECT_EQ(sock.writes.size(), 9u);  // each part on its own

    // The speed text is cut at the first non-digit.
    FakeSocket other;
    str_to_field(cfg.TerminalSpeed, "9600");
    cfg.LocalUserName[0] = 0;
    Rlogin *r2 = rlogin_new(nullptr, &cfg);
    rlogin_begin(r2, &other, &cfg);
    EXPECT_EQ(other.out, std::string("\0\0bob\0xterm/9600\0", 17));
    rlogin_backend.destroy(r2);
}

TEST_F(RloginTest, OnlyTheFirstZeroByteIsSwallowed) {
    recv(std::string("\0hi\0", 4));
    recv(std::string("\0x", 2));
    EXPECT_EQ(shown, std::string("hi\0\0x", 5));
}

TEST_F(RloginTest, WindowSizeWaitsForTheServersRequest) {
    sock.take();
    // Sizes before the request would reach the login as typed input.
    rlogin_backend.resize(r, 100, 30);
    EXPECT_EQ(sock.out, "");
    recv(bytes({0x02}), 2);  // other control bytes are ignored
    EXPECT_EQ(sock.out, "");
    recv(bytes({0x80}), 2);
    EXPECT_EQ(sock.take(), size_record(100, 30));
    rlogin_backend.resize(r, 132, 43);
    EXPECT_EQ(sock.take(), size_record(132, 43));
    recv("data");
    EXPECT_EQ(shown, "data");  // ordinary data is not mistaken for a request
}

TEST_F(RloginTest, DataBothWaysAndFlowControl) {
    sock.take();
    sock.backlog = 99;
    EXPECT_EQ(rlogin_backend.send_data(r, "\xff\r\n", 3), 99);
    EXPECT_EQ(sock.take(), "\xff\r\n");  // no escaping at all
    backlog = 4097;
    recv("x");
    EXPECT_TRUE(sock.frozen);
    rlogin_backend.unblock(r, 0);
    EXPECT_FALSE(sock.frozen);
    plug_sent(rlogin_plug(r), 5);
    EXPECT_EQ(rlogin_backend.queued_bytes(r), 5);
}

TEST_F(RloginTest, CloseReportsErrorsOnly) {
    EXPECT_EQ(plug_closing(rlogin_plug(r), "Network error: Connection refused", 10061, 0), 0);
    EXPECT_EQ(fatal, "Network error: Connection refused");
    EXPECT_EQ(events, std::vector<std::string>{"Network error: Connection refused"});
    EXPECT_EQ(rlogin_backend.exit_status(r), 0);
    EXPECT_EQ(rlogin_backend.send_data(r, "x", 1), 0);
    recv(bytes({0x80}), 2);  // no socket: nothing to send on
}

TEST(RloginBackendTable, FixedAnswers) {
    EXPECT_EQ(rlogin_backend.standard_port, 1);
    EXPECT_EQ(rlogin_backend.special_list(nullptr), nullptr);
    EXPECT_EQ(rlogin_backend.local_mode(nullptr, LDISC_ECHO), 0);
    EXPECT_EQ(rlogin_backend.local_mode(nullptr, LDISC_EDIT), 0);
    EXPECT_EQ(rlogin_backend.ready_to_send(nullptr), 1);
}

}  // namespace
