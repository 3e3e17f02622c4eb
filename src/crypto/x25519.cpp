// X25519 by the Montgomery ladder of RFC 7748, section 5: one conditional
// swap (by mask) and the same field operations for every scalar bit, so
// the time and the memory touched do not depend on the scalar.
#include "crypto/x25519.h"

#include "base/misc.h"
#include "crypto/curve25519_field.h"

using namespace c25519;

void x25519(unsigned char *out, const unsigned char *scalar, const unsigned char *u) {
    unsigned char k[32];
    for (int i = 0; i < 32; i++)
        k[i] = scalar[i];
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
    fe_frombytes(x1, u);  // drops the top bit; values >= p are fine
    fe_1(x2);
    fe_0(z2);
    x3 = x1;
    fe_1(z3);
    unsigned swap = 0;
    for (int pos = 254; pos >= 0; pos--) {
        unsigned bit = (k[pos >> 3] >> (pos & 7)) & 1;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;

        fe_add(a, x2, z2);
        fe_sqr(aa, a);
        fe_sub(b, x2, z2);
        fe_sqr(bb, b);
        fe_sub(e, aa, bb);
        fe_add(c, x3, z3);
        fe_sub(d, x3, z3);
        fe_mul(da, d, a);
        fe_mul(cb, c, b);
        fe_add(t, da, cb);
        fe_sqr(x3, t);
        fe_sub(t, da, cb);
        fe_sqr(t, t);
        fe_mul(z3, x1, t);
        fe_mul(x2, aa, bb);
        fe_mul_small(t, e, 121665);
        fe_add(t, aa, t);
        fe_mul(z2, e, t);
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    fe_invert(z2, z2);
    fe_mul(x2, x2, z2);
    fe_tobytes(out, x2);

    mem_wipe(k, sizeof(k));
    for (Fe *f : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t})
        fe_wipe(*f);
}

void x25519_public(unsigned char *pub, const unsigned char *priv) {
    static const unsigned char nine[32] = {9};
    x25519(pub, priv, nine);
}

bool x25519_shared(unsigned char *secret, const unsigned char *priv, const unsigned char *peer) {
    x25519(secret, priv, peer);
    // An OR over all bytes, not an early exit: the secret's bytes steer nothing.
    unsigned char acc = 0;
    for (int i = 0; i < 32; i++)
        acc |= secret[i];
    return acc != 0;
}
