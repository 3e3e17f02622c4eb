// The Rlogin backend through its plug over a fake socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/fakesocket.h"
#include "backends/rlogin.h"
#include "config/settings.h"
#include "support/fakeservices.h"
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
        // Creating the backend and beginning the session are separate steps; the second writes the
        // handshake to the fake socket, so each test starts with those bytes already in sock.out.
        r = rlogin_new(services, cfg);
        rlogin_begin(r.get(), &sock, cfg);
    }
    // Destroys the backend while the fake socket and services it was started with still exist.
    void TearDown() override { r.reset(); }
    // Feeds bytes in as if the socket had read them. The explicit length keeps zero bytes intact;
    // urgent is 0 for ordinary data, and the window size test passes 2 for the server's control
    // bytes.
    void recv(const std::string &s, int urgent = 0) {
        plug_receive(rlogin_plug(r.get()), urgent, s.data(), int(s.size()));
    }

    ScopedConfigDir dir;
    Config cfg{};
    FakeSocket sock;
    FakeServices services;
    std::unique_ptr<Backend> r;
    std::string &shown = services.output;
    size_t &backlog = services.backlog;
};

// Rows come before columns, each as two bytes with the high one first, followed by four zero
// bytes. For 100 columns by 30 rows that is FF FF 's' 's' 00 1E 00 64 00 00 00 00, twelve bytes in
// all.
std::string size_record(int cols, int rows) {
    return bytes({0xFF, 0xFF, 's', 's', rows >> 8, rows & 0xFF, cols >> 8, cols & 0xFF, 0, 0, 0, 0});
}

TEST_F(RloginTest, HandshakeNamesBothUsersAndTheTerminal) {
    // The length 23 is spelled out because a string built from the bare literal would end at its
    // leading zero.
    EXPECT_EQ(sock.out, std::string("\0alice\0bob\0xterm/38400\0", 23));
    EXPECT_EQ(sock.writes.size(), 9u);  // each part on its own

    // The speed text is cut at the first non-digit.
    FakeSocket other;
    str_to_field(cfg.TerminalSpeed, "9600");
    // An empty local name still sends its closing zero, so the expected text opens with two zeros
    // and the fields after it keep their places.
    cfg.LocalUserName[0] = 0;
    std::unique_ptr<Backend> r2 = rlogin_new(services, cfg);
    rlogin_begin(r2.get(), &other, cfg);
    EXPECT_EQ(other.out, std::string("\0\0bob\0xterm/9600\0", 17));
}

TEST_F(RloginTest, OnlyTheFirstZeroByteIsSwallowed) {
    // Only the very first byte of the connection is dropped. The zero after "hi" and the one
    // opening the second read are both data, which leaves five bytes.
    recv(std::string("\0hi\0", 4));
    recv(std::string("\0x", 2));
    EXPECT_EQ(shown, std::string("hi\0\0x", 5));
}

TEST_F(RloginTest, WindowSizeWaitsForTheServersRequest) {
    // Removes the handshake, so the comparisons below see only size records.
    sock.take();
    // Sizes before the request would reach the login as typed input.
    r->resize(100, 30);
    EXPECT_EQ(sock.out, "");
    recv(bytes({0x02}), 2);  // other control bytes are ignored
    EXPECT_EQ(sock.out, "");
    recv(bytes({0x80}), 2);
    // The size set before the request was remembered, not lost: the request sends it, and from
    // then on each resize sends its own record at once.
    EXPECT_EQ(sock.take(), size_record(100, 30));
    r->resize(132, 43);
    EXPECT_EQ(sock.take(), size_record(132, 43));
    recv("data");
    EXPECT_EQ(shown, "data");  // ordinary data is not mistaken for a request
}

TEST_F(RloginTest, DataBothWaysAndFlowControl) {
    sock.take();
    sock.backlog = 99;
    // The return value is the socket's backlog after the write, not the number of bytes accepted.
    EXPECT_EQ(r->send("\xff\r\n"), 99u);
    EXPECT_EQ(sock.take(), "\xff\r\n");  // no escaping at all
    // A large terminal backlog found on receiving data stops reading from the socket until unblock
    // reports that it has drained.
    backlog = 4097;
    recv("x");
    EXPECT_TRUE(sock.frozen);
    r->unblock(0);
    EXPECT_FALSE(sock.frozen);
    plug_sent(rlogin_plug(r.get()), 5);
    EXPECT_EQ(r->queued_bytes(), 5u);
}

TEST_F(RloginTest, CloseReportsErrorsOnly) {
    // An error text is both raised as fatal and logged. Afterwards the backend has no socket, so
    // later sends report 0 and the exit status is 0.
    EXPECT_EQ(plug_closing(rlogin_plug(r.get()), "Network error: Connection refused", 10061, 0), 0);
    EXPECT_EQ(services.fatals, std::vector<std::string>{"Network error: Connection refused"});
    EXPECT_EQ(services.events, std::vector<std::string>{"Network error: Connection refused"});
    EXPECT_EQ(r->exit_status(), 0);
    EXPECT_EQ(r->send("x"), 0u);
    recv(bytes({0x80}), 2);  // no socket: nothing to send on
}

TEST_F(RloginTest, FixedAnswers) {
    EXPECT_EQ(r->specials(), nullptr);
    // Echo and line editing are left to the remote side, the opposite of the raw backend.
    EXPECT_FALSE(r->local_mode(LocalMode::Echo));
    EXPECT_FALSE(r->local_mode(LocalMode::Edit));
    EXPECT_TRUE(r->ready());
}

}  // namespace
