// The SSH-2 transport against the in-process server: the first exchange,
// every cipher and MAC, group exchange's request, re-exchange with the
// layer above sending all along, the host-key and weak-cipher questions,
// and the fatal errors.
#include <algorithm>
#include <initializer_list>

#include "ssh/sshmsg.h"
#include "ssh/verexch.h"
#include "transport_fixture.h"

namespace {

// Returns the ten name-lists of a KEXINIT in wire order: 0 key exchange, 1 host key, 2 and 3
// ciphers, 4 and 5 MACs, 6 and 7 compression, 8 and 9 languages. In each pair the client->server
// list comes first, so l[2] is what we encrypt with and l[3] what we decrypt. The flag and the
// reserved word that end the message are left unread.
std::vector<std::string> kexinit_lists(const std::string &payload) {
    WireReader r(payload);
    // The 16-byte random cookie comes first. MiniPacket keeps the message type apart from its
    // payload; with the type byte still in front, every list would be read one byte off.
    r.bytes(16);
    std::vector<std::string> out;
    for (int i = 0; i < 10; i++)
        out.emplace_back(r.string());
    return out;
}

// Overwrites the front of cfg.CipherList and leaves whatever lies past the given entries, so
// callers pass the whole preference order, CIPHER_WARN included. The list must not be longer than
// the array.
void set_ciphers(Config &cfg, std::initializer_list<int> order) { std::copy(order.begin(), order.end(), cfg.CipherList); }

// make() runs the whole first exchange, so everything below looks at a finished one. The two
// session ids are worked out separately, one on each side, and are equal only if client and server
// hashed the same exchange.
TEST_F(TransportTest, FirstExchangeReachesTheLayerAbove) {
    make();
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_TRUE(layer->started);
    EXPECT_EQ(t->exchanges(), 1);
    EXPECT_EQ(t->session_id(), server->session_id);
    EXPECT_EQ(host.host_key_checks, 1);
    EXPECT_EQ(host.keytype, "ssh-ed25519");
    EXPECT_EQ(host.keystr.substr(0, 2), "0x");
    EXPECT_TRUE(host.weak.empty());
    // The event lines of the first exchange, in order.
    std::vector<std::string> want = {
        "Agreed key exchange algorithm: curve25519-sha256",
        "Agreed host key algorithm: ssh-ed25519",
        "Doing ECDH key exchange with curve Curve25519 and hash SHA-256",
        "Host key fingerprint is:",
        "ssh-ed25519 256 ",
        "ssh-ed25519 256 SHA256:",
        "Initialised AES-128-CTR client->server encryption",
        "Initialised HMAC-SHA-256 client->server MAC algorithm",
        "Initialised AES-128-CTR server->client encryption",
        "Initialised HMAC-SHA-256 server->client MAC algorithm",
    };
    // The size is asserted before the loop because the loop and the fixed indexes 4 and 5 below
    // would read past a shorter list. It also catches an unexpected extra event. Only prefixes are
    // compared, since the rest of a fingerprint line depends on the key.
    ASSERT_EQ(host.events.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(host.events[i].substr(0, want[i].size()), want[i]);
    EXPECT_EQ(host.fingerprint, host.events[4]);
    // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters, the last one
    // partly filled.
    EXPECT_EQ(host.fingerprint_sha256, host.events[5]);
    // 43 characters of base64 without its padding.
    EXPECT_EQ(host.fingerprint_sha256.size(), std::string("ssh-ed25519 256 SHA256:").size() + 43);
    // The layer above never sees the NEWKEYS.
    EXPECT_TRUE(layer->types.empty());
}

// Pins the default offer exactly. Order matters as much as content: in SSH-2 the first algorithm
// on the client's list that the server also has is chosen, so a reordering here changes what real
// connections agree on.
TEST_F(TransportTest, OurKexinitOffersTheListsInOrder) {
    make();
    ASSERT_FALSE(server->got.empty());
    ASSERT_EQ(server->got[0].type, SSH2_MSG_KEXINIT);
    auto l = kexinit_lists(server->got[0].payload);
    // The last two names are no key exchange methods. ext-info-c says that we accept an extension
    // message, and the kex-strict marker offers strict key exchange; both have to stay in this
    // list to be seen by the server.
    EXPECT_EQ(l[0], "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
                    "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
                    "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
                    "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1,ext-info-c,"
                    "kex-strict-c-v00@openssh.com");
    EXPECT_EQ(l[1], "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
                    "rsa-sha2-256,ssh-rsa,ssh-dss");
    // des-cbc is not among the defaults; the tests that negotiate it set cfg.SSH2DES before
    // make().
    EXPECT_EQ(l[2], "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
                    "aes192-ctr,aes128-ctr,aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,aes192-cbc,"
                    "rijndael192-cbc,aes128-cbc,rijndael128-cbc,blowfish-cbc,3des-cbc");
    EXPECT_EQ(l[3], l[2]);
    EXPECT_EQ(l[4], "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
                    "hmac-sha1-etm@openssh.com,hmac-sha1,hmac-md5,none");
    // Compression is off by default: "none" first, the others after it.
    EXPECT_EQ(l[6], "none,zlib@openssh.com,zlib");
    EXPECT_EQ(l[7], l[6]);
    EXPECT_EQ(l[8], "");
}

// One row of the algorithm table. The four names are given to the server as its only choices, so
// the row decides what is agreed.
struct AlgCase {
    const char *kex, *hostkey, *cipher, *mac;
    const char *kex_line;  // the family's own event line
};
// GoogleTest finds this by argument-dependent lookup and prints it for a failing case; without it
// the struct would show as raw bytes.
void PrintTo(const AlgCase &c, std::ostream *os) {
    *os << c.kex << " " << c.hostkey << " " << c.cipher << " " << c.mac;
}
class TransportAlgs : public TransportTest, public ::testing::WithParamInterface<AlgCase> {};

// Each key exchange, host key, cipher and MAC against the in-process
// server: the exchange completes, the service is accepted and a packet each
// way more goes through under the new keys; then a re-exchange with the
// same algorithms does it again.
TEST_P(TransportAlgs, ServiceAcceptedOverEachAlgorithm) {
    const AlgCase &a = GetParam();
    // Needed by the des-cbc row, and has to be set before make(), which builds our offer from cfg.
    cfg.SSH2DES = 1;
    MiniServerOptions o;
    o.kex = a.kex, o.hostkey = a.hostkey, o.ciphers = a.cipher, o.macs = a.mac;
    make(o);
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    ASSERT_TRUE(layer->started);
    EXPECT_TRUE(host.has_event(std::string("Agreed key exchange algorithm: ") + a.kex));
    EXPECT_TRUE(host.has_event(std::string("Agreed host key algorithm: ") + a.hostkey));
    EXPECT_TRUE(host.has_event(a.kex_line));
    // The request object is used only to send. It is not installed as the transport's upper layer,
    // so the server's answer still goes to the fixture's layer, which records its type.
    Ssh2ServiceRequest svc(*t, nullptr);
    svc.start();
    pump();
    // back() on an empty vector is undefined, hence the assertion first.
    ASSERT_FALSE(layer->types.empty());
    EXPECT_EQ(layer->types.back(), SSH2_MSG_SERVICE_ACCEPT);
    // IGNORE needs no reply, which makes it a simple probe: it turns up as the server's last
    // packet only if it was decrypted and its MAC accepted.
    t->send_ignore();
    pump();
    EXPECT_EQ(server->got.back().type, SSH2_MSG_IGNORE);
    // The first exchange counts as 1, so this one brings the counter to 2. It ends with our
    // NEWKEYS as the last packet the server has from us; the IGNORE after it therefore has to be a
    // new packet, sent under the second set of keys.
    server->rekey();
    pump();
    EXPECT_EQ(t->exchanges(), 2);
    t->send_ignore();
    pump();
    EXPECT_EQ(server->got.back().type, SSH2_MSG_IGNORE);
    EXPECT_EQ(server->error, "");
    EXPECT_EQ(host.fatals, 0) << host.fatal_text;
}

// Shared by the rows below. The fixed-group methods have one line in common, so it is the "Agreed
// key exchange algorithm" event, not this one, that tells group14 from group16.
constexpr const char *X25519_LINE = "Doing ECDH key exchange with curve Curve25519 and hash SHA-256";
constexpr const char *DH_LINE = "Doing Diffie-Hellman key exchange";
constexpr const char *GEX_LINE = "Doing Diffie-Hellman group exchange";

// Not the full product: each block varies one kind of algorithm and keeps the others at a pairing
// known to work. umac-64 is absent from our MAC offer, so those rows could not agree on anything
// if the cipher still needed a separate MAC. No name generator is given, so the cases are numbered
// by position and a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportAlgs,
    ::testing::Values(
        // Every key exchange.
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256@libssh.org", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"ecdh-sha2-nistp256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256",
                "Doing ECDH key exchange with curve NIST P-256 and hash SHA-256"},
        AlgCase{"ecdh-sha2-nistp384", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256",
                "Doing ECDH key exchange with curve NIST P-384 and hash SHA-384"},
        AlgCase{"ecdh-sha2-nistp521", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256",
                "Doing ECDH key exchange with curve NIST P-521 and hash SHA-512"},
        AlgCase{"diffie-hellman-group-exchange-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", GEX_LINE},
        AlgCase{"diffie-hellman-group16-sha512", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", DH_LINE},
        AlgCase{"diffie-hellman-group18-sha512", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", DH_LINE},
        AlgCase{"diffie-hellman-group14-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", DH_LINE},
        AlgCase{"diffie-hellman-group14-sha1", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256", DH_LINE},
        AlgCase{"diffie-hellman-group-exchange-sha1", "ssh-rsa", "aes128-cbc", "hmac-sha1", GEX_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "aes128-cbc", "hmac-sha1", DH_LINE},
        // Every host key.
        AlgCase{"curve25519-sha256", "ecdsa-sha2-nistp256", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "ecdsa-sha2-nistp384", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "ecdsa-sha2-nistp521", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "rsa-sha2-512", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "rsa-sha2-256", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-rsa", "aes128-ctr", "hmac-sha2-256", X25519_LINE},
        // Every cipher; the authenticated ones with a MAC list that has
        // nothing in common, as they do not use it.
        AlgCase{"curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "umac-64@openssh.com",
                X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes256-gcm@openssh.com", "umac-64@openssh.com", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes128-gcm@openssh.com", "umac-64@openssh.com", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes192-ctr", "hmac-sha2-256", X25519_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "aes256-cbc", "hmac-sha1", DH_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "rijndael256-cbc", "hmac-md5", DH_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "rijndael-cbc@lysator.liu.se", "hmac-sha1", DH_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "aes192-cbc", "hmac-sha1", DH_LINE},
        AlgCase{"diffie-hellman-group1-sha1", "ssh-rsa", "rijndael128-cbc", "none", DH_LINE},
        AlgCase{"diffie-hellman-group-exchange-sha1", "ssh-rsa", "blowfish-cbc", "hmac-md5", GEX_LINE},
        AlgCase{"diffie-hellman-group-exchange-sha1", "ssh-rsa", "3des-cbc", "hmac-sha1", GEX_LINE},
        AlgCase{"diffie-hellman-group-exchange-sha1", "ssh-rsa", "des-cbc", "hmac-sha1", GEX_LINE},
        // Every MAC, encrypt-then-MAC over CBC and CTR.
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-512", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256-etm@openssh.com", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "aes256-cbc", "hmac-sha2-512-etm@openssh.com", X25519_LINE},
        AlgCase{"curve25519-sha256", "ssh-ed25519", "3des-cbc", "hmac-sha1-etm@openssh.com", X25519_LINE}));

// The client asks for a group size that follows from the agreed cipher's strength, with a floor of
// 1024 bits. The message has two forms: type 34 carries minimum, wanted and maximum, type 30 is
// the older one with the wanted size alone.
TEST_F(TransportTest, GroupExchangeAsksRfc4419RequestSizedByTheCiphers) {
    // wanted is the group size in bits that we should ask for, type the message number of the
    // request. version is both what the server announces and what the quirks are detected from,
    // which is how the old request form is selected.
    struct Case {
        const char *kex, *cipher;
        uint32_t wanted;
        const char *version;
        int type;
    } cases[] = {
        {"diffie-hellman-group-exchange-sha1", "aes256-cbc", 2048, "SSH-2.0-MiniServer_1.0", 34},
        {"diffie-hellman-group-exchange-sha1", "blowfish-cbc", 1024, "SSH-2.0-MiniServer_1.0", 34},
        // 56 key bits would ask for 512: never below 1024.
        {"diffie-hellman-group-exchange-sha1", "des-cbc", 1024, "SSH-2.0-MiniServer_1.0", 34},
        {"diffie-hellman-group-exchange-sha1", "aes256-cbc", 2048, "SSH-2.0-OpenSSH_2.5.2p2", 30},
        // With SHA-256 the ciphers may ask for more: 256 bits of AES.
        {"diffie-hellman-group-exchange-sha256", "aes256-ctr", 4096, "SSH-2.0-MiniServer_1.0", 34},
        {"diffie-hellman-group-exchange-sha256", "aes128-gcm@openssh.com", 1024, "SSH-2.0-MiniServer_1.0", 34},
        {"diffie-hellman-group-exchange-sha256", "chacha20-poly1305@openssh.com", 4096, "SSH-2.0-MiniServer_1.0", 34},
    };
    cfg.SSH2DES = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kex) + " " + c.cipher);
        // Events pile up in the host, so without a new one has_event() at the end could be
        // satisfied by the case before.
        host = RecordingHost();
        MiniServerOptions o;
        o.kex = c.kex, o.hostkey = "ssh-rsa", o.ciphers = c.cipher, o.version = c.version;
        // substr(8) cuts off "SSH-2.0-", leaving for instance "OpenSSH_2.5.2p2" for the detection.
        // This has to come before make(), as the request form depends on the quirks; the messages
        // of the detection are dropped.
        quirks = ssh_detect_quirks(std::string_view(c.version).substr(8), cfg, [](std::string_view) {});
        make(o);
        ASSERT_EQ(host.fatals, 0) << host.fatal_text;
        EXPECT_EQ(server->gex_request_type, c.type);
        auto it = std::find_if(server->got.begin(), server->got.end(),
                               [&](const MiniPacket &p) { return p.type == c.type; });
        // Asserted because the iterator is dereferenced next.
        ASSERT_NE(it, server->got.end());
        WireReader r(it->payload);
        // Each u32() consumes four bytes, so the order of these checks is the order on the wire.
        // The aes256-cbc row reads 1024, 2048, 8192 in the new form and just 2048 in the old one.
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

// Between its KEXINIT and its NEWKEYS a side may send nothing but key exchange messages. Data
// handed to the transport in that time is therefore held and sent afterwards; this test checks
// that the delay neither drops, repeats nor reorders it.
TEST_F(TransportTest, ServerReexchangeHoldsTheLayersPacketsAndLosesNone) {
    make();
    ASSERT_TRUE(layer->started);
    // Kept as a copy to compare with after the re-exchanges: the session id comes from the first
    // exchange and must outlive later ones.
    std::string id = std::string(t->session_id());
    int sent = 0;
    // The counter is shared by all calls, so the payloads are numbered through the whole test: 3
    // rounds of 15 packets give data-0 to data-44.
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
        // Only the server's output has been delivered so far. Our KEXINIT is still waiting in the
        // host, so the exchange cannot finish before pump(), and the packets sent next are sure to
        // fall inside it.
        EXPECT_TRUE(t->exchanging());
        send_some(5);  // typed while the exchange runs
        EXPECT_GT(t->held_bytes(), 0u);
        // Carries both directions until the exchange is done, which also releases the held
        // packets; held_bytes() falling to 0 shows that none stayed behind.
        pump();
        EXPECT_FALSE(t->exchanging());
        EXPECT_EQ(t->held_bytes(), 0u);
        send_some(5);
        pump();
    }
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    // The first exchange and three more. The fingerprint is reported for the first only, while the
    // key itself is checked each time.
    EXPECT_EQ(t->exchanges(), 4);
    EXPECT_EQ(server->exchanges, 4);
    EXPECT_EQ(std::string(t->session_id()), id);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Server initiated key re-exchange"), 3);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Host key fingerprint is:"), 1);
    EXPECT_EQ(host.host_key_checks, 4);  // every exchange checks the key
    // Every packet arrived once, in order, and none between our KEXINIT
    // and our NEWKEYS.
    int next = 0;
    // True while the server has our KEXINIT but not yet the NEWKEYS that ends it; data seen in
    // that state was sent too early.
    bool ours_open = false;
    for (const MiniPacket &p : server->got) {
        if (p.type == SSH2_MSG_KEXINIT || p.type == SSH2_MSG_NEWKEYS)
            ours_open = p.type == SSH2_MSG_KEXINIT;
        if (p.type != SSH2_MSG_CHANNEL_DATA)
            continue;
        EXPECT_FALSE(ours_open) << next;
        WireReader r(p.payload);
        // Skips the channel number to get to the numbered string.
        r.u32();
        EXPECT_EQ(r.string(), "data-" + std::to_string(next++));
    }
    // The loop notices gaps and swaps but not a missing tail; comparing the count with what was
    // sent covers that.
    EXPECT_EQ(next, sent);
    EXPECT_TRUE(layer->types.empty());  // no NEWKEYS passed up
}

