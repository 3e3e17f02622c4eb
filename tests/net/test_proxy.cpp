// The proxy decision and the negotiators, driven through a stand-in
// connection to the proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/proxy.h"
#include "net/proxy_fake.h"

using namespace std::string_literals;

namespace {

// The address functions need the socket library loaded (on Windows).
class NetEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { net_init(); }
    void TearDown() override { net_cleanup(); }
};
const ::testing::Environment *const net_environment =
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);

Config proxy_config(int method) {
    Config cfg{};
    cfg.ProxyMethod = method;
    cfg.ProxyDNS = AUTO;
    cfg.ProxyPort = 1080;
    str_to_field(cfg.ProxyHost, "127.0.0.1");
    str_to_field(cfg.ProxyTelnetCommand, "connect %host %port\\n");
    return cfg;
}

SockAddr *dest_addr(const char *text, bool unresolved) {
    if (unresolved)
        return addr_unresolved(text);
    std::string canonical;
    return addr_lookup(text, &canonical);
}

// One proxy socket over a stand-in connection, with a recording owner.
struct Rig {
    Config cfg;
    FakeSubSocket sub;
    RecordingOwner owner;

    explicit Rig(int method, const char *user = "", const char *pass = "") : cfg(proxy_config(method)) {
        str_to_field(cfg.ProxyUsername, user);
        str_to_field(cfg.ProxyPassword, pass);
    }
    Rig &open(const char *dest, int port, bool unresolved = false) {
        owner.sock = proxy_socket_over(dest_addr(dest, unresolved), port, &owner.plug, &cfg, &sub.sock);
        return *this;
    }
    // Takes what the negotiator has written so far.
    std::string take() {
        std::string s = sub.written;
        sub.written.clear();
        return s;
    }
    void feed_bytewise(const std::string &s) {
        for (char c : s)
            sub.receive(std::string(1, c));
    }
    std::string error() const { return owner.closings.empty() ? "" : owner.closings.front(); }
};

// --- The decision -------------------------------------------------------

TEST(ProxyDecision, ExclusionsAndLocalhost) {
    struct Case {
        const char *list;
        const char *host;
        const char *addr;  // dotted, or null for a name alone
        int localhost;
        bool proxied;
    } cases[] = {
        {"*.example, 10.*", "a.example", nullptr, 0, false},
        {"*.example, 10.*", "A.EXAMPLE", nullptr, 0, false},
        {"*.example, 10.*", "10.1.2.3", "10.1.2.3", 0, false},
        {"*.example, 10.*", "example", nullptr, 0, true},
        {"*.example, 10.*", "server", "10.9.9.9", 0, false},  // the address text matches
        {"*.example, 10.*", "server", "11.0.0.1", 0, true},
        {"intranet", "intranet", nullptr, 0, false},
        {"intranet", "intranet2", nullptr, 0, true},
        {"\tfoo_bar,,baz", "foo", nullptr, 0, false},  // entry "foo", "_bar" skipped
        {"\tfoo_bar,,baz", "foo_bar", nullptr, 0, true},
        {"\tfoo_bar,,baz", "baz", nullptr, 0, false},
        {"_x example", "example", nullptr, 0, false},  // a junk entry is skipped whole
        {"*", "anything", nullptr, 0, false},
        {"", "localhost", nullptr, 0, false},
        {"", "localhost", nullptr, 1, true},
        {"", "LOCALHOST", nullptr, 0, true},  // only the exact name counts
        {"", "127.0.0.1", nullptr, 0, false},  // a dotted name is its own address
        {"", "127.0.0.1", nullptr, 1, true},
        {"", "127.0.0.1.example", nullptr, 0, true},
        {"", "loopy", "127.0.0.7", 0, false},
        {"", "loopy", "127.0.0.7", 1, true},
        {"", "remote", "192.0.2.1", 0, true},
    };
    for (const Case &c : cases) {
        Config cfg = proxy_config(PROXY_SOCKS5);
        str_to_field(cfg.ProxyExcludeList, c.list);
        cfg.ProxyLocalhost = c.localhost;
        SockAddr *addr = c.addr ? dest_addr(c.addr, false) : nullptr;
        EXPECT_EQ(proxy_applies(addr, c.host, &cfg), c.proxied)
            << "list '" << c.list << "' host " << c.host << " addr " << (c.addr ? c.addr : "-");
        if (addr)
            addr_free(addr);
    }
}

