// The pieces of forwarding that need no server: the SOCKS server's request
// reader, the agent request assembly with hostile lengths, the authority
// file lookup, and the X11 setup rewritten with the display's own cookie.
#include <gtest/gtest.h>

#include "agent/agentproto.h"
#include "crypto/sshrand.h"
#include "ssh/agentfwd.h"
#include "ssh/socksserver.h"
#include "ssh/x11fwd.h"
#include "ssh/xauthority.h"

namespace {

// One row of the table: the client's bytes, the status the reader must end in, and all the bytes
// it must have answered by then. The host and port are compared only for Connect, so the other
// rows leave them as "" and 0.
struct SocksCase {
    const char *name;
    std::string request;
    SocksServer::Status status;
    std::string reply;
    std::string host;
    int port;
};

// The length is passed because these messages contain zero bytes, and a string built from the bare
// literal would end at the first one. A wrong count silently cuts the message or takes in the
// literal's own terminator.
std::string b(const char *s, size_t n) { return std::string(s, n); }

TEST(SocksServer, RequestsOfEachVersion) {
    const SocksCase cases[] = {
        {"socks4", b("\4\1\0\x50\x7f\0\0\1user\0", 13), SocksServer::Status::Connect, b("\0\x5a\0\x50\x7f\0\0\1", 8),
         "127.0.0.1", 80},
        {"socks4a", b("\4\1\x1f\x90\0\0\0\7u\0example.org\0", 22), SocksServer::Status::Connect,
         b("\0\x5a\x1f\x90\0\0\0\7", 8), "example.org", 8080},
        {"socks4 bind", b("\4\2", 2), SocksServer::Status::Refused, b("\0\x5b\0\0\0\0\0\0", 8), "", 0},
        {"socks5 name", b("\5\1\0\5\1\0\3\13example.org\0\x50", 21), SocksServer::Status::Connect,
         b("\5\0\5\0\0\1\0\0\0\0\0\0", 12), "example.org", 80},
        {"socks5 v4", b("\5\2\2\0\5\1\0\1\x0a\0\0\2\1\xbb", 14), SocksServer::Status::Connect,
         b("\5\0\5\0\0\1\0\0\0\0\0\0", 12), "10.0.0.2", 443},
        {"socks5 password only", b("\5\1\2", 3), SocksServer::Status::Refused, b("\5\xff", 2), "", 0},
        {"socks5 ipv6", b("\5\1\0\5\1\0\4", 7) + std::string(16, '\1') + b("\0\x50", 2), SocksServer::Status::Refused,
         b("\5\0\5\x08\0\1\0\0\0\0\0\0", 12), "", 0},
        {"socks5 udp", b("\5\1\0\5\3\0\1\1\2\3\4\0\x50", 13), SocksServer::Status::Refused,
         b("\5\0\5\1\0\1\0\0\0\0\0\0", 12), "", 0},
        {"not socks", "GET / HTTP/1.0\r\n", SocksServer::Status::Close, "", "", 0},
        {"socks4 user id too long", b("\4\1\0\x50\1\2\3\4", 8) + std::string(300, 'u'), SocksServer::Status::Refused,
         b("\0\x5b\0\0\0\0\0\0", 8), "", 0},
    };
    for (const SocksCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time: the same outcome.
        for (bool bytewise : {false, true}) {
            SocksServer s;
            // The same string goes into every feed, so the bytewise run must build up the same
            // answer as the single call, including a SOCKS5 method answer given before the request
            // itself has come.
            std::string reply;
            size_t used = 0;
            SocksServer::Status st = SocksServer::Status::NeedMore;
            if (!bytewise) {
                st = s.feed(c.request, &reply, &used);
            } else {
                // Stops at the first final status, so a request refused early, such as the SOCKS4
                // user id of 300 bytes, gets no further bytes after its refusal.
                for (size_t i = 0; i < c.request.size() && st == SocksServer::Status::NeedMore; i++)
                    st = s.feed(c.request.substr(i, 1), &reply, &used);
            }
            EXPECT_EQ(st, c.status);
            EXPECT_EQ(reply, c.reply);
            if (st == SocksServer::Status::Connect) {
                EXPECT_EQ(s.host(), c.host);
                EXPECT_EQ(s.port(), c.port);
            }
        }
    }
}

TEST(SocksServer, BytesBehindTheRequestAreLeftForTheStream) {
    SocksServer s;
    std::string reply;
    size_t used = 0;
    // The shortest form of a SOCKS4 request: eight fixed bytes and an empty user id, which is just
    // its terminating zero. The reader must therefore report 9 bytes used and leave the 5 of "GET
    // /" to the caller.
    std::string req = b("\4\1\0\x50\x7f\0\0\1\0", 9);
    ASSERT_EQ(s.feed(req + "GET /", &reply, &used), SocksServer::Status::Connect);
    EXPECT_EQ(used, req.size());
}

// An agent that answers every request with a fixed message and counts them.
class CountingAgent final : public AgentTransport {
  public:
    bool present() override { return true; }
    std::optional<std::string> transact(std::string_view request) override {
        requests.emplace_back(request);
        // A whole message: a four-byte big-endian length of 1, then one byte of type 6.
        return std::string("\0\0\0\1\6", 5);
    }
    std::vector<std::string> requests;
};

TEST(AgentForwarder, OversizedRequestsGetOneFailureEachAndTheChannelGoesOn) {
    CountingAgent agent;
    std::string list = std::string("\0\0\0\1\x0b", 5);  // a key-list request
    // Adding the 4 bytes of the length field wraps the two huge values in 32 bits, 0xFFFFFFFD to 1
    // and 0xFFFFFFFF to 3, so a check on that sum would let them pass. The middle value comes to
    // AGENT_MAX_MESSAGE + 1, one byte over.
    for (uint32_t length : {0xFFFFFFFDu, uint32_t(AGENT_MAX_MESSAGE - 3), 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        AgentForwarder fwd(agent);  // a channel of its own
        agent.requests.clear();
        std::string answers;
        std::string header = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        EXPECT_TRUE(fwd.feed(header, &answers));
        // The failure is due as soon as the four length bytes are in, before any of the body. The
        // answers are then cleared so that a second failure for the same request would show.
        EXPECT_EQ(answers, AGENT_FAILURE_ANSWER);
        answers.clear();
        // The refused request's body is passed over. Near 2^32 bytes cannot
        // be sent here: some of it is, and nothing reaches the agent.
        if (length == uint32_t(AGENT_MAX_MESSAGE - 3)) {
            // The length does not count its own field, so exactly this many bytes are skipped and
            // the key-list request behind them must be read from its first byte.
            EXPECT_TRUE(fwd.feed(std::string(length, 'x') + list, &answers));
            EXPECT_EQ(answers, std::string("\0\0\0\1\6", 5));
            EXPECT_EQ(agent.requests, std::vector<std::string>{list});
        } else {
            EXPECT_TRUE(fwd.feed(std::string(1000, 'x'), &answers));
            EXPECT_EQ(answers, "");
            EXPECT_TRUE(agent.requests.empty());
        }
    }
    // Two requests in one piece, and one split inside its length field.
    AgentForwarder f2(agent);
    agent.requests.clear();
    std::string answers;
    // Twelve bytes: two whole requests and the first half of the third's length field, which must
    // be kept until the next feed. Three answers of 5 bytes make the 15 expected below.
    f2.feed(list + list + list.substr(0, 2), &answers);
    f2.feed(list.substr(2), &answers);
    EXPECT_EQ(agent.requests.size(), 3u);
    EXPECT_EQ(answers.size(), 15u);
}

// Builds one authority file record: a two-byte family, then four fields, each behind a two-byte
// length, all big-endian. Fields must stay below 65536 bytes, as higher length bits are dropped.
std::string xauth_entry(uint16_t family, const std::string &address, const std::string &number,
                        const std::string &name, const std::string &data) {
    std::string out = {char(family >> 8), char(family)};
    for (const std::string *f : {&address, &number, &name, &data})
        out += std::string{char(f->size() >> 8), char(f->size())} + *f;
    return out;
}

TEST(XAuthority, FindsTheDisplaysCookie) {
    std::string file = xauth_entry(256, "otherhost", "1", "MIT-MAGIC-COOKIE-1", "cookie-for-1") +
                       xauth_entry(256, "myhost", "7", "XDM-AUTHORIZATION-1", "xdm") +
                       xauth_entry(0, std::string("\x7f\0\0\1", 4), "7", "MIT-MAGIC-COOKIE-1", "cookie-for-7") +
                       xauth_entry(0, std::string("\x0a\0\0\5", 4), "2", "MIT-MAGIC-COOKIE-1", "cookie-remote");
    // Display 7 has two records, and the XDM one comes first, so the lookup must not stop at the
    // first matching number.
    EXPECT_EQ(xauthority_find(file, "localhost", 7).value().data, "cookie-for-7");
    // The record found here names "otherhost": for a local display the host name in a family 256
    // record does not have to match.
    EXPECT_EQ(xauthority_find(file, "localhost", 1).value().data, "cookie-for-1");
    EXPECT_EQ(xauthority_find(file, "10.0.0.5", 2).value().data, "cookie-remote");
    // Display 7 is listed only for local addresses, and a remote display must not be given a local
    // one's cookie.
    EXPECT_FALSE(xauthority_find(file, "10.0.0.5", 7));
    EXPECT_FALSE(xauthority_find(file, "localhost", 3));
    EXPECT_FALSE(xauthority_find(file.substr(0, file.size() - 3), "10.0.0.5", 2));  // cut short
}

TEST(X11Setup, TheFakeCookieIsReplacedByTheRealOne) {
    pool_init();
    X11FakeAuth fake = x11_make_fake_auth(X11AuthProto::MitMagicCookie1);
    std::string name = "MIT-MAGIC-COOKIE-1";
    for (char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto u16 = [&](uint16_t v) {
            return order == 'B' ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
        };
        // The 12-byte header: byte order mark, a pad byte, version 11.0, the lengths of name and
        // cookie (18 and 16), and two pad bytes. The numbers follow the byte order under test.
        std::string setup = std::string(1, order) + '\0' + u16(11) + u16(0) + u16(18) + u16(16) + std::string(2, '\0');
        // Fields are padded to a multiple of four, so the 18-byte name takes two zeros and the
        // 16-byte cookie none. "rest" stands for what the client sends right behind its setup.
        setup += name + std::string(2, '\0') + std::string(fake.data.begin(), fake.data.end()) + "rest";
        X11Setup s(fake, 0, -1);
        // The real cookie is 16 bytes long like the fake one, so the header's lengths still hold
        // and the expected output can reuse the first 12 bytes unchanged.
        s.set_real_auth(name, "0123456789abcdef");
        std::string to_display, to_client;
        // Nothing reaches the display before the whole setup is in.
        EXPECT_EQ(s.feed(setup.substr(0, 20), &to_display, &to_client), X11Setup::Result::NeedMore);
        EXPECT_EQ(to_display, "");
        ASSERT_EQ(s.feed(setup.substr(20), &to_display, &to_client), X11Setup::Result::Verified);
        std::string want = setup.substr(0, 12) + name + std::string(2, '\0') + "0123456789abcdef" + "rest";
        EXPECT_EQ(to_display, want);
    }
}

}  // namespace