// The verdict is set first because the question is asked inside make(). A refusal is the user's
// decision and not an error: the abandon flag is set, no fatal message is given, and since no
// NEWKEYS goes out nothing is ever sent under keys agreed with the refused host.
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

// The signature is verified before the key is shown to anyone, so host_key_checks stays at 0: the
// user is not asked about a key the server failed to prove it holds.
TEST_F(TransportTest, HostKeyNotMatchingTheSignatureIsFatal) {
    MiniServerOptions o;
    o.wrong_host_key = true;
    make(o);
    EXPECT_EQ(host.fatal_text, "Server's host key did not match the signature supplied");
    EXPECT_EQ(host.host_key_checks, 0);
}

// CIPHER_WARN is no cipher but a mark in the preference list; what stands behind it needs the
// user's consent. The three parts differ only in where the mark stands and in the answer given.
TEST_F(TransportTest, WeakCipherAskedForEachDirection) {
    // The threshold before triple DES: a server offering only 3des-cbc is
    // below it.
    set_ciphers(cfg, {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_WARN, CIPHER_3DES,
                      CIPHER_DES});
    MiniServerOptions o;
    o.ciphers = "3des-cbc";
    make(o);
    // The same name twice, as the two directions are negotiated separately and each one asks.
    EXPECT_EQ(host.weak, (std::vector<std::string>{"3des-cbc", "3des-cbc"}));
    EXPECT_TRUE(layer->started);

    // Above the threshold: no question.
    host = RecordingHost();
    // The mark now stands behind triple DES; the server's offer is unchanged.
    set_ciphers(cfg, {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                      CIPHER_DES});
    make(o);
    EXPECT_TRUE(host.weak.empty());

    // Refused: the connection ends without a message.
    host = RecordingHost();
    // Set after the host is replaced, since a new RecordingHost would bring back its default
    // verdict.
    host.weak_verdict = Verdict::Abandon;
    set_ciphers(cfg, {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_WARN, CIPHER_3DES,
                      CIPHER_DES});
    make(o);
    EXPECT_TRUE(host.abandon_flag);
    // The question comes with the negotiation, before any host key has arrived, so a refusal ends
    // things before the key check.
    EXPECT_EQ(host.host_key_checks, 0);
}

