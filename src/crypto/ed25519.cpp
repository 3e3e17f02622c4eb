// Ed25519 on the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over
// 2^255 - 19, in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z,
// xy = T/Z, with the complete addition and doubling formulas of Hisil,
// Wong, Carter and Dawson (2008): no point needs special handling.
//
// Constant time where a secret is involved (key generation and signing):
// the fixed-base multiplication reads every entry of a table row and keeps
// the wanted one by mask, negates by mask, and its digits only choose masks.
// Verification works on public values only.
#include "crypto/ed25519.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/curve25519_field.h"
#include "crypto/ecmont.h"
#include "crypto/ed25519_table.h"
#include "crypto/sha512.h"

using namespace c25519;

namespace {

// d = -121665/121666, 2d and sqrt(-1), little-endian.
const unsigned char D_BYTES[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                   0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                   0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
const unsigned char D2_BYTES[32] = {0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83,
                                    0x82, 0x9a, 0x14, 0xe0, 0x00, 0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80,
                                    0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24};
const unsigned char SQRTM1_BYTES[32] = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                        0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                        0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};

struct P3 {
    Fe X, Y, Z, T;
};
struct P2 {
    Fe X, Y, Z;
};
// The result of an addition or doubling before its last multiplications:
// X = E F, Y = G H, Z = F G, T = E H.
struct Completed {
    Fe E, F, G, H;
};
// A point ready to be added: Y+X, Y-X, 2Z, 2dT.
struct Cached {
    Fe YplusX, YminusX, Z2, T2d;
};
// An affine point ready to be added: y+x, y-x, 2dxy.
struct Niels {
    Fe yplusx, yminusx, xy2d;
};

void to_p3(P3 &r, const Completed &c) {
    fe_mul(r.X, c.E, c.F);
    fe_mul(r.Y, c.G, c.H);
    fe_mul(r.Z, c.F, c.G);
    fe_mul(r.T, c.E, c.H);
}
void to_p2(P2 &r, const Completed &c) {
    fe_mul(r.X, c.E, c.F);
    fe_mul(r.Y, c.G, c.H);
    fe_mul(r.Z, c.F, c.G);
}
void p3_to_p2(P2 &r, const P3 &p) {
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
}

void p3_identity(P3 &r) {
    fe_0(r.X);
    fe_1(r.Y);
    fe_1(r.Z);
    fe_0(r.T);
}

void to_cached(Cached &r, const P3 &p, const Fe &d2) {
    fe_add(r.YplusX, p.Y, p.X);
    fe_sub(r.YminusX, p.Y, p.X);
    fe_add(r.Z2, p.Z, p.Z);
    fe_mul(r.T2d, p.T, d2);
}

// 2p, with a = -1 folded into the signs: E, F, G, H are the negatives of
// the textbook values, which leaves every product unchanged.
void dbl(Completed &r, const P2 &p) {
    Fe a, b, c, s;
    fe_sqr(a, p.X);
    fe_sqr(b, p.Y);
    fe_sqr(c, p.Z);
    fe_add(c, c, c);
    fe_add(r.H, a, b);
    fe_add(s, p.X, p.Y);
    fe_sqr(s, s);
    fe_sub(r.E, r.H, s);
    fe_sub(r.G, a, b);
    fe_add(r.F, c, r.G);
}

// p + q (sign 0) or p - q (sign 1, public): the negative of (Y+X, Y-X, T)
// is (Y-X, Y+X, -T).
void add_cached(Completed &r, const P3 &p, const Cached &q, bool subtract) {
    Fe a, b, c, d;
    fe_sub(a, p.Y, p.X);
    fe_mul(a, a, subtract ? q.YplusX : q.YminusX);
    fe_add(b, p.Y, p.X);
    fe_mul(b, b, subtract ? q.YminusX : q.YplusX);
    fe_mul(c, p.T, q.T2d);
    fe_mul(d, p.Z, q.Z2);
    fe_sub(r.E, b, a);
    fe_add(r.H, b, a);
    if (subtract) {
        fe_add(r.F, d, c);
        fe_sub(r.G, d, c);
    } else {
        fe_sub(r.F, d, c);
        fe_add(r.G, d, c);
    }
}

void add_niels(Completed &r, const P3 &p, const Niels &q) {
    Fe a, b, c, d;
    fe_sub(a, p.Y, p.X);
    fe_mul(a, a, q.yminusx);
    fe_add(b, p.Y, p.X);
    fe_mul(b, b, q.yplusx);
    fe_mul(c, p.T, q.xy2d);
    fe_add(d, p.Z, p.Z);
    fe_sub(r.E, b, a);
    fe_add(r.H, b, a);
    fe_sub(r.F, d, c);
    fe_add(r.G, d, c);
}

void load_fe(Fe &f, const uint32_t *w) {
    unsigned char b[32];
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++)
            b[4 * i + k] = (unsigned char)(w[i] >> (8 * k));
    fe_frombytes(f, b);
}

