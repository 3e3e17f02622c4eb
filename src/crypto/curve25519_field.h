// Arithmetic modulo p = 2^255 - 19 for X25519 and Ed25519.
//
// Two representations, chosen at compile time like the bignum limbs: five
// unsigned 51-bit limbs with 128-bit products where the compiler has them,
// and ten signed limbs of alternately 26 and 25 bits (radix 2^25.5) with
// 64-bit products for the i686 build (and natively under
// RAVOK_BIGNUM_LIMB32). Both give the same results through the same
// interface.
//
// Everything here is constant time: no branch and no memory index depends
// on a value; conditional moves and swaps use masks.
//
// Bounds: mul, sqr, mul_small and carry leave "tight" limbs; add and sub of
// tight inputs give inputs that mul and sqr accept, and sums of up to four
// tight values may be multiplied. fe_sub's second operand must be at most a
// sum of two tight values. Bytes out are always fully reduced.
#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/sshbn.h"

namespace c25519 {

inline uint64_t load64_le(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}
inline void store64_le(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

#if defined(RAVOK_BIGNUM_LIMB64)
#define RAVOK_FE25519_51 1

struct Fe {
    uint64_t v[5];
};
using u128 = unsigned __int128;
inline constexpr uint64_t MASK51 = (uint64_t(1) << 51) - 1;

inline void fe_frombytes(Fe &h, const unsigned char *s) {
    uint64_t w0 = load64_le(s), w1 = load64_le(s + 8), w2 = load64_le(s + 16), w3 = load64_le(s + 24);
    h.v[0] = w0 & MASK51;
    h.v[1] = ((w0 >> 51) | (w1 << 13)) & MASK51;
    h.v[2] = ((w1 >> 38) | (w2 << 26)) & MASK51;
    h.v[3] = ((w2 >> 25) | (w3 << 39)) & MASK51;
    h.v[4] = (w3 >> 12) & MASK51;  // bit 255 is ignored
}

inline void fe_carry(Fe &h) {
    uint64_t c;
    c = h.v[0] >> 51, h.v[0] &= MASK51, h.v[1] += c;
    c = h.v[1] >> 51, h.v[1] &= MASK51, h.v[2] += c;
    c = h.v[2] >> 51, h.v[2] &= MASK51, h.v[3] += c;
    c = h.v[3] >> 51, h.v[3] &= MASK51, h.v[4] += c;
    c = h.v[4] >> 51, h.v[4] &= MASK51, h.v[0] += 19 * c;
}

inline void fe_tobytes(unsigned char *s, const Fe &f) {
    Fe h = f;
    fe_carry(h);
    fe_carry(h);
    // q = 1 exactly when h >= p: then h + 19 reaches 2^255.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c;
    c = h.v[0] >> 51, h.v[0] &= MASK51, h.v[1] += c;
    c = h.v[1] >> 51, h.v[1] &= MASK51, h.v[2] += c;
    c = h.v[2] >> 51, h.v[2] &= MASK51, h.v[3] += c;
    c = h.v[3] >> 51, h.v[3] &= MASK51, h.v[4] += c;
    h.v[4] &= MASK51;  // drops the 2^255 of h - p
    store64_le(s, h.v[0] | (h.v[1] << 51));
    store64_le(s + 8, (h.v[1] >> 13) | (h.v[2] << 38));
    store64_le(s + 16, (h.v[2] >> 26) | (h.v[3] << 25));
    store64_le(s + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

inline void fe_0(Fe &h) { h = Fe{{0, 0, 0, 0, 0}}; }
inline void fe_1(Fe &h) { h = Fe{{1, 0, 0, 0, 0}}; }

inline void fe_add(Fe &h, const Fe &f, const Fe &g) {
    for (int i = 0; i < 5; i++)
        h.v[i] = f.v[i] + g.v[i];
}

// f + 4p - g keeps every limb positive for g up to two tight values.
inline void fe_sub(Fe &h, const Fe &f, const Fe &g) {
    h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4 - g.v[0];
    for (int i = 1; i < 5; i++)
        h.v[i] = f.v[i] + 0x1FFFFFFFFFFFFC - g.v[i];
}

inline void fe_neg(Fe &h, const Fe &f) {
    Fe z;
    fe_0(z);
    fe_sub(h, z, f);
    fe_carry(h);
}

inline void fe_reduce_wide(Fe &h, const u128 r[5]) {
    uint64_t c;
    uint64_t r0 = uint64_t(r[0]) & MASK51;
    u128 t1 = r[1] + uint64_t(r[0] >> 51);
    uint64_t r1 = uint64_t(t1) & MASK51;
    u128 t2 = r[2] + uint64_t(t1 >> 51);
    uint64_t r2 = uint64_t(t2) & MASK51;
    u128 t3 = r[3] + uint64_t(t2 >> 51);
    uint64_t r3 = uint64_t(t3) & MASK51;
    u128 t4 = r[4] + uint64_t(t3 >> 51);
    uint64_t r4 = uint64_t(t4) & MASK51;
    c = uint64_t(t4 >> 51);
    r0 += c * 19;
    c = r0 >> 51;
    r0 &= MASK51;
    r1 += c;
    h.v[0] = r0, h.v[1] = r1, h.v[2] = r2, h.v[3] = r3, h.v[4] = r4;
}

inline void fe_mul(Fe &h, const Fe &f, const Fe &g) {
    uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    u128 r[5];
    r[0] = u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
    r[1] = u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
    r[2] = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
    r[3] = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
    r[4] = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
    fe_reduce_wide(h, r);
}

inline void fe_sqr(Fe &h, const Fe &f) {
    uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f3_19 = 19 * f3, f4_19 = 19 * f4;
    u128 r[5];
    r[0] = u128(f0) * f0 + u128(f1_2) * f4_19 + u128(2 * f2) * f3_19;
    r[1] = u128(f0_2) * f1 + u128(2 * f2) * f4_19 + u128(f3) * f3_19;
    r[2] = u128(f0_2) * f2 + u128(f1) * f1 + u128(2 * f3) * f4_19;
    r[3] = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4) * f4_19;
    r[4] = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
    fe_reduce_wide(h, r);
}

// h = f * n for a small constant n (below 2^20).
inline void fe_mul_small(Fe &h, const Fe &f, uint32_t n) {
    u128 r[5];
    for (int i = 0; i < 5; i++)
        r[i] = u128(f.v[i]) * n;
    fe_reduce_wide(h, r);
}

inline void fe_cswap(Fe &f, Fe &g, unsigned bit) {
    uint64_t mask = uint64_t(0) - uint64_t(bit & 1);
    for (int i = 0; i < 5; i++) {
        uint64_t t = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= t;
        g.v[i] ^= t;
    }
}

inline void fe_cmov(Fe &f, const Fe &g, unsigned bit) {
    uint64_t mask = uint64_t(0) - uint64_t(bit & 1);
    for (int i = 0; i < 5; i++)
        f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

#else  // radix 2^25.5

struct Fe {
    int32_t v[10];
};

// Limb i starts at bit ceil(25.5 i) and holds 26 bits when i is even, 25
// when odd.
inline constexpr int FE_SHIFT[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

inline void fe_frombytes(Fe &h, const unsigned char *s) {
    uint64_t w[4] = {load64_le(s), load64_le(s + 8), load64_le(s + 16), load64_le(s + 24)};
    for (int i = 0; i < 10; i++) {
        int pos = FE_SHIFT[i], width = (i & 1) ? 25 : 26;
        int word = pos / 64, off = pos % 64;
        uint64_t bits = w[word] >> off;
        if (off + width > 64 && word < 3)
            bits |= w[word + 1] << (64 - off);
        h.v[i] = int32_t(bits & ((uint64_t(1) << width) - 1));  // bit 255 is ignored
    }
}

inline void fe_0(Fe &h) { h = Fe{}; }
inline void fe_1(Fe &h) {
    h = Fe{};
    h.v[0] = 1;
}

inline void fe_add(Fe &h, const Fe &f, const Fe &g) {
    for (int i = 0; i < 10; i++)
        h.v[i] = f.v[i] + g.v[i];
}
inline void fe_sub(Fe &h, const Fe &f, const Fe &g) {
    for (int i = 0; i < 10; i++)
        h.v[i] = f.v[i] - g.v[i];
}
inline void fe_neg(Fe &h, const Fe &f) {
    for (int i = 0; i < 10; i++)
        h.v[i] = -f.v[i];
}

// Carries with rounding, so that limbs end in [-2^25, 2^25] (even) and
// [-2^24, 2^24] (odd); the carry out of the top is worth 19 at the bottom.
// Shifts of negative values are arithmetic (C++20).
inline void fe_carry_wide(Fe &out, int64_t h[10]) {
    int64_t c;
    for (int i = 0; i < 9; i++) {
        int width = (i & 1) ? 25 : 26;
        c = (h[i] + (int64_t(1) << (width - 1))) >> width;
        h[i + 1] += c;
        h[i] -= c * (int64_t(1) << width);
    }
    c = (h[9] + (int64_t(1) << 24)) >> 25;
    h[0] += c * 19;
    h[9] -= c * (int64_t(1) << 25);
    c = (h[0] + (int64_t(1) << 25)) >> 26;
    h[1] += c;
    h[0] -= c * (int64_t(1) << 26);
    for (int i = 0; i < 10; i++)
        out.v[i] = int32_t(h[i]);
}

inline void fe_carry(Fe &f) {
    int64_t h[10];
    for (int i = 0; i < 10; i++)
        h[i] = f.v[i];
    fe_carry_wide(f, h);
}

inline void fe_mul(Fe &out, const Fe &f, const Fe &g) {
    // Limb weights add up except when both limbs are odd (one bit more)
    // and wrap past 2^255 with a factor 19.
    int64_t fv[10], f2[10], gv[10], g19[10];
    for (int i = 0; i < 10; i++) {
        fv[i] = f.v[i];
        f2[i] = (i & 1) ? 2 * int64_t(f.v[i]) : int64_t(f.v[i]);
        gv[i] = g.v[i];
        g19[i] = 19 * int64_t(g.v[i]);
    }
    int64_t h[10] = {};
#pragma GCC unroll 10
    for (int i = 0; i < 10; i++) {
#pragma GCC unroll 10
        for (int j = 0; j < 10; j++) {
            int64_t a = (j & 1) ? f2[i] : fv[i];
            int64_t b = (i + j >= 10) ? g19[j] : gv[j];
            h[(i + j) % 10] += a * b;
        }
    }
    fe_carry_wide(out, h);
}

inline void fe_sqr(Fe &out, const Fe &f) {
    int64_t fv[10];
    for (int i = 0; i < 10; i++)
        fv[i] = f.v[i];
    int64_t h[10] = {};
#pragma GCC unroll 10
    for (int i = 0; i < 10; i++) {
#pragma GCC unroll 10
        for (int j = i; j < 10; j++) {
            int64_t factor = (i != j ? 2 : 1) * ((i & 1) && (j & 1) ? 2 : 1) * (i + j >= 10 ? 19 : 1);
            h[(i + j) % 10] += (fv[i] * factor) * fv[j];
        }
    }
    fe_carry_wide(out, h);
}

inline void fe_mul_small(Fe &out, const Fe &f, uint32_t n) {
    int64_t h[10];
    for (int i = 0; i < 10; i++)
        h[i] = int64_t(f.v[i]) * int64_t(n);
    fe_carry_wide(out, h);
}

inline void fe_tobytes(unsigned char *s, const Fe &f) {
    // Floor carries put every limb in [0, 2^width) and the value in
    // [0, 2^255); q = 1 exactly when it is still at least p.
    int64_t h[10];
    for (int i = 0; i < 10; i++)
        h[i] = f.v[i];
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 9; i++) {
            int width = (i & 1) ? 25 : 26;
            int64_t c = h[i] >> width;
            h[i + 1] += c;
            h[i] -= c * (int64_t(1) << width);
        }
        int64_t c = h[9] >> 25;
        h[9] -= c * (int64_t(1) << 25);
        h[0] += 19 * c;
    }
    int64_t q = (h[0] + 19) >> 26;
    for (int i = 1; i < 10; i++)
        q = (h[i] + q) >> ((i & 1) ? 25 : 26);
    h[0] += 19 * q;
    for (int i = 0; i < 9; i++) {
        int width = (i & 1) ? 25 : 26;
        int64_t c = h[i] >> width;
        h[i + 1] += c;
        h[i] -= c * (int64_t(1) << width);
    }
    h[9] &= (int64_t(1) << 25) - 1;  // drops the 2^255 of h - p
    uint64_t w[4] = {};
    for (int i = 0; i < 10; i++) {
        int pos = FE_SHIFT[i], word = pos / 64, off = pos % 64;
        uint64_t v = uint64_t(h[i]);
        w[word] |= v << off;
        if (off + ((i & 1) ? 25 : 26) > 64 && word < 3)
            w[word + 1] |= v >> (64 - off);
    }
    for (int i = 0; i < 4; i++)
        store64_le(s + 8 * i, w[i]);
}

inline void fe_cswap(Fe &f, Fe &g, unsigned bit) {
    int32_t mask = -int32_t(bit & 1);
    for (int i = 0; i < 10; i++) {
        int32_t t = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= t;
        g.v[i] ^= t;
    }
}

inline void fe_cmov(Fe &f, const Fe &g, unsigned bit) {
    int32_t mask = -int32_t(bit & 1);
    for (int i = 0; i < 10; i++)
        f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

#endif

inline void fe_sqr_n(Fe &h, const Fe &f, int n) {
    fe_sqr(h, f);
    for (int i = 1; i < n; i++)
        fe_sqr(h, h);
}

// z^(2^250 - 1) and z^11, the common start of inversion and square roots.
inline void fe_pow_2_250_1(Fe &out, Fe &z11, const Fe &z) {
    Fe t0, t1, t2;
    fe_sqr(t0, z);           // z^2
    fe_sqr_n(t1, t0, 2);     // z^8
    fe_mul(t1, t1, z);       // z^9
    fe_mul(z11, t0, t1);     // z^11
    fe_sqr(t0, z11);         // z^22
    fe_mul(t0, t0, t1);      // z^31 = z^(2^5 - 1)
    fe_sqr_n(t1, t0, 5);
    fe_mul(t0, t1, t0);      // 2^10 - 1
    fe_sqr_n(t1, t0, 10);
    fe_mul(t1, t1, t0);      // 2^20 - 1
    fe_sqr_n(t2, t1, 20);
    fe_mul(t1, t2, t1);      // 2^40 - 1
    fe_sqr_n(t1, t1, 10);
    fe_mul(t0, t1, t0);      // 2^50 - 1
    fe_sqr_n(t1, t0, 50);
    fe_mul(t1, t1, t0);      // 2^100 - 1
    fe_sqr_n(t2, t1, 100);
    fe_mul(t1, t2, t1);      // 2^200 - 1
    fe_sqr_n(t1, t1, 50);
    fe_mul(out, t1, t0);     // 2^250 - 1
}

// z^(p-2) = 1/z (0 for 0).
inline void fe_invert(Fe &out, const Fe &z) {
    Fe t, z11;
    fe_pow_2_250_1(t, z11, z);
    fe_sqr_n(t, t, 5);  // 2^255 - 32
    fe_mul(out, t, z11);  // 2^255 - 21
}

// z^((p-5)/8) = z^(2^252 - 3), for square roots.
inline void fe_pow22523(Fe &out, const Fe &z) {
    Fe t, z11;
    fe_pow_2_250_1(t, z11, z);
    fe_sqr_n(t, t, 2);  // 2^252 - 4
    fe_mul(out, t, z);
}

inline bool fe_iszero(const Fe &f) {
    unsigned char s[32];
    fe_tobytes(s, f);
    unsigned char acc = 0;
    for (int i = 0; i < 32; i++)
        acc |= s[i];
    return acc == 0;
}

// The low bit of the reduced value ("negative" in RFC 8032's sense).
inline unsigned fe_isnegative(const Fe &f) {
    unsigned char s[32];
    fe_tobytes(s, f);
    return s[0] & 1;
}

inline bool fe_equal(const Fe &f, const Fe &g) {
    unsigned char a[32], b[32];
    fe_tobytes(a, f);
    fe_tobytes(b, g);
    unsigned char acc = 0;
    for (int i = 0; i < 32; i++)
        acc |= a[i] ^ b[i];
    return acc == 0;
}

inline void fe_wipe(Fe &f) {
    volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(&f);
    for (size_t i = 0; i < sizeof(f); i++)
        p[i] = 0;
}

}  // namespace c25519