TEST(ProxyDecision, WhoResolvesTheName) {
    struct Case {
        int method, dns;
        const char *host;
        const char *exclude;
        int want_type;
    } cases[] = {
        {PROXY_SOCKS5, FORCE_ON, "10.0.0.1", "", ADDRTYPE_NAME},
        {PROXY_SOCKS4, FORCE_ON, "10.0.0.1", "", ADDRTYPE_NAME},
        {PROXY_SOCKS5, FORCE_OFF, "10.0.0.1", "", ADDRTYPE_V4},
        {PROXY_HTTP, FORCE_OFF, "10.0.0.1", "", ADDRTYPE_V4},
        {PROXY_HTTP, AUTO, "10.0.0.1", "", ADDRTYPE_NAME},
        {PROXY_TELNET, AUTO, "10.0.0.1", "", ADDRTYPE_NAME},
        {PROXY_SOCKS4, AUTO, "10.0.0.1", "", ADDRTYPE_V4},
        {PROXY_SOCKS5, AUTO, "10.0.0.1", "", ADDRTYPE_V4},
        {PROXY_NONE, FORCE_ON, "10.0.0.1", "", ADDRTYPE_V4},
        {PROXY_HTTP, FORCE_ON, "10.0.0.1", "10.*", ADDRTYPE_V4},   // excluded: resolved here
        {PROXY_HTTP, FORCE_ON, "127.0.0.1", "", ADDRTYPE_V4},
    };
    for (const Case &c : cases) {
        Config cfg = proxy_config(c.method);
        cfg.ProxyDNS = c.dns;
        str_to_field(cfg.ProxyExcludeList, c.exclude);
        std::string canonical = "stale";
        SockAddr *addr = resolve_destination(c.host, 22, &canonical, &cfg);
        ASSERT_EQ(addr_error(addr), nullptr);
        EXPECT_EQ(addr_type(addr), c.want_type) << "method " << c.method << " dns " << c.dns;
        EXPECT_EQ(canonical, c.host);
        char text[64];
        addr_text(addr, text, sizeof(text));
        EXPECT_STREQ(text, c.host);
        addr_free(addr);
    }
}

TEST(ProxyDecision, StartupErrorsLeaveTheAddressWithTheCaller) {
    struct Case {
        int method;
        const char *proxy_host;
        const char *error;
    } cases[] = {
        {PROXY_CMD, "127.0.0.1", "Proxy error: Unknown proxy method"},
        {77, "127.0.0.1", "Proxy error: Unknown proxy method"},
        {PROXY_SOCKS5, "no-such-proxy.invalid", "Proxy error: Unable to resolve proxy host name"},
    };
    for (const Case &c : cases) {
        RecordingOwner owner;
        Config cfg = proxy_config(c.method);
        str_to_field(cfg.ProxyHost, c.proxy_host);
        SockAddr *dest = dest_addr("192.0.2.1", false);
        owner.sock = open_connection(dest, "192.0.2.1", 22, 0, 1, 0, 0, &owner.plug, &cfg);
        EXPECT_STREQ(sk_error_text(owner.sock), c.error);
        owner.close();
        addr_free(dest);  // ours again, as after a failed socket_connect
        EXPECT_TRUE(owner.closings.empty());
    }
}

// --- HTTP ---------------------------------------------------------------

TEST(ProxyHttp, RequestWithAndWithoutAuthentication) {
    Rig plain(PROXY_HTTP);
    plain.open("192.0.2.5", 2222);
    EXPECT_EQ(plain.take(), "CONNECT 192.0.2.5:2222 HTTP/1.1\r\nHost: 192.0.2.5:2222\r\n\r\n");

    Rig auth(PROXY_HTTP, "Aladdin", "open sesame");
    auth.open("dest.example", 80, true);
    EXPECT_EQ(auth.take(),
              "CONNECT dest.example:80 HTTP/1.1\r\nHost: dest.example:80\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");

    Rig pass_only(PROXY_HTTP, "", "pw");
    pass_only.open("192.0.2.5", 1);
    EXPECT_NE(pass_only.take().find("Proxy-Authorization: Basic OnB3\r\n"), std::string::npos);
}

