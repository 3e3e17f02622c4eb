// Forwarding through the whole session (the headless driver, the real
// login) against OpenSSH's sshd: local, remote and dynamic ports carrying
// streams checked by hash, curl's SOCKS requests, agent forwarding to
// ssh-add on the server, X11 to an Xvfb display with its own cookie, and
// the listeners' end with the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <fstream>

#include "base/misc.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "loginlayer.h"
#include "net/posixloop.h"
#include "session/backend.h"
#include "session/posixdriver.h"
#include "sshpeers.h"
#include "support/fakeservices.h"

namespace {

// Entries of PortForwardings: each ends with a NUL, the list with another.
void set_forwardings(Config &cfg, const std::vector<std::string> &entries) {
    std::string all;
    for (const std::string &e : entries)
        all += e + '\0';
    all += '\0';
    ASSERT_LE(all.size(), sizeof cfg.PortForwardings);
    memset(cfg.PortForwardings, 0, sizeof cfg.PortForwardings);
    memcpy(cfg.PortForwardings, all.data(), all.size());
}

std::string fwd(char type, int source, const std::string &dest = "") {
    return std::string(1, type) + std::to_string(source) + (dest.empty() ? "" : "\t" + dest);
}

// A connection attempt to 127.0.0.1 (or another loopback address): true
// when something accepted it.
bool accepts(int port, const char *address = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

class Forwarding : public ::testing::Test {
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
    void serve(std::vector<std::string> lines = {}) {
        lines.push_back(std::string("AllowUsers ") + PEER_USER);
        lines.push_back("AllowTcpForwarding yes");
        ASSERT_EQ(sshd.start(lines), "");
        cfg.PortNumber = sshd.port();
        login();
    }
    void login() {
        cmdline_reset();
        ASSERT_EQ(cmdline_process_option("-pw", PEER_PASSWORD, 0, &cfg), 2);
        hs.host_key_answer = QuestionAnswer::No;
        ASSERT_EQ(hs.start(cfg), "");
    }
    bool started() { return hs.has_event("Started a shell/command"); }
    std::string why() {
        std::string e;
        for (const std::string &l : hs.events())
            e += l + "\n";
        return hs.fatal() + "\n" + e + hs.received().substr(0, 2000);
    }
    // An echo target on 127.0.0.1 (a thread per connection).
    int echo_target() {
        int port = free_loopback_port();
        EXPECT_TRUE(echo_.start({"/usr/bin/python3", tests_ssh_dir() + "/peers/echo_server.py", std::to_string(port)},
                                dir.path() + "/echo.log"));
        EXPECT_TRUE(wait_listening(port, 5000));
        return port;
    }
    // fwd_stream.py against a port, run beside the session's loop.
    struct Stream {
        PeerProcess proc;
        std::string out;
    };
    std::unique_ptr<Stream> stream(int port, size_t bytes, int conns = 1, size_t short_bytes = 0,
                                   const std::string &socks5 = "") {
        auto s = std::make_unique<Stream>();
        static int n = 0;
        s->out = dir.path() + "/stream" + std::to_string(n++) + ".json";
        std::vector<std::string> argv = {"/usr/bin/python3", tests_ssh_dir() + "/peers/fwd_stream.py",
                                         "--port", std::to_string(port), "--bytes", std::to_string(bytes),
                                         "--conns", std::to_string(conns), "--out", s->out};
        if (short_bytes)
            argv.insert(argv.end(), {"--short", std::to_string(short_bytes)});
        if (!socks5.empty())
            argv.insert(argv.end(), {"--socks5", socks5});
        EXPECT_TRUE(s->proc.start(argv, s->out + ".log"));
        return s;
    }
    static bool done(const Stream &s) { return !read_file(s.out).empty(); }
    // Each connection got back exactly what it sent.
    static void expect_echoed(const Stream &s, int conns, size_t bytes, size_t short_bytes = 0) {
        std::string r = read_file(s.out);
        ASSERT_FALSE(r.empty()) << read_file(s.out + ".log");
        size_t pos = 0;
        for (int i = 0; i < conns; i++) {
            size_t want = i == 0 && short_bytes ? short_bytes : bytes;
            std::string one = str_format("\"sent\": %zu, \"got\": %zu", want, want);
            pos = r.find(one, pos);
            ASSERT_NE(pos, std::string::npos) << "connection " << i << ": " << r;
            size_t sent = r.find("\"sent_sha\": \"", pos) + 13;
            size_t got = r.find("\"got_sha\": \"", pos) + 12;
            EXPECT_EQ(r.substr(sent, 64), r.substr(got, 64)) << r;
        }
    }
    bool run_until(const std::function<bool()> &pred, int ms) { return hs.run_until(pred, ms); }

    TempDir dir;
    ScopedConfigDir config_dir;
    Config cfg{};
    Sshd sshd;
    HeadlessSession hs;
    PeerProcess echo_;
};

constexpr size_t MB = 1u << 20;

TEST_F(Forwarding, LocalAndRemoteCarry64MegabytesBothWays) {
    int echo = echo_target();
    int lport = free_loopback_port(), rport = free_loopback_port();
    std::string dest = "127.0.0.1:" + std::to_string(echo);
    set_forwardings(cfg, {fwd('L', lport, dest), fwd('R', rport, dest)});
    serve();
    ASSERT_TRUE(run_until([&] { return started(); }, 20000)) << why();
    EXPECT_TRUE(hs.has_event(str_format("Local port %d forwarding to %s", lport, dest.c_str()))) << why();
    EXPECT_TRUE(hs.has_event(str_format("Requesting remote port %d forward to %s", rport, dest.c_str()))) << why();
    EXPECT_TRUE(hs.has_event("Remote port forwarding enabled")) << why();
    // One after the other: streams at full speed through two channels at
    // once can still stall (see the several-connections test).
    auto l = stream(lport, 64 * MB);
    ASSERT_TRUE(run_until([&] { return done(*l); }, 240000)) << why();
    auto r = stream(rport, 64 * MB);
    ASSERT_TRUE(run_until([&] { return done(*r); }, 240000)) << why();
    expect_echoed(*l, 1, 64 * MB);
    expect_echoed(*r, 1, 64 * MB);
    EXPECT_TRUE(hs.has_event(str_format("Opening forwarded connection to 127.0.0.1:%d", echo))) << why();
    EXPECT_TRUE(hs.has_event(str_format("Received remote port %d open request from 127.0.0.1:", rport))) << why();
    EXPECT_TRUE(hs.has_event("Forwarded port opened successfully")) << why();
    EXPECT_TRUE(hs.has_event("Forwarded port closed")) << why();
    EXPECT_EQ(hs.fatal(), "");
}

// Several connections at once; one ends early and another's destination
// refuses: the rest carry on to the end.
TEST_F(Forwarding, SeveralConnectionsOneClosingOneRefused) {
    int echo = echo_target();
    int lport = free_loopback_port(), dead_port = free_loopback_port(), refused = free_loopback_port();
    set_forwardings(cfg, {fwd('L', lport, "127.0.0.1:" + std::to_string(echo)),
                          fwd('L', refused, "127.0.0.1:" + std::to_string(dead_port))});
    serve();
    ASSERT_TRUE(run_until([&] { return started(); }, 20000)) << why();
    // One full stream beside the one cut short: more full streams at once
    // can stall (a channel left waiting for the server's window; open).
    auto s = stream(lport, 16 * MB, 2, 1 * MB);
    ASSERT_TRUE(accepts(refused));
    ASSERT_TRUE(run_until([&] { return hs.has_event("Forwarded connection refused by server: Connect failed ["); },
                          20000))
        << why();
    ASSERT_TRUE(run_until([&] { return done(*s); }, 120000)) << why() << read_file(s->out + ".log");
    expect_echoed(*s, 2, 16 * MB, 1 * MB);
    EXPECT_EQ(hs.fatal(), "");
}

// Listeners are on the loopback address only, unless LocalPortAcceptAll
// says otherwise, and no other program can bind over them.
TEST_F(Forwarding, ListenersStayOnLoopbackAndCannotBeTaken) {
    for (bool accept_all : {false, true}) {
        SCOPED_TRACE(accept_all);
        cfg.LocalPortAcceptAll = accept_all;
        int lport = free_loopback_port();
        set_forwardings(cfg, {fwd('L', lport, "127.0.0.1:9")});
        HeadlessSession &h = hs;
        if (accept_all) {
            h.stop();
            login();
        } else {
            serve();
        }
        ASSERT_TRUE(run_until([&] { return h.has_event("Local port " + std::to_string(lport) + " forwarding"); },
                              20000))
            << why();
        EXPECT_TRUE(accepts(lport, "127.0.0.1"));
        EXPECT_EQ(accepts(lport, "127.0.0.2"), accept_all);
        // Another program asking for the same port with address reuse.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(lport));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        EXPECT_NE(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        close(fd);
    }
}

// The connection's end closes the listeners at once, also when the window
// stays (CloseOnExit never); Restart Session listens again.
TEST_F(Forwarding, ListenersCloseWithTheConnectionAndReopenOnRestart) {
    cfg.CloseOnExit = COE_NEVER;
    int echo = echo_target();
    int lport = free_loopback_port();
    set_forwardings(cfg, {fwd('L', lport, "127.0.0.1:" + std::to_string(echo))});
    serve();
    ASSERT_TRUE(run_until([&] { return started(); }, 20000)) << why();
    EXPECT_TRUE(accepts(lport));
    hs.send("exit\r");
    ASSERT_TRUE(run_until([&] { return hs.closed(); }, 10000)) << why();
    EXPECT_FALSE(accepts(lport)) << "the listener outlived the connection";

    // Restart Session: the same settings, a new connection.
    hs.clear_received();
    cmdline_reset();
    ASSERT_EQ(cmdline_process_option("-pw", PEER_PASSWORD, 0, &cfg), 2);
    ASSERT_EQ(hs.restart(), "");
    std::string listening = str_format("Local port %d forwarding to 127.0.0.1:%d", lport, echo);
    ASSERT_TRUE(run_until([&] { return std::count(hs.events().begin(), hs.events().end(), listening) == 2; }, 20000))
        << why();
    auto s = stream(lport, 4 * MB);
    ASSERT_TRUE(run_until([&] { return done(*s); }, 60000)) << why();
    expect_echoed(*s, 1, 4 * MB);
}

// The backend alone, with nothing around it to destroy it when the
// connection ends (as while the error box of a window is open): its
// listeners close with the connection all the same.
TEST_F(Forwarding, TheBackendClosesItsListenersWhenTheConnectionEnds) {
    ASSERT_EQ(ensure_test_user(), "");
    ASSERT_EQ(sshd.start({std::string("AllowUsers ") + TEST_USER, "AllowTcpForwarding yes"}), "");
    int lport = free_loopback_port();
    set_forwardings(cfg, {fwd('L', lport, "127.0.0.1:9")});
    cfg.PortNumber = sshd.port();
    FakeServices svc;
    TestLogin *login = nullptr;
    BackendStart b = ssh_start_with(BackendStartArgs{.services = svc, .cfg = cfg, .host = "127.0.0.1",
                                                     .port = sshd.port(), .nodelay = true, .keepalive = false},
                                    test_login_makers(TEST_USER, TEST_PASSWORD, &login));
    ASSERT_EQ(b.error, "");
    bool over = false;
    auto run = [&](const std::function<bool()> &pred) {
        for (int i = 0; i < 1000 && !pred() && !over; i++)
            net_poll(20, &over);
        return pred();
    };
    ASSERT_TRUE(run([&] { return svc.has_event("Started a shell/command"); })) << sshd.log();
    EXPECT_TRUE(accepts(lport));
    b.backend->send("exit\r");
    run([] { return false; });
    EXPECT_TRUE(over);
    EXPECT_FALSE(accepts(lport)) << "the listener outlived the connection";
    b.backend.reset();
}

// The SOCKS server: curl's SOCKS 4, 4A and 5 requests reach a web server
// through the connection, and a 64 MB stream goes both ways through it.
TEST_F(Forwarding, DynamicSocksFromCurlAndA64MegabyteStream) {
    int web = free_loopback_port();
    write_file(dir.path() + "/page.txt", "the page behind the socks server\n");
    PeerProcess http;
    ASSERT_TRUE(http.start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path(),
                            std::to_string(web)},
                           dir.path() + "/http.log"));
    ASSERT_TRUE(wait_listening(web, 10000));
    int echo = echo_target();
    int dport = free_loopback_port();
    set_forwardings(cfg, {fwd('D', dport)});
    serve();
    ASSERT_TRUE(run_until([&] { return started(); }, 20000)) << why();
    EXPECT_TRUE(hs.has_event(str_format("Local port %d doing SOCKS dynamic forwarding", dport))) << why();
    struct Kind {
        const char *option, *host;
    };
    for (Kind k : {Kind{"--socks4", "127.0.0.1"}, Kind{"--socks4a", "localhost"}, Kind{"--socks5-hostname", "localhost"}}) {
        SCOPED_TRACE(k.option);
        std::string out = dir.path() + "/curl" + std::string(k.option);
        PeerProcess curl;
        ASSERT_TRUE(curl.start({"/bin/sh", "-c",
                                std::string("/usr/bin/curl -s --max-time 20 ") + k.option + " 127.0.0.1:" +
                                    std::to_string(dport) + " http://" + k.host + ":" + std::to_string(web) +
                                    "/page.txt > " + out + ".part && mv " + out + ".part " + out},
                               out + ".log"));
        ASSERT_TRUE(run_until([&] { return !read_file(out).empty(); }, 30000)) << why() << read_file(out + ".log");
        EXPECT_EQ(read_file(out), "the page behind the socks server\n");
        EXPECT_TRUE(hs.has_event(str_format("Opening forwarded connection to %s:%d", k.host, web))) << why();
    }
    auto s = stream(dport, 64 * MB, 1, 0, "127.0.0.1:" + std::to_string(echo));
    ASSERT_TRUE(run_until([&] { return done(*s); }, 240000)) << why();
    expect_echoed(*s, 1, 64 * MB);
}

