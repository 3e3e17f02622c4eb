// Today's algorithms through the headless driver against OpenSSH 9.2's
// sshd: one with no algorithm lines at all, then one run per key exchange,
// host key, cipher and MAC, each forced on the server and put first in our
// settings, and one per entry of our lists with a server that offers
// everything, so that our order decides. Every run keeps the packet log,
// which must name what was agreed.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/settings.h"
#include "session/posixdriver.h"
#include "sshpeers.h"

namespace {

constexpr const char *ACCEPTED = "Server accepted the \"ssh-userauth\" service";

// Which of our ordered lists an entry belongs to.
enum class List { None, Kex, HostKey, Cipher };

void move_to_front(int *list, int n, int id) {
    int *at = std::find(list, list + n, id);
    std::rotate(list, at, at + 1);
}

class SshModern : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
        log_path = logdir.path() + "/packets.log";
        cfg.LogType = LGTYP_PACKETS;
        cfg.LogFileName = filename_from_text(log_path);
        cfg.LogFileClash = 1;  // overwrite
    }
    // Connects and waits for the service to be accepted or the session to
    // end; the packet log is complete once the session is stopped.
    void run(HeadlessSession &hs, int port, int timeout_ms = 30000) {
        cfg.PortNumber = port;
        ASSERT_EQ(hs.start(cfg), "");
        hs.run_until([&] { return hs.has_event(ACCEPTED) || !hs.fatal().empty(); }, timeout_ms);
        hs.run_until([] { return false; }, hs.fatal().empty() && hs.has_event(ACCEPTED) ? 0 : 200);
        hs.stop();
        packet_log = read_file(log_path);
    }
    std::string events(const HeadlessSession &hs) {
        std::string out;
        for (const std::string &e : hs.events())
            out += e + "\n";
        return out;
    }
    bool logged(const std::string &text) const { return packet_log.find(text) != std::string::npos; }

    ScopedConfigDir dir;
    TempDir logdir;
    std::string log_path, packet_log;
    Config cfg{};
};

// A default installation's sshd: its own choices must be ours, with strict
// key exchange and its extension list, and no question but the host key's.
// Both fingerprints are the ones ssh-keygen gives for the key file.
TEST_F(SshModern, DefaultSshdWorksWithItsOwnChoices) {
    const HostKeys &k = host_keys();
    Sshd sshd;
    ASSERT_EQ(sshd.start({}, 0, SshdAlgorithms::Default), "");
    HeadlessSession hs;
    std::string sha256, md5, keytype;
    hs.host_key_question = [&](const HostKeyInfo &key, bool) {
        sha256 = std::string(key.fingerprint_sha256);
        md5 = std::string(key.fingerprint);
        keytype = std::string(key.keytype);
        return QuestionAnswer::Yes;
    };
    run(hs, sshd.port());
    ASSERT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << "\n" << events(hs) << sshd.log();
    EXPECT_EQ(hs.fatal(), "");
    EXPECT_TRUE(hs.weak_cipher_questions().empty());
    for (const char *line : {
             "Agreed key exchange algorithm: curve25519-sha256",
             "Agreed host key algorithm: ssh-ed25519",
             "Using strict key exchange",
             "Doing ECDH key exchange with curve Curve25519 and hash SHA-256",
             "Initialised ChaCha20-Poly1305 client->server encryption",
             "Initialised ChaCha20-Poly1305 server->client encryption",
             "Server's signature algorithms: ssh-ed25519,",
         }) {
        EXPECT_TRUE(hs.has_event(line)) << line << "\n" << events(hs);
        EXPECT_TRUE(logged(std::string("Event Log: ") + line)) << line;
    }
    EXPECT_FALSE(hs.has_event("MAC algorithm"));  // the cipher is its own MAC
    for (const char *line : {"Outgoing packet type 30 / 0x1e (SSH2_MSG_KEX_ECDH_INIT)",
                             "Incoming packet type 31 / 0x1f (SSH2_MSG_KEX_ECDH_REPLY)",
                             "Incoming packet type 7 / 0x07 (SSH2_MSG_EXT_INFO)",
                             "Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)"})
        EXPECT_TRUE(logged(line)) << line;

    EXPECT_EQ(keytype, "ssh-ed25519");
    // ssh-keygen: "256 SHA256:... comment (ED25519)" and "256 MD5:aa:bb:... comment (ED25519)".
    std::string out = logdir.path() + "/fp";
    ASSERT_EQ(run_shell("ssh-keygen -l -f " + k.ed25519 + ".pub > " + out), 0);
    std::string theirs = read_file(out);
    ASSERT_EQ(run_shell("ssh-keygen -l -E md5 -f " + k.ed25519 + ".pub > " + out), 0);
    std::string theirs_md5 = read_file(out);
    auto word = [](const std::string &line, int n) {
        size_t at = 0;
        for (int i = 0; i < n; i++)
            at = line.find(' ', at) + 1;
        return line.substr(at, line.find(' ', at) - at);
    };
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(sha256, "ssh-ed25519 256 " + word(theirs, 1));
    EXPECT_EQ("MD5:" + word(md5, 2), word(theirs_md5, 1));

    // The key is cached now: no question the second time.
    HeadlessSession again;
    again.host_key_answer = QuestionAnswer::Cancel;
    run(again, sshd.port());
    EXPECT_TRUE(again.has_event(ACCEPTED)) << again.fatal();
    EXPECT_TRUE(again.host_key_questions().empty());
}

