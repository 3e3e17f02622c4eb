// The key formats checked from outside: the SSH-2 files' encryption and MAC
// recomputed with OpenSSL from the format's own rules, their private
// numbers compared with OpenSSL's reading of the PEM they came from, SSH-1
// files exchanged with ssh-keygen1 in both directions, and the keys of other
// programs' files (fixtures and keys ssh-keygen makes during the test)
// signing what ssh-keygen itself verifies.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "keyfixtures.h"
#include "keys/keyfile.h"
#include "keys/pemkey.h"
#include "keys/userkey.h"
#include "opensshfile.h"

namespace {

struct Text2 {
    std::string algorithm, encryption, comment, public_blob, private_blob, mac_name, mac;
};

// The file read with nothing of the program's reader.
Text2 read_text2(const std::string &name) {
    std::string text = read_file(fixture_path(name));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    auto value = [](const std::string &line) { return line.substr(line.find(": ") + 2); };
    Text2 t;
    size_t i = 0;
    t.algorithm = value(lines[i++]);
    t.encryption = value(lines[i++]);
    t.comment = value(lines[i++]);
    int n = std::stoi(value(lines[i++]));
    std::string b64;
    for (int k = 0; k < n; k++)
        b64 += lines[i++];
    t.public_blob = test_base64_decode(b64);
    n = std::stoi(value(lines[i++]));
    b64.clear();
    for (int k = 0; k < n; k++)
        b64 += lines[i++];
    t.private_blob = test_base64_decode(b64);
    t.mac_name = lines[i].substr(0, lines[i].find(':'));
    t.mac = value(lines[i]);
    return t;
}

std::string sha1(const std::string &data) {
    unsigned char out[20];
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char *>(out), 20);
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ssh_string(const std::string &s) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++)
        out[i] = char(s.size() >> (24 - 8 * i));
    return out + s;
}

std::string aes256_cbc_decrypt(const std::string &passphrase, const std::string &data) {
    std::string key = (sha1(std::string(4, '\0') + passphrase) + sha1(std::string("\0\0\0\1", 4) + passphrase))
                          .substr(0, 32);
    unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                       iv);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(data.size(), '\0');
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &m);
    return out;
}

// The first mpint of a blob, as big-endian bytes without leading zeros.
std::string first_mpint(const std::string &blob) {
    size_t n = size_t(uint8_t(blob[0])) << 24 | size_t(uint8_t(blob[1])) << 16 | size_t(uint8_t(blob[2])) << 8 |
               uint8_t(blob[3]);
    std::string v = blob.substr(4, n);
    while (!v.empty() && v[0] == 0)
        v.erase(0, 1);
    return v;
}

// A private number of a PEM key, through OpenSSL.
std::string pem_private_number(const std::string &pem, const char *param) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(fixture_path(pem).c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    EXPECT_TRUE(key);
    BIGNUM *bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), param, &bn), 1);
    std::string out(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
    BN_clear_free(bn);
    return out;
}

constexpr const char *MAC_LABEL = "ravok-private-key-file-mac-key";

struct Check {
    const char *file, *pem, *param;
    int version;
};

TEST(KeyFileFormat, MacAndEncryptionRecomputedWithOpenSsl) {
    const Check checks[] = {
        {"rsa2048.rvk", "rsa2048.pem", "d", 2},           {"rsa2048-enc.rvk", "rsa2048.pem", "d", 2},
        {"dsa1024-enc.rvk", "dsa1024.pem", "priv", 2},    {"rsa2048-v1.rvk", "rsa2048.pem", "d", 1},
        {"rsa2048-v1-hash.rvk", "rsa2048.pem", "d", 1},   {"dsa1024-v1-enc.rvk", "dsa1024.pem", "priv", 1},
    };
    for (const Check &c : checks) {
        Text2 t = read_text2(c.file);
        bool encrypted = t.encryption == "aes256-cbc";
        std::string priv = encrypted ? aes256_cbc_decrypt(FIXTURE_PASSPHRASE, t.private_blob) : t.private_blob;
        std::string data = c.version == 2 ? ssh_string(t.algorithm) + ssh_string(t.encryption) +
                                                ssh_string(t.comment) + ssh_string(t.public_blob) + ssh_string(priv)
                                          : priv;
        std::string want;
        if (t.mac_name == "Private-Hash") {
            want = hex(sha1(data));
        } else {
            std::string key = sha1(std::string(MAC_LABEL) + (encrypted ? FIXTURE_PASSPHRASE : ""));
            unsigned char mac[20];
            unsigned len = 0;
            HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
                 data.size(), mac, &len);
            want = hex(std::string(reinterpret_cast<char *>(mac), len));
        }
        EXPECT_EQ(t.mac, want) << c.file;
        EXPECT_EQ(first_mpint(priv), pem_private_number(c.pem, c.param)) << c.file;
        EXPECT_EQ(t.public_blob, openssh_public_blob(std::string(c.pem) + ".pub")) << c.file;
    }
}

