// SHA-1 block function on the SHA extensions. Each group of four rounds uses
// one message register; the message schedule for the following groups is
// computed alongside (msg1 / xor / msg2), four registers in rotation.
#include "crypto/sha1.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// The attribute enables these instructions for one function only, so the caller must check the
// processor first. Realigning the stack keeps spilled 16-byte registers aligned even when the
// caller guarantees less.
#define SHA1_TARGET __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))

// EA enters holding abcd from four rounds earlier; sha1nexte rotates its top lane by 30 to get the
// current E and adds the message words. EB must copy abcd before sha1rnds4 replaces it. M1 becomes
// the next group's finished words, while M2 and M3 move one schedule step on.
#define SHA1_GROUP(f, EA, EB, M0, M1, M2, M3)                                                                          \
    EA = _mm_sha1nexte_epu32(EA, M0);                                                                                  \
    EB = abcd;                                                                                                         \
    M1 = _mm_sha1msg2_epu32(M1, M0);                                                                                   \
    abcd = _mm_sha1rnds4_epu32(abcd, EA, f);                                                                           \
    M3 = _mm_sha1msg1_epu32(M3, M0);                                                                                   \
    M2 = _mm_xor_si128(M2, M0)

SHA1_TARGET void sha1_blocks_shani(uint32_t *h, const unsigned char *data, size_t nblocks) {
    // Reverses all sixteen bytes, which makes each word big-endian and puts the first one in the
    // top lane, where the instructions expect it.
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
    // E sits in the top lane above zeros, so adding m0 leaves the other three words unchanged.
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0), e1;
    __m128i m0, m1, m2, m3;

    while (nblocks--) {
        const __m128i abcd_save = abcd, e_save = e0;
        const __m128i *in = reinterpret_cast<const __m128i *>(data);

        m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), bswap);
        // A plain add here, because e0 already is E; later groups must derive it from a saved abcd
        // through sha1nexte.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), bswap);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);

        m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), bswap);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), bswap);
        // All four message registers are loaded from here on, so the full macro applies. Its first
        // argument selects the round function and constant for each span of twenty rounds.
        SHA1_GROUP(0, e1, e0, m3, m0, m1, m2);  // rounds 12-15
        SHA1_GROUP(0, e0, e1, m0, m1, m2, m3);  // 16-19
        SHA1_GROUP(1, e1, e0, m1, m2, m3, m0);  // 20-23
        SHA1_GROUP(1, e0, e1, m2, m3, m0, m1);
        SHA1_GROUP(1, e1, e0, m3, m0, m1, m2);
        SHA1_GROUP(1, e0, e1, m0, m1, m2, m3);
        SHA1_GROUP(1, e1, e0, m1, m2, m3, m0);  // 36-39
        SHA1_GROUP(2, e0, e1, m2, m3, m0, m1);  // 40-43
        SHA1_GROUP(2, e1, e0, m3, m0, m1, m2);
        SHA1_GROUP(2, e0, e1, m0, m1, m2, m3);
        SHA1_GROUP(2, e1, e0, m1, m2, m3, m0);
        SHA1_GROUP(2, e0, e1, m2, m3, m0, m1);  // 56-59
        SHA1_GROUP(3, e1, e0, m3, m0, m1, m2);  // 60-63
        SHA1_GROUP(3, e0, e1, m0, m1, m2, m3);
        SHA1_GROUP(3, e1, e0, m1, m2, m3, m0);
        SHA1_GROUP(3, e0, e1, m2, m3, m0, m1);

        // The last group needs no further schedule.
        e1 = _mm_sha1nexte_epu32(e1, m3);  // 76-79
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

        // Rotates the saved A into the final E and adds the block's starting E in one step; the
        // low lanes stay zero for the next block.
        e0 = _mm_sha1nexte_epu32(e0, e_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
        data += 64;
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1b));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#else

// Other processors lack these instructions, so a call stops the program rather than leaving h
// unhashed.
void sha1_blocks_shani(uint32_t *, const unsigned char *, size_t) { std::abort(); }

#endif
