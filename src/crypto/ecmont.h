// Constant-time arithmetic modulo an odd number that fits in N limbs, in
// Montgomery form: the field and group-order arithmetic of the elliptic
// curves (NIST P-256/384/521 coordinates and scalars, Ed25519 scalars).
//
// Every operation runs the same instructions and touches the same memory
// whatever the values are: carries and borrows become masks, and a result
// is chosen between two candidates with those masks, never with a branch.
// The modulus itself is public and may steer loops (its bit count, the bits
// of the exponent in inversion).
//
// Limbs are 64 bits where the compiler has a 128-bit type and 32 bits
// otherwise (the i686 build, and natively under RAVOK_BIGNUM_LIMB32, as
// for the bignums). R = 2^(N * LIMB_BITS).
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "crypto/sshbn.h"

namespace ecm {

#if defined(RAVOK_BIGNUM_LIMB64)
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
inline constexpr int LIMB_BITS = int(sizeof(Limb) * 8);

constexpr int limbs_for_bits(int bits) { return (bits + LIMB_BITS - 1) / LIMB_BITS; }

template <int N> struct Num {
    Limb v[N];
};

// Add and subtract with carry: the processor's carry flag where the
// compiler gives access to it (its 128-bit arithmetic makes poor code of
// carry chains), the double-width type otherwise.
inline Limb addc(Limb a, Limb b, Limb cin, Limb *cout) {
#if defined(__x86_64__) && defined(RAVOK_BIGNUM_LIMB64)
    unsigned long long r;
    *cout = _addcarry_u64((unsigned char)cin, a, b, &r);
    return r;
#elif defined(__i386__) || (defined(__x86_64__) && !defined(RAVOK_BIGNUM_LIMB64))
    unsigned int r;
    *cout = _addcarry_u32((unsigned char)cin, a, b, &r);
    return r;
#else
    Wide x = Wide(a) + b + cin;
    *cout = Limb(x >> LIMB_BITS);
    return Limb(x);
#endif
}
inline Limb subb(Limb a, Limb b, Limb bin, Limb *bout) {
#if defined(__x86_64__) && defined(RAVOK_BIGNUM_LIMB64)
    unsigned long long r;
    *bout = _subborrow_u64((unsigned char)bin, a, b, &r);
    return r;
#elif defined(__i386__) || (defined(__x86_64__) && !defined(RAVOK_BIGNUM_LIMB64))
    unsigned int r;
    *bout = _subborrow_u32((unsigned char)bin, a, b, &r);
    return r;
#else
    Wide d = Wide(a) - b - bin;
    *bout = Limb(d >> LIMB_BITS) & 1;
    return Limb(d);
#endif
}

// All ones when x is non-zero, else zero; without a branch.
inline Limb nonzero_mask(Limb x) { return Limb(0) - ((x | (Limb(0) - x)) >> (LIMB_BITS - 1)); }

// An odd modulus with the constants Montgomery arithmetic needs, all
// computed at compile time from its hexadecimal digits.
template <int N> struct Modulus {
    Num<N> m;
    Limb minv;      // -m^-1 mod 2^LIMB_BITS
    Num<N> one;     // R mod m: 1 in Montgomery form
    Num<N> r2;      // R^2 mod m: converts into Montgomery form
    Num<N> r3;      // R^3 mod m: reduces a double-width number
    Num<N> m_minus_2;  // the exponent of inversion
    int bits;
    int bytes;
};

namespace detail {

constexpr int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

template <int N> constexpr Num<N> from_hex(const char *hex) {
    Num<N> r{};
    int len = 0;
    while (hex[len])
        len++;
    for (int i = 0; i < len; i++) {
        int bit = 4 * (len - 1 - i);
        r.v[bit / LIMB_BITS] |= Limb(hexval(hex[i])) << (bit % LIMB_BITS);
    }
    return r;
}

// a >= b
template <int N> constexpr bool geq(const Num<N> &a, const Num<N> &b) {
    for (int i = N - 1; i >= 0; i--)
        if (a.v[i] != b.v[i])
            return a.v[i] > b.v[i];
    return true;
}

template <int N> constexpr void sub_in_place(Num<N> &a, const Num<N> &b) {
    Limb borrow = 0;
    for (int i = 0; i < N; i++) {
        Wide d = Wide(a.v[i]) - b.v[i] - borrow;
        a.v[i] = Limb(d);
        borrow = Limb(d >> LIMB_BITS) & 1;
    }
}

// 2a mod m for a < m (compile time only).
template <int N> constexpr Num<N> double_mod(const Num<N> &a, const Num<N> &m) {
    Num<N> r{};
    Limb carry = 0;
    for (int i = 0; i < N; i++) {
        r.v[i] = Limb(a.v[i] << 1) | carry;
        carry = a.v[i] >> (LIMB_BITS - 1);
    }
    if (carry || geq(r, m))
        sub_in_place(r, m);
    return r;
}

template <int N> constexpr int bit_length(const Num<N> &a) {
    for (int i = N * LIMB_BITS - 1; i >= 0; i--)
        if ((a.v[i / LIMB_BITS] >> (i % LIMB_BITS)) & 1)
            return i + 1;
    return 0;
}

}  // namespace detail

template <int N> constexpr Modulus<N> make_modulus(const char *hex) {
    Modulus<N> M{};
    M.m = detail::from_hex<N>(hex);
    // Newton's iteration doubles the correct low bits of m^-1 each round.
    Limb inv = 1;
    for (int i = 0; i < 7; i++)
        inv = Limb(inv * Limb(2 - M.m.v[0] * inv));
    M.minv = Limb(0 - inv);
    // 1, doubled N * LIMB_BITS times: R mod m; as often again: R^2; and R^3.
    Num<N> x{};
    x.v[0] = 1;
    for (int i = 0; i < N * LIMB_BITS; i++)
        x = detail::double_mod(x, M.m);
    M.one = x;
    for (int i = 0; i < N * LIMB_BITS; i++)
        x = detail::double_mod(x, M.m);
    M.r2 = x;
    for (int i = 0; i < N * LIMB_BITS; i++)
        x = detail::double_mod(x, M.m);
    M.r3 = x;
    M.m_minus_2 = M.m;
    M.m_minus_2.v[0] -= 2;  // m is odd and above 2: no borrow
    M.bits = detail::bit_length(M.m);
    M.bytes = (M.bits + 7) / 8;
    return M;
}

template <int N> constexpr Num<N> num_from_hex(const char *hex) { return detail::from_hex<N>(hex); }

// a R mod m at compile time, for a < m: curve constants in Montgomery form.
template <int N> constexpr Num<N> mont_const(const char *hex, const Modulus<N> &M) {
    Num<N> a = detail::from_hex<N>(hex);
    for (int i = 0; i < N * LIMB_BITS; i++)
        a = detail::double_mod(a, M.m);
    return a;
}

// --- constant-time operations

template <int N> inline void wipe(Num<N> &a) {
    volatile Limb *p = a.v;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        p[i] = 0;
}


template <int N> inline void cmov(Num<N> &r, const Num<N> &a, Limb mask) {
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] ^= (r.v[i] ^ a.v[i]) & mask;
}

