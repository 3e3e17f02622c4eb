// The SSH-1 login and session layers on their own: the test plays the
// server through a link of its own (packets in, the packets the layer sends
// recorded with the socket write each left in), and the user through the
// session's prompts. What a real server cannot be made to do (a server that
// offers only some ciphers, odd replies, a chosen challenge) is shown here;
// test_ssh1_live.cpp runs the whole backend against the test server.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>

#include "agent/keyring.h"
#include "base/misc.h"
#include "base/wire.h"
#include "config/settings.h"
#include "crypto/md5.h"
#include "crypto/sshalgs.h"
#include "crypto/sshdes.h"
#include "crypto/sshrand.h"
#include "keys/keyfile.h"
#include "net/network.h"
#include "ssh/login1.h"
#include "ssh/portfwd.h"
#include "ssh/session1.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"
#include "ssh/x11fwd.h"
#include "support/testsupport.h"

namespace {

// The socket layer (service names, loopback sockets) as the program has it.
class NetEnvironment : public ::testing::Environment {
  public:
    // GoogleTest runs this once before the first test, so the socket and service-name calls in the
    // forwarding tests find the network layer started.
    void SetUp() override { net_init(); }
};
// Registration happens while the program's statics are built, which is before the tests run, and
// GoogleTest takes ownership of the object. The constant exists to make the call happen; nothing
// reads it.
const ::testing::Environment *const net_environment = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

std::string fixture(const std::string &name) { return std::string(RAVOK_KEY_FIXTURES) + "/" + name; }

// A key that does not load is a non-fatal failure and gives an empty RSAKey, so the test goes on
// and fails in its own checks as well. The message names the fixture and the loader's reason.
RSAKey load_key(const char *name, const char *passphrase = "") {
    Ssh1LoadResult got = ssh1_key_load(fixture(name), passphrase);
    EXPECT_TRUE(got.key) << name << ": " << got.error;
    return got.key ? std::move(*got.key) : RSAKey{};
}

// The bytes come without a fixed width here, as the session id and mpint1() need them; unwrap()
// passes a width instead, where leading zeros count.
std::string mag(const Bignum &b) { return bn_to_bytes(b); }

struct Sent {
    uint8_t type;
    std::string payload;
    int write;  // which socket write it left in
};

// Plays the user's side of the key exchange: each question is recorded and answered at once with
// the verdict the test has set, Continue unless changed.
class FakeHost final : public Ssh2TransportHost {
  public:
    void write(std::string_view) override {}
    void event(std::string_view) override {}
    void fatal(std::string_view) override {}
    Verdict verify_host_key(const HostKeyInfo &key) override {
        // The fields are copied into strings of the record's own, so a test can compare them after
        // the caller's key info is gone.
        keys.push_back({std::string(key.keytype), std::string(key.keystr), std::string(key.fingerprint)});
        return host_key;
    }
    Verdict accept_weak_cipher(std::string_view cipher, CipherDirection direction) override {
        weak.push_back(std::string(cipher));
        // SSH-1 agrees on one cipher for the two directions, so the question must come once for
        // both and not once per direction.
        EXPECT_EQ(direction, CipherDirection::Both);
        return weak_answer;
    }
    // FakeLink::dead() reads this flag too, so a user who gives up stops the layer just as a fatal
    // error does, but without a fatal text.
    void abandoned() override { gave_up = true; }
    void session_started() override {}

    struct Key {
        std::string type, text, fingerprint;
    };
    std::vector<Key> keys;
    std::vector<std::string> weak;
    Verdict host_key = Verdict::Continue, weak_answer = Verdict::Continue;
    bool gave_up = false;
};

// Stands for the packet layer and the socket at once: socket() returns the object itself. Outgoing
// packets are kept in clear form in the order they would leave, and state changes such as cipher,
// compression or freezing become plain fields to check.
class FakeLink final : public Ssh1Link, public Ssh1Socket {
  public:
    PktOut packet(uint8_t type) override { return PktOut(type); }
    // A packet sent directly is a socket write of its own. The counter goes up first, so real
    // writes are numbered from 1. Packets still waiting in the deferred list are not flushed by
    // this.
    void send(PktOut &&pkt) override {
        writes++;
        sent.push_back({pkt.type(), std::string(pkt.payload()), writes});
    }
    // The 0 is a placeholder: the packet gets its write number in flush_deferred(), and until then
    // of() does not see it.
    void defer(PktOut &&pkt) override { deferred.push_back({pkt.type(), std::string(pkt.payload()), 0}); }
    // The whole batch gets one number, which is how PasswordCamouflage can tell that the password
    // and its decoys left together. With writes at 4, three deferred packets are all recorded with
    // 5.
    void flush_deferred() override {
        writes++;
        for (Sent &s : deferred) {
            s.write = writes;
            sent.push_back(s);
        }
        deferred.clear();
    }
    void set_cipher(const ssh_cipher *c, const uint8_t *key) override {
        cipher = c;
        // The key must have 32 bytes behind the pointer, whatever cipher is chosen. It is copied
        // so that the test can compare it with what the server side decrypts.
        session_key.assign(reinterpret_cast<const char *>(key), 32);
    }
    // Both objects are destroyed when the call returns; a test learns that compression was
    // switched on, while its packets stay uncompressed and readable.
    void set_compression(std::unique_ptr<PacketCompressor>, std::unique_ptr<PacketDecompressor>) override {
        compressed = true;
    }
    uint32_t quirks() const override { return quirk_bits; }
    void event(std::string_view line) override { events.emplace_back(line); }
    // The first text wins, so a follow-up error cannot hide the cause. A test that provokes
    // several errors on one link has to clear fatal_text between them; dead_ stays set unless it
    // is cleared as well.
    void fatal(std::string_view text) override {
        if (fatal_text.empty())
            fatal_text = text;
        dead_ = true;
    }
    void session_started() override { started = true; }
    Ssh2TransportHost &host() override { return host_; }
    Ssh1Socket &socket() override { return *this; }
    bool dead() const override { return dead_ || host_.gave_up; }
    // ---- Ssh1Socket
    void set_frozen(bool f) override { frozen = f; }
    size_t backlog() const override { return 0; }
    // An orderly end makes the link dead too, so closed is what tells it from a fatal error.
    void close_normally() override {
        closed = true;
        dead_ = true;
    }

    // The whole line must match, not a part of it.
    bool has_event(const std::string &e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    // The packets of one type sent so far.
    std::vector<Sent> of(uint8_t type) const {
        // The result is a copy made now: packets sent later do not show up in it, and a view into
        // a temporary result must not outlive the statement.
        std::vector<Sent> out;
        for (const Sent &s : sent)
            if (s.type == type)
                out.push_back(s);
        return out;
    }

    FakeHost host_;
    std::vector<Sent> sent, deferred;
    int writes = 0;
    const ssh_cipher *cipher = nullptr;
    std::string session_key;
    bool compressed = false, started = false, frozen = false, closed = false, dead_ = false;
    uint32_t quirk_bits = 0;
    std::vector<std::string> events;
    std::string fatal_text;
};

// Plays the terminal and the person at it. Output is collected in shown; prompts take their
// answers from a queue, or stay pending when the queue is empty.
class FakeServices final : public BackendServices {
  public:
    // Normal and error output go into the same text, as the flag is ignored. The return value is
    // the backlog the test has set, not the size of the data, which lets a test simulate a slow
    // terminal.
    size_t received(bool, std::string_view data) override {
        shown.append(data);
        return backlog;
    }
    void event(std::string_view) override {}
    void session_up() override {}
    void fatal(std::string_view) override {}
    Verdict verify_host_key(const HostKeyInfo &) override { return Verdict::Continue; }
    Verdict accept_weak_cipher(std::string_view, CipherDirection) override { return Verdict::Continue; }
    void warn_old_key_file() override {}
    PromptStatus prompt(const PromptRequest &request, SecretString *answer, std::function<void()> wake) override {
        // The request is recorded before the answer is looked up, so last_prompt() shows it
        // whether it was answered, refused or left pending.
        prompts.push_back(request);
        if (answers.empty()) {
            // The qualifier matters: the parameter has the same name and hides the member. The
            // stored callback is what the fixture's type() calls once an answer exists.
            this->wake = std::move(wake);
            return PromptStatus::Pending;
        }
        // An entry without a value means the user refused, which differs from an empty queue (not
        // answered yet) and from an empty string (a valid, empty answer).
        std::optional<std::string> a = answers.front();
        answers.pop_front();
        if (!a)
            return PromptStatus::Refused;
        answer->assign(*a);
        return PromptStatus::Answered;
    }
    void specials_changed() override {}
    void local_modes_changed() override { ldisc_pokes++; }
    // Deferred work runs at once, inside the caller, because there is no event loop here to run it
    // later.
    void defer(std::function<void()> fn) override { fn(); }

    std::string shown;
    size_t backlog = 0;
    std::deque<std::optional<std::string>> answers;  // none: refused
    std::vector<PromptRequest> prompts;
    std::function<void()> wake;
    int ldisc_pokes = 0;
};

class NoAgent final : public AgentTransport {
  public:
    bool present() override { return false; }
    std::optional<std::string> transact(std::string_view) override { return std::nullopt; }
};

// Big-endian, as the wire format has it: u32s(256) is the four bytes 0, 0, 1, 0.
std::string u32s(uint32_t v) {
    std::string s;
    WireWriter(s).u32(v);
    return s;
}

// ---- the login

class Ssh1LoginTest : public ::testing::Test {
  protected:
    // The pool comes up first; the configuration directory is a member and exists by then. A
    // configured user name spares most tests the first prompt, and the agent is absent unless a
    // test puts in another one before make() or to_auth().
    void SetUp() override {
        pool_init();
        settings_load_defaults(&cfg);
        str_to_field(cfg.UserName, "alice");
        host_key = load_key("rsa2048-ssh1-enc.key", "fixture-pass");
        server_key = load_key("rsa1.key");
        agent = std::make_unique<NoAgent>();
    }
    // Runs while the fixture's members still exist, so the pool is reset before its seed directory
    // goes away.
    void TearDown() override { pool_reset_for_tests(); }

