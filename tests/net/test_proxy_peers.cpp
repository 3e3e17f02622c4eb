// Sessions through real proxies on 127.0.0.1: danted (SOCKS 4 and 5),
// tinyproxy (HTTP CONNECT), and the test proxies of proxy_peer.py (SOCKS 4A,
// SOCKS 5 CHAP, the Telnet-command proxy, canned bad replies). Each test
// starts its proxies with their own configuration and stops them by PID;
// a missing program skips the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "config/settings.h"
#include "session/backend.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "net/proxy.h"
#include "net/proxy_peers.h"
#include "support/testsupport.h"

#ifndef PROXY_PEER_SCRIPT
#error "PROXY_PEER_SCRIPT must name tests/net/proxy_peer.py"
#endif

using namespace std::string_literals;

namespace {

const char *const PYTHON = "/usr/bin/python3";
const char *const SOCKS_USER = "ravokproxy";
const char *const SOCKS_PASS = "ravok-proxy-pw";

// Every byte value, both ways, in different orders.
std::string client_bytes() {
    std::string s;
    for (int r = 0; r < 4; r++)
        for (int i = 0; i < 256; i++)
            s += char(i);
    return s;
}
std::string server_bytes() {
    std::string s;
    for (int r = 0; r < 4; r++)
        for (int i = 255; i >= 0; i--)
            s += char(i ^ r);
    return s;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ProxyPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        net_init();
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_RAW;
        str_to_field(cfg.HostName, "127.0.0.1");
        str_to_field(cfg.ProxyHost, "127.0.0.1");
        cfg.ProxyLocalhost = 1;  // every destination here is on loopback
        cfg.ProxyDNS = FORCE_OFF;
    }
    void TearDown() override { loop_cancel_all(); }

    std::string path(const std::string &name) const { return dir.path() + "/" + name; }

    void need(const std::string &program, const char *package) {
        if (find_program(program).empty())
            skip_reason = std::string("peer missing: ") + package + " (" + program + " is not installed)";
    }

    // A proxy_peer.py instance; returns its port, or 0.
    int start_peer(PeerProcess &p, const std::string &name, std::vector<std::string> args) {
        std::vector<std::string> argv = {PYTHON, PROXY_PEER_SCRIPT};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port-file", path(name + ".port"), "--log", path(name + ".log")});
        if (!p.start(argv, path(name + ".out")))
            return 0;
        for (int i = 0; i < 200; i++) {
            std::ifstream f(path(name + ".port"));
            int port = 0;
            if (f >> port)
                return port;
            if (!p.running())
                return 0;
            usleep(25000);
        }
        return 0;
    }

    int start_danted(PeerProcess &p, const char *socksmethod) {
        int port = free_loopback_port();
        std::string conf = path(std::string("danted-") + socksmethod + ".conf");
        write_file(conf, "logoutput: " + path("danted.log") + "\n" +
                             "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
                             "external: 127.0.0.1\n"
                             "clientmethod: none\n"
                             "socksmethod: " + socksmethod + "\n" +
                             (geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n"
                                             : "") +
                             "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                             "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                             "  command: connect\n  log: connect error\n}\n"
                             "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: error\n}\n");
        if (!p.start({find_program("danted"), "-f", conf, "-p", path("danted.pid"), "-N", "1"},
                     path("danted.out")))
            return 0;
        return wait_for_port(port, 10000, &p) ? port : 0;
    }

    int start_tinyproxy(PeerProcess &p, const std::vector<int> &connect_ports,
                        const std::string &basic_auth) {
        int port = free_loopback_port();
        std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nBind 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                           "Allow 127.0.0.1\nLogLevel Connect\nDisableViaHeader Yes\n";
        for (int c : connect_ports)
            conf += "ConnectPort " + std::to_string(c) + "\n";
        if (geteuid() == 0)
            conf += "User nobody\nGroup nogroup\n";
        if (!basic_auth.empty())
            conf += "BasicAuth " + basic_auth + "\n";
        write_file(path("tinyproxy.conf"), conf);
        if (!p.start({find_program("tinyproxy"), "-d", "-c", path("tinyproxy.conf")},
                     path("tinyproxy.out")))
            return 0;
        return wait_for_port(port, 10000, &p) ? port : 0;
    }