// Runs a command; its standard output, and its status in *status.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string keygen1() {
    return std::string("OPENSSL_CONF=") + RAVOK_KEY_TOOLS + "/openssl-legacy.cnf ssh-keygen1";
}

// ssh-keygen1 reads the SSH-1 files this program writes.
TEST(Ssh1KeyFilePeer, SshKeygen1ReadsOurFiles) {
    std::vector<uint8_t> pem = fixture_bytes("rsa2048.pem");
    std::string error;
    std::optional<RSAKey> key = pem_rsa_key(pem, "written by us", &error);
    ASSERT_TRUE(key) << error;
    TempDir dir;
    const uint8_t check[2] = {0x12, 0x34};
    for (const char *pass : {"", "a passphrase"}) {
        std::string path = dir.path() + "/key";
        ASSERT_EQ(key_file_write(path, ssh1_key_format(*key, pass, check)), "");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // ssh-keygen1 refuses anything wider
        int status;
        std::string out = run(keygen1() + " -y -P '" + pass + "' -f " + path, &status);
        ASSERT_EQ(status, 0) << out;
        Ssh1PublicLine line = ssh1_public_line(out);
        EXPECT_EQ(line.modulus, bn_decimal(key->modulus));
        EXPECT_EQ(line.exponent, bn_decimal(key->exponent));
        if (*pass) {
            run(keygen1() + " -y -P 'wrong' -f " + path + " 2>/dev/null", &status);
            EXPECT_NE(status, 0);
        }
        out = run(keygen1() + " -l -f " + path, &status);
        EXPECT_NE(out.find("written by us"), std::string::npos) << out;
    }
}

