// Throughput of our ciphers, hashes and MACs over 16 KB packets, and the
// time of modular powers, RSA-2048 signing, X25519, Ed25519 and the NIST
// curves' ECDH and ECDSA, each next to OpenSSL's in the same run. One line
// per primitive: ours, OpenSSL's, and the ratio (ours / OpenSSL's speed;
// above 1 means faster than OpenSSL).
//
//   bench_crypto [seconds per measurement, default 0.3] [group]
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/core_names.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpufeatures.h"
#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/x25519.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshbn.h"
#include "crypto/sshrsa.h"

namespace {

// Times our crypto routines against OpenSSL's and prints a table row for each pairing. The row
// functions set up keys and contexts, hand two closures to race, and pass the call rates it
// returns to line_mbs or line_ms. They share rng, seconds_per_run and buf, which several ciphers
// overwrite in place, so its contents change as the program runs. Only speed is compared, except
// in modpow, which also checks that both sides reach the same number. For the rows marked
// portable, our hardware paths are switched off around the measurement and back on afterwards.
double seconds_per_run = 0.3;
// A multiple of both 8 and 16, so the CBC ciphers take a packet as whole blocks and need no
// padding.
constexpr size_t PACKET = 16384;

// Calls per second of fn over one timed stretch.
double stretch(const std::function<void()> &fn) {
    auto start = std::chrono::steady_clock::now();
    long calls = 0;
    double elapsed = 0;
    // The clock is read once per four calls, which keeps its cost small beside short primitives.
    // The body runs before the test, so even a limit of zero yields four calls and a usable rate.
    do {
        for (int i = 0; i < 4; i++)
            fn();
        calls += 4;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds_per_run);
    // Divides by the time really spent, not by the limit, so a last batch that runs over does not
    // distort the rate: 8 slow calls ending at 0.4 s against a limit of 0.3 give 20 per second.
    return calls / elapsed;
}

// Ours and OpenSSL's in alternation, best of five stretches each, so that
// a busy machine slows both alike.
struct Rates {
    // Calls per second, so the larger value is the better one.
    double ours, theirs;
};
// At the default 0.3 s a race takes at least 3 s: five rounds of two stretches. The closures run
// many times over, so whatever they change must leave them ready to be called again.
Rates race(const std::function<void()> &ours, const std::function<void()> &theirs) {
    Rates r{0, 0};
    for (int rep = 0; rep < 5; rep++) {
        // Other load can only lower a rate, so the highest of the five is the closest to the
        // undisturbed speed.
        r.ours = std::max(r.ours, stretch(ours));
        r.theirs = std::max(r.theirs, stretch(theirs));
    }
    return r;
}

// Expects calls that each handle exactly PACKET bytes. 100000 calls per second make 100000 * 16384
// / 1e6 = 1638.4 MB/s, with a megabyte taken as a million bytes.
void line_mbs(const char *name, double ours_calls, double theirs_calls) {
    double a = ours_calls * PACKET / 1e6, b = theirs_calls * PACKET / 1e6;
    std::printf("%-30s %10.1f MB/s %10.1f MB/s %8.2f\n", name, a, b, a / b);
}
// Turns rates into milliseconds per call, but the last column stays a ratio of speeds. With ours
// at 2000 calls per second and theirs at 1000, it prints 0.500 ms, 1.000 ms and 2.00.
void line_ms(const char *name, double ours_calls, double theirs_calls) {
    std::printf("%-30s %10.3f ms   %10.3f ms   %8.2f\n", name, 1e3 / ours_calls, 1e3 / theirs_calls,
                ours_calls / theirs_calls);
}

// The fixed seed gives the same sequence in every run. Which bytes a row gets still depends on the
// draws before it, so running a single group changes its inputs.
std::mt19937_64 rng(7);
std::vector<unsigned char> random_bytes(size_t n) {
    std::vector<unsigned char> b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Must stay below rng, because globals in one file are initialised in order and this one draws
// from it. The 64 bytes past the packet leave room for the MAC that the HMAC row writes there.
std::vector<unsigned char> buf = random_bytes(PACKET + 64);

// One of our SSH-2 ciphers against an OpenSSL EVP cipher over 16 KB packets.
void cipher_row(const char *name, const ssh2_cipher *alg, const EVP_CIPHER *type, bool enc) {
    // Drawn at the largest size a row here needs: AES-256 uses all 32 key bytes, AES-128 the first
    // 16.
    auto key = random_bytes(32), iv = random_bytes(16);
    void *c = alg->create();
    alg->set_key(c, key.data());
    // The IV is set once, before timing. Later calls carry on from the cipher's running state, as
    // successive packets of one connection do.
    alg->set_iv(c, iv.data());
    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(e, type, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    // With padding on, OpenSSL would hold back the last block when decrypting, waiting for a final
    // call that never comes here. With it off, each update puts out the whole packet.
    EVP_CIPHER_CTX_set_padding(e, 0);
    std::vector<unsigned char> out(PACKET + 32);
    int n = 0;
    // Ours works in place on buf while OpenSSL reads buf and writes to out. The decrypt rows are
    // fed bytes that were never encrypted with this key, which is fine because a block cipher does
    // the same work on any input.
    Rates r = race([&] { (enc ? alg->encrypt : alg->decrypt)(c, buf.data(), int(PACKET)); },
                   [&] { EVP_CipherUpdate(e, out.data(), &n, buf.data(), int(PACKET)); });
    EVP_CIPHER_CTX_free(e);
    alg->free(c);
    line_mbs(name, r.ours, r.theirs);
}

void ciphers() {
    cipher_row("aes128-cbc encrypt", &ssh_aes128, EVP_aes_128_cbc(), true);
    cipher_row("aes128-cbc decrypt", &ssh_aes128, EVP_aes_128_cbc(), false);
    // Counter mode has one row, since encrypting and decrypting are the same XOR with the key
    // stream.
    cipher_row("aes128-ctr", &ssh_aes128_ctr, EVP_aes_128_ctr(), true);
    cipher_row("aes256-cbc encrypt", &ssh_aes256, EVP_aes_256_cbc(), true);
    cipher_row("aes256-cbc decrypt", &ssh_aes256, EVP_aes_256_cbc(), false);
    if (cpu_has_aesni()) {
        // Has to come before cipher_row, which creates and keys its context inside. Without AES
        // instructions these rows would only repeat the ones above, hence the test around them.
        crypto_allow_hardware(false);
        cipher_row("aes128-cbc encrypt (portable)", &ssh_aes128, EVP_aes_128_cbc(), true);
        cipher_row("aes128-cbc decrypt (portable)", &ssh_aes128, EVP_aes_128_cbc(), false);
        cipher_row("aes128-ctr (portable)", &ssh_aes128_ctr, EVP_aes_128_ctr(), true);
        crypto_allow_hardware(true);
    }

    auto key = random_bytes(24);
    DES_key_schedule k1, k2, k3;
    // The 24 key bytes are split into three DES keys of 8. The unchecked form is needed because
    // random bytes rarely have the odd parity that the checking one insists on.
    DES_set_key_unchecked((const_DES_cblock *)key.data(), &k1);
    DES_set_key_unchecked((const_DES_cblock *)(key.data() + 8), &k2);
    DES_set_key_unchecked((const_DES_cblock *)(key.data() + 16), &k3);
    // OpenSSL writes the last cipher block back here after each call, so chaining goes on from
    // call to call and from the encrypt pass into the decrypt pass.
    DES_cblock iv = {};
    BF_KEY bk;
    BF_set_key(&bk, 16, key.data());
    unsigned char bfiv[8] = {};
    for (bool enc : {true, false}) {
        void *c = ssh_3des_cbc.create();
        ssh_3des_cbc.set_key(c, key.data());
        ssh_3des_cbc.set_iv(c, key.data());
        // Both sides work in place on the same buffer, each on what the other left behind. The IVs
        // differ too, so the outputs are not comparable; the amount of work is. The bool enc
        // serves as OpenSSL's 1 for encrypt and 0 for decrypt.
        Rates r = race([&] { (enc ? ssh_3des_cbc.encrypt : ssh_3des_cbc.decrypt)(c, buf.data(), int(PACKET)); },
                       [&] { DES_ede3_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &k1, &k2, &k3, &iv, enc); });
        line_mbs(enc ? "3des-cbc encrypt" : "3des-cbc decrypt", r.ours, r.theirs);
        ssh_3des_cbc.free(c);
    }
    for (bool enc : {true, false}) {
        void *c = ssh_blowfish_cbc.create();
        ssh_blowfish_cbc.set_key(c, key.data());
        ssh_blowfish_cbc.set_iv(c, key.data());
        Rates r = race(
            [&] { (enc ? ssh_blowfish_cbc.encrypt : ssh_blowfish_cbc.decrypt)(c, buf.data(), int(PACKET)); },
            [&] { BF_cbc_encrypt(buf.data(), buf.data(), long(PACKET), &bk, bfiv, enc ? BF_ENCRYPT : BF_DECRYPT); });
        line_mbs(enc ? "blowfish-cbc encrypt" : "blowfish-cbc decrypt", r.ours, r.theirs);
        ssh_blowfish_cbc.free(c);
    }
}

// The authenticated ciphers as the packet layer uses them: one seal of a
// 16 KB packet (length field, payload, tag). OpenSSL does the same work:
// GCM with the length as additional data; for chacha20-poly1305 OpenSSH's
// construction put together from OpenSSL's ChaCha20 and Poly1305.
void aead_row(const char *name, const ssh2_aead_cipher *alg, const std::function<void()> &theirs) {
    // 64 bytes cover chacha20-poly1305, which takes two 32-byte keys; AES-128-GCM needs fewer.
    auto key = random_bytes(64), iv = random_bytes(12);
    void *c = alg->create();
    alg->set_key(c, key.data());
    alg->set_iv(c, iv.data());
    // The packet has its own buffer, with 16 bytes after it for the tag.
    std::vector<unsigned char> pkt(PACKET + 16);
    unsigned long seq = 0;
    // The sequence number goes up with every seal, as it does on a connection. The OpenSSL closure
    // comes from the caller with its own keys and contexts, so it can serve several rows.
    Rates r = race([&] { alg->seal(c, seq++, pkt.data(), int(PACKET)); }, theirs);
    alg->free(c);
    line_mbs(name, r.ours, r.theirs);
}

void aeads() {
    auto key = random_bytes(64), iv = random_bytes(16);
    std::vector<unsigned char> out(PACKET + 64);
    unsigned char tag[16];
    int n = 0;

    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(e, EVP_aes_128_gcm(), nullptr, key.data(), iv.data());
    // Captures by reference, so the contexts and buffers above must live until the last row that
    // uses it. They are freed at the end of the function.
    auto openssl_gcm = [&] {
        // A null cipher and null key keep the expanded key and only restart the message with the
        // IV, so key setup is not timed.
        EVP_EncryptInit_ex(e, nullptr, nullptr, nullptr, iv.data());
        // A null output marks these 4 bytes, the length field, as additional data: authenticated
        // but not encrypted. The other 16380 bytes are the payload.
        EVP_EncryptUpdate(e, nullptr, &n, buf.data(), 4);
        EVP_EncryptUpdate(e, out.data(), &n, buf.data() + 4, int(PACKET - 4));
        EVP_EncryptFinal_ex(e, out.data() + n, &n);
        // The tag exists only after the final call, so it has to be fetched last.
        EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, tag);
    };

    EVP_CIPHER_CTX *k1 = EVP_CIPHER_CTX_new(), *k2 = EVP_CIPHER_CTX_new();
    // The second half of the key encrypts the length field, the first half the payload and the
    // Poly1305 key, as OpenSSH's construction lays down.
    EVP_EncryptInit_ex(k1, EVP_chacha20(), nullptr, key.data() + 32, iv.data());
    EVP_EncryptInit_ex(k2, EVP_chacha20(), nullptr, key.data(), iv.data());
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *m = EVP_MAC_CTX_new(mac);
    unsigned char nonce[16] = {}, zero[64] = {}, polykey[64];
    auto openssl_chachapoly = [&] {
        size_t len = 0;
        // OpenSSL's ChaCha20 takes 16 bytes here: a little-endian block counter in the first 4,
        // then the nonce. Changing the last byte gives the next packet another nonce, while the
        // first byte stays 0 so that the counter starts at block 0.
        nonce[15]++;
        nonce[0] = 0;
        EVP_EncryptInit_ex(k1, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(k1, out.data(), &n, buf.data(), 4);
        EVP_EncryptInit_ex(k2, nullptr, nullptr, nullptr, nonce);
        // Encrypting 64 zero bytes yields key stream block 0, whose first 32 bytes become the
        // one-time Poly1305 key. It also uses up that block, so the payload on the next line
        // starts at block 1, as the construction requires.
        EVP_EncryptUpdate(k2, polykey, &n, zero, 64);
        EVP_EncryptUpdate(k2, out.data() + 4, &n, buf.data() + 4, int(PACKET - 4));
        EVP_MAC_init(m, polykey, 32, nullptr);
        // The MAC covers the encrypted bytes: 4 of length and 16380 of payload, so it can only
        // follow both encryptions. The tag goes right behind them.
        EVP_MAC_update(m, out.data(), PACKET);
        EVP_MAC_final(m, out.data() + PACKET, &len, 16);
    };

    aead_row("chacha20-poly1305", &ssh_chacha20_poly1305, openssl_chachapoly);
    aead_row("aes128-gcm", &ssh_aes128_gcm, openssl_gcm);
    // Either feature is reason enough for the portable rows, as the two ciphers rest on different
    // instructions.
    if (cpu_has_aesni() || cpu_has_ssse3()) {
        crypto_allow_hardware(false);
        aead_row("chacha20-poly1305 (portable)", &ssh_chacha20_poly1305, openssl_chachapoly);
        aead_row("aes128-gcm (portable)", &ssh_aes128_gcm, openssl_gcm);
        crypto_allow_hardware(true);
    }
    EVP_MAC_CTX_free(m);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(k1);
    EVP_CIPHER_CTX_free(k2);
    EVP_CIPHER_CTX_free(e);
}

void hashes() {
    // Large enough for the longest digest here, the 64 bytes of SHA-512.
    unsigned char out[64];
    Rates r = race([&] { md5_once(buf.data(), PACKET, out); }, [&] { MD5(buf.data(), PACKET, out); });
    line_mbs("md5", r.ours, r.theirs);
    r = race([&] { sha1_once(buf.data(), PACKET, out); }, [&] { SHA1(buf.data(), PACKET, out); });
    line_mbs("sha1", r.ours, r.theirs);
    // Only where SHA instructions exist does switching them off measure something new.
    if (cpu_has_shani()) {
        crypto_allow_hardware(false);
        r = race([&] { sha1_once(buf.data(), PACKET, out); }, [&] { SHA1(buf.data(), PACKET, out); });
        line_mbs("sha1 (portable)", r.ours, r.theirs);
        crypto_allow_hardware(true);
    }
    r = race([&] { sha256_once(buf.data(), PACKET, out); }, [&] { SHA256(buf.data(), PACKET, out); });
    line_mbs("sha256", r.ours, r.theirs);
    if (cpu_has_shani()) {
        crypto_allow_hardware(false);
        r = race([&] { sha256_once(buf.data(), PACKET, out); }, [&] { SHA256(buf.data(), PACKET, out); });
        line_mbs("sha256 (portable)", r.ours, r.theirs);
        crypto_allow_hardware(true);
    }
    r = race([&] { sha512_once(buf.data(), PACKET, out); }, [&] { SHA512(buf.data(), PACKET, out); });
    line_mbs("sha512", r.ours, r.theirs);

    // HMAC-SHA1 as the packet layer uses it: a keyed context, the sequence
    // number, the packet, the MAC written after it.
    auto key = random_bytes(20);
    void *m = ssh_hmac_sha1.create();
    ssh_hmac_sha1.set_key(m, key.data());
    unsigned long seq = 0;
    HMAC_CTX *h = HMAC_CTX_new();
    HMAC_Init_ex(h, key.data(), 20, EVP_sha1(), nullptr);
    r = race([&] { ssh_hmac_sha1.generate(m, buf.data(), int(PACKET), seq++); },
             [&] {
                 // The sequence number as SSH sends it, 4 bytes with the highest first. Its value
                 // stays at 1 on this side, which does not change the work.
                 unsigned char s[4] = {0, 0, 0, 1};
                 unsigned len = 0;
                 // With no key and no digest given, OpenSSL restarts from the key it already
                 // holds, so the key is hashed just once, outside the timing.
                 HMAC_Init_ex(h, nullptr, 0, nullptr, nullptr);
                 HMAC_Update(h, s, 4);
                 HMAC_Update(h, buf.data(), PACKET);
                 HMAC_Final(h, out, &len);
             });
    HMAC_CTX_free(h);
    ssh_hmac_sha1.free(m);
    line_mbs("hmac-sha1 (ssh packet)", r.ours, r.theirs);
}

// Passes the number across as big-endian bytes without leading zeros. Zero has no bytes at all, so
// it arrives as length 0.
Bignum from_openssl(const BIGNUM *b) {
    std::vector<unsigned char> v(size_t(BN_num_bytes(b)));
    BN_bn2bin(b, v.data());
    return bn_from_bytes(v.data(), int(v.size()));
}

void modpow() {
    BN_CTX *ctx = BN_CTX_new();
    for (int bits : {1024, 2048, 4096}) {
        // The exponent is as long as the modulus, the costly case, as in a private-key operation.
        // The base is not reduced first and may exceed the modulus.
        auto mb = random_bytes(size_t(bits / 8)), bb = random_bytes(size_t(bits / 8)), eb = random_bytes(size_t(bits / 8));
        // The top bit makes the modulus exactly as long as the row says, and the low bit makes it
        // odd, which Montgomery multiplication requires.
        mb[0] |= 0x80;
        mb.back() |= 1;
        Bignum m = bn_from_bytes(mb.data(), int(mb.size())), b = bn_from_bytes(bb.data(), int(bb.size())),
               e = bn_from_bytes(eb.data(), int(eb.size()));
        BIGNUM *om = BN_bin2bn(mb.data(), int(mb.size()), nullptr), *ob = BN_bin2bn(bb.data(), int(bb.size()), nullptr),
               *oe = BN_bin2bn(eb.data(), int(eb.size()), nullptr), *r = BN_new();
        // Both sides set their Montgomery form up inside every call.
        Rates t = race([&] { Bignum x = bn_modpow(b, e, m); }, [&] { BN_mod_exp_mont(r, ob, oe, om, ctx, nullptr); });
        // r still holds the result of OpenSSL's last timed call. A mismatch is printed above the
        // row, but the run goes on and the exit code stays 0.
        if (from_openssl(r) != bn_modpow(b, e, m))
            std::printf("MISMATCH at %d bits\n", bits);
        char name[64];
        std::snprintf(name, sizeof(name), "modpow %d-bit", bits);
        line_ms(name, t.ours, t.theirs);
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
    // The key comes from OpenSSL's own random generator, so unlike the inputs drawn from rng it
    // differs from run to run.
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    const BIGNUM *n, *ee, *d, *p, *q;
    // The numbers fetched here and on the next line still belong to rsa, so they are not freed
    // separately and must be copied before RSA_free.
    RSA_get0_key(rsa, &n, &ee, &d);
    RSA_get0_factors(rsa, &p, &q);
    Bignum P = from_openssl(p), Q = from_openssl(q);
    // Puts the larger prime first. This has to happen before the blob is written, because the last
    // field is the inverse of Q modulo P and must match the order of the two.
    if (P < Q)
        std::swap(P, Q);
    std::string pub, priv;
    // The public blob holds the name, the exponent and then the modulus, the order of SSH's
    // ssh-rsa format.
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, from_openssl(ee));
    blob_put_mpint(pub, from_openssl(n));
    blob_put_mpint(priv, from_openssl(d));
    blob_put_mpint(priv, P);
    blob_put_mpint(priv, Q);
    blob_put_mpint(priv, bn_modinv(Q, P));
    void *key = ssh_rsa.create_key(blob_bytes(pub), int(pub.size()), blob_bytes(priv), int(priv.size()));
    int i = 0;
    // A signature is as long as the modulus: 2048 / 8 = 256 bytes. SHA-1 gives 20.
    unsigned char sig[256], digest[20];
    unsigned len = 0;
    // Both hash the data, pad, and sign with blinding.
    Rates t = race(
        [&] {
            // The counter is the message, so no two calls sign the same data.
            i++;
            ssh_rsa.sign(key, reinterpret_cast<const unsigned char *>(&i), 4);
        },
        [&] {
            i++;
            SHA1(reinterpret_cast<const unsigned char *>(&i), 4, digest);
            RSA_sign(NID_sha1, digest, 20, sig, &len, rsa);
        });
    line_ms("rsa-2048 sign (sha1)", t.ours, t.theirs);
    ssh_rsa.free_key(key);
    BN_free(e);
    RSA_free(rsa);
}

void x25519_row() {
    // Any 32 bytes will do as a private key, because X25519 fixes the necessary bits itself, and a
    // peer's value needs no special form either.
    auto k = random_bytes(32), peer = random_bytes(32);
    unsigned char out[32];
    EVP_PKEY *priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
    EVP_PKEY *other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(priv, nullptr);
    EVP_PKEY_derive_init(c);
    EVP_PKEY_derive_set_peer(c, other);
    Rates t = race([&] { x25519(out, k.data(), peer.data()); },
                   [&] {
                       // Tells OpenSSL the room in out and is overwritten with the length
                       // produced, so it is set anew for each call.
                       size_t len = 32;
                       EVP_PKEY_derive(c, out, &len);
                   });
    line_ms("x25519 shared secret", t.ours, t.theirs);
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(priv);
    EVP_PKEY_free(other);
}

void ed25519_rows() {
    auto seed = random_bytes(32), msg = random_bytes(128);
    unsigned char pub[32], sig[64], theirs[64];
    // Our signer takes the public key as an argument, so it is derived once here and is not part
    // of the timing.
    ed25519_public_from_seed(pub, seed.data());
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    // A fresh context per call on OpenSSL's side, as its one-shot EdDSA wants.
    Rates t = race([&] { ed25519_sign(sig, seed.data(), pub, msg.data(), msg.size()); },
                   [&] {
                       EVP_MD_CTX *m = EVP_MD_CTX_new();
                       size_t len = 64;
                       // No digest is named because Ed25519 does its own hashing of the message.
                       EVP_DigestSignInit(m, nullptr, nullptr, nullptr, key);
                       EVP_DigestSign(m, theirs, &len, msg.data(), msg.size());
                       EVP_MD_CTX_free(m);
                   });
    line_ms("ed25519 sign", t.ours, t.theirs);
    // Relies on the signing race having run: sig and theirs hold the signatures it left, and each
    // side verifies its own. The verdicts are not looked at.
    t = race([&] { ed25519_verify(sig, pub, msg.data(), msg.size()); },
             [&] {
                 EVP_MD_CTX *m = EVP_MD_CTX_new();
                 EVP_DigestVerifyInit(m, nullptr, nullptr, nullptr, key);
                 EVP_DigestVerify(m, theirs, 64, msg.data(), msg.size());
                 EVP_MD_CTX_free(m);
             });
    line_ms("ed25519 verify", t.ours, t.theirs);
    EVP_PKEY_free(key);
}


// Times ECDH on all three curves, and ECDSA only where the table says so, which is P-256. Both
// sides use the same private key a and the same peer b.
void nist_rows() {
    struct {
        const EcCurve *curve;
        int nid;
        bool sign;
    } curves[] = {{&ec_p256, NID_X9_62_prime256v1, true}, {&ec_p384, NID_secp384r1, false},
                  {&ec_p521, NID_secp521r1, false}};
    for (auto &c : curves) {
        EC_KEY *a = EC_KEY_new_by_curve_name(c.nid), *b = EC_KEY_new_by_curve_name(c.nid);
        EC_KEY_generate_key(a);
        EC_KEY_generate_key(b);
        size_t n = size_t(c.curve->bytes);
        std::vector<unsigned char> d(n), peer(size_t(c.curve->point_len())), out(n);
        // Pads with leading zeros to the full width of the curve. A P-256 key that happens to fit
        // in 31 bytes still fills 32 this way, so the fixed-length scalar keeps its value.
        BN_bn2binpad(EC_KEY_get0_private_key(a), d.data(), int(n));
        // The uncompressed form is a marker byte and both coordinates, 1 + 32 + 32 = 65 bytes on
        // P-256.
        EC_POINT_point2oct(EC_KEY_get0_group(b), EC_KEY_get0_public_key(b), POINT_CONVERSION_UNCOMPRESSED, peer.data(),
                           peer.size(), nullptr);
        // With no derivation function given, OpenSSL returns the bare x coordinate, so neither
        // side's time includes a hash of the secret.
        Rates t = race([&] { c.curve->ecdh(out.data(), d.data(), peer.data(), int(peer.size())); },
                       [&] { ECDH_compute_key(out.data(), out.size(), EC_KEY_get0_public_key(b), a, nullptr); });
        char name[64];
        std::snprintf(name, sizeof(name), "%s ecdh", c.curve->name);
        line_ms(name, t.ours, t.theirs);
        if (c.sign) {
            unsigned char digest[32];
            auto msg = random_bytes(64);
            SHA256(msg.data(), msg.size(), digest);
            std::vector<unsigned char> r(n), s(n), pub(size_t(c.curve->point_len()));
            c.curve->public_key(pub.data(), d.data());
            ECDSA_SIG *sig = nullptr;
            t = race([&] { c.curve->sign(r.data(), s.data(), d.data(), digest, 32, EcdsaNonceHash{&ssh_sha256, 64}); },
                     [&] {
                         // Frees the previous call's signature, or nothing on the first call. The
                         // last one is kept because the verify race needs it, and is freed after
                         // that.
                         ECDSA_SIG_free(sig);
                         sig = ECDSA_do_sign(digest, 32, a);
                     });
            std::snprintf(name, sizeof(name), "%s ecdsa sign", c.curve->name);
            line_ms(name, t.ours, t.theirs);
            t = race([&] { c.curve->verify(pub.data(), int(pub.size()), digest, 32, r.data(), s.data()); },
                     [&] { ECDSA_do_verify(digest, 32, sig, a); });
            std::snprintf(name, sizeof(name), "%s ecdsa verify", c.curve->name);
            line_ms(name, t.ours, t.theirs);
            ECDSA_SIG_free(sig);
        }
        EC_KEY_free(a);
        EC_KEY_free(b);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Must precede the first race, which reads the value. Text that is not a number becomes 0, and
    // a stretch then lasts just four calls.
    if (argc > 1)
        seconds_per_run = std::atof(argv[1]);
    // An optional second argument picks one group: ciphers, aead, hashes, modpow, rsa, curves.
    std::string only = argc > 2 ? argv[2] : "";
    // Names must match exactly; an unknown one prints the headings and no rows. Since the group is
    // the second argument, the seconds have to be given with it.
    auto want = [&](const char *group) { return only.empty() || only == group; };
    std::printf("AES instructions: %s, SHA instructions: %s\n", cpu_has_aesni() ? "yes" : "no",
                cpu_has_shani() ? "yes" : "no");
    std::printf("%-30s %15s %15s %8s\n", "primitive", "ours", "OpenSSL", "ratio");
    if (want("ciphers"))
        ciphers();
    if (want("aead"))
        aeads();
    if (want("hashes"))
        hashes();
    if (want("modpow"))
        modpow();
    if (want("rsa"))
        rsa_sign();
    if (want("curves")) {
        x25519_row();
        ed25519_rows();
        nist_rows();
    }
    return 0;
}
