// Compression in the SSH-2 transport against the in-process server: plain
// "zlib" from the first NEWKEYS, OpenSSH's "zlib@openssh.com" from
// USERAUTH_SUCCESS on, new streams at each re-exchange, the packet log's
// compressed sizes, and compressed packets a hostile server makes up
// (invalid data, too much output, a decompression bomb).
#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ssh/packetzlib.h"
#include "ssh/service2.h"
#include "ssh/sshmsg.h"
#include "terminal/logging.h"
#include "transport_fixture.h"

namespace {

constexpr const char *ZLIB_HEADER = "\x78\x9c";

// Deflate data written bit by bit, for streams our compressor would never
// make: fixed Huffman codes only (RFC 1951 section 3.2.6).
class DeflateBits {
  public:
    void put(uint32_t v, unsigned k) {
        acc_ |= uint64_t(v) << n_;
        n_ += k;
        while (n_ >= 8) {
            out_ += char(acc_ & 0xFF);
            acc_ >>= 8;
            n_ -= 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t c, unsigned len) {
        uint32_t r = 0;
        for (unsigned i = 0; i < len; i++)
            r |= ((c >> i) & 1) << (len - 1 - i);
        put(r, len);
    }
    void zlib_header() { put(0x9C78, 16); }
    void fixed_block() { put(2, 3); }  // not final, type 1
    void literal(unsigned b) { b < 144 ? code(0x30 + b, 8) : code(0x190 + b - 144, 9); }
    void match(unsigned len, unsigned dist_code) {
        static const unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = len == 258 ? 28 : 27;
        while (base[i] > len)
            i--;
        unsigned sym = 257 + unsigned(i);
        sym < 280 ? code(sym - 256, 7) : code(0xC0 + sym - 280, 8);
        put(len - base[i], extra[i]);
        code(dist_code, 5);  // codes 0 to 3 need no extra bits
    }
    void end_of_block() { code(0, 7); }
    // An empty stored block: what a sync flush ends with.
    void sync() {
        put(0, 3);
        if (n_)
            put(0, 8 - n_);
        put(0xFFFF0000u, 32);
    }
    const std::string &bytes() const { return out_; }

  private:
    std::string out_;
    uint64_t acc_ = 0;
    unsigned n_ = 0;
};

// The first piece of a stream that inflates to `total` bytes: the type
// byte, a zero, then zeros copied from distance 1 in pieces of 258.
std::string inflating_to(uint8_t type, size_t total) {
    DeflateBits b;
    b.zlib_header();
    b.fixed_block();
    b.literal(type);
    b.literal(0);
    size_t left = total - 2;
    while (left > 0) {
        // No piece shorter than 3: 259 and 260 go as (left - 3) and 3.
        size_t n = left > 260 ? 258 : (left > 258 ? left - 3 : left);
        b.match(unsigned(n), 0);
        left -= n;
    }
    b.end_of_block();
    b.sync();
    return b.bytes();
}

class Compression : public TransportTest {
  protected:
    void SetUp() override {
        TransportTest::SetUp();
        cfg.Compression = 1;
    }
    MiniServerOptions with(const char *methods) {
        MiniServerOptions o;
        o.compression = methods;
        return o;
    }
    // Packets the client sent after its n-th NEWKEYS (n from 1), valid until
    // the server receives more.
    std::vector<const MiniPacket *> after_newkeys(int n) {
        std::vector<const MiniPacket *> out;
        int seen = 0;
        for (const MiniPacket &p : server->got) {
            if (seen == n && p.type != SSH2_MSG_NEWKEYS)
                out.push_back(&p);
            if (p.type == SSH2_MSG_NEWKEYS && ++seen > n)
                break;
        }
        return out;
    }
    void send_data(const std::string &s) {
        PktOut p = t->packet(SSH2_MSG_CHANNEL_DATA);
        p.u32(0).string(s);
        t->send(std::move(p));
    }
    std::string data_of(const std::string &payload) {
        WireReader r(payload);
        r.u32();
        return std::string(r.string());
    }
    // The last packet each way, or an empty one: a test that fails must
    // not read past its vectors.
    const MiniPacket &last_got() {
        static const MiniPacket none{};
        return server->got.empty() ? none : server->got.back();
    }
    uint8_t last_type() { return layer->types.empty() ? 0 : layer->types.back(); }
    std::string last_payload() { return layer->payloads.empty() ? std::string() : layer->payloads.back(); }
    size_t count_event(std::string_view e) { return size_t(std::count(host.events.begin(), host.events.end(), e)); }
};

TEST_F(Compression, PlainZlibRunsFromTheFirstNewKeysEachWay) {
    TempDir logdir;
    std::string path = logdir.path() + "/packets.log";
    Config logcfg = cfg;
    logcfg.LogType = LGTYP_PACKETS;
    logcfg.LogFileName = filename_from_text(path);
    logcfg.LogFileClash = 1;
    LogContext *ctx = log_create(&logcfg);
    log.attach(ctx);

    make(with("zlib,none"));
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_EQ(server->method_in, "zlib");
    EXPECT_EQ(server->method_out, "zlib");
    EXPECT_TRUE(t->compressing());
    EXPECT_TRUE(t->decompressing());
    // The key exchange itself went uncompressed.
    for (const MiniPacket &p : server->got)
        EXPECT_FALSE(p.compressed) << int(p.type);
    // Each line once, behind the cipher and MAC of its direction.
    auto at = [&](const char *e) { return std::find(host.events.begin(), host.events.end(), e) - host.events.begin(); };
    EXPECT_EQ(count_event("Initialised zlib (RFC1950) compression"), 1u);
    EXPECT_EQ(count_event("Initialised zlib (RFC1950) decompression"), 1u);
    EXPECT_GT(at("Initialised zlib (RFC1950) compression"), at("Initialised HMAC-SHA-256 client->server MAC algorithm"));
    EXPECT_GT(at("Initialised zlib (RFC1950) decompression"), at("Initialised HMAC-SHA-256 server->client MAC algorithm"));

    // The service request and its answer are the first compressed packets.
    layer->on_packet = nullptr;
    Ssh2ServiceRequest svc(*t, nullptr);
    svc.start();
    pump();
    ASSERT_EQ(last_type(), SSH2_MSG_SERVICE_ACCEPT);
    std::vector<const MiniPacket *> sent = after_newkeys(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]->type, SSH2_MSG_SERVICE_REQUEST);
    EXPECT_TRUE(sent[0]->compressed);
    EXPECT_EQ(sent[0]->wire.substr(0, 2), ZLIB_HEADER);
    size_t request_wire = sent[0]->wire.size();  // the vector grows below

