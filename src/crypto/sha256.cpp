/*
 * Computes 32-byte digests from data given in pieces or at once. The context carries the chaining
 * value, a partial block, its fill count and the total byte count from sha256_init through any
 * number of sha256_add calls to sha256_final, which feeds its padding through sha256_add as well.
 * Block work goes through sha256_blocks, which selects the hardware or portable routine per call;
 * the two share the round constants and must update h identically.
 */
#include "crypto/sha256.h"

#include "base/misc.h"
#include "crypto/cpufeatures.h"
#include "crypto/hashfeed.h"

// The 16-byte alignment is required: the hardware code reads four constants at a time with an
// aligned load, which faults on a misaligned address.
alignas(16) const uint32_t sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {
// n must be 1 to 31, as a shift by 32 would be undefined.
inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

void sha256_blocks_portable(uint32_t *h, const unsigned char *p, size_t nblocks) {
    const uint32_t *K = sha256_round_constants;
    // Sixteen words are enough because each new word depends only on the previous sixteen. At t =
    // 16, slot 0 still holds word 0 and gains terms from slots 14, 9 and 1, which are words t-2,
    // t-7 and t-15.
    uint32_t w[16];
    while (nblocks--) {
        for (int i = 0; i < 16; i++)
            w[i] = get_uint32_be(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // The schedule is a rolling window of sixteen words; eight rounds per
        // loop with the variables renamed instead of moved.
#define SCHED(t)                                                                                                   \
    (SCHEDULE ? (w[(t)&15] += (ror(w[((t) + 14) & 15], 17) ^ ror(w[((t) + 14) & 15], 19) ^ (w[((t) + 14) & 15] >> 10)) + \
                             w[((t) + 9) & 15] +                                                                     \
                             (ror(w[((t) + 1) & 15], 7) ^ ror(w[((t) + 1) & 15], 18) ^ (w[((t) + 1) & 15] >> 3)))    \
              : w[(t)&15])
// Only d and h change; the other six roles shift by renaming. SCHED(t) must appear once, since in
// the later rounds it updates w in place. The parameter h is a working variable, which is why
// callers pass hh: outside the macro, h is the chaining array.
#define ROUND(a, b, c, d, e, f, g, h, t)                                                                           \
    do {                                                                                                           \
        uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + (g ^ (e & (f ^ g))) + K[(t)] + SCHED(t);          \
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) | (c & (a | b)));                           \
        d += t1;                                                                                                   \
        h = t1 + t2;                                                                                               \
    } while (0)
// After eight rounds each name is back in its starting role, so a loop can repeat the same text.
// The rounds must run in ascending t, as each schedule word builds on earlier ones.
#define EIGHT(t)                                                                                                   \
    ROUND(a, b, c, d, e, f, g, hh, t);                                                                             \
    ROUND(hh, a, b, c, d, e, f, g, t + 1);                                                                         \
    ROUND(g, hh, a, b, c, d, e, f, t + 2);                                                                         \
    ROUND(f, g, hh, a, b, c, d, e, t + 3);                                                                         \
    ROUND(e, f, g, hh, a, b, c, d, t + 4);                                                                         \
    ROUND(d, e, f, g, hh, a, b, c, t + 5);                                                                         \
    ROUND(c, d, e, f, g, hh, a, b, t + 6);                                                                         \
    ROUND(b, c, d, e, f, g, hh, a, t + 7)
        {
            // Rounds 0 to 15 use the message words as loaded. The constant is scoped to this
            // block, so the same macros expand without the schedule here and with it below.
            constexpr bool SCHEDULE = false;
            EIGHT(0);
            EIGHT(8);
        }
        {
            constexpr bool SCHEDULE = true;
            for (int t = 16; t < 64; t += 8) {
                EIGHT(t);
            }
        }
#undef EIGHT
#undef ROUND
#undef SCHED
        // Adding the block's input value to the round output keeps the step from being run
        // backwards from its result.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
        p += 64;
    }
    // The schedule is derived from the message, which may be secret, such as a key.
    mem_wipe(w, sizeof(w));
}

void sha256_blocks(uint32_t *h, const unsigned char *data, size_t nblocks) {
    if (sha256_use_hardware())
        sha256_blocks_shani(h, data, nblocks);
    else
        sha256_blocks_portable(h, data, nblocks);
}

void sha256_init(SHA256Context *ctx) {
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; i++)
        ctx->h[i] = iv[i];
    ctx->fill = 0;
    ctx->length = 0;
}

void sha256_add(SHA256Context *ctx, const void *data, size_t len) {
    // An empty piece leaves the context untouched and data unread.
    if (!len)
        return;
    ctx->length += len;
    // The callback's n counts 64-byte blocks, not bytes.
    hash_feed(ctx->block, ctx->fill, data, len,
              [ctx](const unsigned char *b, size_t n) { sha256_blocks(ctx->h, b, n); });
}

void sha256_final(SHA256Context *ctx, unsigned char *digest) {
    // Must be read before sha256_add below counts the padding as well. For a 3-byte message it is
    // 24, so the last length byte is 0x18.
    uint64_t bits = ctx->length << 3;
    unsigned char pad[72] = {0x80};
    // fill must be below 64 here. At 55 one padding byte suffices, as 55 + 1 + 8 = 64; at 56 the
    // length needs another block, so padlen is 64 and the total is 128. Either way the input ends
    // on a block boundary and the last block is hashed before h is read.
    size_t padlen = (ctx->fill < 56) ? 56 - ctx->fill : 120 - ctx->fill;
    for (int i = 0; i < 8; i++)
        pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_add(ctx, pad, padlen + 8);
    // Writing by shifts of the word value gives the same digest bytes on any host byte order.
    for (int i = 0; i < 8; i++)
        put_uint32_be(digest + 4 * i, ctx->h[i]);
    mem_wipe(ctx, sizeof(*ctx));
}

void sha256_once(const void *data, size_t len, unsigned char *digest) {
    SHA256Context ctx;
    sha256_init(&ctx);
    sha256_add(&ctx, data, len);
    sha256_final(&ctx, digest);
}
