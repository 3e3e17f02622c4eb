// GHASH on PCLMULQDQ. Blocks are byte-reversed into registers so that each
// holds the block as one big number, first byte most significant; the
// carry-less product of two such numbers is the field product with its bits
// reversed and shifted right by one, which the reduction undoes. Four
// blocks are multiplied by H^4 .. H^1 and summed before a single reduction.
// Constant time: the instructions' timing does not depend on their operands.
#include "crypto/ghash.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1,ssse3"), force_align_arg_pointer))
#define CLMUL_INLINE CLMUL_TARGET inline __attribute__((always_inline))

namespace {

CLMUL_INLINE __m128i bswap(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
}
CLMUL_INLINE __m128i load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
CLMUL_INLINE void store(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The unreduced 256-bit product hi:lo, accumulated into the sums.
CLMUL_INLINE void mul_acc(__m128i a, __m128i b, __m128i &hi, __m128i &mid, __m128i &lo) {
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

// Shift the 256-bit hi:lo (with the middle term folded in) left by one and
// reduce modulo x^128 + x^7 + x^2 + x + 1 in the reversed bit order.
CLMUL_INLINE __m128i reduce(__m128i hi, __m128i mid, __m128i lo) {
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    // Shift left by one across all four 64-bit lanes.
    __m128i carry_lo = _mm_srli_epi64(lo, 63), carry_hi = _mm_srli_epi64(hi, 63);
    lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(carry_lo, 8));
    hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(carry_hi, 8)), _mm_srli_si128(carry_lo, 8));
    // Fold lo into hi: first the bits that would fall below bit 0.
    __m128i d = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
    lo = _mm_xor_si128(lo, _mm_slli_si128(d, 8));
    __m128i r = _mm_xor_si128(lo, _mm_xor_si128(_mm_srli_epi64(lo, 1), _mm_srli_epi64(lo, 2)));
    r = _mm_xor_si128(r, _mm_srli_epi64(lo, 7));
    __m128i spill = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
    r = _mm_xor_si128(r, _mm_srli_si128(spill, 8));
    return _mm_xor_si128(hi, r);
}

CLMUL_INLINE __m128i mul(__m128i a, __m128i b) {
    __m128i hi = _mm_setzero_si128(), mid = hi, lo = hi;
    mul_acc(a, b, hi, mid, lo);
    return reduce(hi, mid, lo);
}

}  // namespace

CLMUL_TARGET void ghash_clmul_prepare(GHASHKey *key) {
    unsigned char hbytes[16];
    for (int i = 0; i < 8; i++) {
        hbytes[i] = uint8_t(key->h_hi >> (56 - 8 * i));
        hbytes[8 + i] = uint8_t(key->h_lo >> (56 - 8 * i));
    }
    __m128i h = bswap(load(hbytes)), p = h;
    store(key->powers[0], h);
    for (int i = 1; i < 4; i++) {
        p = mul(p, h);
        store(key->powers[i], p);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(hbytes), _mm_setzero_si128());
}

CLMUL_TARGET void ghash_clmul_blocks(const GHASHKey *key, unsigned char *y16, const unsigned char *data, size_t n) {
    __m128i y = bswap(load(y16));
    const __m128i h1 = load(key->powers[0]);
    if (n >= 4) {
        const __m128i h2 = load(key->powers[1]), h3 = load(key->powers[2]), h4 = load(key->powers[3]);
        for (; n >= 4; n -= 4, data += 64) {
            __m128i hi = _mm_setzero_si128(), mid = hi, lo = hi;
            mul_acc(_mm_xor_si128(y, bswap(load(data))), h4, hi, mid, lo);
            mul_acc(bswap(load(data + 16)), h3, hi, mid, lo);
            mul_acc(bswap(load(data + 32)), h2, hi, mid, lo);
            mul_acc(bswap(load(data + 48)), h1, hi, mid, lo);
            y = reduce(hi, mid, lo);
        }
    }
    for (; n; n--, data += 16)
        y = mul(_mm_xor_si128(y, bswap(load(data))), h1);
    store(y16, bswap(y));
}

#else

void ghash_clmul_prepare(GHASHKey *) { std::abort(); }
void ghash_clmul_blocks(const GHASHKey *, unsigned char *, const unsigned char *, size_t) { std::abort(); }

#endif