    // Gives a login in its first state, bound to the agent set at this moment. The link and
    // services are kept, so a test that loops over cases has to clear their records itself.
    void make() {
        login = std::make_unique<Ssh1Login>(link, ctx, *agent, [this] { done = true; });
    }
    // Payloads are given without the type byte, and the packet goes straight to the layer:
    // encryption, padding and checksum are outside these tests. Replies the layer sends without
    // waiting for a prompt are on the link when this returns.
    void feed(uint8_t type, const std::string &payload = "") {
        PktIn p;
        p.type = type;
        p.payload = payload;
        login->handle_packet(p);
    }
    // Builds the server's first packet: cookie, server key, host key, then three flag words. The
    // masks are by number: cipher bit 2 is single-DES, 3 is 3DES and 6 is Blowfish; authentication
    // bit 3 is password, 5 is TIS and 16 is CryptoCard.
    std::string public_key(uint32_t ciphers, uint32_t auths = 1u << 3) {
        std::string p;
        WireWriter w(p);
        w.bytes(cookie);
        for (const RSAKey *k : {&server_key, &host_key})
            w.u32(uint32_t(bn_bit_length(k->modulus))).mpint1(mag(k->exponent)).mpint1(mag(k->modulus));
        // These three words are the last 12 bytes of the packet, a length KeyExchangeErrors counts
        // on to cut them off.
        w.u32(0).u32(ciphers).u32(auths);
        return p;
    }
    // The host key's modulus comes first here, although the packet carries the server key first.
    // Swapping the two would give another id, and both the session key and the RSA responses would
    // no longer match.
    std::array<uint8_t, 16> session_id() const {
        std::string all = mag(host_key.modulus) + mag(server_key.modulus) + cookie;
        std::array<uint8_t, 16> id;
        md5_once(all.data(), all.size(), id.data());
        return id;
    }
    // Up to the first reply after the user name.
    void to_auth(uint32_t auths = 1u << 3, uint32_t ciphers = 1u << 3 | 1u << 6 | 1u << 2) {
        // An ASSERT that fails in this helper leaves the helper, not the test that called it.
        make();
        feed(SSH1_SMSG_PUBLIC_KEY, public_key(ciphers, auths));
        ASSERT_EQ(link.fatal_text, "");
        // This success answers the session key and makes the layer send the user name. The next
        // packet a test feeds is thus the reply to the name, where a failure means that
        // authentication is needed.
        feed(SSH1_SMSG_SUCCESS);
        ASSERT_EQ(link.of(SSH1_CMSG_USER).size(), 1u);
    }
    // Answers a pending prompt.
    void type(const std::string &answer) {
        // Without a stored callback no prompt is pending, and calling an empty function would
        // throw.
        ASSERT_TRUE(services.wake) << "no prompt is waiting";
        services.answers.push_back(answer);
        // The callback is moved out and the member cleared before the call, because the resumed
        // layer may ask its next question right away and store a new callback. Clearing it
        // afterwards would lose that one.
        auto wake = std::move(services.wake);
        services.wake = nullptr;
        wake();
    }
    // The reference points into the prompt list, so it holds until the next prompt is recorded or
    // the list is cleared.
    const PromptRequest &last_prompt() const {
        // Static, so that there is an object to refer to when nothing was asked and the test still
        // has to run on.
        static const PromptRequest none{};
        if (services.prompts.empty()) {
            ADD_FAILURE() << "nothing was asked";
            return none;
        }
        return services.prompts.back();
    }

