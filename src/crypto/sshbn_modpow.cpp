// Modular exponentiation. An odd modulus (every RSA, DSA and Diffie-Hellman
// modulus) goes through Montgomery multiplication with a sliding window;
// an even one falls back to square-and-multiply with full reductions.
#include <cassert>
#include <cstring>
#include <vector>

#include "core/misc.h"
#include "crypto/sshbn.h"
#include "crypto/sshbn_kernels.h"

using namespace bnk;

namespace {

// Everything for arithmetic modulo one odd m of n limbs, R = 2^(nB).
struct Montgomery {
    int n;
    const Limb *m;
    Limb minv;       // -m^-1 mod 2^B
    Limb *t;         // 2n + 1 limbs of product
    std::vector<Limb> scratch;

    explicit Montgomery(const Bignum &mod) : n(mod.limbs()), m(mod.data()), scratch(2 * n + 1) {
        Limb x = m[0];  // right to 3 bits for odd m; Newton doubles that
        for (int i = 0; i < 6; i++)
            x *= 2 - m[0] * x;
        minv = Limb(0) - x;
        t = scratch.data();
    }
    ~Montgomery() { mem_wipe(scratch.data(), scratch.size() * sizeof(Limb)); }

    // r = t / R mod m, for t < m R held in t[0..2n).
    void reduce(Limb *r) {
        Limb top = 0;
        for (int i = 0; i < n; i++) {
            Limb u = t[i] * minv;
            Limb c = mul_add_1(t + i, m, n, u);
            Dbl s = Dbl(t[i + n]) + c + top;
            t[i + n] = Limb(s);
            top = Limb(s >> B);
        }
        // The result is below 2m: one conditional subtraction.
        if (top || compare(t + n, m, n) >= 0)
            sub_n(r, t + n, m, n);
        else
            std::memcpy(r, t + n, n * sizeof(Limb));
    }

    void mul(Limb *r, const Limb *a, const Limb *b) {
        bnk::mul(t, a, n, b, n);
        reduce(r);
    }
    void sqr(Limb *r, const Limb *a) {
        bnk::sqr(t, a, n);
        reduce(r);
    }
};

int window_for(int bits) {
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

Bignum modpow_montgomery(const Bignum &base, const Bignum &exp, const Bignum &m) {
    Montgomery mont(m);
    int n = mont.n;

    // Into Montgomery form: x R mod m, computed by division once.
    Bignum bR = bn_mod(bn_shift_left(bn_mod(base, m), n * B), m);
    Bignum oneR = bn_mod(bn_power_of_two(n * B), m);
    auto padded = [n](const Bignum &x, Limb *out) {
        for (int i = 0; i < n; i++)
            out[i] = x.limb(i);
    };

    int ebits = bn_bit_length(exp);
    int w = window_for(ebits);
    int tsize = 1 << (w - 1);
    std::vector<Limb> table(size_t(tsize + 2) * n);
    Limb *odd = table.data();  // base^1, base^3, ... in Montgomery form
    Limb *acc = odd + size_t(tsize) * n;
    Limb *sq = acc + n;
    padded(bR, odd);
    if (tsize > 1) {
        mont.sqr(sq, odd);
        for (int i = 1; i < tsize; i++)
            mont.mul(odd + size_t(i) * n, odd + size_t(i - 1) * n, sq);
    }

    padded(oneR, acc);
    bool started = false;
    for (int i = ebits - 1; i >= 0;) {
        if (!exp_bit(exp, i)) {
            if (started)
                mont.sqr(acc, acc);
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
        if (started) {
            for (int k = i; k >= low; k--)
                mont.sqr(acc, acc);
            mont.mul(acc, acc, odd + size_t(value >> 1) * n);
        } else {
            std::memcpy(acc, odd + size_t(value >> 1) * n, n * sizeof(Limb));
            started = true;
        }
        i = low - 1;
    }

    // Out of Montgomery form: one more reduction.
    std::memset(mont.t, 0, (2 * n + 1) * sizeof(Limb));
    std::memcpy(mont.t, acc, n * sizeof(Limb));
    Bignum r;
    r.resize_zeroed(n);
    mont.reduce(r.data());
    r.trim();
    mem_wipe(table.data(), table.size() * sizeof(Limb));
    return r;
}

Bignum modpow_plain(const Bignum &base, const Bignum &exp, const Bignum &m) {
    Bignum b = bn_mod(base, m), r = bn_mod(Bignum(1), m);
    for (int i = bn_bit_length(exp) - 1; i >= 0; i--) {
        r = bn_modmul(r, r, m);
        if (exp_bit(exp, i))
            r = bn_modmul(r, b, m);
    }
    return r;
}

}  // namespace

Bignum bn_modpow(const Bignum &base, const Bignum &exp, const Bignum &m) {
    Bignum mod = m;
    mod.trim();
    assert(!mod.is_zero() && "mod[mod[0]] != 0");
    if (mod.limb(0) & 1)
        return modpow_montgomery(base, exp, mod);
    return modpow_plain(base, exp, mod);
}
