// Key files: every fixture loads (both formats, both algorithms, clear and
// encrypted, old and new versions) and matches ssh-keygen's view of the
// same key; wrong passphrases and damaged files give the texts users see,
// and nothing is ever read past the end of a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/wire.h"
#include "crypto/sshrsa.h"
#include "keyfixtures.h"
#include "keys/keyfile.h"
#include "keys/keyformat2.h"
#include "keys/secretbuf.h"
#include "keys/pemkey.h"

namespace {

// --- kinds

TEST(KeyFileKind, FromTheFirstBytes) {
    struct Case {
        std::string data;
        KeyFileKind kind;
    } cases[] = {
        {"0123456789", KeyFileKind::NotPrivateKey},  // fewer than 32 bytes
        {"SSH PRIVATE KEY FILE FORMAT 1.1", KeyFileKind::NotPrivateKey},
        {"SSH PRIVATE KEY FILE FORMAT 1.1\n", KeyFileKind::Ssh1},
        {"SSH PRIVATE KEY FILE FORMAT 1.1\r", KeyFileKind::NotPrivateKey},
        {"Ravok-User-Key-File-9: anything at all", KeyFileKind::Ssh2},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\n", KeyFileKind::OpenSshNew},
        {"-----BEGIN OPENSSH PRIVATE KEY\nabc", KeyFileKind::OpenSsh},
        {"-----BEGIN RSA PRIVATE KEY-----\n", KeyFileKind::OpenSsh},
        {"-----BEGIN EC PRIVATE KEY-----\nMHcC", KeyFileKind::OpenSsh},
        {"-----BEGIN PRIVATE KEY-----\nMIIEvA", KeyFileKind::Pkcs8},
        {"-----BEGIN PRIVATE KEYS-----\nMIIEvA", KeyFileKind::OpenSsh},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", KeyFileKind::Pkcs8},
        {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n", KeyFileKind::SshCom},
        {"---- BEGIN SSH2 PUBLIC KEY ----\nComment", KeyFileKind::NotPrivateKey},
        {std::string(40, '\0'), KeyFileKind::NotPrivateKey},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = to_bytes(c.data);
        EXPECT_EQ(key_file_kind_of(b), c.kind) << c.data;
    }
    EXPECT_EQ(key_file_kind(fixture_path("rsa1.key")), KeyFileKind::Ssh1);
    EXPECT_EQ(key_file_kind(fixture_path("dsa1024.rvk")), KeyFileKind::Ssh2);
    EXPECT_EQ(key_file_kind(fixture_path("rsa2048.pem")), KeyFileKind::OpenSsh);
    EXPECT_EQ(key_file_kind(fixture_path("ed25519.key")), KeyFileKind::OpenSshNew);
    EXPECT_EQ(key_file_kind(fixture_path("ed25519-enc.p8")), KeyFileKind::Pkcs8);
    EXPECT_EQ(key_file_kind(fixture_path("rsa2048.pem.pub")), KeyFileKind::NotPrivateKey);
    EXPECT_EQ(key_file_kind(fixture_path("no-such-file")), KeyFileKind::CannotOpen);
}

TEST(KeyFileKind, Names) {
    const char *names[] = {"unable to open file",
                           "not a private key",
                           "SSH1 private key",
                           "Ravok SSH2 private key",
                           "OpenSSH SSH2 private key",
                           "ssh.com SSH2 private key",
                           "OpenSSH SSH2 private key (new format)",
                           "PKCS#8 private key"};
    for (int k = 0; k < 8; k++)
        EXPECT_STREQ(key_file_kind_name(k), names[k]);
    EXPECT_STREQ(key_file_kind_name(8), "INTERNAL ERROR");
    EXPECT_STREQ(key_file_kind_name(-1), "INTERNAL ERROR");
}

// Every byte value as the last character of a group: the alphabet's 64
// decode to their index, "=" pads, everything else is refused.
TEST(KeyFileBase64, EveryCharacter) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; c++) {
        SecretBytes out;
        std::string line = std::string("AAA") + char(c);
        bool ok = base64_decode_line(line, out);
        size_t at = alphabet.find(char(c));
        if (c == '=') {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out.size(), 2u);
        } else if (at == std::string::npos || c == 0) {
            EXPECT_FALSE(ok) << c;
        } else {
            ASSERT_TRUE(ok) << c;
            ASSERT_EQ(out.size(), 3u);
            EXPECT_EQ(out[2], at) << c;
        }
    }
    // 49 bytes: one full line of 48 and a line with one padded group.
    SecretBytes out;
    EXPECT_EQ(base64_encode_lines(to_bytes(std::string(49, 'x')), out), 2u);
    std::string want;
    for (int i = 0; i < 16; i++)
        want += "eHh4";
    EXPECT_EQ(std::string(out.begin(), out.end()), want + "\neA==\n");
}

// --- SSH-2 fixtures

struct Ssh2Fixture {
    const char *file;
    const char *pub;  // ssh-keygen's public line for the same key
    const char *algorithm;
    bool encrypted;
    int version;
    bool hash;
    const char *comment;
};

