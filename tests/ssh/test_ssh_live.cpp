// The SSH backend through the headless driver against real servers
// (OpenSSH's sshd, paramiko, asyncssh) and the scripted one: one run per
// algorithm, the host-key cache, and the fatal errors of hostile servers.
#include <gtest/gtest.h>

#include <algorithm>

#include "compressedstream.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "sshpeers.h"
#include "terminal/logging.h"

namespace {

constexpr const char *ACCEPTED = "Server accepted the \"ssh-userauth\" service";

class SshLive : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
        cfg.SSH2DES = 1;  // des-cbc is in the table
    }
    // Connects and waits for the service to be accepted or the session to end.
    void run(HeadlessSession &hs, int port, int timeout_ms = 20000) {
        cfg.PortNumber = port;
        std::string err = hs.start(cfg);
        ASSERT_EQ(err, "");
        hs.run_until([&] { return hs.has_event(ACCEPTED) || !hs.fatal().empty(); }, timeout_ms);
        // Let a pending fatal report reach the driver.
        hs.run_until([] { return false; }, hs.fatal().empty() && hs.has_event(ACCEPTED) ? 0 : 200);
    }
    std::string events(const HeadlessSession &hs) {
        std::string out;
        for (const std::string &e : hs.events())
            out += e + "\n";
        return out;
    }
    ScopedConfigDir dir;
    Config cfg{};
};

struct AlgRun {
    const char *peer;  // sshd, paramiko, asyncssh
    const char *kex, *hostkey, *cipher, *mac;
    const char *cipher_text, *mac_text;  // the display names expected in the event log
};

void PrintTo(const AlgRun &r, std::ostream *os) { *os << r.peer << " " << r.kex << " " << r.hostkey << " " << r.cipher << " " << r.mac; }

class SshAlgorithms : public SshLive, public ::testing::WithParamInterface<AlgRun> {};

TEST_P(SshAlgorithms, ReachesServiceAccepted) {
    const AlgRun &r = GetParam();
    const HostKeys &k = host_keys();
    Sshd sshd;
    ScriptServer script;
    int port = 0;
    if (std::string(r.peer) == "sshd") {
        std::string err = sshd.start({std::string("KexAlgorithms ") + r.kex, std::string("HostKeyAlgorithms ") + r.hostkey,
                                      std::string("Ciphers ") + r.cipher, std::string("MACs ") + r.mac});
        ASSERT_EQ(err, "");
        port = sshd.port();
    } else {
        std::string script_name = std::string(r.peer) + "_server.py";
        std::vector<std::string> args = {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--hostkey-ed25519",
                                         k.ed25519, "--hostkey-ecdsa256", k.ecdsa256, "--kex", r.kex, "--hostkeys",
                                         r.hostkey, "--ciphers", r.cipher, "--macs", r.mac};
        if (std::string(r.peer) == "asyncssh")
            args.insert(args.end(), {"--hostkey-ecdsa384", k.ecdsa384, "--hostkey-ecdsa521", k.ecdsa521});
        std::string err = script.start(script_name, args);
        ASSERT_EQ(err, "");
        port = script.port();
    }
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;
    run(hs, port);
    ASSERT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << "\n" << events(hs) << sshd.log();
    EXPECT_TRUE(hs.has_event(std::string("Agreed key exchange algorithm: ") + r.kex)) << events(hs);
    // The older algorithms stand behind the warning thresholds of the
    // default orders: each is asked about (the key exchange, the host key
    // unless the server signs with SHA-2, single DES each way).
    auto below = [](const std::string &a) {
        for (const char *old : {"diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1",
                                "diffie-hellman-group14-sha1", "ssh-rsa", "ssh-dss"})
            if (a == old)
                return true;
        return false;
    };
    std::vector<std::string> asked;
    if (below(r.kex))
        asked.push_back(r.kex);
    if (below(r.hostkey) && hs.has_event(std::string("Agreed host key algorithm: ") + r.hostkey))
        asked.push_back(r.hostkey);
    if (std::string(r.cipher) == "des-cbc")
        asked.insert(asked.end(), {"des-cbc", "des-cbc"});
    EXPECT_EQ(hs.weak_cipher_questions(), asked);
    EXPECT_EQ(hs.fatal(), "");
    EXPECT_TRUE(hs.has_event(std::string("Initialised ") + r.cipher_text + " client->server encryption"));
    EXPECT_TRUE(hs.has_event(std::string("Initialised ") + r.cipher_text + " server->client encryption"));
    if (r.mac_text)
        EXPECT_TRUE(hs.has_event(std::string("Initialised ") + r.mac_text + " server->client MAC algorithm"));
    else
        EXPECT_FALSE(hs.has_event("MAC algorithm"));
    bool gex = std::string(r.kex).find("exchange") != std::string::npos;
    EXPECT_EQ(hs.has_event("Doing Diffie-Hellman group exchange"), gex);
    ASSERT_EQ(hs.host_key_questions().size(), 1u);
    const auto &q = hs.host_key_questions()[0];
    std::string hk = r.hostkey;
    bool rsa = hk == "ssh-rsa" || hk.rfind("rsa-sha2-", 0) == 0;
    EXPECT_EQ(q.keytype, rsa ? "rsa2" : hk == "ssh-dss" ? "dss" : hk);
    std::string blob_type = rsa ? "ssh-rsa" : hk;
    EXPECT_EQ(q.fingerprint.substr(0, blob_type.size() + 1), blob_type + " ");
    EXPECT_FALSE(q.changed);
}

