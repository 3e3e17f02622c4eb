// AES-CBC and AES-CTR on the AES instructions. CBC encryption is a chain and
// goes one block at a time; CBC decryption and CTR have no chain dependency,
// so eight blocks go through the rounds together to hide the instruction
// latency (sixteen for CTR, two per register, where the 256-bit forms exist).
#include <cstdlib>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshaes_impl.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// Runs AES on the processor's instructions, using byte-form round keys that aes_ni_prepare derives
// from the finished key schedule; it has to run before the other entry points. Each of those
// switches on ctx->rounds to a template whose round count is a constant, which lets the round
// loops unroll. The chained modes load ctx->iv at the start and store it back at the end, so calls
// continue one another and can mix with the portable code. On other processors the same entry
// points exist but abort.
#define AESNI_TARGET __attribute__((target("aes,sse4.1"), force_align_arg_pointer))

namespace {

// Unaligned access, because packet buffers and the byte arrays in AESContext carry no promise of
// 16-byte alignment.
AESNI_TARGET inline __m128i load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
AESNI_TARGET inline void store(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Each block needs the ciphertext before it, so iv doubles as the output of one step and the input
// of the next.
template <int NR> AESNI_TARGET void encrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    __m128i k[NR + 1];
    for (int i = 0; i <= NR; i++)
        k[i] = load(ctx->hw_enc + 16 * i);
    __m128i iv = load(ctx->iv);
    for (; len > 0; len -= 16, blk += 16) {
        // The chaining value and the first round key are both plain XORs, so they are applied
        // together before the rounds.
        __m128i x = _mm_xor_si128(_mm_xor_si128(load(blk), iv), k[0]);
        for (int i = 1; i < NR; i++)
            x = _mm_aesenc_si128(x, k[i]);
        iv = _mm_aesenclast_si128(x, k[NR]);
        store(blk, iv);
    }
    store(ctx->iv, iv);
}

// Blocks decrypted side by side: eight where there are sixteen vector
// registers, four on i386 with its eight (the round key takes one more).
#if defined(__x86_64__)
constexpr int WAYS = 8;
#else
// The loops over WAYS, the wrap checks and the counter steps all follow this constant, so the run
// is 64 bytes here and 128 on x86-64.
constexpr int WAYS = 4;
#endif

// Full runs of WAYS blocks go first and the rest one by one. With WAYS = 8, 10 blocks make one run
// and two single steps.
template <int NR> AESNI_TARGET void decrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    const unsigned char *keys = ctx->hw_dec;
    __m128i iv = load(ctx->iv);
    for (; len >= 16 * WAYS; len -= 16 * WAYS, blk += 16 * WAYS) {
        __m128i x[WAYS];
        // One key is loaded per round and shared by all the blocks, so the keys don't take up
        // registers the blocks need.
        __m128i k = load(keys);
#pragma GCC unroll 8
        for (int j = 0; j < WAYS; j++)
            x[j] = _mm_xor_si128(load(blk + 16 * j), k);
#pragma GCC unroll 14
        for (int i = 1; i < NR; i++) {
            k = load(keys + 16 * i);
#pragma GCC unroll 8
            for (int j = 0; j < WAYS; j++)
                x[j] = _mm_aesdec_si128(x[j], k);
        }
        k = load(keys + 16 * NR);
#pragma GCC unroll 8
        for (int j = 0; j < WAYS; j++)
            x[j] = _mm_aesdeclast_si128(x[j], k);
        // Last block first, so every ciphertext block is read before its
        // place is overwritten.
        __m128i next_iv = load(blk + 16 * (WAYS - 1));
#pragma GCC unroll 8
        for (int j = WAYS - 1; j > 0; j--)
            store(blk + 16 * j, _mm_xor_si128(x[j], load(blk + 16 * (j - 1))));
        // The first block of a run chains to the block before the run, which is no longer in the
        // buffer and so comes from iv.
        store(blk, _mm_xor_si128(x[0], iv));
        iv = next_iv;
    }
    for (; len > 0; len -= 16, blk += 16) {
        // c keeps the ciphertext for the next step, because the store replaces it with plaintext.
        __m128i c = load(blk), x = _mm_xor_si128(c, load(keys));
        for (int i = 1; i < NR; i++)
            x = _mm_aesdec_si128(x, load(keys + 16 * i));
        store(blk, _mm_xor_si128(_mm_aesdeclast_si128(x, load(keys + 16 * NR)), iv));
        iv = c;
    }
    store(ctx->iv, iv);
}

// Used for the two halves of the counter. ctx->iv stays big-endian in memory, the form the
// portable path reads as well.
inline uint64_t load_be64(const unsigned char *p) { return (uint64_t(get_uint32_be(p)) << 32) | get_uint32_be(p + 4); }
inline void store_be64(unsigned char *p, uint64_t v) {
    put_uint32_be(p, uint32_t(v >> 32));
    put_uint32_be(p + 4, uint32_t(v));
}