const Ssh2Fixture SSH2_FIXTURES[] = {
    {"rsa2048.rvk", "rsa2048.pem.pub", "ssh-rsa", false, 2, false, "rsa2048 fixture"},
    {"rsa2048-enc.rvk", "rsa2048.pem.pub", "ssh-rsa", true, 2, false, "rsa2048 fixture"},
    {"dsa1024.rvk", "dsa1024.pem.pub", "ssh-dss", false, 2, false, "dsa1024 fixture"},
    {"dsa1024-enc.rvk", "dsa1024.pem.pub", "ssh-dss", true, 2, false, "dsa1024 fixture"},
    {"rsa2048b-enc.rvk", "rsa2048b.pem.pub", "ssh-rsa", true, 2, false, "rsa2048 second"},
    {"rsa2048-v1.rvk", "rsa2048.pem.pub", "ssh-rsa", false, 1, false, "rsa2048 fixture"},
    {"rsa2048-v1-hash.rvk", "rsa2048.pem.pub", "ssh-rsa", false, 1, true, "rsa2048 fixture"},
    {"dsa1024-v1-enc.rvk", "dsa1024.pem.pub", "ssh-dss", true, 1, false, "dsa1024 fixture"},
    {"dsa1024-ctrl.rvk", "dsa1024.pem.pub", "ssh-dss", false, 2, false, "k \033]0;x\007\033[2J"},
    // The newer algorithms, from keys ssh-keygen made.
    {"ed25519.rvk", "ed25519.pub", "ssh-ed25519", false, 2, false, "ed25519 fixture"},
    {"ed25519-enc.rvk", "ed25519.pub", "ssh-ed25519", true, 2, false, "ed25519 fixture"},
    {"ecdsa256.rvk", "ecdsa256.pub", "ecdsa-sha2-nistp256", false, 2, false, "ecdsa256 fixture"},
    {"ecdsa256-enc.rvk", "ecdsa256.pub", "ecdsa-sha2-nistp256", true, 2, false, "ecdsa256 fixture"},
    {"ecdsa384.rvk", "ecdsa384.pub", "ecdsa-sha2-nistp384", false, 2, false, "ecdsa384 fixture"},
    {"ecdsa384-enc.rvk", "ecdsa384.pub", "ecdsa-sha2-nistp384", true, 2, false, "ecdsa384 fixture"},
    {"ecdsa521.rvk", "ecdsa521.pub", "ecdsa-sha2-nistp521", false, 2, false, "ecdsa521 fixture"},
    {"ecdsa521-enc.rvk", "ecdsa521.pub", "ecdsa-sha2-nistp521", true, 2, false, "ecdsa521 fixture"},
};

class Ssh2FixtureTest : public ::testing::TestWithParam<Ssh2Fixture> {};

TEST_P(Ssh2FixtureTest, LoadsAsSshKeygenSeesIt) {
    const Ssh2Fixture &f = GetParam();
    std::string path = fixture_path(f.file);
    std::string want_blob = openssh_public_blob(f.pub);
    int notices = 0;
    KeyFileNotices count{.old_format = [&] { notices++; }};

    std::string comment;
    EXPECT_EQ(ssh2_key_is_encrypted(path, &comment), f.encrypted);
    EXPECT_EQ(comment, f.comment);

    PublicKeyResult pub = ssh2_key_load_public(path);
    ASSERT_TRUE(pub.ok) << pub.error;
    EXPECT_EQ(pub.blob, want_blob);
    EXPECT_EQ(pub.algorithm, f.algorithm);
    EXPECT_EQ(pub.comment, f.comment);

    Passphrase pass = f.encrypted ? Passphrase(FIXTURE_PASSPHRASE) : std::nullopt;
    Ssh2LoadResult got = ssh2_key_load(path, pass, count);
    ASSERT_EQ(got.status, KeyLoadStatus::Loaded) << got.error;
    ASSERT_TRUE(got.key && *got.key);
    EXPECT_EQ(notices, f.version == 1 ? 1 : 0);
    EXPECT_EQ(got.key->public_blob(), want_blob);
    EXPECT_STREQ(got.key->alg().name, f.algorithm);
    EXPECT_EQ(got.key->comment(), f.comment);
    std::string sig = got.key->sign("data to sign");
    EXPECT_TRUE(got.key->verify(sig, "data to sign"));
    EXPECT_FALSE(got.key->verify(sig, "data to sign!"));
}

TEST_P(Ssh2FixtureTest, PassphraseRules) {
    const Ssh2Fixture &f = GetParam();
    std::string path = fixture_path(f.file);
    if (f.encrypted) {
        for (Passphrase wrong : {Passphrase(""), Passphrase("fixture-pas"), Passphrase("fixture-pass ")}) {
            Ssh2LoadResult got = ssh2_key_load(path, wrong);
            EXPECT_EQ(got.status, KeyLoadStatus::WrongPassphrase);
            EXPECT_EQ(got.error, "wrong passphrase");
            EXPECT_FALSE(got.key);
        }
        Ssh2LoadResult none = ssh2_key_load(path, std::nullopt);
        EXPECT_EQ(none.status, KeyLoadStatus::Failed);
        EXPECT_EQ(none.error, "file format error");
    } else {
        // The passphrase is not part of the MAC key of a clear file.
        for (Passphrase any : {Passphrase(std::nullopt), Passphrase(""), Passphrase("whatever")})
            EXPECT_EQ(ssh2_key_load(path, any).status, KeyLoadStatus::Loaded);
    }
}

