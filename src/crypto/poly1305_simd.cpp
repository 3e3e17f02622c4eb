// Poly1305 on AVX2: four blocks side by side, one per 64-bit lane, in 26-bit
// limbs (five registers). Every lane is multiplied by r^4 per step; at the
// end the lane holding block j of each group of four is multiplied by
// r^(4 - j) and the lanes are added, which gives the same sum as one block
// at a time. AVX-512 does the same with eight lanes and r^8. Constant time:
// multiplications, additions and shifts only.
#include "crypto/poly1305.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// The target attribute enables AVX2 for these functions alone, so callers must check the processor
// first. Realigning the stack on entry lets 32-byte aligned locals work even when the caller's
// stack is aligned to less.
#define AVX2_TARGET __attribute__((target("avx2"), force_align_arg_pointer))
// Forced inlining merges the helpers into their caller, so vector structs are not passed through
// real calls.
#define AVX2_INLINE AVX2_TARGET inline __attribute__((always_inline))

namespace {

// v[i] holds limb i of four separate numbers, one in each 64-bit lane.
struct Limbs {
    __m256i v[5];
};

// Four blocks as limbs, with the 2^128 bit of whole blocks.
AVX2_INLINE Limbs load_blocks(const unsigned char *m) {
    const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m));       // blocks 0, 1
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32));  // blocks 2, 3
    // Low and high 8 bytes of each block; the lanes hold blocks 0, 2, 1, 3.
    __m256i t0 = _mm256_unpacklo_epi64(a, b);
    __m256i t1 = _mm256_unpackhi_epi64(a, b);
    Limbs l;
    // t0 holds bits 0 to 63 of each block and t1 bits 64 to 127. Limb 2 starts at bit 52 and
    // straddles them, with 12 bits from t0 and 14 from t1. Limb 4 starts at bit 104 and has 24
    // message bits, so bit 24 above them stands for 2^128.
    l.v[0] = _mm256_and_si256(t0, mask);
    l.v[1] = _mm256_and_si256(_mm256_srli_epi64(t0, 26), mask);
    l.v[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(t0, 52), _mm256_slli_epi64(t1, 12)), mask);
    l.v[3] = _mm256_and_si256(_mm256_srli_epi64(t1, 14), mask);
    l.v[4] = _mm256_or_si256(_mm256_srli_epi64(t1, 40), _mm256_set1_epi64x(1 << 24));
    return l;
}

// h * r with the limbs above 2^130 folded back times 5 (s = 5 r), unreduced.
AVX2_INLINE __m256i m(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
AVX2_INLINE __m256i add(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }

// Column k adds the products with r whose indices sum to k and those with s whose indices sum to k
// + 5; h[4] * s[2] thus belongs to column 1. The multiply reads only the low 32 bits of each lane,
// so limbs must be carried before they come back here. With h limbs near 27 bits and s near 29, a
// column of five products stays below 2^59.
AVX2_INLINE Limbs mul(const Limbs &h, const Limbs &r, const Limbs &s) {
    Limbs d;
    d.v[0] = add(add(add(m(h.v[0], r.v[0]), m(h.v[1], s.v[4])), add(m(h.v[2], s.v[3]), m(h.v[3], s.v[2]))),
                 m(h.v[4], s.v[1]));
    d.v[1] = add(add(add(m(h.v[0], r.v[1]), m(h.v[1], r.v[0])), add(m(h.v[2], s.v[4]), m(h.v[3], s.v[3]))),
                 m(h.v[4], s.v[2]));
    d.v[2] = add(add(add(m(h.v[0], r.v[2]), m(h.v[1], r.v[1])), add(m(h.v[2], r.v[0]), m(h.v[3], s.v[4]))),
                 m(h.v[4], s.v[3]));
    d.v[3] = add(add(add(m(h.v[0], r.v[3]), m(h.v[1], r.v[2])), add(m(h.v[2], r.v[1]), m(h.v[3], r.v[0]))),
                 m(h.v[4], s.v[4]));
    d.v[4] = add(add(add(m(h.v[0], r.v[4]), m(h.v[1], r.v[3])), add(m(h.v[2], r.v[2]), m(h.v[3], r.v[1]))),
                 m(h.v[4], r.v[0]));
    return d;
}

// Carries all four lanes at once. Limbs 0 and 2 to 4 end within 26 bits; limb 1 may exceed that
// slightly, which leaves room for adding the next block.
AVX2_INLINE void carry(Limbs &d) {
    const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
    __m256i c;
    for (int i = 0; i < 4; i++) {
        c = _mm256_srli_epi64(d.v[i], 26);
        d.v[i] = _mm256_and_si256(d.v[i], mask);
        d.v[i + 1] = _mm256_add_epi64(d.v[i + 1], c);
    }
    c = _mm256_srli_epi64(d.v[4], 26);
    d.v[4] = _mm256_and_si256(d.v[4], mask);
    // Five times the carry, formed as c + 4c.
    d.v[0] = _mm256_add_epi64(d.v[0], _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
    c = _mm256_srli_epi64(d.v[0], 26);
    d.v[0] = _mm256_and_si256(d.v[0], mask);
    d.v[1] = _mm256_add_epi64(d.v[1], c);
}

// Adds the four lanes without a carry first: columns below 2^59 give a total below 2^61.
AVX2_INLINE uint64_t lane_sum(__m256i x) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), x);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