    ScopedConfigDir dir;  // the random pool's seed file goes there
    Config cfg{};
    std::string host = "example.org";
    FakeServices services;
    FakeLink link;
    // Built from members declared above it, so that order must stay. SetUp and the tests fill cfg
    // after this point and expect the layer to see the changes.
    SshLayerContext ctx{.services = services, .cfg = cfg, .host = host, .port = 22};
    std::unique_ptr<AgentTransport> agent;
    std::unique_ptr<Ssh1Login> login;
    bool done = false;
    RSAKey host_key, server_key;
    // Must be eight bytes long: public_key() writes it raw, with no length in front.
    std::string cookie = "cookie!!";
};

// The session key as the server reads it back: the larger key's layer
// first, the padding of each stripped, the session id mixed out.
std::string unwrap(const std::string &block, const RSAKey &key) {
    // Undoes one RSA layer with the private key. The block inside is 0, 2, padding without zeros,
    // a 0, then the data.
    Bignum c = bn_from_bytes(reinterpret_cast<const unsigned char *>(block.data()), int(block.size()));
    // The width restores the leading zero byte, which a plain conversion of the number would drop,
    // moving the 2 to the front.
    std::string m = bn_to_bytes(rsa_private_op(c, &key), key.bytes);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[1], 2);
    // The search starts behind the two marker bytes, as the first of them is itself a zero. The
    // padding has no zeros, so the first one found ends it even if the data holds more.
    size_t zero = m.find('\0', 2);
    return zero == std::string::npos ? "" : m.substr(zero + 1);
}

// Plays the server through the key exchange: it checks the host key shown to the user, decrypts
// the session key packet with both private keys, and compares the result with the key the layer
// gave the link.
TEST_F(Ssh1LoginTest, SessionKeyIsEncryptedWithBothKeysAndTheCipherGoesOn) {
    make();
    feed(SSH1_SMSG_PUBLIC_KEY, public_key(1u << 3));
    ASSERT_EQ(link.fatal_text, "");
    ASSERT_EQ(link.host_.keys.size(), 1u);
    EXPECT_EQ(link.host_.keys[0].type, "rsa");
    EXPECT_EQ(link.host_.keys[0].text, rsa1_text(&host_key));
    EXPECT_EQ(link.host_.keys[0].fingerprint, rsa1_fingerprint(&host_key));
    auto fp = std::find(link.events.begin(), link.events.end(), "Host key fingerprint is:");
    ASSERT_NE(fp, link.events.end());
    // The fingerprint must be the very next event after its heading.
    EXPECT_EQ(fp[1], "      " + rsa1_fingerprint(&host_key));

    std::vector<Sent> key = link.of(SSH1_CMSG_SESSION_KEY);
    ASSERT_EQ(key.size(), 1u);
    WireReader r(key[0].payload);
    // The cipher number matches the mask bit: the server offered 1u << 3, so the choice is sent as
    // 3.
    EXPECT_EQ(r.u8(), 3);
    EXPECT_EQ(r.bytes(8), cookie);
    // The length in front of the encrypted key is in bits: a modulus of 256 bytes gives 2048,
    // followed by a block of 256 bytes.
    EXPECT_EQ(r.u16(), host_key.bytes * 8);
    std::string outer(r.bytes(size_t(host_key.bytes)));
    EXPECT_EQ(r.u32(), 1u);  // our protocol flags
    EXPECT_TRUE(r.at_end());
    // The host key's layer is the outer one since its modulus is the larger: the block made with
    // the server key, plus padding, has to fit into it.
    std::string inner = unwrap(outer, host_key);
    ASSERT_EQ(inner.size(), size_t(server_key.bytes));
    std::string plain = unwrap(inner, server_key);
    ASSERT_EQ(plain.size(), 32u);
    // The first 16 of the 32 key bytes were mixed with the session id before encryption, and the
    // same XOR takes it out; the other 16 went in unchanged.
    std::array<uint8_t, 16> id = session_id();
    for (int i = 0; i < 16; i++)
        plain[size_t(i)] = char(plain[size_t(i)] ^ id[size_t(i)]);
    EXPECT_EQ(plain, link.session_key);
    // Set before the server's success is fed, as it has to be: in SSH-1 that reply already comes
    // encrypted.
    EXPECT_EQ(link.cipher, &ssh1_3des);
    EXPECT_TRUE(link.has_event("Initialised triple-DES encryption"));
    EXPECT_EQ(login->session_id(), id);

    feed(SSH1_SMSG_SUCCESS);
    EXPECT_TRUE(link.has_event("Successfully started encryption"));
    ASSERT_EQ(link.of(SSH1_CMSG_USER).size(), 1u);
    // The length is given because the literal starts with zero bytes: four for the length field
    // and five for the name make 9.
    EXPECT_EQ(link.of(SSH1_CMSG_USER)[0].payload, std::string("\0\0\0\5alice", 9));
    EXPECT_NE(services.shown.find("Sent username \"alice\"\r\n"), std::string::npos);
}

// Walks the preference list against the server's mask. A cipher below the warning mark needs the
// user's consent, one the server lacks is passed over, and AES is skipped with an event as SSH-1
// has none.
TEST_F(Ssh1LoginTest, CipherChoice) {
    struct Case {
        std::vector<int> list;
        uint32_t mask;
        const ssh_cipher *chosen;
        std::vector<std::string> asked;
        const char *event;
    };
    // The mark W is an entry of the list itself. In T, W, B, A, D with a server offering just
    // Blowfish, T is not offered, W is crossed, and B therefore has to be asked for; in T, B, A,
    // W, D the same B is taken silently.
    const int W = CIPHER_WARN, T = CIPHER_3DES, B = CIPHER_BLOWFISH, A = CIPHER_AES, D = CIPHER_DES;
    Case cases[] = {
        {{T, B, A, W, D}, 1u << 6, &ssh1_blowfish, {}, "Using Blowfish encryption"},
        {{T, W, B, A, D}, 1u << 6, &ssh1_blowfish, {"Blowfish"}, "Using Blowfish encryption"},
        {{A, T, B, W, D}, 1u << 3 | 1u << 6, &ssh1_3des, {}, "AES not supported in SSH1, skipping"},
        {{A, B, T, W, D}, 1u << 2, &ssh1_des, {"single-DES"}, "Using single-DES encryption"},
    };
    for (const Case &c : cases) {
        // Link and fixture are shared by the cases, so old questions and events would otherwise
        // satisfy the checks of the next one.
        link.host_.weak.clear();
        link.events.clear();
        link.sent.clear();
        std::copy(c.list.begin(), c.list.end(), cfg.CipherList);
        make();
        feed(SSH1_SMSG_PUBLIC_KEY, public_key(c.mask));
        EXPECT_EQ(link.cipher, c.chosen) << c.event;
        EXPECT_EQ(link.host_.weak, c.asked) << c.event;
        EXPECT_TRUE(link.has_event(c.event)) << c.event;
    }
}

// The server offers single-DES alone and the list has it below the mark. When the user declines,
// the exchange must stop before a session key is sent or a cipher set.
TEST_F(Ssh1LoginTest, NoWeakCipherWithoutTheUsersYes) {
    link.host_.weak_answer = Verdict::Abandon;
    int list[] = {CIPHER_3DES, CIPHER_WARN, CIPHER_DES, CIPHER_AES, CIPHER_BLOWFISH};
    std::copy(std::begin(list), std::end(list), cfg.CipherList);
    make();
    feed(SSH1_SMSG_PUBLIC_KEY, public_key(1u << 2));
    EXPECT_TRUE(link.host_.gave_up);
    EXPECT_TRUE(link.of(SSH1_CMSG_SESSION_KEY).empty());
    EXPECT_EQ(link.cipher, nullptr);
}

TEST_F(Ssh1LoginTest, KeyExchangeErrors) {
    std::string good = public_key(1u << 3);
    // The keys' end, where the flags start.
    size_t keys_end = good.size() - 12;
    std::string bad_bits = good;
    // The server key's bit count stands right behind the eight-byte cookie. One more than the
    // modulus bytes can hold, such as 1025 for 128 bytes, makes the key inconsistent while the
    // packet still parses.
    put_uint32_be(&bad_bits[8], uint32_t(server_key.bytes * 8 + 1));
    struct Case {
        uint8_t type;
        std::string payload;
        const char *fatal;
    };
    Case cases[] = {
        {SSH1_SMSG_SUCCESS, good, "Public key packet not received"},
        {SSH1_SMSG_PUBLIC_KEY, "1234567", "SSH1 public key packet stopped before random cookie"},
        {SSH1_SMSG_PUBLIC_KEY, good.substr(0, 40), "Failed to read SSH1 public keys from public key packet"},
        {SSH1_SMSG_PUBLIC_KEY, good.substr(0, keys_end), "Failed to read SSH1 public keys from public key packet"},
        {SSH1_SMSG_PUBLIC_KEY, bad_bits, "SSH1 public keys were badly formatted"},
        {SSH1_SMSG_PUBLIC_KEY, public_key(0), "Server violates SSH 1 protocol by not supporting 3DES encryption"},
    };
    // Every case starts a new login, since the one before it has stopped at its error. The link is
    // the same, hence the cleared text.
    for (const Case &c : cases) {
        link.fatal_text.clear();
        make();
        feed(c.type, c.payload);
        EXPECT_EQ(link.fatal_text, c.fatal);
    }
    // A list without any cipher the server has.
    link.fatal_text.clear();
    // DES stands twice to fill the place of 3DES. The server does offer 3DES, so this is not the
    // protocol violation of the last table entry but a list with nothing in common.
    int list[] = {CIPHER_BLOWFISH, CIPHER_WARN, CIPHER_AES, CIPHER_DES, CIPHER_DES};
    std::copy(std::begin(list), std::end(list), cfg.CipherList);
    make();
    feed(SSH1_SMSG_PUBLIC_KEY, public_key(1u << 3));
    EXPECT_EQ(link.fatal_text, "No supported ciphers found");
    // The server did not switch encryption on.
    settings_load_defaults(&cfg);
    link.fatal_text.clear();
    make();
    feed(SSH1_SMSG_PUBLIC_KEY, public_key(1u << 3));
    feed(SSH1_SMSG_FAILURE);
    EXPECT_EQ(link.fatal_text, "Encryption not successfully enabled");
}

TEST_F(Ssh1LoginTest, UserNameAskedWhenNotConfigured) {
    // An empty name in the configuration makes the layer ask, after encryption is on, and hold
    // back the user packet until the answer has come.
    cfg.UserName[0] = 0;
    make();
    feed(SSH1_SMSG_PUBLIC_KEY, public_key(1u << 3));
    feed(SSH1_SMSG_SUCCESS);
    ASSERT_EQ(services.prompts.size(), 1u);
    EXPECT_EQ(last_prompt().kind, PromptKind::Username);
    EXPECT_EQ(last_prompt().text, "login as: ");
    EXPECT_TRUE(last_prompt().echo);
    type("bob");
    ASSERT_EQ(link.of(SSH1_CMSG_USER).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_USER)[0].payload, std::string("\0\0\0\3bob", 7));
}

// A password among ignore packets of every length around its own, in one write.
TEST_F(Ssh1LoginTest, PasswordCamouflage) {
    struct Case {
        std::string password;
        // The shortest and longest body in the batch. A password of 5 characters hides among
        // lengths 0 to 15, that is 16 packets; one of 20 characters among 16 to 23, that is 8
        // packets.
        size_t bottom, top;
    };
    for (const Case &c : {Case{"abcde", 0, 15}, Case{"twenty-characters-pw", 16, 23}, Case{"", 0, 15}}) {
        link.sent.clear();
        services.prompts.clear();
        to_auth();
        feed(SSH1_SMSG_FAILURE);
        ASSERT_EQ(last_prompt().kind, PromptKind::Password);
        EXPECT_EQ(last_prompt().text, "alice@example.org's password: ");
        EXPECT_FALSE(last_prompt().echo);
        // Taken before the answer, so that the batch can be shown to be exactly the next write.
        int before = link.writes;
        type(c.password);
        // The batch is the tail of the record and is ordered by length, so the packet at index i
        // has a body of bottom + i bytes. For the 20-character password the real one is at index
        // 4.
        std::vector<Sent> batch(link.sent.end() - long(c.top - c.bottom + 1), link.sent.end());
        for (size_t i = 0; i < batch.size(); i++) {
            const Sent &s = batch[i];
            size_t len = c.bottom + i;
            EXPECT_EQ(s.write, before + 1) << "all in one write";
            WireReader r(s.payload);
            std::string_view body = r.string();
            EXPECT_TRUE(r.at_end());
            EXPECT_EQ(body.size(), len);
            if (len == c.password.size()) {
                EXPECT_EQ(s.type, SSH1_CMSG_AUTH_PASSWORD);
                EXPECT_EQ(body, c.password);
            } else {
                EXPECT_EQ(s.type, SSH1_MSG_IGNORE);
                EXPECT_EQ(body.find('\0'), std::string_view::npos);
            }
        }
        EXPECT_EQ(link.of(SSH1_CMSG_AUTH_PASSWORD).size(), 1u);
        EXPECT_TRUE(link.has_event("Sending password with camouflage packets"));
        // A refusal leads to a new prompt in the same login; the second answer is then accepted,
        // which must call the completion callback.
        feed(SSH1_SMSG_FAILURE);
        EXPECT_NE(services.shown.find("Access denied\r\n"), std::string::npos);
        EXPECT_EQ(last_prompt().kind, PromptKind::Password) << "asked again";
        type(c.password);
        feed(SSH1_SMSG_SUCCESS);
        EXPECT_TRUE(done);
        // The flag belongs to the fixture and would make the next case pass without a callback.
        done = false;
    }
}

TEST_F(Ssh1LoginTest, PasswordUnderTheServersQuirks) {
    // A server that cannot take ignore packets gets no decoys. The length is hidden by padding in
    // the password packet instead, unless a second quirk rules that out too.
    struct Case {
        uint32_t quirks;
        std::string password;
        // Empty stands for the padded form, which is checked by its size and start and not as a
        // whole.
        std::string sent;
        const char *event;
    };
    std::string long_pw(70, 'p');
    Case cases[] = {
        {QUIRK_IGNORE1, "secret", "", "Sending length-padded password"},
        {QUIRK_IGNORE1, long_pw, long_pw, "Sending length-padded password"},
        {QUIRK_IGNORE1 | QUIRK_PLAINPW1, "secret", "secret", "Sending unpadded password"},
    };
    for (const Case &c : cases) {
        link.sent.clear();
        link.quirk_bits = c.quirks;
        to_auth();
        feed(SSH1_SMSG_FAILURE);
        type(c.password);
        EXPECT_TRUE(link.of(SSH1_MSG_IGNORE).empty());
        ASSERT_EQ(link.of(SSH1_CMSG_AUTH_PASSWORD).size(), 1u);
        // Copied out because of() returns a temporary and the reader works on a view of the
        // payload.
        std::string payload = link.of(SSH1_CMSG_AUTH_PASSWORD)[0].payload;
        WireReader r(payload);
        std::string body(r.string());
        if (c.sent.empty()) {
            // The short password is followed by a zero byte and filled up to 64 bytes. The one of
            // 70 characters is past that size already and goes out unchanged.
            ASSERT_EQ(body.size(), 64u);
            EXPECT_EQ(body.substr(0, 7), std::string("secret\0", 7));
        } else {
            EXPECT_EQ(body, c.sent);
        }
        EXPECT_TRUE(link.has_event(c.event));
    }
}