TEST(ProxyHttp, ResponseSplitAnywhereThenTunnel) {
    const std::string reply =
        "HTTP/1.1 200 Connection established\r\nX-Long: a\r\n  folded\r\nVia: x\r\n\r\nhello";
    for (size_t split = 1; split < reply.size(); split++) {
        Rig r(PROXY_HTTP);
        r.open("192.0.2.5", 22);
        r.take();
        r.sub.receive(reply.substr(0, split));
        r.sub.receive(reply.substr(split));
        EXPECT_EQ(r.owner.received, "hello") << "split at " << split;
        EXPECT_TRUE(r.owner.closings.empty());
    }
}

TEST(ProxyHttp, BlankLineAsLastByteBringsTheTunnelUp) {
    // The proxy sends its whole answer and then waits for us to speak.
    Rig r(PROXY_HTTP);
    r.open("192.0.2.5", 22);
    r.take();
    sk_write(r.owner.sock, "client first", 12);
    r.sub.receive("HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(r.take(), "");  // a header line might still be continued
    r.sub.receive("Proxy-Agent: t\r\n\r\n");
    EXPECT_EQ(r.take(), "client first");

    Rig bare(PROXY_HTTP);
    bare.open("192.0.2.5", 22);
    bare.take();
    bare.feed_bytewise("HTTP/1.0 200 OK\n\n");
    sk_write(bare.owner.sock, "x", 1);
    EXPECT_EQ(bare.take(), "x");
}

// For the owner the connection is made when the tunnel is up, once, not
// when the connection to the proxy is.
TEST(ProxySocket, OwnerHearsOfTheConnectionWhenTheTunnelIsUp) {
    struct Case {
        int method;
        std::string answer;
    } cases[] = {
        {PROXY_HTTP, "HTTP/1.0 200 OK\r\n\r\n"},
        {PROXY_SOCKS4, "\0\x5a\0\0\0\0\0\0"s},
        {PROXY_TELNET, "w"},  // its first answer already comes from the destination
    };
    for (const Case &c : cases) {
        Rig r(c.method);
        r.open("192.0.2.5", 22);
        r.sub.connected();
        EXPECT_EQ(r.owner.connects, 0) << c.method;
        if (c.answer.size() > 1)
            r.sub.receive(c.answer.substr(0, c.answer.size() - 1));
        EXPECT_EQ(r.owner.connects, 0) << c.method;
        r.sub.receive(c.answer.substr(c.answer.size() - 1));
        EXPECT_EQ(r.owner.connects, 1) << c.method;
        r.sub.receive("more");
        EXPECT_EQ(r.owner.connects, 1) << c.method;
        EXPECT_TRUE(r.owner.closings.empty()) << c.method;
    }
}

TEST(ProxyLineEnds, Table) {
    struct Case {
        const char *data;
        int want;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"abc\r\n", 0},          // the next byte may start a continuation
        {"abc\r\nd", 5},
        {"abc\r\n d\r\nx", 9},   // continuation folded into the line
        {"abc\r\n\td\r\n", 0},
        {"\r\n", 2},
        {"\n", 1},
        {"\r\nabc", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(proxy_http_line_length(c.data), c.want) << c.data;
}

TEST(ProxyHttp, Refusals) {
    struct Case {
        std::string reply;
        const char *error;
    } cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
         "Proxy error: 407 Proxy Authentication Required"},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
         "Proxy error: 503 Service Unavailable"},
        {"HTTP/1.1 403 Forbidden\r\n Extra\r\n\r\n", "Proxy error: 403 Forbidden   Extra"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "Proxy error: HTTP response was absent"},
        {"HTTP/x\r\n\r\n", "Proxy error: HTTP response was absent"},
        {"HTTP/1.1 \n\n", "Proxy error: "},  // the status would start past the line
        {"HTTP/1.1 200 OK\r\n", "Proxy error: HTTP proxy closed the connection during negotiation"},
        {"", "Proxy error: HTTP proxy closed the connection during negotiation"},
    };
    for (const Case &c : cases) {
        Rig r(PROXY_HTTP);
        r.open("192.0.2.5", 22);
        r.sub.receive(c.reply);
        r.sub.closing();
        ASSERT_EQ(r.owner.closings.size(), 1u) << c.reply;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.owner.codes[0], PROXY_ERROR_GENERAL);
        EXPECT_EQ(r.owner.received, "");
        EXPECT_TRUE(r.sub.closed);  // the owner closed it from its on_closing
    }
}

