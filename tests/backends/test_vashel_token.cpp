// The local shell's relay token as an attacker on the machine sees it: the
// relay here is a stand-in (fake_relay.sh, beside this program, where the
// backend looks first) that only keeps the control messages in a file and
// never connects, so the test knows the token and plays every connection
// to the backend's port itself.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "backends/peers.h"
#include "backends/relayproto.h"
#include "backends/vashel.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connection of the test's to the backend's port.
struct Caller {
    int fd = -1;
    bool closed = false;
    std::string got;
    Clock::time_point closed_at{};

    ~Caller() {
        if (fd >= 0)
            close(fd);
    }
    void send(const std::string &bytes) const {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Reads what has come without waiting; notes when the backend closed it.
    void look() {
        while (!closed) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                return;
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, size_t(n));
            } else {
                closed = true;
                closed_at = Clock::now();
            }
        }
    }
};

class VashelToken : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_VASHEL;
        // The stand-in writes the control stream to the file its command names.
        str_to_field(cfg.HostName, control_path.c_str());
        ASSERT_EQ(s.start(cfg), "");
        port = vashel_listener_port(s.backend());
        ASSERT_GT(port, 0);
        ASSERT_TRUE(s.run_until([&] { return read_file(control_path).size() >= RELAY_TOKEN_MSG_LEN; },
                                5000));
        std::string control = read_file(control_path);
        ASSERT_EQ(control[0], char(RELAY_TOKEN_MSG_LEN));
        ASSERT_EQ(control[1], char(RELAY_MSG_TOKEN));
        token = control.substr(2, RELAY_TOKEN_LEN);
    }
    void TearDown() override {
        s.stop();
        loop_cancel_all();
    }

    std::unique_ptr<Caller> call() {
        auto c = std::make_unique<Caller>();
        c->fd = connect_loopback(port);
        EXPECT_GE(c->fd, 0);
        return c;
    }
    // Runs the session's loop for ms, watching the callers.
    void run_for(int ms, const std::vector<Caller *> &callers) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        s.run_until(
            [&] {
                for (Caller *c : callers)
                    c->look();
                return Clock::now() >= until;
            },
            ms + 1000);
    }
    // Runs the loop until every caller is closed or ms has passed.
    bool run_until_closed(int ms, const std::vector<Caller *> &callers) {
        return s.run_until(
            [&] {
                bool all = true;
                for (Caller *c : callers) {
                    c->look();
                    all = all && c->closed;
                }
                return all;
            },
            ms);
    }
    std::string with_byte(std::string t, size_t i) {
        t[i] = char(t[i] ^ 0x5A);
        return t;
    }

    TempDir dir;
    ScopedConfigDir store;
    std::string control_path = dir.path() + "/control";
    Config cfg{};
    HeadlessSession s;
    int port = -1;
    std::string token;
};

// A wrong byte closes nothing until all sixteen have come: a connection with
// a right prefix is treated exactly like one that is wrong from its first
// byte on.
TEST_F(VashelToken, WrongTokensAreJudgedOnlyWhenComplete) {
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"right but the last byte", with_byte(token, 15)},
        {"right for three bytes", with_byte(token, 3)},
        {"wrong from the first byte", with_byte(token, 0)},
        {"wholly wrong", std::string(RELAY_TOKEN_LEN, 'x')},
    };
    static_assert(std::size(cases) <= size_t(VASHEL_MAX_PENDING));
    std::vector<std::unique_ptr<Caller>> callers;
    std::vector<Caller *> all;
    for (const Case &c : cases) {
        callers.push_back(call());
        all.push_back(callers.back().get());
        callers.back()->send(c.bytes.substr(0, RELAY_TOKEN_LEN - 1));
    }
    run_for(500, all);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_FALSE(callers[i]->closed) << cases[i].what;
        EXPECT_EQ(callers[i]->got, "") << cases[i].what;
    }
    // The last byte decides, for each alike; whatever follows it is dropped.
    for (size_t i = 0; i < std::size(cases); i++)
        callers[i]->send(cases[i].bytes.substr(RELAY_TOKEN_LEN - 1) + "echo INTRUDER\r");
    auto sent = Clock::now();
    EXPECT_TRUE(run_until_closed(2000, all));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(callers[i]->closed) << cases[i].what;
        EXPECT_EQ(callers[i]->got, "") << cases[i].what;
        EXPECT_LT(callers[i]->closed_at - sent, std::chrono::milliseconds(1000)) << cases[i].what;
    }
    EXPECT_EQ(s.received(), "");
    EXPECT_FALSE(s.closed());
}