constexpr const char *G1 = "diffie-hellman-group1-sha1";
constexpr const char *GX = "diffie-hellman-group-exchange-sha1";

INSTANTIATE_TEST_SUITE_P(
    Peers, SshAlgorithms,
    ::testing::Values(
        // OpenSSH 9.2: both exchanges, both host keys, its four CBC ciphers, both MACs.
        AlgRun{"sshd", G1, "ssh-rsa", "aes128-cbc", "hmac-sha1", "AES-128", "HMAC-SHA1"},
        AlgRun{"sshd", GX, "ssh-rsa", "aes256-cbc", "hmac-sha1", "AES-256", "HMAC-SHA1"},
        AlgRun{"sshd", G1, "ssh-dss", "aes192-cbc", "hmac-md5", "AES-192", "HMAC-MD5"},
        AlgRun{"sshd", GX, "ssh-dss", "3des-cbc", "hmac-md5", "triple-DES", "HMAC-MD5"},
        // paramiko: what sshd cannot do.
        AlgRun{"paramiko", GX, "ssh-rsa", "blowfish-cbc", "hmac-sha1", "Blowfish", "HMAC-SHA1"},
        AlgRun{"paramiko", G1, "ssh-dss", "des-cbc", "hmac-md5", "single-DES", "HMAC-MD5"},
        AlgRun{"paramiko", GX, "ssh-rsa", "rijndael-cbc@lysator.liu.se", "hmac-sha1", "AES-256", "HMAC-SHA1"},
        AlgRun{"paramiko", G1, "ssh-rsa", "rijndael256-cbc", "hmac-md5", "AES-256", "HMAC-MD5"},
        AlgRun{"paramiko", G1, "ssh-rsa", "rijndael192-cbc", "hmac-sha1", "AES-192", "HMAC-SHA1"},
        AlgRun{"paramiko", GX, "ssh-dss", "rijndael128-cbc", "hmac-sha1", "AES-128", "HMAC-SHA1"},
        // asyncssh.
        AlgRun{"asyncssh", GX, "ssh-rsa", "blowfish-cbc", "hmac-md5", "Blowfish", "HMAC-MD5"},
        AlgRun{"asyncssh", G1, "ssh-dss", "aes128-cbc", "hmac-sha1", "AES-128", "HMAC-SHA1"},
        AlgRun{"asyncssh", GX, "ssh-dss", "3des-cbc", "hmac-sha1", "triple-DES", "HMAC-SHA1"},
        // Today's algorithms against the two other implementations.
        AlgRun{"asyncssh", "curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "hmac-sha2-256",
               "ChaCha20-Poly1305", nullptr},
        AlgRun{"asyncssh", "ecdh-sha2-nistp384", "ecdsa-sha2-nistp384", "aes128-gcm@openssh.com", "hmac-sha2-256",
               "AES-128-GCM", nullptr},
        AlgRun{"asyncssh", "ecdh-sha2-nistp521", "ecdsa-sha2-nistp521", "aes256-gcm@openssh.com", "hmac-sha2-256",
               "AES-256-GCM", nullptr},
        AlgRun{"asyncssh", "diffie-hellman-group18-sha512", "rsa-sha2-512", "aes256-ctr",
               "hmac-sha2-512-etm@openssh.com", "AES-256-CTR", "HMAC-SHA-512 (encrypt-then-MAC)"},
        AlgRun{"asyncssh", "diffie-hellman-group-exchange-sha256", "rsa-sha2-256", "aes192-ctr",
               "hmac-sha1-etm@openssh.com", "AES-192-CTR", "HMAC-SHA1 (encrypt-then-MAC)"},
        AlgRun{"asyncssh", "diffie-hellman-group14-sha1", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256-etm@openssh.com",
               "AES-128-CTR", "HMAC-SHA-256 (encrypt-then-MAC)"},
        AlgRun{"paramiko", "curve25519-sha256@libssh.org", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256",
               "AES-128-CTR", "HMAC-SHA-256"},
        AlgRun{"paramiko", "ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", "aes256-ctr", "hmac-sha2-512",
               "AES-256-CTR", "HMAC-SHA-512"},
        AlgRun{"paramiko", "diffie-hellman-group16-sha512", "rsa-sha2-512", "aes192-ctr", "hmac-sha2-256-etm@openssh.com",
               "AES-192-CTR", "HMAC-SHA-256 (encrypt-then-MAC)"},
        AlgRun{"paramiko", "diffie-hellman-group14-sha256", "rsa-sha2-256", "aes128-ctr", "hmac-sha2-512-etm@openssh.com",
               "AES-128-CTR", "HMAC-SHA-512 (encrypt-then-MAC)"}),
    [](const ::testing::TestParamInfo<AlgRun> &info) {
        std::string n = std::string(info.param.peer) + "_" + std::to_string(info.index);
        return n;
    });