TEST(ProxyHttp, EndlessResponseIsCut) {
    Rig headers(PROXY_HTTP);
    headers.open("192.0.2.5", 22);
    headers.sub.receive("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 2000 && headers.owner.closings.empty(); i++)
        headers.sub.receive("X-Filler: 0123456789\r\n");
    EXPECT_EQ(headers.error(), "Proxy error: HTTP response headers too long");

    Rig line(PROXY_HTTP);
    line.open("192.0.2.5", 22);
    for (int i = 0; i < 100 && line.owner.closings.empty(); i++)
        line.sub.receive(std::string(1000, 'H'));
    EXPECT_EQ(line.error(), "Proxy error: HTTP response headers too long");
    EXPECT_EQ(line.owner.closings.size(), 1u);
}

// --- Behaviour shared by every method -----------------------------------

TEST(ProxySocket, OwnerDataWaitsForTheTunnelUrgentFirst) {
    Rig r(PROXY_SOCKS4);
    r.open("192.0.2.9", 23);
    r.take();
    EXPECT_EQ(sk_write(r.owner.sock, "one ", 4), 4);
    EXPECT_EQ(sk_write_urgent(r.owner.sock, "!", 1), 1);  // drops "one "
    EXPECT_EQ(sk_write(r.owner.sock, "two ", 4), 4);
    EXPECT_EQ(sk_write(r.owner.sock, "three", 5), 9);
    sk_flush(r.owner.sock);
    EXPECT_EQ(r.sub.log, "W"s + "\x04\x01\x00\x17\xc0\x00\x02\x09\x00"s);
    r.sub.log.clear();

    r.sub.queued = 3;  // the connection to the proxy cannot take it all yet
    r.sub.receive("\x00\x5a\x00\x00\x00\x00\x00\x00"s + "from server");
    EXPECT_EQ(r.sub.log, "U!Wtwo three");
    EXPECT_EQ(r.sub.flushes, 1);
    EXPECT_EQ(r.owner.sent, std::vector<int>{3});
    EXPECT_EQ(r.owner.received, "from server");
    EXPECT_EQ(r.sub.frozen, 0);

    // From now on everything passes straight through.
    r.sub.log.clear();
    sk_write(r.owner.sock, "direct", 6);
    EXPECT_EQ(r.sub.log, "Wdirect");
    r.sub.receive("more");
    EXPECT_EQ(r.owner.received, "from servermore");
    r.sub.closing();
    EXPECT_EQ(r.owner.closings, std::vector<std::string>{""});  // a clean close once up
}

TEST(ProxySocket, FreezingHoldsBackInputAfterTheTunnel) {
    Rig r(PROXY_TELNET);
    r.open("192.0.2.9", 23);
    sk_set_frozen(r.owner.sock, 1);
    EXPECT_EQ(r.sub.frozen, 0);  // negotiation needs the proxy's answer
    std::string big(1500, 'x');
    big[0] = 'a';
    big[1499] = 'z';
    r.sub.receive(big);
    EXPECT_EQ(r.owner.received, "");
    EXPECT_EQ(r.sub.frozen, 1);

    // The owner freezes again after the first granule.
    r.owner.freeze_after = 1;
    sk_set_frozen(r.owner.sock, 0);
    EXPECT_EQ(r.owner.received.size(), 512u);
    EXPECT_EQ(r.sub.frozen, 1);

    // Data that arrives while input is held back queues behind it.
    r.owner.freeze_after = 0;
    r.sub.receive("tail");
    EXPECT_EQ(r.owner.received.size(), 512u);
    sk_set_frozen(r.owner.sock, 0);
    EXPECT_EQ(r.owner.received, big + "tail");
    EXPECT_EQ(r.sub.frozen, 0);
}

TEST(ProxySocket, SubSocketErrorsAndOwnerData) {
    Rig r(PROXY_SOCKS5);
    r.open("192.0.2.9", 23);
    int marker;
    sk_set_owner_data(r.owner.sock, &marker);
    EXPECT_EQ(r.sub.owner_data, &marker);
    EXPECT_EQ(sk_get_owner_data(r.owner.sock), &marker);
    r.sub.closing("Network error: Connection refused", 10061);
    EXPECT_EQ(r.owner.closings, std::vector<std::string>{"Network error: Connection refused"});
    EXPECT_EQ(r.owner.codes, std::vector<int>{10061});
}

TEST(ProxySocket, FailureIsReportedOnceAndLaterInputIgnored) {
    Rig r(PROXY_SOCKS4);
    r.owner.close_on_closing = false;
    r.open("192.0.2.9", 23);
    r.sub.receive("\x00\x5b\x00\x00\x00\x00\x00\x00more"s);
    r.sub.receive("and more");
    r.sub.closing();
    EXPECT_EQ(r.owner.closings,
              std::vector<std::string>{"Proxy error: Error while communicating with proxy"});
    EXPECT_EQ(r.owner.received, "");
}

// --- SOCKS 4 and 4A ------------------------------------------------------

TEST(ProxySocks4, Requests) {
    Rig v4(PROXY_SOCKS4, "fred");
    v4.open("10.1.2.3", 0x1234);
    EXPECT_EQ(v4.take(), "\x04\x01\x12\x34\x0a\x01\x02\x03" "fred\x00"s);

    Rig v4a(PROXY_SOCKS4);
    v4a.open("host.example", 22, true);
    EXPECT_EQ(v4a.take(), "\x04\x01\x00\x16\x00\x00\x00\x01\x00" "host.example\x00"s);
}

TEST(ProxySocks4, Replies) {
    struct Case {
        std::string reply;
        const char *error;  // null: the tunnel comes up
    } cases[] = {
        {"\x00\x5a\x00\x00\x00\x00\x00\x00"s, nullptr},
        {"\x00\x5b\x00\x00\x00\x00\x00\x00"s, "Proxy error: Error while communicating with proxy"},
        {"\x00\x5c\x00\x00\x00\x00\x00\x00"s, "Proxy error: SOCKS server wanted IDENTD on client"},
        {"\x00\x5d\x00\x00\x00\x00\x00\x00"s, "Proxy error: Username and IDENTD on client don't agree"},
        {"\x04\x5a\x00\x00\x00\x00\x00\x00"s,
         "Proxy error: SOCKS proxy responded with unexpected reply code version"},
        {"\x00\x5a\x00\x00\x00\x00\x00"s,
         "Proxy error: SOCKS 4 proxy closed the connection during negotiation"},
    };
    for (const Case &c : cases) {
        Rig r(PROXY_SOCKS4);
        r.open("10.1.2.3", 22);
        r.feed_bytewise(c.reply + (c.error ? "" : "ok"));
        if (!c.error) {
            EXPECT_EQ(r.owner.received, "ok");
            EXPECT_TRUE(r.owner.closings.empty());
            continue;
        }
        r.sub.closing();
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.owner.codes.at(0), PROXY_ERROR_GENERAL);
    }
}