// |digit| * 256^row * B with digit's sign, digit in [-8, 8], read in
// constant time: every entry of the row is loaded and masked.
void select_base(Niels &t, int row, int digit) {
    uint32_t neg = uint32_t(digit) >> 31;  // 1 when negative
    uint32_t mag = uint32_t(digit) ^ (0 - neg);
    mag += neg;  // |digit|
    uint32_t w[24] = {};
    // The identity: y+x = y-x = 1, 2dxy = 0.
    w[0] = 1;
    w[8] = 1;
    for (uint32_t j = 0; j < 8; j++) {
        uint32_t diff = mag ^ (j + 1);
        uint32_t mask = ((diff | (0 - diff)) >> 31) - 1;  // all ones when equal
        const uint32_t *e = ED25519_BASE_TABLE[row * 8 + int(j)];
        for (int k = 0; k < 24; k++)
            w[k] ^= (w[k] ^ e[k]) & mask;
    }
    load_fe(t.yplusx, w);
    load_fe(t.yminusx, w + 8);
    load_fe(t.xy2d, w + 16);
    mem_wipe(w, sizeof(w));
    // Negation swaps y+x with y-x and negates 2dxy.
    Fe minus;
    fe_cswap(t.yplusx, t.yminusx, neg);
    fe_neg(minus, t.xy2d);
    fe_cmov(t.xy2d, minus, neg);
}

// The 64 signed radix-16 digits of a little-endian 256-bit scalar below
// 2^255, each in [-8, 8): arithmetic only, no branch.
void signed_digits(signed char e[64], const unsigned char *a) {
    for (int i = 0; i < 32; i++) {
        e[2 * i] = (signed char)(a[i] & 15);
        e[2 * i + 1] = (signed char)(a[i] >> 4);
    }
    int carry = 0;
    for (int i = 0; i < 63; i++) {
        int v = e[i] + carry;
        carry = (v + 8) >> 4;
        e[i] = (signed char)(v - carry * 16);
    }
    e[63] = (signed char)(e[63] + carry);
}

// [a]B for a scalar below 2^255: even digits and odd digits take separate
// passes over the table, the odd pass moved up by 16.
void base_mul(P3 &h, const unsigned char *a) {
    signed char e[64];
    signed_digits(e, a);
    Completed r;
    P2 s;
    Niels t;
    p3_identity(h);
    for (int i = 1; i < 64; i += 2) {
        select_base(t, i / 2, e[i]);
        add_niels(r, h, t);
        to_p3(h, r);
    }
    p3_to_p2(s, h);
    for (int k = 0; k < 3; k++) {
        dbl(r, s);
        to_p2(s, r);
    }
    dbl(r, s);
    to_p3(h, r);
    for (int i = 0; i < 64; i += 2) {
        select_base(t, i / 2, e[i]);
        add_niels(r, h, t);
        to_p3(h, r);
    }
    mem_wipe(e, sizeof(e));
}