// Compression up to the accepted service: the plain form is on from the
// first NEWKEYS, so the service request and its answer go compressed (the
// packet log gives their sizes); the delayed form waits for a login.
struct CompRun {
    const char *peer;  // sshd, paramiko, asyncssh
    int setting;       // Compression
    const char *offered;  // the server's list (sshd: from "Compression yes")
    const char *agreed;
};
void PrintTo(const CompRun &r, std::ostream *os) { *os << r.peer << " " << r.setting << " " << r.offered; }

class SshCompressionLive : public SshLive, public ::testing::WithParamInterface<CompRun> {};

TEST_P(SshCompressionLive, AgreesAndCompressesFromWhereItShould) {
    const CompRun &r = GetParam();
    const HostKeys &k = host_keys();
    Sshd sshd;
    ScriptServer script;
    int port = 0;
    if (std::string(r.peer) == "sshd") {
        ASSERT_EQ(sshd.start({"Compression yes", "Ciphers aes128-ctr"}), "");
        port = sshd.port();
    } else {
        ASSERT_EQ(script.start(std::string(r.peer) + "_server.py",
                               {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex", G1, "--compress", r.offered,
                                "--log", "@LOG"}),
                  "");
        port = script.port();
    }
    TempDir logdir;
    std::string path = logdir.path() + "/packets.log";
    cfg.Compression = r.setting;
    cfg.LogType = LGTYP_PACKETS;
    cfg.LogFileName = filename_from_text(path);
    cfg.LogFileClash = 1;
    LogContext *log = log_create(&cfg);
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;  // the scripted servers offer only group 1
    cfg.PortNumber = port;
    ASSERT_EQ(hs.start(cfg), "");
    hs.backend()->attach_log(log);
    hs.run_until([&] { return hs.has_event(ACCEPTED) || !hs.fatal().empty(); }, 20000);
    // paramiko's thread logs what it agreed once it sees the exchange done:
    // the connection stays until it has.
    std::string agreed = r.agreed;
    if (std::string(r.peer) == "paramiko")
        EXPECT_TRUE(hs.run_until([&] { return script.log().find("compression " + agreed + "/" + agreed) !=
                                              std::string::npos; }, 5000))
            << script.log();
    hs.stop();
    log_destroy(log);
    ASSERT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << "\n" << events(hs);
    std::string text = read_file(path);
    bool plain = agreed == "zlib", delayed = agreed == "zlib@openssh.com";
    EXPECT_EQ(hs.has_event("Initialised zlib (RFC1950) compression"), plain) << events(hs);
    EXPECT_EQ(hs.has_event("Initialised zlib (RFC1950) decompression"), plain);
    EXPECT_EQ(hs.has_event("Agreed zlib@openssh.com compression, to start after authentication"), delayed);
    EXPECT_EQ(hs.has_event("Agreed zlib@openssh.com decompression, to start after authentication"), delayed);
    // The service request is the type byte and "ssh-userauth": 17 bytes.
    size_t req = text.find("Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)");
    size_t acc = text.find("Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)");
    ASSERT_NE(req, std::string::npos);
    ASSERT_NE(acc, std::string::npos);
    EXPECT_EQ(text.find("  (17 bytes compressed to ", req) < acc, plain) << text;
    EXPECT_EQ(text.find("bytes decompressed to 17)", acc) != std::string::npos, plain) << text;
    // And sshd agreed with us.
    if (std::string(r.peer) == "sshd")
        EXPECT_NE(sshd.log().find("compression: " + agreed), std::string::npos) << sshd.log();

}