// Needs n to be a non-zero multiple of 4, since the first group is loaded before n is tested, and
// rpow filled at least up to r^4. The result goes back into h in the partly reduced form that the
// scalar 26-bit code also uses, so either can continue from the other.
AVX2_TARGET void poly1305_blocks_avx2(uint64_t *h, const uint32_t (*rpow)[5], const unsigned char *m, size_t n) {
    Limbs r4, s4, rf, sf;
    for (int i = 0; i < 5; i++) {
        // rpow[3] is r^4, the step for moving each lane past four blocks.
        r4.v[i] = _mm256_set1_epi64x(rpow[3][i]);
        s4.v[i] = _mm256_set1_epi64x(uint64_t(rpow[3][i]) * 5);
        // Lanes of blocks 0, 2, 1, 3 finish with r^4, r^2, r^3, r^1.
        rf.v[i] = _mm256_set_epi64x(rpow[0][i], rpow[2][i], rpow[1][i], rpow[3][i]);
        // The set intrinsic lists the highest lane first, so the arguments read in reverse: lane 0
        // gets rpow[3] and lane 3 gets rpow[0].
        sf.v[i] = _mm256_set_epi64x(uint64_t(rpow[0][i]) * 5, uint64_t(rpow[2][i]) * 5, uint64_t(rpow[1][i]) * 5,
                                    uint64_t(rpow[3][i]) * 5);
    }
    Limbs acc = load_blocks(m);
    // The running h belongs with the first block, so it is added to lane 0 alone, which holds
    // block 0.
    for (int i = 0; i < 5; i++)
        acc.v[i] = _mm256_add_epi64(acc.v[i], _mm256_set_epi64x(0, 0, 0, int64_t(h[i])));
    // Each pass multiplies what is already there and then adds the next group, so the newest group
    // is still unmultiplied at the end. For 8 blocks, block 0 gets r^4 here and r^4 from rf, r^8
    // in all, while block 7 gets only r^1.
    for (m += 64, n -= 4; n >= 4; m += 64, n -= 4) {
        acc = mul(acc, r4, s4);
        carry(acc);
        Limbs next = load_blocks(m);
        for (int i = 0; i < 5; i++)
            acc.v[i] = _mm256_add_epi64(acc.v[i], next.v[i]);
    }
    // The last product needs no vector carry, because the lanes are summed in 64 bits and carried
    // once as scalars.
    Limbs d = mul(acc, rf, sf);
    uint64_t t[5];
    for (int i = 0; i < 5; i++)
        t[i] = lane_sum(d.v[i]);
    uint64_t c = 0;
    for (int i = 0; i < 5; i++) {
        t[i] += c;
        c = t[i] >> 26;
        h[i] = t[i] & 0x3ffffff;
    }
    // The carry from the summed lanes times 5 can pass 32 bits, which the 64-bit words of h hold.
    // The next line moves the excess into h[1].
    h[0] += c * 5;
    h[1] += h[0] >> 26;
    h[0] &= 0x3ffffff;
    // Clears the upper register halves, which avoids slowdowns when SSE code runs afterwards.
    _mm256_zeroupper();
}

