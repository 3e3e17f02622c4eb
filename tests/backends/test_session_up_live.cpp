// When each socket backend says its session is up, and what an end before
// that or by a reset means, through the headless driver against peers the
// test plays on loopback: the connecting title, a connection that never
// completes, a server that closes at once, a refusal and a reset.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "backends/peers.h"
#include "config/settings.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "session/posixdriver.h"
#include "support/loopserver.h"
#include "support/testsupport.h"

namespace {

const char *const closed_early = "Connection closed by remote host before the session started";

// A listener whose queue is full and that never accepts: the kernel drops
// further connection attempts, so a connect to it stays in progress, as to
// a host that does not answer.
class Unanswered {
  public:
    Unanswered() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        for (int &f : fill_) {
            f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            a.sin_port = htons(uint16_t(port_));
            (void)::connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
    }
    ~Unanswered() {
        for (int f : fill_)
            if (f >= 0)
                ::close(f);
        ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    int fill_[3] = {-1, -1, -1};
};

class SessionUp : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        str_to_field(cfg.HostName, "127.0.0.1");
    }
    void TearDown() override { loop_cancel_all(); }
    bool ended(HeadlessSession &s) {
        return s.run_until([&] { return s.closed() || !s.fatal().empty(); }, 5000);
    }
    ScopedConfigDir dir;
    Config cfg{};
};

TEST_F(SessionUp, RawIsUpOnceConnected) {
    LoopbackServer srv;
    cfg.Protocol = PROTOCOL_RAW;
    cfg.PortNumber = srv.port();
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    EXPECT_EQ(s.title(), "127.0.0.1 - Ravokyn (connecting)");
    ASSERT_TRUE(s.run_until([&] { return s.session()->up(); }, 5000));
    EXPECT_EQ(s.title(), "127.0.0.1 - Ravokyn");
    // A silent server going away after that is the end of a raw session.
    srv.close_all();
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.fatal(), "");
    EXPECT_EQ(s.session()->exit_code(), 0);
}

TEST_F(SessionUp, AConnectionThatNeverCompletesStaysConnectingAndEndsAtOnce) {
    Unanswered peer;
    ASSERT_GT(peer.port(), 0);
    cfg.Protocol = PROTOCOL_RAW;
    cfg.PortNumber = peer.port();
    HeadlessSession s;
    s.use_ldisc = true;
    ASSERT_EQ(s.start(cfg), "");
    s.run_until([] { return false; }, 500);
    EXPECT_FALSE(s.session()->up());
    EXPECT_EQ(s.title(), "127.0.0.1 - Ravokyn (connecting)");
    // Typing is not echoed as if a session were there.
    s.send("typed");
    EXPECT_EQ(s.received(), "");
    auto t0 = std::chrono::steady_clock::now();
    s.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// A server that takes the connection and drops it before it has said a word.
TEST_F(SessionUp, TelnetServerClosingAtOnceIsAFailure) {
    LoopbackServer srv;
    srv.on_accept = [](LoopbackServer::Conn &c) {
        sk_close(c.s);
        c.s = nullptr;
    };
    cfg.Protocol = PROTOCOL_TELNET;
    cfg.PortNumber = srv.port();
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.fatal(), closed_early);
    EXPECT_EQ(s.session()->exit_code(), 1);
    EXPECT_EQ(s.title(), "127.0.0.1 - Ravokyn (connecting)");
}

TEST_F(SessionUp, TelnetIsUpWhenTheServerHasSpoken) {
    LoopbackServer srv;
    srv.on_accept = [](LoopbackServer::Conn &c) { sk_write(c.s, "\xff\xfd\x18login: ", 10); };
    cfg.Protocol = PROTOCOL_TELNET;
    cfg.PortNumber = srv.port();
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    ASSERT_TRUE(s.wait_for("login: ", 5000));
    EXPECT_TRUE(s.session()->up());
    EXPECT_EQ(s.title(), "127.0.0.1 - Ravokyn");
    // Read what the client answered first: closing with it unread would
    // send a reset.
    ASSERT_TRUE(s.run_until([&] { return srv.got().find("\xff\xfb\x18") != std::string::npos; }, 5000));
    s.run_until([] { return false; }, 100);
    srv.close_all();
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.fatal(), "");
}

TEST_F(SessionUp, RloginIsUpWhenTheServerTookTheHandshake) {
    if (!is_root())
        GTEST_SKIP() << "rlogin needs a privileged source port, which needs root";
    struct Case {
        const char *answer;  // what the server says before it closes
        bool up;
        const char *fatal;
    } cases[] = {
        {"\0welcome\r\n", true, ""},
        {"\1Permission denied.\n", false, closed_early},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer + 1);
        LoopbackServer srv;
        std::string answer(c.answer, 1 + std::char_traits<char>::length(c.answer + 1));
        srv.on_data = [&](LoopbackServer::Conn &conn, const char *, int) {
            if (conn.s && !answer.empty()) {
                sk_write(conn.s, answer.data(), int(answer.size()));
                answer.clear();
            }
        };
        cfg.Protocol = PROTOCOL_RLOGIN;
        cfg.PortNumber = srv.port();
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        ASSERT_TRUE(s.run_until([&] { return answer.empty(); }, 5000));
        s.run_until([&] { return s.session()->up(); }, 300);
        EXPECT_EQ(s.session()->up(), c.up);
        srv.close_all();
        ASSERT_TRUE(ended(s));
        EXPECT_EQ(s.fatal(), c.fatal);
    }
}

TEST_F(SessionUp, ResetIsAnErrorNotAnOrderlyClose) {
    // A plain listener of the test's own, outside the session's loop.
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr *>(&a), &len), 0);
    cfg.Protocol = PROTOCOL_RAW;
    cfg.PortNumber = ntohs(a.sin_port);
    HeadlessSession s;
    ASSERT_EQ(s.start(cfg), "");
    int c = -1;
    ASSERT_TRUE(s.run_until([&] { return (c = ::accept(l, nullptr, nullptr)) >= 0; }, 5000));
    ASSERT_EQ(::send(c, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(s.wait_for("hello", 5000));
    // An abortive close: the peer sends a reset, not an end of stream.
    linger lg{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c);
    ::close(l);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.fatal(), "Network error: Connection reset by peer");
    EXPECT_EQ(s.session()->exit_code(), 1);
}

}  // namespace