INSTANTIATE_TEST_SUITE_P(
    Peers, SshCompressionLive,
    ::testing::Values(CompRun{"sshd", 1, "none,zlib@openssh.com", "zlib@openssh.com"},
                      CompRun{"paramiko", 1, "zlib,none", "zlib"},
                      CompRun{"paramiko", 1, "none,zlib@openssh.com,zlib", "zlib@openssh.com"},
                      CompRun{"paramiko", 0, "zlib,none", "none"},
                      CompRun{"asyncssh", 1, "zlib,none", "zlib"},
                      CompRun{"asyncssh", 1, "zlib@openssh.com,none", "zlib@openssh.com"}),
    [](const ::testing::TestParamInfo<CompRun> &info) {
        return std::string(info.param.peer) + "_" + std::to_string(info.index);
    });

// The product's own login with compression on: sshd's delayed form starts
// with USERAUTH_SUCCESS; the password's camouflage packet, deferred behind
// it, waits for the answer (sshd would read it as compressed) and then goes
// compressed. paramiko's plain zlib carries the password packets
// compressed; asyncssh's delayed form after keyboard-interactive answers.
// Every way the server keeps the connection.
struct LoginRun : CompRun {
    bool expect_camouflage;  // a password login (asyncssh's own choice is keyboard-interactive)
};
void PrintTo(const LoginRun &r, std::ostream *os) { *os << r.peer << " " << r.offered; }
class SshCompressedLogin : public SshLive, public ::testing::WithParamInterface<LoginRun> {
  protected:
    void TearDown() override { cmdline_reset(); }
};

