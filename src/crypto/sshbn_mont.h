// Montgomery exponentiation over limb arrays, shared by the portable code
// and the BMI2/ADX code; sshbn_mont_engine.h holds the body, compiled once
// for each.
#pragma once

#include "crypto/sshbn_kernels.h"

struct MontJob {
    int n;             // limbs of the modulus
    const bnk::Limb *m;
    bnk::Limb minv;    // -m^-1 mod 2^B
    const bnk::Limb *base_r;  // base R mod m, R = 2^(nB)
    const bnk::Limb *one_r;   // R mod m
    const Bignum *exp;
    bnk::Limb *out;    // n limbs: base^exp mod m, out of Montgomery form
};

void mont_pow_portable(const MontJob &job);
void mont_pow_adx(const MontJob &job);
