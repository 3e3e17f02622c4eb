// X25519, Ed25519, ECDH and ECDSA on the NIST curves, RSA with SHA-2 and
// the RFC 3526 groups against OpenSSL's libcrypto, on random keys and
// messages: the same bytes where both are deterministic, and each side's
// signatures good under the other's verification. Native only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshdh.h"
#include "crypto/x25519.h"
#include "cryptotest.h"

namespace {

// Cross-checks this program's public-key code against libcrypto by feeding both the same keys and
// messages. Values cross over as fixed-width big-endian bytes, as SSH blobs or as Bignums, through
// small converters. Results are compared byte for byte where the algorithm fixes them; ECDSA
// signatures are verified by the other side instead, as OpenSSL picks a random nonce. The
// generator is one shared static with a fixed seed, so the bytes a test draws depend on which
// tests ran before it. Keys that OpenSSL generates do not come from it and differ between runs.
std::mt19937_64 &rng() {
    static std::mt19937_64 r(20261220);
    return r;
}
// Draws one 64-bit number per byte and keeps its low 8 bits. A length of 0 gives an empty vector,
// which the tests use for empty messages.
Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng()());
    return b;
}
// The pointer is borrowed from the string and is valid only while that string lives unchanged.
const unsigned char *u(const std::string &x) { return reinterpret_cast<const unsigned char *>(x.data()); }
int ilen(const std::string &x) { return int(x.size()); }

TEST(OpenSSLCurves, X25519Agrees) {
    for (int round = 0; round < 200; round++) {
        // The private key is raw random bytes. X25519 fixes certain scalar bits before
        // multiplying, so agreement also shows that both sides do this alike.
        Bytes k = random_bytes(32), peer = random_bytes(32);
        unsigned char ours[32], pub[32];
        x25519(ours, k.data(), peer.data());
        x25519_public(pub, k.data());

        EVP_PKEY *priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
        // OpenSSL ignores the top bit of u as RFC 7748 says, so any bytes do.
        EVP_PKEY *other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
        ASSERT_TRUE(priv && other);
        unsigned char theirs[32], theirpub[32];
        // On input len is the buffer size and on output the number of bytes written, so it is set
        // again before the derive call.
        size_t len = 32;
        EVP_PKEY_get_raw_public_key(priv, theirpub, &len);
        EXPECT_EQ(tohex(pub, 32), tohex(theirpub, 32));
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(priv, nullptr);
        ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(c, other), 1);
        len = 32;
        ASSERT_EQ(EVP_PKEY_derive(c, theirs, &len), 1);
        EXPECT_EQ(tohex(ours, 32), tohex(theirs, 32)) << round;
        EVP_PKEY_CTX_free(c);
        EVP_PKEY_free(priv);
        EVP_PKEY_free(other);
    }
}

// A fresh digest context for every EdDSA operation: OpenSSL 3.0 signs
// with the wrong key when one is reused across keys.
struct MdCtx {
    // Owned by the struct and freed when the scope ends, also when a failed ASSERT returns early.
    EVP_MD_CTX *p = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(p); }
};