// [k]P for a public 256-bit scalar k: signed radix-16 window over 1P..8P.
void var_mul(P3 &h, const unsigned char *k, const P3 &p, const Fe &d2) {
    signed char e[64];
    signed_digits(e, k);
    Cached table[8];
    to_cached(table[0], p, d2);
    Completed r;
    P3 acc;
    P2 s;
    dbl(r, P2{p.X, p.Y, p.Z});
    to_p3(acc, r);  // 2P
    to_cached(table[1], acc, d2);
    for (int i = 2; i < 8; i++) {
        add_cached(r, acc, table[0], false);
        to_p3(acc, r);  // (i + 1)P
        to_cached(table[i], acc, d2);
    }
    p3_identity(h);
    for (int i = 63; i >= 0; i--) {
        if (i != 63) {
            p3_to_p2(s, h);
            for (int j = 0; j < 3; j++) {
                dbl(r, s);
                to_p2(s, r);
            }
            dbl(r, s);
            to_p3(h, r);
        }
        int digit = e[i];
        if (digit) {
            add_cached(r, h, table[(digit < 0 ? -digit : digit) - 1], digit < 0);
            to_p3(h, r);
        }
    }
}

void encode(unsigned char *out, const P3 &p) {
    Fe zi, x, y;
    fe_invert(zi, p.Z);
    fe_mul(x, p.X, zi);
    fe_mul(y, p.Y, zi);
    fe_tobytes(out, y);
    out[31] ^= (unsigned char)(fe_isnegative(x) << 7);
}

// RFC 8032, 5.1.3: y below p, x from the square root of
// (y^2 - 1) / (d y^2 + 1), and no "negative" zero.
bool decode(P3 &r, const unsigned char *s) {
    // y must be below p: the bytes without the sign bit, reduced, must
    // come back unchanged.
    unsigned char ybytes[32], check[32];
    std::memcpy(ybytes, s, 32);
    ybytes[31] &= 127;
    unsigned sign = s[31] >> 7;
    Fe y, u, v, v3, x, vxx, d, one;
    fe_frombytes(y, ybytes);
    fe_tobytes(check, y);
    if (std::memcmp(check, ybytes, 32) != 0)
        return false;
    fe_frombytes(d, D_BYTES);
    fe_1(one);
    fe_sqr(u, y);
    fe_mul(v, u, d);
    fe_sub(u, u, one);  // y^2 - 1
    fe_add(v, v, one);  // d y^2 + 1
    fe_carry(u);  // u is subtracted below
    fe_carry(v);
    // x = u v^3 (u v^7)^((p-5)/8)
    fe_sqr(v3, v);
    fe_mul(v3, v3, v);
    fe_sqr(x, v3);
    fe_mul(x, x, v);
    fe_mul(x, x, u);  // u v^7
    fe_pow22523(x, x);
    fe_mul(x, x, v3);
    fe_mul(x, x, u);
    fe_sqr(vxx, x);
    fe_mul(vxx, vxx, v);
    Fe diff;
    fe_sub(diff, vxx, u);
    if (!fe_iszero(diff)) {
        fe_add(diff, vxx, u);
        if (!fe_iszero(diff))
            return false;  // not a square: no point has this y
        Fe sqrtm1;
        fe_frombytes(sqrtm1, SQRTM1_BYTES);
        fe_mul(x, x, sqrtm1);
    }
    if (fe_iszero(x) && sign)
        return false;
    if (fe_isnegative(x) != sign)
        fe_neg(x, x);
    r.X = x;
    r.Y = y;
    fe_1(r.Z);
    fe_mul(r.T, x, y);
    return true;
}

// --- scalars modulo L = 2^252 + 27742317777372353535851937790883648493

constexpr int SN = ecm::limbs_for_bits(256);
using Scalar = ecm::Num<SN>;
constexpr ecm::Modulus<SN> L = ecm::make_modulus<SN>("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");

void scalar_from_le(Scalar &r, const unsigned char *p) {
    unsigned char be[32];
    for (int i = 0; i < 32; i++)
        be[i] = p[31 - i];
    ecm::from_bytes_be(r, be, 32);
    mem_wipe(be, sizeof(be));
}
void scalar_to_le(unsigned char *p, const Scalar &a) {
    unsigned char be[32];
    ecm::to_bytes_be(be, 32, a);
    for (int i = 0; i < 32; i++)
        p[i] = be[31 - i];
    mem_wipe(be, sizeof(be));
}

