// Differential tests against OpenSSL's libcrypto: random keys, messages and
// operands through both implementations must give the same bytes. Native
// only; OpenSSL is never linked into the program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/core_names.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "crypto/aesgcm.h"
#include "crypto/chacha20.h"
#include "crypto/hmac.h"
#include "crypto/poly1305.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshbn.h"
#include "crypto/sshblob.h"
#include "crypto/sshdh.h"
#include "crypto/sshdss.h"
#include "crypto/sshrand.h"
#include "crypto/sshrsa.h"
#include "cryptotest.h"

namespace {

// Function-local static, so every test draws from one sequence that starts at the same fixed seed.
// The operands a test sees therefore depend on which tests ran before it in the process: running
// one alone with a filter gives it different data than a full run does.
std::mt19937_64 &rng() {
    static std::mt19937_64 r(20240611);
    return r;
}
// Spends one 64-bit draw on each byte and keeps the low eight bits. A length of 0 gives an empty
// buffer, which several tests rely on to cover empty messages and keys.
Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng()());
    return b;
}
// Returns 0 to n - 1, so n must not be zero. Callers that need at least one unit add 1 to the
// result.
size_t random_below(size_t n) { return size_t(rng()() % n); }

// --- symmetric primitives

class OpenSSLPath : public CodePathTest {
  protected:
    // The argument is true when either extension is present, so a machine with just one of them
    // still passes true.
    void SetUp() override {
        // Both extensions or none: the hardware run covers both hardware paths.
        select(cpu_has_aesni() || cpu_has_shani());
    }
};

// Works through a temporary buffer and copies back over buf. Both ASSERTs on the data come before
// the copy, and a failed ASSERT returns from this helper only, so the caller then compares an
// untouched buffer and reports the mismatch itself. The length of buf must be a multiple of the
// cipher's block size.
void evp_cbc(const EVP_CIPHER *type, const Bytes &key, const Bytes &iv, Bytes &buf, bool enc) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_CipherInit_ex(c, type, nullptr, key.data(), iv.data(), enc ? 1 : 0), 1);
    // With padding left on, a decrypting update would hold back the last block and the length
    // check below would come up one block short.
    EVP_CIPHER_CTX_set_padding(c, 0);
    int out = 0;
    // An update may write up to a block more than it was given, hence the spare room.
    Bytes tmp(buf.size() + 32);
    ASSERT_EQ(EVP_CipherUpdate(c, tmp.data(), &out, buf.data(), int(buf.size())), 1);
    ASSERT_EQ(size_t(out), buf.size());
    std::copy(tmp.begin(), tmp.begin() + out, buf.begin());
    EVP_CIPHER_CTX_free(c);
}

// OpenSSL's reference for one SSH-2 cipher, CBC over the whole buffer.
void reference_cbc(const ssh2_cipher *alg, const Bytes &key, const Bytes &iv, Bytes &buf, bool enc) {
    std::string name = alg->name;
    // A 16-byte block means AES here, with keylen in bits picking the variant. The other ciphers
    // share an 8-byte block and can only be told apart by name.
    if (alg->blksize == 16) {
        const EVP_CIPHER *t = alg->keylen == 128 ? EVP_aes_128_cbc()
                              : alg->keylen == 192 ? EVP_aes_192_cbc()
                                                   : EVP_aes_256_cbc();
        evp_cbc(t, key, iv, buf, enc);
    } else if (name == "3des-cbc") {
        DES_key_schedule k1, k2, k3;
        // The unchecked setters are needed because the keys are random bytes: the checking form
        // rejects keys without odd parity in each byte.
        DES_set_key_unchecked((const_DES_cblock *)(key.data()), &k1);
        DES_set_key_unchecked((const_DES_cblock *)(key.data() + 8), &k2);
        DES_set_key_unchecked((const_DES_cblock *)(key.data() + 16), &k3);
        DES_cblock v;
        // OpenSSL writes the chaining value back into the IV it is given, so it gets a copy and
        // the caller's iv stays as it was. The DES and Blowfish branches below copy for the same
        // reason.
        std::copy(iv.begin(), iv.begin() + 8, v);
        DES_ede3_cbc_encrypt(buf.data(), buf.data(), long(buf.size()), &k1, &k2, &k3, &v, enc);
    } else if (name == "des-cbc") {
        DES_key_schedule k;
        DES_set_key_unchecked((const_DES_cblock *)(key.data()), &k);
        DES_cblock v;
        std::copy(iv.begin(), iv.begin() + 8, v);
        DES_ncbc_encrypt(buf.data(), buf.data(), long(buf.size()), &k, &v, enc);
    } else if (name == "blowfish-cbc") {
        BF_KEY k;
        // The length is fixed at 16 bytes, so key must hold at least that many.
        BF_set_key(&k, 16, key.data());
        unsigned char v[8];
        std::copy(iv.begin(), iv.begin() + 8, v);
        BF_cbc_encrypt(buf.data(), buf.data(), long(buf.size()), &k, v, enc ? BF_ENCRYPT : BF_DECRYPT);
    } else {
        // A cipher added to the test's list without a reference here fails loudly instead of being
        // compared with unencrypted data unnoticed.
        FAIL() << name;
    }
}