// --- eight lanes

// GCC's 512-bit intrinsics fill unused merge operands with undefined values,
// which its own warnings then report.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl"), force_align_arg_pointer))
// The eight-lane helpers are force-inlined too, and need the same target as the function they are
// inlined into.
#define AVX512_INLINE AVX512_TARGET inline __attribute__((always_inline))

namespace {

// v[i] holds limb i of eight numbers, one in each 64-bit lane.
struct Limbs8 {
    __m512i v[5];
};

// Eight blocks; the lanes hold blocks 0, 4, 1, 5, 2, 6, 3, 7.
AVX512_INLINE Limbs8 load_blocks8(const unsigned char *m) {
    const __m512i mask = _mm512_set1_epi64(0x3ffffff);
    __m512i a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
    // Unpacking works inside each 128-bit part, so it pairs block i of a with block i of b. That
    // is where the order 0, 4, 1, 5, 2, 6, 3, 7 comes from.
    __m512i t0 = _mm512_unpacklo_epi64(a, b), t1 = _mm512_unpackhi_epi64(a, b);
    Limbs8 l;
    l.v[0] = _mm512_and_si512(t0, mask);
    l.v[1] = _mm512_and_si512(_mm512_srli_epi64(t0, 26), mask);
    l.v[2] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(t0, 52), _mm512_slli_epi64(t1, 12)), mask);
    l.v[3] = _mm512_and_si512(_mm512_srli_epi64(t1, 14), mask);
    l.v[4] = _mm512_or_si512(_mm512_srli_epi64(t1, 40), _mm512_set1_epi64(1 << 24));
    return l;
}

AVX512_INLINE __m512i m8(__m512i x, __m512i y) { return _mm512_mul_epu32(x, y); }
AVX512_INLINE __m512i add8(__m512i x, __m512i y) { return _mm512_add_epi64(x, y); }

// The same column pattern as mul, with the same limits on the operands, over eight lanes.
AVX512_INLINE Limbs8 mul8(const Limbs8 &h, const Limbs8 &r, const Limbs8 &s) {
    Limbs8 d;
    d.v[0] = add8(add8(add8(m8(h.v[0], r.v[0]), m8(h.v[1], s.v[4])), add8(m8(h.v[2], s.v[3]), m8(h.v[3], s.v[2]))),
                  m8(h.v[4], s.v[1]));
    d.v[1] = add8(add8(add8(m8(h.v[0], r.v[1]), m8(h.v[1], r.v[0])), add8(m8(h.v[2], s.v[4]), m8(h.v[3], s.v[3]))),
                  m8(h.v[4], s.v[2]));
    d.v[2] = add8(add8(add8(m8(h.v[0], r.v[2]), m8(h.v[1], r.v[1])), add8(m8(h.v[2], r.v[0]), m8(h.v[3], s.v[4]))),
                  m8(h.v[4], s.v[3]));
    d.v[3] = add8(add8(add8(m8(h.v[0], r.v[3]), m8(h.v[1], r.v[2])), add8(m8(h.v[2], r.v[1]), m8(h.v[3], r.v[0]))),
                  m8(h.v[4], s.v[4]));
    d.v[4] = add8(add8(add8(m8(h.v[0], r.v[4]), m8(h.v[1], r.v[3])), add8(m8(h.v[2], r.v[2]), m8(h.v[3], r.v[1]))),
                  m8(h.v[4], r.v[0]));
    return d;
}