// A 64-byte little-endian number reduced modulo L.
void reduce64(unsigned char *out, const unsigned char *in) {
    Scalar lo, hi, m, r;
    scalar_from_le(lo, in);
    scalar_from_le(hi, in + 32);
    ecm::reduce_wide_mont(m, lo, hi, L);
    ecm::from_mont(r, m, L);
    scalar_to_le(out, r);
    ecm::wipe(lo), ecm::wipe(hi), ecm::wipe(m), ecm::wipe(r);
}

// (r + k a) mod L for r, k reduced and any a below 2^256.
void muladd(unsigned char *out, const unsigned char *k, const unsigned char *a, const unsigned char *r) {
    Scalar ks, as, rs, km, prod, sum;
    scalar_from_le(ks, k);
    scalar_from_le(as, a);
    scalar_from_le(rs, r);
    ecm::to_mont(km, ks, L);            // k R
    ecm::mont_mul(prod, as, km, L);     // k a
    ecm::mod_add(sum, prod, rs, L);
    scalar_to_le(out, sum);
    for (Scalar *s : {&ks, &as, &rs, &km, &prod, &sum})
        ecm::wipe(*s);
}

// S < L, as RFC 8032 requires to keep signatures from being malleable.
bool scalar_canonical(const unsigned char *s) {
    Scalar v;
    scalar_from_le(v, s);
    return ecm::less_mask(v, L.m) != 0;
}

// The clamped secret scalar and the nonce prefix of a seed.
void expand_seed(unsigned char *h, const unsigned char *seed) {
    sha512_once(seed, 32, h);
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
}

}  // namespace

void ed25519_public_from_seed(unsigned char *pub, const unsigned char *seed) {
    unsigned char h[64];
    expand_seed(h, seed);
    P3 a;
    base_mul(a, h);
    encode(pub, a);
    mem_wipe(h, sizeof(h));
}

void ed25519_sign(unsigned char *sig, const unsigned char *seed, const unsigned char *pub, const unsigned char *msg,
                  size_t len) {
    unsigned char h[64], rh[64], r[32], kh[64], k[32];
    expand_seed(h, seed);
    SHA512Context s;
    sha512_init(&s);
    sha512_add(&s, h + 32, 32);
    sha512_add(&s, msg, len);
    sha512_final(&s, rh);
    reduce64(r, rh);
    P3 R;
    base_mul(R, r);
    encode(sig, R);
    sha512_init(&s);
    sha512_add(&s, sig, 32);
    sha512_add(&s, pub, 32);
    sha512_add(&s, msg, len);
    sha512_final(&s, kh);
    reduce64(k, kh);
    muladd(sig + 32, k, h, r);
    mem_wipe(h, sizeof(h));
    mem_wipe(rh, sizeof(rh));
    mem_wipe(r, sizeof(r));
    mem_wipe(&R, sizeof(R));
}

bool ed25519_verify(const unsigned char *sig, const unsigned char *pub, const unsigned char *msg, size_t len) {
    P3 A;
    if (!scalar_canonical(sig + 32) || !decode(A, pub))
        return false;
    unsigned char kh[64], k[32];
    SHA512Context s;
    sha512_init(&s);
    sha512_add(&s, sig, 32);
    sha512_add(&s, pub, 32);
    sha512_add(&s, msg, len);
    sha512_final(&s, kh);
    reduce64(k, kh);
    // R' = [S]B - [k]A, compared with R in its encoded form: this also
    // refuses an R whose encoding is not canonical.
    Fe d2;
    fe_frombytes(d2, D2_BYTES);
    P3 sb, ka, rp;
    base_mul(sb, sig + 32);
    var_mul(ka, k, A, d2);
    Cached c;
    to_cached(c, ka, d2);
    Completed t;
    add_cached(t, sb, c, true);
    to_p3(rp, t);
    unsigned char check[32];
    encode(check, rp);
    return std::memcmp(check, sig, 32) == 0;
}

bool ed25519_decode_point(const unsigned char *enc, unsigned char *x, unsigned char *y) {
    P3 p;
    if (!decode(p, enc))
        return false;
    if (x)
        fe_tobytes(x, p.X);
    if (y)
        fe_tobytes(y, p.Y);
    return true;
}