    void use_proxy(int method, int port, const char *user = "", const char *pass = "") {
        cfg.ProxyMethod = method;
        cfg.ProxyPort = port;
        str_to_field(cfg.ProxyUsername, user);
        str_to_field(cfg.ProxyPassword, pass);
    }

    // A raw session through the configured proxy to a fresh destination
    // server: the client speaks first (its data waits for the tunnel), the
    // destination answers, and every byte must arrive unchanged.
    void expect_tunnel(const char *host = "127.0.0.1", bool server_first = false) {
        TargetServer target(server_bytes(), client_bytes().size(), server_first);
        str_to_field(cfg.HostName, host);
        cfg.PortNumber = target.port();
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        s.send(client_bytes());
        EXPECT_TRUE(s.wait_for(server_bytes(), 10000)) << "fatal: " << s.fatal();
        EXPECT_EQ(s.received(), server_bytes());
        EXPECT_TRUE(s.run_until([&] { return target.received().size() >= client_bytes().size(); },
                                5000));
        EXPECT_EQ(target.received(), client_bytes());
        EXPECT_EQ(target.connections(), 1);
        EXPECT_EQ(s.fatal(), "");
    }

    // A raw session whose proxy refuses: one fatal error with `text`, and
    // the session is gone.
    void expect_refusal(const std::string &text, int dest_port = 0) {
        TargetServer target("", 1);
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.PortNumber = dest_port ? dest_port : target.port();
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        s.send("never delivered");
        EXPECT_TRUE(s.run_until([&] { return !s.fatal().empty(); }, 10000));
        EXPECT_EQ(s.fatal(), text);
        EXPECT_EQ(s.backend(), nullptr);  // the session was ended
        EXPECT_EQ(target.received(), "");
    }

    std::string peer_log(const std::string &name) { return read_file(path(name + ".log")); }

    ScopedConfigDir store;
    TempDir dir;
    Config cfg{};
    std::string skip_reason;
};

#define SKIP_IF_MISSING()                     \
    do {                                      \
        if (!skip_reason.empty())             \
            GTEST_SKIP() << skip_reason;      \
    } while (0)

// --- danted ---------------------------------------------------------------

TEST_F(ProxyPeers, DantedSocks4And5WithoutAuthentication) {
    need("danted", "dante-server");
    SKIP_IF_MISSING();
    PeerProcess danted;
    int port = start_danted(danted, "none");
    ASSERT_NE(port, 0) << read_file(path("danted.out"));

    use_proxy(PROXY_SOCKS4, port);
    expect_tunnel();
    use_proxy(PROXY_SOCKS5, port);
    expect_tunnel();
    // The name goes to the proxy, which resolves it.
    cfg.ProxyDNS = FORCE_ON;
    expect_tunnel("localhost");

    // A destination outside danted's rules is refused by the proxy.
    cfg.ProxyDNS = FORCE_OFF;
    use_proxy(PROXY_SOCKS4, port);
    cfg.ProxyExcludeList[0] = 0;
    str_to_field(cfg.HostName, "192.0.2.1");
    {
        TargetServer unused("", 1);
        cfg.PortNumber = 9;
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        EXPECT_TRUE(s.run_until([&] { return !s.fatal().empty(); }, 10000));
        EXPECT_EQ(s.fatal(), "Proxy error: Error while communicating with proxy");
    }
    use_proxy(PROXY_SOCKS5, port);
    {
        cfg.PortNumber = 9;
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        EXPECT_TRUE(s.run_until([&] { return !s.fatal().empty(); }, 10000));
        EXPECT_EQ(s.fatal(), "Proxy error: Connection not allowed by ruleset");
    }
}

