// The version exchange, the quirk table with its wildcard patterns, and the
// negotiation lists built from the settings.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "crypto/sshalgs.h"
#include "ssh/kexneg.h"
#include "ssh/verexch.h"
#include "ssh/wildcard.h"
#include "support/testsupport.h"

namespace {

class VersionTest : public ::testing::Test {
  protected:
    void SetUp() override { settings_load_defaults(&cfg); }
    // Feeds the server's bytes in pieces of `step`.
    VersionExchange::Status feed(VersionExchange &vx, std::string_view data, size_t step = 1) {
        VersionExchange::Status st = VersionExchange::Status::NeedMore;
        while (!data.empty() && st == VersionExchange::Status::NeedMore) {
            std::string_view piece = data.substr(0, step);
            data.remove_prefix(piece.size());
            st = vx.feed(piece);
            rest.assign(piece);
        }
        rest.append(data);
        return st;
    }
    ScopedConfigDir dir;
    Config cfg{};
    std::vector<std::string> events;
    std::string rest;  // what the exchange left for the packet phase
    std::function<void(std::string_view)> ev = [this](std::string_view l) { events.emplace_back(l); };
};

TEST_F(VersionTest, FindsTheLineAfterOtherTextAndLeavesTheRest) {
    for (size_t step : {size_t(1), size_t(7), size_t(1000)}) {
        events.clear();
        VersionExchange vx(cfg, ev);
        const std::string server("Welcome\r\nxxSSH-2.0-Peer_1.0 comment\r\n\x00\x00\x00\x0c", 41);
        ASSERT_EQ(feed(vx, server, step),
                  VersionExchange::Status::Done);
        EXPECT_EQ(vx.server_line(), "SSH-2.0-Peer_1.0 comment");
        EXPECT_EQ(rest, std::string("\x00\x00\x00\x0c", 4));
        EXPECT_EQ(vx.version(), 2);
        std::string ours = std::string("SSH-2.0-") + ssh_software_version();
        EXPECT_EQ(vx.our_line(), ours);
        EXPECT_EQ(vx.our_wire_line(), ours + "\r\n");  // CR LF, RFC 4253 section 4.2
        EXPECT_EQ(events, (std::vector<std::string>{"Server version: SSH-2.0-Peer_1.0 comment",
                                                    "We claim version: " + ours, "Using SSH protocol version 2"}));
    }
}

TEST_F(VersionTest, ChoosesTheProtocolFromTheLineAndSshProt) {
    struct Case {
        const char *line;
        int sshprot;
        int version;      // 0: fatal
        const char *ours;  // our line's start, or the fatal text
    } cases[] = {
        {"SSH-1.99-Foo\n", 0, 1, "SSH-1.5-"},
        {"SSH-1.99-Foo\n", 1, 1, "SSH-1.5-"},
        {"SSH-1.99-Foo\n", 2, 2, "SSH-2.0-"},
        {"SSH-1.99-Foo\n", 3, 2, "SSH-2.0-"},
        {"SSH-2.0-Foo\n", 0, 0, "SSH protocol version 1 required by user but not provided by server"},
        {"SSH-1.5-Foo\n", 3, 0, "SSH protocol version 2 required by user but not provided by server"},
        {"SSH-1.3-Foo\n", 2, 1, "SSH-1.3-"},
        {"SSH-1.7-Foo\n", 2, 1, "SSH-1.5-"},
        // Only nine characters of the protocol version count (and only two
        // numbers of them: 1.5000000 is above both 1.99 and 1.5).
        {"SSH-1.5000000000-Foo\n", 1, 1, "SSH-1.5-"},
        {"SSH-1.5000000000-Foo\n", 2, 2, "SSH-2.0-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        cfg.SshProt = c.sshprot;
        VersionExchange vx(cfg, ev);
        auto st = feed(vx, c.line);
        if (c.version == 0) {
            EXPECT_EQ(st, VersionExchange::Status::Error);
            EXPECT_EQ(vx.error(), c.ours);
            continue;
        }
        ASSERT_EQ(st, VersionExchange::Status::Done);
        EXPECT_EQ(vx.version(), c.version);
        EXPECT_EQ(vx.our_line().substr(0, strlen(c.ours)), c.ours);
        EXPECT_EQ(vx.our_wire_line().back(), '\n');
        EXPECT_EQ(vx.our_wire_line().find('\r') != std::string::npos, c.version == 2);
    }
}

TEST_F(VersionTest, CapsTheLineAndWhatComesBeforeIt) {
    {
        VersionExchange vx(cfg, ev);
        std::string line = "SSH-2.0-" + std::string(245, 'x') + "\r\n";  // 255 with CR LF
        EXPECT_EQ(feed(vx, line, 64), VersionExchange::Status::Done);
    }
    {
        VersionExchange vx(cfg, ev);
        std::string line = "SSH-2.0-" + std::string(247, 'x') + "\r\n";
        EXPECT_EQ(feed(vx, line, 64), VersionExchange::Status::Error);
        EXPECT_EQ(vx.error(), "Server's version line is longer than 255 bytes");
    }
    {
        VersionExchange vx(cfg, ev);
        std::string junk;
        while (junk.size() < SSH_PRE_VERSION_MAX + 10)
            junk += "not yet\r\n";
        EXPECT_EQ(feed(vx, junk, 4096), VersionExchange::Status::Error);
        EXPECT_EQ(vx.error(), "No SSH version line from server in its first 16384 bytes");
    }
}

TEST_F(VersionTest, QuirksFromTheSoftwareVersion) {
    struct Case {
        const char *software;
        uint32_t quirks;
    } cases[] = {
        {"OpenSSH_2.5.2p2", QUIRK_RSAPAD2 | QUIRK_OLDGEX2},
        {"OpenSSH_2.2.0p1", QUIRK_PKSESSID2},
        {"OpenSSH_2.3.0p1", QUIRK_PKSESSID2 & 0 | QUIRK_OLDGEX2},
        {"OpenSSH_3.1p1", QUIRK_RSAPAD2},
        {"OpenSSH_9.2p1 Debian-2", 0},
        {"2.1.0 SSH Secure Shell", QUIRK_HMAC2},
        {"2.0.13 VShell", 0},
        {"2.0.10 x", QUIRK_HMAC2 | QUIRK_DERIVEKEY2},
        {"2.1 build 4", QUIRK_HMAC2},
        {"Cisco-1.25", QUIRK_IGNORE1 | QUIRK_PLAINPW1 | QUIRK_RSA1},
        {"1.2.20", QUIRK_IGNORE1},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ssh_detect_quirks(c.software, cfg, [](std::string_view) {}), c.quirks) << c.software;
    // Forced on and forced off.
    cfg.BugDHGEx2 = 0;
    cfg.BugRSAPad2 = 1;
    std::vector<std::string> lines;
    EXPECT_EQ(ssh_detect_quirks("OpenSSH_2.5.2p2", cfg, [&](std::string_view l) { lines.emplace_back(l); }),
              QUIRK_DHGEX2 | QUIRK_OLDGEX2);
    EXPECT_EQ(lines.front(), "We believe remote version has SSH2 DH group exchange bug");
    // A line with one dash has no software version.
    settings_load_defaults(&cfg);
    VersionExchange vx(cfg, ev);
    EXPECT_EQ(feed(vx, "SSH-2.0\n"), VersionExchange::Status::Done);
    EXPECT_EQ(vx.quirks(), 0u);
}

TEST(Wildcard, Patterns) {
    struct Case {
        const char *pattern, *text;
        int result;
    } cases[] = {
        {"OpenSSH_2.[5-9]*", "OpenSSH_2.9p2", 1},
        {"OpenSSH_2.[5-9]*", "OpenSSH_2.3.0p1", 0},
        {"* VShell", "2.1.2 VShell", 1},
        {"2.1 *", "2.1 build 4", 1},
        {"2.1 *", "2.1.0", 0},
        {"a?c", "abc", 1},
        {"a[^b]c", "abc", 0},
        {"a[^b]c", "axc", 1},
        {"[z-a]", "m", 1},
        {"a\\*", "a*", 1},
        {"*abc", "xxabcabc", 1},
        {"*abc", "abcx", 0},
        {"", "", 1},
        {"*", "", 1},
        {"a\\", "a", -1},
        {"a[bc", "ab", -2},
        {"a[b-]", "ab", -3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pattern_matches(c.pattern, c.text), c.result) << c.pattern << " ~ " << c.text;
    EXPECT_STREQ(pattern_error_text(-2), "expected ']' to close character class");
}

TEST_F(VersionTest, NegotiationListsFromTheSettings) {
    auto names = [](const Ssh2Preferences &p) {
        std::string out;
        for (const CipherPref &c : p.ciphers)
            out += c.cipher ? std::string(c.cipher->name) + " " : "WARN ";
        return out;
    };
    cfg.CipherList[0] = CIPHER_AES, cfg.CipherList[1] = CIPHER_BLOWFISH, cfg.CipherList[2] = CIPHER_3DES;
    cfg.CipherList[3] = CIPHER_WARN, cfg.CipherList[4] = CIPHER_DES;
    cfg.SSH2DES = 0;
    EXPECT_EQ(names(ssh2_preferences(cfg, 0)),
              "aes256-ctr aes192-ctr aes128-ctr aes256-cbc rijndael256-cbc rijndael-cbc@lysator.liu.se aes192-cbc rijndael192-cbc aes128-cbc "
              "rijndael128-cbc blowfish-cbc 3des-cbc WARN ");
    cfg.SSH2DES = 1;
    cfg.CipherList[3] = CIPHER_DES, cfg.CipherList[4] = CIPHER_WARN;  // a last threshold adds nothing
    EXPECT_EQ(names(ssh2_preferences(cfg, 0)),
              "aes256-ctr aes192-ctr aes128-ctr aes256-cbc rijndael256-cbc rijndael-cbc@lysator.liu.se aes192-cbc rijndael192-cbc aes128-cbc "
              "rijndael128-cbc blowfish-cbc 3des-cbc des-cbc ");
    EXPECT_EQ(ssh2_preferences(cfg, 0).kex.size(), 2u);
    EXPECT_EQ(ssh2_preferences(cfg, QUIRK_DHGEX2).kex.size(), 1u);
    EXPECT_STREQ(ssh2_preferences(cfg, QUIRK_DHGEX2).kex[0]->name, "diffie-hellman-group1-sha1");
    EXPECT_EQ(ssh2_preferences(cfg, QUIRK_HMAC2).macs[0], &ssh_hmac_sha1_buggy);
    EXPECT_EQ(ssh2_preferences(cfg, 0).macs[0], &ssh_hmac_sha1);

    EXPECT_TRUE(name_in_list("b", "a,b,c"));
    EXPECT_FALSE(name_in_list("b", "a, b"));
    EXPECT_FALSE(name_in_list("", ""));
    EXPECT_FALSE(name_in_list("aes", "aes128-cbc"));
}

TEST_F(VersionTest, NegotiationPicksOurFirstAndNamesWhatIsMissing) {
    auto kexinit = [](std::vector<std::string> lists) {
        std::string p(16, 'c');
        WireWriter w(p);
        for (const std::string &l : lists)
            w.string(l);
        w.boolean(false).u32(0);
        return p;
    };
    Ssh2Preferences prefs = ssh2_preferences(cfg, 0);
    Ssh2Choice c;
    std::vector<std::string> base = {"diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1",
                                     "ssh-dss,ssh-rsa", "3des-cbc,rijndael128-cbc", "blowfish-cbc",
                                     "hmac-md5,hmac-sha1", "hmac-md5", "none", "none", "", ""};
    EXPECT_EQ(ssh2_negotiate(prefs, kexinit(base), &c), "");
    EXPECT_STREQ(c.kex->name, "diffie-hellman-group-exchange-sha1");
    EXPECT_STREQ(c.hostkey->name, "ssh-rsa");
    EXPECT_STREQ(c.cipher[0]->name, "rijndael128-cbc");
    EXPECT_STREQ(c.cipher[1]->name, "blowfish-cbc");
    EXPECT_EQ(c.mac[0], &ssh_hmac_sha1);
    EXPECT_EQ(c.mac[1], &ssh_hmac_md5);
    struct Missing {
        int list;
        const char *value, *text;
    } missing[] = {
        {0, "sntrup761x25519-sha512@openssh.com",
         "Couldn't agree a key exchange algorithm (available: sntrup761x25519-sha512@openssh.com)"},
        {1, "ssh-ed448", "Couldn't agree a host key algorithm (available: ssh-ed448)"},
        {2, "", "Couldn't agree a client-to-server cipher (available: (null))"},
        {3, "twofish256-cbc", "Couldn't agree a server-to-client cipher (available: twofish256-cbc)"},
        {4, "umac-64@openssh.com", "Couldn't agree a client-to-server MAC algorithm (available: umac-64@openssh.com)"},
        {7, "zstd@openssh.com", "Couldn't agree a server-to-client compression algorithm (available: zstd@openssh.com)"},
    };
    for (const Missing &m : missing) {
        std::vector<std::string> l = base;
        l[size_t(m.list)] = m.value;
        EXPECT_EQ(ssh2_negotiate(prefs, kexinit(l), &c), m.text);
    }
    EXPECT_EQ(ssh2_negotiate(prefs, "short", &c), "Server's key exchange packet is truncated");

    // Compression: our order decides, each direction on its own.
    struct Comp {
        int on;
        const char *ours, *cs, *sc, *want_cs, *want_sc;
    } comps[] = {
        {1, "zlib@openssh.com,zlib,none", "none,zlib@openssh.com", "none,zlib@openssh.com", "zlib@openssh.com",
         "zlib@openssh.com"},
        {1, nullptr, "zlib,none", "zlib@openssh.com,zlib", "zlib", "zlib@openssh.com"},
        {1, nullptr, "none", "zlib", "none", "zlib"},
        {0, "none,zlib@openssh.com,zlib", "none,zlib@openssh.com", "zlib,none", "none", "none"},
        // A server that will not go without compression still gets it.
        {0, nullptr, "zlib@openssh.com", "zlib", "zlib@openssh.com", "zlib"},
    };
    for (const Comp &k : comps) {
        cfg.Compression = k.on;
        Ssh2Preferences p = ssh2_preferences(cfg, 0);
        if (k.ours) {
            std::string names;
            for (const CompressionMethod *m : p.compression)
                names += (names.empty() ? "" : ",") + std::string(m->name);
            EXPECT_EQ(names, k.ours);
        }
        std::vector<std::string> l = base;
        l[6] = k.cs, l[7] = k.sc;
        ASSERT_EQ(ssh2_negotiate(p, kexinit(l), &c), "");
        EXPECT_STREQ(c.compression[0]->name, k.want_cs) << k.on << " " << k.cs;
        EXPECT_STREQ(c.compression[1]->name, k.want_sc) << k.on << " " << k.sc;
        EXPECT_EQ(c.compression[1]->delayed, std::string(k.want_sc) == "zlib@openssh.com");
    }
}

}  // namespace