TEST_F(Ssh1LoginTest, RefusedPasswordSourceEndsTheConnection) {
    to_auth();
    // Queued before the failure is fed, so the prompt is refused inside that very call and no
    // wake-up is involved.
    services.answers.push_back(std::nullopt);
    feed(SSH1_SMSG_FAILURE);
    ASSERT_EQ(link.of(SSH1_MSG_DISCONNECT).size(), 1u);
    // The text has 34 characters, 0x22 in the length field, and with the four length bytes the
    // payload is 38 long.
    EXPECT_EQ(link.of(SSH1_MSG_DISCONNECT)[0].payload, std::string("\0\0\0\x22No more passwords available to try", 38));
    EXPECT_EQ(link.fatal_text, "Unable to authenticate");
}

// With the server's RSA bug neither the agent nor the key file is tried.
TEST_F(Ssh1LoginTest, RsaQuirkGoesStraightToThePassword) {
    // An agent with a key and a usable key file are both set up, so nothing but the quirk can be
    // the reason that no RSA offer goes out.
    AgentKeyring ring;
    ring.add(load_key("rsa1.key"));
    agent = std::make_unique<KeyringTransport>(ring);
    cfg.PublicKeyFile = filename_from_text(fixture("rsa1.key"));
    link.quirk_bits = QUIRK_RSA1;
    to_auth(1u << 2 | 1u << 3);
    feed(SSH1_SMSG_FAILURE);
    EXPECT_TRUE(link.of(SSH1_CMSG_AUTH_RSA).empty());
    EXPECT_EQ(last_prompt().kind, PromptKind::Password);
}

// The challenge an RSA key gets and the answer it must give.
struct Challenge {
    std::string packet;  // the challenge as the server sends it
    std::string answer;  // the response it expects
};
// Plays the server's part of RSA authentication: a random secret is encrypted to the public key,
// and the proof is the MD5 of the secret and the session id. The id ties the answer to this
// connection.
Challenge make_challenge(const RSAKey &key, const std::array<uint8_t, 16> &session_id) {
    uint8_t secret[32];
    pool_bytes(secret, 32);
    // Keeps the leading byte from being zero, so the number fills all 32 bytes and its byte form
    // is the secret itself.
    secret[0] |= 1;
    Bignum m = bn_from_bytes(secret, 32);
    Challenge c;
    // The secret is encrypted bare, without a padded block around it.
    WireWriter(c.packet).mpint1(mag(bn_modpow(m, key.exponent, key.modulus)));
    uint8_t buf[48], digest[16];
    // The hash input is 48 bytes: 32 of the secret, then 16 of the session id.
    std::memcpy(buf, secret, 32);
    std::memcpy(buf + 32, session_id.data(), 16);
    md5_once(buf, 48, digest);
    c.answer.assign(reinterpret_cast<char *>(digest), 16);
    return c;
}

TEST_F(Ssh1LoginTest, KeyFileWithPassphraseAskedAgainAfterAWrongOne) {
    cfg.PublicKeyFile = filename_from_text(fixture("rsa1-enc.key"));
    RSAKey user = load_key("rsa1-enc.key", "fixture-pass");
    // The server's mask names just the password method, and the key is expected to be offered all
    // the same: the key file attempt does not hang on the RSA bit.
    to_auth();
    feed(SSH1_SMSG_FAILURE);
    EXPECT_NE(services.shown.find("Trying public key authentication.\r\n"), std::string::npos);
    EXPECT_TRUE(link.has_event("Trying public key \"" + fixture("rsa1-enc.key") + "\""));
    EXPECT_EQ(last_prompt().kind, PromptKind::Passphrase);
    EXPECT_EQ(last_prompt().text, "Passphrase for key \"" + user.comment + "\": ");
    type("not it");
    EXPECT_NE(services.shown.find("Wrong passphrase.\r\n"), std::string::npos);
    EXPECT_EQ(last_prompt().kind, PromptKind::Passphrase) << "asked again in the next pass";
    // The key has to be unlocked before it is offered, so a wrong passphrase costs no attempt at
    // the server.
    EXPECT_TRUE(link.of(SSH1_CMSG_AUTH_RSA).empty());
    type("fixture-pass");
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 1u);
    std::string offer = link.of(SSH1_CMSG_AUTH_RSA)[0].payload;
    WireReader r(offer);
    // The offer names the key by its modulus. The server needs no more than that to look it up and
    // send a challenge.
    EXPECT_EQ(r.mpint1(), mag(user.modulus));
    EXPECT_TRUE(login->holds_private_key());

    Challenge c = make_challenge(user, session_id());
    feed(SSH1_SMSG_AUTH_RSA_CHALLENGE, c.packet);
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA_RESPONSE).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_AUTH_RSA_RESPONSE)[0].payload, c.answer);
    // Wiped and released as soon as it has answered.
    EXPECT_FALSE(login->holds_private_key());
    feed(SSH1_SMSG_SUCCESS);
    EXPECT_TRUE(done);
    EXPECT_TRUE(link.has_event("Authentication successful"));
}

// An unencrypted key is offered without a prompt. After the refusal it must be released at once,
// and later passes through the methods must go straight to the password.
TEST_F(Ssh1LoginTest, KeyFileRefusedThenPassword) {
    cfg.PublicKeyFile = filename_from_text(fixture("rsa1.key"));
    to_auth();
    feed(SSH1_SMSG_FAILURE);
    EXPECT_NE(services.shown.find("No passphrase required.\r\n"), std::string::npos);
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 1u);
    EXPECT_TRUE(login->holds_private_key());
    feed(SSH1_SMSG_FAILURE);
    EXPECT_NE(services.shown.find("Server refused our public key.\r\n"), std::string::npos);
    EXPECT_FALSE(login->holds_private_key());
    EXPECT_EQ(last_prompt().kind, PromptKind::Password);
    type("pw");
    feed(SSH1_SMSG_FAILURE);
    // The key file is not offered again.
    EXPECT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 1u);
    EXPECT_EQ(last_prompt().kind, PromptKind::Password);
}

// A file that cannot be used is reported once and not tried again; a
// damaged unencrypted one does not make the loop ask for ever.
TEST_F(Ssh1LoginTest, UnusableKeyFilesAreReportedOnce) {
    // Hides the fixture's member of the same name within this test; the configuration directory
    // stays in use.
    TempDir dir;
    std::string file = read_file(fixture("rsa1.key"));
    // Skips the 42 bytes in front of the modulus, then reads past two numbers and the comment to
    // find where the check bytes start.
    WireReader r(std::string_view(file).substr(42));
    r.mpint1();
    r.mpint1();
    r.string();
    // The reader's position counts from byte 42, so that offset is added back. In this format two
    // check bytes are followed by a copy of them; changing the third breaks the match, as a wrong
    // passphrase would, though the file has none.
    file[42 + r.position() + 2] ^= 1;  // a check byte
    write_file(dir.path() + "/damaged.key", file);
    struct Case {
        std::string path, line;
    };
    Case cases[] = {
        {dir.path() + "/damaged.key",
         "Couldn't load private key from " + dir.path() + "/damaged.key (file format error).\r\n"},
        {dir.path() + "/missing.key", "Key is of wrong type (unable to open file)\r\n"},
        {fixture("rsa2048.rvk"), "Key is of wrong type (Ravok SSH2 private key)\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        services.shown.clear();
        link.sent.clear();
        cfg.PublicKeyFile = filename_from_text(c.path);
        to_auth();
        feed(SSH1_SMSG_FAILURE);
        ASSERT_FALSE(services.prompts.empty());
        EXPECT_EQ(last_prompt().kind, PromptKind::Password);
        size_t at = services.shown.find(c.line);
        EXPECT_NE(at, std::string::npos) << services.shown;
        // The refused password sends the login round its methods once more, which is where a
        // second attempt at the file would show. The search from at + 1 looks for a repeat of the
        // line.
        type("pw");
        feed(SSH1_SMSG_FAILURE);
        EXPECT_EQ(services.shown.find(c.line, at + 1), std::string::npos) << "tried again";
        EXPECT_EQ(last_prompt().kind, PromptKind::Password);
        EXPECT_TRUE(link.of(SSH1_CMSG_AUTH_RSA).empty());
    }
}

// Two agent keys are tried in ring order. The first is refused at the offer; the second gets as
// far as a challenge and is then refused, or accepted in the second run.
TEST_F(Ssh1LoginTest, AgentKeys) {
    AgentKeyring ring;
    ring.add(load_key("rsa1-enc.key", "fixture-pass"));
    ring.add(load_key("rsa1.key"));
    agent = std::make_unique<KeyringTransport>(ring);
    // The second agent key is also the key file: it is not tried again.
    cfg.PublicKeyFile = filename_from_text(fixture("rsa1.key"));
    to_auth();
    // Answers the user name and brings the offer of key #0; the next failure refuses that offer
    // and brings key #1.
    feed(SSH1_SMSG_FAILURE);
    EXPECT_TRUE(link.has_event("Zintrel is running. Requesting keys."));
    EXPECT_TRUE(link.has_event("Zintrel has 2 SSH1 keys"));
    EXPECT_TRUE(link.has_event("Trying Zintrel key #0"));
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 1u);
    feed(SSH1_SMSG_FAILURE);  // the first key is not known
    EXPECT_TRUE(link.has_event("Key refused"));
    EXPECT_TRUE(link.has_event("This key matches configured key file"));
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 2u);
    RSAKey second = load_key("rsa1.key");
    // The agent has to work with this connection's session id, so its answer must equal the one a
    // key file would give.
    Challenge c = make_challenge(second, session_id());
    feed(SSH1_SMSG_AUTH_RSA_CHALLENGE, c.packet);
    EXPECT_TRUE(link.has_event("Sending Zintrel's response"));
    ASSERT_EQ(link.of(SSH1_CMSG_AUTH_RSA_RESPONSE).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_AUTH_RSA_RESPONSE)[0].payload, c.answer);
    feed(SSH1_SMSG_FAILURE);
    EXPECT_TRUE(link.has_event("Zintrel's response not accepted"));
    // Keys used up: on to the password, the key file skipped.
    EXPECT_EQ(last_prompt().kind, PromptKind::Password);
    // Still two offers: the key file holds the second agent key, and a third offer would repeat an
    // attempt that has failed.
    EXPECT_EQ(link.of(SSH1_CMSG_AUTH_RSA).size(), 2u);

    // And accepted, another time.
    link.sent.clear();
    link.events.clear();
    to_auth();
    feed(SSH1_SMSG_FAILURE);
    feed(SSH1_SMSG_FAILURE);
    feed(SSH1_SMSG_AUTH_RSA_CHALLENGE, make_challenge(second, session_id()).packet);
    feed(SSH1_SMSG_SUCCESS);
    EXPECT_TRUE(done);
    EXPECT_NE(services.shown.find("Authenticated using RSA key \"" + second.comment + "\" from agent\r\n"),
              std::string::npos);
}