TEST(OpenSSLCurves, Ed25519BothWays) {
    for (int round = 0; round < 100; round++) {
        // Lengths run from 0 to 299, so the empty message can occur.
        Bytes seed = random_bytes(32), msg = random_bytes(size_t(rng()() % 300));
        unsigned char pub[32], sig[64];
        ed25519_public_from_seed(pub, seed.data());
        ed25519_sign(sig, seed.data(), pub, msg.data(), msg.size());

        EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
        ASSERT_TRUE(key);
        unsigned char theirpub[32], theirs[64];
        size_t len = 32;
        EVP_PKEY_get_raw_public_key(key, theirpub, &len);
        EXPECT_EQ(tohex(pub, 32), tohex(theirpub, 32));
        // Both are deterministic: the same bytes, and each verifies the other's.
        len = 64;
        MdCtx s1, v1, v2;
        // The digest argument is null because Ed25519 does its own hashing; the whole message then
        // goes through the one-shot call.
        ASSERT_EQ(EVP_DigestSignInit(s1.p, nullptr, nullptr, nullptr, key), 1);
        ASSERT_EQ(EVP_DigestSign(s1.p, theirs, &len, msg.data(), msg.size()), 1);
        EXPECT_EQ(tohex(sig, 64), tohex(theirs, 64));
        EXPECT_TRUE(ed25519_verify(theirs, pub, msg.data(), msg.size()));
        // A key made from the private seed also holds the public half, so the same object serves
        // for verifying.
        ASSERT_EQ(EVP_DigestVerifyInit(v1.p, nullptr, nullptr, nullptr, key), 1);
        EXPECT_EQ(EVP_DigestVerify(v1.p, sig, 64, msg.data(), msg.size()), 1);

        // A flipped bit: both refuse.
        int bit = int(rng()() % 512);
        sig[bit / 8] ^= (unsigned char)(1 << (bit % 8));
        EXPECT_FALSE(ed25519_verify(sig, pub, msg.data(), msg.size())) << bit;
        ASSERT_EQ(EVP_DigestVerifyInit(v2.p, nullptr, nullptr, nullptr, key), 1);
        // Compared with 1 and not with 0, because OpenSSL may report a malformed signature with a
        // negative value instead of a plain mismatch.
        EXPECT_NE(EVP_DigestVerify(v2.p, sig, 64, msg.data(), msg.size()), 1) << bit;
        // The contexts above are destroyed only after this call. That works because EVP_PKEY is
        // reference counted and an initialised context holds its own reference.
        EVP_PKEY_free(key);
    }
}

// Ties our curve to OpenSSL's identifier for the same curve and to the hash used with it. The
// block field is that hash's input block size in bytes, 64 for SHA-256 and 128 for SHA-384 and
// SHA-512, and is passed along for the nonce derivation.
struct CurvePair {
    const EcCurve *ours;
    int nid;
    const EVP_MD *(*md)();
    int block;
};
const CurvePair CURVES[] = {
    {&ec_p256, NID_X9_62_prime256v1, EVP_sha256, 64},
    {&ec_p384, NID_secp384r1, EVP_sha384, 128},
    {&ec_p521, NID_secp521r1, EVP_sha512, 128},
};

// Pads with zeros on the left up to len bytes. Our curve functions take numbers of fixed width, so
// a value that happens to start with a zero byte would otherwise come out short and be misread.
// The value must fit in len bytes.
Bytes bn_bytes(const BIGNUM *b, int len) {
    Bytes out(static_cast<size_t>(len));
    BN_bn2binpad(b, out.data(), len);
    return out;
}

// Gives the uncompressed form, a 4 followed by x and y. The largest case, P-521, takes 1 + 2 * 66
// = 133 bytes, so 200 is enough before the trim to the real size.
Bytes point_bytes(const EC_KEY *k) {
    Bytes out(200);
    size_t n = EC_POINT_point2oct(EC_KEY_get0_group(k), EC_KEY_get0_public_key(k), POINT_CONVERSION_UNCOMPRESSED,
                                  out.data(), out.size(), nullptr);
    out.resize(n);
    return out;
}