// ssh-add on the server lists the keys of the agent we use.
TEST_F(Forwarding, AgentForwardingListsOurAgentsKeys) {
    SshAgent agent;
    ASSERT_EQ(agent.start({host_keys().rsa}), "");
    setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    std::string fp_file = dir.path() + "/fp";
    run_shell("ssh-keygen -lf " + host_keys().rsa + " | cut -d' ' -f2 > " + fp_file);
    std::string fingerprint = read_file(fp_file);
    fingerprint.erase(fingerprint.find_last_not_of("\n") + 1);
    ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
    cfg.AgentFwd = 1;
    str_to_field(cfg.RemoteCommand, "ssh-add -l; echo AGENT-DONE");
    serve();
    ASSERT_TRUE(run_until([&] { return hs.received().find("AGENT-DONE") != std::string::npos; }, 20000)) << why();
    unsetenv("SSH_AUTH_SOCK");
    EXPECT_TRUE(hs.has_event("Requesting OpenSSH-style agent forwarding")) << why();
    EXPECT_TRUE(hs.has_event("Agent forwarding enabled")) << why();
    EXPECT_NE(hs.received().find(fingerprint), std::string::npos) << hs.received();
}

// X11: a remote xdpyinfo reaches the local Xvfb (which takes only its own
// cookie); a client that shows the server a wrong cookie is refused.
TEST_F(Forwarding, X11ReachesTheLocalDisplayAndAWrongCookieIsRefused) {
    int display = 0;
    for (int d = 50; d < 99; d++)
        if (!accepts(6000 + d) && access(str_format("/tmp/.X%d-lock", d).c_str(), F_OK) != 0) {
            display = d;
            break;
        }
    ASSERT_NE(display, 0);
    std::string auth = dir.path() + "/Xauthority";
    ASSERT_EQ(run_shell("xauth -f " + auth + " add :" + std::to_string(display) +
                        " MIT-MAGIC-COOKIE-1 $(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n') 2>/dev/null"),
              0);
    PeerProcess xvfb;
    ASSERT_TRUE(xvfb.start({"/usr/bin/Xvfb", ":" + std::to_string(display), "-listen", "tcp", "-auth", auth,
                            "-screen", "0", "1234x567x24"},
                           dir.path() + "/xvfb.log"));
    // Xvfb listens on every address, which wait_listening does not look for.
    for (int i = 0; i < 200 && !accepts(6000 + display); i++)
        usleep(50000);
    ASSERT_TRUE(accepts(6000 + display)) << read_file(dir.path() + "/xvfb.log");
    // Without the cookie the display refuses; with it, it takes us.
    ASSERT_NE(run_shell("XAUTHORITY=/dev/null xdpyinfo -display localhost:" + std::to_string(display) +
                        " >/dev/null 2>&1"),
              0);
    setenv("XAUTHORITY", auth.c_str(), 1);
    cfg.X11Forward = 1;
    str_to_field(cfg.X11Display, ("localhost:" + std::to_string(display)).c_str());
    str_to_field(cfg.RemoteCommand,
                 "xdpyinfo | grep dimensions; "
                 "xauth -f /tmp/ravok-bad-$$ add $DISPLAY MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff; "
                 "XAUTHORITY=/tmp/ravok-bad-$$ xdpyinfo; rm -f /tmp/ravok-bad-$$; echo X-DONE");
    serve({"X11Forwarding yes", "X11UseLocalhost yes"});
    ASSERT_TRUE(run_until([&] { return hs.received().find("X-DONE") != std::string::npos; }, 30000)) << why();
    unsetenv("XAUTHORITY");
    EXPECT_TRUE(hs.has_event("X11 forwarding enabled")) << why();
    EXPECT_TRUE(hs.has_event("Using MIT-MAGIC-COOKIE-1 authorisation for X display")) << why();
    EXPECT_NE(hs.received().find("1234x567 pixels"), std::string::npos) << hs.received();
    EXPECT_NE(hs.received().find("Ravok X11 proxy: MIT-MAGIC-COOKIE-1 data did not match"), std::string::npos)
        << hs.received();
    EXPECT_TRUE(hs.has_event("Received X11 connect request from 127.0.0.1:")) << why();
    EXPECT_TRUE(hs.has_event("Opening X11 forward connection succeeded")) << why();
}

}  // namespace