// TIS and CryptoCard take the same path with other packet numbers: request, challenge, prompt,
// response. The table's prompt column shows how the server's text becomes the prompt.
TEST_F(Ssh1LoginTest, TisAndCryptoCardChallenges) {
    struct Case {
        uint32_t auths;
        uint8_t request, challenge, response;
        std::string text, prompt;
    };
    Case cases[] = {
        {1u << 5, SSH1_CMSG_AUTH_TIS, SSH1_SMSG_AUTH_TIS_CHALLENGE, SSH1_CMSG_AUTH_TIS_RESPONSE, "Say 4711",
         "Say 4711\r\nResponse: "},
        // A challenge with its own line break is the whole prompt.
        {1u << 5, SSH1_CMSG_AUTH_TIS, SSH1_SMSG_AUTH_TIS_CHALLENGE, SSH1_CMSG_AUTH_TIS_RESPONSE,
         "Line one\nAnswer: ", "Line one\r\nAnswer: "},
        // Control characters from the server do not reach the terminal.
        {1u << 16, SSH1_CMSG_AUTH_CCARD, SSH1_SMSG_AUTH_CCARD_CHALLENGE, SSH1_CMSG_AUTH_CCARD_RESPONSE,
         "Card\033[2J 0815", "Card[2J 0815\r\nResponse: "},
    };
    // Set once for the whole table, so the CryptoCard case runs under this setting as well.
    cfg.AuthTIS = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        link.sent.clear();
        to_auth(c.auths | 1u << 3);
        feed(SSH1_SMSG_FAILURE);
        ASSERT_EQ(link.of(c.request).size(), 1u);
        std::string payload;
        WireWriter(payload).string(c.text);
        feed(c.challenge, payload);
        EXPECT_EQ(last_prompt().kind, PromptKind::Response);
        // "Say 4711" has no line break and gets one plus "Response: ". In the CryptoCard text the
        // escape byte is dropped, while the printable "[2J" behind it stays.
        EXPECT_EQ(last_prompt().text, c.prompt);
        type("answer");
        ASSERT_EQ(link.of(c.response).size(), 1u);
        EXPECT_EQ(link.of(c.response)[0].payload, std::string("\0\0\0\6answer", 10));
        feed(SSH1_SMSG_SUCCESS);
        EXPECT_TRUE(done);
        done = false;
    }
    // Declined: said once, then the password, and not asked for again.
    link.sent.clear();
    services.shown.clear();
    // The first failure answers the user name and triggers the TIS request, the second one
    // declines that request. After a refused password the method must not come up again, hence one
    // request in total.
    to_auth(1u << 5 | 1u << 3);
    feed(SSH1_SMSG_FAILURE);
    feed(SSH1_SMSG_FAILURE);
    EXPECT_NE(services.shown.find("TIS authentication refused.\r\n"), std::string::npos);
    EXPECT_EQ(last_prompt().kind, PromptKind::Password);
    type("pw");
    feed(SSH1_SMSG_FAILURE);
    EXPECT_EQ(link.of(SSH1_CMSG_AUTH_TIS).size(), 1u);
}

TEST_F(Ssh1LoginTest, OddRepliesAreFatal) {
    RSAKey user = load_key("rsa1.key");
    struct Case {
        bool key_file;
        std::vector<std::pair<uint8_t, std::string>> replies;
        const char *fatal;
    };
    std::string tis_bad = "\0\0\0\x09short";
    Case cases[] = {
        {false, {{SSH1_SMSG_AUTH_RSA_CHALLENGE, ""}}, "Strange packet received, type 7"},
        {true, {{SSH1_SMSG_SUCCESS, ""}}, "Bizarre response to offer of public key"},
        {true, {{SSH1_SMSG_AUTH_RSA_CHALLENGE, std::string(1, '\0')}}, "Server's RSA challenge was badly formatted"},
        {true, {{SSH1_SMSG_AUTH_RSA_CHALLENGE, std::string("\0\x08\x2a", 3)}, {SSH1_SMSG_AUTH_RSA_CHALLENGE, ""}},
         "Bizarre response to RSA authentication response"},
    };
    // Replies of a wrong kind or shape must end the connection with a text that tells the step it
    // was in, and must leave no private key in memory.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fatal);
        link.fatal_text.clear();
        // The link was killed by the case before; clearing the text alone would leave it dead.
        link.dead_ = false;
        link.sent.clear();
        services.answers.clear();
        cfg.PublicKeyFile = filename_from_text(c.key_file ? fixture("rsa1.key") : "");
        to_auth();
        // Used at once in the case without a key file, so that the odd reply arrives as the answer
        // to a password. With a key file the offer comes first and the entry is left over, which
        // is why the queue is cleared for each case.
        services.answers.push_back("pw");
        feed(SSH1_SMSG_FAILURE);
        for (auto &[type, payload] : c.replies)
            feed(type, payload);
        EXPECT_EQ(link.fatal_text, c.fatal);
        EXPECT_FALSE(login->holds_private_key());
    }
    cfg.PublicKeyFile = filename_from_text("");
    cfg.AuthTIS = 1;
    link.fatal_text.clear();
    link.sent.clear();
    to_auth(1u << 5 | 1u << 3);
    feed(SSH1_SMSG_FAILURE);
    feed(SSH1_SMSG_AUTH_TIS_CHALLENGE, tis_bad);
    EXPECT_EQ(link.fatal_text, "TIS challenge packet was badly formed");
}

// ---- the session

class Ssh1SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_init();
        settings_load_defaults(&cfg);
        agent = std::make_unique<NoAgent>();
    }
    // The session goes first, while the link, the services and the agent it works with are still
    // there.
    void TearDown() override {
        session.reset();
        pool_reset_for_tests();
    }
    void make() { session = std::make_unique<Ssh1Session>(link, ctx, *agent); }
    void feed(uint8_t type, const std::string &payload = "") {
        PktIn p;
        p.type = type;
        p.payload = payload;
        session->handle_packet(p);
    }
    // Through the set-up with every request granted, to the running session.
    void run() {
        // Feeds a success for each outstanding request. How many there are depends on the
        // settings, so the loop ends when the session reports its start or an error; the limit of
        // 10 keeps it from running for ever.
        make();
        session->start();
        for (int i = 0; i < 10 && !link.started && link.fatal_text.empty(); i++)
            feed(SSH1_SMSG_SUCCESS);
        ASSERT_TRUE(link.started);
    }
    // The form of channel data: recipient channel, then a string. Terminal output has no channel
    // number, so a test that uses this for it cuts off the first four bytes.
    std::string data(uint32_t channel, std::string_view bytes) {
        std::string p = u32s(channel);
        WireWriter(p).string(bytes);
        return p;
    }

    ScopedConfigDir dir;  // the random pool's seed file goes there
    Config cfg{};
    std::string host = "example.org";
    FakeServices services;
    FakeLink link;
    SshLayerContext ctx{.services = services, .cfg = cfg, .host = host, .port = 22};
    std::unique_ptr<AgentTransport> agent;
    std::unique_ptr<Ssh1Session> session;
};