// The password typed at the default sshd's prompt lets the test user in,
// over what it agreed by itself, into a shell that runs commands and ends
// with the exit code it was given.
TEST_F(SshModern, DefaultSshdPasswordLoginAndCommands) {
    ASSERT_EQ(ensure_peer_user(), "");
    Sshd sshd;
    ASSERT_EQ(sshd.start({}, 0, SshdAlgorithms::Default), "");
    str_to_field(cfg.UserName, PEER_USER);
    cfg.LogType = LGTYP_NONE;
    cfg.PortNumber = sshd.port();
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    ASSERT_EQ(hs.start(cfg), "");
    std::string prompt = std::string(PEER_USER) + "@127.0.0.1's password: ";
    ASSERT_TRUE(hs.run_until([&] { return hs.received().find(prompt) != std::string::npos; }, 20000))
        << hs.received() << "\n" << events(hs) << sshd.log();
    hs.send(std::string(PEER_PASSWORD) + "\r");
    EXPECT_TRUE(hs.run_until([&] { return hs.has_event("Access granted"); }, 20000)) << events(hs);
    EXPECT_TRUE(hs.has_event("Initialised ChaCha20-Poly1305 client->server encryption"));
    EXPECT_TRUE(hs.run_until([&] { return sshd.log().find("Accepted password for peertest") != std::string::npos; },
                             5000));
    ASSERT_TRUE(hs.run_until([&] { return hs.has_event("Started a shell/command"); }, 20000)) << events(hs);
    // What is typed is echoed as typed: only the shell's answers hold the sums.
    auto answered = [&](const char *text) {
        return hs.run_until([&] { return hs.received().find(text) != std::string::npos; }, 20000);
    };
    hs.send("echo first-$((6*7)); echo \"second-$(( 0x10 + 1 ))\"\r");
    EXPECT_TRUE(answered("first-42")) << hs.received();
    EXPECT_TRUE(answered("second-17")) << hs.received();
    hs.send("test -t 0 && echo on-a-terminal-$((2+2))\r");
    EXPECT_TRUE(answered("on-a-terminal-4")) << hs.received();
    hs.send("exit 5\r");
    EXPECT_TRUE(hs.run_until([&] { return hs.closed() || !hs.fatal().empty(); }, 20000)) << events(hs);
    EXPECT_EQ(hs.exit_status(), 5);
    EXPECT_EQ(hs.fatal(), "Session ended with exit code 5");
    EXPECT_TRUE(hs.weak_cipher_questions().empty());
}

