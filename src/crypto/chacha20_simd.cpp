// ChaCha20 blocks on vector registers, several blocks side by side: each
// register holds one state word of 4 blocks (SSSE3) or 8 blocks (AVX2), so
// the rounds are the scalar ones on whole registers. Rotations by 16 and 8
// are byte shuffles. At the end the words are transposed back into blocks.
#include "crypto/chacha20.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define SSSE3_TARGET __attribute__((target("ssse3"), force_align_arg_pointer))
#define AVX2_TARGET __attribute__((target("avx2"), force_align_arg_pointer))
#define AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl"), force_align_arg_pointer))

namespace {

SSSE3_TARGET inline __m128i rol16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
SSSE3_TARGET inline __m128i rol8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
template <int N> SSSE3_TARGET inline __m128i rol(__m128i x) {
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

AVX2_TARGET inline __m256i rol16(__m256i x) {
    const __m256i m = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8, 11,
                                      10, 5, 4, 7, 6, 1, 0, 3, 2);
    return _mm256_shuffle_epi8(x, m);
}
AVX2_TARGET inline __m256i rol8(__m256i x) {
    const __m256i m = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10, 9, 8,
                                      11, 6, 5, 4, 7, 2, 1, 0, 3);
    return _mm256_shuffle_epi8(x, m);
}
template <int N> AVX2_TARGET inline __m256i rol(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

SSSE3_TARGET inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
SSSE3_TARGET inline __m128i eor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
AVX2_TARGET inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
AVX2_TARGET inline __m256i eor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// The twenty rounds on sixteen registers of words, for either width.
#define CHACHA_ROUNDS                                                                                             \
    for (int round = 0; round < 10; round++) {                                                                     \
        QR(0, 4, 8, 12);                                                                                           \
        QR(1, 5, 9, 13);                                                                                           \
        QR(2, 6, 10, 14);                                                                                          \
        QR(3, 7, 11, 15);                                                                                          \
        QR(0, 5, 10, 15);                                                                                          \
        QR(1, 6, 11, 12);                                                                                          \
        QR(2, 7, 8, 13);                                                                                           \
        QR(3, 4, 9, 14);                                                                                           \
    }
#define QR(a, b, c, d)                                                                                             \
    x[a] = add(x[a], x[b]), x[d] = ROL16(eor(x[d], x[a]));                                                         \
    x[c] = add(x[c], x[d]), x[b] = ROL12(eor(x[b], x[c]));                                                         \
    x[a] = add(x[a], x[b]), x[d] = ROL8(eor(x[d], x[a]));                                                          \
    x[c] = add(x[c], x[d]), x[b] = ROL7(eor(x[b], x[c]))
// Rotations by shuffles and shifts; AVX-512 has a rotate instruction.
#define ROL16(v) rol16(v)
#define ROL12(v) rol<12>(v)
#define ROL8(v) rol8(v)
#define ROL7(v) rol<7>(v)

// Four registers of one word each for four blocks, to four registers of
// four words each for one block.
SSSE3_TARGET inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}
AVX2_TARGET inline void transpose4(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
    __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

SSSE3_TARGET inline void xor_store(unsigned char *p, __m128i v) {
    __m128i *q = reinterpret_cast<__m128i *>(p);
    _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), v));
}
AVX2_TARGET inline void xor_store(unsigned char *p, __m256i v) {
    __m256i *q = reinterpret_cast<__m256i *>(p);
    _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), v));
}

}  // namespace