// The same chain as carry: up through limb 4, back to limb 0 times 5, then one step into limb 1.
AVX512_INLINE void carry8(Limbs8 &d) {
    const __m512i mask = _mm512_set1_epi64(0x3ffffff);
    __m512i c;
    for (int i = 0; i < 4; i++) {
        c = _mm512_srli_epi64(d.v[i], 26);
        d.v[i] = _mm512_and_si512(d.v[i], mask);
        d.v[i + 1] = _mm512_add_epi64(d.v[i + 1], c);
    }
    c = _mm512_srli_epi64(d.v[4], 26);
    d.v[4] = _mm512_and_si512(d.v[4], mask);
    d.v[0] = _mm512_add_epi64(d.v[0], _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));
    c = _mm512_srli_epi64(d.v[0], 26);
    d.v[0] = _mm512_and_si512(d.v[0], mask);
    d.v[1] = _mm512_add_epi64(d.v[1], c);
}

}  // namespace

// Needs n to be a non-zero multiple of 8 and all eight powers in rpow. It reads and writes h in
// the same form as the AVX2 routine, which may take over the remaining blocks.
AVX512_TARGET void poly1305_blocks_avx512(uint64_t *h, const uint32_t (*rpow)[5], const unsigned char *m, size_t n) {
    // The block held by each lane, and so the power it finishes with.
    static const int lane_block[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    Limbs8 r8, s8, rf, sf;
    for (int i = 0; i < 5; i++) {
        r8.v[i] = _mm512_set1_epi64(rpow[7][i]);
        s8.v[i] = _mm512_set1_epi64(uint64_t(rpow[7][i]) * 5);
        alignas(64) uint64_t f[8], fs[8];
        for (int k = 0; k < 8; k++) {
            // Block b of a group finishes with r^(8 - b), stored at index 7 - b. Lane 1 holds
            // block 4, so it takes rpow[3], which is r^4.
            f[k] = rpow[7 - lane_block[k]][i];
            fs[k] = f[k] * 5;
        }
        rf.v[i] = _mm512_load_si512(f);
        sf.v[i] = _mm512_load_si512(fs);
    }
    Limbs8 acc = load_blocks8(m);
    for (int i = 0; i < 5; i++)
        acc.v[i] = _mm512_add_epi64(acc.v[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, int64_t(h[i])));
    // As in the four-lane loop, the last group waits for rf. With 16 blocks, block 0 ends with
    // r^16 and block 15 with r^1.
    for (m += 128, n -= 8; n >= 8; m += 128, n -= 8) {
        acc = mul8(acc, r8, s8);
        carry8(acc);
        Limbs8 next = load_blocks8(m);
        for (int i = 0; i < 5; i++)
            acc.v[i] = _mm512_add_epi64(acc.v[i], next.v[i]);
    }
    Limbs8 d = mul8(acc, rf, sf);
    uint64_t t[5];
    // Eight columns below 2^59 add up to less than 2^62, so the sum cannot wrap.
    for (int i = 0; i < 5; i++)
        t[i] = uint64_t(_mm512_reduce_add_epi64(d.v[i]));
    uint64_t c = 0;
    for (int i = 0; i < 5; i++) {
        t[i] += c;
        c = t[i] >> 26;
        h[i] = t[i] & 0x3ffffff;
    }
    h[0] += c * 5;
    h[1] += h[0] >> 26;
    h[0] &= 0x3ffffff;
    _mm256_zeroupper();
}

// --- eight lanes of 44-bit limbs on the 52-bit multiply-add

#define IFMA_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512ifma"), force_align_arg_pointer))
// These helpers use the 52-bit multiply-add instructions, so the caller must have checked for
// AVX-512 IFMA as well.
#define IFMA_INLINE IFMA_TARGET inline __attribute__((always_inline))

namespace {

struct Limbs44 {
    __m512i v[3];
};

// The lanes hold blocks 0, 4, 1, 5, 2, 6, 3, 7, as for the 26-bit limbs.
IFMA_INLINE Limbs44 load_blocks44(const unsigned char *m) {
    const __m512i m44 = _mm512_set1_epi64((int64_t(1) << 44) - 1);
    __m512i a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
    __m512i t0 = _mm512_unpacklo_epi64(a, b), t1 = _mm512_unpackhi_epi64(a, b);
    Limbs44 l;
    // Limb 1 joins the top 20 bits of t0 to the low 24 of t1. Limb 2 needs no mask, as the shift
    // leaves 40 bits, and the bit set at position 40 is 2^128, since the limb starts at bit 88.
    l.v[0] = _mm512_and_si512(t0, m44);
    l.v[1] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(t0, 44), _mm512_slli_epi64(t1, 20)), m44);
    l.v[2] = _mm512_or_si512(_mm512_srli_epi64(t1, 24), _mm512_set1_epi64(int64_t(1) << 40));
    return l;
}