// A host whose RSA key an older version cached is reached as before: the
// key's SHA-2 algorithm goes first, and nobody is asked about the server's
// Ed25519 key.
TEST_F(SshModern, HostKnownByItsRsaKeyIsNotAskedAboutAnother) {
    const HostKeys &k = host_keys();
    Sshd rsa_only;
    ASSERT_EQ(rsa_only.start({"HostKey " + k.rsa}, 0, SshdAlgorithms::Default), "");
    int port = rsa_only.port();
    {
        HeadlessSession hs;
        hs.host_key_answer = QuestionAnswer::Yes;
        run(hs, port);
        ASSERT_TRUE(hs.has_event("Agreed host key algorithm: rsa-sha2-512")) << events(hs);
        ASSERT_EQ(hs.host_key_questions().size(), 1u);
        EXPECT_EQ(hs.host_key_questions()[0].keytype, "rsa2");
    }
    rsa_only.stop();
    Sshd all;
    ASSERT_EQ(all.start({}, port, SshdAlgorithms::Default), "");
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::Cancel;
    run(hs, port);
    EXPECT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << events(hs);
    EXPECT_TRUE(hs.has_event("Agreed host key algorithm: rsa-sha2-512"));
    EXPECT_TRUE(hs.host_key_questions().empty());
}

struct AlgRun {
    const char *name;
    // What sshd is told: a list's single algorithm (with the host key it
    // needs), or nothing but the legacy ones added (server: empty).
    std::vector<std::string> server;
    List list;  // the entry of ours that goes first
    int entry;
    // What must be agreed (null: whatever) and shown.
    const char *kex, *hostkey, *cipher_text, *mac_text;
    const char *kex_packet;  // the name the log gives the reply, or null
};
void PrintTo(const AlgRun &r, std::ostream *os) { *os << r.name; }

class SshModernRuns : public SshModern, public ::testing::WithParamInterface<AlgRun> {};

TEST_P(SshModernRuns, AgreedAndLogged) {
    const AlgRun &r = GetParam();
    const HostKeys &k = host_keys();
    std::vector<std::string> lines;
    for (std::string l : r.server) {
        // @KEY stands for a host key file of the test run.
        for (auto [tag, path] : std::initializer_list<std::pair<const char *, std::string>>{
                 {"@ED25519", k.ed25519}, {"@ECDSA256", k.ecdsa256}, {"@ECDSA384", k.ecdsa384},
                 {"@ECDSA521", k.ecdsa521}, {"@RSA", k.rsa}, {"@DSS", k.dss}})
            if (l.find(tag) != std::string::npos)
                l.replace(l.find(tag), std::string(tag).size(), path);
        lines.push_back(l);
    }
    bool everything = r.server.empty();
    if (everything)
        for (const std::string &key : {k.ed25519, k.ecdsa256, k.rsa, k.dss})
            lines.push_back("HostKey " + key);
    Sshd sshd;
    ASSERT_EQ(sshd.start(lines, 0, everything ? SshdAlgorithms::PlusLegacy : SshdAlgorithms::Default), "");
    switch (r.list) {
    case List::Kex:
        move_to_front(cfg.KexList, KEX_MAX, r.entry);
        break;
    case List::HostKey:
        move_to_front(cfg.HostKeyList, HK_MAX, r.entry);
        break;
    case List::Cipher:
        move_to_front(cfg.CipherList, CIPHER_MAX, r.entry);
        break;
    case List::None:
        break;
    }
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;
    run(hs, sshd.port());
    ASSERT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << "\n" << events(hs) << sshd.log();
    EXPECT_EQ(hs.fatal(), "");
    std::vector<std::string> want;
    if (r.kex)
        want.push_back(std::string("Agreed key exchange algorithm: ") + r.kex);
    if (r.hostkey)
        want.push_back(std::string("Agreed host key algorithm: ") + r.hostkey);
    if (r.cipher_text) {
        want.push_back(std::string("Initialised ") + r.cipher_text + " client->server encryption");
        want.push_back(std::string("Initialised ") + r.cipher_text + " server->client encryption");
    }
    if (r.mac_text) {
        want.push_back(std::string("Initialised ") + r.mac_text + " client->server MAC algorithm");
        want.push_back(std::string("Initialised ") + r.mac_text + " server->client MAC algorithm");
    }
    for (const std::string &w : want) {
        EXPECT_TRUE(hs.has_event(w)) << w << "\n" << events(hs);
        EXPECT_TRUE(logged("Event Log: " + w)) << w;
    }
    if (r.kex_packet) {
        EXPECT_TRUE(logged(std::string("Incoming packet type ") + r.kex_packet)) << r.kex_packet;
    }
    // What the user put first is above every threshold: nothing is asked.
    EXPECT_TRUE(hs.weak_cipher_questions().empty());
    ASSERT_EQ(hs.host_key_questions().size(), 1u);
}

