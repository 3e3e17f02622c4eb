// Megabytes through a real server while it re-exchanges keys: OpenSSH's
// sshd with a small RekeyLimit and a paramiko server that re-keys every
// half second. The layers above the transport are the test's own (a
// password login and one "exec" channel echoing the data), fed through the
// backend's send as typed or pasted data would be; nothing may be lost,
// reordered or corrupted. With compression on, text goes through each
// server (OpenSSH's delayed form, plain zlib with paramiko and asyncssh),
// checked by its SHA-256 and by the packet log's compressed sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/misc.h"
#include "config/settings.h"
#include "crypto/sha256.h"
#include "net/posixloop.h"
#include "session/backend.h"
#include "ssh/ssh.h"
#include "ssh/sshmsg.h"
#include "compressedstream.h"
#include "sshpeers.h"
#include "support/fakeservices.h"
#include "terminal/logging.h"

namespace {

// The sanitizer tree runs compression several times slower: the long
// runs are shorter there.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t SLOWDOWN = 4;
#else
constexpr size_t SLOWDOWN = 1;
#endif

char pattern_byte(size_t i) { return char((i * 7 + i / 251) & 0xFF); }

// A password login, then a session channel running "cat".
class EchoLayer final : public Ssh2Layer {
  public:
    EchoLayer(Ssh2Link &link, std::string user, std::string password)
        : link_(link), user_(std::move(user)), password_(std::move(password)) {}

    void start() override {
        PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
        p.string(user_).string("ssh-connection").string("password").boolean(false);
        p.mark(PktMark::Password).string(password_).mark(PktMark::Normal);
        link_.send(std::move(p));
    }
    void handle_packet(const PktIn &pkt) override {
        WireReader r = pkt.reader();
        switch (pkt.type) {
        case SSH2_MSG_USERAUTH_SUCCESS: {
            PktOut p = link_.packet(SSH2_MSG_CHANNEL_OPEN);
            p.string("session").u32(0).u32(WINDOW).u32(32768);
            link_.send(std::move(p));
            return;
        }
        case SSH2_MSG_USERAUTH_FAILURE:
            link_.fatal("the test's login was refused");
            return;
        case SSH2_MSG_CHANNEL_OPEN_CONFIRMATION: {
            r.u32();
            remote_ = r.u32();
            window_ = r.u32();
            max_ = std::min<uint32_t>(r.u32(), 16384);
            PktOut p = link_.packet(SSH2_MSG_CHANNEL_REQUEST);
            p.u32(remote_).string("exec").boolean(false).string("cat");
            link_.send(std::move(p));
            link_.session_started();
            open_ = true;
            pump();
            return;
        }
        case SSH2_MSG_CHANNEL_WINDOW_ADJUST:
            r.u32();
            window_ += r.u32();
            pump();
            return;
        case SSH2_MSG_CHANNEL_DATA: {
            r.u32();
            std::string_view d = r.string();
            if (keep)
                received.append(d);
            received_bytes += d.size();
            sha256_add(&received_hash, d.data(), d.size());
            consumed_ += uint32_t(d.size());
            if (consumed_ > WINDOW / 2) {
                PktOut p = link_.packet(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
                p.u32(remote_).u32(consumed_);
                link_.send(std::move(p));
                consumed_ = 0;
            }
            return;
        }
        case SSH2_MSG_CHANNEL_CLOSE:
            closed = true;
            return;
        default:
            return;
        }
    }
    void user_input(std::string_view data) override {
        outbox_.append(data);
        pump();
    }
    void finish() {
        finishing_ = true;
        pump();
    }
    size_t waiting() const { return outbox_.size() - out_pos_; }

    std::string received;
    bool keep = true;  // else only counted and hashed
    size_t received_bytes = 0;
    SHA256Context received_hash = sha256_start();
    bool closed = false;

  private:
    void pump() {
        while (open_ && out_pos_ < outbox_.size() && window_ > 0) {
            size_t n = std::min<size_t>({outbox_.size() - out_pos_, window_, max_});
            PktOut p = link_.packet(SSH2_MSG_CHANNEL_DATA);
            p.u32(remote_).mark(PktMark::Data).string(std::string_view(outbox_).substr(out_pos_, n));
            link_.send(std::move(p));
            out_pos_ += n;
            window_ -= uint32_t(n);
        }
        if (out_pos_ > (1 << 20)) {
            outbox_.erase(0, out_pos_);
            out_pos_ = 0;
        }
        if (open_ && finishing_ && !eof_ && out_pos_ == outbox_.size()) {
            PktOut p = link_.packet(SSH2_MSG_CHANNEL_EOF);
            p.u32(remote_);
            link_.send(std::move(p));
            eof_ = true;
        }
    }
    static constexpr uint32_t WINDOW = 1 << 20;
    Ssh2Link &link_;
    std::string user_, password_;
    uint32_t remote_ = 0, window_ = 0, max_ = 0, consumed_ = 0;
    bool open_ = false, finishing_ = false, eof_ = false;
    std::string outbox_;
    size_t out_pos_ = 0;
};

class SshTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        str_to_field(cfg.HostName, "127.0.0.1");
    }