// h * r with s = 20 r for the terms past 2^132, as the low and high 52-bit
// halves of each column (lo[i] + hi[i] * 2^52 at limb i).
struct Product44 {
    __m512i lo[3], hi[3];
};

// Each column's three products go into separate sums, added at the end,
// so that the multiply-adds do not wait on one another.
IFMA_INLINE __m512i column(__m512i a0, __m512i b0, __m512i a1, __m512i b1, __m512i a2, __m512i b2, bool high) {
    // The instructions multiply the low 52 bits of each operand and add either the low or the high
    // 52 bits of the product to a 64-bit lane. Operands must therefore stay below 2^52; three such
    // halves sum to less than 2^54.
    const __m512i z = _mm512_setzero_si512();
    if (high)
        return _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(_mm512_madd52hi_epu64(z, a0, b0), a1, b1), a2, b2);
    return _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(_mm512_madd52lo_epu64(z, a0, b0), a1, b1), a2, b2);
}

// The first pass fills the low halves and the second the high ones, from the same operands. h[1] *
// r[2] has weight 2^132, which is why column 0 takes s2 there.
IFMA_INLINE Product44 mul44(const Limbs44 &h, const Limbs44 &r, const __m512i s1, const __m512i s2) {
    Product44 d;
    for (int half = 0; half < 2; half++) {
        __m512i *out = half ? d.hi : d.lo;
        out[0] = column(h.v[0], r.v[0], h.v[1], s2, h.v[2], s1, half);
        out[1] = column(h.v[0], r.v[1], h.v[1], r.v[0], h.v[2], s2, half);
        out[2] = column(h.v[0], r.v[2], h.v[1], r.v[1], h.v[2], r.v[0], half);
    }
    return d;
}

// Back to three limbs: a high half moves up by 2^52 = 2^8 limb units, and
// the last one lands at 2^140 = 2^10 * 2^130, which is 5 * 2^10.
IFMA_INLINE Limbs44 carry44(const Product44 &d) {
    const __m512i m44 = _mm512_set1_epi64((int64_t(1) << 44) - 1), m42 = _mm512_set1_epi64((int64_t(1) << 42) - 1);
    Limbs44 h;
    __m512i t0 = d.lo[0];
    __m512i t1 = _mm512_add_epi64(d.lo[1], _mm512_slli_epi64(d.hi[0], 8));
    __m512i t2 = _mm512_add_epi64(d.lo[2], _mm512_slli_epi64(d.hi[1], 8));
    t1 = _mm512_add_epi64(t1, _mm512_srli_epi64(t0, 44));
    t0 = _mm512_and_si512(t0, m44);
    t2 = _mm512_add_epi64(t2, _mm512_srli_epi64(t1, 44));
    t1 = _mm512_and_si512(t1, m44);
    // Gathers everything at or above 2^130: the excess of t2 over 42 bits and the top high half.
    // It then returns to limb 0 as over + 4 * over.
    __m512i over = _mm512_add_epi64(_mm512_srli_epi64(t2, 42), _mm512_slli_epi64(d.hi[2], 10));
    h.v[2] = _mm512_and_si512(t2, m42);
    t0 = _mm512_add_epi64(t0, _mm512_add_epi64(over, _mm512_slli_epi64(over, 2)));
    // This last carry may leave limb 1 a little above 44 bits, still far below the 52 that the
    // multiply-add can read.
    h.v[1] = _mm512_add_epi64(t1, _mm512_srli_epi64(t0, 44));
    h.v[0] = _mm512_and_si512(t0, m44);
    return h;
}