// A key exchange or host key from behind its threshold is asked about like a
// cipher, key exchange first; a no stops before anything is sent for it.
TEST_F(TransportTest, WeakKeyExchangeAndHostKeyAreAsked) {
    // asked lists the expected questions in order, done says whether the exchange completes.
    // Group1 with ssh-rsa asks twice, group14-sha256 with ssh-rsa only about the host key. The
    // curve25519 row has Abandon as its verdict and still completes, because nothing is asked.
    struct Case {
        const char *kex, *hostkey;
        Verdict verdict;
        std::vector<std::string> asked;
        bool done;
    } cases[] = {
        {"diffie-hellman-group1-sha1", "ssh-rsa", Verdict::Continue,
         {"kex diffie-hellman-group1-sha1", "hostkey ssh-rsa"}, true},
        {"diffie-hellman-group14-sha1", "rsa-sha2-512", Verdict::Continue, {"kex diffie-hellman-group14-sha1"}, true},
        {"diffie-hellman-group14-sha256", "ssh-rsa", Verdict::Continue, {"hostkey ssh-rsa"}, true},
        {"curve25519-sha256", "ssh-ed25519", Verdict::Abandon, {}, true},
        {"diffie-hellman-group-exchange-sha1", "ssh-ed25519", Verdict::Abandon,
         {"kex diffie-hellman-group-exchange-sha1"}, false},
        {"ecdh-sha2-nistp256", "ssh-rsa", Verdict::Abandon, {"hostkey ssh-rsa"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kex) + " " + c.hostkey);
        host = RecordingHost();
        host.weak_verdict = c.verdict;
        MiniServerOptions o;
        o.kex = c.kex, o.hostkey = c.hostkey;
        make(o);
        // Compares number and order as well, so a repeated question or the host key coming before
        // the key exchange fails here.
        EXPECT_EQ(host.weak, c.asked);
        EXPECT_EQ(layer->started, c.done);
        EXPECT_EQ(host.abandon_flag, !c.done);
        EXPECT_EQ(host.fatals, 0) << host.fatal_text;
        // Refused: our KEXINIT is all the server got.
        if (!c.done)
            EXPECT_EQ(server->got.size(), 1u);
    }
}