    // Sends at least min_bytes and keeps going until min_rekeys
    // re-exchanges happened, then checks the echo: byte by byte for the
    // pattern, by size and SHA-256 for text (the compression runs). With a
    // log, the packets go into it.
    void transfer(int port, size_t min_bytes, int min_rekeys, bool text = false, LogContext *log = nullptr,
                  int seconds = 45) {
        EchoLayer *layer = nullptr;
        TextSource source;
        SHA256Context sent_hash = sha256_start();
        SshLayerMakers makers{
            .ssh2 = [&](Ssh2Link &link, const SshLayerContext &) {
                auto l = std::make_unique<EchoLayer>(link, TEST_USER, TEST_PASSWORD);
                l->keep = !text;
                layer = l.get();
                return l;
            },
        };
        cfg.PortNumber = port;
        BackendStart b = ssh_start_with(
            BackendStartArgs{.services = svc, .cfg = cfg, .host = "127.0.0.1", .port = port, .nodelay = false,
                             .keepalive = false},
            makers);
        ASSERT_EQ(b.error, "");
        if (log)
            b.backend->attach_log(log);
        auto rekeys = [&] {
            return int(std::count(svc.events.begin(), svc.events.end(), "Server initiated key re-exchange"));
        };
        size_t sent = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string chunk;
        while (svc.fatals.empty() && std::chrono::steady_clock::now() < deadline) {
            net_poll(10);
            if (!layer)
                continue;  // not logged in yet
            if (sent >= min_bytes && rekeys() >= min_rekeys)
                break;
            if (layer->waiting() < 256 * 1024) {
                chunk.clear();
                if (text) {
                    chunk = source.next(64 * 1024);
                    sha256_add(&sent_hash, chunk.data(), chunk.size());
                } else {
                    for (size_t i = 0; i < 64 * 1024; i++)
                        chunk += pattern_byte(sent + i);
                }
                b.backend->send(chunk);  // as pasted text reaches the backend
                sent += chunk.size();
            }
        }
        ASSERT_TRUE(svc.fatals.empty()) << svc.fatals[0];
        ASSERT_NE(layer, nullptr);
        ASSERT_GE(sent, min_bytes) << "too slow";
        layer->finish();
        loop_run_until([&] { return layer->received_bytes >= sent || !svc.fatals.empty(); }, 30000);
        ASSERT_TRUE(svc.fatals.empty()) << svc.fatals[0];
        EXPECT_GE(rekeys(), min_rekeys);
        ASSERT_EQ(layer->received_bytes, sent);
        if (text)
            EXPECT_EQ(sha256_hex(layer->received_hash), sha256_hex(sent_hash));
        for (size_t i = 0; i < layer->received.size(); i++)
            if (layer->received[i] != pattern_byte(i))
                FAIL() << "byte " << i << " differs";
        EXPECT_EQ(b.backend->queued_bytes() < 1024 * 1024, true);
    }

    // The packet log of a compressed transfer: the session data omitted, so
    // that each packet is its header, the omission and its sizes.
    LogContext *packet_log(const std::string &path) {
        cfg.LogType = LGTYP_PACKETS;
        cfg.LogFileName = filename_from_text(path);
        cfg.LogFileClash = 1;
        cfg.SSHLogOmitData = 1;
        return log_create(&cfg);
    }

