#include "crypto/ghash.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/cpufeatures.h"

namespace {

inline uint64_t be64(const unsigned char *p) { return (uint64_t(get_uint32_be(p)) << 32) | get_uint32_be(p + 4); }
inline void put_be64(unsigned char *p, uint64_t v) {
    put_uint32_be(p, uint32_t(v >> 32));
    put_uint32_be(p + 4, uint32_t(v));
}

// Carry-less 32 x 32 -> 64 bits from four integer multiplications per
// quarter. Each quarter of an operand keeps every fourth bit, so a column of
// an integer product sums at most eight ones: the sum fits in the four bits
// up to the next kept column, no carry spills into it, and the kept bit is
// the parity, which is the carry-less product. Constant time wherever the
// integer multiplier is (every processor this program runs on).
inline uint64_t clmul32(uint32_t x, uint32_t y) {
    const uint64_t m0 = 0x1111111111111111ULL, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
    uint64_t x0 = x & uint32_t(m0), x1 = x & uint32_t(m1), x2 = x & uint32_t(m2), x3 = x & uint32_t(m3);
    uint64_t y0 = y & uint32_t(m0), y1 = y & uint32_t(m1), y2 = y & uint32_t(m2), y3 = y & uint32_t(m3);
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

// 64 x 64 -> 128 bits by Karatsuba over the 32-bit halves.
inline void clmul64(uint64_t a, uint64_t b, uint64_t &hi, uint64_t &lo) {
    uint32_t a1 = uint32_t(a >> 32), a0 = uint32_t(a), b1 = uint32_t(b >> 32), b0 = uint32_t(b);
    uint64_t h = clmul32(a1, b1), l = clmul32(a0, b0), m = clmul32(a1 ^ a0, b1 ^ b0) ^ h ^ l;
    hi = h ^ (m >> 32);
    lo = l ^ (m << 32);
}

// (x_hi:x_lo) * (h_hi:h_lo) in GCM's field. With the first byte most
// significant, the bit order is reversed against the polynomial's, so the
// 256-bit carry-less product is the reversed polynomial product shifted
// right by one; after shifting it back, the top half holds the low
// coefficients and the bottom half the ones to fold in with
// x^128 = x^7 + x^2 + x + 1.
void gf_mul(uint64_t &x_hi, uint64_t &x_lo, uint64_t h_hi, uint64_t h_lo) {
    uint64_t a1, a0, b1, b0, c1, c0;
    clmul64(x_hi, h_hi, a1, a0);
    clmul64(x_lo, h_lo, b1, b0);
    clmul64(x_hi ^ x_lo, h_hi ^ h_lo, c1, c0);
    c1 ^= a1 ^ b1;
    c0 ^= a0 ^ b0;
    // The product z3:z2:z1:z0, most significant first.
    uint64_t z3 = a1, z2 = a0 ^ c1, z1 = b1 ^ c0, z0 = b0;
    z3 = (z3 << 1) | (z2 >> 63);
    z2 = (z2 << 1) | (z1 >> 63);
    z1 = (z1 << 1) | (z0 >> 63);
    z0 <<= 1;
    // Fold z1:z0 into z3:z2. Bits that the shifts right push below bit 0
    // stand for x^128 again; adding them first folds them in one pass.
    z1 ^= (z0 << 63) ^ (z0 << 62) ^ (z0 << 57);
    x_hi = z3 ^ z1 ^ (z1 >> 1) ^ (z1 >> 2) ^ (z1 >> 7);
    x_lo = z2 ^ z0 ^ ((z0 >> 1) | (z1 << 63)) ^ ((z0 >> 2) | (z1 << 62)) ^ ((z0 >> 7) | (z1 << 57));
}

}  // namespace

void ghash_set_key(GHASHKey *key, const unsigned char *h16) {
    key->h_hi = be64(h16);
    key->h_lo = be64(h16 + 8);
    key->hw = ghash_use_hardware();
    key->wide = key->hw && ghash_use_vpclmul();
    if (key->hw)
        ghash_clmul_prepare(key);
}

void ghash_wipe(GHASHKey *key) { mem_wipe(key, sizeof(*key)); }

void ghash_update(const GHASHKey *key, unsigned char *y, const unsigned char *data, size_t len) {
    size_t whole = len / 16, rest = len % 16;
    unsigned char last[16] = {};
    if (rest)
        std::memcpy(last, data + 16 * whole, rest);
    if (key->hw) {
        if (whole)
            ghash_clmul_blocks(key, y, data, whole);
        if (rest)
            ghash_clmul_blocks(key, y, last, 1);
        return;
    }
    uint64_t y_hi = be64(y), y_lo = be64(y + 8);
    for (size_t i = 0; i < whole + (rest != 0); i++) {
        const unsigned char *b = i < whole ? data + 16 * i : last;
        y_hi ^= be64(b);
        y_lo ^= be64(b + 8);
        gf_mul(y_hi, y_lo, key->h_hi, key->h_lo);
    }
    put_be64(y, y_hi);
    put_be64(y + 8, y_lo);
}