// OpenSSL's hashes behind our hash descriptor, for the RFC 6979 nonces.
template <const EVP_MD *(*MD)()> struct EvpHash {
    // The callbacks receive only the context pointer, so the hash is chosen by the template
    // parameter and each instantiation has its own create.
    static void *create() {
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c, MD(), nullptr);
        return c;
    }
    // Makes an independent context with the same state, so that the original and the copy can go
    // on with different data.
    static void *copy(const void *p) {
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        EVP_MD_CTX_copy_ex(c, static_cast<const EVP_MD_CTX *>(p));
        return c;
    }
    static void add(void *p, const void *d, int n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(p), d, size_t(n)); }
    // Writes the digest and also frees the context. A caller ends a context with either final or
    // free, not both.
    static void final(void *p, unsigned char *out) {
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(p), out, nullptr);
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(p));
    }
    static void free(void *p) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(p)); }
    // The values are matched to the descriptor's fields by position, so the order here must follow
    // the declaration of ssh_hash.
    static constexpr ssh_hash descriptor(int hlen) { return {create, copy, add, final, free, hlen, "OpenSSL"}; }
};
// The number is the digest size in bytes and must match the hash in the template argument, since
// final writes that hash's full output.
const ssh_hash evp_sha256 = EvpHash<EVP_sha256>::descriptor(32);
const ssh_hash evp_sha384 = EvpHash<EVP_sha384>::descriptor(48);
const ssh_hash evp_sha512 = EvpHash<EVP_sha512>::descriptor(64);
// Compares curve addresses; anything other than P-256 or P-384 is taken to be P-521, which holds
// for the three entries of CURVES.
const ssh_hash *hash_for(const CurvePair &c) {
    return c.ours == &ec_p256 ? &evp_sha256 : c.ours == &ec_p384 ? &evp_sha384 : &evp_sha512;
}

TEST(OpenSSLCurves, EcdhAgrees) {
    for (const CurvePair &c : CURVES) {
        for (int round = 0; round < 20; round++) {
            EC_KEY *a = EC_KEY_new_by_curve_name(c.nid), *b = EC_KEY_new_by_curve_name(c.nid);
            ASSERT_EQ(EC_KEY_generate_key(a), 1);
            ASSERT_EQ(EC_KEY_generate_key(b), 1);
            Bytes d = bn_bytes(EC_KEY_get0_private_key(a), c.ours->bytes);
            Bytes pub(size_t(c.ours->point_len()));
            // Recomputes the public point from the private number alone, so the comparison tests
            // our base point multiplication before any shared secret is involved.
            ASSERT_TRUE(c.ours->public_key(pub.data(), d.data()));
            EXPECT_EQ(tohex(pub), tohex(point_bytes(a))) << c.ours->name;

            Bytes peer = point_bytes(b), ours(size_t(c.ours->bytes)), theirs(size_t(c.ours->bytes));
            ASSERT_TRUE(c.ours->ecdh(ours.data(), d.data(), peer.data(), int(peer.size())));
            // With a null derivation function OpenSSL returns the raw x coordinate of the shared
            // point, as long as the field size: 32, 48 or 66 bytes.
            int n = ECDH_compute_key(theirs.data(), theirs.size(), EC_KEY_get0_public_key(b), a, nullptr);
            ASSERT_EQ(n, c.ours->bytes);
            EXPECT_EQ(tohex(ours), tohex(theirs)) << c.ours->name;

            // A random x and y are not on the curve: both refuse.
            Bytes junk = random_bytes(peer.size());
            // The uncompressed-point marker. Without it the bytes would be turned down for their
            // format and the curve equation would never be tested.
            junk[0] = 4;
            // A P-521 coordinate has 521 bits in 66 bytes, so only the lowest bit of its first
            // byte may be set. Index 1 starts x and index 67 starts y; clearing the rest keeps a
            // refusal from resting merely on an oversized coordinate.
            if (c.ours == &ec_p521)
                junk[1] &= 1, junk[1 + 66] &= 1;
            EC_POINT *pt = EC_POINT_new(EC_KEY_get0_group(a));
            int theirs_ok = EC_POINT_oct2point(EC_KEY_get0_group(a), pt, junk.data(), junk.size(), nullptr);
            EXPECT_EQ(c.ours->check_point(junk.data(), int(junk.size())), theirs_ok == 1) << c.ours->name;
            // ecdh has to refuse such a point by itself, without relying on the caller to have
            // used check_point first.
            EXPECT_FALSE(c.ours->ecdh(ours.data(), d.data(), junk.data(), int(junk.size())));
            EC_POINT_free(pt);
            EC_KEY_free(a);
            EC_KEY_free(b);
        }
    }
}