// Encryption is checked against OpenSSL, decryption only by getting the original message back. Our
// side works in place and in two calls, while the reference takes the whole buffer in one.
TEST_P(OpenSSLPath, EverySsh2CipherAgrees) {
    const ssh2_cipher *algs[] = {&ssh_aes128, &ssh_aes192, &ssh_aes256, &ssh_3des_cbc, &ssh_des_cbc,
                                 &ssh_blowfish_cbc};
    for (auto *alg : algs) {
        for (int round = 0; round < 40; round++) {
            // DES keys carry a parity bit in each byte, so 56 key bits occupy 8 bytes and 168
            // occupy 24. The others are plain bits over eight, 128 giving 16.
            Bytes key = random_bytes(alg->keylen == 168 ? 24 : alg->keylen == 56 ? 8 : alg->keylen / 8);
            Bytes iv = random_bytes(alg->blksize);
            size_t blocks = random_below(300) + 1;
            Bytes msg = random_bytes(blocks * alg->blksize);

            Bytes ours = msg, theirs = msg;
            void *c = alg->create();
            alg->set_key(c, key.data());
            alg->set_iv(c, iv.data());
            // Split at a random block boundary: the chain must carry over.
            size_t split = random_below(blocks + 1) * alg->blksize;
            // The split runs from 0 to all blocks inclusive, so either call may be handed zero
            // bytes and must then leave the chain alone. With one block, the split is either 0 or
            // the whole message.
            alg->encrypt(c, ours.data(), int(split));
            alg->encrypt(c, ours.data() + split, int(ours.size() - split));
            reference_cbc(alg, key, iv, theirs, true);
            ASSERT_EQ(ours, theirs) << alg->name << " encrypt, " << blocks << " blocks";

            // Encrypting moved the chaining value on, so the IV has to be set again before
            // decrypting from the first block.
            alg->set_key(c, key.data());
            alg->set_iv(c, iv.data());
            alg->decrypt(c, ours.data(), int(ours.size()));
            ASSERT_EQ(ours, msg) << alg->name << " decrypt";
            alg->free(c);
        }
    }
}

TEST_P(OpenSSLPath, AesCtrAgrees) {
    const ssh2_cipher *algs[] = {&ssh_aes128_ctr, &ssh_aes192_ctr, &ssh_aes256_ctr};
    for (auto *alg : algs) {
        const EVP_CIPHER *type = alg->keylen == 128 ? EVP_aes_128_ctr()
                                 : alg->keylen == 192 ? EVP_aes_192_ctr()
                                                      : EVP_aes_256_ctr();
        for (int round = 0; round < 60; round++) {
            // In rounds 0, 8, 16 and so on bytes 0 to 14 become 0xff; in rounds 4, 12, 20 only
            // bytes 8 to 14 do. The last byte stays random and sets the distance to the carry:
            // with 0xf0 there, 16 blocks use up 0xf0 to 0xff and the next one carries.
            Bytes key = random_bytes(size_t(alg->keylen / 8)), iv = random_bytes(16);
            // Every fourth counter starts a few blocks short of a carry
            // out of the low 64 bits (and sometimes out of all 128).
            if (round % 4 == 0)
                std::fill(iv.begin() + (round % 8 ? 8 : 0), iv.end() - 1, 0xff);
            // The carry can lie up to 256 blocks away, so the short messages of the first 30
            // rounds may stop before it, while lengths of up to 1100 blocks can run well past it.
            size_t blocks = random_below(round < 30 ? 40 : 1100) + 1;
            Bytes msg = random_bytes(blocks * 16), ours = msg, theirs = msg;
            void *c = alg->create();
            alg->set_key(c, key.data());
            alg->set_iv(c, iv.data());
            size_t split = random_below(blocks + 1) * 16;
            alg->encrypt(c, ours.data(), int(split));
            alg->encrypt(c, ours.data() + split, int(ours.size() - split));
            EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(e, type, nullptr, key.data(), iv.data()), 1);
            int n = 0;
            ASSERT_EQ(EVP_EncryptUpdate(e, theirs.data(), &n, msg.data(), int(msg.size())), 1);
            EVP_CIPHER_CTX_free(e);
            ASSERT_EQ(tohex(ours), tohex(theirs)) << alg->name << ", " << blocks << " blocks, iv " << tohex(iv);
            // Counter mode decrypts with the same keystream, so the key stays in place and only
            // the counter goes back to its start.
            alg->set_iv(c, iv.data());
            alg->decrypt(c, ours.data(), int(ours.size()));
            ASSERT_EQ(ours, msg);
            alg->free(c);
        }
    }
}

TEST_P(OpenSSLPath, AesGcmAgrees) {
    for (int round = 0; round < 120; round++) {
        // The rounds cycle through 128, 192 and 256-bit keys. Because 3 and 5 share no factor, the
        // 4-byte additional data chosen every fifth round meets each key size.
        size_t keylen = round % 3 == 0 ? 16 : round % 3 == 1 ? 24 : 32;
        Bytes key = random_bytes(keylen), iv = random_bytes(12);
        Bytes aad = random_bytes(round % 5 == 0 ? 4 : random_below(70));
        // Lengths may be 0 and are mostly not multiples of 16, so empty messages and partial last
        // blocks both occur.
        Bytes msg = random_bytes(random_below(round < 60 ? 200 : 40000));
        Bytes ours = msg, theirs(msg.size() + 16);
        unsigned char tag[16], their_tag[16];

        AESGCMContext *g = aesgcm_make_context();
        aesgcm_set_key(g, key.data(), int(keylen));
        aesgcm_encrypt(g, iv.data(), aad.data(), aad.size(), ours.data(), ours.size(), tag);

        const EVP_CIPHER *type = keylen == 16 ? EVP_aes_128_gcm() : keylen == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
        EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
        int n = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(e, type, nullptr, key.data(), iv.data()), 1);
        // A null output pointer marks the input as additional data. It has to go in before any
        // message bytes.
        ASSERT_EQ(EVP_EncryptUpdate(e, nullptr, &n, aad.data(), int(aad.size())), 1);
        ASSERT_EQ(EVP_EncryptUpdate(e, theirs.data(), &n, msg.data(), int(msg.size())), 1);
        // For GCM this writes no more ciphertext, but it completes the tag, which cannot be read
        // before it.
        ASSERT_EQ(EVP_EncryptFinal_ex(e, theirs.data() + n, &n), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, their_tag), 1);
        EVP_CIPHER_CTX_free(e);
        // Drops the 16 spare bytes so that the two buffers have equal length for the comparison.
        theirs.resize(msg.size());
        ASSERT_EQ(tohex(ours), tohex(theirs)) << keylen << " " << msg.size();
        ASSERT_EQ(tohex(tag, 16), tohex(their_tag, 16)) << keylen << " " << msg.size() << " aad " << aad.size();

        // Decrypts in place over our own ciphertext. A true result means the tag was accepted, and
        // the next line checks that the message came back.
        ASSERT_TRUE(aesgcm_decrypt(g, iv.data(), aad.data(), aad.size(), ours.data(), ours.size(), tag));
        ASSERT_EQ(ours, msg);
        aesgcm_free_context(g);
    }
}