// One block with the four rows of the state in four registers: the column
// round works on whole rows, and rotating rows 1-3 by one, two and three
// words lines the diagonals up as columns for the diagonal round.
SSSE3_TARGET void chacha20_block1_ssse3(uint32_t *state, unsigned char *data) {
    const __m128i *s = reinterpret_cast<const __m128i *>(state);
    const __m128i i0 = _mm_loadu_si128(s), i1 = _mm_loadu_si128(s + 1), i2 = _mm_loadu_si128(s + 2),
                  i3 = _mm_loadu_si128(s + 3);
    __m128i a = i0, b = i1, c = i2, d = i3;
    for (int round = 0; round < 10; round++) {
        a = _mm_add_epi32(a, b), d = rol16(_mm_xor_si128(d, a));
        c = _mm_add_epi32(c, d), b = rol<12>(_mm_xor_si128(b, c));
        a = _mm_add_epi32(a, b), d = rol8(_mm_xor_si128(d, a));
        c = _mm_add_epi32(c, d), b = rol<7>(_mm_xor_si128(b, c));
        b = _mm_shuffle_epi32(b, 0x39), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x93);
        a = _mm_add_epi32(a, b), d = rol16(_mm_xor_si128(d, a));
        c = _mm_add_epi32(c, d), b = rol<12>(_mm_xor_si128(b, c));
        a = _mm_add_epi32(a, b), d = rol8(_mm_xor_si128(d, a));
        c = _mm_add_epi32(c, d), b = rol<7>(_mm_xor_si128(b, c));
        b = _mm_shuffle_epi32(b, 0x93), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x39);
    }
    xor_store(data, _mm_add_epi32(a, i0));
    xor_store(data + 16, _mm_add_epi32(b, i1));
    xor_store(data + 32, _mm_add_epi32(c, i2));
    xor_store(data + 48, _mm_add_epi32(d, i3));
    state[12]++;
}

SSSE3_TARGET void chacha20_blocks_ssse3(uint32_t *state, unsigned char *data, size_t n) {
    for (; n >= 4; n -= 4, data += 256) {
        __m128i in[16], x[16];
        for (int i = 0; i < 16; i++)
            in[i] = _mm_set1_epi32(int(state[i]));
        in[12] = _mm_add_epi32(in[12], _mm_set_epi32(3, 2, 1, 0));
        for (int i = 0; i < 16; i++)
            x[i] = in[i];
        CHACHA_ROUNDS
        for (int i = 0; i < 16; i++)
            x[i] = _mm_add_epi32(x[i], in[i]);
        // Words 4g..4g+3 of block j become 16 bytes at 64j + 16g.
        for (int g = 0; g < 4; g++) {
            transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
            for (int j = 0; j < 4; j++)
                xor_store(data + 64 * j + 16 * g, x[4 * g + j]);
        }
        state[12] += 4;
    }
}

// Eight blocks of keystream XORed into data; the rounds as CHACHA_ROUNDS
// with the rotations in force. In-lane transposes leave words 4g..4g+3 of
// block j in the low half and of block j + 4 in the high half of x[4g + j];
// the halves of neighbouring groups then make 32-byte runs.
#define CHACHA8_BODY                                                                                               \
    for (; n >= 8; n -= 8, data += 512) {                                                                          \
        __m256i in[16], x[16];                                                                                     \
        for (int i = 0; i < 16; i++)                                                                               \
            in[i] = _mm256_set1_epi32(int(state[i]));                                                              \
        in[12] = _mm256_add_epi32(in[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));                               \
        for (int i = 0; i < 16; i++)                                                                               \
            x[i] = in[i];                                                                                          \
        CHACHA_ROUNDS                                                                                              \
        for (int i = 0; i < 16; i++)                                                                               \
            x[i] = _mm256_add_epi32(x[i], in[i]);                                                                  \
        for (int g = 0; g < 4; g++)                                                                                \
            transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);                                        \
        for (int j = 0; j < 4; j++) {                                                                              \
            for (int g = 0; g < 4; g += 2) {                                                                       \
                __m256i lo = x[4 * g + j], hi = x[4 * (g + 1) + j];                                                \
                xor_store(data + 64 * j + 16 * g, _mm256_permute2x128_si256(lo, hi, 0x20));                        \
                xor_store(data + 64 * (j + 4) + 16 * g, _mm256_permute2x128_si256(lo, hi, 0x31));                  \
            }                                                                                                      \
        }                                                                                                          \
        state[12] += 8;                                                                                            \
    }                                                                                                              \
    _mm256_zeroupper();

AVX2_TARGET void chacha20_blocks_avx2(uint32_t *state, unsigned char *data, size_t n) { CHACHA8_BODY }