TEST_P(SshCompressedLogin, PasswordLoginStartsOrKeepsCompression) {
    const LoginRun &r = GetParam();
    ASSERT_EQ(ensure_peer_user(), "");
    Sshd sshd;
    ScriptServer script;
    int port = 0;
    if (std::string(r.peer) == "sshd") {
        ASSERT_EQ(sshd.start({"Compression yes", std::string("AllowUsers ") + PEER_USER}), "");
        port = sshd.port();
    } else {
        const HostKeys &k = host_keys();
        ASSERT_EQ(script.start(std::string(r.peer) + "_server.py",
                               {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex", G1, "--compress", r.offered,
                                "--user", PEER_USER, "--password", PEER_PASSWORD, "--log", "@LOG"}),
                  "");
        port = script.port();
    }
    TempDir logdir;
    std::string path = logdir.path() + "/packets.log";
    cfg.Compression = r.setting;
    str_to_field(cfg.UserName, PEER_USER);
    // After the login the session runs "cat" without a terminal, which the
    // scripted servers take (they run commands only).
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, "cat");
    ASSERT_EQ(cmdline_process_option("-pw", PEER_PASSWORD, 0, &cfg), 2);
    cfg.LogType = LGTYP_PACKETS;
    cfg.LogFileName = filename_from_text(path);
    cfg.LogFileClash = 1;
    LogContext *log = log_create(&cfg);
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;  // the scripted servers offer only group 1
    cfg.PortNumber = port;
    ASSERT_EQ(hs.start(cfg), "");
    hs.backend()->attach_log(log);
    hs.run_until([&] { return hs.has_event("Access granted") || !hs.fatal().empty(); }, 20000);
    // A server that could not read what followed would drop us now; one
    // that could starts the command.
    hs.run_until([&] { return hs.has_event("Started a shell/command") || !hs.fatal().empty(); }, 10000);
    hs.run_until([&] { return !hs.fatal().empty(); }, 500);
    hs.stop();
    log_destroy(log);
    ASSERT_TRUE(hs.has_event("Access granted")) << hs.fatal() << "\n" << events(hs) << sshd.log();
    EXPECT_EQ(hs.fatal(), "") << sshd.log();
    EXPECT_TRUE(hs.has_event("Started a shell/command")) << events(hs);
    EXPECT_TRUE(hs.has_event("Initialised zlib (RFC1950) compression"));
    EXPECT_TRUE(hs.has_event("Initialised zlib (RFC1950) decompression"));
    std::string text = read_file(path);
    bool delayed = std::string(r.agreed) == "zlib@openssh.com";
    CompressionSeen seen = check_compression_in_log(text, delayed);
    for (const std::string &f : seen.failures)
        ADD_FAILURE() << f << "\n" << text;
    // A password's camouflage went after the answer when it had to wait.
    std::vector<LoggedPacket> pkts = logged_packets(text);
    auto find = [&](int type, bool outgoing) {
        return std::find_if(pkts.begin(), pkts.end(),
                            [&](const LoggedPacket &p) { return p.type == type && p.outgoing == outgoing; }) -
               pkts.begin();
    };
    auto success = find(SSH2_MSG_USERAUTH_SUCCESS, false), pad = find(SSH2_MSG_IGNORE, true);
    EXPECT_EQ(pad < success, !delayed);
    EXPECT_EQ(pad < long(pkts.size()), r.expect_camouflage);
    // Sent while compression runs, the camouflage goes in stored blocks:
    // its size on the wire is its own plus a few bytes of block structure,
    // as the length it was given allowed for (random bytes compressed
    // would grow by more and by chance).
    if (!delayed && pad < long(pkts.size())) {
        const LoggedPacket &ign = pkts[size_t(pad)];
        EXPECT_GT(ign.wire, ign.plain);
        EXPECT_LE(ign.wire, ign.plain + 7) << ign.plain << " bytes went as " << ign.wire;
    }
    if (!sshd.log().empty())
        EXPECT_EQ(sshd.log().find("invalid format"), std::string::npos) << sshd.log();
}

INSTANTIATE_TEST_SUITE_P(Peers, SshCompressedLogin,
                         ::testing::Values(LoginRun{{"sshd", 1, "none,zlib@openssh.com", "zlib@openssh.com"}, true},
                                           LoginRun{{"paramiko", 1, "zlib,none", "zlib"}, true},
                                           LoginRun{{"asyncssh", 1, "zlib@openssh.com,none", "zlib@openssh.com"},
                                                    false}),
                         [](const ::testing::TestParamInfo<LoginRun> &info) { return std::string(info.param.peer); });

TEST_F(SshLive, HostKeyCachedAskedOnceChangedWarnsCancelEnds) {
    const HostKeys &k = host_keys();
    Sshd first;
    ASSERT_EQ(first.start({"HostKey " + k.rsa, "HostKeyAlgorithms rsa-sha2-512"}), "");
    int port = first.port();
    {
        HeadlessSession hs;
        hs.host_key_answer = QuestionAnswer::Yes;
        run(hs, port);
        ASSERT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal();
        ASSERT_EQ(hs.host_key_questions().size(), 1u);
        EXPECT_FALSE(hs.host_key_questions()[0].changed);
    }
    {
        HeadlessSession hs;
        hs.host_key_answer = QuestionAnswer::Cancel;
        run(hs, port);
        EXPECT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal();
        EXPECT_TRUE(hs.host_key_questions().empty());
    }
    first.stop();
    Sshd other;
    ASSERT_EQ(other.start({"HostKey " + k.rsa_other, "HostKeyAlgorithms rsa-sha2-512"}, port), "");
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::Cancel;
    run(hs, port, 10000);
    ASSERT_EQ(hs.host_key_questions().size(), 1u);
    EXPECT_TRUE(hs.host_key_questions()[0].changed);
    EXPECT_FALSE(hs.has_event(ACCEPTED));
    EXPECT_EQ(hs.quit_code(), std::optional<int>(0));
    EXPECT_EQ(hs.fatal(), "");
}