TEST_F(Ssh1SessionTest, SetUpRequestsThePtyAndStartsTheShell) {
    str_to_field(cfg.TerminalType, "vt100");
    str_to_field(cfg.TerminalSpeed, "9600,19200");
    cfg.TermWidth = 100;
    cfg.TermHeight = 30;
    make();
    // The size given here, 90 by 20, replaces the configured 100 by 30.
    session->resize(90, 20);  // before the request: it carries this size
    session->start();
    ASSERT_EQ(link.of(SSH1_CMSG_REQUEST_PTY).size(), 1u);
    std::string want;
    WireWriter w(want);
    // Rows come before columns, the reverse of resize(). Two zero pixel sizes follow, then the
    // modes: code 192 with the input speed 19200, code 193 with the output speed 9600, and 0 to
    // end the list. The setting "9600,19200" names the output speed first.
    w.string("vt100").u32(20).u32(90).u32(0).u32(0).u8(192).u32(19200).u8(193).u32(9600).u8(0);
    EXPECT_EQ(link.of(SSH1_CMSG_REQUEST_PTY)[0].payload, want);
    // While the answer is awaited a resize and an EOF are kept for later.
    session->resize(120, 50);
    session->special(SC_END_OF_FILE);
    EXPECT_TRUE(link.of(SSH1_CMSG_WINDOW_SIZE).empty());
    // The pty's grant starts the shell and releases what was held back: the latest size, again as
    // rows then columns, and the end of file.
    feed(SSH1_SMSG_SUCCESS);
    EXPECT_TRUE(link.has_event("Allocated pty (ospeed 9600bps, ispeed 19200bps)"));
    ASSERT_EQ(link.of(SSH1_CMSG_EXEC_SHELL).size(), 1u);
    EXPECT_TRUE(link.has_event("Started session"));
    ASSERT_EQ(link.of(SSH1_CMSG_WINDOW_SIZE).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_WINDOW_SIZE)[0].payload, u32s(50) + u32s(120) + u32s(0) + u32s(0));
    EXPECT_EQ(link.of(SSH1_CMSG_EOF).size(), 1u);
    EXPECT_GE(services.ldisc_pokes, 1);
    EXPECT_FALSE(session->local_mode(LocalMode::Echo));
}

// Requests go out one at a time, the pty, then compression, then the command, and a refusal is
// shown to the user without ending the set-up.
TEST_F(Ssh1SessionTest, RefusalsAndCommand) {
    cfg.Compression = 1;
    str_to_field(cfg.RemoteCommand, "uptime");
    make();
    session->start();
    feed(SSH1_SMSG_FAILURE);  // the pty
    EXPECT_NE(services.shown.find("Server refused to allocate pty\r\n"), std::string::npos);
    // Without a remote terminal nobody would echo or edit the input, so both are done locally.
    EXPECT_TRUE(session->local_mode(LocalMode::Echo));
    EXPECT_TRUE(session->local_mode(LocalMode::Edit));
    ASSERT_EQ(link.of(SSH1_CMSG_REQUEST_COMPRESSION).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_REQUEST_COMPRESSION)[0].payload, u32s(6));
    feed(SSH1_SMSG_FAILURE);
    EXPECT_NE(services.shown.find("Server refused to compress\r\n"), std::string::npos);
    EXPECT_FALSE(link.compressed);
    ASSERT_EQ(link.of(SSH1_CMSG_EXEC_CMD).size(), 1u);
    EXPECT_EQ(link.of(SSH1_CMSG_EXEC_CMD)[0].payload, std::string("\0\0\0\6uptime", 10));

    // Granted compression is switched on.
    link.sent.clear();
    // A second session on the same link replaces the first. The two successes grant the pty and
    // compression.
    make();
    session->start();
    feed(SSH1_SMSG_SUCCESS);
    feed(SSH1_SMSG_SUCCESS);
    EXPECT_TRUE(link.compressed);
    EXPECT_TRUE(link.has_event("Initialised zlib (RFC1950) decompression"));

    // Anything but success or failure during the set-up.
    make();
    session->start();
    feed(SSH1_SMSG_STDOUT_DATA, data(0, "x").substr(4));
    EXPECT_EQ(link.fatal_text, "Protocol confusion");
}

TEST_F(Ssh1SessionTest, UserDataLeavesInPiecesOf512) {
    run();
    // 1300 bytes make 512 + 512 + 276, and each payload has four bytes more for the string's
    // length.
    session->user_input(std::string(1300, 'x'));
    std::vector<Sent> in = link.of(SSH1_CMSG_STDIN_DATA);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].payload.size(), 4u + 512);
    EXPECT_EQ(in[1].payload.size(), 4u + 512);
    EXPECT_EQ(in[2].payload.size(), 4u + 276);
}

TEST_F(Ssh1SessionTest, TerminalBacklogStopsReadingTheServer) {
    run();
    // The terminal reports 40000 bytes not yet shown, which is enough to stop reading. At 33000
    // the stop still holds and at 10000 it is lifted.
    services.backlog = 40000;
    std::string p;
    WireWriter(p).string("lots");
    feed(SSH1_SMSG_STDOUT_DATA, p);
    EXPECT_TRUE(link.frozen);
    EXPECT_EQ(session->throttle_count(), 1);
    feed(SSH1_SMSG_STDERR_DATA, p);
    EXPECT_EQ(session->throttle_count(), 1) << "one reason, however often";
    session->unblock(33000);
    EXPECT_TRUE(link.frozen);
    session->unblock(10000);
    EXPECT_FALSE(link.frozen);
    EXPECT_EQ(session->throttle_count(), 0);
}

TEST_F(Ssh1SessionTest, ExitStatusEndsTheSessionWithChannelsOpen) {
    // An agent channel is left open on purpose: the exit status must be confirmed and the
    // connection closed without waiting for it, and the channel must be gone afterwards.
    AgentKeyring ring;
    agent = std::make_unique<KeyringTransport>(ring);
    cfg.AgentFwd = 1;
    run();
    feed(SSH1_SMSG_AGENT_OPEN, u32s(7));
    ASSERT_EQ(session->channel_count(), 1u);
    feed(SSH1_SMSG_EXIT_STATUS, u32s(3));
    EXPECT_EQ(session->exit_code(), 3);
    EXPECT_TRUE(link.has_event("Server sent command exit status 3"));
    EXPECT_EQ(link.of(SSH1_CMSG_EXIT_CONFIRMATION).size(), 1u);
    EXPECT_TRUE(link.closed);
    EXPECT_EQ(session->channel_count(), 0u);
}

TEST_F(Ssh1SessionTest, AgentChannelAnswersEachRequest) {
    AgentKeyring ring;
    Ssh1LoadResult k = ssh1_key_load(fixture("rsa1.key"), "");
    ring.add(std::move(*k.key));
    agent = std::make_unique<KeyringTransport>(ring);
    cfg.AgentFwd = 1;
    run();
    EXPECT_TRUE(link.has_event("Agent forwarding enabled"));
    feed(SSH1_SMSG_AGENT_OPEN, u32s(9));
    std::vector<Sent> conf = link.of(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    ASSERT_EQ(conf.size(), 1u);
    // The server's channel number comes first, then ours; our numbers start at 256. Data we send
    // is addressed to 9, and data the server sends to 256.
    EXPECT_EQ(conf[0].payload, u32s(9) + u32s(256));
    // The expected answer is taken from the keyring directly, so the test checks the transport and
    // not the content.
    std::string answer = ring.handle(agent_request_identities1());
    // One request split everywhere, its length too, then two in one piece.
    std::string req = agent_request_identities1();
    // The request carries its own length in front, so feeding single bytes checks that a partly
    // received length is put together as well. There must be one answer, and not before the last
    // byte.
    for (char ch : req)
        feed(SSH1_MSG_CHANNEL_DATA, data(256, std::string(1, ch)));
    // Two requests in one piece are answered in one packet with both answers in order, so the
    // count of data packets is 2 and not 3.
    feed(SSH1_MSG_CHANNEL_DATA, data(256, req + req));
    std::vector<Sent> out = link.of(SSH1_MSG_CHANNEL_DATA);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].payload, data(9, answer));
    EXPECT_EQ(out[1].payload, data(9, answer + answer));
    // A request longer than the agent can take closes the channel.
    feed(SSH1_MSG_CHANNEL_DATA, data(256, u32s(100000)));
    ASSERT_EQ(link.of(SSH1_MSG_CHANNEL_CLOSE).size(), 1u);
    EXPECT_EQ(link.of(SSH1_MSG_CHANNEL_CLOSE)[0].payload, u32s(9));
    // Closing takes both directions: the server confirms our close, then sends its own, which we
    // confirm. The channel number is freed after the two are done.
    feed(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, u32s(256));
    feed(SSH1_MSG_CHANNEL_CLOSE, u32s(256));
    EXPECT_EQ(link.of(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION).size(), 1u);
    EXPECT_EQ(session->channel_count(), 0u);
}

TEST_F(Ssh1SessionTest, ServerOpensAreRefusedUnlessAsked) {
    // No forwarding is set up in this session. Each refusal must carry the server's own channel
    // number, as no local channel was made that it could name.
    run();
    feed(SSH1_SMSG_AGENT_OPEN, u32s(1));
    feed(SSH1_SMSG_X11_OPEN, u32s(2));
    std::string open = u32s(3);
    WireWriter(open).string("10.0.0.1").u32(25);
    feed(SSH1_MSG_PORT_OPEN, open);
    std::vector<Sent> refused = link.of(SSH1_MSG_CHANNEL_OPEN_FAILURE);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].payload, u32s(1));
    EXPECT_EQ(refused[1].payload, u32s(2));
    EXPECT_EQ(refused[2].payload, u32s(3));
    EXPECT_TRUE(link.has_event("Rejected X11 connect request"));
    EXPECT_TRUE(link.has_event("Rejected remote port open request for 10.0.0.1:25"));
    EXPECT_EQ(session->channel_count(), 0u);
}