// The key types the cache holds for the host go first; the algorithm then
// agreed is the known key's even where the server prefers another.
TEST_F(TransportTest, KnownHostKeyTypeIsAskedForFirst) {
    // "rsa2" is the cache's name for the key type, not an SSH algorithm name. One such key can
    // sign with several algorithms, so a single cached entry moves more than one name to the
    // front.
    host.cached = {"rsa2"};
    MiniServerOptions o;
    // The server puts ssh-ed25519 first, but the client's order decides; without the reordering
    // ssh-ed25519 would be agreed and the user would face an unfamiliar key.
    o.hostkey = "ssh-ed25519,rsa-sha2-512";
    make(o);
    ASSERT_EQ(host.fatals, 0) << host.fatal_text;
    EXPECT_EQ(host.keytype, "rsa2");
    EXPECT_TRUE(host.has_event("Agreed host key algorithm: rsa-sha2-512"));
    auto l = kexinit_lists(server->got[0].payload);
    // 37 is the length of the three names with their two commas (12 + 1 + 12 + 1 + 11).
    // ssh-ed25519 in third place shows that the usual order resumes after the known key's
    // algorithms.
    EXPECT_EQ(l[1].substr(0, 37), "rsa-sha2-512,rsa-sha2-256,ssh-ed25519");
}

