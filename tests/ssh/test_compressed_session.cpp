// Whole sessions with compression on, through the headless driver: the
// product's own login and connection layer against OpenSSH's sshd (the
// delayed form), paramiko and asyncssh (plain zlib). An interactive shell on
// a pseudo-terminal, and 64 MB of text through "cat" and back, hashed each
// way; the packet log says where compression started and what it saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "compressedstream.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "session/backend.h"
#include "session/posixdriver.h"
#include "sshpeers.h"
#include "terminal/logging.h"

namespace {

// The sanitizer tree compresses several times slower: its stream is shorter.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t SLOWDOWN = 4;
#else
constexpr size_t SLOWDOWN = 1;
#endif

constexpr const char *STARTED = "Started a shell/command";

struct PeerRun {
    const char *name;
    const char *peer;                // sshd, paramiko, asyncssh
    std::vector<std::string> extra;  // sshd's lines, or the script's arguments
    bool delayed;
    int rekeys;  // at least this many server-started re-exchanges on the way
};
void PrintTo(const PeerRun &r, std::ostream *os) { *os << r.name; }

class CompressedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ensure_peer_user(), "");
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
        str_to_field(cfg.UserName, PEER_USER);
        cfg.Compression = 1;
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
        // The packet log without the session data: each packet is its
        // header, the omission and its sizes.
        path = logdir.path() + "/packets.log";
        cfg.LogType = LGTYP_PACKETS;
        cfg.LogFileName = filename_from_text(path);
        cfg.LogFileClash = 1;
        cfg.SSHLogOmitData = 1;
        cfg.SSHLogOmitPasswords = 1;
    }
    void TearDown() override {
        hs.stop();
        if (log)
            log_destroy(log);
        cmdline_reset();
    }
    void serve(const PeerRun &r) {
        run_ = r;
        int port = 0;
        if (std::string(r.peer) == "sshd") {
            std::vector<std::string> lines = r.extra;
            lines.push_back(std::string("AllowUsers ") + PEER_USER);
            ASSERT_EQ(sshd.start(lines), "");
            port = sshd.port();
        } else {
            const HostKeys &k = host_keys();
            std::vector<std::string> args = {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex",
                                             "diffie-hellman-group1-sha1", "--ciphers", "aes128-cbc", "--user",
                                             PEER_USER, "--password", PEER_PASSWORD, "--log", "@LOG"};
            args.insert(args.end(), r.extra.begin(), r.extra.end());
            ASSERT_EQ(script.start(std::string(r.peer) + "_server.py", args), "");
            port = script.port();
        }
        cfg.PortNumber = port;
        cmdline_reset();
        ASSERT_EQ(cmdline_process_option("-pw", PEER_PASSWORD, 0, &cfg), 2);
        log = log_create(&cfg);
        hs.host_key_answer = QuestionAnswer::No;
        hs.weak_cipher_answer = true;  // the scripted servers offer only group 1
        ASSERT_EQ(hs.start(cfg), "");
        hs.backend()->attach_log(log);
    }
    // The log as written so far (the session ended).
    std::string packet_log() {
        hs.stop();
        log_destroy(log);
        log = nullptr;
        return read_file(path);
    }
    bool started() { return hs.has_event(STARTED); }
    std::string why() {
        std::string e;
        for (const std::string &l : hs.events())
            e += l + "\n";
        return hs.fatal() + "\n" + e + sshd.log() + script.log();
    }
    void expect_initialised() {
        EXPECT_TRUE(hs.has_event("Initialised zlib (RFC1950) compression")) << why();
        EXPECT_TRUE(hs.has_event("Initialised zlib (RFC1950) decompression")) << why();
        EXPECT_EQ(hs.has_event("Agreed zlib@openssh.com compression, to start after authentication"),
                  run_.delayed);
    }

    PeerRun run_{};
    ScopedConfigDir dir;
    Config cfg{};
    TempDir logdir;
    std::string path;
    LogContext *log = nullptr;
    Sshd sshd;
    ScriptServer script;
    HeadlessSession hs;
};

class CompressedSession : public CompressedSessionTest, public ::testing::WithParamInterface<PeerRun> {};

