// AES-CBC on the AES instructions. Encryption is a chain and goes one block
// at a time; decryption has no chain dependency, so eight blocks go through
// the rounds together to hide the instruction latency.
#include <cstdlib>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshaes_impl.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define AESNI_TARGET __attribute__((target("aes,sse4.1"), force_align_arg_pointer))

namespace {

AESNI_TARGET inline __m128i load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
AESNI_TARGET inline void store(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <int NR> AESNI_TARGET void encrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    __m128i k[NR + 1];
    for (int i = 0; i <= NR; i++)
        k[i] = load(ctx->hw_enc + 16 * i);
    __m128i iv = load(ctx->iv);
    for (; len > 0; len -= 16, blk += 16) {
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
constexpr int WAYS = 4;
#endif

template <int NR> AESNI_TARGET void decrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    const unsigned char *keys = ctx->hw_dec;
    __m128i iv = load(ctx->iv);
    for (; len >= 16 * WAYS; len -= 16 * WAYS, blk += 16 * WAYS) {
        __m128i x[WAYS];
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
        store(blk, _mm_xor_si128(x[0], iv));
        iv = next_iv;
    }
    for (; len > 0; len -= 16, blk += 16) {
        __m128i c = load(blk), x = _mm_xor_si128(c, load(keys));
        for (int i = 1; i < NR; i++)
            x = _mm_aesdec_si128(x, load(keys + 16 * i));
        store(blk, _mm_xor_si128(_mm_aesdeclast_si128(x, load(keys + 16 * NR)), iv));
        iv = c;
    }
    store(ctx->iv, iv);
}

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

AESNI_TARGET void aes_ni_prepare(AESContext *ctx) {
    int nr = ctx->rounds;
    for (int i = 0; i < 4 * (nr + 1); i++)
        put_uint32_be(ctx->hw_enc + 4 * i, ctx->enc[i]);
    store(ctx->hw_dec, load(ctx->hw_enc + 16 * nr));
    for (int r = 1; r < nr; r++)
        store(ctx->hw_dec + 16 * r, _mm_aesimc_si128(load(ctx->hw_enc + 16 * (nr - r))));
    store(ctx->hw_dec + 16 * nr, load(ctx->hw_enc));
}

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
void aes_ni_decrypt_block(AESContext *ctx, unsigned char *blk) { AESNI_DISPATCH(decrypt_one, ctx, blk) }

#else

void aes_ni_prepare(AESContext *) { std::abort(); }
void aes_ni_encrypt_cbc(AESContext *, unsigned char *, int) { std::abort(); }
void aes_ni_decrypt_cbc(AESContext *, unsigned char *, int) { std::abort(); }
void aes_ni_encrypt_block(AESContext *, unsigned char *) { std::abort(); }
void aes_ni_decrypt_block(AESContext *, unsigned char *) { std::abort(); }

#endif