// The counter is a 128-bit big-endian number. Inside a run of WAYS blocks
// whose low half does not wrap, the blocks are the counter's high half and
// low half + j, byte-swapped into place; a wrapping run takes the carry.
template <int NR> AESNI_TARGET void ctr(AESContext *ctx, unsigned char *blk, int len) {
    // Reverses all 16 bytes. The register holds the low half first in little-endian order, while
    // the cipher needs the counter's most significant byte first.
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i k[NR + 1];
    for (int i = 0; i <= NR; i++)
        k[i] = load(ctx->hw_enc + 16 * i);
    uint64_t hi = load_be64(ctx->iv), lo = load_be64(ctx->iv + 8);
    while (len >= 16 * WAYS) {
        __m128i x[WAYS];
        // Keeps lo + WAYS from wrapping, so hi is right for every block of the run. The 64-bit
        // lane addition below would not carry into the high half.
        if (lo <= ~uint64_t(0) - WAYS) {
            // The counter as a little-endian 128-bit lane pair: low half in lane 0.
            const __m128i base = _mm_set_epi64x(int64_t(hi), int64_t(lo));
#pragma GCC unroll 8
            for (int j = 0; j < WAYS; j++)
                x[j] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi64(base, _mm_set_epi64x(0, j)), bswap), k[0]);
        } else {
            for (int j = 0; j < WAYS; j++) {
                // An unsigned sum smaller than lo has wrapped. With lo = 2^64 - 3, j = 0 to 2 keep
                // hi, while j = 3 gives l = 0 and h = hi + 1.
                uint64_t l = lo + uint64_t(j), h = hi + (l < lo);
                x[j] = _mm_xor_si128(_mm_shuffle_epi8(_mm_set_epi64x(int64_t(h), int64_t(l)), bswap), k[0]);
            }
        }
        uint64_t next = lo + WAYS;
        // The same carry test for the whole run: with eight ways, lo = 2^64 - 3 moves on to 5 and
        // hi goes up by one.
        hi += next < lo;
        lo = next;
#pragma GCC unroll 14
        for (int i = 1; i < NR; i++) {
#pragma GCC unroll 8
            for (int j = 0; j < WAYS; j++)
                x[j] = _mm_aesenc_si128(x[j], k[i]);
        }
#pragma GCC unroll 8
        // The keystream is XORed into the data only here, so the rounds never touch the message.
        for (int j = 0; j < WAYS; j++)
            store(blk + 16 * j, _mm_xor_si128(_mm_aesenclast_si128(x[j], k[NR]), load(blk + 16 * j)));
        blk += 16 * WAYS;
        len -= 16 * WAYS;
    }
    for (; len > 0; len -= 16, blk += 16) {
        __m128i x = _mm_xor_si128(_mm_shuffle_epi8(_mm_set_epi64x(int64_t(hi), int64_t(lo)), bswap), k[0]);
        for (int i = 1; i < NR; i++)
            x = _mm_aesenc_si128(x, k[i]);
        store(blk, _mm_xor_si128(_mm_aesenclast_si128(x, k[NR]), load(blk)));
        // The carry reaches hi only when lo has just become 0.
        hi += ++lo == 0;
    }
    store_be64(ctx->iv, hi);
    store_be64(ctx->iv + 8, lo);
}

// The extra instruction sets are enabled per function, so the rest of the file doesn't require
// them. Functions marked this way may be entered only when ctx->vaes is set.
#define VAES_TARGET __attribute__((target("avx2,vaes,aes,sse4.1"), force_align_arg_pointer))

// CTR on the 256-bit AES instructions: two blocks per register, sixteen in
// flight. Runs whose low counter half would wrap, and the last blocks, are
// left to the 128-bit code above.
template <int NR> VAES_TARGET void ctr_vaes(AESContext *ctx, unsigned char *blk, int len) {
    const __m256i bswap = _mm256_broadcastsi128_si256(_mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
    // The 256-bit instructions work on each 128-bit half separately, so every round key is needed
    // in both halves.
    __m256i k[NR + 1];
    for (int i = 0; i <= NR; i++)
        k[i] = _mm256_broadcastsi128_si256(load(ctx->hw_enc + 16 * i));
    uint64_t hi = load_be64(ctx->iv), lo = load_be64(ctx->iv + 8);
    // The bound keeps lo + 16 from wrapping, which is why hi is never changed here. Once it fails,
    // the loop ends and all remaining blocks go to ctr, which handles the carry.
    for (; len >= 256 && lo <= ~uint64_t(0) - 16; len -= 256, blk += 256, lo += 16) {
        // The lower half of the register holds counter lo and the upper half lo + 1. Adding 2 * j
        // to both gives the pair for register j: j = 3 makes blocks lo + 6 and lo + 7, which
        // belong at blk + 96.
        const __m256i base = _mm256_set_epi64x(int64_t(hi), int64_t(lo + 1), int64_t(hi), int64_t(lo));
        __m256i x[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; j++)
            x[j] = _mm256_xor_si256(
                _mm256_shuffle_epi8(_mm256_add_epi64(base, _mm256_set_epi64x(0, 2 * j, 0, 2 * j)), bswap), k[0]);
#pragma GCC unroll 14
        for (int i = 1; i < NR; i++) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++)
                x[j] = _mm256_aesenc_epi128(x[j], k[i]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; j++) {
            __m256i *p = reinterpret_cast<__m256i *>(blk + 32 * j);
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_aesenclast_epi128(x[j], k[NR]), _mm256_loadu_si256(p)));
        }
    }
    // Has to be stored before ctr is called, because ctr reads its starting counter from ctx->iv.
    // The high half is unchanged and needs no store.
    store_be64(ctx->iv + 8, lo);
    // Clears the upper register halves, which avoids the slowdown some processors show when
    // 128-bit SSE code follows 256-bit code.
    _mm256_zeroupper();
    if (len)
        ctr<NR>(ctx, blk, len);
}