// Hostile or broken servers: each ends the session with its own text.
struct Hostile {
    const char *scenario, *version, *text;
};
void PrintTo(const Hostile &h, std::ostream *os) { *os << h.scenario; }

class SshHostile : public SshLive, public ::testing::WithParamInterface<Hostile> {};

TEST_P(SshHostile, EndsWithTheFatalText) {
    ScriptServer fake;
    std::vector<std::string> args = {"--scenario", GetParam().scenario, "--log", "@LOG"};
    if (GetParam().version)
        args.insert(args.end(), {"--version", GetParam().version});
    ASSERT_EQ(fake.start("fakeserver.py", args), "");
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;  // it offers only the older algorithms
    run(hs, fake.port(), 10000);
    EXPECT_EQ(hs.fatal(), GetParam().text) << events(hs) << fake.log();
    EXPECT_FALSE(hs.has_event(ACCEPTED));
    // The text is also in the event log.
    EXPECT_TRUE(hs.has_event(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SshHostile,
    ::testing::Values(
        Hostile{"version-long", nullptr, "Server's version line is longer than 255 bytes"},
        Hostile{"preversion-flood", nullptr, "No SSH version line from server in its first 16384 bytes"},
        Hostile{"close-after-version", nullptr, "Server unexpectedly closed network connection"},
        Hostile{"huge-length", nullptr, "Incoming packet was garbled on decryption"},
        Hostile{"bad-padding", nullptr, "Incoming packet was garbled on decryption"},
        Hostile{"misaligned", nullptr, "Incoming packet was garbled on decryption"},
        Hostile{"disconnect-after-kexinit", nullptr,
                "Server sent disconnect message\ntype 2 (SSH_DISCONNECT_PROTOCOL_ERROR):\n\"no thanks\""},
        Hostile{"no-common-cipher", nullptr, "Couldn't agree a client-to-server cipher (available: twofish256-cbc)"},
        Hostile{"bad-f", nullptr, "Server's Diffie-Hellman value is out of range"},
        Hostile{"f-too-big", nullptr, "Server's Diffie-Hellman value is out of range"},
        Hostile{"f-zero", nullptr, "Server's Diffie-Hellman value is out of range"},
        Hostile{"no-hostkey", nullptr, "Server's key exchange reply has no host key"},
        Hostile{"no-signature", nullptr, "Server's key exchange reply has no signature"},
        Hostile{"gex-no-g", nullptr, "Server's group exchange packet has no generator"},
        Hostile{"x25519-zero", nullptr, "Server's Curve25519 public key gives a zero shared secret"},
        Hostile{"ecdh-off-curve", nullptr, "Server's ECDH public value is not a point on the curve"},
        // An IGNORE slipped in before NEWKEYS: the prefix-truncation attack's tool.
        Hostile{"strict-ignore-before-newkeys", nullptr,
                "Strict key exchange: unexpected SSH2_MSG_IGNORE packet from server during the first key exchange"},
        Hostile{"close-after-version", "SSH-2.0-OpenSSH_9.9", "Server unexpectedly closed network connection"}),
    [](const ::testing::TestParamInfo<Hostile> &info) {
        std::string n = info.param.scenario;
        for (char &c : n)
            if (c == '-')
                c = '_';
        return n + "_" + std::to_string(info.index);
    });

// Strict key exchange against the scripted server, which checks every MAC
// with the number it expects: agreed, both sides number from 0 after
// NEWKEYS; not offered, the numbers run on and an extra IGNORE is fine.
TEST_F(SshLive, StrictKeyExchangeNumbersFromZeroAfterNewKeys) {
    struct Case {
        const char *scenario;
        bool strict;
        std::vector<std::string> seen;  // in the server's log
    } cases[] = {
        {"strict", true, {"strict True", "client packet 5 seq 0 mac good", "server SERVICE_ACCEPT seq 0"}},
        {"ignore-before-newkeys", false,
         {"strict False", "server NEWKEYS seq 3", "client packet 5 seq 3 mac good", "server SERVICE_ACCEPT seq 4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptServer fake;
        ASSERT_EQ(fake.start("fakeserver.py", {"--scenario", c.scenario, "--log", "@LOG"}), "");
        HeadlessSession hs;
        hs.host_key_answer = QuestionAnswer::No;
        run(hs, fake.port(), 10000);
        EXPECT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal() << "\n" << events(hs) << fake.log();
        EXPECT_EQ(hs.has_event("Using strict key exchange"), c.strict);
        for (const std::string &line : c.seen)
            EXPECT_NE(fake.log().find(line), std::string::npos) << line << "\n" << fake.log();
    }
}

TEST_F(SshLive, SshProtocolOneIsRefusedUntilItsLoginExists) {
    ScriptServer fake;
    ASSERT_EQ(fake.start("fakeserver.py", {"--scenario", "close-after-version", "--version", "SSH-1.5-OldPeer",
                                           "--log", "@LOG"}),
              "");
    cfg.SshProt = 2;
    HeadlessSession hs;
    run(hs, fake.port(), 10000);
    EXPECT_TRUE(hs.has_event("We claim version: SSH-1.5-Ravok-Local: "));
    EXPECT_TRUE(hs.has_event("Using SSH protocol version 1"));
    EXPECT_NE(hs.fatal(), "");
}

// sshd closes without a DISCONNECT when nothing matches; the message names
// what did not (umac is one thing sshd has that this program does not).
TEST_F(SshLive, SshdWithNoCommonMacNamesTheKind) {
    Sshd sshd;
    ASSERT_EQ(sshd.start({"Ciphers aes128-ctr", "MACs umac-64@openssh.com"}), "");
    HeadlessSession hs;
    run(hs, sshd.port(), 10000);
    EXPECT_EQ(hs.fatal(), "Couldn't agree a client-to-server MAC algorithm (available: umac-64@openssh.com)");
}

TEST_F(SshLive, ByteChangedAfterNewKeysEndsWithMacError) {
    Sshd sshd;
    ASSERT_EQ(sshd.start({"Ciphers aes128-cbc", "MACs hmac-sha1"}), "");
    ScriptServer relay;
    ASSERT_EQ(relay.start("relay.py", {"--target", std::to_string(sshd.port())}), "");
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    run(hs, relay.port(), 15000);
    EXPECT_EQ(hs.fatal(), "Incorrect MAC received on packet") << events(hs);
    EXPECT_FALSE(hs.has_event(ACCEPTED));
}

TEST_F(SshLive, GroupExchangeRequestFollowsTheQuirkTable) {
    for (const char *version : {"SSH-2.0-FakePeer_1.0", "SSH-2.0-OpenSSH_2.5.2p2"}) {
        SCOPED_TRACE(version);
        ScriptServer fake;
        ASSERT_EQ(fake.start("fakeserver.py", {"--scenario", "record-gex", "--version", version, "--log", "@LOG"}), "");
        HeadlessSession hs;
        hs.weak_cipher_answer = true;
        run(hs, fake.port(), 10000);
        bool old = std::string(version).find("OpenSSH_2.5") != std::string::npos;
        // The fake offers AES-128, so n is 1024: 34 with min 1024, n, max
        // 8192; or 30 with n alone.
        std::string want = old ? "client packet 30 00000400" : "client packet 34 000004000000040000002000";
        EXPECT_NE(fake.log().find(want), std::string::npos) << fake.log();
        EXPECT_EQ(hs.has_event("We believe remote version needs the old group exchange request"), old);
    }
    // A real server that answers the old request.
    const HostKeys &k = host_keys();
    ScriptServer peer;
    ASSERT_EQ(peer.start("asyncssh_server.py", {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex", GX,
                                                "--version", "OpenSSH_2.5.2p2"}),
              "");
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.weak_cipher_answer = true;
    run(hs, peer.port());
    EXPECT_TRUE(hs.has_event(ACCEPTED)) << hs.fatal();
}

}  // namespace