// --- SOCKS 5 ------------------------------------------------------------

TEST(ProxySocks5, NoAuthenticationToAddressAndName) {
    Rig r(PROXY_SOCKS5);
    r.open("10.1.2.3", 22);
    EXPECT_EQ(r.take(), "\x05\x01\x00"s);
    r.sub.receive("\x05\x00"s);
    EXPECT_EQ(r.take(), "\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x16"s);
    r.sub.receive("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00"s + "data");
    EXPECT_EQ(r.owner.received, "data");

    Rig n(PROXY_SOCKS5);
    n.open("name.example", 443, true);
    n.take();
    n.sub.receive("\x05\x00"s);
    EXPECT_EQ(n.take(), "\x05\x01\x00\x03\x0c" "name.example\x01\xbb"s);
    // A bound name of 11 characters makes an 18-byte reply.
    n.feed_bytewise("\x05\x00\x00\x03\x0b" "bound.local\x00\x50" "after"s);
    EXPECT_EQ(n.owner.received, "after");
    EXPECT_TRUE(n.owner.closings.empty());
}

TEST(ProxySocks5, UserNameAndPassword) {
    Rig r(PROXY_SOCKS5, "user", "secret");
    r.open("10.1.2.3", 22);
    EXPECT_EQ(r.take(), "\x05\x03\x00\x03\x02"s);
    r.sub.receive("\x05\x02"s);
    EXPECT_EQ(r.take(), "\x01\x04user\x06secret"s);
    r.sub.receive("\x01\x00"s);
    EXPECT_EQ(r.take(), "\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x16"s);

    // An empty password still goes out as one zero byte.
    Rig e(PROXY_SOCKS5, "user", "");
    e.open("10.1.2.3", 22);
    e.take();
    e.sub.receive("\x05\x02"s);
    EXPECT_EQ(e.take(), "\x01\x04user\x01\x00"s);
}

