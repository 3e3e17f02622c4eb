// SHA-256 block function on the SHA extensions. The state lives as the two
// register halves the instructions want (ABEF and CDGH); each group of four
// rounds takes one message register, and the schedule for the groups ahead
// is computed alongside (msg1, then alignr + add + msg2), four registers in
// rotation.
#include "crypto/sha256.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include <utility>

#define SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))

namespace {

struct Lanes {
    __m128i state0, state1;  // ABEF, CDGH
    __m128i m[4];
};

// Group G (rounds 4G to 4G+3), with m[G % 4] holding its four message words.
template <int G> SHA256_TARGET inline __attribute__((always_inline)) void group(Lanes &s) {
    __m128i &cur = s.m[G % 4];
    __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i *>(sha256_round_constants + 4 * G)));
    s.state1 = _mm_sha256rnds2_epu32(s.state1, s.state0, msg);
    if constexpr (G >= 3 && G <= 14) {
        __m128i &next = s.m[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, s.m[(G + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
    }
    msg = _mm_shuffle_epi32(msg, 0x0e);
    s.state0 = _mm_sha256rnds2_epu32(s.state0, s.state1, msg);
    if constexpr (G >= 1 && G <= 12) {
        __m128i &prev = s.m[(G + 3) % 4];
        prev = _mm_sha256msg1_epu32(prev, cur);
    }
}

template <int... G> SHA256_TARGET inline __attribute__((always_inline)) void all_groups(Lanes &s, std::integer_sequence<int, G...>) {
    (group<G>(s), ...);
}

}  // namespace

SHA256_TARGET void sha256_blocks_shani(uint32_t *h, const unsigned char *data, size_t nblocks) {
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    Lanes s;
    s.state0 = _mm_alignr_epi8(cdab, efgh, 8);      // ABEF
    s.state1 = _mm_blend_epi16(efgh, cdab, 0xf0);   // CDGH

    while (nblocks--) {
        const __m128i save0 = s.state0, save1 = s.state1;
        const __m128i *in = reinterpret_cast<const __m128i *>(data);
        for (int i = 0; i < 4; i++)
            s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(in + i), bswap);
        all_groups(s, std::make_integer_sequence<int, 16>());
        s.state0 = _mm_add_epi32(s.state0, save0);
        s.state1 = _mm_add_epi32(s.state1, save1);
        data += 64;
    }

    __m128i feba = _mm_shuffle_epi32(s.state0, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(s.state1, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(feba, dchg, 0xf0));     // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(dchg, feba, 8));    // HGFE
}

#else

void sha256_blocks_shani(uint32_t *, const unsigned char *, size_t) { std::abort(); }

#endif
