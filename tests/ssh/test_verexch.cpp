// The version exchange, the quirk table with its wildcard patterns, and the
// negotiation lists built from the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "config/settings.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "ssh/kexneg.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"
#include "ssh/wildcard.h"
#include "support/testsupport.h"

namespace {

// Gives the tests a Config with default settings, a random pool, and a log callback that stores
// lines in `events`. The feed() helper drives one exchange and keeps in `rest` the bytes that
// follow the version line.
class VersionTest : public ::testing::Test {
  protected:
    // A test that changes cfg affects itself alone, since gtest builds a new fixture for each test
    // and the defaults are loaded here again.
    void SetUp() override {
        settings_load_defaults(&cfg);
        pool_init();
    }
    void TearDown() override { pool_reset_for_tests(); }
    // Feeds the server's bytes in pieces of `step`.
    VersionExchange::Status feed(VersionExchange &vx, std::string_view data, size_t step = 1) {
        VersionExchange::Status st = VersionExchange::Status::NeedMore;
        // The loop also ends on Error, so a test sees the first final status and the exchange is
        // not fed past it.
        while (!data.empty() && st == VersionExchange::Status::NeedMore) {
            std::string_view piece = data.substr(0, step);
            // This has to come before vx.feed(), which takes consumed bytes off the front of
            // `piece`; afterwards piece.size() would no longer say how much was cut from `data`.
            data.remove_prefix(piece.size());
            st = vx.feed(piece);
            // Overwritten in each round, so after the loop it holds what the exchange left of the
            // last piece it was given.
            rest.assign(piece);
        }
        // Joins the unread end of the last piece to the pieces that were never fed. With step 1
        // the last piece is used up and all four trailing bytes come from `data`; with step 1000
        // they all come from `piece`.
        rest.append(data);
        return st;
    }
    ScopedConfigDir dir;
    Config cfg{};
    std::vector<std::string> events;
    std::string rest;  // what the exchange left for the packet phase
    // Captures `this` and writes to `events`, so an exchange that reports through it must not
    // outlive the fixture.
    std::function<void(std::string_view)> ev = [this](std::string_view l) { events.emplace_back(l); };
};

// The version line is found in the middle of a line too: the `xx` before `SSH-` is dropped, and
// the greeting line before it is skipped.
TEST_F(VersionTest, FindsTheLineAfterOtherTextAndLeavesTheRest) {
    // One byte at a time splits the line at each possible place. Seven puts the CR LF (bytes 35
    // and 36) and the four packet bytes into one piece, so the exchange must stop inside it. A
    // thousand delivers everything at once.
    for (size_t step : {size_t(1), size_t(7), size_t(1000)}) {
        // The three rounds share the vector, and the exact comparison at the end of a round would
        // fail on lines left by the round before.
        events.clear();
        VersionExchange vx(cfg, ev);
        // The length is given because the data holds zero bytes, at which a plain C string would
        // end: 9 for the greeting line, 2 for `xx`, 24 for the version line, 2 for CR LF and 4 for
        // the packet bytes make 41.
        const std::string server("Welcome\r\nxxSSH-2.0-Peer_1.0 comment\r\n\x00\x00\x00\x0c", 41);
        ASSERT_EQ(feed(vx, server, step),
                  VersionExchange::Status::Done);
        EXPECT_EQ(vx.server_line(), "SSH-2.0-Peer_1.0 comment");
        EXPECT_EQ(rest, std::string("\x00\x00\x00\x0c", 4));
        EXPECT_EQ(vx.version(), 2);
        std::string ours = std::string("SSH-2.0-") + ssh_software_version();
        EXPECT_EQ(vx.our_line(), ours);
        EXPECT_EQ(vx.our_wire_line(), ours + "\r\n");  // CR LF, RFC 4253 section 4.2
        // The whole vector is compared, so the order is fixed as well: the server's line, then
        // ours, then the protocol chosen.
        EXPECT_EQ(events, (std::vector<std::string>{"Server version: SSH-2.0-Peer_1.0 comment",
                                                    "We claim version: " + ours, "Using SSH protocol version 2"}));
    }
}

// Our line carries the lower of the server's protocol version and the highest we speak in that
// protocol: 1.3 is answered with 1.3, while 1.7 is answered with 1.5. A server at 1.99 can do both
// protocols, so there the setting decides.
TEST_F(VersionTest, ChoosesTheProtocolFromTheLineAndSshProt) {
    struct Case {
        const char *line;
        // 0 accepts protocol 1 alone and 3 accepts protocol 2 alone, with a fatal error if the
        // server lacks it. 1 and 2 are preferences: 2 still settles for protocol 1 when the server
        // offers 1.3.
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
            // Here `ours` is the complete error text, whereas for a successful row it is just the
            // beginning of our line.
            EXPECT_EQ(vx.error(), c.ours);
            continue;
        }
        ASSERT_EQ(st, VersionExchange::Status::Done);
        EXPECT_EQ(vx.version(), c.version);
        // Compares the beginning alone, because the software version follows it.
        EXPECT_EQ(vx.our_line().substr(0, strlen(c.ours)), c.ours);
        EXPECT_EQ(vx.our_wire_line().back(), '\n');
        // In protocol 1 our line ends in a bare LF, in protocol 2 in CR LF.
        EXPECT_EQ(vx.our_wire_line().find('\r') != std::string::npos, c.version == 2);
    }
}