TEST(ProxySocks5, Refusals) {
    struct Case {
        const char *user;
        std::string replies;
        std::string error;
    } cases[] = {
        {"", "\x04\x00"s, "Proxy error: SOCKS proxy returned unexpected version"},
        {"", "\x05\xff"s, "Proxy error: SOCKS proxy did not accept our authentication"},
        {"", "\x05\x01"s, "Proxy error: We don't support GSSAPI authentication"},
        {"", "\x05\x02"s,
         "Proxy error: Server chose username/password authentication but we didn't offer it!"},
        {"", "\x05\x03"s, "Proxy error: Server chose CHAP authentication but we didn't offer it!"},
        {"u", "\x05\x02\x02\x00"s,
         "Proxy error: SOCKS password subnegotiation contained wrong version number"},
        {"u", "\x05\x02\x01\x01"s, "Proxy error: SOCKS proxy refused password authentication"},
        {"", "\x05\x00\x04\x00\x00\x01\x00"s, "Proxy error: SOCKS proxy returned wrong version number"},
        {"", "\x05\x00\x05\x00\x00\x02\x00"s,
         "Proxy error: SOCKS proxy returned unrecognised address format"},
        {"", "\x05\x00\x05\x01\x00\x01\x00"s, "Proxy error: General SOCKS server failure"},
        {"", "\x05\x00\x05\x02\x00\x01\x00"s, "Proxy error: Connection not allowed by ruleset"},
        {"", "\x05\x00\x05\x03\x00\x01\x00"s, "Proxy error: Network unreachable"},
        {"", "\x05\x00\x05\x04\x00\x01\x00"s, "Proxy error: Host unreachable"},
        {"", "\x05\x00\x05\x05\x00\x01\x00"s, "Proxy error: Connection refused"},
        {"", "\x05\x00\x05\x06\x00\x01\x00"s, "Proxy error: TTL expired"},
        {"", "\x05\x00\x05\x07\x00\x01\x00"s, "Proxy error: Command not supported"},
        {"", "\x05\x00\x05\x08\x00\x01\x00"s, "Proxy error: Address type not supported"},
        {"", "\x05\x00\x05\x09\x00\x01\x00"s, "Proxy error: Unrecognised SOCKS error code 9"},
        {"", "\x05\x00\x05\xff\x00\x01\x00"s, "Proxy error: Unrecognised SOCKS error code 255"},
        {"", "\x05\x00\x05\x00\x00\x01\x00\x00\x00"s,  // a reply one byte short
         "Proxy error: SOCKS 5 proxy closed the connection during negotiation"},
    };
    for (const Case &c : cases) {
        Rig r(PROXY_SOCKS5, c.user);
        r.open("10.1.2.3", 22);
        r.feed_bytewise(c.replies);
        r.sub.closing();
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.owner.closings.size(), 1u) << c.error;
        EXPECT_EQ(r.owner.codes.at(0), PROXY_ERROR_GENERAL);
    }
}

// --- SOCKS 5 CHAP -------------------------------------------------------

