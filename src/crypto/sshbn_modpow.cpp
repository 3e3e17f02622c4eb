// Modular exponentiation. An odd modulus (every RSA, DSA and Diffie-Hellman
// modulus) goes through Montgomery multiplication with a sliding window;
// an even one falls back to square-and-multiply with full reductions.
#include <cassert>
#include <cstring>

#include "base/misc.h"
#include "crypto/cpufeatures.h"
#include "crypto/sshbn.h"
#include "crypto/sshbn_mont.h"

#define MONT_NS mont_portable_ns
#define MONT_TARGET
#define MONT_ADDMUL bnk::mul_add_1
#include "crypto/sshbn_mont_engine.h"

void mont_pow_portable(const MontJob &job) { mont_portable_ns::pow(job); }

using namespace bnk;

namespace {

Bignum modpow_montgomery(const Bignum &base, const Bignum &exp, const Bignum &m) {
    int n = m.limbs();
    Limb x = m.limb(0);  // right to 3 bits for odd m; Newton doubles that
    for (int i = 0; i < 6; i++)
        x *= 2 - m.limb(0) * x;

    // Into Montgomery form (x R mod m) by division, once per power.
    Bignum bR = bn_mod(bn_shift_left(bn_mod(base, m), n * B), m);
    Bignum oneR = bn_mod(bn_power_of_two(n * B), m);
    Bignum padded_b, padded_one, r;
    padded_b.resize_zeroed(n);
    padded_one.resize_zeroed(n);
    r.resize_zeroed(n);
    for (int i = 0; i < n; i++) {
        padded_b.data()[i] = bR.limb(i);
        padded_one.data()[i] = oneR.limb(i);
    }
    MontJob job{n, m.data(), Limb(0) - x, padded_b.data(), padded_one.data(), &exp, r.data()};
    if (bignum_use_hardware())
        mont_pow_adx(job);
    else
        mont_pow_portable(job);
    r.trim();
    return r;
}

Bignum modpow_plain(const Bignum &base, const Bignum &exp, const Bignum &m) {
    Bignum b = bn_mod(base, m), r = bn_mod(Bignum(1), m);
    for (int i = bn_bit_length(exp) - 1; i >= 0; i--) {
        r = bn_modmul(r, r, m);
        if ((exp.limb(i / B) >> (i % B)) & 1)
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