TEST(OpenSSLCurves, EcdsaBothWays) {
    for (const CurvePair &c : CURVES) {
        const ssh_hash *h = hash_for(c);
        for (int round = 0; round < 12; round++) {
            EC_KEY *k = EC_KEY_new_by_curve_name(c.nid);
            ASSERT_EQ(EC_KEY_generate_key(k), 1);
            int n = c.ours->bytes;
            Bytes d = bn_bytes(EC_KEY_get0_private_key(k), n), pub = point_bytes(k);
            Bytes msg = random_bytes(size_t(rng()() % 200));
            unsigned char digest[64];
            unsigned dlen = 0;
            EVP_Digest(msg.data(), msg.size(), digest, &dlen, c.md(), nullptr);

            // Ours under OpenSSL.
            Bytes r(static_cast<size_t>(n)), s(static_cast<size_t>(n));
            // The nonce is derived from the key and digest with the given hash and its block size.
            // The result is not compared with OpenSSL's signature, as a different nonce gives a
            // different r and s that are equally valid.
            ASSERT_TRUE(c.ours->sign(r.data(), s.data(), d.data(), digest, int(dlen), EcdsaNonceHash{h, c.block}));
            ECDSA_SIG *sig = ECDSA_SIG_new();
            // ECDSA_SIG_set0 takes ownership of both numbers, so freeing the signature frees them
            // too.
            ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), n, nullptr), BN_bin2bn(s.data(), n, nullptr));
            EXPECT_EQ(ECDSA_do_verify(digest, int(dlen), sig, k), 1) << c.ours->name;
            ECDSA_SIG_free(sig);
            EXPECT_TRUE(c.ours->verify(pub.data(), int(pub.size()), digest, int(dlen), r.data(), s.data()));

            // OpenSSL's (random nonce) under ours; tampered ones under neither.
            ECDSA_SIG *theirs = ECDSA_do_sign(digest, int(dlen), k);
            const BIGNUM *tr, *ts;
            // tr and ts are borrowed from theirs and must not be freed; their bytes are copied out
            // on the next line.
            ECDSA_SIG_get0(theirs, &tr, &ts);
            Bytes rb = bn_bytes(tr, n), sb = bn_bytes(ts, n);
            EXPECT_TRUE(c.ours->verify(pub.data(), int(pub.size()), digest, int(dlen), rb.data(), sb.data()))
                << c.ours->name;
            // Flips one bit in one of the last 8 bytes of s. For P-256 that is a byte from 24 to
            // 31. Changing only the low end leaves the size of s almost the same, so the refusal
            // should come from the signature equation and not from a range check.
            sb[size_t(n) - 1 - size_t(rng()() % 8)] ^= 0x10;
            EXPECT_FALSE(c.ours->verify(pub.data(), int(pub.size()), digest, int(dlen), rb.data(), sb.data()));
            ECDSA_SIG *bad = ECDSA_SIG_new();
            ECDSA_SIG_set0(bad, BN_bin2bn(rb.data(), n, nullptr), BN_bin2bn(sb.data(), n, nullptr));
            EXPECT_NE(ECDSA_do_verify(digest, int(dlen), bad, k), 1);
            ECDSA_SIG_free(bad);
            ECDSA_SIG_free(theirs);
            EC_KEY_free(k);
        }
    }
}

