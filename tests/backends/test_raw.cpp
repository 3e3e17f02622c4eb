// The raw backend through the headless driver against real loopback sockets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/loopserver.h"
#include "support/testsupport.h"

namespace {

// A loopback server on the same event loop: it echoes what it gets, prefixed
// by a greeting, and can close its side on request.
struct EchoServer : LoopbackServer {
    // The length 7 counts the five letters plus CR and LF and leaves out the literal's closing
    // zero, which would otherwise go out as an eighth byte.
    EchoServer() {
        on_accept = [](Conn &c) { sk_write(c.s, "hello\r\n", 7); };
        on_data = [](Conn &c, const char *d, int n) { sk_write(c.s, d, n); };
    }
};

class RawSession : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_RAW;
        str_to_field(cfg.HostName, "127.0.0.1");
    }
    // Runs after the test body has returned, so the servers and sessions declared there are
    // already destroyed when the shared loop is cleared for the next test.
    void TearDown() override { loop_cancel_all(); }
    ScopedConfigDir dir;
    Config cfg{};
};

TEST_F(RawSession, BytesPassBothWaysAndRemoteCloseIsClean) {
    EchoServer srv;
    cfg.PortNumber = srv.port();
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_EQ(s.realhost(), "127.0.0.1");
    EXPECT_TRUE(s.has_event("Looking up host \"127.0.0.1\""));
    EXPECT_TRUE(s.has_event("Connecting to 127.0.0.1 port " + std::to_string(srv.port())));
    ASSERT_TRUE(s.wait_for("hello\r\n", 5000));
    std::string all;
    // Covers each byte value from 0 to 255 once, so any escaping, translation or stop at a zero
    // byte would show as a difference on the server or in the echo.
    for (int i = 0; i < 256; i++)
        all += char(i);
    s.send(all);
    ASSERT_TRUE(s.wait_for(all, 5000));
    EXPECT_EQ(srv.got(), all);
    // While the connection is open there is no exit status yet, which reads as -1.
    EXPECT_EQ(s.exit_status(), -1);
    srv.close_all();
    EXPECT_TRUE(s.run_until([&] { return s.closed(); }, 5000));
    EXPECT_EQ(s.fatal(), "");  // a normal close is not an error
}

TEST_F(RawSession, RefusedConnectionIsOneFatalError) {
    // Declared outside the block because the server must be gone before the session starts: its
    // destructor frees the port, and the connect then finds no listener.
    int port;
    {
        EchoServer srv;
        port = srv.port();
    }
    cfg.PortNumber = port;
    HeadlessSession s;
    // Start still succeeds here, since the refusal only arrives later through the event loop; a
    // failed lookup, by contrast, is returned by start itself.
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_TRUE(s.run_until([&] { return !s.fatal().empty(); }, 5000));
    EXPECT_EQ(s.fatal(), "Network error: Connection refused");
    // The fatal text alone would not reveal a message logged twice, so the matching events are
    // counted, each comparison adding 0 or 1.
    int count = 0;
    for (auto &e : s.events())
        count += e == "Network error: Connection refused";
    EXPECT_EQ(count, 1);
}

TEST_F(RawSession, UnknownHostFailsAtStart) {
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails before the
    // port number matters.
    str_to_field(cfg.HostName, "no-such-host.invalid");
    cfg.PortNumber = 1;
    HeadlessSession s;
    EXPECT_EQ(s.start(cfg), "Host does not exist");
}

TEST_F(RawSession, FixedAnswers) {
    EchoServer srv;
    cfg.PortNumber = srv.port();
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_EQ(s.backend()->specials(), nullptr);
    EXPECT_TRUE(s.backend()->local_mode(LocalMode::Edit));
    EXPECT_TRUE(s.backend()->local_mode(LocalMode::Echo));
    EXPECT_TRUE(s.backend()->ready());
}

}  // namespace
