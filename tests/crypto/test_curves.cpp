// X25519, Ed25519 and the NIST curves: the published vectors (RFC 7748,
// RFC 8032, the first NIST CAVS ECDH case of each curve, RFC 6979), the
// checks on hostile points and scalars, and the SSH forms of the new
// signing keys, RSA with SHA-2 and the larger Diffie-Hellman groups.
#include <cstring>
#include <string>

#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshdh.h"
#include "crypto/sshrand.h"
#include "crypto/x25519.h"
#include "cryptotest.h"
#include "testkeys.h"

namespace {

// Runs the curve, signature and Diffie-Hellman code against fixed vectors, then passes the same
// interfaces altered input and expects a refusal. Hex text becomes bytes through unhex and
// unhex_padded, and point_of and the blob helpers build encoded points and SSH blobs from those
// bytes. The raw curve functions come first; many of the same vectors then pass through the
// ssh_signkey descriptors, so a failure seen only there points at the encoding rather than the
// arithmetic. Keys made through a descriptor sit in a KeyHolder, and the group test runs in a
// fixture that prepares the random pool. The pointer u returns is good only while its string lives
// unchanged.
const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }
int ilen(const std::string &s) { return int(s.size()); }
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
// Hex of a number, left-padded with zeros to len bytes.
Bytes unhex_padded(const std::string &hex, size_t len) {
    // An odd digit count gets a leading zero digit so that bytes pair up from the right: "1ff"
    // becomes "01ff", not "1f" and a stray "f".
    Bytes b = unhex(hex.size() % 2 ? "0" + hex : hex);
    // Only zero bytes are dropped, so a number too large for len comes back longer instead of
    // being cut. The P-521 coordinates below have 136 digits, 68 bytes, and lose two zero bytes to
    // fit 66.
    while (b.size() > len && b.front() == 0)
        b.erase(b.begin());
    // The comparison guards the unsigned subtraction: with b longer than len it would wrap round
    // to a huge size.
    Bytes out(len > b.size() ? len - b.size() : 0, 0);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Sole owner of one key handle, released through the descriptor it was stored with. The key may be
// null, because the creating functions answer a refusal with null; tests therefore assert on key
// before using it. Pass the key member on, not the holder.
struct KeyHolder {
    const ssh_signkey *alg;
    void *key;
    KeyHolder(const ssh_signkey *a, void *k) : alg(a), key(k) {}
    ~KeyHolder() {
        if (key)
            alg->free_key(key);
    }
};

// --- X25519

std::string x25519_hex(const std::string &k, const std::string &uu) {
    // Both inputs must decode to 32 bytes, since x25519 receives bare pointers without lengths.
    Bytes kb = unhex(k), ub = unhex(uu);
    unsigned char out[32];
    x25519(out, kb.data(), ub.data());
    return tohex(out, 32);
}

// Checks single multiplications, then a long chain in which an error at one step spoils all later
// ones, and last a full exchange in which both sides must reach the same secret.
TEST(X25519, Rfc7748Vectors) {
    // Section 5.2.
    EXPECT_EQ(x25519_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                         "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    EXPECT_EQ(x25519_hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                         "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"),
              "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
    // The iteration: k, u = X25519(k, u), k, starting from k = u = 9.
    unsigned char k[32] = {9}, uu[32] = {9}, out[32];
    // The values after 1 and after 1000 rounds are both compared: a wrong first value means the
    // basic arithmetic is broken, while a wrong last value alone means a fault that only some
    // inputs bring out.
    for (int i = 1; i <= 1000; i++) {
        x25519(out, k, uu);
        // The old k has to move into uu before k is overwritten. With the two copies swapped, the
        // next round would use the new output as both scalar and point.
        std::memcpy(uu, k, 32);
        std::memcpy(k, out, 32);
        if (i == 1)
            EXPECT_EQ(tohex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
    EXPECT_EQ(tohex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

    // Section 6.1: both sides of one exchange.
    Bytes a = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes b = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    unsigned char pa[32], pb[32], sa[32], sb[32];
    x25519_public(pa, a.data());
    x25519_public(pb, b.data());
    EXPECT_EQ(tohex(pa, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(tohex(pb, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own private scalar with the other side's public value. Asserted
    // rather than expected, because the secrets compared below mean nothing if the call refused.
    ASSERT_TRUE(x25519_shared(sa, a.data(), pb));
    ASSERT_TRUE(x25519_shared(sb, b.data(), pa));
    EXPECT_EQ(tohex(sa, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(tohex(sb, 32), tohex(sa, 32));
}

// Two separate rules: a peer value that forces a zero secret is reported by a false return, while
// an odd encoding of a good value is accepted and reduced.
TEST(X25519, SmallOrderPeersGiveZeroAndUnusualEncodingsAreReduced) {
    Bytes priv = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    unsigned char secret[32];
    // Points of order 1, 2, 4 and 8: every scalar (a multiple of 8 after
    // clamping) sends them to zero, which the caller must refuse.
    for (const char *bad : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                            "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"}) {
        // The buffer is compared as well as the return value, so x25519_shared has to write the
        // zero result even when it refuses.
        EXPECT_FALSE(x25519_shared(secret, priv.data(), unhex(bad).data())) << bad;
        EXPECT_EQ(tohex(secret, 32), std::string(64, '0')) << bad;
    }
    // The top bit of u is ignored, and u = p + 9 is the base point.
    unsigned char base[32], high[32], big[32];
    x25519_public(base, priv.data());
    // Little-endian, so the first byte is the 9 and the 0x80 in the last byte is bit 255, the one
    // to be ignored.
    Bytes nine_high = unhex("0900000000000000000000000000000000000000000000000000000000000080");
    // p is 2^255 - 19, whose lowest byte is 0xed; 0xed + 9 = 0xf6 gives no carry, so the other
    // bytes are those of p.
    Bytes p_plus_9 = unhex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    x25519(high, priv.data(), nine_high.data());
    x25519(big, priv.data(), p_plus_9.data());
    EXPECT_EQ(tohex(high, 32), tohex(base, 32));
    EXPECT_EQ(tohex(big, 32), tohex(base, 32));
}

// --- Ed25519

struct EdVector {
    // All four are hex, the message too, so "72" is a message of one byte. Seed and public key are
    // 32 bytes each, the signature 64: R followed by S.
    const char *seed, *pub, *msg, *sig;
};
// Later tests pick entries by index (0 for the key forms, 1 for the non-canonical values, 2 for
// the truncation test), so new vectors belong at the end.
const EdVector ED_VECTORS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
};

// Ed25519 signing uses no random input, so the signature can be compared byte for byte with the
// published one before it is verified and then damaged.
TEST(Ed25519, Rfc8032Vectors) {
    for (const EdVector &v : ED_VECTORS) {
        Bytes seed = unhex(v.seed), msg = unhex(v.msg);
        unsigned char pub[32], sig[64];
        ed25519_public_from_seed(pub, seed.data());
        EXPECT_EQ(tohex(pub, 32), v.pub);
        ed25519_sign(sig, seed.data(), pub, msg.data(), msg.size());
        EXPECT_EQ(tohex(sig, 64), v.sig);
        EXPECT_TRUE(ed25519_verify(sig, pub, msg.data(), msg.size()));
        // Any changed bit of the signature, message or key is refused.
        for (int i = 0; i < 64 * 8; i += 37) {
            // Bit i lives in byte i / 8 at position i % 8: i = 37 is bit 5 of byte 4. As 37 is
            // odd, the position within the byte changes from one sample to the next, and the 14
            // samples reach both R and S.
            sig[i / 8] ^= (unsigned char)(1 << (i % 8));
            EXPECT_FALSE(ed25519_verify(sig, pub, msg.data(), msg.size())) << "sig bit " << i;
            // The same XOR restores the bit. Without it the flips would pile up and a refusal
            // could no longer be tied to the bit named in the message.
            sig[i / 8] ^= (unsigned char)(1 << (i % 8));
        }
        // A longer message rather than a changed one: the appended zero byte must count even
        // though it carries no set bits.
        Bytes other = msg;
        other.push_back(0);
        EXPECT_FALSE(ed25519_verify(sig, pub, other.data(), other.size()));
        // The key is damaged last because it is not restored; pub is local to the loop body, so
        // the next vector starts with a fresh one.
        pub[0] ^= 1;
        EXPECT_FALSE(ed25519_verify(sig, pub, msg.data(), msg.size()));
    }
}

// Values that are mathematically equal to good ones, but written differently, must be refused.
// Otherwise one signature or key would have several accepted spellings.
TEST(Ed25519, NonCanonicalValuesAreRefused) {
    const EdVector &v = ED_VECTORS[1];
    Bytes pub = unhex(v.pub), msg = unhex(v.msg), sig = unhex(v.sig);
    // Shows that the untouched signature is good, so the refusals below come from the single
    // change made in each case.
    ASSERT_TRUE(ed25519_verify(sig.data(), pub.data(), msg.data(), msg.size()));
    // S + L is the same scalar modulo L but must not verify.
    Bytes sl = sig;
    // The group order. S is the second half of the signature and is little-endian too, so the
    // addition can run upward from byte 0.
    Bytes L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // little-endian
    int carry = 0;
    for (int i = 0; i < 32; i++) {
        int t = sl[32 + i] + L[size_t(i)] + carry;
        // The cast keeps the low eight bits and the rest moves on as carry: at i = 1, 0x5a + 0xd3
        // = 0x12d stores 0x2d and carries 1. The top byte of S is 0 and that of L is 0x10, so the
        // sum still fits in 32 bytes.
        sl[32 + size_t(i)] = (unsigned char)t;
        carry = t >> 8;
    }
    EXPECT_FALSE(ed25519_verify(sl.data(), pub.data(), msg.data(), msg.size()));

    // Point encodings: y >= p, a "negative" zero x, a y with no x.
    struct {
        const char *enc;
        bool valid;
    } points[] = {
        {"0100000000000000000000000000000000000000000000000000000000000000", true},   // the identity
        {"0100000000000000000000000000000000000000000000000000000000000080", false},  // x = 0 with the sign bit
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1
        {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2: not on the curve
        {"5866666666666666666666666666666666666666666666666666666666666666", true},   // the base point
    };
    // Two of the refused encodings would be good points if the decoder reduced y first: y = p
    // would become 0, and y = p + 1 would become 1, the identity. The range check therefore has to
    // come before any reduction.
    for (auto &p : points)
        EXPECT_EQ(ed25519_decode_point(unhex(p.enc).data(), nullptr, nullptr), p.valid) << p.enc;
    // A key that does not decode verifies nothing.
    Bytes bad = unhex("0200000000000000000000000000000000000000000000000000000000000000");
    EXPECT_FALSE(ed25519_verify(sig.data(), bad.data(), msg.data(), msg.size()));
}

// --- NIST curves

struct EcdhVector {
    // qx and qy are the peer's point, d the own private scalar, ux and uy the public point d must
    // give, and z the expected shared secret. The digit counts need not match the curve's width;
    // unhex_padded settles that at the point of use.
    const EcCurve *curve;
    const char *qx, *qy, *d, *ux, *uy, *z;
};
// The first case of NIST's KAS ECC CDH primitive tests for each curve.
const EcdhVector ECDH_VECTORS[] = {
    {&ec_p256, "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287",
     "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac",
     "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
     "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230",
     "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141",
     "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
    {&ec_p384,
     "a7c76b970c3b5fe8b05d2838ae04ab47697b9eaf52e764592efda27fe7513272734466b400091adbf2d68c58e0c50066",
     "ac68f19f2e1cb879aed43a9969b91a0839c4c38a49749b661efedf243451915ed0905a32b060992b468c64766fc8437a",
     "3cc3122a68f0d95027ad38c067916ba0eb8c38894d22e1b15618b6818a661774ad463b205da88cf699ab4d43c9cf98a1",
     "9803807f2f6d2fd966cdd0290bd410c0190352fbec7ff6247de1302df86f25d34fe4a97bef60cff548355c015dbb3e5f",
     "ba26ca69ec2f5b5d9dad20cc9da711383a9dbe34ea3fa5a2af75b46502629ad54dd8b7d73a8abb06a3a3be47d650cc99",
     "5f9d29dc5e31a163060356213669c8ce132e22f57c9a04f40ba7fcead493b457e5621e766c40a2e3d4d6a04b25e533f1"},
    {&ec_p521,
     "000000685a48e86c79f0f0875f7bc18d25eb5fc8c0b07e5da4f4370f3a9490340854334b1e1b87fa395464c60626124a4e70d0f785601d37"
     "c09870ebf176666877a2046d",
     "000001ba52c56fc8776d9e8f5db4f0cc27636d0b741bbe05400697942e80b739884a83bde99e0f6716939e632bc8986fa18dccd443a348b6"
     "c3e522497955a4f3c302f676",
     "0000017eecc07ab4b329068fba65e56a1f8890aa935e57134ae0ffcce802735151f4eac6564f6ee9974c5e6887a1fefee5743ae2241bfeb9"
     "5d5ce31ddcb6f9edb4d6fc47",
     "000000602f9d0cf9e526b29e22381c203c48a886c2b0673033366314f1ffbcba240ba42f4ef38a76174635f91e6b4ed34275eb01c8467d05"
     "ca80315bf1a7bbd945f550a5",
     "000001b7c85f26f5d4b2d7355cf6b02117659943762b6d1db5ab4f1dbc44ce7b2946eb6c7de342962893fd387d1b73d7a8672d1f23696117"
     "0b7eb3579953ee5cdc88cd2d",
     "005fc70477c3e63bc3954bd0df3ea0d1f41ee21746ed95fc5e1fdf90930d5e136672d72cc770742d1711c3c3a4c334a0ad9759436a4d3c5b"
     "f6e74b9578fac148c831"},
};

Bytes point_of(const EcCurve *c, const std::string &x, const std::string &y) {
    // The byte 4 marks an uncompressed point, followed by x and y at the full width of the curve:
    // 1 + 32 + 32 = 65 bytes for P-256 and 1 + 66 + 66 = 133 for P-521. Without the padding a
    // short x would shift the start of y.
    Bytes p{4};
    Bytes xb = unhex_padded(x, size_t(c->bytes)), yb = unhex_padded(y, size_t(c->bytes));
    p.insert(p.end(), xb.begin(), xb.end());
    p.insert(p.end(), yb.begin(), yb.end());
    return p;
}

// Derives the public point from d as well as the secret, so a wrong z can be told apart from a
// broken multiplication of the base point.
TEST(NistCurves, CavsEcdhVectors) {
    for (const EcdhVector &v : ECDH_VECTORS) {
        const EcCurve *c = v.curve;
        Bytes d = unhex_padded(v.d, size_t(c->bytes)), peer = point_of(c, v.qx, v.qy);
        // The curve functions write through bare pointers, so the buffers must have the curve's
        // full sizes before the calls.
        Bytes pub(size_t(c->point_len())), z(size_t(c->bytes));
        ASSERT_TRUE(c->public_key(pub.data(), d.data())) << c->name;
        EXPECT_EQ(tohex(pub), tohex(point_of(c, v.ux, v.uy))) << c->name;
        ASSERT_TRUE(c->ecdh(z.data(), d.data(), peer.data(), int(peer.size()))) << c->name;
        EXPECT_EQ(tohex(z), tohex(unhex_padded(v.z, size_t(c->bytes)))) << c->name;
    }
}

// Starts from a good point and a good scalar and spoils one thing at a time. Bad points go to
// check_point and to ecdh alike, because ecdh must refuse them by itself and not rely on its
// caller having checked.
TEST(NistCurves, HostilePointsAndScalarsAreRefused) {
    for (const EcdhVector &v : ECDH_VECTORS) {
        const EcCurve *c = v.curve;
        Bytes d = unhex_padded(v.d, size_t(c->bytes)), good = point_of(c, v.qx, v.qy);
        Bytes z(size_t(c->bytes)), pub(size_t(c->point_len()));
        int n = c->bytes;
        ASSERT_TRUE(c->check_point(good.data(), int(good.size())));

        Bytes off = good;
        off.back() ^= 1;  // y changed: off the curve
        Bytes prefix = good;
        prefix[0] = 2;  // compressed forms are not taken
        Bytes zero(good.size(), 0);
        zero[0] = 4;  // (0, 0) is not on these curves
        Bytes xbig = good;
        // x + p (when it fits) is x again modulo p, but not a valid encoding:
        // here simply all ones, above p.
        for (int i = 1; i <= n; i++)
            xbig[size_t(i)] = 0xff;
        // 521 bits are 65 whole bytes and one bit, so the top byte of a coordinate may only be 0
        // or 1. With 01 in front of the ff bytes, x is exactly p, the smallest value out of range,
        // and so tests the comparison itself rather than stray high bits.
        if (c == &ec_p521)
            xbig[1] = 0x01;
        for (const Bytes *bad : {&off, &prefix, &zero, &xbig}) {
            EXPECT_FALSE(c->check_point(bad->data(), int(bad->size()))) << c->name;
            EXPECT_FALSE(c->ecdh(z.data(), d.data(), bad->data(), int(bad->size()))) << c->name;
        }
        // The last byte of y is missing here, and in the next call there is nothing but the prefix
        // byte; the length has to be checked before a coordinate is read.
        EXPECT_FALSE(c->check_point(good.data(), int(good.size()) - 1));
        EXPECT_FALSE(c->check_point(good.data(), 1));

        // Private scalars: 0 and n (and beyond) are refused, n - 1 is fine.
        Bytes zero_d(size_t(n), 0), ones(size_t(n), 0xff);
        // Zero times any point is the point at infinity, which has no x and y to encode. That is
        // why public_key and ecdh must refuse it too, and not only the direct check.
        EXPECT_FALSE(c->check_private(zero_d.data()));
        EXPECT_FALSE(c->public_key(pub.data(), zero_d.data()));
        EXPECT_FALSE(c->ecdh(z.data(), zero_d.data(), good.data(), int(good.size())));
        // All ones is above the group order on these three curves; for P-521 it even has more bits
        // than the order.
        EXPECT_FALSE(c->check_private(ones.data()));
    }
    // n - 1 gives -G: the same x as G, y negated.
    Bytes nm1 = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550");
    Bytes one(32, 0);
    one[31] = 1;
    Bytes a(65), b(65);
    ASSERT_TRUE(ec_p256.public_key(a.data(), nm1.data()));
    ASSERT_TRUE(ec_p256.public_key(b.data(), one.data()));
    // 66 hex digits are 33 bytes: the prefix and the 32 bytes of x. The whole strings must still
    // differ, since the y values do.
    EXPECT_EQ(tohex(a).substr(0, 66), tohex(b).substr(0, 66));
    EXPECT_NE(tohex(a), tohex(b));
}

// A point with a small x is on the curve; x + p names the same point but
// is not a valid encoding (coordinates must be below p).
TEST(NistCurves, CoordinatesAtOrAbovePAreRefused) {
    struct {
        const EcCurve *curve;
        const char *p;
        unsigned x;
        const char *y;
    } cases[] = {
        {&ec_p256, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", 5,
         "459243b9aa581806fe913bce99817ade11ca503c64d9a3c533415c083248fbcc"},
        {&ec_p384, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff", 2,
         "8cdeadbbd04911a3c1931e26df3fa6439dca9c7eb286fbd46fc319f0e2bb780232baf57825fc0c1912ada2fefe84024c"},
        {&ec_p521,
         "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "fffffffffffffffffffffff",
         1,
         "10e59be93c4f269c0269c79e2afd65d6aeaa9b701eacc194fb3ee03df47849bf550ec636ebee0ddd4a16f1cd9406605af38f58456777"
         "0e3f272d688c832e843564"},
    };
    for (auto &c : cases) {
        size_t n = size_t(c.curve->bytes);
        Bytes pb = unhex_padded(c.p, n);
        Bytes x(n, 0), xp = pb;
        // The small x fits in the last byte. It has to be small, because x + p must still fit in
        // the width of a coordinate.
        x[n - 1] = (unsigned char)c.x;
        // Starting the carry at x adds it to the last byte in the first step. For P-256, 0xff + 5
        // = 0x104 leaves 04 and carries 1, which turns the other eleven ff bytes of the tail to 00
        // and stops in the zero byte before them, now 01.
        int carry = int(c.x);  // x + p, byte by byte from the end
        for (size_t i = n; i-- > 0;) {
            int t = xp[i] + carry;
            xp[i] = (unsigned char)t;
            carry = t >> 8;
        }
        // A carry left over would mean that x + p did not fit, and the bytes would then name some
        // other number, refused for the wrong reason.
        ASSERT_EQ(carry, 0);
        Bytes y = unhex_padded(c.y, n);
        Bytes good{4}, bad{4};
        good.insert(good.end(), x.begin(), x.end());
        good.insert(good.end(), y.begin(), y.end());
        bad.insert(bad.end(), xp.begin(), xp.end());
        bad.insert(bad.end(), y.begin(), y.end());
        // Accepting this point proves that x and y satisfy the curve equation, so the refusal of
        // its twin can only come from the size of x.
        EXPECT_TRUE(c.curve->check_point(good.data(), int(good.size()))) << c.curve->name;
        EXPECT_FALSE(c.curve->check_point(bad.data(), int(bad.size()))) << c.curve->name;
    }
}


// One deterministic signature: x is the private scalar, ux and uy the public point, r and s the
// result. block is the input block size of the hash in bytes, 64 for SHA-1 and SHA-256 and 128 for
// SHA-384 and SHA-512; it goes with the hash into the nonce derivation.
struct SigVector {
    const EcCurve *curve;
    const ssh_hash *hash;
    int block;
    const char *x, *ux, *uy, *r, *s;
};
// RFC 6979, A.2.5 to A.2.7, message "sample".
const char P256_X[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char P256_UX[] = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char P256_UY[] = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// Entries 0, 1 and 4 are used by index in the signing key tests, so the order matters. Entries 2
// and 3 sign on P-256 with hashes of another size: SHA-1 gives 20 bytes, fewer than the order has,
// and SHA-512 gives 64, of which ECDSA uses only the leftmost 32.
const SigVector SIG_VECTORS[] = {
    {&ec_p256, &ssh_sha256, 64, P256_X, P256_UX, P256_UY,
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {&ec_p384, &ssh_sha384, 128,
     "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5",
     "ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a254515480bc13",
     "8015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1288b231c3ae0d4fe7344fd2533264720",
     "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46",
     "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8"},
    {&ec_p256, &ssh_sha1, 64, P256_X, P256_UX, P256_UY,
     "61340c88c3aaebeb4f6d667f672ca9759a6ccaa9fa8811313039ee4a35471d32",
     "6d7f147dac089441bb2e2fe8f7a3fa264b9c475098fdcf6e00d7c996e1b8b7eb"},
    {&ec_p256, &ssh_sha512, 128, P256_X, P256_UX, P256_UY,
     "8496a60b5e9b47c825488827e0495b0e3fa109ec4568fd3f8d1097678eb97f00",
     "2362ab1adbe2b8adf9cb9edab740ea6049c028114f2460f96554f61fae3302fe"},
    {&ec_p521, &ssh_sha512, 128,
     "0fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d16fcc1466f6d8fbec67db8"
     "9ec0c08b0e996b83538",
     "1894550d0785932e00eaa23b694f213f8c3121f86dc97a04e5a7167db4e5bcd371123d46e45db6b5d5370a7f20fb633155d38ffa16d2bd7"
     "61dcac474b9a2f5023a4",
     "0493101c962cd4d2fddf782285e64584139c2f91b47f87ff82354d6630f746a28a0db25741b5b34a828008b22acc23f924faafbd4d33f81e"
     "a66956dfeaa2bfdfcf5",
     "0c328fafcbd79dd77850370c46325d987cb525569fb63c5d3bc53950e6d4c5f174e25a1ee9017b5d450606add152b534931d7d4e8455cc9"
     "1f9b15bf05ec36e377fa",
     "0617cce7cf5064806c467f678d3b4080d6f1cc50af26ca209417308281b68af282623eaa63e5b5c0723d8b8c37ff0777b1a20f8ccb1dccc"
     "43997f1ee0e44da4a67a"},
};

// The nonce is derived from the key and the digest instead of drawn at random, so r and s can be
// compared with fixed values. A wrong hash, block size or digest length would change both.
TEST(NistCurves, Rfc6979Signatures) {
    for (const SigVector &v : SIG_VECTORS) {
        const EcCurve *c = v.curve;
        size_t n = size_t(c->bytes);
        Bytes x = unhex_padded(v.x, n), pub(size_t(c->point_len()));
        ASSERT_TRUE(c->public_key(pub.data(), x.data()));
        EXPECT_EQ(tohex(pub), tohex(point_of(c, v.ux, v.uy)));
        // Room for SHA-512, the longest hash in the table; hlen says how many of the bytes count.
        unsigned char digest[64];
        void *h = v.hash->create();
        v.hash->add(h, "sample", 6);
        v.hash->final(h, digest);
        Bytes r(n), s(n);
        ASSERT_TRUE(c->sign(r.data(), s.data(), x.data(), digest, v.hash->hlen, EcdsaNonceHash{v.hash, v.block}));
        EXPECT_EQ(tohex(r), tohex(unhex_padded(v.r, n))) << c->name << " " << v.hash->hlen;
        EXPECT_EQ(tohex(s), tohex(unhex_padded(v.s, n))) << c->name << " " << v.hash->hlen;
        EXPECT_TRUE(c->verify(pub.data(), int(pub.size()), digest, v.hash->hlen, r.data(), s.data()));
        // A changed digest, r or s, r = 0 and s = n are refused.
        digest[0] ^= 1;
        EXPECT_FALSE(c->verify(pub.data(), int(pub.size()), digest, v.hash->hlen, r.data(), s.data()));
        // Undone before the next check, so that each refusal has one cause.
        digest[0] ^= 1;
        Bytes r2 = r;
        r2[n - 1] ^= 1;
        EXPECT_FALSE(c->verify(pub.data(), int(pub.size()), digest, v.hash->hlen, r2.data(), s.data()));
        // Zero stands in once for r and once for s. Both must lie between 1 and the order less
        // one, and s = 0 would have no inverse for the verification to use.
        Bytes zero(n, 0);
        EXPECT_FALSE(c->verify(pub.data(), int(pub.size()), digest, v.hash->hlen, zero.data(), s.data()));
        EXPECT_FALSE(c->verify(pub.data(), int(pub.size()), digest, v.hash->hlen, r.data(), zero.data()));
    }
}

// With Q = G and the digest equal to r = x(2G), the signature (r, r) is
// good and its check adds G to G: the one case where the addition of two
// public points must double.
TEST(NistCurves, VerifyAddsEqualPoints) {
    // The private scalar 1 gives the generator itself as the public key.
    Bytes one(32, 0), g(65);
    one[31] = 1;
    ASSERT_TRUE(ec_p256.public_key(g.data(), one.data()));
    Bytes r = unhex("7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978");
    // With digest, r and s all the same number, the two multipliers digest / s and r / s are both
    // 1. The check therefore computes 1 * G + 1 * Q = G + G, where the ordinary addition formula
    // for distinct points breaks down.
    EXPECT_TRUE(ec_p256.verify(g.data(), 65, r.data(), 32, r.data(), r.data()));
    Bytes other = r;
    // Another digest makes the first multiplier differ from 1, so the sum is no longer 2G and its
    // x no longer matches r.
    other[31] ^= 1;
    EXPECT_FALSE(ec_p256.verify(g.data(), 65, other.data(), 32, r.data(), r.data()));
}

// --- the SSH signing keys

std::string ed_pub_blob(const Bytes &a) {
    std::string b;
    // Two SSH strings, each with a four-byte length in front: 4 + 11 + 4 + 32 = 51 bytes.
    blob_put_string(b, "ssh-ed25519");
    blob_put_string(b, str(a));
    return b;
}

// Follows one key through the forms it can take: public blob, fingerprint, cache text, private
// blob and agent form. k holds only the public half and full holds both, which is why the same
// call signs with one and returns nothing with the other.
TEST(SignKeys, Ed25519Forms) {
    const EdVector &v = ED_VECTORS[0];
    Bytes seed = unhex(v.seed), pub = unhex(v.pub);
    std::string blob = ed_pub_blob(pub);
    KeyHolder k(&ssh_ed25519, ssh_ed25519.new_key(u(blob), ilen(blob)));
    ASSERT_TRUE(k.key);
    EXPECT_EQ(ssh_ed25519.public_blob(k.key), blob);
    EXPECT_EQ(ssh_ed25519.key_bits(u(blob), ilen(blob)), 256);
    unsigned char md5[16];
    md5_once(blob.data(), blob.size(), md5);
    EXPECT_EQ(ssh_ed25519.fingerprint(k.key), "ssh-ed25519 256 " + md5_colon_hex(md5));
    // The cache text: x and y of the point. y is the encoding without the
    // sign bit (read little-endian); x's parity is the sign bit.
    std::string text = ssh_ed25519.format_key(k.key);
    size_t comma = text.find(',');
    ASSERT_NE(comma, std::string::npos);
    Bytes yle = pub;
    // Clears the sign bit of x, which would otherwise be read as part of y.
    yle[31] &= 0x7f;
    // Reversed because bn_from_bytes takes the most significant byte first.
    Bytes ybe(yle.rbegin(), yle.rend());
    EXPECT_EQ(text.substr(comma + 1), bn_to_hex(bn_from_bytes(ybe.data(), 32)));
    EXPECT_EQ(text.substr(0, 2), "0x");
    // The character before the comma is the lowest hex digit of x, so it alone decides whether x
    // is odd.
    bool odd = std::string("13579bdf").find(text[comma - 1]) != std::string::npos;
    EXPECT_EQ(odd, (pub[31] >> 7) == 1) << text;
    EXPECT_STREQ(ssh_ed25519.keytype, "ssh-ed25519");

    // Private forms: seed || A; the agent form adds A in front.
    std::string priv;
    blob_put_string(priv, str(seed) + str(pub));
    KeyHolder full(&ssh_ed25519, ssh_ed25519.create_key(u(blob), ilen(blob), u(priv), ilen(priv)));
    ASSERT_TRUE(full.key);
    EXPECT_EQ(ssh_ed25519.private_blob(full.key), priv);
    std::string sig = ssh_ed25519.sign(full.key, nullptr, 0);
    std::string want;
    blob_put_string(want, "ssh-ed25519");
    blob_put_string(want, str(unhex(v.sig)));
    EXPECT_EQ(sig, want);
    EXPECT_EQ(ssh_ed25519.verify(k.key, u(sig), ilen(sig), nullptr, 0), 1);
    EXPECT_TRUE(ssh_ed25519.sign(k.key, nullptr, 0).empty());  // public half only

    // Called with no buffer, write_agent returns the size it needs; the second call must fill
    // exactly that many bytes.
    int need = ssh_ed25519.write_agent(full.key, nullptr, 0);
    std::string agent(size_t(need), '\0');
    ASSERT_EQ(ssh_ed25519.write_agent(full.key, reinterpret_cast<unsigned char *>(agent.data()), need), need);
    std::string expect_agent;
    blob_put_string(expect_agent, str(pub));
    blob_put_string(expect_agent, str(seed) + str(pub));
    EXPECT_EQ(agent, expect_agent);
    // Extra bytes after the key show that create_key_agent takes only its own part: left has to
    // end at 4.
    agent += "tail";
    // Taken after the append, which may move the string's storage and leave an earlier pointer
    // dangling.
    const unsigned char *p = u(agent);
    int left = ilen(agent);
    KeyHolder again(&ssh_ed25519, ssh_ed25519.create_key_agent(&p, &left));
    ASSERT_TRUE(again.key);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(ssh_ed25519.sign(again.key, nullptr, 0), want);

    // A seed that does not give the public key is refused everywhere: a
    // signature made with a wrong public key would give the secret away.
    Bytes other_seed = unhex(ED_VECTORS[1].seed);
    std::string bad;
    // The lengths and the public half are right, so only deriving the public key from the seed
    // again can reveal the mismatch. The one-time value in a signature does not depend on the
    // public key, so signing one message under two public keys would reuse it and expose the
    // secret scalar.
    blob_put_string(bad, str(other_seed) + str(pub));
    EXPECT_EQ(ssh_ed25519.create_key(u(blob), ilen(blob), u(bad), ilen(bad)), nullptr);
    std::string bad_agent;
    blob_put_string(bad_agent, str(pub));
    blob_put_string(bad_agent, str(other_seed) + str(pub));
    // The earlier call moved both p and left, so they are set again for the new blob.
    p = u(bad_agent);
    left = ilen(bad_agent);
    EXPECT_EQ(ssh_ed25519.create_key_agent(&p, &left), nullptr);
    std::string short_priv;
    // The seed alone, 32 bytes instead of 64, in a well-formed string: it is the size of the
    // content that must be refused.
    blob_put_string(short_priv, str(seed));
    EXPECT_EQ(ssh_ed25519.create_key(u(blob), ilen(blob), u(short_priv), ilen(short_priv)), nullptr);

    // Signature blobs of the wrong name, length or with trailing bytes.
    std::string wrong_name, trailing = sig + "x", short_sig;
    blob_put_string(wrong_name, "ssh-rsa");
    blob_put_string(wrong_name, str(unhex(v.sig)));
    blob_put_string(short_sig, "ssh-ed25519");
    // 63 bytes with a matching length prefix. The blob parses cleanly, so the signature size has
    // to be checked separately.
    blob_put_string(short_sig, str(unhex(v.sig)).substr(0, 63));
    for (const std::string *s : {&wrong_name, &trailing, &short_sig})
        EXPECT_EQ(ssh_ed25519.verify(k.key, u(*s), ilen(*s), nullptr, 0), 0);
}

std::string ec_pub_blob(const char *name, const EcCurve *c, const Bytes &q) {
    // The key type and the curve are both named in the blob. They are separate arguments here so
    // that a test can make them disagree.
    std::string b;
    blob_put_string(b, name);
    blob_put_string(b, c->name);
    blob_put_string(b, str(q));
    return b;
}

// Uses P-521, where the field is not a whole number of bytes and dropped leading zeros show up in
// the text and mpint forms.
TEST(SignKeys, EcdsaForms) {
    const SigVector &v = SIG_VECTORS[4];  // P-521, SHA-512
    const ssh_signkey &alg = ssh_ecdsa_nistp521;
    Bytes q = point_of(&ec_p521, v.ux, v.uy);
    std::string blob = ec_pub_blob("ecdsa-sha2-nistp521", &ec_p521, q);
    KeyHolder k(&alg, alg.new_key(u(blob), ilen(blob)));
    ASSERT_TRUE(k.key);
    EXPECT_EQ(alg.public_blob(k.key), blob);
    EXPECT_EQ(alg.key_bits(u(blob), ilen(blob)), 521);
    unsigned char md5[16];
    md5_once(blob.data(), blob.size(), md5);
    EXPECT_EQ(alg.fingerprint(k.key), "ecdsa-sha2-nistp521 521 " + md5_colon_hex(md5));
    // Numbers are printed without leading zero digits. uy starts with a 0, which substr(1)
    // removes, while ux starts with a 1 and is used as it stands.
    EXPECT_EQ(alg.format_key(k.key), std::string("0x") + v.ux + ",0x" + std::string(v.uy).substr(1));
    EXPECT_STREQ(alg.keytype, "ecdsa-sha2-nistp521");

    std::string priv;
    // An mpint drops leading zero bytes, so unlike the points the private number has no fixed
    // length on the wire.
    blob_put_mpint(priv, bn_from_bytes(unhex_padded(v.x, 66).data(), 66));
    KeyHolder full(&alg, alg.create_key(u(blob), ilen(blob), u(priv), ilen(priv)));
    ASSERT_TRUE(full.key);
    EXPECT_EQ(alg.private_blob(full.key), priv);
    // "sample" signed: the RFC 6979 values inside string (mpint r, mpint s).
    std::string sig = alg.sign(full.key, u(std::string("sample")), 6), inner, want;
    blob_put_mpint(inner, bn_from_bytes(unhex_padded(v.r, 66).data(), 66));
    blob_put_mpint(inner, bn_from_bytes(unhex_padded(v.s, 66).data(), 66));
    blob_put_string(want, "ecdsa-sha2-nistp521");
    blob_put_string(want, inner);
    EXPECT_EQ(sig, want);
    EXPECT_EQ(alg.verify(k.key, u(sig), ilen(sig), u(std::string("sample")), 6), 1);
    EXPECT_EQ(alg.verify(k.key, u(sig), ilen(sig), u(std::string("sampl")), 5), 0);
    std::string trailing = sig + "x";
    EXPECT_EQ(alg.verify(k.key, u(trailing), ilen(trailing), u(std::string("sample")), 6), 0);

    // The agent form: string curve, string Q, mpint d.
    int need = alg.write_agent(full.key, nullptr, 0);
    std::string agent(size_t(need), '\0');
    alg.write_agent(full.key, reinterpret_cast<unsigned char *>(agent.data()), need);
    std::string expect_agent;
    blob_put_string(expect_agent, "nistp521");
    blob_put_string(expect_agent, str(q));
    // priv is already an mpint with its own length, so it is appended as it is and not wrapped in
    // another string.
    expect_agent += priv;
    EXPECT_EQ(agent, expect_agent);
    const unsigned char *p = u(agent);
    int left = ilen(agent);
    KeyHolder again(&alg, alg.create_key_agent(&p, &left));
    ASSERT_TRUE(again.key);
    EXPECT_EQ(left, 0);

    // d that does not give Q, d = 0, a blob naming another curve.
    std::string wrong, zero;
    // d + 1 is in range but belongs to another point, so only multiplying it out and comparing
    // with Q can refuse it. Zero on the next line fails the range check instead.
    blob_put_mpint(wrong, bn_add(bn_from_bytes(unhex_padded(v.x, 66).data(), 66), Bignum(1)));
    blob_put_mpint(zero, Bignum(0));
    EXPECT_EQ(alg.create_key(u(blob), ilen(blob), u(wrong), ilen(wrong)), nullptr);
    EXPECT_EQ(alg.create_key(u(blob), ilen(blob), u(zero), ilen(zero)), nullptr);
    // The type name says P-521 and the curve field says P-384, while the point itself is a good
    // P-521 one. The inner name must be compared too.
    std::string mixed = ec_pub_blob("ecdsa-sha2-nistp521", &ec_p384, q);
    EXPECT_EQ(alg.new_key(u(mixed), ilen(mixed)), nullptr);
    Bytes p256q = point_of(&ec_p256, P256_UX, P256_UY);
    std::string p256blob = ec_pub_blob("ecdsa-sha2-nistp256", &ec_p256, p256q);
    // The blob is consistent but belongs to another descriptor. That the P-256 descriptor accepts
    // it just below shows the blob itself is good.
    EXPECT_EQ(alg.new_key(u(p256blob), ilen(p256blob)), nullptr);
    KeyHolder k256(&ssh_ecdsa_nistp256, ssh_ecdsa_nistp256.new_key(u(p256blob), ilen(p256blob)));
    ASSERT_TRUE(k256.key);
    EXPECT_EQ(ssh_ecdsa_nistp256.format_key(k256.key), std::string("0x") + P256_UX + ",0x" + P256_UY);
    EXPECT_EQ(ssh_ecdsa_nistp256.key_bits(u(p256blob), ilen(p256blob)), 256);
}

// The P-256 and P-384 descriptors hash with SHA-256 and SHA-384: "sample"
// gives RFC 6979's signatures.
TEST(SignKeys, EcdsaHashesByCurve) {
    // Each descriptor is paired with the vector that uses the hash it should choose. The interface
    // takes the message and not a digest, so a wrong choice of hash shows up as a different
    // signature.
    struct {
        const ssh_signkey *alg;
        const SigVector *v;
    } cases[] = {{&ssh_ecdsa_nistp256, &SIG_VECTORS[0]}, {&ssh_ecdsa_nistp384, &SIG_VECTORS[1]},
                 {&ssh_ecdsa_nistp521, &SIG_VECTORS[4]}};
    for (auto &c : cases) {
        const EcCurve *curve = c.v->curve;
        size_t n = size_t(curve->bytes);
        std::string pub = ec_pub_blob(c.alg->name, curve, point_of(curve, c.v->ux, c.v->uy)), priv, inner, want;
        blob_put_mpint(priv, bn_from_bytes(unhex_padded(c.v->x, n).data(), int(n)));
        KeyHolder k(c.alg, c.alg->create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
        ASSERT_TRUE(k.key) << c.alg->name;
        blob_put_mpint(inner, bn_from_bytes(unhex_padded(c.v->r, n).data(), int(n)));
        blob_put_mpint(inner, bn_from_bytes(unhex_padded(c.v->s, n).data(), int(n)));
        blob_put_string(want, c.alg->name);
        blob_put_string(want, inner);
        std::string sample = "sample";
        EXPECT_EQ(c.alg->sign(k.key, u(sample), 6), want) << c.alg->name;
        // Verifies the signature built from the published numbers, not the one just made, so this
        // check holds even if sign is at fault.
        EXPECT_EQ(c.alg->verify(k.key, u(want), ilen(want), u(sample), 6), 1) << c.alg->name;
    }
}

std::string rsa_blob(const TestRSAKey &k, bool priv) {
    auto num = [](const char *h) {
        // An odd number of digits gets a leading zero, as in unhex_padded, because bytes need two
        // digits each.
        Bytes b = unhex(std::strlen(h) % 2 ? std::string("0") + h : h);
        return bn_from_bytes(b.data(), int(b.size()));
    };
    std::string b;
    if (!priv) {
        blob_put_string(b, "ssh-rsa");
        blob_put_mpint(b, num(k.e));
        blob_put_mpint(b, num(k.n));
    } else {
        // The private form has no name in front, only d, p, q and iqmp as mpints. They carry no
        // labels, so the order is the one create_key has to read.
        for (const char *h : {k.d, k.p, k.q, k.iqmp})
            blob_put_mpint(b, num(h));
    }
    return b;
}

// The hash belongs to the signature and not to the key: one key handle must work with the
// descriptors for SHA-1, SHA-256 and SHA-512, while each accepts signatures under its own name
// only.
TEST(SignKeys, RsaSha2SharesTheKeysOfSshRsa) {
    std::string pub = rsa_blob(TEST_RSA_1024, false), priv = rsa_blob(TEST_RSA_1024, true);
    // A key made by ssh_rsa signs through the SHA-512 descriptor.
    KeyHolder k(&ssh_rsa, ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
    ASSERT_TRUE(k.key);
    // Finds the descriptor from the key's algorithm and the signature name wanted. The handle made
    // by ssh_rsa is then passed to it directly, so the RSA descriptors must share one key layout.
    const ssh_signkey *alg = ssh_signkey_for_signature(&ssh_rsa, "rsa-sha2-512");
    ASSERT_EQ(alg, &ssh_rsa_sha512);
    std::string data = "session identifier";
    std::string sig = alg->sign(k.key, u(data), ilen(data));
    BlobReader r(u(sig), ilen(sig));
    const unsigned char *sv;
    int sl;
    // The reader moves forward with each call, so the name has to be taken first; what follows is
    // the raw RSA number.
    ASSERT_TRUE(r.get_string_equal("rsa-sha2-512") && r.get_string(&sv, &sl));
    // The block under the signature: 00 01 FF.. 00, the SHA-512 DigestInfo, the hash.
    auto num = [](const char *h) {
        Bytes b = unhex(h);
        return bn_from_bytes(b.data(), int(b.size()));
    };
    // Raising the signature to the public exponent gives back the padded block. The fixed width of
    // 128 bytes, the size of a 1024-bit modulus, keeps the leading 00 that a plain number would
    // lose.
    std::string block = bn_to_bytes(bn_modpow(bn_from_bytes(sv, sl), num("010001"), num(TEST_RSA_1024.n)), 128);
    unsigned char h[64];
    sha512_once(data.data(), data.size(), h);
    // 3 counts the bytes 00, 01 and the closing 00, 19 the DigestInfo prefix and 64 the hash,
    // which leaves 128 - 3 - 19 - 64 = 42 bytes of ff, two digits each.
    EXPECT_EQ(tohex(u(block), 128),
              "0001" + std::string(2 * (128 - 3 - 19 - 64), 'f') + "00" +
                  "3051300d060960864801650304020305000440" + tohex(h, 64));

    // SHA-256 the same way, with its own DigestInfo.
    std::string sig256 = ssh_rsa_sha256.sign(k.key, u(data), ilen(data));
    BlobReader r256(u(sig256), ilen(sig256));
    ASSERT_TRUE(r256.get_string_equal("rsa-sha2-256") && r256.get_string(&sv, &sl));
    block = bn_to_bytes(bn_modpow(bn_from_bytes(sv, sl), num("010001"), num(TEST_RSA_1024.n)), 128);
    unsigned char h256[32];
    sha256_once(data.data(), data.size(), h256);
    // The shorter hash leaves more padding: 128 - 3 - 19 - 32 = 74 bytes of ff.
    EXPECT_EQ(tohex(u(block), 128), "0001" + std::string(2 * (128 - 3 - 19 - 32), 'f') + "00" +
                                        "3031300d060960864801650304020105000420" + tohex(h256, 32));
    EXPECT_EQ(ssh_rsa_sha256.verify(k.key, u(sig256), ilen(sig256), u(data), ilen(data)), 1);

    // The public blob stays "ssh-rsa"; each descriptor takes only its own
    // signature name.
    KeyHolder pk(&ssh_rsa_sha512, ssh_rsa_sha512.new_key(u(pub), ilen(pub)));
    ASSERT_TRUE(pk.key);
    EXPECT_EQ(ssh_rsa_sha512.public_blob(pk.key), pub);
    // Text form and fingerprint must not depend on the descriptor, so that a stored key still
    // matches when another signature hash is used.
    EXPECT_EQ(ssh_rsa_sha512.format_key(pk.key), ssh_rsa.format_key(k.key));
    EXPECT_EQ(ssh_rsa_sha512.fingerprint(pk.key), ssh_rsa.fingerprint(k.key));
    EXPECT_STREQ(ssh_rsa_sha512.keytype, "rsa2");
    EXPECT_EQ(ssh_rsa_sha512.verify(pk.key, u(sig), ilen(sig), u(data), ilen(data)), 1);
    EXPECT_EQ(ssh_rsa.verify(pk.key, u(sig), ilen(sig), u(data), ilen(data)), 0);
    std::string sha1sig = ssh_rsa.sign(k.key, u(data), ilen(data));
    EXPECT_EQ(ssh_rsa_sha512.verify(pk.key, u(sha1sig), ilen(sha1sig), u(data), ilen(data)), 0);
    // A SHA-512 signature under the other name is refused too.
    BlobReader r512(u(sig), ilen(sig));
    // sv and sl were pointed at the SHA-256 signature above, so the SHA-512 one has to be read
    // again.
    ASSERT_TRUE(r512.get_string_equal("rsa-sha2-512") && r512.get_string(&sv, &sl));
    std::string renamed;
    blob_put_string(renamed, "rsa-sha2-256");
    // The name now passes the check, and the number is still a true signature of the data. Only
    // comparing the DigestInfo and hash inside the block can refuse it.
    blob_put_string(renamed, std::string(reinterpret_cast<const char *>(sv), size_t(sl)));
    EXPECT_EQ(ssh_rsa_sha256.verify(pk.key, u(renamed), ilen(renamed), u(data), ilen(data)), 0);

    // Lookups.
    EXPECT_EQ(ssh_signkey_by_name("rsa-sha2-256"), &ssh_rsa_sha256);
    EXPECT_EQ(ssh_signkey_by_name("ssh-ed25519"), &ssh_ed25519);
    EXPECT_EQ(ssh_signkey_by_name("ecdsa-sha2-nistp384"), &ssh_ecdsa_nistp384);
    EXPECT_EQ(ssh_signkey_for_signature(&ssh_rsa, "ssh-rsa"), &ssh_rsa);
    // Within the RSA family any member leads to the one named by the signature. A name from
    // another family, or an unknown one, gives null even if the algorithm exists by itself.
    EXPECT_EQ(ssh_signkey_for_signature(&ssh_rsa_sha512, "rsa-sha2-256"), &ssh_rsa_sha256);
    EXPECT_EQ(ssh_signkey_for_signature(&ssh_ed25519, "rsa-sha2-512"), nullptr);
    EXPECT_EQ(ssh_signkey_for_signature(&ssh_ed25519, "ssh-ed25519"), &ssh_ed25519);
    EXPECT_EQ(ssh_signkey_for_signature(&ssh_rsa, "no-such-algorithm"), nullptr);
}

// Every cut of valid blobs and signatures of the new keys: an error or a
// key, never a crash or a read past the end (run under ASan).
TEST(SignKeys, TruncatedBlobsAndSignaturesAreRefused) {
    Bytes seed = unhex(ED_VECTORS[2].seed), pub = unhex(ED_VECTORS[2].pub);
    std::string edpub = ed_pub_blob(pub), edpriv;
    blob_put_string(edpriv, str(seed) + str(pub));
    const SigVector &v = SIG_VECTORS[4];
    std::string ecpub = ec_pub_blob("ecdsa-sha2-nistp521", &ec_p521, point_of(&ec_p521, v.ux, v.uy)), ecpriv;
    blob_put_mpint(ecpriv, bn_from_bytes(unhex_padded(v.x, 66).data(), 66));
    struct {
        const ssh_signkey *alg;
        std::string pub, priv;
    } cases[] = {{&ssh_ed25519, edpub, edpriv}, {&ssh_ecdsa_nistp521, ecpub, ecpriv}};
    // Ed25519 has parts of fixed size and ECDSA has nested mpints of varying size, so the two
    // cover different parsing paths with the same cuts.
    for (auto &c : cases) {
        KeyHolder full(c.alg, c.alg->create_key(u(c.pub), ilen(c.pub), u(c.priv), ilen(c.priv)));
        ASSERT_TRUE(full.key) << c.alg->name;
        std::string data = "d", sig = c.alg->sign(full.key, u(data), 1);
        ASSERT_EQ(c.alg->verify(full.key, u(sig), ilen(sig), u(data), 1), 1);
        // Starts with an empty blob and stops one byte short of the whole, so no accepted length
        // is among them. key_bits reports the failure as -1 because it has no pointer to return.
        for (int cut = 0; cut < ilen(c.pub); cut++) {
            EXPECT_EQ(c.alg->new_key(u(c.pub), cut), nullptr) << c.alg->name << " cut " << cut;
            EXPECT_EQ(c.alg->key_bits(u(c.pub), cut), -1);
        }
        for (int cut = 0; cut < ilen(c.priv); cut++)
            EXPECT_EQ(c.alg->create_key(u(c.pub), ilen(c.pub), u(c.priv), cut), nullptr);
        for (int cut = 0; cut < ilen(sig); cut++)
            EXPECT_EQ(c.alg->verify(full.key, u(sig), cut, u(data), 1), 0) << c.alg->name << " sig cut " << cut;
        for (size_t i = 0; i < sig.size(); i++) {
            std::string t = sig;
            // One bit in each byte, at a position that moves with i. This also hits the length
            // prefixes and the algorithm name, where a wrong value could send the parser past the
            // end if it were not checked.
            t[i] ^= char(1 << (i % 8));
            EXPECT_EQ(c.alg->verify(full.key, u(t), ilen(t), u(data), 1), 0) << c.alg->name << " flip " << i;
        }
    }
}

// --- Diffie-Hellman groups

class DhGroups : public ::testing::Test {
  protected:
    // Sets up the random pool before each test body, since making the private exponents needs
    // random numbers. The sources are set first, so pool_init already runs with them.
    void SetUp() override {
        pool_set_sources_for_tests(nullptr, nullptr);
        pool_init();
    }
    // A member, so it is constructed before SetUp and outlives the test body; whatever it arranges
    // is in place when the pool starts.
    ScopedSeedFile seed_;
};

// Checks the fixed primes by size and shape, then one real exchange, then the table that maps
// method names to group and hash.
TEST_F(DhGroups, Rfc3526GroupsAndKexNames) {
    struct {
        DHGroup group;
        int bits;
    } groups[] = {{DHGroup::Group1, 1024}, {DHGroup::Group14, 2048}, {DHGroup::Group16, 4096}, {DHGroup::Group18, 8192}};
    for (auto &g : groups) {
        DHContext *ctx = dh_fixed_group(g.group);
        const Bignum &p = dh_prime(ctx);
        EXPECT_EQ(bn_bit_length(p), g.bits);
        EXPECT_EQ(dh_generator(ctx), Bignum(2));
        // Both ends are 64 one bits, the middle starts with pi (c90fdaa2...).
        std::string hex = bn_to_hex(p);
        EXPECT_EQ(hex.substr(0, 26), "0xffffffffffffffffc90fdaa2");
        EXPECT_EQ(hex.substr(hex.size() - 16), "ffffffffffffffff");
        // p is a reference obtained from ctx, so the context is released only after the last use
        // of p.
        dh_free(ctx);
    }
    // Group 14 agrees between two sides; its prime passes a Fermat test.
    DHContext *a = dh_fixed_group(DHGroup::Group14), *b = dh_fixed_group(DHGroup::Group14);
    Bignum pm1 = dh_prime(a);
    bn_decrement(pm1);
    // For a prime p, 3^(p-1) mod p is 1. Passing does not prove p prime, but a wrong digit in the
    // constant would almost surely fail.
    EXPECT_EQ(bn_modpow(Bignum(3), pm1, dh_prime(a)), Bignum(1));
    Bignum ea = dh_make_e(a, 256), eb = dh_make_e(b, 256);
    // Each side uses its own context, with the private exponent dh_make_e left in it, and the
    // public value of the other. dh_make_e must therefore come first and dh_free last.
    EXPECT_EQ(dh_shared_secret(a, eb), dh_shared_secret(b, ea));
    dh_free(a);
    dh_free(b);

    struct {
        const char *name;
        // True where the group is agreed during the exchange. The group in those rows is only a
        // filler and is not compared below.
        bool gex;
        DHGroup group;
        const ssh_hash *hash;
    } names[] = {
        {"diffie-hellman-group1-sha1", false, DHGroup::Group1, &ssh_sha1},
        {"diffie-hellman-group14-sha1", false, DHGroup::Group14, &ssh_sha1},
        {"diffie-hellman-group14-sha256", false, DHGroup::Group14, &ssh_sha256},
        {"diffie-hellman-group16-sha512", false, DHGroup::Group16, &ssh_sha512},
        {"diffie-hellman-group18-sha512", false, DHGroup::Group18, &ssh_sha512},
        {"diffie-hellman-group-exchange-sha1", true, DHGroup::Group1, &ssh_sha1},
        {"diffie-hellman-group-exchange-sha256", true, DHGroup::Group1, &ssh_sha256},
    };
    for (auto &n : names) {
        const DHKexMethod *m = dh_kex_by_name(n.name);
        // Asserted because the next lines read through m, and an unknown name gives null.
        ASSERT_TRUE(m) << n.name;
        EXPECT_STREQ(m->name, n.name);
        EXPECT_EQ(m->group_exchange, n.gex) << n.name;
        if (!n.gex)
            EXPECT_EQ(m->group, n.group) << n.name;
        EXPECT_EQ(m->hash, n.hash) << n.name;
    }
    EXPECT_EQ(dh_kex_by_name("diffie-hellman-group15-sha512"), nullptr);
    // A real key exchange name, but not one over a Diffie-Hellman group, so this lookup must not
    // know it.
    EXPECT_EQ(dh_kex_by_name("curve25519-sha256"), nullptr);
}

}  // namespace