// Two separate limits: one on the version line itself, one on the text a server may send before
// it.
TEST_F(VersionTest, CapsTheLineAndWhatComesBeforeIt) {
    {
        VersionExchange vx(cfg, ev);
        // 8 characters of `SSH-2.0-`, 245 of filler and 2 of CR LF make 255, the longest line this
        // test expects to pass.
        std::string line = "SSH-2.0-" + std::string(245, 'x') + "\r\n";  // 255 with CR LF
        EXPECT_EQ(feed(vx, line, 64), VersionExchange::Status::Done);
    }
    {
        VersionExchange vx(cfg, ev);
        // 8 + 247 is 255 before the line end and 257 with it. The error shows that CR LF counts
        // towards the limit.
        std::string line = "SSH-2.0-" + std::string(247, 'x') + "\r\n";
        EXPECT_EQ(feed(vx, line, 64), VersionExchange::Status::Error);
        EXPECT_EQ(vx.error(), "Server's version line is longer than 255 bytes");
    }
    {
        VersionExchange vx(cfg, ev);
        std::string junk;
        // Complete lines, so that it is the total that runs out and not the length of one line.
        // With the 16384 named in the message, the loop stops at 1822 lines of 9 bytes, 16398 in
        // all: four pieces of 4096 reach the limit and the last 14 bytes pass it.
        while (junk.size() < SSH_PRE_VERSION_MAX + 10)
            junk += "not yet\r\n";
        EXPECT_EQ(feed(vx, junk, 4096), VersionExchange::Status::Error);
        EXPECT_EQ(vx.error(), "No SSH version line from server in its first 16384 bytes");
    }
}

// The table calls the detector directly with the software part of the line, under default
// settings, so the quirks come from the version text alone. The end of the test goes through the
// whole exchange instead.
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
    // The comparison is for the complete bit set, so a quirk too many fails just as a missing one
    // does. The log lines are thrown away here.
    for (const Case &c : cases)
        EXPECT_EQ(ssh_detect_quirks(c.software, cfg, [](std::string_view) {}), c.quirks) << c.software;
    // Forced on and forced off.
    cfg.BugDHGEx2 = 0;
    // In these settings 0 forces a quirk on and 1 forces it off. By its version OpenSSH_2.5.2p2
    // gets RSAPAD2 and OLDGEX2; now DHGEX2 is added, RSAPAD2 is taken away, and OLDGEX2 is still
    // detected.
    cfg.BugRSAPad2 = 1;
    std::vector<std::string> lines;
    EXPECT_EQ(ssh_detect_quirks("OpenSSH_2.5.2p2", cfg, [&](std::string_view l) { lines.emplace_back(l); }),
              QUIRK_DHGEX2 | QUIRK_OLDGEX2);
    // A quirk that is forced on is reported in the same words as a detected one.
    EXPECT_EQ(lines.front(), "We believe remote version has SSH2 DH group exchange bug");
    // A line with one dash has no software version.
    settings_load_defaults(&cfg);
    // The defaults were loaded again because the forced settings would still be in cfg. A line
    // with no software part is accepted and leaves the quirk set empty.
    VersionExchange vx(cfg, ev);
    EXPECT_EQ(feed(vx, "SSH-2.0\n"), VersionExchange::Status::Done);
    EXPECT_EQ(vx.quirks(), 0u);
}

