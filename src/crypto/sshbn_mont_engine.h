// The body of Montgomery exponentiation. Included by sshbn_modpow.cpp and
// sshbn_adx.cpp with MONT_NS (a namespace), MONT_TARGET (function
// attributes) and MONT_ADDMUL (r += a * b over n limbs, returning the
// carry) defined, so that the inner loop inlines into every caller.
#include <cstring>
#include <vector>

#include "base/misc.h"
#include "crypto/sshbn_mont.h"

namespace MONT_NS {

using bnk::Dbl;
using bnk::Limb;
constexpr int B = bnk::B;

// r = t / R mod m for t < m R in t[0..2n]; t is used up.
MONT_TARGET inline void reduce(Limb *t, const Limb *m, int n, Limb minv, Limb *r) {
    Limb top = 0;
    for (int i = 0; i < n; i++) {
        Limb u = t[i] * minv;
        Limb c = MONT_ADDMUL(t + i, m, n, u);
        Dbl s = Dbl(t[i + n]) + c + top;
        t[i + n] = Limb(s);
        top = Limb(s >> B);
    }
    // Below 2m: one conditional subtraction.
    if (top || bnk::compare(t + n, m, n) >= 0)
        bnk::sub_n(r, t + n, m, n);
    else
        std::memcpy(r, t + n, size_t(n) * sizeof(Limb));
}

MONT_TARGET inline void mul(Limb *t, const Limb *a, const Limb *b, const Limb *m, int n, Limb minv, Limb *r) {
    std::memset(t, 0, size_t(2 * n) * sizeof(Limb));
    for (int i = 0; i < n; i++)
        t[i + n] = MONT_ADDMUL(t + i, b, n, a[i]);
    reduce(t, m, n, minv, r);
}

// The cross products once, doubled, plus the squares, then the reduction.
MONT_TARGET inline void sqr(Limb *t, const Limb *a, const Limb *m, int n, Limb minv, Limb *r) {
    std::memset(t, 0, size_t(2 * n) * sizeof(Limb));
    for (int i = 0; i + 1 < n; i++)
        t[i + n] = MONT_ADDMUL(t + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    Limb carry = 0, hibit = 0;
    for (int i = 0; i < n; i++) {
        Dbl sq = Dbl(a[i]) * a[i];
        Limb lo = t[2 * i], hi = t[2 * i + 1];
        Limb dlo = (lo << 1) | hibit, dhi = (hi << 1) | (lo >> (B - 1));
        hibit = hi >> (B - 1);
        Dbl s = Dbl(dlo) + Limb(sq) + carry;
        t[2 * i] = Limb(s);
        s = Dbl(dhi) + Limb(sq >> B) + Limb(s >> B);
        t[2 * i + 1] = Limb(s);
        carry = Limb(s >> B);
    }
    reduce(t, m, n, minv, r);
}

inline int window_for(int bits) {
    if (bits > 768)
        return 6;
    if (bits > 256)
        return 5;
    if (bits > 80)
        return 4;
    if (bits > 24)
        return 3;
    return 1;
}

inline int exp_bit(const Bignum &e, int i) { return int((e.limb(i / B) >> (i % B)) & 1); }

// Left to right over the exponent with a sliding window of odd powers.
MONT_TARGET void pow(const MontJob &job) {
    const int n = job.n;
    const Limb *m = job.m;
    const Limb minv = job.minv;
    const Bignum &exp = *job.exp;
    int ebits = bn_bit_length(exp);
    int w = window_for(ebits);
    int tsize = 1 << (w - 1);
    std::vector<Limb> mem(size_t(tsize + 2) * n + 2 * n + 1);
    Limb *odd = mem.data();  // base^1, base^3, ...
    Limb *acc = odd + size_t(tsize) * n;
    Limb *sq = acc + n;
    Limb *t = sq + n;

    std::memcpy(odd, job.base_r, size_t(n) * sizeof(Limb));
    if (tsize > 1) {
        sqr(t, odd, m, n, minv, sq);
        for (int i = 1; i < tsize; i++)
            mul(t, odd + size_t(i - 1) * n, sq, m, n, minv, odd + size_t(i) * n);
    }

    std::memcpy(acc, job.one_r, size_t(n) * sizeof(Limb));
    bool started = false;
    for (int i = ebits - 1; i >= 0;) {
        if (!exp_bit(exp, i)) {
            if (started)
                sqr(t, acc, m, n, minv, acc);
            i--;
            continue;
        }
        // The longest window of at most w bits that ends in a set bit.
        int low = i - w + 1 < 0 ? 0 : i - w + 1;
        while (!exp_bit(exp, low))
            low++;
        int value = 0;
        for (int k = i; k >= low; k--)
            value = (value << 1) | exp_bit(exp, k);
        const Limb *entry = odd + size_t(value >> 1) * n;
        if (started) {
            for (int k = i; k >= low; k--)
                sqr(t, acc, m, n, minv, acc);
            mul(t, acc, entry, m, n, minv, acc);
        } else {
            std::memcpy(acc, entry, size_t(n) * sizeof(Limb));
            started = true;
        }
        i = low - 1;
    }

    // Out of Montgomery form: one more reduction of acc alone.
    std::memset(t, 0, size_t(2 * n + 1) * sizeof(Limb));
    std::memcpy(t, acc, size_t(n) * sizeof(Limb));
    reduce(t, m, n, minv, job.out);
    mem_wipe(mem.data(), mem.size() * sizeof(Limb));
}

}  // namespace MONT_NS
