// GHASH on PCLMULQDQ. Blocks are byte-reversed into registers so that each
// holds the block as one big number, first byte most significant; the
// carry-less product of two such numbers is the field product with its bits
// reversed and shifted right by one, which the reduction undoes. Eight
// blocks are multiplied by H^8 .. H^1 and summed before a single reduction;
// with VPCLMULQDQ, sixteen blocks in four 512-bit registers by H^16 .. H^1.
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
    for (int i = 1; i < 16; i++) {
        p = mul(p, h);
        store(key->powers[i], p);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(hbytes), _mm_setzero_si128());
}

CLMUL_TARGET void ghash_clmul_blocks(const GHASHKey *key, unsigned char *y16, const unsigned char *data, size_t n) {
    if (key->wide && n >= 16) {
        size_t k = n & ~size_t(15);
        ghash_vpclmul_blocks(key, y16, data, k);
        data += 16 * k;
        n -= k;
    }
    __m128i y = bswap(load(y16));
    for (; n >= 8; n -= 8, data += 128) {
        __m128i hi = _mm_setzero_si128(), mid = hi, lo = hi;
        mul_acc(_mm_xor_si128(y, bswap(load(data))), load(key->powers[7]), hi, mid, lo);
        for (int i = 1; i < 8; i++)
            mul_acc(bswap(load(data + 16 * i)), load(key->powers[7 - i]), hi, mid, lo);
        y = reduce(hi, mid, lo);
    }
    if (n >= 4) {
        __m128i hi = _mm_setzero_si128(), mid = hi, lo = hi;
        mul_acc(_mm_xor_si128(y, bswap(load(data))), load(key->powers[3]), hi, mid, lo);
        for (int i = 1; i < 4; i++)
            mul_acc(bswap(load(data + 16 * i)), load(key->powers[3 - i]), hi, mid, lo);
        y = reduce(hi, mid, lo);
        n -= 4;
        data += 64;
    }
    const __m128i h1 = load(key->powers[0]);
    for (; n; n--, data += 16)
        y = mul(_mm_xor_si128(y, bswap(load(data))), h1);
    store(y16, bswap(y));
}

// GCC's 512-bit intrinsics fill unused merge operands with undefined values,
// which its own warnings then report.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define VPCLMUL_TARGET                                                                                             \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1,ssse3"), force_align_arg_pointer))

VPCLMUL_TARGET inline __m128i fold_lanes(__m512i v) {
    __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// Register k holds blocks 4k .. 4k+3 in its four 128-bit lanes, lowest
// first; the lane of block i is multiplied by H^(16 - i), which is where
// the powers table (H^1 first) has it when read backwards.
VPCLMUL_TARGET void ghash_vpclmul_blocks(const GHASHKey *key, unsigned char *y16, const unsigned char *data, size_t n) {
    const __m512i rev = _mm512_broadcast_i32x4(_mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
    __m512i pw[4];
    for (int k = 0; k < 4; k++) {
        // Lanes 0..3: H^(16-4k), H^(15-4k), H^(14-4k), H^(13-4k).
        __m128i a = load(key->powers[15 - 4 * k]), b = load(key->powers[14 - 4 * k]);
        __m128i c = load(key->powers[13 - 4 * k]), d = load(key->powers[12 - 4 * k]);
        __m512i v = _mm512_castsi128_si512(a);
        v = _mm512_inserti32x4(v, b, 1);
        v = _mm512_inserti32x4(v, c, 2);
        pw[k] = _mm512_inserti32x4(v, d, 3);
    }
    __m128i y = bswap(load(y16));
    for (; n >= 16; n -= 16, data += 256) {
        __m512i hi = _mm512_setzero_si512(), mid = hi, lo = hi;
        for (int k = 0; k < 4; k++) {
            __m512i x = _mm512_shuffle_epi8(_mm512_loadu_si512(data + 64 * k), rev);
            if (k == 0)
                x = _mm512_xor_si512(x, _mm512_inserti32x4(_mm512_setzero_si512(), y, 0));
            lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(x, pw[k], 0x00));
            hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(x, pw[k], 0x11));
            mid = _mm512_ternarylogic_epi64(mid, _mm512_clmulepi64_epi128(x, pw[k], 0x01),
                                            _mm512_clmulepi64_epi128(x, pw[k], 0x10), 0x96);
        }
        // Fold the four lanes of each sum, then one reduction.
        y = reduce(fold_lanes(hi), fold_lanes(mid), fold_lanes(lo));
    }
    store(y16, bswap(y));
    _mm256_zeroupper();
}

#else

void ghash_clmul_prepare(GHASHKey *) { std::abort(); }
void ghash_clmul_blocks(const GHASHKey *, unsigned char *, const unsigned char *, size_t) { std::abort(); }
void ghash_vpclmul_blocks(const GHASHKey *, unsigned char *, const unsigned char *, size_t) { std::abort(); }

#endif