// The writer is deterministic: the loaded key written again gives the
// committed file byte for byte.
TEST_P(Ssh2FixtureTest, WriterReproducesTheFile) {
    const Ssh2Fixture &f = GetParam();
    Passphrase pass = f.encrypted ? Passphrase(FIXTURE_PASSPHRASE) : std::nullopt;
    Ssh2LoadResult got = ssh2_key_load(fixture_path(f.file), pass);
    ASSERT_TRUE(got.key);
    SecretBytes again = ssh2_key_format(*got.key, pass, f.version, f.hash);
    EXPECT_EQ(std::string(again.begin(), again.end()), read_file(fixture_path(f.file)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ssh2FixtureTest, ::testing::ValuesIn(SSH2_FIXTURES),
                         [](const auto &info) {
                             std::string n = info.param.file;
                             for (char &c : n)
                                 if (!isalnum(uint8_t(c)))
                                     c = '_';
                             return n;
                         });

// --- SSH-1 fixtures

struct Ssh1Fixture {
    const char *file;
    const char *pub;
    bool encrypted;
    const char *comment;
};

const Ssh1Fixture SSH1_FIXTURES[] = {
    {"rsa1.key", "rsa1.key.pub", false, "rsa1 fixture"},                // ssh-keygen1
    {"rsa1-enc.key", "rsa1-enc.key.pub", true, "rsa1 encrypted fixture"},  // ssh-keygen1
    {"rsa2048-ssh1-enc.key", "rsa2048-ssh1-enc.key.pub", true, "rsa2048 as ssh1"},  // ours
};

class Ssh1FixtureTest : public ::testing::TestWithParam<Ssh1Fixture> {};

TEST_P(Ssh1FixtureTest, LoadsAsSshKeygen1SeesIt) {
    const Ssh1Fixture &f = GetParam();
    std::string path = fixture_path(f.file);
    Ssh1PublicLine want = ssh1_public_line(read_file(fixture_path(f.pub)));
    // ssh-keygen1 -y leaves the comment out.
    if (!want.comment.empty()) {
        EXPECT_EQ(want.comment, f.comment);
    }

    std::string comment;
    EXPECT_EQ(ssh1_key_is_encrypted(path, &comment), f.encrypted);
    EXPECT_EQ(comment, f.comment);

    Ssh1LoadResult got = ssh1_key_load(path, f.encrypted ? FIXTURE_PASSPHRASE : "");
    ASSERT_EQ(got.status, KeyLoadStatus::Loaded) << got.error;
    const RSAKey &key = *got.key;
    EXPECT_EQ(bn_decimal(key.modulus), want.modulus);
    EXPECT_EQ(bn_decimal(key.exponent), want.exponent);
    EXPECT_EQ(std::to_string(key.bits), want.bits);
    EXPECT_EQ(key.bytes, (key.bits + 7) / 8);
    EXPECT_EQ(key.comment, f.comment);

    PublicKeyResult pub = ssh1_key_load_public(path);
    ASSERT_TRUE(pub.ok) << pub.error;
    EXPECT_EQ(pub.blob, rsa1_public_blob(&key));
    EXPECT_EQ(pub.comment, f.comment);

    // The private half works: what the public half encrypts comes back.
    Bignum m = bn_from_bytes(reinterpret_cast<const unsigned char *>("challenge"), 9);
    EXPECT_EQ(rsa_private_op(bn_modpow(m, key.exponent, key.modulus), &key), m);

    if (f.encrypted) {
        Ssh1LoadResult wrong = ssh1_key_load(path, "not the passphrase");
        EXPECT_EQ(wrong.status, KeyLoadStatus::WrongPassphrase);
        EXPECT_EQ(wrong.error, "wrong passphrase");
        EXPECT_FALSE(wrong.key);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ssh1FixtureTest, ::testing::ValuesIn(SSH1_FIXTURES), [](const auto &info) {
    std::string n = info.param.file;
    for (char &c : n)
        if (!isalnum(uint8_t(c)))
            c = '_';
    return n;
});

TEST(Ssh1Writer, RoundTrips) {
    Ssh1LoadResult from = ssh1_key_load(fixture_path("rsa1.key"), "");
    ASSERT_TRUE(from.key);
    const uint8_t check[2] = {0x5a, 0xa5};
    for (const char *pass : {"", "another passphrase"}) {
        SecretBytes file = ssh1_key_format(*from.key, pass, check);
        std::string comment;
        EXPECT_EQ(ssh1_key_data_is_encrypted(secret_span(file), &comment), *pass != 0);
        Ssh1LoadResult back = ssh1_key_parse(secret_span(file), pass);
        ASSERT_EQ(back.status, KeyLoadStatus::Loaded) << back.error;
        EXPECT_EQ(back.key->modulus, from.key->modulus);
        EXPECT_EQ(back.key->private_exponent, from.key->private_exponent);
        EXPECT_EQ(back.key->p, from.key->p);
        EXPECT_EQ(back.key->iqmp, from.key->iqmp);
        EXPECT_EQ(back.key->comment, "rsa1 fixture");
        if (*pass) {
            EXPECT_EQ(ssh1_key_parse(secret_span(file), "other").status, KeyLoadStatus::WrongPassphrase);
        }
    }
}

// --- damaged SSH-2 files

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}
std::string join_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}
int find_header(const std::vector<std::string> &lines, const std::string &name) {
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].rfind(name + ": ", 0) == 0)
            return int(i);
    return -1;
}