TEST_F(ProxyPeers, DantedSocks5UserNameAndPassword) {
    need("danted", "dante-server");
    SKIP_IF_MISSING();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: danted checks user names against the system's accounts, "
                        "so the test account "
                     << SOCKS_USER << " must be created";
    std::string setup = std::string("id ") + SOCKS_USER +
                        " >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin " + SOCKS_USER +
                        "; echo '" + SOCKS_USER + ":" + SOCKS_PASS + "' | chpasswd";
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;

    PeerProcess danted;
    int port = start_danted(danted, "username");
    ASSERT_NE(port, 0) << read_file(path("danted.out"));

    use_proxy(PROXY_SOCKS5, port, SOCKS_USER, SOCKS_PASS);
    expect_tunnel();
    use_proxy(PROXY_SOCKS5, port, SOCKS_USER, "wrong password");
    expect_refusal("Proxy error: SOCKS proxy refused password authentication");
    use_proxy(PROXY_SOCKS5, port);
    expect_refusal("Proxy error: SOCKS proxy did not accept our authentication");
}

// --- tinyproxy ------------------------------------------------------------

TEST_F(ProxyPeers, TinyproxyConnect) {
    need("tinyproxy", "tinyproxy");
    SKIP_IF_MISSING();
    int closed_port = free_loopback_port();
    PeerProcess tp;
    // The destination servers get fresh ports; tinyproxy allows any port
    // when no ConnectPort line is given.
    int port = start_tinyproxy(tp, {}, "");
    ASSERT_NE(port, 0) << read_file(path("tinyproxy.out"));

    use_proxy(PROXY_HTTP, port);
    // tinyproxy answers and then waits: the tunnel must come up on the
    // blank line alone, since the destination waits for us.
    expect_tunnel();
    cfg.ProxyDNS = AUTO;  // HTTP: the proxy resolves
    expect_tunnel("localhost");
    EXPECT_NE(read_file(path("tinyproxy.out")).find("CONNECT localhost:"), std::string::npos);
    cfg.ProxyDNS = FORCE_OFF;
    expect_refusal("Proxy error: 500 Unable to connect", closed_port);
}

TEST_F(ProxyPeers, TinyproxyBasicAuthentication) {
    need("tinyproxy", "tinyproxy");
    SKIP_IF_MISSING();
    PeerProcess tp;
    int port = start_tinyproxy(tp, {}, "webuser Pw4web");
    ASSERT_NE(port, 0) << read_file(path("tinyproxy.out"));

    use_proxy(PROXY_HTTP, port, "webuser", "Pw4web");
    expect_tunnel();
    use_proxy(PROXY_HTTP, port);
    expect_refusal("Proxy error: 407 Proxy Authentication Required");
    use_proxy(PROXY_HTTP, port, "webuser", "nope");
    expect_refusal("Proxy error: 401 Unauthorized");
}

// --- The test proxies -----------------------------------------------------

TEST_F(ProxyPeers, Socks4aNameGoesToTheProxy) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    PeerProcess peer;
    int port = start_peer(peer, "socks4", {"socks4"});
    ASSERT_NE(port, 0) << read_file(path("socks4.out"));

    use_proxy(PROXY_SOCKS4, port, "fred");
    cfg.ProxyDNS = FORCE_ON;
    expect_tunnel("localhost");
    cfg.ProxyDNS = AUTO;  // SOCKS: resolved here
    expect_tunnel("localhost");
    std::string log = peer_log("socks4");
    EXPECT_NE(log.find("\"address\": \"0.0.0.1\", \"user\": \"fred\", \"name\": \"localhost\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"address\": \"127.0.0.1\", \"user\": \"fred\", \"name\": null"),
              std::string::npos)
        << log;
}

TEST_F(ProxyPeers, Socks5Chap) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    PeerProcess peer;
    int port = start_peer(peer, "chap", {"socks5", "--chap", "--user", "chapper", "--password",
                                         "a secret that is longer than the sixty-four byte block"});
    ASSERT_NE(port, 0) << read_file(path("chap.out"));

    use_proxy(PROXY_SOCKS5, port, "chapper", "a secret that is longer than the sixty-four byte block");
    expect_tunnel();
    std::string log = peer_log("chap");
    EXPECT_NE(log.find("\"methods\": [0, 3, 2]"), std::string::npos) << log;
    EXPECT_NE(log.find("\"chap_algorithms\": \"85\", \"chap_user\": \"chapper\", \"chap_ok\": true"),
              std::string::npos)
        << log;

    use_proxy(PROXY_SOCKS5, port, "chapper", "wrong");
    expect_refusal("Proxy error: SOCKS proxy refused CHAP authentication");
}