// OpenSSL's ChaCha20 takes the block counter (word 12) and words 13-15 as
// one 16-byte IV.
Bytes openssl_chacha(const Bytes &key, const Bytes &words12to15, const Bytes &in) {
    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int n = 0;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so only compiles in a
    // void function. openssl_poly1305 has the same constraint.
    EXPECT_EQ(EVP_EncryptInit_ex(e, EVP_chacha20(), nullptr, key.data(), words12to15.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(e, out.data(), &n, in.data(), int(in.size())), 1);
    EVP_CIPHER_CTX_free(e);
    return out;
}

// Gives the 16-byte tag over the whole message in one update, as the reference for our piecewise
// runs. The key is 32 bytes: r in the first half, the final addend in the second.
Bytes openssl_poly1305(const Bytes &key, const Bytes &msg) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *m = EVP_MAC_CTX_new(mac);
    Bytes out(16);
    size_t n = 0;
    EXPECT_EQ(EVP_MAC_init(m, key.data(), key.size(), nullptr), 1);
    EXPECT_EQ(EVP_MAC_update(m, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_MAC_final(m, out.data(), &n, out.size()), 1);
    EVP_MAC_CTX_free(m);
    EVP_MAC_free(mac);
    return out;
}

TEST_P(OpenSSLPath, ChaCha20AndPoly1305Agree) {
    for (int round = 0; round < 150; round++) {
        Bytes key = random_bytes(32), iv = random_bytes(16);
        // Bytes 0 to 3 are the counter, low byte first, so clearing the upper two keeps its start
        // at 65535 or less. The longest message, 19999 bytes, adds 313 blocks, far from 32 bits.
        iv[2] = iv[3] = 0;  // no wrap of the 32-bit block counter
        Bytes msg = random_bytes(random_below(round < 75 ? 700 : 20000));
        Bytes ours = msg;
        ChaCha20 c;
        // Both sides must start from the same 16 bytes: the counter is rebuilt from the two bytes
        // left nonzero, 0x34 and 0x12 giving 0x1234, and words 13 to 15 begin at offset 4.
        chacha20_init(&c, key.data(), iv.data() + 4, uint32_t(iv[0]) | uint32_t(iv[1]) << 8);
        // Split at a block boundary: the counter carries over.
        size_t split = std::min(msg.size(), random_below(msg.size() / 64 + 1) * 64);
        // The split is a whole number of 64-byte blocks, so only the second call can end inside
        // one. A 100-byte message splits at 0 or 64.
        chacha20_xor(&c, ours.data(), split);
        chacha20_xor(&c, ours.data() + split, msg.size() - split);
        ASSERT_EQ(tohex(ours), tohex(openssl_chacha(key, iv, msg))) << msg.size();

        // Poly1305 in random pieces, on each limb size.
        Bytes pkey = random_bytes(32);
        if (round % 10 == 0)
            std::fill(pkey.begin(), pkey.begin() + 16, 0xff);  // the largest r after clamping
        Bytes want = openssl_poly1305(pkey, msg);
        for (Poly1305Limbs limbs : {Poly1305Limbs::Radix26, Poly1305Limbs::Radix44, Poly1305Limbs::Vector26,
                                    Poly1305Limbs::Vector44}) {
            Poly1305 p;
            poly1305_init(&p, pkey.data(), limbs);
            // Small pieces keep to the one-block code, large ones reach the
            // four- and eight-block steps.
            for (size_t off = 0; off < msg.size();) {
                // The added 1 keeps each piece nonempty, so the loop always advances; the minimum
                // clips the last piece to what is left. An empty message skips the loop and checks
                // the tag of no data.
                size_t k = std::min(msg.size() - off, random_below(round % 2 ? 100 : 3000) + 1);
                poly1305_update(&p, msg.data() + off, k);
                off += k;
            }
            unsigned char t[16];
            poly1305_final(&p, t);
            ASSERT_EQ(tohex(t, 16), tohex(want)) << msg.size() << " limbs " << int(limbs);
        }
    }
}

// Rebuilds the packet format from plain ChaCha20 and Poly1305 calls, then checks our seal against
// it byte for byte, and our decrypt_length and open against the original packet.
TEST_P(OpenSSLPath, OpenSshChaChaPolyFromOpenSSLParts) {
    const ssh2_aead_cipher &a = ssh_chacha20_poly1305;
    for (int round = 0; round < 100; round++) {
        Bytes key = random_bytes(64);
        // The first 50 rounds use any 32-bit sequence number, the rest the small values 50 to 99.
        unsigned long seq = (unsigned long)(round < 50 ? rng()() & 0xffffffffu : uint32_t(round));
        // A 4-byte length field plus 1 or more 8-byte units: the short rounds run from 12 to 324
        // bytes.
        size_t len = 4 + 8 * (random_below(round < 50 ? 40 : 4000) + 1);
        Bytes pkt = random_bytes(len), orig = pkt;
        // Makes room for the tag, which seal writes straight after the packet.
        pkt.resize(len + 16);

        // Words 12-15: the 64-bit block counter, low word first, then the
        // sequence number as a 64-bit big-endian nonce.
        auto iv_for = [&](uint32_t counter) {
            Bytes iv(16, 0);
            // Only the lowest counter byte is set, which is enough for the values 0 and 1 used
            // here. Bytes 8 to 11, the upper half of the nonce, stay zero because the sequence
            // number has 32 bits.
            iv[0] = uint8_t(counter);
            put_uint32_be(iv.data() + 12, uint32_t(seq));
            return iv;
        };
        // The first half of the key covers the packet body and the Poly1305 key, the second half
        // only the length field.
        Bytes k2(key.begin(), key.begin() + 32), k1(key.begin() + 32, key.end());
        Bytes want = openssl_chacha(k1, iv_for(0), Bytes(orig.begin(), orig.begin() + 4));
        // The body starts at block 1 because block 0 of the same key and nonce supplies the
        // Poly1305 key below.
        Bytes body = openssl_chacha(k2, iv_for(1), Bytes(orig.begin() + 4, orig.end()));
        want.insert(want.end(), body.begin(), body.end());
        // Encrypting 32 zero bytes yields the bare keystream, which is the one-time key.
        Bytes polykey = openssl_chacha(k2, iv_for(0), Bytes(32, 0));
        // The tag covers the encrypted length followed by the encrypted body, so it has to be
        // computed before it is appended to want.
        Bytes tag = openssl_poly1305(polykey, want);
        want.insert(want.end(), tag.begin(), tag.end());

        void *c = a.create();
        a.set_key(c, key.data());
        a.seal(c, seq, pkt.data(), int(len));
        ASSERT_EQ(tohex(pkt), tohex(want)) << len << " seq " << seq;
        unsigned char plain_len[4];
        // The length goes to a separate buffer, leaving pkt encrypted: open still needs the
        // encrypted length field to check the tag.
        a.decrypt_length(c, seq, pkt.data(), plain_len);
        ASSERT_EQ(tohex(plain_len, 4), tohex(orig.data(), 4));
        ASSERT_TRUE(a.open(c, seq, pkt.data(), int(len)));
        ASSERT_EQ(tohex(pkt.data() + 4, len - 4), tohex(orig.data() + 4, len - 4));
        a.free(c);
    }
}

TEST_P(OpenSSLPath, SshGcmPacketsAgree) {
    // A run of packets through one descriptor context: each is GCM under
    // the next invocation counter, with the length field as additional data.
    for (const ssh2_aead_cipher *a : {&ssh_aes128_gcm, &ssh_aes256_gcm}) {
        Bytes key = random_bytes(size_t(a->keylen / 8)), iv = random_bytes(12);
        // Packet 0 uses 0xfe, packet 1 uses 0xff, and packet 2 wraps the byte to 0x00 and carries
        // into iv[10].
        iv[11] = 0xfe;  // the counter carries within the first packets
        void *c = a->create();
        a->set_key(c, key.data());
        a->set_iv(c, iv.data());
        for (int n = 0; n < 40; n++) {
            size_t len = 4 + 16 * (random_below(n < 20 ? 20 : 1100) + 1);
            Bytes pkt = random_bytes(len), orig = pkt;
            pkt.resize(len + 16);
            // The reference below never uses the packet number. Its nonce comes from the local iv,
            // which has to step in time with the counter kept inside c.
            a->seal(c, unsigned(n), pkt.data(), int(len));

            EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
            Bytes want(len + 16);
            int k = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(e, a->keylen == 128 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), nullptr,
                                         key.data(), iv.data()),
                      1);
            ASSERT_EQ(EVP_EncryptUpdate(e, nullptr, &k, orig.data(), 4), 1);
            // The length field travels in clear, so encryption starts at offset 4 and the four
            // bytes are copied into want afterwards.
            ASSERT_EQ(EVP_EncryptUpdate(e, want.data() + 4, &k, orig.data() + 4, int(len - 4)), 1);
            ASSERT_EQ(EVP_EncryptFinal_ex(e, want.data() + 4 + k, &k), 1);
            ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, want.data() + len), 1);
            EVP_CIPHER_CTX_free(e);
            std::copy(orig.begin(), orig.begin() + 4, want.begin());
            ASSERT_EQ(tohex(pkt), tohex(want)) << a->name << " packet " << n << ", " << len << " bytes";
            // Adds one to bytes 4 to 11 as a big-endian number; bytes 0 to 3 stay fixed. The
            // condition does the work: it increments a byte and goes on to the next higher one
            // only if that byte wrapped, so 07 ff becomes 08 00.
            for (int i = 11; i >= 4 && ++iv[size_t(i)] == 0; i--) {
            }
        }
        a->free(c);
    }
}