// The ECDSA descriptors end to end: their SSH signature blobs carry
// OpenSSL-verifiable r and s over the curve's hash, and OpenSSL's
// signatures in SSH form verify.
TEST(OpenSSLCurves, EcdsaDescriptorBlobs) {
    struct {
        const ssh_signkey *alg;
        const CurvePair *c;
    } cases[] = {{&ssh_ecdsa_nistp256, &CURVES[0]}, {&ssh_ecdsa_nistp384, &CURVES[1]}, {&ssh_ecdsa_nistp521, &CURVES[2]}};
    for (auto &cs : cases) {
        const ssh_signkey &alg = *cs.alg;
        int n = cs.c->ours->bytes;
        EC_KEY *k = EC_KEY_new_by_curve_name(cs.c->nid);
        ASSERT_EQ(EC_KEY_generate_key(k), 1);
        Bytes q = point_bytes(k);
        std::string pub, priv;
        // The public blob is the algorithm name, the curve name and the uncompressed point, in
        // that order. The private blob is just the secret number as an mpint.
        blob_put_string(pub, alg.name);
        blob_put_string(pub, cs.c->ours->name);
        blob_put_string(pub, std::string(q.begin(), q.end()));
        Bytes d = bn_bytes(EC_KEY_get0_private_key(k), n);
        blob_put_mpint(priv, bn_from_bytes(d.data(), n));
        void *key = alg.create_key(u(pub), ilen(pub), u(priv), ilen(priv));
        ASSERT_TRUE(key) << alg.name;
        std::string data = "exchange hash";
        unsigned char digest[64];
        unsigned dlen = 0;
        // The descriptor is given the message and hashes it itself, while the ECDSA calls of
        // OpenSSL want a finished digest. Computing it here with the curve's hash checks that the
        // descriptor picked the same one.
        EVP_Digest(data.data(), data.size(), digest, &dlen, cs.c->md(), nullptr);
        std::string sig = alg.sign(key, u(data), ilen(data));
        BlobReader r(u(sig), ilen(sig));
        const unsigned char *inner;
        int innerlen;
        // The signature is nested: the outer blob has the algorithm name and one string, and that
        // string holds r and s as two mpints.
        ASSERT_TRUE(r.get_string_equal(alg.name) && r.get_string(&inner, &innerlen));
        BlobReader rs(inner, innerlen);
        Bignum rn, sn;
        ASSERT_TRUE(rs.get_mpint(&rn) && rs.get_mpint(&sn));
        std::string rb = bn_to_bytes(rn), sb = bn_to_bytes(sn);
        ECDSA_SIG *es = ECDSA_SIG_new();
        ECDSA_SIG_set0(es, BN_bin2bn(u(rb), ilen(rb), nullptr), BN_bin2bn(u(sb), ilen(sb), nullptr));
        EXPECT_EQ(ECDSA_do_verify(digest, int(dlen), es, k), 1) << alg.name;
        ECDSA_SIG_free(es);

        ECDSA_SIG *theirs = ECDSA_do_sign(digest, int(dlen), k);
        const BIGNUM *tr, *ts;
        ECDSA_SIG_get0(theirs, &tr, &ts);
        std::string in, blob;
        Bytes trb = bn_bytes(tr, n), tsb = bn_bytes(ts, n);
        // Going through a Bignum lets blob_put_mpint choose the encoding. An SSH mpint has no
        // fixed width, unlike the padded arrays used for the curve calls.
        blob_put_mpint(in, bn_from_bytes(trb.data(), n));
        blob_put_mpint(in, bn_from_bytes(tsb.data(), n));
        blob_put_string(blob, alg.name);
        blob_put_string(blob, in);
        EXPECT_EQ(alg.verify(key, u(blob), ilen(blob), u(data), ilen(data)), 1) << alg.name;
        ECDSA_SIG_free(theirs);
        alg.free_key(key);
        EC_KEY_free(k);
    }
}

// Uses the shortest byte form, since only the value matters here and no fixed width is needed.
Bignum from_openssl(const BIGNUM *b) {
    Bytes v(size_t(BN_num_bytes(b)));
    BN_bn2bin(b, v.data());
    return bn_from_bytes(v.data(), int(v.size()));
}