using Edit = std::function<void(std::vector<std::string> &)>;

Edit set_value(const std::string &name, const std::string &value) {
    return [=](std::vector<std::string> &l) { l[find_header(l, name)] = name + ": " + value; };
}
Edit set_line(const std::string &after, int offset, const std::string &text) {
    return [=](std::vector<std::string> &l) { l[find_header(l, after) + offset] = text; };
}
Edit edit_line(const std::string &after, int offset, std::function<void(std::string &)> fn) {
    return [=](std::vector<std::string> &l) { fn(l[find_header(l, after) + offset]); };
}

struct DamagedSsh2 {
    const char *what;
    const char *base;  // fixture
    Edit edit;
    KeyLoadStatus status;
    const char *error;
};

TEST(Ssh2KeyFile, DamagedFiles) {
    const auto F = KeyLoadStatus::Failed;
    const char *FORMAT = "file format error";
    const DamagedSsh2 cases[] = {
        // Line counts that wrap when multiplied by 48 in 32 bits, negative
        // ones, and ones that wrap to the right count.
        {"public count 89478486", "rsa2048.rvk", set_value("Public-Lines", "89478486"), F, FORMAT},
        {"public count -1", "rsa2048.rvk", set_value("Public-Lines", "-1"), F, FORMAT},
        {"public count 2147483647", "rsa2048.rvk", set_value("Public-Lines", "2147483647"), F, FORMAT},
        {"public count 2^32+6", "rsa2048.rvk", set_value("Public-Lines", "4294967302"), F, FORMAT},
        {"public count 2^64+6", "rsa2048.rvk", set_value("Public-Lines", "18446744073709551622"), F, FORMAT},
        {"public count empty", "rsa2048.rvk", set_value("Public-Lines", ""), F, FORMAT},
        {"public count +6", "rsa2048.rvk", set_value("Public-Lines", "+6"), F, FORMAT},
        {"public count 6x", "rsa2048.rvk", set_value("Public-Lines", "6x"), F, FORMAT},
        {"public count 7", "rsa2048.rvk", set_value("Public-Lines", "7"), F, FORMAT},
        {"private count 89478486", "rsa2048.rvk", set_value("Private-Lines", "89478486"), F, FORMAT},
        {"private count -1", "rsa2048-enc.rvk", set_value("Private-Lines", "-1"), F, FORMAT},
        {"private count 2147483647", "rsa2048-enc.rvk", set_value("Private-Lines", "2147483647"), F, FORMAT},
        {"private count 2^32+14", "rsa2048.rvk", set_value("Private-Lines", "4294967310"), F, FORMAT},
        {"private count one short", "rsa2048.rvk", set_value("Private-Lines", "13"), F, FORMAT},
        {"private count one over", "rsa2048.rvk", set_value("Private-Lines", "15"), F, FORMAT},
        // Base64 lines.
        {"line of 68", "rsa2048.rvk", edit_line("Public-Lines", 1, [](std::string &s) { s += "AAAA"; }), F, FORMAT},
        {"line of 63", "rsa2048.rvk", edit_line("Public-Lines", 1, [](std::string &s) { s.pop_back(); }), F, FORMAT},
        {"bad character", "rsa2048.rvk", edit_line("Private-Lines", 2, [](std::string &s) { s[10] = '*'; }), F,
         FORMAT},
        {"padding inside a group", "rsa2048.rvk", edit_line("Private-Lines", 2, [](std::string &s) { s[6] = '='; }),
         F, FORMAT},
        // Headers.
        {"version 3", "rsa2048.rvk", set_line("Encryption", -1, "Ravok-User-Key-File-3: ssh-rsa"), F,
         "not a Ravok SSH-2 private key"},
        {"first line no header", "rsa2048.rvk", set_line("Encryption", -1, "Ravok-User-Key-File-2 ssh-rsa"), F,
         "not a Ravok SSH-2 private key"},
        {"unknown algorithm", "rsa2048.rvk", set_line("Encryption", -1, "Ravok-User-Key-File-2: ssh-foo"), F, FORMAT},
        // The name is the key's type, which the public blob begins with.
        {"signature name", "rsa2048.rvk", set_line("Encryption", -1, "Ravok-User-Key-File-2: rsa-sha2-512"), F,
         FORMAT},
        {"another key type", "ed25519.rvk", set_line("Encryption", -1, "Ravok-User-Key-File-2: ecdsa-sha2-nistp256"),
         F, FORMAT},
        {"unknown cipher", "rsa2048-enc.rvk", set_value("Encryption", "aes128-cbc"), F, FORMAT},
        {"name of 40", "rsa2048.rvk", set_line("Comment", 0, std::string(40, 'C') + ": x"), F, FORMAT},
        {"no space", "rsa2048.rvk", set_line("Comment", 0, "Comment:x"), F, FORMAT},
        {"no MAC", "rsa2048.rvk", set_line("Private-MAC", 0, ""), F, FORMAT},
        {"hash in version 2", "rsa2048.rvk", edit_line("Private-MAC", 0, [](std::string &s) {
             s.replace(0, 11, "Private-Hash");
         }),
         F, FORMAT},
        {"hash for DSA", "dsa1024-v1-enc.rvk", edit_line("Private-MAC", 0, [](std::string &s) {
             s.replace(0, 11, "Private-Hash");
         }),
         F, FORMAT},
        // The check.
        {"MAC upper case", "rsa2048.rvk", edit_line("Private-MAC", 0, [](std::string &s) {
             for (size_t i = 13; i < s.size(); i++)
                 s[i] = char(toupper(s[i]));
         }),
         F, "MAC failed"},
        {"MAC short", "rsa2048.rvk", edit_line("Private-MAC", 0, [](std::string &s) { s.pop_back(); }), F,
         "MAC failed"},
        {"hash altered", "rsa2048-v1-hash.rvk", edit_line("Private-Hash", 0, [](std::string &s) {
             s.back() = s.back() == '0' ? '1' : '0';
         }),
         F, "MAC failed"},
        {"comment altered", "rsa2048.rvk", set_value("Comment", "rsa2048 fixturE"), F, "MAC failed"},
        {"private altered", "rsa2048.rvk", edit_line("Private-Lines", 3, [](std::string &s) {
             s[5] = s[5] == 'A' ? 'B' : 'A';
         }),
         F, "MAC failed"},
        {"encrypted MAC altered", "rsa2048-enc.rvk", edit_line("Private-MAC", 0, [](std::string &s) {
             s.back() = s.back() == '0' ? '1' : '0';
         }),
         KeyLoadStatus::WrongPassphrase, "wrong passphrase"},
        {"encrypted not whole blocks", "rsa2048-enc.rvk",
         [](std::vector<std::string> &l) {
             int at = find_header(l, "Private-Lines");
             l[at] = "Private-Lines: " + std::to_string(std::stoi(l[at].substr(15)) + 1);
             l.insert(l.begin() + find_header(l, "Private-MAC"), "AAAA");
         },
         F, FORMAT},
    };
    for (const DamagedSsh2 &c : cases) {
        std::vector<std::string> lines = split_lines(read_file(fixture_path(c.base)));
        c.edit(lines);
        std::vector<uint8_t> file = to_bytes(join_lines(lines));
        Ssh2LoadResult got = ssh2_key_parse(file, FIXTURE_PASSPHRASE);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_FALSE(got.key) << c.what;
    }
}