#undef ROL16
#undef ROL12
#undef ROL8
#undef ROL7
#define ROL16(v) _mm256_rol_epi32(v, 16)
#define ROL12(v) _mm256_rol_epi32(v, 12)
#define ROL8(v) _mm256_rol_epi32(v, 8)
#define ROL7(v) _mm256_rol_epi32(v, 7)

// The same on AVX-512's 256-bit forms: one rotate instruction per rotation,
// and 32 registers, so the sixteen state words never leave them.
AVX512_TARGET void chacha8_avx512vl(uint32_t *state, unsigned char *data, size_t n) { CHACHA8_BODY }

// GCC's 512-bit rotate fills its unused merge operand with an undefined
// value, which its own warning then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

AVX512_TARGET inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
AVX512_TARGET inline __m512i eor(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
#undef ROL16
#undef ROL12
#undef ROL8
#undef ROL7
#define ROL16(v) _mm512_rol_epi32(v, 16)
#define ROL12(v) _mm512_rol_epi32(v, 12)
#define ROL8(v) _mm512_rol_epi32(v, 8)
#define ROL7(v) _mm512_rol_epi32(v, 7)

AVX512_TARGET inline void transpose4(__m512i &a, __m512i &b, __m512i &c, __m512i &d) {
    __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpacklo_epi32(c, d);
    __m512i t2 = _mm512_unpackhi_epi32(a, b), t3 = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(t0, t1);
    b = _mm512_unpackhi_epi64(t0, t1);
    c = _mm512_unpacklo_epi64(t2, t3);
    d = _mm512_unpackhi_epi64(t2, t3);
}
AVX512_TARGET inline void xor_store(unsigned char *p, __m512i v) {
    _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), v));
}

// Sixteen blocks at once in the full registers: twice the work per
// instruction, so the rounds' dependency chains cost half as much per byte.
// After the in-lane transposes, 128-bit lane L of x[4g + j] holds words
// 4g..4g+3 of block 4L + j; a 4 x 4 transpose of lanes gathers each block.
AVX512_TARGET void chacha20_blocks_avx512(uint32_t *state, unsigned char *data, size_t n) {
    for (; n >= 16; n -= 16, data += 1024) {
        __m512i in[16], x[16];
        for (int i = 0; i < 16; i++)
            in[i] = _mm512_set1_epi32(int(state[i]));
        in[12] = _mm512_add_epi32(in[12], _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
        for (int i = 0; i < 16; i++)
            x[i] = in[i];
        CHACHA_ROUNDS
        for (int i = 0; i < 16; i++)
            x[i] = _mm512_add_epi32(x[i], in[i]);
        for (int g = 0; g < 4; g++)
            transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
        for (int j = 0; j < 4; j++) {
            __m512i t0 = _mm512_shuffle_i32x4(x[j], x[4 + j], 0x44), t1 = _mm512_shuffle_i32x4(x[j], x[4 + j], 0xee);
            __m512i t2 = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0x44),
                    t3 = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0xee);
            xor_store(data + 64 * j, _mm512_shuffle_i32x4(t0, t2, 0x88));
            xor_store(data + 64 * (4 + j), _mm512_shuffle_i32x4(t0, t2, 0xdd));
            xor_store(data + 64 * (8 + j), _mm512_shuffle_i32x4(t1, t3, 0x88));
            xor_store(data + 64 * (12 + j), _mm512_shuffle_i32x4(t1, t3, 0xdd));
        }
        state[12] += 16;
    }
    if (n >= 8)
        chacha8_avx512vl(state, data, n);
    _mm256_zeroupper();
}

#else

void chacha20_blocks_ssse3(uint32_t *, unsigned char *, size_t) { std::abort(); }
void chacha20_block1_ssse3(uint32_t *, unsigned char *) { std::abort(); }
void chacha20_blocks_avx2(uint32_t *, unsigned char *, size_t) { std::abort(); }
void chacha20_blocks_avx512(uint32_t *, unsigned char *, size_t) { std::abort(); }

#endif