// The terminal and each channel whose local end is behind are one reason
// each to stop reading the server; a channel that closes takes its reason
// with it. Natively only: on Windows a socket is non-blocking only once the
// window's loop watches it, and this test has no loop.
#ifndef _WIN32
TEST_F(Ssh1SessionTest, EachConsumerBehindIsOneReason) {
    // For a listener that takes no connection: a non-zero result from on_accepting turns it down.
    // The kernel still completes the connect on loopback, so the channels open although nobody
    // will read from them.
    static constexpr PlugVtable refuse = {
        .on_closing = [](Plug *, const char *, int, int) { return 1; },
        .on_receive = [](Plug *, int, const char *, int) { return 1; },
        .on_sent = [](Plug *, int) {},
        .on_accepting = [](Plug *, os_socket_t) { return 1; },
    };
    Plug lplug{&refuse};
    // Nothing is accepted or read: whatever is written there stays queued.
    Socket *listener = socket_listen("127.0.0.1", 0, &lplug, 1);
    ASSERT_EQ(sk_error_text(listener), nullptr);
    // Port 0 let the system choose, so the real number has to be read back for the setting.
    int port = socket_local_port(listener);
    // One zero byte ends the entry and the other ends the list.
    std::string fwd = str_format("R5000\t127.0.0.1:%d", port) + std::string(2, '\0');
    std::memcpy(cfg.PortForwardings, fwd.data(), fwd.size());
    run();
    ASSERT_EQ(link.of(SSH1_CMSG_PORT_FORWARD_REQUEST).size(), 1u);
    // Host and port have to match the forwarding the session has requested; otherwise the open
    // would be refused as in ServerOpensAreRefusedUnlessAsked.
    for (uint32_t remote : {11u, 12u}) {
        std::string open = u32s(remote);
        WireWriter(open).string("127.0.0.1").u32(uint32_t(port));
        feed(SSH1_MSG_PORT_OPEN, open);
    }
    std::vector<Sent> conf = link.of(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    ASSERT_EQ(conf.size(), 2u) << link.events.back();
    EXPECT_EQ(conf[0].payload, u32s(11) + u32s(256));
    EXPECT_EQ(conf[1].payload, u32s(12) + u32s(257));

    services.backlog = 40000;
    std::string p;
    WireWriter(p).string("x");
    feed(SSH1_SMSG_STDOUT_DATA, p);
    // More than the system's socket buffers take, so that some is queued
    // here wherever the test runs.
    std::string lots(24 << 20, 'd');
    feed(SSH1_MSG_CHANNEL_DATA, data(256, lots));
    feed(SSH1_MSG_CHANNEL_DATA, data(257, lots));
    // The terminal and the two channels. The count then falls by one with each that recovers or
    // closes, and the link is released at 0 and not before.
    EXPECT_EQ(session->throttle_count(), 3);
    EXPECT_TRUE(link.frozen);
    session->unblock(0);
    EXPECT_EQ(session->throttle_count(), 2);
    feed(SSH1_MSG_CHANNEL_CLOSE, u32s(256));
    EXPECT_EQ(session->throttle_count(), 1);
    EXPECT_TRUE(link.frozen);
    feed(SSH1_MSG_CHANNEL_CLOSE, u32s(257));
    EXPECT_EQ(session->throttle_count(), 0);
    EXPECT_FALSE(link.frozen);
    // Each close from the server was answered with a close of our own.
    EXPECT_EQ(link.of(SSH1_MSG_CHANNEL_CLOSE).size(), 2u);
    session.reset();
    // The listener refers to lplug on this stack frame, so it has to be closed before the function
    // returns.
    sk_close(listener);
}
#endif

// The link only records a fatal error, so one session can be led through several of them. The text
// is cleared between the steps because the first one would be kept.
TEST_F(Ssh1SessionTest, MainLoopErrors) {
    run();
    feed(SSH1_MSG_CHANNEL_CLOSE, u32s(300));
    EXPECT_EQ(link.fatal_text, "Received CHANNEL_CLOSE for nonexistent channel 300\n");
    link.fatal_text.clear();
    feed(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, u32s(301));
    EXPECT_EQ(link.fatal_text, "Received CHANNEL_CLOSE_CONFIRMATION for nonexistent channel 301\n");
    link.fatal_text.clear();
    feed(SSH1_SMSG_STDOUT_DATA, "\0\0");
    EXPECT_EQ(link.fatal_text, "Incoming terminal data packet was badly formed");
    link.fatal_text.clear();
    feed(SSH1_SMSG_PUBLIC_KEY);
    EXPECT_EQ(link.fatal_text, "Strange packet received: type 2");
}

TEST_F(Ssh1SessionTest, SpecialCommands) {
    // The list and the commands are there without start(), so no set-up replies are fed.
    make();
    const SpecialEntry *list = session->specials();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].name, "IGNORE message");
    EXPECT_EQ(list[0].code, SC_NOP);
    EXPECT_EQ(list[1].code, SC_END_MENU);
    session->special(SC_NOP);
    ASSERT_EQ(link.of(SSH1_MSG_IGNORE).size(), 1u);
    // An ignore message with an empty string, whose payload is the zero length alone.
    EXPECT_EQ(link.of(SSH1_MSG_IGNORE)[0].payload, u32s(0));
    session->special(SC_BREAK);
    EXPECT_TRUE(link.has_event("Unable to send BREAK signal in SSH1"));
    // A server that cannot take ignore messages leaves the menu empty, and a ping must then send
    // nothing: the count stays at the one sent before.
    link.quirk_bits = QUIRK_IGNORE1;
    EXPECT_EQ(session->specials(), nullptr);
    session->special(SC_PING);
    EXPECT_EQ(link.of(SSH1_MSG_IGNORE).size(), 1u);
}

// ---- forwarding pieces

TEST(Ssh1Forwarding, PortForwardingsSetting) {
    std::vector<std::string> events;
    // Builds the setting's stored form: each entry ended by a zero byte, and one more zero after
    // the last. Events are cleared per call, so a check sees those of the latest list.
    auto parse = [&](const std::vector<std::string> &entries) {
        std::string all;
        for (const std::string &e : entries)
            all += e + '\0';
        all += '\0';
        events.clear();
        return portfwd_parse(all.data(), all.size(), [&](std::string_view l) { events.emplace_back(l); });
    };
    // Six entries go in and four come out: type X is unknown and source port 0 is no port. They
    // are dropped without disturbing their neighbours.
    std::vector<FwdSpec> f = parse({"L8080\tlocalhost:80", "L127.0.0.2:8080\tlocalhost:80", "R2222\t10.0.0.1:22",
                                    "D1080", "X9\tnowhere:1", "L0\tlocalhost:80"});
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].type, 'L');
    EXPECT_EQ(f[0].source_port, 8080);
    EXPECT_EQ(f[0].source_address, "");
    EXPECT_EQ(f[0].source_text, "8080");
    EXPECT_EQ(f[0].dest_text, "localhost:80");
    EXPECT_EQ(f[1].source_address, "127.0.0.2");
    EXPECT_EQ(f[1].source_text, "127.0.0.2:8080");
    EXPECT_EQ(f[2].type, 'R');
    EXPECT_EQ(f[2].host, "10.0.0.1");
    EXPECT_EQ(f[2].port, 22);
    EXPECT_EQ(f[3].type, 'D');
    EXPECT_EQ(f[3].source_port, 1080);
    // Too long a field is cut, and the rest of it skipped; the source
    // address is everything before the last colon.
    f = parse({"L81\t" + std::string(300, 'h') + ":99", "L::1:82\tlocalhost:80"});
    ASSERT_EQ(f.size(), 2u);
    // The host of 300 characters is cut to 255, and the port behind it is still found.
    EXPECT_EQ(f[0].host, std::string(255, 'h'));
    EXPECT_EQ(f[0].port, 99);
    EXPECT_EQ(f[1].source_address, "::1");
    EXPECT_EQ(f[1].source_port, 82);
#ifndef _WIN32
    // Names are looked up in the system's service list, and the number is added to the text, as in
    // "ftp(21)". An unknown name drops its entry and is reported.
    f = parse({"Lftp\tlocalhost:http", "L81\tlocalhost:no-such-service"});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].source_text, "ftp(21)");
    EXPECT_EQ(f[0].dest_text, "localhost:http(80)");
    EXPECT_EQ(events, std::vector<std::string>{"Service lookup failed for destination port \"no-such-service\""});
#endif
}

TEST(Ssh1Forwarding, DisplayNames) {
    EXPECT_EQ(x11_display_name("myhost:2.1"), "myhost:2.1");
    EXPECT_EQ(x11_display_name(":3"), "localhost:3");
    struct Case {
        const char *display, *host;
        int port, screen;
    };
    // The port is 6000 plus the display number, so ":2.1" gives 6002 and screen 1. A missing
    // screen counts as 0, and so does a missing display number.
    for (Case c : {Case{"myhost:2.1", "myhost", 6002, 1}, Case{"myhost.example:0.3", "myhost.example", 6000, 3},
                   Case{"localhost:0", "localhost", 6000, 0}, Case{"localhost", "localhost", 6000, 0}}) {
        std::string host;
        int port = 0;
        EXPECT_TRUE(x11_display_address(c.display, &host, &port));
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(x11_screen_of(c.display), c.screen);
    }
    std::string host;
    int port;
    EXPECT_FALSE(x11_display_address("unix:0", &host, &port));
}