template <int N> inline void cswap(Num<N> &a, Num<N> &b, Limb mask) {
#pragma GCC unroll 17
    for (int i = 0; i < N; i++) {
        Limb t = (a.v[i] ^ b.v[i]) & mask;
        a.v[i] ^= t;
        b.v[i] ^= t;
    }
}

template <int N> inline Limb is_zero_mask(const Num<N> &a) {
    Limb acc = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        acc |= a.v[i];
    return ~nonzero_mask(acc);
}

template <int N> inline Limb equal_mask(const Num<N> &a, const Num<N> &b) {
    Limb acc = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        acc |= a.v[i] ^ b.v[i];
    return ~nonzero_mask(acc);
}

// r = a - b; returns the borrow (0 or 1).
template <int N> inline Limb sub_raw(Num<N> &r, const Num<N> &a, const Num<N> &b) {
    Limb borrow = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] = subb(a.v[i], b.v[i], borrow, &borrow);
    return borrow;
}

// All ones when a < b.
template <int N> inline Limb less_mask(const Num<N> &a, const Num<N> &b) {
    Num<N> t;
    return Limb(0) - sub_raw(t, a, b);
}

// r = a + b mod m, for a, b < m.
template <int N> inline void mod_add(Num<N> &r, const Num<N> &a, const Num<N> &b, const Modulus<N> &M) {
    Num<N> s, t;
    Limb carry = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        s.v[i] = addc(a.v[i], b.v[i], carry, &carry);
    Limb borrow = sub_raw(t, s, M.m);
    // Keep s only when the sum did not overflow and was below m.
    Limb keep_s = Limb(0) - (borrow & (carry ^ 1));
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] = (s.v[i] & keep_s) | (t.v[i] & ~keep_s);
}

// r = a - b mod m, for a, b < m.
template <int N> inline void mod_sub(Num<N> &r, const Num<N> &a, const Num<N> &b, const Modulus<N> &M) {
    Limb mask = Limb(0) - sub_raw(r, a, b);
    Limb carry = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] = addc(r.v[i], M.m.v[i] & mask, carry, &carry);
}

template <int N> inline void mod_neg(Num<N> &r, const Num<N> &a, const Modulus<N> &M) {
    Num<N> zero{};
    mod_sub(r, zero, a, M);
}