TEST_F(ProxyPeers, TelnetCommandProxy) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    struct Case {
        const char *command;
        const char *sent;  // %d: the destination port
    } cases[] = {
        {"connect %host %port\\n", "connect 127.0.0.1 %d\n"},
        {"open %HOST:%port\\r\\nuser=%user\\tpass=%pass 100%% \\x41\\\\ %q\\n",
         "open 127.0.0.1:%d\r\nuser=tuser\tpass=tpw 100%% A\\ %%q\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The destination speaks first: its answer brings the tunnel up.
        TargetServer target(server_bytes(), client_bytes().size(), true);
        std::string sent = str_format(c.sent, target.port());
        std::string name = "telnet" + std::to_string(&c - cases);
        PeerProcess peer;
        int port = start_peer(peer, name, {"telnet", "--expect", hex(sent), "--target-port",
                                           std::to_string(target.port())});
        ASSERT_NE(port, 0) << read_file(path(name + ".out"));
        use_proxy(PROXY_TELNET, port, "tuser", "tpw");
        str_to_field(cfg.ProxyTelnetCommand, c.command);
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.PortNumber = target.port();

        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        s.send(client_bytes());
        EXPECT_TRUE(s.wait_for(server_bytes(), 10000)) << "fatal: " << s.fatal() << "\n"
                                                       << peer_log(name);
        EXPECT_EQ(s.received(), server_bytes());
        EXPECT_TRUE(s.run_until(
            [&] { return target.received().size() >= client_bytes().size(); }, 5000));
        EXPECT_EQ(target.received(), client_bytes());
        EXPECT_NE(peer_log(name).find("\"matched\": true"), std::string::npos) << peer_log(name);
    }
}

TEST_F(ProxyPeers, TelnetAndRloginSessionsGoThroughTheProxy) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    PeerProcess peer;
    int port = start_peer(peer, "socks5", {"socks5"});
    ASSERT_NE(port, 0) << read_file(path("socks5.out"));
    use_proxy(PROXY_SOCKS5, port);

    struct Case {
        int protocol;
        std::string greeting;  // what the destination says first
        std::string shown;     // what reaches the terminal
        char first;            // the first byte the backend sends
    } cases[] = {
        {PROTOCOL_TELNET, "login: ", "login: ", '\xff'},  // option negotiation
        {PROTOCOL_RLOGIN, "\0welcome\r\n"s, "welcome\r\n", '\0'},  // the login record
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocol);
        TargetServer target(c.greeting, 1, true);
        cfg.Protocol = c.protocol;
        cfg.PortNumber = target.port();
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        EXPECT_TRUE(s.wait_for(c.shown, 10000)) << "fatal: " << s.fatal();
        EXPECT_TRUE(s.run_until([&] { return !target.received().empty(); }, 5000));
        ASSERT_FALSE(target.received().empty());
        EXPECT_EQ(target.received()[0], c.first);
        EXPECT_NE(peer_log("socks5").find("\"port\": " + std::to_string(target.port())),
                  std::string::npos);
    }
}