    // Repetitive data shrinks on the wire and arrives whole both ways;
    // USERAUTH_SUCCESS changes nothing for the plain form.
    server->send(PktOut(SSH2_MSG_USERAUTH_SUCCESS));
    std::string big(20000, 'a');
    send_data(big);
    PktOut d(SSH2_MSG_CHANNEL_DATA);
    d.u32(0).string(big);
    server->send(d);
    pump();
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    ASSERT_EQ(server->error, "");
    EXPECT_EQ(last_got().type, SSH2_MSG_CHANNEL_DATA);
    EXPECT_EQ(data_of(last_got().payload), big);
    EXPECT_LT(last_got().wire.size(), 400u);
    ASSERT_EQ(last_type(), SSH2_MSG_CHANNEL_DATA);
    EXPECT_EQ(data_of(last_payload()), big);
    EXPECT_EQ(count_event("Initialised zlib (RFC1950) compression"), 1u);

    // The packet log: each compressed packet's dump, then its sizes.
    log_destroy(ctx);
    log.attach(nullptr);
    std::string text = read_file(path);
    auto note_after = [&](const std::string &header) {
        size_t h = text.find(header);
        if (h == std::string::npos)
            return std::string("(no " + header + ")");
        size_t n = text.find("  (", h);
        return n == std::string::npos ? std::string() : text.substr(n, text.find("\r\n", n) - n);
    };
    // SERVICE_REQUEST: type, and the string "ssh-userauth".
    EXPECT_EQ(note_after("Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)"),
              "  (17 bytes compressed to " + std::to_string(request_wire) + ")");
    EXPECT_NE(note_after("Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)").find(" bytes decompressed to 17)"),
              std::string::npos);
    EXPECT_EQ(note_after("Outgoing packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)"),
              "  (20009 bytes compressed to " + std::to_string(last_got().wire.size()) + ")");
    // Nothing before the first NEWKEYS has a note.
    size_t newkeys = text.find("Incoming packet type 21 / 0x15 (SSH2_MSG_NEWKEYS)");
    ASSERT_NE(newkeys, std::string::npos);
    EXPECT_EQ(text.substr(0, newkeys).find("compressed to"), std::string::npos);
}

// OpenSSH's server offers only the delayed form; a server may also insist
// on it with Compression off.
struct DelayedCase {
    int setting;
    const char *server;
};
void PrintTo(const DelayedCase &c, std::ostream *os) { *os << c.setting << " " << c.server; }
class Delayed : public Compression, public ::testing::WithParamInterface<DelayedCase> {};

TEST_P(Delayed, StartsEachWayRightAfterUserauthSuccess) {
    cfg.Compression = GetParam().setting;
    make(with(GetParam().server));
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_EQ(server->method_in, "zlib@openssh.com");
    EXPECT_TRUE(host.has_event("Agreed zlib@openssh.com compression, to start after authentication"));
    EXPECT_TRUE(host.has_event("Agreed zlib@openssh.com decompression, to start after authentication"));
    EXPECT_FALSE(host.has_event("Initialised zlib"));
    EXPECT_FALSE(t->compressing());

    // Authentication goes uncompressed each way.
    Ssh2ServiceRequest svc(*t, nullptr);
    svc.start();
    pump();
    ASSERT_EQ(last_type(), SSH2_MSG_SERVICE_ACCEPT);
    EXPECT_FALSE(last_got().compressed);
    PktOut req = t->packet(SSH2_MSG_USERAUTH_REQUEST);
    req.string("user").string("ssh-connection").string("none");
    t->send(std::move(req));
    pump();
    EXPECT_EQ(last_got().type, SSH2_MSG_USERAUTH_REQUEST);
    EXPECT_FALSE(last_got().compressed);

    // The layer answers USERAUTH_SUCCESS at once: that packet is the first
    // compressed one. The server's SUCCESS itself is not compressed, what
    // it sends next is.
    bool answered = false;
    layer->on_packet = [&](const PktIn &p) {
        if (p.type != SSH2_MSG_USERAUTH_SUCCESS)
            return;
        EXPECT_TRUE(t->compressing());
        PktOut open = t->packet(SSH2_MSG_CHANNEL_OPEN);
        open.string("session").u32(0).u32(65536).u32(16384);
        t->send(std::move(open));
        answered = true;
    };
    server->send(PktOut(SSH2_MSG_USERAUTH_SUCCESS));
    EXPECT_TRUE(server->compressing());
    PktOut d(SSH2_MSG_CHANNEL_DATA);
    d.u32(0).string("after");
    server->send(d);
    t->receive(server->take());
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    ASSERT_TRUE(answered);
    EXPECT_TRUE(t->decompressing());
    ASSERT_GE(layer->types.size(), 2u);
    EXPECT_EQ(layer->types[layer->types.size() - 2], SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(last_type(), SSH2_MSG_CHANNEL_DATA);
    EXPECT_EQ(data_of(last_payload()), "after");
    pump();
    ASSERT_EQ(server->error, "");
    EXPECT_EQ(last_got().type, SSH2_MSG_CHANNEL_OPEN);
    EXPECT_TRUE(last_got().compressed);
    EXPECT_EQ(last_got().wire.substr(0, 2), ZLIB_HEADER);
    EXPECT_EQ(count_event("Initialised zlib (RFC1950) compression"), 1u);
    EXPECT_EQ(count_event("Initialised zlib (RFC1950) decompression"), 1u);

    // And from then on both ways.
    send_data("more");
    pump();
    EXPECT_TRUE(last_got().compressed);
    EXPECT_EQ(data_of(last_got().payload), "more");
}

INSTANTIATE_TEST_SUITE_P(Offers, Delayed,
                         ::testing::Values(DelayedCase{1, "none,zlib@openssh.com"},
                                           DelayedCase{0, "zlib@openssh.com"}));

// A server like OpenSSH's reads whatever follows the request that logs the
// user in as compressed, even when it came before the answer: nothing may
// follow a login request until it is answered, while the delayed form
// waits. A password with its padding behind it (an IGNORE in the same
// write) shows it.
TEST_F(Compression, NothingFollowsALoginRequestUntilItsAnswerWhileTheDelayedFormWaits) {
    struct Case {
        const char *methods;
        uint8_t request, answer;
        bool held, ignore_compressed;
    } cases[] = {
        {"zlib@openssh.com", SSH2_MSG_USERAUTH_REQUEST, SSH2_MSG_USERAUTH_SUCCESS, true, true},
        {"zlib@openssh.com", SSH2_MSG_USERAUTH_REQUEST, SSH2_MSG_USERAUTH_FAILURE, true, false},
        // The answers to a keyboard-interactive prompt log in too.
        {"zlib@openssh.com", SSH2_MSG_USERAUTH_INFO_RESPONSE, SSH2_MSG_USERAUTH_SUCCESS, true, true},
        {"zlib", SSH2_MSG_USERAUTH_REQUEST, SSH2_MSG_USERAUTH_SUCCESS, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.methods) + " " + std::to_string(c.answer));
        host = RecordingHost();
        MiniServerOptions o = with(c.methods);
        o.login_answer = c.answer;
        make(o);
        PktOut req = t->packet(c.request);
        if (c.request == SSH2_MSG_USERAUTH_REQUEST)
            req.string("user").string("ssh-connection").string("password").boolean(false).string("secret");
        else
            req.u32(1).string("secret");
        t->send(std::move(req));
        PktOut pad = t->packet(SSH2_MSG_IGNORE);
        pad.string(std::string(100, 'p'));
        t->send(std::move(pad));
        EXPECT_EQ(t->held_bytes() > 0, c.held);
        pump();
        ASSERT_EQ(host.fatals, 0) << host.fatal_text;
        ASSERT_EQ(server->error, "");
        EXPECT_EQ(t->held_bytes(), 0u);
        ASSERT_GE(server->got.size(), 2u);
        const MiniPacket &last = server->got.back(), &before = server->got[server->got.size() - 2];
        EXPECT_EQ(before.type, c.request);
        EXPECT_EQ(last.type, SSH2_MSG_IGNORE);
        EXPECT_EQ(last.compressed, c.ignore_compressed);
        EXPECT_EQ(last_type(), c.answer);
    }
}

// A camouflage packet's size must be known in advance: the next packet can
// go in stored blocks, at a cost the link tells, and the one after it is
// compressed again. Nothing to tell while nothing is compressed.
TEST_F(Compression, TheNextPacketCanGoStoredAtAKnownCost) {
    make(with("zlib@openssh.com"));
    EXPECT_EQ(t->send_next_uncompressed(), 0);
    server->send(PktOut(SSH2_MSG_USERAUTH_SUCCESS));
    pump();
    ASSERT_TRUE(t->compressing());
    for (int round = 0; round < 2; round++) {  // the first packet of the stream, then a later one
        SCOPED_TRACE(round);
        int cost = t->send_next_uncompressed();
        EXPECT_GT(cost, 0);
        std::string noise(200, 'n');  // would compress to nearly nothing
        PktOut ign = t->packet(SSH2_MSG_IGNORE);
        ign.string(noise);
        size_t body = ign.body().size();
        t->send(std::move(ign));
        send_data(std::string(2000, 'z'));
        pump();
        ASSERT_EQ(server->error, "");
        ASSERT_GE(server->got.size(), 2u);
        const MiniPacket &stored = server->got[server->got.size() - 2];
        EXPECT_EQ(stored.type, SSH2_MSG_IGNORE);
        EXPECT_EQ(stored.wire.size(), body + size_t(cost));
        EXPECT_LT(last_got().wire.size(), 100u);  // compressed again
    }
}

// Every exchange starts new streams (RFC 4253 section 6.2), as the servers
// do: the first compressed packet after each NEWKEYS carries a new zlib
// header. The delayed form waits for authentication across exchanges, and
// after it starts at once with each one.
TEST_F(Compression, EachExchangeStartsNewStreams) {
    for (const char *methods : {"zlib", "zlib@openssh.com"}) {
        SCOPED_TRACE(methods);
        host = RecordingHost();
        bool delayed = std::string(methods) == "zlib@openssh.com";
        make(with(methods));
        int sent = 0, exchanges = 1;
        std::vector<std::string> got_by_server;
        auto traffic = [&] {
            for (int i = 0; i < 3; i++)
                send_data("client-" + std::to_string(sent++) + std::string(300, 'x'));
            PktOut d(SSH2_MSG_CHANNEL_DATA);
            d.u32(0).string("server-" + std::to_string(sent));
            server->send(d);
            pump();
        };
        auto rekey = [&] {
            server->rekey();
            pump();
            return t->exchanges() == ++exchanges;
        };
        traffic();
        ASSERT_TRUE(rekey());
        traffic();
        // Not compressed yet for the delayed form, even after a re-exchange.
        ASSERT_FALSE(after_newkeys(2).empty());
        EXPECT_EQ(after_newkeys(2).back()->compressed, !delayed);
        server->send(PktOut(SSH2_MSG_USERAUTH_SUCCESS));
        pump();
        traffic();
        EXPECT_TRUE(t->compressing());
        for (int round = 0; round < 3; round++) {
            ASSERT_TRUE(rekey()) << host.fatal_text << server->error;
            traffic();
        }
        ASSERT_EQ(host.fatals, 0) << host.fatal_text;
        ASSERT_EQ(server->error, "");
        // After authentication, every exchange begins with a new stream.
        for (int n = 3; n <= exchanges; n++) {
            std::vector<const MiniPacket *> ps = after_newkeys(n);
            ASSERT_FALSE(ps.empty()) << n;
            EXPECT_TRUE(ps[0]->compressed) << n;
            EXPECT_EQ(ps[0]->wire.substr(0, 2), ZLIB_HEADER) << n;
        }
        // Every packet arrived, in order, both ways.
        int next = 0;
        for (const MiniPacket &p : server->got) {
            if (p.type != SSH2_MSG_CHANNEL_DATA)
                continue;
            std::string want = "client-" + std::to_string(next++);
            EXPECT_EQ(data_of(p.payload).substr(0, want.size()), want);
        }
        EXPECT_EQ(next, sent);
        EXPECT_EQ(std::count(layer->types.begin(), layer->types.end(), SSH2_MSG_CHANNEL_DATA), 6);
        size_t starts = size_t(count_event("Initialised zlib (RFC1950) compression"));
        EXPECT_EQ(starts, delayed ? 4u : 5u);  // at the user's login, then each exchange after it
    }
}

// Compressed packets that do not decompress end the connection: read as a
// message, they would be the server's bytes taken at random.
TEST_F(Compression, DataThatDoesNotDecompressIsFatal) {
    auto stream = [](auto &&fill) {
        DeflateBits b;
        fill(b);
        return b.bytes();
    };
    struct Case {
        const char *what;
        std::string body;
    } cases[] = {
        {"header not a multiple of 31", "\x78\x9d\x02\x08\x00"},
        {"not deflate", "\x79\x18\x02\x08\x00"},
        {"reserved block type", stream([](DeflateBits &b) {
             b.zlib_header();
             b.put(6, 3);
             b.put(0, 13);
         })},
        {"distance before the stream began", stream([](DeflateBits &b) {
             b.zlib_header();
             b.fixed_block();
             b.literal(SSH2_MSG_IGNORE);
             b.match(3, 3);  // distance 4, one byte out so far
             b.end_of_block();
             b.sync();
         })},
        {"distance code 30", stream([](DeflateBits &b) {
             b.zlib_header();
             b.fixed_block();
             b.literal(SSH2_MSG_IGNORE);
             b.match(3, 30);
             b.sync();
         })},
        {"stored length and complement disagree", std::string("\x78\x9c\x00\x05\x00\x05\x00", 7) + "abcde"},
        {"no bytes at all: not even a type", stream([](DeflateBits &b) {
             b.zlib_header();
             b.sync();
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host = RecordingHost();
        make(with("zlib"));
        ASSERT_EQ(host.fatals, 0) << host.fatal_text;
        size_t seen = layer->types.size();
        server->send_body(c.body);
        server->send(PktOut(SSH2_MSG_IGNORE));  // nothing after it is read
        t->receive(server->take());
        EXPECT_EQ(host.fatals, 1);
        EXPECT_EQ(host.fatal_text, ZLIB_INVALID);
        EXPECT_TRUE(t->dead());
        EXPECT_EQ(layer->types.size(), seen);
    }
}

// A packet may inflate to no more than the largest payload an uncompressed
// packet could carry.
TEST_F(Compression, InflatingBeyondTheMaximumPacketSizeIsFatal) {
    for (size_t total : {size_t(SSH2_MAX_PAYLOAD), size_t(SSH2_MAX_PAYLOAD) + 1, size_t(4) << 20}) {
        SCOPED_TRACE(total);
        host = RecordingHost();
        make(with("zlib"));
        size_t seen = layer->types.size();
        std::string body = inflating_to(SSH2_MSG_CHANNEL_DATA, total);
        ASSERT_LT(body.size(), total / 100);  // a small packet
        server->send_body(body);
        t->receive(server->take());
        if (total == SSH2_MAX_PAYLOAD) {
            EXPECT_EQ(host.fatals, 0) << host.fatal_text;
            ASSERT_EQ(layer->types.size(), seen + 1);
            EXPECT_EQ(last_payload().size(), total - 1);
            EXPECT_EQ(last_payload(), std::string(total - 1, '\0'));
        } else {
            EXPECT_EQ(host.fatals, 1);
            EXPECT_EQ(host.fatal_text, ZLIB_TOO_LARGE);
            EXPECT_EQ(layer->types.size(), seen);
        }
    }
}

#ifndef _WIN32
// Kilobytes from a line of /proc/self/status ("VmRSS:", "VmHWM:").
long status_kb(const char *field) {
    std::string s = read_file("/proc/self/status");
    size_t at = s.find(field);
    return at == std::string::npos ? -1 : std::stol(s.substr(at + std::strlen(field)));
}

// A packet of 250 KB that would inflate to 40 MB is refused without the
// 40 MB ever being made: run in a child, whose peak memory is its own.
TEST_F(Compression, ADecompressionBombIsRefusedWithinBoundedMemory) {
    std::string body = inflating_to(SSH2_MSG_CHANNEL_DATA, 40'000'000);
    PktOut p{uint8_t(body[0])};
    p.bytes(std::string_view(body).substr(1));
    std::string wire;
    Ssh2PacketWriter().write(p, wire);
    ASSERT_LT(wire.size(), size_t(SSH2_MAX_PACKET_LENGTH));
    Ssh2PacketReader reader;
    reader.set_decompressor(zlib_packet_decompressor());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long before = status_kb("VmRSS:");
        std::string_view in(wire);
        Ssh2PacketReader::Status st = reader.feed(in);
        if (st != Ssh2PacketReader::Status::Error || reader.error() != ZLIB_TOO_LARGE)
            _exit(1);
        // The payload limit and the window are a megabyte or so.
        _exit(status_kb("VmHWM:") - before < 16 * 1024 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "not refused as too large";
    EXPECT_NE(WEXITSTATUS(status), 2) << "more than 16 MB grown on the way";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
