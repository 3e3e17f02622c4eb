// Other programs' private key files: every fixture ssh-keygen and OpenSSL
// made (OpenSSH's own format, PEM, PKCS #8; every algorithm; clear and
// encrypted) loads as ssh-keygen sees the key and signs; wrong passphrases
// and damaged files give the texts users see, and nothing is read past the
// end of a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/sshalgs.h"
#include "keyfixtures.h"
#include "keys/keyfile.h"
#include "keys/opensshkey.h"
#include "keys/pemarmour.h"
#include "keys/pemkey.h"
#include "keys/userkey.h"
#include "opensshfile.h"

namespace {

using K = KeyFileKind;

struct OtherFixture {
    const char *file;
    const char *pub;  // ssh-keygen's public line of the key
    KeyFileKind kind;
    bool encrypted;
    const char *algorithm;
    // The comment before and after decrypting; "" stands for the file's path.
    const char *comment_before, *comment_loaded;
};

const OtherFixture OTHER_FIXTURES[] = {
    // OpenSSH's own format: the comment is inside, readable when clear; an
    // encrypted file's comes from FILE.pub when there is one.
    {"ed25519.key", "ed25519.pub", K::OpenSshNew, false, "ssh-ed25519", "ed25519 fixture", "ed25519 fixture"},
    {"ed25519-enc.key", "ed25519.pub", K::OpenSshNew, true, "ssh-ed25519", "ed25519 fixture", "ed25519 fixture"},
    {"ecdsa256.key", "ecdsa256.pub", K::OpenSshNew, false, "ecdsa-sha2-nistp256", "ecdsa256 fixture",
     "ecdsa256 fixture"},
    {"ecdsa256-enc.key", "ecdsa256.pub", K::OpenSshNew, true, "ecdsa-sha2-nistp256", "", "ecdsa256 fixture"},
    {"ecdsa384.key", "ecdsa384.pub", K::OpenSshNew, false, "ecdsa-sha2-nistp384", "ecdsa384 fixture",
     "ecdsa384 fixture"},
    {"ecdsa384-enc.key", "ecdsa384.pub", K::OpenSshNew, true, "ecdsa-sha2-nistp384", "", "ecdsa384 fixture"},
    {"ecdsa521.key", "ecdsa521.pub", K::OpenSshNew, false, "ecdsa-sha2-nistp521", "ecdsa521 fixture",
     "ecdsa521 fixture"},
    {"ecdsa521-enc.key", "ecdsa521.pub", K::OpenSshNew, true, "ecdsa-sha2-nistp521", "", "ecdsa521 fixture"},
    {"rsa2048-openssh.key", "rsa2048.pub", K::OpenSshNew, false, "ssh-rsa", "rsa2048 fixture", "rsa2048 fixture"},
    {"rsa2048-openssh-enc.key", "rsa2048.pub", K::OpenSshNew, true, "ssh-rsa", "", "rsa2048 fixture"},
    {"dsa1024-openssh.key", "dsa1024.pub", K::OpenSshNew, false, "ssh-dss", "dsa1024 fixture", "dsa1024 fixture"},
    {"dsa1024-openssh-enc.key", "dsa1024.pub", K::OpenSshNew, true, "ssh-dss", "", "dsa1024 fixture"},
    // PEM (PKCS #1, OpenSSL's DSA, SEC1): no comment in the file; FILE.pub's
    // when it names the same key (rsa2048.pem.pub, dsa1024.pem.pub), not
    // when it names another (ecdsa521.pem.pub).
    {"rsa2048.pem", "rsa2048.pub", K::OpenSsh, false, "ssh-rsa", "rsa2048 fixture", "rsa2048 fixture"},
    {"rsa2048-enc.pem", "rsa2048.pub", K::OpenSsh, true, "ssh-rsa", "", ""},
    {"rsa2048-des3.pem", "rsa2048.pub", K::OpenSsh, true, "ssh-rsa", "", ""},
    {"dsa1024.pem", "dsa1024.pub", K::OpenSsh, false, "ssh-dss", "dsa1024 fixture", "dsa1024 fixture"},
    {"dsa1024-enc.pem", "dsa1024.pub", K::OpenSsh, true, "ssh-dss", "", ""},
    {"dsa1024-aes256.pem", "dsa1024.pub", K::OpenSsh, true, "ssh-dss", "", ""},
    {"ecdsa256.pem", "ecdsa256.pub", K::OpenSsh, false, "ecdsa-sha2-nistp256", "", ""},
    {"ecdsa256-enc.pem", "ecdsa256.pub", K::OpenSsh, true, "ecdsa-sha2-nistp256", "ecdsa256 fixture",
     "ecdsa256 fixture"},
    {"ecdsa256-params.pem", "ecdsa256.pub", K::OpenSsh, false, "ecdsa-sha2-nistp256", "", ""},
    {"ecdsa256-nopub.pem", "ecdsa256.pub", K::OpenSsh, false, "ecdsa-sha2-nistp256", "", ""},
    {"ecdsa384.pem", "ecdsa384.pub", K::OpenSsh, false, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa384-enc.pem", "ecdsa384.pub", K::OpenSsh, true, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa384-aes256.pem", "ecdsa384.pub", K::OpenSsh, true, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa521.pem", "ecdsa521.pub", K::OpenSsh, false, "ecdsa-sha2-nistp521", "", ""},
    {"ecdsa521-enc.pem", "ecdsa521.pub", K::OpenSsh, true, "ecdsa-sha2-nistp521", "", ""},
    {"ecdsa521-des3.pem", "ecdsa521.pub", K::OpenSsh, true, "ecdsa-sha2-nistp521", "", ""},
    // PKCS #8, clear and under PBES2 (ssh-keygen: AES-128 and HMAC-SHA-256;
    // OpenSSL: AES-256 with HMAC-SHA-512, triple DES with HMAC-SHA-1).
    {"rsa2048.p8", "rsa2048.pub", K::Pkcs8, false, "ssh-rsa", "", ""},
    {"rsa2048-enc.p8", "rsa2048.pub", K::Pkcs8, true, "ssh-rsa", "rsa2048 fixture", "rsa2048 fixture"},
    {"dsa1024.p8", "dsa1024.pub", K::Pkcs8, false, "ssh-dss", "", ""},
    {"dsa1024-enc.p8", "dsa1024.pub", K::Pkcs8, true, "ssh-dss", "", ""},
    {"ecdsa256.p8", "ecdsa256.pub", K::Pkcs8, false, "ecdsa-sha2-nistp256", "", ""},
    {"ecdsa256-enc.p8", "ecdsa256.pub", K::Pkcs8, true, "ecdsa-sha2-nistp256", "", ""},
    {"ecdsa384.p8", "ecdsa384.pub", K::Pkcs8, false, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa384-enc.p8", "ecdsa384.pub", K::Pkcs8, true, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa384-des3.p8", "ecdsa384.pub", K::Pkcs8, true, "ecdsa-sha2-nistp384", "", ""},
    {"ecdsa521.p8", "ecdsa521.pub", K::Pkcs8, false, "ecdsa-sha2-nistp521", "", ""},
    {"ecdsa521-enc.p8", "ecdsa521.pub", K::Pkcs8, true, "ecdsa-sha2-nistp521", "", ""},
    {"ed25519.p8", "ed25519.pub", K::Pkcs8, false, "ssh-ed25519", "", ""},
    {"ed25519-enc.p8", "ed25519.pub", K::Pkcs8, true, "ssh-ed25519", "", ""},
};

std::string expected_comment(const OtherFixture &f, const char *c) {
    return *c ? std::string(c) : fixture_path(f.file);
}

class OtherFixtureTest : public ::testing::TestWithParam<OtherFixture> {};

TEST_P(OtherFixtureTest, LoadsAsSshKeygenSeesIt) {
    const OtherFixture &f = GetParam();
    std::string path = fixture_path(f.file);
    std::string want_blob = openssh_public_blob(f.pub);
    EXPECT_EQ(key_file_kind(path), f.kind);
    EXPECT_TRUE(user_key_kind_is_ssh2(f.kind));

    std::string comment;
    EXPECT_EQ(user_key_is_encrypted(path, &comment), f.encrypted);
    EXPECT_EQ(comment, expected_comment(f, f.comment_before));

    // The public half: in the clear in OpenSSH's files, from the clear key
    // in PEM, from FILE.pub for an encrypted PEM key.
    PublicKeyResult pub = user_key_load_public(path);
    bool pub_beside = !read_file(path + ".pub").empty();
    if (f.encrypted && f.kind != K::OpenSshNew && !pub_beside) {
        EXPECT_FALSE(pub.ok);
        EXPECT_EQ(pub.error, USERKEY_ERR_NO_PUBLIC);
    } else {
        ASSERT_TRUE(pub.ok) << pub.error;
        EXPECT_EQ(pub.blob, want_blob);
        EXPECT_EQ(pub.algorithm, f.algorithm);
        EXPECT_EQ(pub.comment, expected_comment(f, f.comment_before));
    }

    Passphrase pass = f.encrypted ? Passphrase(FIXTURE_PASSPHRASE) : std::nullopt;
    Ssh2LoadResult got = user_key_load(path, pass);
    ASSERT_EQ(got.status, KeyLoadStatus::Loaded) << got.error;
    ASSERT_TRUE(got.key && *got.key);
    EXPECT_EQ(got.key->public_blob(), want_blob);
    EXPECT_STREQ(got.key->alg().name, f.algorithm);
    EXPECT_EQ(got.key->comment(), expected_comment(f, f.comment_loaded));
    std::string sig = got.key->sign("data to sign");
    EXPECT_TRUE(got.key->verify(sig, "data to sign"));
    EXPECT_FALSE(got.key->verify(sig, "data to sign!"));
}

TEST_P(OtherFixtureTest, PassphraseRules) {
    const OtherFixture &f = GetParam();
    std::string path = fixture_path(f.file);
    if (f.encrypted) {
        for (Passphrase wrong : {Passphrase(""), Passphrase("fixture-pas")}) {
            Ssh2LoadResult got = user_key_load(path, wrong);
            EXPECT_EQ(got.status, KeyLoadStatus::WrongPassphrase) << *wrong;
            EXPECT_EQ(got.error, "wrong passphrase");
            EXPECT_FALSE(got.key);
        }
        Ssh2LoadResult none = user_key_load(path, std::nullopt);
        EXPECT_EQ(none.status, KeyLoadStatus::Failed);
        EXPECT_EQ(none.error, "file format error");
    } else {
        EXPECT_EQ(user_key_load(path, Passphrase("whatever")).status, KeyLoadStatus::Loaded);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OtherFixtureTest, ::testing::ValuesIn(OTHER_FIXTURES), [](const auto &info) {
    std::string n = info.param.file;
    for (char &c : n)
        if (!isalnum(uint8_t(c)))
            c = '_';
    return n;
});

TEST(UserKey, OtherKindsAndMissingFiles) {
    EXPECT_EQ(user_key_load(fixture_path("no-such-file"), std::nullopt).error, "can't open file");
    EXPECT_EQ(user_key_load_public(fixture_path("no-such-file")).error, "can't open file");
    EXPECT_EQ(user_key_load(fixture_path("rsa1.key"), std::nullopt).error, "SSH1 private key");
    EXPECT_EQ(user_key_load_public(fixture_path("rsa2048.pub")).error, "not a private key");
    EXPECT_FALSE(user_key_kind_is_ssh2(K::Ssh1));
    EXPECT_FALSE(user_key_kind_is_ssh2(K::SshCom));
    // This program's own files go through their own reader.
    Ssh2LoadResult ours = user_key_load(fixture_path("ed25519-enc.rvk"), FIXTURE_PASSPHRASE);
    ASSERT_TRUE(ours.key) << ours.error;
    EXPECT_EQ(ours.key->public_blob(), openssh_public_blob("ed25519.pub"));
}

TEST(UserKey, PublicLines) {
    std::string blob, comment;
    EXPECT_TRUE(openssh_public_line(read_file(fixture_path("ed25519.pub")), &blob, &comment));
    EXPECT_EQ(blob, openssh_public_blob("ed25519.pub"));
    EXPECT_EQ(comment, "ed25519 fixture");
    EXPECT_TRUE(openssh_public_line("ssh-ed25519 " + test_base64_encode(blob, 1000).substr(0, 68), &blob, &comment));
    EXPECT_EQ(comment, "");
    // The type must be the blob's; Base64 must be whole; one line only.
    EXPECT_FALSE(openssh_public_line("ssh-rsa " + test_base64_encode(blob, 1000), &blob, &comment));
    EXPECT_FALSE(openssh_public_line("ssh-ed25519 AAAAC3Nza", &blob, &comment));
    EXPECT_FALSE(openssh_public_line("ssh-ed25519", &blob, &comment));
    EXPECT_FALSE(openssh_public_line(read_file(fixture_path("ed25519.pub")) + "x y z\n", &blob, &comment));
}

// Base64 across lines: padding only at the very end.
TEST(UserKey, Base64Text) {
    struct Case {
        const char *text;
        bool ok;
        size_t bytes;
    } cases[] = {{"AAAA", true, 3}, {"AA==", true, 1}, {"AAA=", true, 2}, {"AA==AAAA", false, 0},
                 {"AAA=AAAA", false, 0}, {"A===", false, 0}, {"AAAAA", false, 0}, {"", true, 0},
                 {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==AA", false, 0}};
    for (const Case &c : cases) {
        SecretBytes out;
        EXPECT_EQ(base64_decode_text(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out.size(), c.bytes) << c.text;
        }
    }
}

// --- damaged OpenSSH files

using FileEdit = std::function<void(OpenSshFile &)>;
using SectionEdit = std::function<void(Ed25519Section &)>;

struct DamagedOpenSsh {
    const char *what;
    const char *base;
    FileEdit edit;
    KeyLoadStatus status;
    const char *error;
};

FileEdit section(SectionEdit e, bool keep_padding = false) {
    return [=](OpenSshFile &f) {
        Ed25519Section s = Ed25519Section::parse(f.section);
        e(s);
        f.section = s.bytes(keep_padding);
    };
}

TEST(OpenSshKeyFile, DamagedFiles) {
    const auto F = KeyLoadStatus::Failed;
    const char *FORMAT = "file format error";
    std::string other_pub = openssh_public_blob("ecdsa256.pub");
    const DamagedOpenSsh cases[] = {
        // The outer structure.
        {"magic", "ed25519.key", [](auto &f) { f.magic[5] = 'X'; }, F, FORMAT},
        {"magic without its NUL", "ed25519.key", [](auto &f) { f.magic.pop_back(); }, F, FORMAT},
        {"two keys", "ed25519.key", [](auto &f) { f.count = 2; }, F, FORMAT},
        {"no keys", "ed25519.key", [](auto &f) { f.count = 0; }, F, FORMAT},
        {"unknown cipher", "ed25519-enc.key", [](auto &f) { f.cipher = "chacha20-poly1305@openssh.com"; }, F,
         "unsupported cipher"},
        {"unknown key derivation", "ed25519-enc.key", [](auto &f) { f.kdf = "scrypt"; }, F,
         "unsupported key derivation"},
        {"cipher without key derivation", "ed25519-enc.key", [](auto &f) { f.kdf = "none"; }, F, FORMAT},
        {"clear with key derivation", "ed25519.key", [](auto &f) { f.kdf = "bcrypt"; }, F, FORMAT},
        {"clear with options", "ed25519.key", [](auto &f) { f.kdf_options = "x"; }, F, FORMAT},
        {"rounds 0", "ed25519-enc.key", [](auto &f) { f.kdf_options.replace(f.kdf_options.size() - 4, 4, TestSsh::u32(0)); },
         F, FORMAT},
        {"rounds beyond the bound", "ed25519-enc.key",
         [](auto &f) { f.kdf_options.replace(f.kdf_options.size() - 4, 4, TestSsh::u32(OPENSSH_MAX_ROUNDS + 1)); },
         F, FORMAT},
        {"options longer", "ed25519-enc.key", [](auto &f) { f.kdf_options += "x"; }, F, FORMAT},
        {"empty salt", "ed25519-enc.key", [](auto &f) { f.kdf_options = TestSsh::str("") + TestSsh::u32(16); }, F,
         FORMAT},
        {"encrypted part not whole blocks", "ed25519-enc.key", [](auto &f) { f.section.resize(f.section.size() - 8); },
         F, FORMAT},
        {"clear part not whole blocks", "ed25519.key", [](auto &f) { f.section += "x"; }, F, FORMAT},
        {"unknown key type", "ed25519.key", [](auto &f) { f.public_blob = TestSsh::str("ssh-foo") + TestSsh::str("x"); },
         F, "unsupported key type"},
        {"certificate", "ed25519.key",
         [](auto &f) { f.public_blob = TestSsh::str("ssh-ed25519-cert-v01@openssh.com") + f.public_blob; }, F,
         "unsupported key type"},
        {"public blob not a blob", "ed25519.key", [](auto &f) { f.public_blob = "\xff\xff"; }, F, FORMAT},
        // The private section.
        {"check words differ", "ed25519.key", section([](auto &s) { s.check2 ^= 1; }), F, FORMAT},
        {"padding wrong", "ed25519.key", section([](auto &s) { s.padding.back() ^= 1; }, true), F, FORMAT},
        {"padding of a whole block", "ed25519.key", section([](auto &s) {
             size_t n = s.padding.size() + 8;
             s.padding.clear();
             for (size_t i = 1; i <= n; i++)
                 s.padding += char(i);
         }, true),
         F, FORMAT},
        {"private type differs", "ed25519.key", section([](auto &s) { s.type = "ssh-rsa"; }), F,
         "public and private keys do not match"},
        {"seed does not give the key", "ed25519.key", section([](auto &s) { s.both[3] ^= 1; }), F,
         "createkey failed"},
        {"both halves disagree", "ed25519.key", section([](auto &s) { s.both[40] ^= 1; }), F, "createkey failed"},
        {"private key is another", "ed25519.key",
         [&](auto &f) {
             // The public blob in the clear is a different key of the same type.
             Ed25519Section s = Ed25519Section::parse(f.section);
             std::string pub = s.pub;
             pub[0] ^= 0x40;
             f.public_blob = TestSsh::str("ssh-ed25519") + TestSsh::str(pub);
         },
         F, "public and private keys do not match"},
        {"public of another type", "ed25519.key", [&](auto &f) { f.public_blob = other_pub; }, F,
         "public and private keys do not match"},
        {"comment past the end", "ed25519.key",
         [](auto &f) {
             Ed25519Section s = Ed25519Section::parse(f.section);
             std::string b = TestSsh::u32(s.check1) + TestSsh::u32(s.check2) + TestSsh::str(s.type) +
                             TestSsh::str(s.pub) + TestSsh::str(s.both) + TestSsh::u32(100) + "abc";
             for (char i = 1; b.size() % 8 != 0; i++)
                 b += i;
             f.section = b;
         },
         F, FORMAT},
        // Encrypted: a wrong key for the checks.
        {"salt altered", "ed25519-enc.key", [](auto &f) { f.kdf_options[6] ^= 1; }, KeyLoadStatus::WrongPassphrase,
         "wrong passphrase"},
        {"first block altered", "ed25519-enc.key", [](auto &f) { f.section[2] ^= 1; }, KeyLoadStatus::WrongPassphrase,
         "wrong passphrase"},
    };
    for (const DamagedOpenSsh &c : cases) {
        OpenSshFile f = OpenSshFile::parse(read_file(fixture_path(c.base)));
        c.edit(f);
        std::vector<uint8_t> file = to_bytes(f.text());
        Ssh2LoadResult got = openssh_key_parse(file, FIXTURE_PASSPHRASE);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_FALSE(got.key) << c.what;
        std::string comment;
        openssh_key_data_is_encrypted(file, &comment);
        openssh_key_parse_public(file);
    }
}

// The fixtures taken apart and put together again load: the edits above
// change only what they say.
TEST(OpenSshKeyFile, RebuiltFixturesLoad) {
    for (const char *name : {"ed25519.key", "ed25519-enc.key"}) {
        OpenSshFile f = OpenSshFile::parse(read_file(fixture_path(name)));
        Ssh2LoadResult got = openssh_key_parse(to_bytes(f.text()), FIXTURE_PASSPHRASE);
        EXPECT_EQ(got.status, KeyLoadStatus::Loaded) << name << ": " << got.error;
    }
    OpenSshFile f = OpenSshFile::parse(read_file(fixture_path("ed25519.key")));
    Ed25519Section s = Ed25519Section::parse(f.section);
    s.comment = "a comment of another length";
    f.section = s.bytes();
    Ssh2LoadResult got = openssh_key_parse(to_bytes(f.text()), std::nullopt);
    ASSERT_TRUE(got.key) << got.error;
    EXPECT_EQ(got.key->comment(), "a comment of another length");
}

// Every prefix of the structure fails cleanly, before any key derivation.
TEST(OpenSshKeyFile, EveryTruncationFails) {
    for (const char *name : {"ecdsa384.key", "ed25519-enc.key", "rsa2048-openssh.key"}) {
        std::string binary = OpenSshFile::parse(read_file(fixture_path(name))).binary();
        for (size_t n = 0; n < binary.size(); n++) {
            std::vector<uint8_t> file = to_bytes(pem_wrap("OPENSSH PRIVATE KEY", binary.substr(0, n), 70));
            Ssh2LoadResult got = openssh_key_parse(file, FIXTURE_PASSPHRASE);
            ASSERT_EQ(got.status, KeyLoadStatus::Failed) << name << " cut at " << n;
            PublicKeyResult pub = openssh_key_parse_public(file);
            ASSERT_FALSE(pub.ok) << name << " cut at " << n;
        }
        // And the text: cut anywhere before the END line.
        std::string text = read_file(fixture_path(name));
        for (size_t n = 0; n + 36 < text.size(); n += 7)
            ASSERT_FALSE(openssh_key_parse(to_bytes(text.substr(0, n)), FIXTURE_PASSPHRASE).key) << name << " " << n;
    }
}

TEST(OpenSshKeyFile, Armour) {
    std::string text = read_file(fixture_path("ed25519.key"));
    std::string binary = OpenSshFile::parse(text).binary();
    // Lines of any width, CR LF, text before the armour and trailing blanks.
    for (const std::string &t : {pem_wrap("OPENSSH PRIVATE KEY", binary, 64), pem_wrap("OPENSSH PRIVATE KEY", binary, 4),
                                 "Some words first\n" + text}) {
        EXPECT_TRUE(openssh_key_parse(to_bytes(t), std::nullopt).key) << t;
    }
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("  \r\n") : std::string(1, c);
    EXPECT_TRUE(openssh_key_parse(to_bytes(crlf), std::nullopt).key);
    // Padding inside the Base64, a label that is not OpenSSH's, no END line.
    std::string b64 = test_base64_encode(binary.substr(0, 40), 1000);
    EXPECT_EQ(openssh_key_parse(to_bytes("-----BEGIN OPENSSH PRIVATE KEY-----\nAA==" + b64 +
                                         "-----END OPENSSH PRIVATE KEY-----\n"),
                                std::nullopt)
                  .error,
              "file format error");
    EXPECT_EQ(openssh_key_parse(to_bytes(pem_wrap("RSA PRIVATE KEY", binary)), std::nullopt).error,
              "not an OpenSSH private key");
    EXPECT_EQ(openssh_key_parse(to_bytes(text.substr(0, text.find("-----END"))), std::nullopt).error,
              "file format error");
    EXPECT_EQ(openssh_key_parse(to_bytes("hello\n"), std::nullopt).error, "not an OpenSSH private key");
}

// --- damaged PEM and PKCS #8 files

struct DamagedPem {
    const char *what;
    std::string text;
    Passphrase passphrase;
    KeyLoadStatus status;
    const char *error;
};

// A DER element of tag with this content.
std::string der(uint8_t tag, const std::string &content) {
    std::string len;
    if (content.size() < 128) {
        len = std::string(1, char(content.size()));
    } else {
        for (size_t n = content.size(); n; n >>= 8)
            len.insert(len.begin(), char(n & 0xff));
        len.insert(len.begin(), char(0x80 | len.size()));
    }
    return std::string(1, char(tag)) + len + content;
}

// The elements of a DER content: tag and content each (lengths as DER
// writes them; the fixtures are well formed).
std::vector<std::pair<uint8_t, std::string>> der_elements(const std::string &d) {
    std::vector<std::pair<uint8_t, std::string>> out;
    for (size_t at = 0; at < d.size();) {
        uint8_t tag = uint8_t(d[at++]);
        size_t len = uint8_t(d[at++]);
        if (len & 0x80) {
            size_t n = len & 0x7f;
            len = 0;
            while (n--)
                len = len << 8 | uint8_t(d[at++]);
        }
        out.push_back({tag, d.substr(at, len)});
        at += len;
    }
    return out;
}

// dsa1024.p8 with g changed by edit: SEQUENCE { version, SEQUENCE { OID,
// SEQUENCE { p, q, g } }, OCTET STRING { x } }.
std::string dsa_p8_with_params(const std::function<void(std::string &p, std::string &q, std::string &g)> &edit) {
    auto top = der_elements(der_elements(pem_unwrap(read_file(fixture_path("dsa1024.p8"))))[0].second);
    auto alg = der_elements(top[1].second);
    auto params = der_elements(alg[1].second);
    std::string p = params[0].second, q = params[1].second, g = params[2].second;
    edit(p, q, g);
    std::string algorithm = der(0x30, der(6, alg[0].second) + der(0x30, der(2, p) + der(2, q) + der(2, g)));
    return pem_wrap("PRIVATE KEY", der(0x30, der(2, top[0].second) + algorithm + der(4, top[2].second)));
}

std::string replace_once(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture lacks the bytes to replace";
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(PemKeyFile, DamagedFiles) {
    using namespace std::string_literals;
    const auto F = KeyLoadStatus::Failed, W = KeyLoadStatus::WrongPassphrase;
    const char *FORMAT = "file format error";
    std::string rsa_enc = read_file(fixture_path("rsa2048-enc.pem"));
    std::string ec_der = pem_unwrap(read_file(fixture_path("ecdsa256.pem")));
    std::string p8_der = pem_unwrap(read_file(fixture_path("ecdsa256.p8")));
    std::string ed_der = pem_unwrap(read_file(fixture_path("ed25519.p8")));
    std::string enc8_der = pem_unwrap(read_file(fixture_path("ecdsa256-enc.p8")));
    const std::string P256 = "\x2a\x86\x48\xce\x3d\x03\x01\x07", P224 = "\x2b\x81\x04\x00\x21"s;
    // The SEC1 structure's content under another outer header (its own is
    // two bytes: a SEQUENCE of fewer than 128).
    ASSERT_LT(uint8_t(ec_der[1]), 0x80);
    const std::string ec_body = ec_der.substr(2);
    auto sec1_under = [&](const std::string &header) { return pem_wrap("EC PRIVATE KEY", header + ec_body); };
    const std::string PBKDF2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c", SHA256 = "\x2a\x86\x48\x86\xf7\x0d\x02\x09";
    const DamagedPem cases[] = {
        // The old encrypted form's headers.
        {"unknown cipher", replace_once(rsa_enc, "AES-128-CBC", "AES-128-CFB"), FIXTURE_PASSPHRASE, F,
         "unsupported PEM encryption"},
        {"IV too short", replace_once(rsa_enc, "AES-128-CBC,", "AES-128-CBC,00"), FIXTURE_PASSPHRASE, F, FORMAT},
        {"IV not hexadecimal", replace_once(rsa_enc, "AES-128-CBC,", "AES-128-CBC,x"), FIXTURE_PASSPHRASE, F,
         FORMAT},
        {"no DEK-Info", replace_once(rsa_enc, "DEK-Info", "DEK-Infx"), FIXTURE_PASSPHRASE, F, FORMAT},
        {"other Proc-Type", replace_once(rsa_enc, "4,ENCRYPTED", "4,MIC-ONLY"), FIXTURE_PASSPHRASE, F, FORMAT},
        {"IV too long", replace_once(rsa_enc, "AES-128-CBC,", "AES-128-CBC,FF"), FIXTURE_PASSPHRASE, F, FORMAT},
        // SEC1.
        {"EC key on an unknown curve", pem_wrap("EC PRIVATE KEY", replace_once(ec_der, der(6, P256), der(6, "\x2b\x81\x04\x00\x21\x00\x00\x00"s))),
         std::nullopt, F, "unsupported elliptic curve"},
        {"EC version 2", pem_wrap("EC PRIVATE KEY", replace_once(ec_der, "\x02\x01\x01", "\x02\x01\x02")),
         std::nullopt, F, FORMAT},
        {"EC point not the scalar's", pem_wrap("EC PRIVATE KEY", ec_der.substr(0, ec_der.size() - 1) + "\x01"),
         std::nullopt, F, "createkey failed"},
        {"EC scalar zero", [&] {
             std::string d = ec_der;
             size_t at = d.find("\x04\x20");
             d.replace(at + 2, 32, std::string(32, '\0'));
             return pem_wrap("EC PRIVATE KEY", d);
         }(),
         std::nullopt, F, "createkey failed"},
        // PKCS #8.
        {"PKCS #8 of an unknown algorithm", pem_wrap("PRIVATE KEY", replace_once(p8_der, "\x2a\x86\x48\xce\x3d\x02\x01", "\x2a\x86\x48\xce\x3d\x02\x02")),
         std::nullopt, F, "unsupported PEM key type"},
        {"PKCS #8 curve differs from the key's", [&] {
             std::string d = replace_once(p8_der, P256, P224 + "\x00\x00\x00"s);
             return pem_wrap("PRIVATE KEY", d);
         }(),
         std::nullopt, F, "unsupported elliptic curve"},
        {"PKCS #8 version 2", pem_wrap("PRIVATE KEY", replace_once(p8_der, "\x02\x01\x00"s, "\x02\x01\x02")),
         std::nullopt, F, FORMAT},
        {"Ed25519 seed of 31 bytes", pem_wrap("PRIVATE KEY", [&] {
             // SEQUENCE { version, algorithm, OCTET STRING { OCTET STRING seed } }.
             std::string d = ed_der;
             return der(0x30, d.substr(2, d.size() - 2 - 36) + der(4, der(4, d.substr(d.size() - 32, 31))));
         }()),
         std::nullopt, F, "createkey failed"},
        {"trailing bytes", pem_wrap("PRIVATE KEY", p8_der + "\x05\x00"s), std::nullopt, F, FORMAT},
        // DSA parameters that cannot make signatures (PKCS #8 leaves y out,
        // so only they can tell).
        {"DSA g not of order q", dsa_p8_with_params([](auto &, auto &, auto &g) { g.back() ^= 1; }), std::nullopt, F,
         "createkey failed"},
        {"DSA q altered", dsa_p8_with_params([](auto &, auto &q, auto &) { q.back() ^= 2; }), std::nullopt, F,
         "createkey failed"},
        {"DSA g of 1", dsa_p8_with_params([](auto &, auto &, auto &g) { g = "\x01"; }), std::nullopt, F,
         "createkey failed"},
        {"DSA parameters as given", dsa_p8_with_params([](auto &, auto &, auto &) {}), std::nullopt,
         KeyLoadStatus::Loaded, ""},
        // Encrypted PKCS #8.
        {"PBES1", pem_wrap("ENCRYPTED PRIVATE KEY", replace_once(enc8_der, "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d", "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x03")),
         FIXTURE_PASSPHRASE, F, "unsupported PEM encryption"},
        {"unknown PRF", pem_wrap("ENCRYPTED PRIVATE KEY", replace_once(enc8_der, SHA256, "\x2a\x86\x48\x86\xf7\x0d\x02\x0a")),
         FIXTURE_PASSPHRASE, F, "unsupported PEM encryption"},
        {"scrypt", pem_wrap("ENCRYPTED PRIVATE KEY", replace_once(enc8_der, PBKDF2, "\x2b\x06\x01\x04\x01\xda\x47\x04\x0b")),
         FIXTURE_PASSPHRASE, F, "unsupported PEM encryption"},
        {"iterations 0", pem_wrap("ENCRYPTED PRIVATE KEY", replace_once(enc8_der, "\x02\x02\x08\x00"s, "\x02\x02\x00\x00"s)),
         FIXTURE_PASSPHRASE, F, FORMAT},
        {"iterations altered", pem_wrap("ENCRYPTED PRIVATE KEY", replace_once(enc8_der, "\x02\x02\x08\x00"s, "\x02\x02\x08\x01")),
         FIXTURE_PASSPHRASE, W, "wrong passphrase"},
        {"no passphrase", pem_wrap("ENCRYPTED PRIVATE KEY", enc8_der), std::nullopt, F, FORMAT},
        {"ciphertext not whole blocks", pem_wrap("ENCRYPTED PRIVATE KEY", enc8_der.substr(0, enc8_der.size() - 1)),
         FIXTURE_PASSPHRASE, F, FORMAT},
        // DER lengths: minimal, definite, at most four bytes, within the file.
        {"length in the long form though short", sec1_under("\x30\x81"s + char(ec_body.size())), std::nullopt, F,
         FORMAT},
        {"length with a leading zero byte", sec1_under("\x30\x82\x00"s + char(ec_body.size())), std::nullopt, F,
         FORMAT},
        {"indefinite length", pem_wrap("EC PRIVATE KEY", "\x30\x80"s + ec_body + "\x00\x00"s), std::nullopt, F,
         FORMAT},
        {"five length bytes", sec1_under("\x30\x85\x00\x00\x00\x00"s + char(ec_body.size())), std::nullopt, F,
         FORMAT},
        {"length past the end", sec1_under("\x30\x84\x7f\xff\xff\xff"s), std::nullopt, F, FORMAT},
        // Armour.
        {"label of a certificate", pem_wrap("CERTIFICATE", p8_der), std::nullopt, F, "unsupported PEM key type"},
        {"no armour", "MIIB\n", std::nullopt, F, "not a PEM private key"},
        {"END of another label", replace_once(pem_wrap("PRIVATE KEY", p8_der), "-----END PRIVATE", "-----END EC PRIVATE"),
         std::nullopt, F, FORMAT},
        {"only EC parameters", "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n",
         std::nullopt, F, "not a PEM private key"},
    };
    for (const DamagedPem &c : cases) {
        std::vector<uint8_t> file = to_bytes(c.text);
        Ssh2LoadResult got = pem_key_parse(file, c.passphrase);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
        EXPECT_EQ(bool(got.key), c.status == KeyLoadStatus::Loaded) << c.what;
        pem_key_data_is_encrypted(file);
    }
}

// The bound on PKCS #8's iteration count (ssh-keygen's file has 2048).
TEST(PemKeyFile, IterationBound) {
    std::vector<uint8_t> file = fixture_bytes("ecdsa256-enc.p8");
    EXPECT_EQ(pem_key_parse(file, FIXTURE_PASSPHRASE, {}, 2048).status, KeyLoadStatus::Loaded);
    Ssh2LoadResult beyond = pem_key_parse(file, FIXTURE_PASSPHRASE, {}, 2047);
    EXPECT_EQ(beyond.status, KeyLoadStatus::Failed);
    EXPECT_EQ(beyond.error, "file format error");
}

// Every prefix of each DER structure fails, clear and encrypted.
TEST(PemKeyFile, EveryTruncationFails) {
    struct Fixture {
        const char *file, *label;
    } fixtures[] = {{"ecdsa521.pem", "EC PRIVATE KEY"}, {"dsa1024.p8", "PRIVATE KEY"},
                    {"ed25519.p8", "PRIVATE KEY"},     {"ecdsa256-enc.p8", "ENCRYPTED PRIVATE KEY"},
                    {"ecdsa256-nopub.pem", "EC PRIVATE KEY"}};
    for (const Fixture &f : fixtures) {
        std::string d = pem_unwrap(read_file(fixture_path(f.file)));
        for (size_t n = 0; n < d.size(); n++) {
            Ssh2LoadResult got = pem_key_parse(to_bytes(pem_wrap(f.label, d.substr(0, n))), FIXTURE_PASSPHRASE);
            ASSERT_NE(got.status, KeyLoadStatus::Loaded) << f.file << " cut at " << n;
        }
        EXPECT_EQ(pem_key_parse(to_bytes(pem_wrap(f.label, d)), FIXTURE_PASSPHRASE).status, KeyLoadStatus::Loaded)
            << f.file;
    }
}

}  // namespace
