// The SSH-2 transport against the in-process server: the first exchange,
// every cipher and MAC, group exchange's request, re-exchange with the
// layer above sending all along, the host-key and weak-cipher questions,
// and the fatal errors.
#include <algorithm>

#include "ssh/sshmsg.h"
#include "ssh/verexch.h"
#include "transport_fixture.h"

namespace {

std::vector<std::string> kexinit_lists(const std::string &payload) {
    WireReader r(payload);
    r.bytes(16);
    std::vector<std::string> out;
    for (int i = 0; i < 10; i++)
        out.emplace_back(r.string());
    return out;
}

TEST_F(TransportTest, FirstExchangeReachesTheLayerAbove) {
    make();
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_TRUE(layer->started);
    EXPECT_EQ(t->exchanges(), 1);
    EXPECT_EQ(t->session_id(), server->session_id);
    EXPECT_EQ(host.host_key_checks, 1);
    EXPECT_EQ(host.keytype, "rsa2");
    EXPECT_EQ(host.keystr.substr(0, 10), "0x10001,0x");
    // The event lines of the first exchange, in order.
    std::vector<std::string> want = {
        "Doing Diffie-Hellman key exchange",
        "Host key fingerprint is:",
        "ssh-rsa 1024 ",
        "Initialised AES-128 client->server encryption",
        "Initialised HMAC-SHA1 client->server MAC algorithm",
        "Initialised AES-128 server->client encryption",
        "Initialised HMAC-SHA1 server->client MAC algorithm",
    };
    ASSERT_EQ(host.events.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(host.events[i].substr(0, want[i].size()), want[i]);
    // The layer above never sees the NEWKEYS.
    EXPECT_TRUE(layer->types.empty());
}

TEST_F(TransportTest, OurKexinitOffersTheListsInOrder) {
    make();
    ASSERT_FALSE(server->got.empty());
    ASSERT_EQ(server->got[0].type, SSH2_MSG_KEXINIT);
    auto l = kexinit_lists(server->got[0].payload);
    EXPECT_EQ(l[0], "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1");
    EXPECT_EQ(l[1], "ssh-rsa,ssh-dss");
    EXPECT_EQ(l[2], "aes256-ctr,aes192-ctr,aes128-ctr,aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,aes192-cbc,rijndael192-cbc,"
                    "aes128-cbc,rijndael128-cbc,blowfish-cbc,3des-cbc");
    EXPECT_EQ(l[3], l[2]);
    EXPECT_EQ(l[4], "hmac-sha1,hmac-md5,none");
    // Compression is off by default: "none" first, the others after it.
    EXPECT_EQ(l[6], "none,zlib@openssh.com,zlib");
    EXPECT_EQ(l[7], l[6]);
    EXPECT_EQ(l[8], "");
}

struct AlgCase {
    const char *kex, *cipher, *mac;
};
void PrintTo(const AlgCase &c, std::ostream *os) { *os << c.kex << " " << c.cipher << " " << c.mac; }
class TransportAlgs : public TransportTest, public ::testing::WithParamInterface<AlgCase> {};

TEST_P(TransportAlgs, ServiceAcceptedOverEachAlgorithm) {
    cfg.SSH2DES = 1;
    cfg.CipherList[0] = CIPHER_AES, cfg.CipherList[1] = CIPHER_BLOWFISH, cfg.CipherList[2] = CIPHER_3DES;
    cfg.CipherList[3] = CIPHER_DES, cfg.CipherList[4] = CIPHER_WARN;
    MiniServerOptions o;
    o.kex = GetParam().kex, o.ciphers = GetParam().cipher, o.macs = GetParam().mac;
    server = nullptr;
    // Swap the recording layer for the real service request.
    make(o);
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    ASSERT_TRUE(layer->started);
    Ssh2ServiceRequest svc(*t, nullptr);
    svc.start();
    pump();
    ASSERT_FALSE(layer->types.empty());
    EXPECT_EQ(layer->types.back(), SSH2_MSG_SERVICE_ACCEPT);
    // A second packet each way under the same keys.
    t->send_ignore();
    pump();
    EXPECT_EQ(server->got.back().type, SSH2_MSG_IGNORE);
    EXPECT_EQ(server->error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportAlgs,
    ::testing::Values(AlgCase{"diffie-hellman-group1-sha1", "aes256-cbc", "hmac-sha1"},
                      AlgCase{"diffie-hellman-group1-sha1", "rijndael256-cbc", "hmac-md5"},
                      AlgCase{"diffie-hellman-group1-sha1", "rijndael-cbc@lysator.liu.se", "hmac-sha1"},
                      AlgCase{"diffie-hellman-group1-sha1", "aes192-cbc", "hmac-sha1"},
                      AlgCase{"diffie-hellman-group1-sha1", "rijndael128-cbc", "none"},
                      AlgCase{"diffie-hellman-group-exchange-sha1", "blowfish-cbc", "hmac-md5"},
                      AlgCase{"diffie-hellman-group-exchange-sha1", "3des-cbc", "hmac-sha1"},
                      AlgCase{"diffie-hellman-group-exchange-sha1", "des-cbc", "hmac-sha1"}));

TEST_F(TransportTest, GroupExchangeAsksRfc4419RequestSizedByTheCiphers) {
    struct Case {
        const char *cipher;
        uint32_t wanted;
        const char *version;
        int type;
    } cases[] = {
        {"aes256-cbc", 2048, "SSH-2.0-MiniServer_1.0", 34},
        {"blowfish-cbc", 1024, "SSH-2.0-MiniServer_1.0", 34},
        // 56 key bits would ask for 512: never below 1024.
        {"des-cbc", 1024, "SSH-2.0-MiniServer_1.0", 34},
        {"aes256-cbc", 2048, "SSH-2.0-OpenSSH_2.5.2p2", 30},
    };
    cfg.SSH2DES = 1;
    cfg.CipherList[3] = CIPHER_DES, cfg.CipherList[4] = CIPHER_WARN;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cipher);
        host = RecordingHost();
        MiniServerOptions o;
        o.kex = "diffie-hellman-group-exchange-sha1", o.ciphers = c.cipher, o.version = c.version;
        quirks = ssh_detect_quirks(std::string_view(c.version).substr(8), cfg, [](std::string_view) {});
        make(o);
        ASSERT_EQ(host.fatals, 0) << host.fatal_text;
        EXPECT_EQ(server->gex_request_type, c.type);
        auto it = std::find_if(server->got.begin(), server->got.end(),
                               [&](const MiniPacket &p) { return p.type == c.type; });
        ASSERT_NE(it, server->got.end());
        WireReader r(it->payload);
        if (c.type == 34) {
            EXPECT_EQ(r.u32(), 1024u);
            EXPECT_EQ(r.u32(), c.wanted);
            EXPECT_EQ(r.u32(), 8192u);
        } else {
            EXPECT_EQ(r.u32(), c.wanted);
        }
        EXPECT_TRUE(host.has_event("Doing Diffie-Hellman group exchange"));
        EXPECT_TRUE(layer->started);
    }
}

TEST_F(TransportTest, ServerReexchangeHoldsTheLayersPacketsAndLosesNone) {
    make();
    ASSERT_TRUE(layer->started);
    std::string id = std::string(t->session_id());
    int sent = 0;
    auto send_some = [&](int n) {
        for (int i = 0; i < n; i++) {
            PktOut p = t->packet(SSH2_MSG_CHANNEL_DATA);
            p.u32(0).string("data-" + std::to_string(sent++));
            t->send(std::move(p));
        }
    };
    for (int round = 0; round < 3; round++) {
        send_some(5);
        server->rekey();
        // The server's KEXINIT arrives; our own goes out at once.
        t->receive(server->take());
        EXPECT_TRUE(t->exchanging());
        send_some(5);  // typed while the exchange runs
        EXPECT_GT(t->held_bytes(), 0u);
        pump();
        EXPECT_FALSE(t->exchanging());
        EXPECT_EQ(t->held_bytes(), 0u);
        send_some(5);
        pump();
    }
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_EQ(t->exchanges(), 4);
    EXPECT_EQ(server->exchanges, 4);
    EXPECT_EQ(std::string(t->session_id()), id);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Server initiated key re-exchange"), 3);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Host key fingerprint is:"), 1);
    EXPECT_EQ(host.host_key_checks, 4);  // every exchange checks the key
    // Every packet arrived once, in order, and none between our KEXINIT
    // and our NEWKEYS.
    int next = 0;
    bool ours_open = false;
    for (const MiniPacket &p : server->got) {
        if (p.type == SSH2_MSG_KEXINIT || p.type == SSH2_MSG_NEWKEYS)
            ours_open = p.type == SSH2_MSG_KEXINIT;
        if (p.type != SSH2_MSG_CHANNEL_DATA)
            continue;
        EXPECT_FALSE(ours_open) << next;
        WireReader r(p.payload);
        r.u32();
        EXPECT_EQ(r.string(), "data-" + std::to_string(next++));
    }
    EXPECT_EQ(next, sent);
    EXPECT_TRUE(layer->types.empty());  // no NEWKEYS passed up
}