// r = a * b / R mod m (Montgomery multiplication, CIOS), for a < R and
// b < m: then a b + q m < 2 R m, so one final subtraction is enough. r may
// alias a or b.
template <int N> inline void mont_mul(Num<N> &r, const Num<N> &a, const Num<N> &b, const Modulus<N> &M) {
    Limb t[N + 2] = {};
#pragma GCC unroll 17
    for (int i = 0; i < N; i++) {
        Limb c = 0;
#pragma GCC unroll 17
        for (int j = 0; j < N; j++) {
            Wide x = Wide(a.v[j]) * b.v[i] + t[j] + c;
            t[j] = Limb(x);
            c = Limb(x >> LIMB_BITS);
        }
        Wide x = Wide(t[N]) + c;
        t[N] = Limb(x);
        t[N + 1] = Limb(x >> LIMB_BITS);

        Limb q = Limb(t[0] * M.minv);
        x = Wide(q) * M.m.v[0] + t[0];
        c = Limb(x >> LIMB_BITS);
#pragma GCC unroll 17
        for (int j = 1; j < N; j++) {
            x = Wide(q) * M.m.v[j] + t[j] + c;
            t[j - 1] = Limb(x);
            c = Limb(x >> LIMB_BITS);
        }
        x = Wide(t[N]) + c;
        t[N - 1] = Limb(x);
        t[N] = t[N + 1] + Limb(x >> LIMB_BITS);
    }
    // t < 2m: subtract m once unless that borrows (masks, no branch).
    Num<N> lo, d;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        lo.v[i] = t[i];
    Limb borrow = sub_raw(d, lo, M.m);
    Limb keep_lo = Limb(0) - (borrow & (t[N] ^ 1));
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] = (lo.v[i] & keep_lo) | (d.v[i] & ~keep_lo);
}

template <int N> inline void mont_sqr(Num<N> &r, const Num<N> &a, const Modulus<N> &M) { mont_mul(r, a, a, M); }

template <int N> inline void to_mont(Num<N> &r, const Num<N> &a, const Modulus<N> &M) { mont_mul(r, a, M.r2, M); }

template <int N> inline void from_mont(Num<N> &r, const Num<N> &a, const Modulus<N> &M) {
    Num<N> one{};
    one.v[0] = 1;
    mont_mul(r, a, one, M);
}

// (hi * R + lo) mod m in Montgomery form, for any lo, hi below R: reduces a
// double-width value (a hash read as a number) without a division.
template <int N>
inline void reduce_wide_mont(Num<N> &r, const Num<N> &lo, const Num<N> &hi, const Modulus<N> &M) {
    Num<N> a, b;
    mont_mul(a, lo, M.r2, M);  // lo R
    mont_mul(b, hi, M.r3, M);  // hi R^2
    mod_add(r, a, b, M);
}

// a^(m-2) = a^-1 (m prime), in Montgomery form. The exponent is public, so
// its bits may choose the multiplications; the base's value never does.
// Zero maps to zero.
template <int N> inline void mont_inv(Num<N> &r, const Num<N> &a, const Modulus<N> &M) {
    Num<N> table[16];
    table[0] = M.one;
    table[1] = a;
    for (int i = 2; i < 16; i++)
        mont_mul(table[i], table[i - 1], a, M);
    Num<N> acc = M.one;
    const Num<N> &e = M.m_minus_2;
    int top = (M.bits + 3) / 4 * 4;
    for (int pos = top - 4; pos >= 0; pos -= 4) {
        for (int k = 0; k < 4; k++)
            mont_sqr(acc, acc, M);
        int w = int((e.v[pos / LIMB_BITS] >> (pos % LIMB_BITS)) & 15);
        if (w)
            mont_mul(acc, acc, table[w], M);
    }
    r = acc;
}

// Big-endian bytes (len of them, len <= N limbs' worth) into a number.
template <int N> inline void from_bytes_be(Num<N> &r, const unsigned char *p, int len) {
#pragma GCC unroll 17
    for (int i = 0; i < N; i++)
        r.v[i] = 0;
    for (int i = 0; i < len; i++) {
        int byte = len - 1 - i;  // significance
        r.v[byte / int(sizeof(Limb))] |= Limb(p[i]) << (8 * (byte % int(sizeof(Limb))));
    }
}

template <int N> inline void to_bytes_be(unsigned char *p, int len, const Num<N> &a) {
    for (int i = 0; i < len; i++) {
        int byte = len - 1 - i;
        p[i] = (unsigned char)(a.v[byte / int(sizeof(Limb))] >> (8 * (byte % int(sizeof(Limb)))));
    }
}

// Little-endian 32-bit words, as the precomputed tables store numbers.
template <int N> inline void from_words32(Num<N> &r, const uint32_t *w) {
    constexpr int per = LIMB_BITS / 32;
#pragma GCC unroll 17
    for (int i = 0; i < N; i++) {
        Limb v = 0;
        for (int k = per - 1; k >= 0; k--)
            v = Limb(Wide(v) << 32) | w[per * i + k];
        r.v[i] = v;
    }
}

// The bits of a number from position pos (LSB 0), count of them (<= 8).
template <int N> inline unsigned bits_at(const Num<N> &a, int pos, int count) {
    unsigned v = 0;
    for (int i = 0; i < count; i++) {
        int b = pos + i;
        if (b < N * LIMB_BITS)
            v |= unsigned((a.v[b / LIMB_BITS] >> (b % LIMB_BITS)) & 1) << i;
    }
    return v;
}


}  // namespace ecm