std::string unhex(const char *hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

TEST(ProxySocks5Chap, ChallengeAnsweredWithHmacMd5) {
    // HMAC-MD5 known answers (RFC 2202, cases 2 and 6): a short key, and a
    // key longer than the block, which is hashed first.
    struct Case {
        std::string password, challenge;
        const char *digest;
    } cases[] = {
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const Case &c : cases) {
        Rig r(PROXY_SOCKS5, "chapuser", c.password.c_str());
        r.open("10.1.2.3", 22);
        r.take();
        r.sub.receive("\x05\x03"s);
        EXPECT_EQ(r.take(), "\x01\x02\x11\x01\x85\x02\x08" "chapuser"s);
        // Algorithm and challenge in one message, split across events.
        std::string msg = "\x01\x02\x11\x01\x85\x03"s + char(c.challenge.size()) + c.challenge;
        r.feed_bytewise(msg);
        EXPECT_EQ(r.take(), "\x01\x01\x04\x10"s + unhex(c.digest));
        r.sub.receive("\x01\x01\x00\x01\x00"s);
        EXPECT_EQ(r.take(), "\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x16"s);
        r.sub.receive("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00ok"s);
        EXPECT_EQ(r.owner.received, "ok");
        EXPECT_TRUE(r.owner.closings.empty());
    }
}

TEST(ProxySocks5Chap, Refusals) {
    struct Case {
        std::string server;
        const char *error;
    } cases[] = {
        {"\x02\x01\x00\x01\x00"s, "Proxy error: SOCKS proxy wants a different CHAP version"},
        {"\x01\x00"s, "Proxy error: SOCKS proxy won't negotiate CHAP with us"},
        {"\x01\x01\x11\x01\x86"s,
         "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!"},
        {"\x01\x01\x11\x00"s,
         "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!"},
        {"\x01\x01\x00\x01\x01"s, "Proxy error: SOCKS proxy refused CHAP authentication"},
        {"\x01\x01\x00\x00"s, "Proxy error: SOCKS proxy refused CHAP authentication"},
        {"\x01\x02\x7e\x02zz\x03\x04"s,  // unknown attribute skipped, challenge cut short
         "Proxy error: SOCKS 5 proxy closed the connection during negotiation"},
    };
    for (const Case &c : cases) {
        Rig r(PROXY_SOCKS5, "u", "p");
        r.open("10.1.2.3", 22);
        r.sub.receive("\x05\x03"s + c.server);
        r.sub.closing();
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.owner.closings.size(), 1u);
    }
}

// --- Telnet-command proxy -----------------------------------------------

TEST(ProxyTelnet, CommandExpansion) {
    struct Case {
        const char *cmd;
        std::string want;
    } cases[] = {
        {"connect %host %port\\n", "connect 10.0.0.1 22\n"},
        {"%HOST:%Port %user/%pass\\r\\n", "10.0.0.1:22 bob/pw\r\n"},
        {"100%% %x %hostname", "100% %x 10.0.0.1name"},
        {"\\\\ \\% \\t \\x41\\X4a \\x4 \\xg1 \\q", "\\ % \t AJ \\x4 \\xg1 \\q"},
        {"\\x4", "\\x4"},
        {"end%", "end%"},
        {"end\\", "end\\"},
        {"%%host", "%host"},
        {"\\x00z", "\0z"s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(proxy_telnet_expand(c.cmd, "10.0.0.1", 22, "bob", "pw"), c.want) << c.cmd;
}

TEST(ProxyTelnet, CommandThenFirstAnswerIsData) {
    Rig r(PROXY_TELNET, "bob", "pw");
    str_to_field(r.cfg.ProxyTelnetCommand, "open %host %port\\r\\nlogin %user %pass\\n");
    r.open("dest.example", 2323, true);
    EXPECT_EQ(r.take(), "open dest.example 2323\r\nlogin bob pw\n");
    sk_write(r.owner.sock, "typed", 5);
    EXPECT_EQ(r.take(), "");
    r.sub.receive("Welcome\r\n");
    EXPECT_EQ(r.owner.received, "Welcome\r\n");
    EXPECT_EQ(r.take(), "typed");

    Rig silent(PROXY_TELNET);
    silent.open("10.0.0.1", 22);
    silent.sub.closing();
    EXPECT_EQ(silent.error(), "Proxy error: Telnet proxy closed the connection during negotiation");
}

}  // namespace