TEST_F(TransportTest, RefusedHostKeyStopsWithoutNewKeys) {
    host.host_key_verdict = Verdict::Abandon;
    make();
    EXPECT_TRUE(host.abandon_flag);
    EXPECT_EQ(host.fatals, 0);
    EXPECT_TRUE(t->dead());
    for (const MiniPacket &p : server->got)
        EXPECT_NE(p.type, SSH2_MSG_NEWKEYS);
    EXPECT_FALSE(layer->started);
}

TEST_F(TransportTest, HostKeyNotMatchingTheSignatureIsFatal) {
    MiniServerOptions o;
    o.wrong_host_key = true;
    make(o);
    EXPECT_EQ(host.fatal_text, "Server's host key did not match the signature supplied");
    EXPECT_EQ(host.host_key_checks, 0);
}

TEST_F(TransportTest, WeakCipherAskedForEachDirection) {
    // The threshold before triple DES: a server offering only 3des-cbc is
    // below it.
    cfg.CipherList[0] = CIPHER_AES, cfg.CipherList[1] = CIPHER_BLOWFISH, cfg.CipherList[2] = CIPHER_WARN;
    cfg.CipherList[3] = CIPHER_3DES, cfg.CipherList[4] = CIPHER_DES;
    MiniServerOptions o;
    o.ciphers = "3des-cbc";
    make(o);
    EXPECT_EQ(host.weak, (std::vector<std::string>{"3des-cbc", "3des-cbc"}));
    EXPECT_TRUE(layer->started);

    // Above the threshold: no question.
    host = RecordingHost();
    cfg.CipherList[2] = CIPHER_3DES, cfg.CipherList[3] = CIPHER_WARN;
    make(o);
    EXPECT_TRUE(host.weak.empty());

    // Refused: the connection ends without a message.
    host = RecordingHost();
    host.weak_verdict = Verdict::Abandon;
    cfg.CipherList[2] = CIPHER_WARN, cfg.CipherList[3] = CIPHER_3DES;
    make(o);
    EXPECT_TRUE(host.abandon_flag);
    EXPECT_EQ(host.host_key_checks, 0);
}