TEST(Ssh2KeyFile, PublicHalfOfDamagedFiles) {
    for (const char *count : {"89478486", "-1", "2147483647", "4294967302", "0x6"}) {
        std::vector<std::string> lines = split_lines(read_file(fixture_path("dsa1024.rvk")));
        set_value("Public-Lines", count)(lines);
        std::vector<uint8_t> file = to_bytes(join_lines(lines));
        PublicKeyResult pub = ssh2_key_parse_public(file);
        EXPECT_FALSE(pub.ok) << count;
        EXPECT_EQ(pub.error, "file format error") << count;
    }
}

// A well-formed file whose MAC is right but whose key is not consistent.
TEST(Ssh2KeyFile, InconsistentKeyIsRefused) {
    PublicKeyResult pub = ssh2_key_load_public(fixture_path("rsa2048.rvk"));
    ASSERT_TRUE(pub.ok);
    std::string priv;
    WireWriter w(priv);
    w.mpint("\x01").mpint("\x02").mpint("\x03").mpint("\x01");
    std::string mac = key_file_check_text({.version = 2,
                                           .hash = false,
                                           .algorithm = "ssh-rsa",
                                           .encryption = "none",
                                           .comment = "c",
                                           .public_blob = to_bytes(pub.blob),
                                           .private_blob = to_bytes(priv),
                                           .passphrase = std::nullopt});
    SecretBytes publines, privlines;
    size_t np = base64_encode_lines(to_bytes(pub.blob), publines);
    size_t nq = base64_encode_lines(to_bytes(priv), privlines);
    std::string text = "Ravok-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: c\nPublic-Lines: " +
                       std::to_string(np) + "\n" + std::string(publines.begin(), publines.end()) +
                       "Private-Lines: " + std::to_string(nq) + "\n" + std::string(privlines.begin(), privlines.end()) +
                       "Private-MAC: " + mac + "\n";
    Ssh2LoadResult got = ssh2_key_parse(to_bytes(text), std::nullopt);
    EXPECT_EQ(got.status, KeyLoadStatus::Failed);
    EXPECT_EQ(got.error, "createkey failed");
}