constexpr const char *ECDH_REPLY = "31 / 0x1f (SSH2_MSG_KEX_ECDH_REPLY)";
constexpr const char *DH_REPLY = "31 / 0x1f (SSH2_MSG_KEXDH_REPLY)";
constexpr const char *GEX_REPLY = "33 / 0x21 (SSH2_MSG_KEX_DH_GEX_REPLY)";

AlgRun kex_run(const char *alg, int entry, const char *reply) {
    return AlgRun{alg, {std::string("KexAlgorithms ") + alg}, List::Kex, entry, alg, nullptr, nullptr, nullptr, reply};
}
AlgRun hostkey_run(const char *alg, const char *key, int entry) {
    return AlgRun{alg,
               {std::string("HostKey ") + key, std::string("HostKeyAlgorithms ") + alg},
               List::HostKey,
               entry,
               nullptr,
               alg,
               nullptr,
               nullptr,
               nullptr};
}
AlgRun cipher_run(const char *alg, int entry, const char *text, const char *mac_text) {
    return AlgRun{alg, {std::string("Ciphers ") + alg}, List::Cipher, entry, nullptr, nullptr, text, mac_text,
                  nullptr};
}
// A MAC needs a cipher that is not its own MAC.
AlgRun mac_run(const char *alg, const char *text) {
    return AlgRun{alg, {"Ciphers aes128-ctr", std::string("MACs ") + alg}, List::None, 0, nullptr, nullptr,
                  "AES-128-CTR", text, nullptr};
}
// The server offers everything: our list's first entry decides.
AlgRun ours_first(const char *name, List list, int entry, const char *kex, const char *hostkey, const char *cipher) {
    return AlgRun{name, {}, list, entry, kex, hostkey, cipher, nullptr, nullptr};
}

