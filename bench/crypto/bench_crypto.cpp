// Throughput of our ciphers, hashes and MACs over 16 KB packets, and the
// time of modular powers and RSA-2048 signing, each next to OpenSSL's in
// the same run. One line per primitive: ours, OpenSSL's, and the ratio
// (ours / OpenSSL's speed; above 1 means faster than OpenSSL).
//
//   bench_crypto [seconds per measurement, default 0.3]
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpufeatures.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshbn.h"
#include "crypto/sshrsa.h"

namespace {

double seconds_per_run = 0.3;
constexpr size_t PACKET = 16384;

// Calls per second of fn, best of three timed stretches.
double rate(const std::function<void()> &fn) {
    double best = 0;
    for (int rep = 0; rep < 3; rep++) {
        auto start = std::chrono::steady_clock::now();
        long calls = 0;
        double elapsed = 0;
        do {
            for (int i = 0; i < 4; i++)
                fn();
            calls += 4;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < seconds_per_run);
        best = std::max(best, calls / elapsed);
    }
    return best;
}

void line_mbs(const char *name, double ours_calls, double theirs_calls) {
    double a = ours_calls * PACKET / 1e6, b = theirs_calls * PACKET / 1e6;
    std::printf("%-30s %10.1f MB/s %10.1f MB/s %8.2f\n", name, a, b, a / b);
}
void line_ms(const char *name, double ours_calls, double theirs_calls) {
    std::printf("%-30s %10.3f ms   %10.3f ms   %8.2f\n", name, 1e3 / ours_calls, 1e3 / theirs_calls,
                ours_calls / theirs_calls);
}

std::mt19937_64 rng(7);
std::vector<unsigned char> random_bytes(size_t n) {
    std::vector<unsigned char> b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

std::vector<unsigned char> buf = random_bytes(PACKET + 64);

double ours_cipher(const ssh2_cipher *alg, bool enc) {
    auto key = random_bytes(32), iv = random_bytes(16);
    void *c = alg->create();
    alg->set_key(c, key.data());
    alg->set_iv(c, iv.data());
    double r = rate([&] { (enc ? alg->encrypt : alg->decrypt)(c, buf.data(), int(PACKET)); });
    alg->free(c);
    return r;
}

double evp_cipher(const EVP_CIPHER *type, bool enc) {
    auto key = random_bytes(32), iv = random_bytes(16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, type, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, 0);
    std::vector<unsigned char> out(PACKET + 32);
    int n = 0;
    double r = rate([&] { EVP_CipherUpdate(c, out.data(), &n, buf.data(), int(PACKET)); });
    EVP_CIPHER_CTX_free(c);
    return r;
}

void ciphers() {
    struct {
        const char *name;
        const ssh2_cipher *ours;
        const EVP_CIPHER *(*theirs)();
        bool enc;
    } rows[] = {
        {"aes128-cbc encrypt", &ssh_aes128, EVP_aes_128_cbc, true},
        {"aes128-cbc decrypt", &ssh_aes128, EVP_aes_128_cbc, false},
        {"aes256-cbc encrypt", &ssh_aes256, EVP_aes_256_cbc, true},
        {"aes256-cbc decrypt", &ssh_aes256, EVP_aes_256_cbc, false},
    };
    for (auto &r : rows)
        line_mbs(r.name, ours_cipher(r.ours, r.enc), evp_cipher(r.theirs(), r.enc));
    if (cpu_has_aesni()) {
        crypto_allow_hardware(false);
        line_mbs("aes128-cbc encrypt (portable)", ours_cipher(&ssh_aes128, true), evp_cipher(EVP_aes_128_cbc(), true));
        line_mbs("aes128-cbc decrypt (portable)", ours_cipher(&ssh_aes128, false),
                 evp_cipher(EVP_aes_128_cbc(), false));
        crypto_allow_hardware(true);
    }

    auto key = random_bytes(24);
    DES_key_schedule k1, k2, k3;
    DES_set_key_unchecked((const_DES_cblock *)key.data(), &k1);
    DES_set_key_unchecked((const_DES_cblock *)(key.data() + 8), &k2);
    DES_set_key_unchecked((const_DES_cblock *)(key.data() + 16), &k3);
    DES_cblock iv = {};
    double theirs = rate([&] { DES_ede3_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &k1, &k2, &k3, &iv, 1); });
    line_mbs("3des-cbc encrypt", ours_cipher(&ssh_3des_cbc, true), theirs);
    theirs = rate([&] { DES_ede3_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &k1, &k2, &k3, &iv, 0); });
    line_mbs("3des-cbc decrypt", ours_cipher(&ssh_3des_cbc, false), theirs);

    BF_KEY bk;
    BF_set_key(&bk, 16, key.data());
    unsigned char bfiv[8] = {};
    theirs = rate([&] { BF_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &bk, bfiv, BF_ENCRYPT); });
    line_mbs("blowfish-cbc encrypt", ours_cipher(&ssh_blowfish_cbc, true), theirs);
    theirs = rate([&] { BF_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &bk, bfiv, BF_DECRYPT); });
    line_mbs("blowfish-cbc decrypt", ours_cipher(&ssh_blowfish_cbc, false), theirs);
}