TEST_P(OpenSSLPath, HashesAndMacsAgree) {
    for (int round = 0; round < 200; round++) {
        size_t len = random_below(round < 100 ? 300 : 20000);
        Bytes msg = random_bytes(len);
        // Sized for SHA-512, the longest digest here. The shorter ones fill only the front, so
        // each comparison names its own length.
        unsigned char a[64], b[64];
        unsigned blen = 0;

        md5_once(msg.data(), len, a);
        MD5(msg.data(), len, b);
        ASSERT_EQ(tohex(a, 16), tohex(b, 16)) << "md5 " << len;

        // SHA-1 fed in random pieces through the streaming interface.
        SHA1Context ctx;
        sha1_init(&ctx);
        for (size_t off = 0; off < len;) {
            size_t n = std::min(len - off, random_below(200) + 1);
            sha1_add(&ctx, msg.data() + off, n);
            off += n;
        }
        sha1_final(&ctx, a);
        SHA1(msg.data(), len, b);
        ASSERT_EQ(tohex(a, 20), tohex(b, 20)) << "sha1 " << len;

        sha512_once(msg.data(), len, a);
        SHA512(msg.data(), len, b);
        ASSERT_EQ(tohex(a, 64), tohex(b, 64)) << "sha512 " << len;
        sha384_once(msg.data(), len, a);
        SHA384(msg.data(), len, b);
        ASSERT_EQ(tohex(a, 48), tohex(b, 48)) << "sha384 " << len;

        // SHA-256 in random pieces too, so both block functions see single
        // blocks, long runs and a partial block carried between calls.
        SHA256Context s256;
        sha256_init(&s256);
        for (size_t off = 0; off < len;) {
            size_t n = std::min(len - off, random_below(round % 2 ? 200 : 5000) + 1);
            sha256_add(&s256, msg.data() + off, n);
            off += n;
        }
        sha256_final(&s256, a);
        SHA256(msg.data(), len, b);
        ASSERT_EQ(tohex(a, 32), tohex(b, 32)) << "sha256 " << len;

        // Keys of 0 to 99 bytes fall on both sides of the 64-byte block of MD5 and SHA-1. HMAC
        // zero-pads a key up to one block and hashes a longer one first.
        Bytes key = random_bytes(random_below(100));
        hmac_md5_simple(key.data(), key.size(), msg.data(), len, a);
        HMAC(EVP_md5(), key.data(), int(key.size()), msg.data(), len, b, &blen);
        ASSERT_EQ(tohex(a, 16), tohex(b, 16)) << "hmac-md5 " << key.size();
        hmac_sha1_once(key.data(), key.size(), msg.data(), len, a);
        HMAC(EVP_sha1(), key.data(), int(key.size()), msg.data(), len, b, &blen);
        ASSERT_EQ(tohex(a, 20), tohex(b, 20)) << "hmac-sha1 " << key.size();
        // SHA-256 has a 64-byte block and SHA-512 a 128-byte one, so lengths up to 199 reach the
        // hashed-key case for both.
        key = random_bytes(random_below(200));  // across both block sizes
        hmac_sha256_once(key.data(), key.size(), msg.data(), len, a);
        HMAC(EVP_sha256(), key.data(), int(key.size()), msg.data(), len, b, &blen);
        ASSERT_EQ(tohex(a, 32), tohex(b, 32)) << "hmac-sha256 " << key.size();
        hmac_sha512_once(key.data(), key.size(), msg.data(), len, a);
        HMAC(EVP_sha512(), key.data(), int(key.size()), msg.data(), len, b, &blen);
        ASSERT_EQ(tohex(a, 64), tohex(b, 64)) << "hmac-sha512 " << key.size();
    }
}