// Part of the token, right or wrong, or nothing at all: each connection stays
// open until its time is up, then goes, all alike.
TEST_F(VashelToken, IncompleteTokensWaitForTheTimeLimit) {
    auto right_part = call(), wrong_part = call(), silent = call();
    std::vector<Caller *> all = {right_part.get(), wrong_part.get(), silent.get()};
    auto connected = Clock::now();
    right_part->send(token.substr(0, RELAY_TOKEN_LEN - 1));
    wrong_part->send(with_byte(token, 0).substr(0, 1));
    EXPECT_TRUE(run_until_closed(VASHEL_TOKEN_WAIT_MS + 3000, all));
    const char *names[] = {"right part", "wrong part", "nothing"};
    for (size_t i = 0; i < all.size(); i++) {
        ASSERT_TRUE(all[i]->closed) << names[i];
        EXPECT_EQ(all[i]->got, "") << names[i];
        auto after = std::chrono::duration_cast<std::chrono::milliseconds>(all[i]->closed_at - connected);
        EXPECT_GE(after.count(), VASHEL_TOKEN_WAIT_MS - 50) << names[i];
        EXPECT_LE(after.count(), VASHEL_TOKEN_WAIT_MS + 2000) << names[i];
    }
    // Still waiting for the relay: the right token is taken after all that.
    auto relay = call();
    relay->send(token + "late");
    EXPECT_TRUE(s.wait_for("late", 2000)) << s.received();
}

// The right token in pieces is adopted; bytes behind it in the same read are
// the session's, and whoever else waited is turned away.
TEST_F(VashelToken, RightTokenInPiecesIsAdopted) {
    auto stranger = call();
    stranger->send("xy");
    auto relay = call();
    std::vector<Caller *> both = {stranger.get(), relay.get()};
    for (auto [from, len] : {std::pair<size_t, size_t>{0, 1}, {1, 7}}) {
        relay->send(token.substr(from, len));
        run_for(200, both);
        EXPECT_FALSE(relay->closed);
        EXPECT_FALSE(stranger->closed);
    }
    relay->send(token.substr(8) + "hello");
    EXPECT_TRUE(s.wait_for("hello", 2000)) << s.received();
    EXPECT_EQ(s.received(), "hello");
    EXPECT_TRUE(run_until_closed(2000, {stranger.get()}));
    EXPECT_EQ(stranger->got, "");

    s.send("typed");
    EXPECT_TRUE(s.run_until(
        [&] {
            relay->look();
            return relay->got == "typed";
        },
        2000))
        << relay->got;
    // The adopted connection has no time limit.
    run_for(VASHEL_TOKEN_WAIT_MS + 500, {relay.get()});
    EXPECT_FALSE(relay->closed);
    relay->send("still");
    EXPECT_TRUE(s.wait_for("hellostill", 2000)) << s.received();

    // Nobody else gets in now, not even with the token.
    auto late = call();
    late->send(token + "echo LATE\r");
    EXPECT_TRUE(run_until_closed(2000, {late.get()}));
    EXPECT_EQ(late->got, "");
    EXPECT_EQ(s.received().find("LATE"), std::string::npos);
}

}  // namespace