TEST_F(ProxyPeers, WhoResolvesTheNameIsVisibleAtTheProxy) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    struct Case {
        int method, dns;
        bool name_sent;
    } cases[] = {
        {PROXY_SOCKS5, FORCE_ON, true},  {PROXY_SOCKS5, AUTO, false}, {PROXY_SOCKS5, FORCE_OFF, false},
        {PROXY_HTTP, FORCE_ON, true},    {PROXY_HTTP, AUTO, true},    {PROXY_HTTP, FORCE_OFF, false},
        {PROXY_TELNET, AUTO, true},      {PROXY_TELNET, FORCE_OFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " dns " + std::to_string(c.dns));
        PeerProcess peer;
        std::string name = "dns" + std::to_string(c.method) + "_" + std::to_string(c.dns);
        int port = c.method == PROXY_SOCKS5
                       ? start_peer(peer, name, {"socks5"})
                       : start_peer(peer, name, {"canned", "--reply", hex("HTTP/1.0 200 OK\r\n\r\n")});
        ASSERT_NE(port, 0);
        use_proxy(c.method, port);
        cfg.ProxyDNS = c.dns;
        TargetServer target("ok", 1, true);
        str_to_field(cfg.HostName, "localhost");
        cfg.PortNumber = target.port();
        HeadlessSession s;
        ASSERT_EQ(s.start(cfg), "");
        EXPECT_TRUE(s.run_until([&] { return !peer_log(name).empty(); }, 10000));
        std::string log = peer_log(name);
        std::string port_text = std::to_string(target.port());
        if (c.method == PROXY_SOCKS5) {
            EXPECT_NE(log.find(c.name_sent ? "\"name\": \"localhost\"" : "\"address\": \"127.0.0.1\""),
                      std::string::npos)
                << log;
        } else {
            std::string dest = (c.name_sent ? "localhost" : "127.0.0.1");
            std::string want = c.method == PROXY_HTTP ? "CONNECT " + dest + ":" + port_text
                                                      : "connect " + dest + " " + port_text;
            EXPECT_NE(log.find(hex(want)), std::string::npos) << log << " wants " << want;
        }
    }
}

TEST_F(ProxyPeers, ExcludedAndLocalDestinationsConnectDirectly) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    PeerProcess peer;
    int port = start_peer(peer, "unused", {"canned", "--reply", hex("HTTP/1.0 500 Nope\r\n\r\n")});
    ASSERT_NE(port, 0);
    use_proxy(PROXY_HTTP, port);

    cfg.ProxyLocalhost = 0;
    expect_tunnel("127.0.0.1");
    expect_tunnel("localhost");
    cfg.ProxyLocalhost = 1;
    str_to_field(cfg.ProxyExcludeList, "example.org, 127.0.0.*");
    expect_tunnel("127.0.0.1");
    str_to_field(cfg.ProxyExcludeList, "LOCALHOST");
    cfg.ProxyDNS = FORCE_ON;
    expect_tunnel("localhost");
    EXPECT_EQ(peer_log("unused"), "");  // the proxy never saw a connection
}

TEST_F(ProxyPeers, BadRepliesEndTheSessionWithTheirErrors) {
    need("python3", "python3");
    SKIP_IF_MISSING();
    struct Case {
        int method;
        std::string reply;
        const char *then;
        const char *error;
    } cases[] = {
        {PROXY_SOCKS4, "\x04\x5a\x00\x00\x00\x00\x00\x00"s, "hang",
         "Proxy error: SOCKS proxy responded with unexpected reply code version"},
        {PROXY_SOCKS4, "\x00\x5a\x00"s, "close",
         "Proxy error: SOCKS 4 proxy closed the connection during negotiation"},
        {PROXY_SOCKS5, "\x06\x00"s, "hang", "Proxy error: SOCKS proxy returned unexpected version"},
        {PROXY_SOCKS5, "\x05\x00\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s, "hang",
         "Proxy error: Connection refused"},
        {PROXY_SOCKS5, "\x05\x00\x05\x00"s, "close",
         "Proxy error: SOCKS 5 proxy closed the connection during negotiation"},
        {PROXY_HTTP, "HTTP/1.1 502 Bad Gateway\r\n\r\n", "hang", "Proxy error: 502 Bad Gateway"},
        {PROXY_HTTP, "HTTP/1.1 200 OK\r\n", "flood", "Proxy error: HTTP response headers too long"},
        {PROXY_HTTP, "", "close", "Proxy error: HTTP proxy closed the connection during negotiation"},
        {PROXY_TELNET, "", "close",
         "Proxy error: Telnet proxy closed the connection during negotiation"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        PeerProcess peer;
        int port = start_peer(peer, "canned" + std::to_string(n++),
                              {"canned", "--reply", hex(c.reply), "--then", c.then});
        ASSERT_NE(port, 0);
        use_proxy(c.method, port);
        expect_refusal(c.error);
    }
}

}  // namespace