// Strict key exchange (OpenSSH's kex-strict-*-v00): both sides number
// packets from 0 after every NEWKEYS, and the first exchange is nothing but
// its own messages. Without it the numbers run on and an IGNORE is fine.
TEST_F(TransportTest, StrictKeyExchangeResetsSequenceNumbersAndRefusesExtras) {
    // strict is whether the server offers the mode; our side offers it every time, so the flag
    // alone decides the outcome. The two ignore flags make the server slip an extra IGNORE in at
    // that point.
    struct Case {
        const char *what;
        bool strict, ignore_before_newkeys, ignore_before_kexinit;
        const char *fatal;  // empty: the exchange completes
    } cases[] = {
        {"strict", true, false, false, ""},
        {"not offered by the server", false, false, false, ""},
        {"IGNORE before NEWKEYS, strict",
         true, true, false,
         "Strict key exchange: unexpected SSH2_MSG_IGNORE packet from server during the first key exchange"},
        {"IGNORE before NEWKEYS, not strict", false, true, false, ""},
        {"IGNORE before KEXINIT, strict", true, false, true,
         "Strict key exchange: the server's key exchange packet was not its first packet"},
        {"IGNORE before KEXINIT, not strict", false, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host = RecordingHost();
        MiniServerOptions o;
        o.strict = c.strict, o.ignore_before_newkeys = c.ignore_before_newkeys;
        o.ignore_before_kexinit = c.ignore_before_kexinit;
        make(o);
        EXPECT_EQ(host.fatal_text, c.fatal);
        // Holds in the failing cases too: the mode is settled by the two KEXINITs, before the
        // extra packet is judged. An IGNORE ahead of the KEXINIT can only be condemned afterwards,
        // once the KEXINIT has shown that strict mode applies.
        EXPECT_EQ(t->strict(), c.strict);
        EXPECT_EQ(server->strict_agreed, c.strict);
        if (*c.fatal) {
            EXPECT_FALSE(layer->started);
            continue;
        }
        EXPECT_EQ(host.has_event("Using strict key exchange"), c.strict);
        ASSERT_TRUE(layer->started) << host.fatal_text;
        // Our packets so far: KEXINIT, ECDH_INIT, NEWKEYS. The server's
        // reader checked every MAC with the number it expected.
        t->send_ignore();
        pump();
        ASSERT_EQ(server->error, "");
        EXPECT_EQ(server->got.back().type, SSH2_MSG_IGNORE);
        // Without strict mode our packets run KEXINIT 0, ECDH_INIT 1, NEWKEYS 2, so this one is 3;
        // with it the count starts again after NEWKEYS.
        EXPECT_EQ(server->got.back().sequence, c.strict ? 0u : 3u);
        // The server's next packet has 0 too (or runs on): our reader took it.
        uint32_t before = server->out_sequence();
        PktOut d(SSH2_MSG_DEBUG);
        d.boolean(false).string("numbered").string("");
        server->send(d);
        pump();
        // The value was taken before the DEBUG went out, so it is that packet's own number. The
        // server has sent KEXINIT, REPLY and NEWKEYS, which makes 3, or 4 with one extra IGNORE.
        EXPECT_EQ(before, c.strict ? 0u : 3u + (c.ignore_before_newkeys ? 1u : 0u) + (c.ignore_before_kexinit ? 1u : 0u));
        // The sequence number goes into the MAC, so this text could not have been reported if our
        // reader had expected another number.
        EXPECT_TRUE(host.has_event("Remote debug message: numbered"));
        // A re-exchange resets them again; an IGNORE during it is fine now.
        server->rekey();
        pump();
        EXPECT_EQ(t->exchanges(), 2);
        t->send_ignore();
        pump();
        // Running on from the first IGNORE at 3: KEXINIT 4, ECDH_INIT 5, NEWKEYS 6, and this one
        // 7.
        EXPECT_EQ(server->got.back().sequence, c.strict ? 0u : 7u);
        EXPECT_EQ(host.fatals, 0) << host.fatal_text;
        EXPECT_EQ(server->error, "");
    }
}

// RFC 8308: the server's extension list after its first NEWKEYS; what it
// says about signature algorithms is kept for the authentication layer.
TEST_F(TransportTest, ServerSignatureAlgorithmsFromExtInfo) {
    // The host is replaced in each round because the events are checked for absence as well as
    // presence, and one left from an earlier round would spoil that.
    for (const char *algs : {"ssh-ed25519,rsa-sha2-512,rsa-sha2-256", ""}) {
        host = RecordingHost();
        MiniServerOptions o;
        o.sig_algs = algs;
        make(o);
        ASSERT_TRUE(layer->started);
        EXPECT_EQ(t->server_sig_algs(), algs);
        // Both events are expected exactly when the list is not empty, so the same two lines test
        // either outcome.
        EXPECT_EQ(host.has_event(std::string("Server's signature algorithms: ") + algs), *algs != 0);
        EXPECT_EQ(host.has_event("Server sent extension no-flow-control"), *algs != 0);
        EXPECT_TRUE(layer->types.empty());  // the transport's own message
    }
}

// Frames a packet with a new writer that was given no keys, so it goes out in plain form. bytes()
// adds the payload as it is, without the length that string() would put before it.
std::string plain_packet(uint8_t type, const std::string &payload) {
    Ssh2PacketWriter w;
    PktOut p(type);
    p.bytes(payload);
    std::string out;
    w.write(p, out);
    return out;
}

// Sets up server and transport by hand instead of through make(), so that each case starts
// halfway: both KEXINITs are made, but the server has not read ours. A case acts at that point, or
// calls pump() first to finish the exchange. The lambdas capture nothing and get the fixture as an
// argument, because t and server are created anew for each case.
TEST_F(TransportTest, FatalTriggers) {
    struct Case {
        const char *name;
        std::function<void(TransportTest &)> act;
        const char *text;
    } cases[] = {
        {"disconnect after KEXINIT",
         [](TransportTest &f) {
             // A disconnect carries a reason code, a text and a language tag; the code is shown
             // with its name when it has one.
             PktOut d(SSH2_MSG_DISCONNECT);
             d.u32(2).string("go away").string("");
             f.server->send(d);
             f.t->receive(f.server->take());
         },
         "Server sent disconnect message\ntype 2 (SSH_DISCONNECT_PROTOCOL_ERROR):\n\"go away\""},
        {"disconnect with an unknown reason",
         [](TransportTest &f) {
             // The standard's reason codes end at 15, so 16 is the first without a name.
             PktOut d(SSH2_MSG_DISCONNECT);
             d.u32(16).string("x").string("");
             f.server->send(d);
             f.t->receive(f.server->take());
         },
         "Server sent disconnect message\ntype 16 (unknown):\n\"x\""},
        {"a byte changed after NEWKEYS",
         [](TransportTest &f) {
             // Finishes the exchange first, so that the packet below is protected by the new keys.
             f.pump();
             PktOut p(SSH2_MSG_IGNORE);
             p.string(std::string(40, 'x'));
             f.server->send(p);
             std::string b = f.server->take();
             // The packet length, padding count, message type and string length take the first 10
             // bytes, so offset 20 lies among the 40 filler bytes. The length field is untouched,
             // and it is left to the MAC to notice the change.
             b[20] ^= 1;
             f.t->receive(b);
         },
         "Incorrect MAC received on packet"},
        {"NEWKEYS outside an exchange",
         [](TransportTest &f) {
             // With the exchange over there are no pending keys to switch to, so a NEWKEYS is out
             // of place.
             f.pump();
             f.server->send(PktOut(SSH2_MSG_NEWKEYS));
             f.t->receive(f.server->take());
         },
         "Unexpected new-keys packet from server"},
        {"a service packet during the exchange",
         [](TransportTest &f) {
             // No pump() here: the transport has the server's KEXINIT and waits for the key
             // exchange reply, so any other message of this kind is refused.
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
        // The version lines are exchanged before the transport starts. Ours is put in by hand for
        // the server to read ahead of the packets, and the server's is cut off below, up to and
        // including its newline. This has to follow the new host above, which would wipe it.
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
        // A dead transport must ignore both input and requests to send; the fatal count staying at
        // 1 shows that the error is not reported again.
        t->receive(plain_packet(SSH2_MSG_IGNORE, ""));
        t->send_ignore();
        EXPECT_EQ(host.to_server, "");
        EXPECT_EQ(host.fatals, 1);
    }
}

TEST_F(TransportTest, UnknownMessageIsAnsweredWithItsSequenceNumber) {
    make();
    ASSERT_TRUE(layer->started);
    // 200 is in the range SSH leaves to local extensions, so no standard message will come to use
    // it.
    PktOut p(200);
    p.string("what");
    server->send(p);
    // Sent twice to show that each answer names its own packet, not just the latest or the first.
    server->send(p);
    pump();
    std::vector<uint32_t> seqs;
    for (const MiniPacket &m : server->got)
        if (m.type == SSH2_MSG_UNIMPLEMENTED)
            seqs.push_back(WireReader(m.payload).u32());
    // The server's packets so far: KEXINIT, REPLY, NEWKEYS, then these two.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{3, 4}));
    // The layer above was offered both packets as well, and an unknown type does not end the
    // connection. The numbers 3 and 4 also rely on strict mode being off here; with it they would
    // be 0 and 1.
    EXPECT_EQ(layer->types, (std::vector<uint8_t>{200, 200}));
    EXPECT_EQ(host.fatals, 0);
}

// Both messages are allowed at any time after the exchange and are dealt with by the transport
// itself: DEBUG becomes an event, IGNORE leaves no trace.
TEST_F(TransportTest, DebugAndIgnoreStayInTheTransport) {
    make();
    PktOut d(SSH2_MSG_DEBUG);
    // The hex escape ends at the space, so the text holds a single BEL character, which must not
    // reach the event log: the event expected below has the text without it.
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