// 16x + 4x by shifts. For limbs of about 44 bits the result stays below 2^50, so it is still a
// valid 52-bit operand.
IFMA_INLINE __m512i times20(__m512i x) { return _mm512_add_epi64(_mm512_slli_epi64(x, 4), _mm512_slli_epi64(x, 2)); }

}  // namespace

// Needs n to be a non-zero multiple of 8 and the 44-bit table filled up to r^8. h is in 44-bit
// limbs here, so its results can only be continued by the radix44 code.
IFMA_TARGET void poly1305_blocks_ifma(uint64_t *h, const uint64_t (*rpow)[3], const unsigned char *m, size_t n) {
    static const int lane_block[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    Limbs44 r8, rf;
    for (int i = 0; i < 3; i++) {
        r8.v[i] = _mm512_set1_epi64(int64_t(rpow[7][i]));
        alignas(64) uint64_t f[8];
        for (int k = 0; k < 8; k++)
            f[k] = rpow[7 - lane_block[k]][i];
        rf.v[i] = _mm512_load_si512(f);
    }
    // The factors 20 are prepared once for both multipliers: r^8 in the loop and the per-lane
    // powers at the end.
    const __m512i s81 = times20(r8.v[1]), s82 = times20(r8.v[2]), sf1 = times20(rf.v[1]), sf2 = times20(rf.v[2]);

    Limbs44 acc = load_blocks44(m);
    for (int i = 0; i < 3; i++)
        acc.v[i] = _mm512_add_epi64(acc.v[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, int64_t(h[i])));
    for (m += 128, n -= 8; n >= 8; m += 128, n -= 8) {
        // The product must be carried before the next round, because its halves are not yet limbs
        // and column sums can exceed 52 bits.
        acc = carry44(mul44(acc, r8, s81, s82));
        Limbs44 next = load_blocks44(m);
        for (int i = 0; i < 3; i++)
            acc.v[i] = _mm512_add_epi64(acc.v[i], next.v[i]);
    }
    Product44 d = mul44(acc, rf, sf1, sf2);
    // Low and high halves are summed over the lanes separately and joined only afterwards, so one
    // scalar carry serves all eight lanes.
    uint64_t lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = uint64_t(_mm512_reduce_add_epi64(d.lo[i]));
        hi[i] = uint64_t(_mm512_reduce_add_epi64(d.hi[i]));
    }
    const uint64_t m44 = (uint64_t(1) << 44) - 1, m42 = (uint64_t(1) << 42) - 1;
    // The steps of carry44 again on single words: a high half moves up one limb shifted by 8, and
    // hi[2] goes into over shifted by 10. h[1] may again end slightly over 44 bits, as
    // radix44::blocks also leaves it.
    uint64_t t0 = lo[0], t1 = lo[1] + (hi[0] << 8), t2 = lo[2] + (hi[1] << 8);
    t1 += t0 >> 44;
    t0 &= m44;
    t2 += t1 >> 44;
    t1 &= m44;
    uint64_t over = (t2 >> 42) + (hi[2] << 10);
    h[2] = t2 & m42;
    t0 += over * 5;
    h[1] = t1 + (t0 >> 44);
    h[0] = t0 & m44;
    _mm256_zeroupper();
}

#else

// Other processors have no vector code, but run_blocks still refers to these names, so they must
// exist to link. A call ends the program instead of returning with h unchanged.
void poly1305_blocks_avx2(uint64_t *, const uint32_t (*)[5], const unsigned char *, size_t) { std::abort(); }
void poly1305_blocks_avx512(uint64_t *, const uint32_t (*)[5], const unsigned char *, size_t) { std::abort(); }
void poly1305_blocks_ifma(uint64_t *, const uint64_t (*)[3], const unsigned char *, size_t) { std::abort(); }

#endif