    ScopedConfigDir dir;
    Config cfg{};
    FakeServices svc;
};

TEST_F(SshTransfer, SshdReexchangingEvery256KLosesNothing) {
    std::string why = ensure_test_user();
    ASSERT_EQ(why, "");
    Sshd sshd;
    ASSERT_EQ(sshd.start({"RekeyLimit 256K", std::string("AllowUsers ") + TEST_USER}), "");
    // 4 MB each way: some sixteen re-exchanges or more.
    transfer(sshd.port(), 4 << 20, 8);
}

TEST_F(SshTransfer, ParamikoReexchangingOnATimerLosesNothing) {
    const HostKeys &k = host_keys();
    ScriptServer peer;
    ASSERT_EQ(peer.start("paramiko_server.py", {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex",
                                                "diffie-hellman-group1-sha1", "--ciphers", "aes128-cbc", "--user",
                                                TEST_USER, "--password", TEST_PASSWORD, "--rekey", "0.5"}),
              "");
    transfer(peer.port(), 1 << 20, 3);
}

// Compression against each real server, with re-exchanges on the way: the
// text arrives whole (size and SHA-256), and the packet log shows every
// packet compressed from where the method says, and none before.
struct CompressedRun {
    const char *name;
    const char *peer;
    std::vector<std::string> args;  // the server's, or sshd's lines
    bool delayed;
    size_t bytes;
    int rekeys;
};
void PrintTo(const CompressedRun &r, std::ostream *os) { *os << r.name; }

class SshCompressedTransfer : public SshTransfer, public ::testing::WithParamInterface<CompressedRun> {};

TEST_P(SshCompressedTransfer, TextArrivesWholeAndTheLogShowsWhereCompressionStarts) {
    const CompressedRun &r = GetParam();
    ASSERT_EQ(ensure_test_user(), "");
    Sshd sshd;
    ScriptServer peer;
    int port = 0;
    if (std::string(r.peer) == "sshd") {
        std::vector<std::string> lines = r.args;
        lines.push_back(std::string("AllowUsers ") + TEST_USER);
        ASSERT_EQ(sshd.start(lines), "");
        port = sshd.port();
    } else {
        const HostKeys &k = host_keys();
        std::vector<std::string> args = {"--hostkey-rsa", k.rsa, "--hostkey-dss", k.dss, "--kex",
                                         "diffie-hellman-group1-sha1", "--ciphers", "aes128-cbc", "--user", TEST_USER,
                                         "--password", TEST_PASSWORD};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ASSERT_EQ(peer.start(std::string(r.peer) + "_server.py", args), "");
        port = peer.port();
    }
    TempDir logdir;
    std::string path = logdir.path() + "/packets.log";
    cfg.Compression = 1;
    LogContext *log = packet_log(path);
    transfer(port, r.bytes / SLOWDOWN, r.rekeys, true, log, 90);
    log_destroy(log);
    if (HasFatalFailure())
        return;

    CompressionSeen seen = check_compression_in_log(read_file(path), r.delayed);
    for (const std::string &f : seen.failures)
        ADD_FAILURE() << f;
    for (int d = 0; d < 2; d++) {
        SCOPED_TRACE(d == 0 ? "outgoing" : "incoming");
        EXPECT_GT(seen.data_packets[d], 20u);
        // Text of this kind shrinks to under half.
        EXPECT_LT(seen.wire[d] * 2, seen.plain[d]) << seen.wire[d] << " of " << seen.plain[d];
    }
    std::string initialised = "Initialised zlib (RFC1950) compression";
    EXPECT_EQ(std::count(svc.events.begin(), svc.events.end(),
                         "Agreed zlib@openssh.com compression, to start after authentication") > 0,
              r.delayed);
    EXPECT_GE(std::count(svc.events.begin(), svc.events.end(), initialised), 1 + r.rekeys);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SshCompressedTransfer,
    ::testing::Values(
        // OpenSSH offers the delayed form only; RekeyLimit counts bytes on
        // the wire. Each exchange starts new streams both ways.
        CompressedRun{"sshd_delayed_reexchanging", "sshd", {"Compression yes", "RekeyLimit 256K"}, true, 4 << 20, 4},
        CompressedRun{"sshd_delayed_64M", "sshd", {"Compression yes"}, true, 64 << 20, 0},
        CompressedRun{"paramiko_zlib_reexchanging", "paramiko", {"--compress", "zlib,none", "--rekey", "0.5"}, false,
                      16 << 20, 2},
        CompressedRun{"paramiko_delayed", "paramiko", {"--compress", "zlib@openssh.com,none"}, true, 4 << 20, 0},
        // asyncssh 2.10 sends channel data in the middle of its own
        // re-exchange, so it runs without one.
        CompressedRun{"asyncssh_zlib_64M", "asyncssh", {"--compress", "zlib,none"}, false, 64 << 20, 0}),
    [](const ::testing::TestParamInfo<CompressedRun> &info) { return std::string(info.param.name); });