// Line ends: LF, CR LF, CR alone and LF CR all end one line.
TEST(Ssh2KeyFile, LineEnds) {
    std::string text = read_file(fixture_path("dsa1024-enc.rvk"));
    for (const char *end : {"\r\n", "\r", "\n\r"}) {
        std::string t;
        for (char c : text)
            t += c == '\n' ? std::string(end) : std::string(1, c);
        Ssh2LoadResult got = ssh2_key_parse(to_bytes(t), FIXTURE_PASSPHRASE);
        EXPECT_EQ(got.status, KeyLoadStatus::Loaded) << got.error;
    }
}

// Every prefix of a file fails cleanly; none loads, none reads past its end.
TEST(Ssh2KeyFile, EveryTruncationFails) {
    for (const char *name : {"rsa2048.rvk", "dsa1024-enc.rvk", "rsa2048-v1-hash.rvk"}) {
        std::string text = read_file(fixture_path(name));
        // Up to the last digit of the MAC: the line end after it is optional.
        size_t whole = text.size() - 1;
        for (size_t n = 0; n < whole; n++) {
            std::vector<uint8_t> file(text.begin(), text.begin() + long(n));
            Ssh2LoadResult got = ssh2_key_parse(file, FIXTURE_PASSPHRASE);
            ASSERT_EQ(got.status, n > text.size() - 42 && std::string(name).find("enc") != std::string::npos
                                      ? KeyLoadStatus::WrongPassphrase
                                      : KeyLoadStatus::Failed)
                << name << " cut at " << n << ": " << got.error;
            PublicKeyResult pub = ssh2_key_parse_public(file);
            std::string comment;
            ssh2_key_data_is_encrypted(file, &comment);
            (void)pub;
        }
        std::vector<uint8_t> file(text.begin(), text.begin() + long(whole));
        EXPECT_EQ(ssh2_key_parse(file, FIXTURE_PASSPHRASE).status, KeyLoadStatus::Loaded) << name;
    }
}

TEST(Ssh2KeyFile, Errors) {
    EXPECT_EQ(ssh2_key_load(fixture_path("no-such-file"), std::nullopt).error, "can't open file");
    EXPECT_EQ(ssh2_key_load_public(fixture_path("no-such-file")).error, "can't open file");
    EXPECT_EQ(ssh2_key_load(fixture_path("rsa1.key"), std::nullopt).error, "not a Ravok SSH-2 private key");
    std::string comment = "x";
    EXPECT_FALSE(ssh2_key_is_encrypted(fixture_path("rsa1-enc.key"), &comment));
    EXPECT_EQ(comment, "");
    // A file that is too big for any key is damaged, whatever it holds.
    std::string big = read_file(fixture_path("rsa2048.rvk")) + std::string(KF2_FILE_MAX, '\n');
    EXPECT_EQ(ssh2_key_parse(to_bytes(big), std::nullopt).error, "file format error");
    // Encrypted but the third line is no Comment header: said to be encrypted.
    std::vector<uint8_t> odd = to_bytes("Ravok-User-Key-File-2: ssh-rsa\nEncryption: none\nComent: x\n");
    EXPECT_TRUE(ssh2_key_data_is_encrypted(odd, &comment));
}

// --- damaged SSH-1 files

// Offsets in an SSH-1 key file, found by walking it here.
struct Ssh1Layout {
    size_t modulus, exponent, comment_length, comment, sealed;
    size_t private_end;  // after p (meaningful in a clear file)
};
Ssh1Layout ssh1_layout(const std::vector<uint8_t> &f) {
    auto number_len = [&](size_t at) { return 2 + (size_t(f[at] << 8 | f[at + 1]) + 7) / 8; };
    Ssh1Layout l;
    l.modulus = 42;
    l.exponent = l.modulus + number_len(l.modulus);
    l.comment_length = l.exponent + number_len(l.exponent);
    l.comment = l.comment_length + 4;
    l.sealed = l.comment + get_uint32_be(&f[l.comment_length]);
    l.private_end = l.sealed + 4;
    for (int i = 0; i < 4 && l.private_end + 2 <= f.size(); i++)
        l.private_end += number_len(l.private_end);
    return l;
}

using ByteEdit = std::function<void(std::vector<uint8_t> &, const Ssh1Layout &)>;

struct DamagedSsh1 {
    const char *what;
    const char *base;
    ByteEdit edit;
    KeyLoadStatus status;
    const char *error;
};

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v) { put_uint32_be(&f[at], v); }