TEST_P(OpenSSLPath, SshMacsCoverSequenceAndPacket) {
    struct {
        const ssh_mac *mac;
        const EVP_MD *md;
        // Key bytes given to the reference. The buffer is sized from the mac's own keylen, so this
        // must not be larger. ssh_hmac_sha1_buggy takes 16 bytes where ssh_hmac_sha1 takes 20,
        // with the same hash.
        int keylen;
    } cases[] = {{&ssh_hmac_sha1, EVP_sha1(), 20},          {&ssh_hmac_sha1_buggy, EVP_sha1(), 16},
                 {&ssh_hmac_md5, EVP_md5(), 16},            {&ssh_hmac_sha256, EVP_sha256(), 32},
                 {&ssh_hmac_sha512, EVP_sha512(), 64},      {&ssh_hmac_sha256_etm, EVP_sha256(), 32},
                 {&ssh_hmac_sha512_etm, EVP_sha512(), 64}, {&ssh_hmac_sha1_etm, EVP_sha1(), 20}};
    for (auto &c : cases) {
        for (int round = 0; round < 30; round++) {
            Bytes key = random_bytes(size_t(c.mac->keylen));
            size_t len = random_below(2000);
            // The tag is written in place after the len bytes of packet, so the buffer includes
            // room for it.
            Bytes pkt = random_bytes(len + c.mac->len);
            unsigned long seq = (unsigned long)(rng()() & 0xffffffffu);
            void *ctx = c.mac->create();
            c.mac->set_key(ctx, key.data());
            c.mac->generate(ctx, pkt.data(), int(len), seq);

            // The MAC input is the sequence number as four big-endian bytes followed by the packet
            // without its tag.
            Bytes input(4);
            put_uint32_be(input.data(), uint32_t(seq));
            input.insert(input.end(), pkt.begin(), pkt.begin() + len);
            unsigned char ref[64];
            unsigned rl = 0;
            HMAC(c.md, key.data(), c.keylen, input.data(), input.size(), ref, &rl);
            // The reference side uses the full digest length rl, so a mac whose len differed from
            // it would fail here too.
            ASSERT_EQ(tohex(pkt.data() + len, c.mac->len), tohex(ref, rl)) << c.mac->text_name;
            EXPECT_EQ(c.mac->verify(ctx, pkt.data(), int(len), seq), 1);
            EXPECT_EQ(c.mac->verify(ctx, pkt.data(), int(len), seq + 1), 0);
            // Flips exactly one bit of the tag. The mask is never zero, so the tag always changes
            // and verify must refuse it.
            pkt[len + random_below(c.mac->len)] ^= uint8_t(1 << random_below(8));
            EXPECT_EQ(c.mac->verify(ctx, pkt.data(), int(len), seq), 0);
            c.mac->free(ctx);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenSSLPath, ::testing::Values(CodePath::Portable, CodePath::Hardware),
                         code_path_name);

// --- bignums

struct BnPtr {
    BIGNUM *p = BN_new();
    ~BnPtr() { BN_free(p); }
};

// Crosses over as big-endian bytes and overwrites whatever out held. The returned pointer still
// belongs to out and must not be freed by the caller.
BIGNUM *to_openssl(const Bignum &a, BnPtr &out) {
    std::string bytes = bn_to_bytes(a);
    BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), out.p);
    return out.p;
}
// BN_bn2bin writes the magnitude only, so a negative value would lose its sign; callers must pass
// results that are not negative. Zero has no bytes, giving an empty buffer and a length of 0.
Bignum from_openssl(const BIGNUM *b) {
    Bytes buf(BN_num_bytes(b));
    BN_bn2bin(b, buf.data());
    return bn_from_bytes(buf.data(), int(buf.size()));
}