void hashes() {
    unsigned char out[64];
    line_mbs("md5", rate([&] { md5_once(buf.data(), PACKET, out); }), rate([&] { MD5(buf.data(), PACKET, out); }));
    double sha1_theirs = rate([&] { SHA1(buf.data(), PACKET, out); });
    line_mbs("sha1", rate([&] { sha1_once(buf.data(), PACKET, out); }), sha1_theirs);
    if (cpu_has_shani()) {
        crypto_allow_hardware(false);
        line_mbs("sha1 (portable)", rate([&] { sha1_once(buf.data(), PACKET, out); }), sha1_theirs);
        crypto_allow_hardware(true);
    }
    line_mbs("sha512", rate([&] { sha512_once(buf.data(), PACKET, out); }),
             rate([&] { SHA512(buf.data(), PACKET, out); }));

    // HMAC-SHA1 as the packet layer uses it: a keyed context, the sequence
    // number, the packet, the MAC written after it.
    auto key = random_bytes(20);
    void *m = ssh_hmac_sha1.create();
    ssh_hmac_sha1.set_key(m, key.data());
    unsigned long seq = 0;
    double ours = rate([&] { ssh_hmac_sha1.generate(m, buf.data(), int(PACKET), seq++); });
    ssh_hmac_sha1.free(m);
    HMAC_CTX *h = HMAC_CTX_new();
    HMAC_Init_ex(h, key.data(), 20, EVP_sha1(), nullptr);
    double theirs = rate([&] {
        unsigned char s[4] = {0, 0, 0, 1};
        unsigned len = 0;
        HMAC_Init_ex(h, nullptr, 0, nullptr, nullptr);
        HMAC_Update(h, s, 4);
        HMAC_Update(h, buf.data(), PACKET);
        HMAC_Final(h, out, &len);
    });
    HMAC_CTX_free(h);
    line_mbs("hmac-sha1 (ssh packet)", ours, theirs);
}

Bignum from_openssl(const BIGNUM *b) {
    std::vector<unsigned char> v(size_t(BN_num_bytes(b)));
    BN_bn2bin(b, v.data());
    return bn_from_bytes(v.data(), int(v.size()));
}

void modpow() {
    BN_CTX *ctx = BN_CTX_new();
    for (int bits : {1024, 2048, 4096}) {
        auto mb = random_bytes(size_t(bits / 8)), bb = random_bytes(size_t(bits / 8)), eb = random_bytes(size_t(bits / 8));
        mb[0] |= 0x80;
        mb.back() |= 1;
        Bignum m = bn_from_bytes(mb.data(), int(mb.size())), b = bn_from_bytes(bb.data(), int(bb.size())),
               e = bn_from_bytes(eb.data(), int(eb.size()));
        BIGNUM *om = BN_bin2bn(mb.data(), int(mb.size()), nullptr), *ob = BN_bin2bn(bb.data(), int(bb.size()), nullptr),
               *oe = BN_bin2bn(eb.data(), int(eb.size()), nullptr), *r = BN_new();
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        BN_MONT_CTX_set(mont, om, ctx);
        double ours = rate([&] { Bignum x = bn_modpow(b, e, m); });
        double theirs = rate([&] { BN_mod_exp_mont(r, ob, oe, om, ctx, nullptr); });
        if (from_openssl(r) != bn_modpow(b, e, m))
            std::printf("MISMATCH at %d bits\n", bits);
        char name[64];
        std::snprintf(name, sizeof(name), "modpow %d-bit", bits);
        line_ms(name, ours, theirs);
        BN_MONT_CTX_free(mont);
        BN_free(om);
        BN_free(ob);
        BN_free(oe);
        BN_free(r);
    }
    BN_CTX_free(ctx);
}

void rsa_sign() {
    RSA *rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    const BIGNUM *n, *ee, *d, *p, *q;
    RSA_get0_key(rsa, &n, &ee, &d);
    RSA_get0_factors(rsa, &p, &q);
    Bignum P = from_openssl(p), Q = from_openssl(q);
    if (P < Q)
        std::swap(P, Q);
    std::string pub, priv;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, from_openssl(ee));
    blob_put_mpint(pub, from_openssl(n));
    blob_put_mpint(priv, from_openssl(d));
    blob_put_mpint(priv, P);
    blob_put_mpint(priv, Q);
    blob_put_mpint(priv, bn_modinv(Q, P));
    void *key = ssh_rsa.create_key(blob_bytes(pub), int(pub.size()), blob_bytes(priv), int(priv.size()));
    int i = 0;
    double ours = rate([&] {
        i++;
        ssh_rsa.sign(key, reinterpret_cast<const unsigned char *>(&i), 4);
    });
    unsigned char sig[256], digest[20];
    unsigned len = 0;
    double theirs = rate([&] {
        i++;
        SHA1(reinterpret_cast<const unsigned char *>(&i), 4, digest);
        RSA_sign(NID_sha1, digest, 20, sig, &len, rsa);
    });
    line_ms("rsa-2048 sign (sha1)", ours, theirs);
    ssh_rsa.free_key(key);
    BN_free(e);
    RSA_free(rsa);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1)
        seconds_per_run = std::atof(argv[1]);
    std::printf("AES instructions: %s, SHA instructions: %s\n", cpu_has_aesni() ? "yes" : "no",
                cpu_has_shani() ? "yes" : "no");
    std::printf("%-30s %15s %15s %8s\n", "primitive", "ours", "OpenSSL", "ratio");
    ciphers();
    hashes();
    modpow();
    rsa_sign();
    return 0;
}