// Neither reads nor changes ctx->iv, so it can be called between CBC or CTR calls without
// disturbing their chain.
template <int NR> AESNI_TARGET void encrypt_one(AESContext *ctx, unsigned char *blk) {
    __m128i x = _mm_xor_si128(load(blk), load(ctx->hw_enc));
    for (int i = 1; i < NR; i++)
        x = _mm_aesenc_si128(x, load(ctx->hw_enc + 16 * i));
    store(blk, _mm_aesenclast_si128(x, load(ctx->hw_enc + 16 * NR)));
}

template <int NR> AESNI_TARGET void decrypt_one(AESContext *ctx, unsigned char *blk) {
    __m128i x = _mm_xor_si128(load(blk), load(ctx->hw_dec));
    for (int i = 1; i < NR; i++)
        x = _mm_aesdec_si128(x, load(ctx->hw_dec + 16 * i));
    store(blk, _mm_aesdeclast_si128(x, load(ctx->hw_dec + 16 * NR)));
}

}  // namespace

// The encryption keys are written first because the decryption keys are made from them. With nr =
// 10, decryption slot 0 is key 10, slot 1 is key 9 through aesimc, and slot 10 is key 0. The ends
// skip aesimc because the first XOR and the last round involve no column mixing.
AESNI_TARGET void aes_ni_prepare(AESContext *ctx) {
    int nr = ctx->rounds;
    for (int i = 0; i < 4 * (nr + 1); i++)
        put_uint32_be(ctx->hw_enc + 4 * i, ctx->enc[i]);
    store(ctx->hw_dec, load(ctx->hw_enc + 16 * nr));
    for (int r = 1; r < nr; r++)
        store(ctx->hw_dec + 16 * r, _mm_aesimc_si128(load(ctx->hw_enc + 16 * (nr - r))));
    store(ctx->hw_dec + 16 * nr, load(ctx->hw_enc));
}

// aes_setup yields only 10, 12 or 14 rounds, so the default case stands for 14. Every case
// returns, so code after the macro isn't reached.
#define AESNI_DISPATCH(fn, ...)                                                                                    \
    switch (ctx->rounds) {                                                                                         \
    case 10:                                                                                                       \
        return fn<10>(__VA_ARGS__);                                                                                \
    case 12:                                                                                                       \
        return fn<12>(__VA_ARGS__);                                                                                \
    default:                                                                                                       \
        return fn<14>(__VA_ARGS__);                                                                                \
    }

void aes_ni_encrypt_cbc(AESContext *ctx, unsigned char *blk, int len) { AESNI_DISPATCH(encrypt_cbc, ctx, blk, len) }
void aes_ni_decrypt_cbc(AESContext *ctx, unsigned char *blk, int len) { AESNI_DISPATCH(decrypt_cbc, ctx, blk, len) }
void aes_ni_encrypt_block(AESContext *ctx, unsigned char *blk) { AESNI_DISPATCH(encrypt_one, ctx, blk) }
void aes_ni_ctr(AESContext *ctx, unsigned char *blk, int len) {
    // Below 256 bytes ctr_vaes would not complete a single pass, so short data goes straight to
    // the 128-bit code.
    if (len >= 256 && ctx->vaes) {
        AESNI_DISPATCH(ctr_vaes, ctx, blk, len)
    }
    AESNI_DISPATCH(ctr, ctx, blk, len)
}
void aes_ni_decrypt_block(AESContext *ctx, unsigned char *blk) { AESNI_DISPATCH(decrypt_one, ctx, blk) }

#else

// These definitions let the program link on other processors. The callers enter them only when
// ctx->hw is set.
void aes_ni_prepare(AESContext *) { std::abort(); }
void aes_ni_encrypt_cbc(AESContext *, unsigned char *, int) { std::abort(); }
void aes_ni_decrypt_cbc(AESContext *, unsigned char *, int) { std::abort(); }
void aes_ni_encrypt_block(AESContext *, unsigned char *) { std::abort(); }
void aes_ni_ctr(AESContext *, unsigned char *, int) { std::abort(); }
void aes_ni_decrypt_block(AESContext *, unsigned char *) { std::abort(); }

#endif