std::string plain_packet(uint8_t type, const std::string &payload) {
    Ssh2PacketWriter w;
    PktOut p(type);
    p.bytes(payload);
    std::string out;
    w.write(p, out);
    return out;
}

TEST_F(TransportTest, FatalTriggers) {
    struct Case {
        const char *name;
        std::function<void(TransportTest &)> act;
        const char *text;
    } cases[] = {
        {"disconnect after KEXINIT",
         [](TransportTest &f) {
             PktOut d(SSH2_MSG_DISCONNECT);
             d.u32(2).string("go away").string("");
             f.server->send(d);
             f.t->receive(f.server->take());
         },
         "Server sent disconnect message\ntype 2 (SSH_DISCONNECT_PROTOCOL_ERROR):\n\"go away\""},
        {"disconnect with an unknown reason",
         [](TransportTest &f) {
             PktOut d(SSH2_MSG_DISCONNECT);
             d.u32(16).string("x").string("");
             f.server->send(d);
             f.t->receive(f.server->take());
         },
         "Server sent disconnect message\ntype 16 (unknown):\n\"x\""},
        {"a byte changed after NEWKEYS",
         [](TransportTest &f) {
             f.pump();
             PktOut p(SSH2_MSG_IGNORE);
             p.string(std::string(40, 'x'));
             f.server->send(p);
             std::string b = f.server->take();
             b[20] ^= 1;
             f.t->receive(b);
         },
         "Incorrect MAC received on packet"},
        {"NEWKEYS outside an exchange",
         [](TransportTest &f) {
             f.pump();
             f.server->send(PktOut(SSH2_MSG_NEWKEYS));
             f.t->receive(f.server->take());
         },
         "Unexpected new-keys packet from server"},
        {"a service packet during the exchange",
         [](TransportTest &f) {
             PktOut p(SSH2_MSG_SERVICE_ACCEPT);
             p.string("ssh-userauth");
             f.server->send(p);
             f.t->receive(f.server->take());
         },
         "expected key exchange reply packet from server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host = RecordingHost();
        server = std::make_unique<MiniServer>();
        t = std::make_unique<Ssh2Transport>(
            host, Ssh2TransportParams{.cfg = cfg, .host = "example", .port = 22, .quirks = 0,
                                      .client_version = "SSH-2.0-Client", .server_version = "SSH-2.0-MiniServer_1.0"},
            log);
        host.to_server = "SSH-2.0-Client\r\n";
        std::string first = server->take();
        first.erase(0, first.find('\n') + 1);
        t->start();
        t->receive(first);  // the server's KEXINIT
        c.act(*this);
        EXPECT_EQ(host.fatal_text, c.text);
        EXPECT_EQ(host.fatals, 1);
        EXPECT_TRUE(t->dead());
        // Nothing is written or reported after the fatal error.
        host.to_server.clear();
        t->receive(plain_packet(SSH2_MSG_IGNORE, ""));
        t->send_ignore();
        EXPECT_EQ(host.to_server, "");
        EXPECT_EQ(host.fatals, 1);
    }
}

TEST_F(TransportTest, UnknownMessageIsAnsweredWithItsSequenceNumber) {
    make();
    ASSERT_TRUE(layer->started);
    PktOut p(200);
    p.string("what");
    server->send(p);
    server->send(p);
    pump();
    std::vector<uint32_t> seqs;
    for (const MiniPacket &m : server->got)
        if (m.type == SSH2_MSG_UNIMPLEMENTED)
            seqs.push_back(WireReader(m.payload).u32());
    // The server's packets so far: KEXINIT, REPLY, NEWKEYS, then these two.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(layer->types, (std::vector<uint8_t>{200, 200}));
    EXPECT_EQ(host.fatals, 0);
}

TEST_F(TransportTest, DebugAndIgnoreStayInTheTransport) {
    make();
    PktOut d(SSH2_MSG_DEBUG);
    d.boolean(true).string("hello\x07 there").string("");
    server->send(d);
    PktOut i(SSH2_MSG_IGNORE);
    i.string("x");
    server->send(i);
    pump();
    EXPECT_TRUE(host.has_event("Remote debug message: hello there"));
    EXPECT_TRUE(layer->types.empty());
}

}  // namespace