// Operands of up to maxbits bits with the shapes that break carries and
// quotient estimates: zero, one, powers of two and their neighbours, all
// ones, sparse values, and plain random ones.
Bignum random_operand(int maxbits) {
    int bits = int(random_below(size_t(maxbits))) + 1;
    // Cases 5 to 7 fall to the default, so three draws in eight are plain random values.
    switch (random_below(8)) {
    case 0:
        return Bignum(uint32_t(random_below(3)));  // 0, 1, 2
    case 1:
        return bn_power_of_two(bits - 1);
    case 2:
        return bn_sub(bn_power_of_two(bits), Bignum(1));  // all ones
    case 3:
        return bn_add(bn_power_of_two(bits - 1), Bignum(1));
    case 4: {  // a few scattered bits
        // The size is rounded up to 32-bit units, 33 bits giving 2. Positions may repeat, and the
        // highest one drawn may lie far below the room allotted, hence the trim.
        Bignum x = bn_new((bits + 31) / 32);
        for (int i = 0; i < 5; i++)
            bn_set_bit(x, int(random_below(size_t(bits))), 1);
        x.trim();
        return x;
    }
    default: {
        Bytes b = random_bytes(size_t((bits + 7) / 8));
        // The first byte is the most significant, so masking it caps the value: 13 bits take 2
        // bytes and the mask 0x1f. Multiples of 8 must skip this, since their mask would be 0 and
        // clear the whole byte.
        if (bits % 8)
            b[0] &= uint8_t((1 << (bits % 8)) - 1);
        return bn_from_bytes(b.data(), int(b.size()));
    }
    }
}

class OpenSSLBignumPath : public CodePathTest {
  protected:
    // The BMI2/ADX kernel needs 64-bit limbs.
    void SetUp() override { select(cpu_has_adx() && BIGNUM_INT_BITS == 64); }
};

TEST(OpenSSLBignum, AddMulDivide) {
    BN_CTX *ctx = BN_CTX_new();
    for (int round = 0; round < 3000; round++) {
        // Every third round draws the dividend from up to 8192 bits against a divisor of at most
        // 4096, which allows long quotients.
        Bignum a = random_operand(round % 3 ? 4096 : 8192), b = random_operand(4096);
        BnPtr oa, ob, r, q, rem;
        to_openssl(a, oa);
        to_openssl(b, ob);
        BN_add(r.p, oa.p, ob.p);
        ASSERT_EQ(bn_add(a, b), from_openssl(r.p));
        BN_mul(r.p, oa.p, ob.p, ctx);
        ASSERT_EQ(bn_mul(a, b), from_openssl(r.p));
        // The copy has the same value but is a separate object, so the two calls compare a number
        // multiplied by itself with an ordinary product.
        ASSERT_EQ(bn_mul(a, a), bn_mul(a, Bignum(a)));  // the squaring path
        // Only differences that are not negative can be compared, as from_openssl drops the sign.
        if (a >= b) {
            BN_sub(r.p, oa.p, ob.p);
            ASSERT_EQ(bn_sub(a, b), from_openssl(r.p));
        }
        if (!b.is_zero()) {
            BN_div(q.p, rem.p, oa.p, ob.p, ctx);
            Bignum ourq, ourr;
            bn_divmod(a, b, &ourr, &ourq);
            ASSERT_EQ(ourq, from_openssl(q.p)) << bn_to_hex(a) << " / " << bn_to_hex(b);
            ASSERT_EQ(ourr, from_openssl(rem.p));
            ASSERT_EQ(bn_mod(a, b), ourr);
        }
        // Shifts run from 0 to 299 bits, so they include no shift at all, whole-limb shifts, and
        // shifts past the end of a short operand, which must give zero.
        int k = int(random_below(300));
        BN_rshift(r.p, oa.p, k);
        ASSERT_EQ(bn_shift_right(a, k), from_openssl(r.p));
    }
    BN_CTX_free(ctx);
}