// And this program reads the ones ssh-keygen1 makes now (not only the
// committed fixtures).
TEST(Ssh1KeyFilePeer, WeReadFreshSshKeygen1Files) {
    TempDir dir;
    std::string path = dir.path() + "/fresh";
    int status;
    std::string out =
        run(keygen1() + " -q -t rsa1 -b 1024 -N 'fresh pass' -C 'fresh key' -f " + path + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    Ssh1PublicLine want = ssh1_public_line(read_file(path + ".pub"));
    Ssh1LoadResult got = ssh1_key_load(path, "fresh pass");
    ASSERT_EQ(got.status, KeyLoadStatus::Loaded) << got.error;
    EXPECT_EQ(bn_decimal(got.key->modulus), want.modulus);
    EXPECT_EQ(got.key->comment, "fresh key");
    EXPECT_EQ(ssh1_key_load(path, "fresh pas").status, KeyLoadStatus::WrongPassphrase);
}

// --- signatures that OpenSSH checks

std::string sha512(const std::string &data) {
    unsigned char out[64];
    SHA512(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char *>(out), 64);
}

// OpenSSH's signature file (SSHSIG) over message, signed by key: RSA keys
// sign with rsa-sha2-512, which that format asks for.
std::string sshsig(const Ssh2Key &key, const std::string &message, const std::string &ns) {
    using T = TestSsh;
    std::string to_sign = "SSHSIG" + T::str(ns) + T::str("") + T::str("sha512") + T::str(sha512(message));
    std::string alg = key.alg().name;
    std::string sig = alg == "ssh-rsa" ? key.sign_as("rsa-sha2-512", to_sign) : key.sign(to_sign);
    std::string blob = "SSHSIG" + T::u32(1) + T::str(key.public_blob()) + T::str(ns) + T::str("") +
                       T::str("sha512") + T::str(sig);
    return pem_wrap("SSH SIGNATURE", blob, 70);
}

// ssh-keygen's verdict on our signature by key of message.
void expect_ssh_keygen_verifies(const Ssh2Key &key, const std::string &what) {
    TempDir dir;
    std::string message = "a message signed by " + what;
    write_file(dir.path() + "/msg", message);
    write_file(dir.path() + "/msg.sig", sshsig(key, message, "ravok-test"));
    int status;
    std::string cmd = "ssh-keygen -Y check-novalidate -n ravok-test -s " + dir.path() + "/msg.sig < " + dir.path();
    std::string out = run(cmd + "/msg 2>&1", &status);
    EXPECT_EQ(status, 0) << what << ": " << out;
    // And a signature of other data is refused.
    write_file(dir.path() + "/other", message + "!");
    run(cmd + "/other 2>&1", &status);
    EXPECT_NE(status, 0) << what;
}

TEST(OtherKeysPeer, FixturesSignWhatSshKeygenVerifies) {
    const char *clear[] = {"ed25519.key",  "ecdsa256.key",   "ecdsa384.key",        "ecdsa521.key",
                           "rsa2048.pem",  "dsa1024.p8",     "ecdsa256-nopub.pem",  "ecdsa384.p8",
                           "ed25519.p8",   "ecdsa521.rvk",   "rsa2048-openssh.key", "ecdsa256-params.pem"};
    const char *encrypted[] = {"ed25519-enc.key", "ecdsa521-enc.key",    "rsa2048-openssh-enc.key", "rsa2048-des3.pem",
                               "ecdsa384-aes256.pem", "ed25519-enc.p8", "ecdsa384-des3.p8",      "ed25519-enc.rvk",
                               "dsa1024-aes256.pem"};
    for (const char *name : clear) {
        Ssh2LoadResult got = user_key_load(fixture_path(name), std::nullopt);
        ASSERT_TRUE(got.key) << name << ": " << got.error;
        expect_ssh_keygen_verifies(*got.key, name);
    }
    for (const char *name : encrypted) {
        Ssh2LoadResult got = user_key_load(fixture_path(name), FIXTURE_PASSPHRASE);
        ASSERT_TRUE(got.key) << name << ": " << got.error;
        expect_ssh_keygen_verifies(*got.key, name);
    }
}

// Keys ssh-keygen makes now, of every type, in every format it writes,
// clear and encrypted: each loads as the public line beside it says and
// signs what ssh-keygen verifies.
TEST(OtherKeysPeer, FreshSshKeygenKeys) {
    TempDir dir;
    const char *types[][2] = {{"ed25519", ""},    {"ecdsa", "256"}, {"ecdsa", "384"},
                              {"ecdsa", "521"},   {"rsa", "2048"},  {"dsa", "1024"}};
    const char *formats[] = {"RFC4716", "PEM", "PKCS8"};  // RFC4716: OpenSSH's own format for private keys
    int n = 0;
    for (auto &t : types) {
        for (const char *format : formats) {
            for (const char *pass : {"", "fresh passphrase"}) {
                std::string path = dir.path() + "/k" + std::to_string(n++);
                std::string cmd = std::string("ssh-keygen -q -t ") + t[0] + (*t[1] ? std::string(" -b ") + t[1] : "") +
                                  " -m " + format + " -N '" + pass + "' -C fresh -f " + path + " 2>&1";
                int status;
                std::string out = run(cmd, &status);
                ASSERT_EQ(status, 0) << cmd << ": " << out;
                std::string what = std::string(t[0]) + t[1] + " " + format + (*pass ? " encrypted" : "");
                std::string comment;
                EXPECT_EQ(user_key_is_encrypted(path, &comment), *pass != 0) << what;
                Ssh2LoadResult got = user_key_load(path, *pass ? Passphrase(pass) : std::nullopt);
                ASSERT_EQ(got.status, KeyLoadStatus::Loaded) << what << ": " << got.error;
                std::string blob, pub_comment;
                ASSERT_TRUE(openssh_public_line(read_file(path + ".pub"), &blob, &pub_comment)) << what;
                EXPECT_EQ(got.key->public_blob(), blob) << what;
                EXPECT_EQ(got.key->comment(), "fresh") << what;
                expect_ssh_keygen_verifies(*got.key, what);
                if (*pass) {
                    EXPECT_EQ(user_key_load(path, Passphrase("fresh passphrasE")).status, KeyLoadStatus::WrongPassphrase)
                        << what;
                }
            }
        }
    }
}

}  // namespace
