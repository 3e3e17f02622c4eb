// The line discipline in front of the real raw backend over a loopback
// connection: the raw backend asks for local echo and editing, so a typed
// line reaches the server only when it ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"

namespace {

// A loopback server that keeps what each connection sends it.
struct Collector {
    struct Conn {
        Plug plug;
        Socket *s = nullptr;
        std::string got;
    };
    Plug plug;
    Socket *listener = nullptr;
    std::vector<std::unique_ptr<Conn>> conns;

    static int conn_closing(Plug *p, const char *, int, int) {
        Conn *c = reinterpret_cast<Conn *>(p);
        if (c->s) {
            sk_close(c->s);
            c->s = nullptr;
        }
        return 1;
    }
    static int conn_receive(Plug *p, int, const char *data, int len) {
        reinterpret_cast<Conn *>(p)->got.append(data, size_t(len));
        return 1;
    }
    static void sent(Plug *, int) {}
    static int accepting(Plug *p, os_socket_t sock) {
        Collector *self = reinterpret_cast<Collector *>(p);
        static const PlugVtable vt = {conn_closing, conn_receive, sent, nullptr};
        auto c = std::make_unique<Conn>();
        c->plug.vt = &vt;
        c->s = socket_adopt(sock, &c->plug);
        sk_set_frozen(c->s, 0);
        self->conns.push_back(std::move(c));
        return 0;
    }
    static int closing(Plug *, const char *, int, int) { return 1; }
    static int receive(Plug *, int, const char *, int) { return 1; }

    Collector() {
        static const PlugVtable vt = {closing, receive, sent, accepting};
        plug.vt = &vt;
        listener = socket_listen(nullptr, 0, &plug, 1);
    }
    ~Collector() {
        for (auto &c : conns)
            if (c->s)
                sk_close(c->s);
        sk_close(listener);
    }
    std::string got() const { return conns.empty() ? "" : conns[0]->got; }
};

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
    cfg.PortNumber = socket_local_port(server->listener);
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
    cfg.PortNumber = socket_local_port(server->listener);
    session->use_ldisc = true;
    ASSERT_EQ(session->start(cfg), "");
    ASSERT_TRUE(session->run_until([&] { return !server->conns.empty(); }, 5000));
    session->send("abc");
    ASSERT_TRUE(session->run_until([&] { return server->got().size() >= 3; }, 5000));
    EXPECT_EQ(server->got(), "abc");
    EXPECT_EQ(session->received(), "");
}

}  // namespace