TEST_P(OpenSSLBignumPath, ModularPowerAndInverse) {
    BN_CTX *ctx = BN_CTX_new();
    int sizes[] = {64, 160, 512, 1024, 2048, 4096};
    for (int round = 0; round < 240; round++) {
        int size = sizes[round % 6];
        Bignum m = random_operand(size);
        if (round % 4 == 0)
            bn_set_bit(m, 0, 1);  // make sure the Montgomery path gets plenty
        // A zero modulus has no meaning for either operation, so 3 takes its place.
        if (bn_compare(m, Bignum(0)) == 0)
            m = Bignum(3);
        // The base may be up to 64 bits longer than the modulus size, so it often needs reducing
        // first. Work grows with the exponent's length, and only every fifth round allows a
        // full-size one.
        Bignum base = random_operand(size + 64), exp = random_operand(round % 5 == 0 ? size : 300);
        switch (round % 7) {
        case 0:
            // This base is -1 modulo m, the largest reduced value: an even exponent must give 1
            // and an odd one m - 1, for m above 2.
            base = bn_sub(m, Bignum(1));
            break;
        case 1:
            // Rounds 1, 15, 29 give exponent 1 and rounds 8, 22, 36 give 0, the two cases with no
            // squaring to do.
            exp = Bignum(uint32_t(round % 2));
            break;
        }
        BnPtr om, ob, oe, r;
        to_openssl(m, om);
        to_openssl(base, ob);
        to_openssl(exp, oe);
        ASSERT_EQ(BN_mod_exp(r.p, ob.p, oe.p, om.p, ctx), 1);
        ASSERT_EQ(bn_modpow(base, exp, m), from_openssl(r.p))
            << "base " << bn_to_hex(base) << " exp " << bn_to_hex(exp) << " mod " << bn_to_hex(m);

        Bignum a = random_operand(size);
        BnPtr oa, inv;
        to_openssl(a, oa);
        // Returns null when a and m share a factor, which random operands often do. Our side must
        // then answer 0.
        BIGNUM *ok = BN_mod_inverse(inv.p, oa.p, om.p, ctx);
        Bignum ours = bn_modinv(a, m);
        // Modulus 1, where everything is congruent to zero, is left out of the comparison.
        if (ok && bn_compare(m, Bignum(1)) != 0) {
            ASSERT_EQ(ours, from_openssl(inv.p)) << bn_to_hex(a) << " mod " << bn_to_hex(m);
        } else if (!ok) {
            ASSERT_EQ(ours, Bignum(0));
        }
    }
    BN_CTX_free(ctx);
}

// Repeats the modular tests once per code path; AddMulDivide is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Paths, OpenSSLBignumPath, ::testing::Values(CodePath::Portable, CodePath::Hardware),
                         code_path_name);

// --- public-key algorithms

const unsigned char *u(const std::string &x) { return reinterpret_cast<const unsigned char *>(x.data()); }
int ilen(const std::string &x) { return int(x.size()); }

// Ties a key to the algorithm that must free it. The destructor frees key, so a copied OurKey
// would free it twice.
struct OurKey {
    const ssh_signkey *alg;
    void *key;
    ~OurKey() { alg->free_key(key); }
};

// Turns an OpenSSL key into our public and private blobs and loads them through create_key. The
// get0 calls lend pointers that still belong to rsa, so nothing is freed here.
OurKey our_rsa(RSA *rsa) {
    const BIGNUM *n, *e, *d, *p, *q;
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    // The larger prime must come first, and the swap has to precede the last field, the inverse of
    // Q modulo P. For P = 11 and Q = 3 that field is 4, as 3 times 4 is 12.
    Bignum P = from_openssl(p), Q = from_openssl(q);
    if (P < Q)
        std::swap(P, Q);
    std::string pub, priv;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, from_openssl(e));
    blob_put_mpint(pub, from_openssl(n));
    blob_put_mpint(priv, from_openssl(d));
    blob_put_mpint(priv, P);
    blob_put_mpint(priv, Q);
    blob_put_mpint(priv, bn_modinv(Q, P));
    return {&ssh_rsa, ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv))};
}

TEST(OpenSSLPublicKey, RsaSignaturesBothWays) {
    // A 1023-bit modulus still takes 128 bytes but leaves the top bit clear, so code that assumes
    // a bit length divisible by 8 would show up.
    for (int bits : {1024, 1023, 2048}) {
        RSA *rsa = RSA_new();
        BIGNUM *e = BN_new();
        BN_set_word(e, 65537);
        ASSERT_EQ(RSA_generate_key_ex(rsa, bits, e, nullptr), 1);
        OurKey ours = our_rsa(rsa);
        ASSERT_TRUE(ours.key) << bits;
        int k = RSA_size(rsa);
        for (int round = 0; round < 6; round++) {
            std::string data(random_below(500), '\0');
            for (auto &c : data)
                c = char(rng()());
            unsigned char digest[20];
            // OpenSSL's calls take the digest, while our sign and verify take the whole message
            // and hash it themselves.
            SHA1(u(data), data.size(), digest);

            // Ours under OpenSSL (which wants the full length).
            std::string sig = ssh_rsa.sign(ours.key, u(data), ilen(data));
            BlobReader r(u(sig), ilen(sig));
            const unsigned char *sv;
            int sl;
            ASSERT_TRUE(r.get_string_equal("ssh-rsa") && r.get_string(&sv, &sl));
            // Restores leading zero bytes: a signature of 127 bytes under a 128-byte modulus gets
            // one zero in front. sl must not exceed k, or the size would wrap to a huge value.
            Bytes full(size_t(k - sl), 0);
            full.insert(full.end(), sv, sv + sl);
            EXPECT_EQ(RSA_verify(NID_sha1, digest, 20, full.data(), unsigned(full.size()), rsa), 1) << bits;

            // OpenSSL's under ours; PKCS #1 v1.5 is deterministic, so the bytes agree too.
            Bytes theirs(static_cast<size_t>(k));
            unsigned tl = 0;
            ASSERT_EQ(RSA_sign(NID_sha1, digest, 20, theirs.data(), &tl, rsa), 1);
            EXPECT_EQ(tohex(theirs), tohex(full));
            std::string blob;
            // Our verify expects the algorithm name and the signature as two length-prefixed
            // strings, so OpenSSL's bare bytes are wrapped first.
            blob_put_string(blob, "ssh-rsa");
            blob_put_string(blob, std::string(theirs.begin(), theirs.end()));
            EXPECT_EQ(ssh_rsa.verify(ours.key, u(blob), ilen(blob), u(data), ilen(data)), 1);
        }
        BN_free(e);
        RSA_free(rsa);
    }
}