INSTANTIATE_TEST_SUITE_P(
    ForcedOnTheServer, SshModernRuns,
    ::testing::Values(
        kex_run("curve25519-sha256", KEX_CURVE25519, ECDH_REPLY),
        kex_run("curve25519-sha256@libssh.org", KEX_CURVE25519, ECDH_REPLY),
        kex_run("ecdh-sha2-nistp256", KEX_ECDH, ECDH_REPLY), kex_run("ecdh-sha2-nistp384", KEX_ECDH, ECDH_REPLY),
        kex_run("ecdh-sha2-nistp521", KEX_ECDH, ECDH_REPLY),
        kex_run("diffie-hellman-group-exchange-sha256", KEX_DHGEX_SHA256, GEX_REPLY),
        kex_run("diffie-hellman-group16-sha512", KEX_DHGROUP16, DH_REPLY),
        kex_run("diffie-hellman-group18-sha512", KEX_DHGROUP18, DH_REPLY),
        kex_run("diffie-hellman-group14-sha256", KEX_DHGROUP14_SHA256, DH_REPLY),
        // Put first, the older ones are above the threshold: no question.
        kex_run("diffie-hellman-group14-sha1", KEX_DHGROUP14_SHA1, DH_REPLY),
        kex_run("diffie-hellman-group-exchange-sha1", KEX_DHGEX_SHA1, GEX_REPLY),
        kex_run("diffie-hellman-group1-sha1", KEX_DHGROUP1, DH_REPLY),
        hostkey_run("ssh-ed25519", "@ED25519", HK_ED25519), hostkey_run("ecdsa-sha2-nistp256", "@ECDSA256", HK_ECDSA),
        hostkey_run("ecdsa-sha2-nistp384", "@ECDSA384", HK_ECDSA),
        hostkey_run("ecdsa-sha2-nistp521", "@ECDSA521", HK_ECDSA),
        hostkey_run("rsa-sha2-512", "@RSA", HK_RSA_SHA2), hostkey_run("rsa-sha2-256", "@RSA", HK_RSA_SHA2),
        hostkey_run("ssh-rsa", "@RSA", HK_RSA_SHA1), hostkey_run("ssh-dss", "@DSS", HK_DSA),
        cipher_run("chacha20-poly1305@openssh.com", CIPHER_CHACHA20, "ChaCha20-Poly1305", nullptr),
        cipher_run("aes128-gcm@openssh.com", CIPHER_AESGCM, "AES-128-GCM", nullptr),
        cipher_run("aes256-gcm@openssh.com", CIPHER_AESGCM, "AES-256-GCM", nullptr),
        cipher_run("aes128-ctr", CIPHER_AES, "AES-128-CTR", "HMAC-SHA-256 (encrypt-then-MAC)"),
        cipher_run("aes192-ctr", CIPHER_AES, "AES-192-CTR", "HMAC-SHA-256 (encrypt-then-MAC)"),
        cipher_run("aes256-ctr", CIPHER_AES, "AES-256-CTR", "HMAC-SHA-256 (encrypt-then-MAC)"),
        mac_run("hmac-sha2-256", "HMAC-SHA-256"), mac_run("hmac-sha2-512", "HMAC-SHA-512"),
        mac_run("hmac-sha2-256-etm@openssh.com", "HMAC-SHA-256 (encrypt-then-MAC)"),
        mac_run("hmac-sha2-512-etm@openssh.com", "HMAC-SHA-512 (encrypt-then-MAC)"),
        mac_run("hmac-sha1-etm@openssh.com", "HMAC-SHA1 (encrypt-then-MAC)"), mac_run("hmac-sha1", "HMAC-SHA1")),
    [](const ::testing::TestParamInfo<AlgRun> &info) {
        std::string n = info.param.name;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

INSTANTIATE_TEST_SUITE_P(
    OursFirst, SshModernRuns,
    ::testing::Values(
        ours_first("curve25519", List::Kex, KEX_CURVE25519, "curve25519-sha256", nullptr, nullptr),
        ours_first("ecdh", List::Kex, KEX_ECDH, "ecdh-sha2-nistp256", nullptr, nullptr),
        ours_first("dh_gex_sha256", List::Kex, KEX_DHGEX_SHA256, "diffie-hellman-group-exchange-sha256", nullptr,
                   nullptr),
        ours_first("dh_group16", List::Kex, KEX_DHGROUP16, "diffie-hellman-group16-sha512", nullptr, nullptr),
        ours_first("dh_group18", List::Kex, KEX_DHGROUP18, "diffie-hellman-group18-sha512", nullptr, nullptr),
        ours_first("dh_group14_sha256", List::Kex, KEX_DHGROUP14_SHA256, "diffie-hellman-group14-sha256", nullptr,
                   nullptr),
        // The older ones too: put first, they are above the threshold.
        ours_first("dh_group14_sha1", List::Kex, KEX_DHGROUP14_SHA1, "diffie-hellman-group14-sha1", nullptr, nullptr),
        ours_first("dh_gex_sha1", List::Kex, KEX_DHGEX_SHA1, "diffie-hellman-group-exchange-sha1", nullptr, nullptr),
        ours_first("dh_group1", List::Kex, KEX_DHGROUP1, "diffie-hellman-group1-sha1", nullptr, nullptr),
        ours_first("ed25519", List::HostKey, HK_ED25519, nullptr, "ssh-ed25519", nullptr),
        ours_first("ecdsa", List::HostKey, HK_ECDSA, nullptr, "ecdsa-sha2-nistp256", nullptr),
        ours_first("rsa_sha2", List::HostKey, HK_RSA_SHA2, nullptr, "rsa-sha2-512", nullptr),
        ours_first("rsa_sha1", List::HostKey, HK_RSA_SHA1, nullptr, "ssh-rsa", nullptr),
        ours_first("dss", List::HostKey, HK_DSA, nullptr, "ssh-dss", nullptr),
        ours_first("chacha20", List::Cipher, CIPHER_CHACHA20, nullptr, nullptr, "ChaCha20-Poly1305"),
        ours_first("aesgcm", List::Cipher, CIPHER_AESGCM, nullptr, nullptr, "AES-256-GCM"),
        ours_first("aes", List::Cipher, CIPHER_AES, nullptr, nullptr, "AES-256-CTR"),
        ours_first("3des", List::Cipher, CIPHER_3DES, nullptr, nullptr, "triple-DES")),
    [](const ::testing::TestParamInfo<AlgRun> &info) { return std::string(info.param.name); });

}  // namespace
