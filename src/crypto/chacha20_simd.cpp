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
    x[a] = add(x[a], x[b]), x[d] = rol16(eor(x[d], x[a]));                                                         \
    x[c] = add(x[c], x[d]), x[b] = rol<12>(eor(x[b], x[c]));                                                       \
    x[a] = add(x[a], x[b]), x[d] = rol8(eor(x[d], x[a]));                                                          \
    x[c] = add(x[c], x[d]), x[b] = rol<7>(eor(x[b], x[c]))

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

AVX2_TARGET void chacha20_blocks_avx2(uint32_t *state, unsigned char *data, size_t n) {
    for (; n >= 8; n -= 8, data += 512) {
        __m256i in[16], x[16];
        for (int i = 0; i < 16; i++)
            in[i] = _mm256_set1_epi32(int(state[i]));
        in[12] = _mm256_add_epi32(in[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        for (int i = 0; i < 16; i++)
            x[i] = in[i];
        CHACHA_ROUNDS
        for (int i = 0; i < 16; i++)
            x[i] = _mm256_add_epi32(x[i], in[i]);
        // In-lane transposes leave words 4g..4g+3 of block j in the low
        // half and of block j + 4 in the high half of x[4g + j]; the
        // halves of neighbouring groups then make 32-byte runs.
        for (int g = 0; g < 4; g++)
            transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
        for (int j = 0; j < 4; j++) {
            for (int g = 0; g < 4; g += 2) {
                __m256i lo = x[4 * g + j], hi = x[4 * (g + 1) + j];
                xor_store(data + 64 * j + 16 * g, _mm256_permute2x128_si256(lo, hi, 0x20));
                xor_store(data + 64 * (j + 4) + 16 * g, _mm256_permute2x128_si256(lo, hi, 0x31));
            }
        }
        state[12] += 8;
    }
    _mm256_zeroupper();
}

#else

void chacha20_blocks_ssse3(uint32_t *, unsigned char *, size_t) { std::abort(); }
void chacha20_blocks_avx2(uint32_t *, unsigned char *, size_t) { std::abort(); }

#endif
