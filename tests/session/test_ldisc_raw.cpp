// The line discipline in front of the real raw backend over a loopback
// connection: the raw backend asks for local echo and editing, so a typed
// line reaches the server only when it ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/loopserver.h"

namespace {

// A loopback server that keeps what each connection sends it.
using Collector = LoopbackServer;

class RawLineEditing : public ::testing::Test {
  protected:
    void SetUp() override { net_init(); }
    void TearDown() override {
        session.reset();
        server.reset();
        loop_cancel_all();
    }
    std::unique_ptr<Collector> server = std::make_unique<Collector>();
    std::unique_ptr<HeadlessSession> session = std::make_unique<HeadlessSession>();
};

TEST_F(RawLineEditing, LineGoesWhenItEnds) {
    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_RAW;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = server->port();
    session->use_ldisc = true;
    ASSERT_EQ(session->start(cfg), "");
    ASSERT_TRUE(session->run_until([&] { return !server->conns.empty(); }, 5000));
    session->send("abc");
    session->run_until([] { return false; }, 200);
    EXPECT_EQ(server->got(), "");
    EXPECT_EQ(session->received(), "abc");  // echoed locally
    session->send(" def\x17");  // word erase
    session->send("x\r\n");     // CR LF typed on a raw connection ends the line
    ASSERT_TRUE(session->run_until([&] { return server->got().size() >= 7; }, 5000));
    EXPECT_EQ(server->got(), "abc x\r\n");
}

TEST_F(RawLineEditing, ForcedOffSendsAtOnce) {
    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_RAW;
    cfg.LocalEcho = FORCE_OFF;
    cfg.LocalEdit = FORCE_OFF;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = server->port();
    session->use_ldisc = true;
    ASSERT_EQ(session->start(cfg), "");
    ASSERT_TRUE(session->run_until([&] { return !server->conns.empty(); }, 5000));
    session->send("abc");
    ASSERT_TRUE(session->run_until([&] { return server->got().size() >= 3; }, 5000));
    EXPECT_EQ(server->got(), "abc");
    EXPECT_EQ(session->received(), "");
}

}  // namespace