TEST_F(SshTransfer, PacketLogOfALoginNamesEveryPacketAndBlanksThePassword) {
    ASSERT_EQ(ensure_test_user(), "");
    Sshd sshd;
    ASSERT_EQ(sshd.start({"KexAlgorithms diffie-hellman-group-exchange-sha1", std::string("AllowUsers ") + TEST_USER}),
              "");
    TempDir logdir;
    std::string path = logdir.path() + "/packets.log";
    cfg.LogType = LGTYP_PACKETS;
    cfg.LogFileName = filename_from_text(path);
    cfg.LogFileClash = 1;
    cfg.SSHLogOmitPasswords = 1;
    cfg.SSHLogOmitData = 1;
    LogContext *log = log_create(&cfg);
    EchoLayer *layer = nullptr;
    SshLayerMakers makers{.ssh2 = [&](Ssh2Link &link, const SshLayerContext &) {
        auto l = std::make_unique<EchoLayer>(link, TEST_USER, TEST_PASSWORD);
        layer = l.get();
        return l;
    }};
    BackendStart b = ssh_start_with(
        BackendStartArgs{.services = svc, .cfg = cfg, .host = "127.0.0.1", .port = sshd.port(), .nodelay = false,
                         .keepalive = false},
        makers);
    ASSERT_EQ(b.error, "");
    b.backend->attach_log(log);
    loop_run_until([&] { return layer && layer->received.size() >= 5; }, 1);
    loop_run_until([&] {
        if (layer && layer->waiting() == 0 && layer->received.empty())
            b.backend->send("hello");
        return (layer && layer->received == "hello") || !svc.fatals.empty();
    }, 20000);
    ASSERT_TRUE(svc.fatals.empty()) << svc.fatals[0];
    b.backend.reset();
    log_destroy(log);
    std::string text = read_file(path);
    for (const char *line : {
             "Outgoing packet type 20 / 0x14 (SSH2_MSG_KEXINIT)",
             "Incoming packet type 20 / 0x14 (SSH2_MSG_KEXINIT)",
             "Outgoing packet type 34 / 0x22 (SSH2_MSG_KEX_DH_GEX_REQUEST)",
             "Incoming packet type 31 / 0x1f (SSH2_MSG_KEX_DH_GEX_GROUP)",
             "Outgoing packet type 32 / 0x20 (SSH2_MSG_KEX_DH_GEX_INIT)",
             "Incoming packet type 33 / 0x21 (SSH2_MSG_KEX_DH_GEX_REPLY)",
             "Outgoing packet type 21 / 0x15 (SSH2_MSG_NEWKEYS)",
             "Incoming packet type 21 / 0x15 (SSH2_MSG_NEWKEYS)",
             "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)",
             "Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)",
             "Outgoing packet type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)",
             "Incoming packet type 52 / 0x34 (SSH2_MSG_USERAUTH_SUCCESS)",
             "Outgoing packet type 90 / 0x5a (SSH2_MSG_CHANNEL_OPEN)",
             "Outgoing packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)",
             "Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text.substr(0, 3000);
    // Neither the password nor the session data appear; the password's
    // place shows as XX.
    EXPECT_EQ(text.find(TEST_PASSWORD), std::string::npos);
    EXPECT_EQ(text.find("hello"), std::string::npos);
    EXPECT_NE(text.find("XX XX XX XX"), std::string::npos);
    EXPECT_NE(text.find("bytes omitted)"), std::string::npos);
}

}  // namespace