TEST(Ssh1KeyFile, DamagedFiles) {
    const auto F = KeyLoadStatus::Failed;
    const char *FORMAT = "file format error";
    const DamagedSsh1 cases[] = {
        // Comment lengths past the end of the file.
        {"comment length ffffffff", "rsa1.key",
         [](auto &f, auto &l) { put32(f, l.comment_length, 0xffffffff); }, F, FORMAT},
        {"comment length 7fffffff", "rsa1-enc.key",
         [](auto &f, auto &l) { put32(f, l.comment_length, 0x7fffffff); }, F, FORMAT},
        {"comment length one past the end", "rsa1-enc.key",
         [](auto &f, auto &l) { put32(f, l.comment_length, uint32_t(f.size() - l.comment + 1)); }, F, FORMAT},
        {"comment to the end", "rsa1.key",
         [](auto &f, auto &l) { put32(f, l.comment_length, uint32_t(f.size() - l.comment)); }, F, FORMAT},
        // The fixed header.
        {"signature", "rsa1.key", [](auto &f, auto &) { f[30] = '2'; }, F, "not an SSH-1 RSA file"},
        {"zero byte", "rsa1.key", [](auto &f, auto &) { f[32] = 1; }, F, FORMAT},
        {"cipher 1", "rsa1.key", [](auto &f, auto &) { f[33] = 1; }, F, FORMAT},
        {"cipher 2", "rsa1-enc.key", [](auto &f, auto &) { f[33] = 2; }, F, FORMAT},
        {"reserved", "rsa1.key", [](auto &f, auto &) { f[37] = 1; }, F, FORMAT},
        {"modulus bits ffff", "rsa1.key", [](auto &f, auto &l) { f[l.modulus] = f[l.modulus + 1] = 0xff; }, F,
         FORMAT},
        {"modulus zero", "rsa1.key",
         [](auto &f, auto &l) { std::fill(f.begin() + long(l.modulus + 2), f.begin() + long(l.exponent), 0); }, F,
         FORMAT},
        // The sealed part.
        {"not whole blocks", "rsa1-enc.key", [](auto &f, auto &) { f.pop_back(); }, F, FORMAT},
        // Unencrypted: damage, not a passphrase to ask again for.
        {"check bytes", "rsa1.key", [](auto &f, auto &l) { f[l.sealed + 2] ^= 1; }, F, FORMAT},
        {"d bits ffff", "rsa1.key", [](auto &f, auto &l) { f[l.sealed + 4] = f[l.sealed + 5] = 0xff; }, F, FORMAT},
        {"no private numbers", "rsa1.key", [](auto &f, auto &l) { f.resize(l.sealed + 4); }, F, FORMAT},
        {"inconsistent", "rsa1.key", [](auto &f, auto &l) { f[l.sealed + 10] ^= 1; }, F, "rsa_verify failed"},
        // Length: everything after the signature is shorter than 16384.
        {"remainder 16384", "rsa1.key", [](auto &f, auto &) { f.resize(32 + 16384, 0); }, F, "error reading file"},
        {"remainder 16383", "rsa1.key", [](auto &f, auto &) { f.resize(32 + 16383, 0); }, KeyLoadStatus::Loaded,
         ""},
    };
    for (const DamagedSsh1 &c : cases) {
        std::vector<uint8_t> file = fixture_bytes(c.base);
        Ssh1Layout layout = ssh1_layout(file);
        c.edit(file, layout);
        file.shrink_to_fit();
        bool encrypted = std::string(c.base).find("enc") != std::string::npos;
        Ssh1LoadResult got = ssh1_key_parse(file, encrypted ? FIXTURE_PASSPHRASE : "");
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_EQ(bool(got.key), c.status == KeyLoadStatus::Loaded) << c.what;
        std::string comment;
        ssh1_key_data_is_encrypted(file, &comment);
        ssh1_key_parse_public(file);
    }
}

TEST(Ssh1KeyFile, EveryTruncationFails) {
    for (const char *name : {"rsa1.key", "rsa1-enc.key"}) {
        std::vector<uint8_t> whole = fixture_bytes(name);
        Ssh1Layout l = ssh1_layout(whole);
        for (size_t n = 0; n < whole.size(); n++) {
            std::vector<uint8_t> file(whole.begin(), whole.begin() + long(n));
            Ssh1LoadResult got = ssh1_key_parse(file, FIXTURE_PASSPHRASE);
            // A cut in the padding still leaves every number: the clear file
            // loads from there on; the encrypted one is no whole blocks.
            bool loads = std::string(name) == "rsa1.key" && n >= l.private_end;
            if (!loads) {
                ASSERT_NE(got.status, KeyLoadStatus::Loaded) << name << " cut at " << n;
            }
            PublicKeyResult pub = ssh1_key_parse_public(file);
            EXPECT_EQ(pub.ok, n >= l.comment_length) << name << " cut at " << n;
        }
    }
}

TEST(Ssh1KeyFile, Errors) {
    EXPECT_EQ(ssh1_key_load(fixture_path("no-such-file"), "").error, "can't open file");
    EXPECT_EQ(ssh1_key_load_public(fixture_path("no-such-file")).error, "can't open file");
    EXPECT_EQ(ssh1_key_load(fixture_path("rsa2048.rvk"), "").error, "not an SSH-1 RSA file");
    std::string comment = "x";
    EXPECT_FALSE(ssh1_key_is_encrypted(fixture_path("rsa2048-enc.rvk"), &comment));
    EXPECT_EQ(comment, "");
}