TEST(OpenSSLCurves, RsaSha2BothWays) {
    RSA *rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    ASSERT_EQ(RSA_generate_key_ex(rsa, 2048, e, nullptr), 1);
    // These pointers are borrowed from rsa and stay valid until RSA_free at the end of the test.
    const BIGNUM *n, *ee, *dd, *p, *q;
    RSA_get0_key(rsa, &n, &ee, &dd);
    RSA_get0_factors(rsa, &p, &q);
    Bignum P = from_openssl(p), Q = from_openssl(q);
    // The larger prime goes first. The swap must come before the blob is built, because the last
    // private field is the inverse of Q modulo P and would be wrong for the opposite order.
    if (P < Q)
        std::swap(P, Q);
    std::string pub, priv;
    // Public fields are e and then n; private fields are d, P, Q and the inverse of Q.
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, from_openssl(ee));
    blob_put_mpint(pub, from_openssl(n));
    blob_put_mpint(priv, from_openssl(dd));
    blob_put_mpint(priv, P);
    blob_put_mpint(priv, Q);
    blob_put_mpint(priv, bn_modinv(Q, P));
    void *key = ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv));
    ASSERT_TRUE(key);
    for (int round = 0; round < 8; round++) {
        // The key made through ssh_rsa signs through either variant.
        const ssh_signkey &alg = round % 2 ? ssh_rsa_sha256 : ssh_rsa_sha512;
        int nid = round % 2 ? NID_sha256 : NID_sha512;
        unsigned hlen = round % 2 ? 32 : 64;
        Bytes msg = random_bytes(size_t(rng()() % 400));
        std::string data(msg.begin(), msg.end());
        unsigned char digest[64];
        if (round % 2)
            SHA256(msg.data(), msg.size(), digest);
        else
            SHA512(msg.data(), msg.size(), digest);
        std::string sig = alg.sign(key, u(data), ilen(data));
        BlobReader r(u(sig), ilen(sig));
        const unsigned char *sv;
        int sl;
        ASSERT_TRUE(r.get_string_equal(alg.name) && r.get_string(&sv, &sl));
        // The signature in the blob may be shorter than the modulus if leading zeros were dropped,
        // but RSA_verify wants exactly RSA_size bytes, 256 here. A 255-byte value gets one zero in
        // front.
        Bytes full(size_t(RSA_size(rsa) - sl), 0);
        full.insert(full.end(), sv, sv + sl);
        EXPECT_EQ(RSA_verify(nid, digest, hlen, full.data(), unsigned(full.size()), rsa), 1) << alg.name;
        Bytes theirs(size_t(RSA_size(rsa)));
        unsigned tl = 0;
        ASSERT_EQ(RSA_sign(nid, digest, hlen, theirs.data(), &tl, rsa), 1);
        EXPECT_EQ(tohex(theirs), tohex(full));  // PKCS #1 v1.5 is deterministic
        std::string blob;
        blob_put_string(blob, alg.name);
        blob_put_string(blob, std::string(theirs.begin(), theirs.end()));
        EXPECT_EQ(alg.verify(key, u(blob), ilen(blob), u(data), ilen(data)), 1) << alg.name;
    }
    ssh_rsa.free_key(key);
    BN_free(e);
    RSA_free(rsa);
}

TEST(OpenSSLCurves, Rfc3526PrimesMatch) {
    struct {
        DHGroup group;
        BIGNUM *(*theirs)(BIGNUM *);
    } groups[] = {{DHGroup::Group14, BN_get_rfc3526_prime_2048},
                  {DHGroup::Group16, BN_get_rfc3526_prime_4096},
                  {DHGroup::Group18, BN_get_rfc3526_prime_8192}};
    for (auto &g : groups) {
        // Given a null argument, OpenSSL allocates a new number, which the caller has to free
        // below.
        BIGNUM *p = g.theirs(nullptr);
        DHContext *ctx = dh_fixed_group(g.group);
        EXPECT_EQ(dh_prime(ctx), from_openssl(p));
        dh_free(ctx);
        BN_free(p);
    }
}

}  // namespace
