// Limb-array primitives shared by the bignum files. Arrays are least
// significant limb first.
#pragma once

#include "crypto/sshbn.h"

namespace bnk {

using Limb = BignumInt;
using Dbl = BignumDblInt;
constexpr int B = BIGNUM_INT_BITS;

// r = a + b over n limbs; returns the carry.
inline Limb add_n(Limb *r, const Limb *a, const Limb *b, int n) {
    Limb c = 0;
    for (int i = 0; i < n; i++) {
        Dbl s = Dbl(a[i]) + b[i] + c;
        r[i] = Limb(s);
        c = Limb(s >> B);
    }
    return c;
}

// r = a - b over n limbs; returns the borrow.
inline Limb sub_n(Limb *r, const Limb *a, const Limb *b, int n) {
    Limb borrow = 0;
    for (int i = 0; i < n; i++) {
        Limb ai = a[i], bi = b[i];
        Limb d = ai - bi;
        Limb b1 = ai < bi;
        r[i] = d - borrow;
        borrow = b1 | (d < borrow);
    }
    return borrow;
}

// r[0..n) += a[0..n) * m; returns the carry limb.
inline Limb mul_add_1(Limb *r, const Limb *a, int n, Limb m) {
    Limb c = 0;
    for (int i = 0; i < n; i++) {
        Dbl t = Dbl(a[i]) * m + r[i] + c;  // fits: (2^B-1)^2 + 2(2^B-1) < 2^2B
        r[i] = Limb(t);
        c = Limb(t >> B);
    }
    return c;
}

// r[0..n) -= a[0..n) * m; returns the borrow limb.
inline Limb mul_sub_1(Limb *r, const Limb *a, int n, Limb m) {
    Limb c = 0;
    for (int i = 0; i < n; i++) {
        Dbl t = Dbl(a[i]) * m + c;
        Limb lo = Limb(t);
        c = Limb(t >> B);
        Limb ri = r[i];
        r[i] = ri - lo;
        c += ri < lo;
    }
    return c;
}

// r[0..an+bn) = a * b; r must not overlap the inputs.
inline void mul(Limb *r, const Limb *a, int an, const Limb *b, int bn) {
    for (int i = 0; i < an + bn; i++)
        r[i] = 0;
    for (int i = 0; i < an; i++)
        r[i + bn] = mul_add_1(r + i, b, bn, a[i]);
}

// r[0..2n) = a^2: the cross products once, doubled, plus the squares.
inline void sqr(Limb *r, const Limb *a, int n) {
    for (int i = 0; i < 2 * n; i++)
        r[i] = 0;
    for (int i = 0; i + 1 < n; i++)
        r[i + n] = mul_add_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    Limb top = 0;
    for (int i = 0; i < 2 * n; i++) {
        Limb v = r[i];
        r[i] = (v << 1) | top;
        top = v >> (B - 1);
    }
    Limb c = 0;
    for (int i = 0; i < n; i++) {
        Dbl sq = Dbl(a[i]) * a[i];
        Dbl s = Dbl(r[2 * i]) + Limb(sq) + c;
        r[2 * i] = Limb(s);
        s = Dbl(r[2 * i + 1]) + Limb(sq >> B) + Limb(s >> B);
        r[2 * i + 1] = Limb(s);
        c = Limb(s >> B);
    }
}

inline int compare(const Limb *a, const Limb *b, int n) {
    for (int i = n - 1; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

inline int clz(Limb x) {
    if constexpr (B == 64)
        return __builtin_clzll(x);
    else
        return __builtin_clz(x);
}

}  // namespace bnk