// The pattern has to cover the whole text, so `*abc` fails on `abcx`. On `xxabcabc` the star must
// not settle for the first `abc`, which is not at the end, but go on to the second.
TEST(Wildcard, Patterns) {
    struct Case {
        const char *pattern, *text;
        // 1 is a match and 0 is none; a negative number means the pattern itself is malformed: -1
        // for a backslash with nothing after it, -2 for a class that is not closed, -3 for a range
        // without its upper end. A reversed range such as `[z-a]` is not an error and still
        // matches `m`.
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
    // The negative result doubles as the key to its message, so the numbers and the texts have to
    // change together.
    EXPECT_STREQ(pattern_error_text(-2), "expected ']' to close character class");
}

// Our lists as the KEXINIT names them: " WARN " where a threshold stands.
std::string kex_names(const Ssh2Preferences &p) {
    std::string out;
    // A null pointer in the list is the threshold; it has no name to read, which is why it is
    // tested before `k->name`.
    for (const KexMethod *k : p.kex)
        out += std::string(out.empty() ? "" : " ") + (k ? k->name : "WARN");
    return out;
}
std::string hostkey_names(const Ssh2Preferences &p) {
    std::string out;
    for (const ssh_signkey *k : p.hostkey)
        out += std::string(out.empty() ? "" : " ") + (k ? k->name : "WARN");
    return out;
}
std::string cipher_names(const Ssh2Preferences &p) {
    std::string out;
    // Ciphers are held as CipherPref values and not as pointers, so the threshold is recognised
    // with is_warning() instead of a null check.
    for (const CipherPref &c : p.ciphers)
        out += std::string(out.empty() ? "" : " ") + (c.is_warning() ? "WARN" : c.name());
    return out;
}

// One setting can stand for several algorithm names: KEX_ECDH gives three, HK_RSA_SHA2 two, and
// CIPHER_AES ten, the CTR modes before the CBC ones and their aliases. The strings fix the order
// inside such a group as well as between groups.
TEST_F(VersionTest, NegotiationListsFromTheSettings) {
    // The defaults: modern first, the older ones behind the threshold.
    Ssh2Preferences d = ssh2_preferences(cfg, 0);
    EXPECT_EQ(kex_names(d),
              "curve25519-sha256 curve25519-sha256@libssh.org ecdh-sha2-nistp256 ecdh-sha2-nistp384 "
              "ecdh-sha2-nistp521 diffie-hellman-group-exchange-sha256 diffie-hellman-group16-sha512 "
              "diffie-hellman-group18-sha512 diffie-hellman-group14-sha256 WARN diffie-hellman-group14-sha1 "
              "diffie-hellman-group-exchange-sha1 diffie-hellman-group1-sha1");
    EXPECT_EQ(hostkey_names(d), "ssh-ed25519 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 ecdsa-sha2-nistp521 "
                                "rsa-sha2-512 rsa-sha2-256 WARN ssh-rsa ssh-dss");
    // The threshold stands last in this result, while the first row of the table below, where
    // CIPHER_WARN is the final setting, yields no threshold at all.
    EXPECT_EQ(cipher_names(d),
              "chacha20-poly1305@openssh.com aes256-gcm@openssh.com aes128-gcm@openssh.com aes256-ctr aes192-ctr "
              "aes128-ctr aes256-cbc rijndael256-cbc rijndael-cbc@lysator.liu.se aes192-cbc rijndael192-cbc "
              "aes128-cbc rijndael128-cbc blowfish-cbc 3des-cbc WARN");
    std::vector<std::string> macs;
    for (const ssh_mac *m : d.macs)
        macs.emplace_back(m->name);
    EXPECT_EQ(macs, (std::vector<std::string>{"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com",
                                              "hmac-sha2-256", "hmac-sha2-512", "hmac-sha1-etm@openssh.com",
                                              "hmac-sha1", "hmac-md5", "none"}));

    // A row replaces the three preference lists completely and gives the names expected from them.
    // The two rows use nearly opposite orders, so a result that ignored the settings could not
    // satisfy both.
    struct Case {
        const char *what;
        int cipher[CIPHER_MAX], kex[KEX_MAX], hostkey[HK_MAX];
        // Without it CIPHER_DES is left out silently: the second row lists it right after the
        // threshold, yet `3des-cbc` follows WARN directly.
        bool des;
        uint32_t quirks;
        const char *cached;  // the key type the cache holds, or null
        const char *ciphers, *kexes, *hostkeys;
    } cases[] = {
        {"a last threshold adds nothing; single DES only when allowed",
         {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_DES, CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_WARN},
         {KEX_DHGROUP1, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX_SHA1, KEX_DHGEX_SHA256, KEX_DHGROUP14_SHA1,
          KEX_DHGROUP14_SHA256, KEX_DHGROUP16, KEX_DHGROUP18, KEX_WARN},
         {HK_DSA, HK_RSA_SHA1, HK_RSA_SHA2, HK_ECDSA, HK_ED25519, HK_WARN}, true, 0, nullptr,
         "aes256-ctr aes192-ctr aes128-ctr aes256-cbc rijndael256-cbc rijndael-cbc@lysator.liu.se aes192-cbc "
         "rijndael192-cbc aes128-cbc rijndael128-cbc blowfish-cbc 3des-cbc des-cbc chacha20-poly1305@openssh.com "
         "aes256-gcm@openssh.com aes128-gcm@openssh.com",
         "diffie-hellman-group1-sha1 curve25519-sha256 curve25519-sha256@libssh.org ecdh-sha2-nistp256 "
         "ecdh-sha2-nistp384 ecdh-sha2-nistp521 diffie-hellman-group-exchange-sha1 "
         "diffie-hellman-group-exchange-sha256 diffie-hellman-group14-sha1 diffie-hellman-group14-sha256 "
         "diffie-hellman-group16-sha512 diffie-hellman-group18-sha512",
         "ssh-dss ssh-rsa rsa-sha2-512 rsa-sha2-256 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 ecdsa-sha2-nistp521 "
         "ssh-ed25519"},
        {"thresholds first; no group exchange for the servers that choke on it",
         {CIPHER_WARN, CIPHER_DES, CIPHER_3DES, CIPHER_AESGCM, CIPHER_CHACHA20, CIPHER_BLOWFISH, CIPHER_AES},
         {KEX_WARN, KEX_DHGEX_SHA256, KEX_DHGROUP1, KEX_DHGEX_SHA1, KEX_CURVE25519, KEX_ECDH, KEX_DHGROUP14_SHA1,
          KEX_DHGROUP14_SHA256, KEX_DHGROUP16, KEX_DHGROUP18},
         {HK_WARN, HK_ED25519, HK_DSA, HK_RSA_SHA1, HK_RSA_SHA2, HK_ECDSA}, false, QUIRK_DHGEX2, nullptr,
         "WARN 3des-cbc aes256-gcm@openssh.com aes128-gcm@openssh.com chacha20-poly1305@openssh.com blowfish-cbc "
         "aes256-ctr aes192-ctr aes128-ctr aes256-cbc rijndael256-cbc rijndael-cbc@lysator.liu.se aes192-cbc "
         "rijndael192-cbc aes128-cbc rijndael128-cbc",
         "WARN diffie-hellman-group1-sha1 curve25519-sha256 curve25519-sha256@libssh.org ecdh-sha2-nistp256 "
         "ecdh-sha2-nistp384 ecdh-sha2-nistp521 diffie-hellman-group14-sha1 diffie-hellman-group14-sha256 "
         "diffie-hellman-group16-sha512 diffie-hellman-group18-sha512",
         "WARN ssh-ed25519 ssh-dss ssh-rsa rsa-sha2-512 rsa-sha2-256 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 "
         "ecdsa-sha2-nistp521"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the full row array, so the array in cfg needs room for at least CIPHER_MAX
        // entries; the same goes for the two copies below with KEX_MAX and HK_MAX.
        std::copy(std::begin(c.cipher), std::end(c.cipher), cfg.CipherList);
        std::copy(std::begin(c.kex), std::end(c.kex), cfg.KexList);
        std::copy(std::begin(c.hostkey), std::end(c.hostkey), cfg.HostKeyList);
        cfg.SSH2DES = c.des;
        Ssh2Preferences p = ssh2_preferences(cfg, c.quirks);
        EXPECT_EQ(cipher_names(p), c.ciphers);
        EXPECT_EQ(kex_names(p), c.kexes);
        EXPECT_EQ(hostkey_names(p), c.hostkeys);
    }
    // The quirk puts the variant MAC first and cuts the list from the eight default entries to
    // three. Comparing the address tells this entry from another that might carry the same name.
    EXPECT_EQ(ssh2_preferences(cfg, QUIRK_HMAC2).macs[0], &ssh_hmac_sha1_buggy);
    EXPECT_EQ(ssh2_preferences(cfg, QUIRK_HMAC2).macs.size(), 3u);

    // Names are compared whole, between commas: a space is part of the name, so `b` is not found
    // in `a, b`, and `aes` does not match as a prefix. An empty name is not found in an empty
    // list.
    EXPECT_TRUE(name_in_list("b", "a,b,c"));
    EXPECT_FALSE(name_in_list("b", "a, b"));
    EXPECT_FALSE(name_in_list("", ""));
    EXPECT_FALSE(name_in_list("aes", "aes128-cbc"));
}

// A host we hold a key of is asked for that key's algorithms first, so a
// known host is not questioned about another of its keys; but nothing from
// behind the threshold comes forward.
TEST_F(VersionTest, CachedHostKeyTypesComeFirst) {
    struct Case {
        // These are the cache's type names, which can differ from the algorithm names. `rsa2`
        // brings both rsa-sha2 algorithms forward but leaves ssh-rsa behind the threshold, and
        // `dss` moves nothing for the same reason. When two types are cached they keep our order,
        // not the cache's: ssh-ed25519 stays ahead of nistp384.
        std::vector<std::string> cached;
        const char *hostkeys;
    } cases[] = {
        {{}, "ssh-ed25519 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 ecdsa-sha2-nistp521 rsa-sha2-512 rsa-sha2-256 WARN "
             "ssh-rsa ssh-dss"},
        {{"rsa2"}, "rsa-sha2-512 rsa-sha2-256 ssh-ed25519 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 ecdsa-sha2-nistp521 "
                   "WARN ssh-rsa ssh-dss"},
        {{"ecdsa-sha2-nistp384", "ssh-ed25519"},
         "ssh-ed25519 ecdsa-sha2-nistp384 ecdsa-sha2-nistp256 ecdsa-sha2-nistp521 rsa-sha2-512 rsa-sha2-256 WARN "
         "ssh-rsa ssh-dss"},
        {{"dss"}, "ssh-ed25519 ecdsa-sha2-nistp256 ecdsa-sha2-nistp384 ecdsa-sha2-nistp521 rsa-sha2-512 rsa-sha2-256 "
                  "WARN ssh-rsa ssh-dss"},
    };
    for (const Case &c : cases) {
        // Handed to ssh2_preferences() as the question whether the cache holds a key of this type;
        // it captures by reference and is used within the same loop round.
        auto cached = [&](const char *type) {
            return std::find(c.cached.begin(), c.cached.end(), type) != c.cached.end();
        };
        EXPECT_EQ(hostkey_names(ssh2_preferences(cfg, 0, cached)), c.hostkeys);
    }
}

// Builds the body of a server's KEXINIT without the message number, in the form ssh2_negotiate()
// reads. The caller passes ten lists in protocol order: key exchange, host key, then ciphers,
// MACs, compression and languages as client-to-server and server-to-client pairs.
std::string kexinit_payload(const std::vector<std::string> &lists) {
    // The 16 byte cookie; its content plays no part in the choice.
    std::string p(16, 'c');
    WireWriter w(p);
    for (const std::string &l : lists)
        w.string(l);
    // The flag that a guessed packet follows, here false, and the reserved word that ends the
    // message.
    w.boolean(false).u32(0);
    return p;
}

// For each list the choice is the first of our names that the server also has, whatever the
// server's own order. An empty string from ssh2_negotiate() means that everything was agreed;
// otherwise it is the error text.
TEST_F(VersionTest, NegotiationPicksOurFirstAndNamesWhatIsMissing) {
    Ssh2Preferences prefs = ssh2_preferences(cfg, 0);
    Ssh2Choice c;
    // What an OpenSSH 9.2 server offers by default.
    std::vector<std::string> sshd = {
        "sntrup761x25519-sha512@openssh.com,curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
        "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
        "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,kex-strict-s-v00@openssh.com",
        "rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp256,ssh-ed25519",
        "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com",
        "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com",
        "umac-64-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
        "hmac-sha1-etm@openssh.com,umac-64@openssh.com,umac-128@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1",
        "umac-64-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
        "hmac-sha1-etm@openssh.com,umac-64@openssh.com,umac-128@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1",
        "none,zlib@openssh.com", "none,zlib@openssh.com", "", ""};
    ASSERT_EQ(ssh2_negotiate(prefs, kexinit_payload(sshd), &c), "");
    // The server's first method is not in our list, so the choice falls on our first, which it
    // names second.
    EXPECT_STREQ(c.kex->name, "curve25519-sha256");
    // The server puts this key type last; it wins because it is first with us.
    EXPECT_STREQ(c.hostkey->name, "ssh-ed25519");
    EXPECT_STREQ(c.cipher[0].name(), "chacha20-poly1305@openssh.com");
    EXPECT_EQ(c.mac[0], nullptr);  // the cipher is its own MAC
    EXPECT_TRUE(c.server_strict);
    EXPECT_FALSE(c.kex_warn || c.hostkey_warn || c.cipher_warn[0] || c.cipher_warn[1]);

    // Each row changes lists of an old server's KEXINIT and says what is
    // chosen: key exchange, host key, the two ciphers and the two MACs
    // ("-" for none), and which of them came from behind a threshold.
    std::vector<std::string> old = {"diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1",
                                     "ssh-dss,ssh-rsa", "3des-cbc,rijndael128-cbc", "blowfish-cbc",
                                     "hmac-md5,hmac-sha1", "hmac-md5", "none", "none", "", ""};
    struct Choose {
        // The position of a list in the KEXINIT and the value to put there: 0 is key exchange, 1
        // host key, 2 and 3 the ciphers, 4 and 5 the MACs. Lists that a row does not name stay as
        // in `old`.
        std::vector<std::pair<int, const char *>> lists;
        // In the unchanged row the server puts group1 first, but our list has group-exchange-sha1
        // before it, so that one is taken; both stand behind our threshold, hence the warning. In
        // the same way ssh-rsa beats ssh-dss and rijndael128-cbc beats 3des-cbc.
        const char *kex, *hostkey, *c2s, *s2c, *mac_c2s, *mac_s2c;
        bool kex_warn, hostkey_warn, strict;
    } rows[] = {
        {{}, "diffie-hellman-group-exchange-sha1", "ssh-rsa", "rijndael128-cbc", "blowfish-cbc", "hmac-sha1",
         "hmac-md5", true, true, false},
        // An authenticated cipher in one direction needs no common MAC there.
        {{{3, "aes256-gcm@openssh.com"}, {5, "umac-64@openssh.com"}}, "diffie-hellman-group-exchange-sha1",
         "ssh-rsa", "rijndael128-cbc", "aes256-gcm@openssh.com", "hmac-sha1", "-", true, true, false},
        {{{0, "diffie-hellman-group14-sha256,ecdh-sha2-nistp521,kex-strict-s-v00@openssh.com"},
          {1, "ssh-rsa,rsa-sha2-256"}},
         "ecdh-sha2-nistp521", "rsa-sha2-256", "rijndael128-cbc", "blowfish-cbc", "hmac-sha1", "hmac-md5", false,
         false, true},
        // Our own markers are never chosen, the server's name only counts in its list.
        {{{0, "ext-info-c,kex-strict-c-v00@openssh.com,diffie-hellman-group14-sha1"}, {4, "hmac-sha1-etm@openssh.com"}},
         "diffie-hellman-group14-sha1", "ssh-rsa", "rijndael128-cbc", "blowfish-cbc", "hmac-sha1-etm@openssh.com",
         "hmac-md5", true, true, false},
    };
    for (const Choose &r : rows) {
        // A fresh copy for each row, so that one row's changes do not reach the next.
        std::vector<std::string> l = old;
        for (auto &[i, v] : r.lists)
            l[size_t(i)] = v;
        SCOPED_TRACE(l[0] + " | " + l[3]);
        ASSERT_EQ(ssh2_negotiate(prefs, kexinit_payload(l), &c), "");
        EXPECT_STREQ(c.kex->name, r.kex);
        EXPECT_STREQ(c.hostkey->name, r.hostkey);
        EXPECT_STREQ(c.cipher[0].name(), r.c2s);
        EXPECT_STREQ(c.cipher[1].name(), r.s2c);
        EXPECT_STREQ(c.mac[0] ? c.mac[0]->name : "-", r.mac_c2s);
        EXPECT_STREQ(c.mac[1] ? c.mac[1]->name : "-", r.mac_s2c);
        EXPECT_EQ(c.kex_warn, r.kex_warn);
        EXPECT_EQ(c.hostkey_warn, r.hostkey_warn);
        EXPECT_EQ(c.server_strict, r.strict);
    }

    struct Missing {
        // The list to spoil, numbered as above. The others stay agreeable, so the error can come
        // from this one alone, and its text must name the right kind and direction. An empty list
        // is shown as `(null)`.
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
        std::vector<std::string> l = old;
        l[size_t(m.list)] = m.value;
        EXPECT_EQ(ssh2_negotiate(prefs, kexinit_payload(l), &c), m.text);
    }
    // Five bytes do not even fill the cookie, so parsing fails before a list is compared.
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
        // A null `ours` skips the check of our own list, which another row with the same setting
        // already makes.
        if (k.ours) {
            std::string names;
            for (const CompressionMethod *m : p.compression)
                names += (names.empty() ? "" : ",") + std::string(m->name);
            EXPECT_EQ(names, k.ours);
        }
        std::vector<std::string> l = old;
        // Lists 6 and 7 are compression from client to server and back. With `none` in one and
        // `zlib` in the other, the two directions end up with different methods.
        l[6] = k.cs, l[7] = k.sc;
        ASSERT_EQ(ssh2_negotiate(p, kexinit_payload(l), &c), "");
        EXPECT_STREQ(c.compression[0]->name, k.want_cs) << k.on << " " << k.cs;
        EXPECT_STREQ(c.compression[1]->name, k.want_sc) << k.on << " " << k.sc;
        // The OpenSSH method starts compressing after authentication, plain zlib as soon as the
        // new keys are in use, so the flag must follow the method chosen.
        EXPECT_EQ(c.compression[1]->delayed, std::string(k.want_sc) == "zlib@openssh.com");
    }
}

// The first KEXINIT names the two pseudo-algorithms after the real ones; a
// re-exchange's does not.
TEST_F(VersionTest, FirstKexinitAsksForExtensionsAndStrictKeyExchange) {
    Ssh2Preferences p = ssh2_preferences(cfg, 0);
    for (bool first : {true, false}) {
        PktOut k = ssh2_build_kexinit(p, first);
        WireReader r(k.payload());
        // Skips the cookie, so that the next string is the key exchange list.
        r.bytes(16);
        std::string kex(r.string());
        // Begins with the last real method of the default list, so a match proves that the two
        // names come directly after the real ones and that nothing follows them.
        std::string tail = ",diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@openssh.com";
        // The size test comes first because the subtraction is unsigned: for a shorter list it
        // would wrap round and compare() would throw.
        EXPECT_EQ(kex.size() > tail.size() && kex.compare(kex.size() - tail.size(), tail.size(), tail) == 0, first)
            << kex;
        // Needed beside the check of the tail, which a re-exchange would also pass if it carried
        // the name at another place in the list.
        EXPECT_EQ(kex.find("ext-info-c") != std::string::npos, first);
    }
}

}  // namespace