// Builds the first message of an X11 client in either byte order, with anything in rest appended
// as if the client had already sent more.
std::string x11_setup(char order, std::string_view name, std::string_view data, std::string_view rest = "") {
    auto u16 = [&](uint16_t v) {
        return order == 'B' ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
    };
    std::string s(1, order);
    s += '\0';
    // Protocol version 11.0, the two lengths and two unused bytes complete a head of 12 bytes. The
    // lengths are those without padding.
    s += u16(11) + u16(0) + u16(uint16_t(name.size())) + u16(uint16_t(data.size())) + std::string(2, '\0');
    // Padded to a multiple of 4: a name of 18 characters gets 2 zeros, and the outer remainder
    // keeps a length of 16 from getting 4.
    s += std::string(name) + std::string((4 - name.size() % 4) % 4, '\0');
    s += std::string(data) + std::string((4 - data.size() % 4) % 4, '\0');
    return s + std::string(rest);
}

// Stands in for time(), so the limits of the XDM time stamp can be hit to the second.
time_t fixed_clock(time_t *) { return 1000000; }

TEST(Ssh1Forwarding, X11SetupCheckedAndRewritten) {
    ScopedConfigDir dir;
    pool_init();
    X11FakeAuth mit = x11_make_fake_auth(X11AuthProto::MitMagicCookie1);
    std::string cookie(reinterpret_cast<const char *>(mit.data.data()), 16);
    EXPECT_EQ(mit.hex().size(), 32u);
    for (char order : {'B', 'l'}) {
        // Arriving a byte at a time: nothing reaches the display before the end.
        X11Setup s(mit, 0, -1);
        std::string setup = x11_setup(order, "MIT-MAGIC-COOKIE-1", cookie, "request");
        std::string to_display, to_client;
        // "request" has 7 bytes, so 8 from the end is the setup's last byte. With the 18-character
        // name and 16 bytes of cookie the setup takes 12 + 20 + 16 = 48 bytes, and the split falls
        // at index 47.
        size_t last = setup.size() - 8;  // the setup's last byte, then the request behind it
        for (size_t i = 0; i < last; i++)
            ASSERT_EQ(s.feed(setup.substr(i, 1), &to_display, &to_client), X11Setup::Result::NeedMore) << i;
        EXPECT_EQ(to_display, "");
        EXPECT_EQ(s.feed(setup.substr(last), &to_display, &to_client), X11Setup::Result::Verified);
        // The display gets the setup in the client's byte order with name and data emptied, so the
        // made-up cookie stays on our side. The early request follows unchanged.
        EXPECT_EQ(to_display, x11_setup(order, "", "", "request"));
        EXPECT_EQ(to_client, "");
    }
    std::string wrong = cookie;
    // One bit in the last byte, so a comparison that stops short would let it through.
    wrong[15] ^= 0x80;
    struct Case {
        std::string setup;
        const char *reason;
    };
    Case cases[] = {
        {x11_setup('l', "XDM-AUTHORIZATION-1", cookie), "wrong authentication protocol attempted"},
        {x11_setup('l', "MIT-MAGIC-COOKIE-1", cookie.substr(0, 15)), "MIT-MAGIC-COOKIE-1 data was wrong length"},
        {x11_setup('B', "MIT-MAGIC-COOKIE-1", wrong), "MIT-MAGIC-COOKIE-1 data did not match"},
    };
    for (const Case &c : cases) {
        X11Setup s(mit, 0, -1);
        std::string to_display, to_client;
        EXPECT_EQ(s.feed(c.setup, &to_display, &to_client), X11Setup::Result::Refused) << c.reason;
        EXPECT_EQ(to_display, "");
        std::string reason = std::string("Ravok X11 proxy: ") + c.reason;
        ASSERT_GE(to_client.size(), 8 + reason.size());
        // The refusal is in the form the X11 client expects: 0 for failure, the reason's length,
        // the version copied from its own setup, and the text from byte 8 on, padded to a multiple
        // of 4.
        EXPECT_EQ(to_client[0], 0);
        EXPECT_EQ(size_t(uint8_t(to_client[1])), reason.size());
        EXPECT_EQ(to_client.substr(2, 4), c.setup.substr(2, 4));
        EXPECT_EQ(to_client.substr(8, reason.size()), reason);
        EXPECT_EQ(to_client.size() % 4, 0u);
    }

    // XDM-AUTHORIZATION-1: the authenticator, the address, the port and a
    // time stamp within 1200 seconds, under DES with the cookie's key.
    X11FakeAuth xdm = x11_make_fake_auth(X11AuthProto::XdmAuthorization1);
    EXPECT_EQ(xdm.data[8], 0);
    // Builds what a client would send: 8 bytes from the cookie, 4 of address, 2 of port and 4 of
    // time stamp. That is 18 bytes, and zeros fill it up to 24, three DES blocks.
    auto xdm_data = [&](uint32_t stamp) {
        uint8_t plain[24] = {};
        std::memcpy(plain, xdm.data.data(), 8);
        put_uint32_be(plain + 8, 0x7f000001);
        plain[12] = 0x12;
        plain[13] = 0x34;
        put_uint32_be(plain + 14, stamp);
        // DES-CBC from a zero chaining value under the 56 key bits spread.
        const uint8_t *k7 = xdm.data.data() + 9;
        uint8_t key[8];
        // Spreads 56 bits over eight bytes, seven in the upper bits of each, with the lowest left
        // 0. For i = 1 the bits start at 7, so bytes 0 and 1 are joined and shifted right by 2.
        // The last group lies within byte 6, so 0 is used where a byte 7 would be.
        for (int i = 0; i < 8; i++) {
            int bit = i * 7;
            unsigned v = unsigned(k7[bit / 8]) << 8 | (bit / 8 + 1 < 7 ? k7[bit / 8 + 1] : 0);
            key[i] = uint8_t((v >> (9 - bit % 8)) << 1);
        }
        void *des = ssh_des_cbc.create();
        ssh_des_cbc.set_key(des, key);
        uint8_t iv[8] = {};
        ssh_des_cbc.set_iv(des, iv);
        ssh_des_cbc.encrypt(des, plain, 24);
        ssh_des_cbc.free(des);
        return std::string(reinterpret_cast<char *>(plain), 24);
    };
    struct XdmCase {
        uint32_t stamp;
        int port;
        X11Setup::Result result;
        const char *reason;
    };
    // The clock stands at 1000000: 1200 seconds either way pass and 1201 do not. Port 0x1235
    // differs from the encrypted 0x1234 and fails the check, and -1 means that the peer's address
    // is not known.
    for (XdmCase c : {XdmCase{1000000 + 1200, 0x1234, X11Setup::Result::Verified, ""},
                      XdmCase{1000000 - 1200, 0x1234, X11Setup::Result::Verified, ""},
                      XdmCase{1000000 + 1201, 0x1234, X11Setup::Result::Refused, "time stamp was too far out"},
                      XdmCase{1000000, 0x1235, X11Setup::Result::Refused, "data failed check"},
                      XdmCase{1000000, -1, X11Setup::Result::Refused, "without remote address data"}}) {
        X11Setup s(xdm, 0x7f000001, c.port, fixed_clock);
        std::string to_display, to_client;
        EXPECT_EQ(s.feed(x11_setup('l', "XDM-AUTHORIZATION-1", xdm_data(c.stamp)), &to_display, &to_client), c.result)
            << c.stamp << " " << c.port;
        // An empty reason is found in any text, so for the accepted cases the result above is the
        // real check.
        EXPECT_NE(to_client.find(c.reason), std::string::npos) << to_client;
    }
    pool_reset_for_tests();
}

// ---- the packet reader with the attack detector in its path

// Every payload length of ordinary traffic passes the detector, under each
// cipher; the reader refuses a length above its limit before allocating.
TEST(Ssh1Packets, EverySizePassesUnderEachCipher) {
    ScopedConfigDir dir;
    pool_init();
    uint8_t key[32];
    for (int i = 0; i < 32; i++)
        key[i] = uint8_t(i * 7 + 1);
    // These are sizes of the string body. The packet's length counts 9 more: the type byte, the
    // string's four length bytes and the four of the checksum, so the limit minus 9 is the longest
    // body that fits.
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 2100; n++)
        sizes.push_back(n);
    // The longest lengths the reader takes, and with them the most padding.
    for (size_t n = SSH1_MAX_PACKET_LENGTH - 9 - 8; n <= SSH1_MAX_PACKET_LENGTH - 9; n++)
        sizes.push_back(n);
    for (size_t n : {size_t(16383), size_t(65536)})
        sizes.push_back(n);
    for (const ssh_cipher *c : {&ssh1_3des, &ssh1_blowfish, &ssh1_des}) {
        SCOPED_TRACE(c->text_name);
        // One writer and one reader serve all sizes of a cipher, because the chaining state runs
        // on from packet to packet. A packet decrypted wrongly would upset those after it too.
        Ssh1Bpp writer, reader;
        writer.set_cipher(c, key);
        reader.set_cipher(c, key);
        for (size_t n : sizes) {
            PktOut p(SSH1_SMSG_STDOUT_DATA);
            std::string body(n, '\0');
            // Every third byte is zero and the others follow the index, so the pattern starts
            // again after 768 bytes and longer bodies hold equal plain blocks. Chaining must keep
            // these from looking like an attack.
            for (size_t i = 0; i < n; i++)
                body[i] = char(i % 3 == 0 ? 0 : i);  // repeated blocks too
            p.string(body);
            std::string wire;
            writer.write(p, wire);
            std::string_view v = wire;
            Ssh1Bpp::Status st = reader.feed(v);
            ASSERT_EQ(st, Ssh1Bpp::Status::Packet) << n << ": " << reader.error();
            // The payload is the body and its four length bytes; type, padding and checksum are
            // already taken off.
            ASSERT_EQ(reader.packet().payload.size(), n + 4);
        }
    }
    pool_reset_for_tests();
}

}  // namespace