// --- PEM

TEST(PemKey, ReadsSshKeygensKeys) {
    for (auto [pem, pub] : {std::pair{"rsa2048.pem", "rsa2048.pem.pub"}, {"dsa1024.pem", "dsa1024.pem.pub"}}) {
        Ssh2LoadResult got = pem_key_load(fixture_path(pem), std::nullopt, "c");
        ASSERT_TRUE(got.key) << got.error;
        EXPECT_EQ(got.key->public_blob(), openssh_public_blob(pub));
        std::string sig = got.key->sign("x");
        EXPECT_TRUE(got.key->verify(sig, "x"));
    }
}

// PKCS #1 allows either prime first; this program keeps p > q. A key
// written with the smaller prime first is read into that order, with the
// inverse made to match.
std::string der_length(size_t n) {
    if (n < 128)
        return std::string(1, char(n));
    std::string b;
    for (; n; n >>= 8)
        b.insert(b.begin(), char(n & 0xff));
    return std::string(1, char(0x80 | b.size())) + b;
}
std::string der_integer(const Bignum &v) {
    std::string b = bn_to_bytes(v);
    if (b.empty() || (uint8_t(b[0]) & 0x80))
        b.insert(b.begin(), '\0');
    return "\x02" + der_length(b.size()) + b;
}
std::string test_base64_lines(const std::string &data) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t w = uint32_t(uint8_t(data[i])) << 16;
        size_t n = std::min<size_t>(3, data.size() - i);
        if (n > 1)
            w |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (n > 2)
            w |= uint8_t(data[i + 2]);
        line += a[w >> 18 & 63];
        line += a[w >> 12 & 63];
        line += n > 1 ? a[w >> 6 & 63] : '=';
        line += n > 2 ? a[w & 63] : '=';
        if (line.size() == 64) {
            out += line + "\n";
            line.clear();
        }
    }
    return out + (line.empty() ? "" : line + "\n");
}

TEST(PemKey, SmallerPrimeFirst) {
    std::string error;
    std::optional<RSAKey> key = pem_rsa_key(fixture_bytes("rsa2048.pem"), "c", &error);
    ASSERT_TRUE(key) << error;
    ASSERT_GT(key->p, key->q);
    Bignum pm1 = key->p, qm1 = key->q;
    bn_decrement(pm1);
    bn_decrement(qm1);
    std::string body = der_integer(Bignum(0)) + der_integer(key->modulus) + der_integer(key->exponent) +
                       der_integer(key->private_exponent) + der_integer(key->q) + der_integer(key->p) +
                       der_integer(bn_mod(key->private_exponent, qm1)) +
                       der_integer(bn_mod(key->private_exponent, pm1)) + der_integer(bn_modinv(key->p, key->q));
    std::string der = "\x30" + der_length(body.size()) + body;
    std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n" + test_base64_lines(der) + "-----END RSA PRIVATE KEY-----\n";
    std::optional<RSAKey> swapped = pem_rsa_key(to_bytes(pem), "c", &error);
    ASSERT_TRUE(swapped) << error;
    EXPECT_EQ(swapped->p, key->p);
    EXPECT_EQ(swapped->q, key->q);
    EXPECT_EQ(swapped->iqmp, key->iqmp);
    Ssh2LoadResult two = pem_key_parse(to_bytes(pem), std::nullopt);
    ASSERT_TRUE(two.key) << two.error;
    EXPECT_EQ(two.key->public_blob(), openssh_public_blob("rsa2048.pem.pub"));
}

TEST(PemKey, DamagedFiles) {
    for (const char *name : {"rsa2048.pem", "dsa1024.pem"}) {
        std::vector<uint8_t> whole = fixture_bytes(name);
        for (size_t n = 0; n + 1 < whole.size(); n++) {
            std::vector<uint8_t> file(whole.begin(), whole.begin() + long(n));
            ASSERT_FALSE(pem_key_parse(file, std::nullopt).key) << name << " cut at " << n;
        }
    }
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"-----BEGIN RSA PRIVATE KEY-----\nMAA=\n-----END RSA PRIVATE KEY-----\n", "file format error"},
        // An INTEGER with a five-byte length, and one with a negative value.
        {"-----BEGIN RSA PRIVATE KEY-----\nMAcChQAAAAAB\n-----END RSA PRIVATE KEY-----\n", "file format error"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMAMCAf8=\n-----END RSA PRIVATE KEY-----\n", "file format error"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMAMCAf8=\n", "file format error"},
        {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nMAA=\n"
         "-----END RSA PRIVATE KEY-----\n",
         "file format error"},
        {"-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n", "unsupported PEM key type"},
        {"hello\n", "not a PEM private key"},
    };
    for (const Case &c : cases) {
        Ssh2LoadResult got = pem_key_parse(to_bytes(c.text), std::nullopt);
        EXPECT_FALSE(got.key) << c.text;
        EXPECT_EQ(got.error, c.error) << c.text;
    }
}

}  // namespace