TEST(OpenSSLPublicKey, DsaSignaturesBothWays) {
    DSA *dsa = DSA_new();
    ASSERT_EQ(DSA_generate_parameters_ex(dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(DSA_generate_key(dsa), 1);
    const BIGNUM *p, *q, *g, *y, *x;
    DSA_get0_pqg(dsa, &p, &q, &g);
    DSA_get0_key(dsa, &y, &x);
    // The offsets and the 20-byte halves below hold only for a 160-bit q.
    ASSERT_EQ(BN_num_bits(q), 160);
    std::string pub, priv;
    blob_put_string(pub, "ssh-dss");
    // The order p, q, g, y is the order the public blob requires.
    for (const BIGNUM *b : {p, q, g, y})
        blob_put_mpint(pub, from_openssl(b));
    blob_put_mpint(priv, from_openssl(x));
    OurKey ours{&ssh_dss, ssh_dss.create_key(u(pub), ilen(pub), u(priv), ilen(priv))};
    ASSERT_TRUE(ours.key);
    for (int round = 0; round < 10; round++) {
        std::string data(random_below(300), '\0');
        for (auto &c : data)
            c = char(rng()());
        unsigned char digest[20];
        SHA1(u(data), data.size(), digest);

        std::string sig = ssh_dss.sign(ours.key, u(data), ilen(data));
        // Four length bytes and the 7 of ssh-dss, then four length bytes and 40 of signature: 4 +
        // 7 + 4 + 40 = 55. So r starts at offset 15 and s at 35.
        ASSERT_EQ(sig.size(), 55u);
        DSA_SIG *ds = DSA_SIG_new();
        // DSA_SIG_set0 takes over both numbers, and DSA_SIG_free releases them with ds.
        DSA_SIG_set0(ds, BN_bin2bn(u(sig) + 15, 20, nullptr), BN_bin2bn(u(sig) + 35, 20, nullptr));
        EXPECT_EQ(DSA_do_verify(digest, 20, ds, dsa), 1);
        DSA_SIG_free(ds);

        // OpenSSL draws a fresh random nonce for each signature, so the two sides cannot be
        // compared byte for byte as with RSA; each only verifies the other's.
        DSA_SIG *theirs = DSA_do_sign(digest, 20, dsa);
        const BIGNUM *r, *s;
        DSA_SIG_get0(theirs, &r, &s);
        // Each half is written at a fixed 20 bytes so that s starts at offset 20 even when r is
        // small. Here verify gets the bare 40 bytes, without the name and length that sign puts in
        // front.
        std::string rs = bn_to_bytes(from_openssl(r), 20) + bn_to_bytes(from_openssl(s), 20);
        EXPECT_EQ(ssh_dss.verify(ours.key, u(rs), 40, u(data), ilen(data)), 1);
        DSA_SIG_free(theirs);
    }
    DSA_free(dsa);
}

TEST(OpenSSLPublicKey, DiffieHellmanSecretsAgree) {
    ScopedSeedFile seed;
    pool_init();
    BnPtr group14;
    BN_get_rfc3526_prime_2048(group14.p);
    for (int which = 0; which < 2; which++) {
        const char *err = nullptr;
        // The first pass uses the built-in group, the second builds one from a supplied 2048-bit
        // prime with generator 2. err is read only if that fails.
        DHContext *ours = which == 0 ? dh_group1() : dh_group_exchange(from_openssl(group14.p), Bignum(2), &err);
        ASSERT_TRUE(ours) << (err ? err : "");
        DH *dh = DH_new();
        BnPtr dp, dg;
        to_openssl(dh_prime(ours), dp);
        to_openssl(dh_generator(ours), dg);
        // DH_set0_pqg takes ownership of what it is given, while dp and dg free their own numbers
        // at the end of the scope, so it must receive duplicates.
        ASSERT_EQ(DH_set0_pqg(dh, BN_dup(dp.p), nullptr, BN_dup(dg.p)), 1);
        ASSERT_EQ(DH_generate_key(dh), 1);
        const BIGNUM *f;
        DH_get0_key(dh, &f, nullptr);

        Bignum e = dh_make_e(ours, which == 0 ? 320 : 0);
        // Must follow dh_make_e, which settles our private value. OpenSSL is then given e, and
        // both sides should arrive at the same number.
        Bignum k = dh_shared_secret(ours, from_openssl(f));
        BnPtr oe;
        to_openssl(e, oe);
        Bytes theirs(size_t(DH_size(dh)));
        int n = DH_compute_key(theirs.data(), oe.p, dh);
        ASSERT_GT(n, 0);
        // DH_compute_key drops leading zero bytes and returns the length it wrote, so the secrets
        // are compared as numbers over n bytes and not over the whole buffer.
        EXPECT_EQ(k, bn_from_bytes(theirs.data(), n));
        DH_free(dh);
        dh_free(ours);
    }
}

}  // namespace