// 64 MB of text typed or pasted into "cat" come back whole (size and
// SHA-256 of what went and what came), with the server re-exchanging keys
// on the way where it can; every packet from where the method starts is
// compressed, and the text goes in under half its size each way.
TEST_P(CompressedSession, SixtyFourMegabytesThroughCatArriveWholeAndCompressed) {
    const PeerRun &r = GetParam();
    const size_t total = (64u << 20) / SLOWDOWN;
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, "cat");
    SHA256Context got_hash = sha256_start(), sent_hash = sha256_start();
    size_t got = 0, sent = 0;
    hs.keep_output = false;
    hs.on_output = [&](std::string_view d) {
        if (!started())
            return;  // the login's own lines
        got += d.size();
        sha256_add(&got_hash, d.data(), d.size());
    };
    serve(r);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(hs.run_until([&] { return started() || !hs.fatal().empty(); }, 20000) && started()) << why();
    TextSource source;
    bool done = hs.run_until(
        [&] {
            while (sent < total && hs.backend() && hs.backend()->queued_bytes() < (1u << 20)) {
                std::string chunk = source.next(std::min<size_t>(64 * 1024, total - sent));
                sha256_add(&sent_hash, chunk.data(), chunk.size());
                hs.send(chunk);
                sent += chunk.size();
            }
            return got >= total || !hs.fatal().empty();
        },
        240000);
    ASSERT_TRUE(done && hs.fatal().empty()) << got << " of " << total << "\n" << why();
    EXPECT_EQ(got, total);
    EXPECT_EQ(sha256_hex(got_hash), sha256_hex(sent_hash));
    expect_initialised();
    int rekeys = int(std::count(hs.events().begin(), hs.events().end(), "Server initiated key re-exchange"));
    EXPECT_GE(rekeys, r.rekeys);

    std::string text = packet_log();
    CompressionSeen seen = check_compression_in_log(text, r.delayed);
    for (const std::string &f : seen.failures)
        ADD_FAILURE() << f;
    for (int d = 0; d < 2; d++) {
        SCOPED_TRACE(d == 0 ? "outgoing" : "incoming");
        EXPECT_GE(seen.plain[d], total);
        EXPECT_GT(seen.data_packets[d], 100u);
        EXPECT_LT(seen.wire[d] * 2, seen.plain[d]) << seen.wire[d] << " of " << seen.plain[d];
    }
    std::printf("%s: out %zu -> %zu bytes, in %zu -> %zu, %d re-exchanges\n", r.name, seen.plain[0], seen.wire[0],
                seen.wire[1], seen.plain[1], rekeys);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, CompressedSession,
    ::testing::Values(
        // OpenSSH offers the delayed form only; its RekeyLimit counts the
        // bytes on the wire, so the stream sees several re-exchanges.
        PeerRun{"sshd_delayed", "sshd", {"Compression yes", "RekeyLimit 1M"}, true, 3},
        PeerRun{"paramiko_zlib", "paramiko", {"--compress", "zlib,none", "--rekey", "1"}, false, 1},
        // asyncssh 2.10 sends channel data in the middle of its own
        // re-exchange: it runs without one.
        PeerRun{"asyncssh_zlib", "asyncssh", {"--compress", "zlib,none"}, false, 0}),
    [](const ::testing::TestParamInfo<PeerRun> &info) { return std::string(info.param.name); });

// A shell on a pseudo-terminal from sshd (the scripted servers run
// commands only): lines and single keys typed and their answers, all of it
// compressed once the delayed form has started, and "exit" the clean end.
TEST_F(CompressedSessionTest, InteractiveShellAgainstSshd) {
    const PeerRun r{"sshd_delayed", "sshd", {"Compression yes"}, true, 0};
    serve(r);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(hs.run_until([&] { return started() || !hs.fatal().empty(); }, 20000) && started()) << why();
    for (int i = 1; i <= 5; i++) {
        std::string want = "LINE-" + std::to_string(i * 11);
        hs.send("echo LINE-$((" + std::to_string(i) + "*11))\r");
        ASSERT_TRUE(hs.wait_for(want, 10000)) << want << "\n" << why() << hs.received();
    }
    // Keys one by one, as typed.
    for (char c : std::string("echo TYPED-$((40+2))\r"))
        hs.send(std::string(1, c));
    ASSERT_TRUE(hs.wait_for("TYPED-42", 10000)) << why() << hs.received();
    hs.send("exit\r");
    EXPECT_TRUE(hs.run_until([&] { return hs.closed(); }, 10000)) << why();
    EXPECT_EQ(hs.fatal(), "");
    EXPECT_EQ(hs.exit_status(), 0);
    expect_initialised();

    std::string text = packet_log();
    CompressionSeen seen = check_compression_in_log(text, r.delayed);
    for (const std::string &f : seen.failures)
        ADD_FAILURE() << f;
    // Each key went in a packet of its own, compressed.
    EXPECT_GE(seen.data_packets[0], 5u + 10u);
    EXPECT_GE(seen.data_packets[1], 6u);
}

}  // namespace
