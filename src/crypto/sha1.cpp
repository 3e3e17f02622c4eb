/*
 * Turns a byte stream into a 20-byte digest. sha1_init loads the starting chaining value, sha1_add
 * counts bytes and lets hash_feed hand blocks to sha1_blocks, and sha1_final pads, writes the
 * digest and wipes the context, which then needs sha1_init before reuse. sha1_blocks chooses
 * between hardware and portable code on each call, so both must leave the same five words in h.
 * sha1_compress reaches the same block code without a context.
 */
#include "crypto/sha1.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/hashfeed.h"
#include "crypto/cpufeatures.h"

namespace {
// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void sha1_blocks_portable(uint32_t *h, const unsigned char *p, size_t nblocks) {
    uint32_t w[16];
    while (nblocks--) {
        for (int i = 0; i < 16; i++)
            w[i] = get_uint32_be(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

        // The schedule is a rolling window of sixteen words; five rounds at a
        // time with the variables renamed instead of moved.
#define W(t) ((t) < 16 ? w[(t)] : (w[(t)&15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1)))
// W(t) must be expanded exactly once per round, because from t = 16 on it overwrites its own slot.
// At t = 16 the indices 13, 8, 2 and 0 hold the words of rounds t-3, t-8, t-14 and t-16. f is also
// read before b is rotated.
#define R(a, b, c, d, e, f, k, t)                                                                                  \
    do {                                                                                                           \
        e += rol(a, 5) + (f) + (k) + W(t);                                                                         \
        b = rol(b, 30);                                                                                            \
    } while (0)
// Bitwise choice: a set bit in b takes the bit of c, a clear one that of d.
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority of the three inputs.
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Five renamings bring each variable back to its own role, so the next FIVE can start from the
// same order.
#define FIVE(F, k, t)                                                                                              \
    R(a, b, c, d, e, F(b, c, d), k, (t));                                                                          \
    R(e, a, b, c, d, F(a, b, c), k, (t) + 1);                                                                      \
    R(d, e, a, b, c, F(e, a, b), k, (t) + 2);                                                                      \
    R(c, d, e, a, b, F(d, e, a), k, (t) + 3);                                                                      \
    R(b, c, d, e, a, F(c, d, e), k, (t) + 4)
        FIVE(F1, 0x5a827999, 0);
        FIVE(F1, 0x5a827999, 5);
        FIVE(F1, 0x5a827999, 10);
        FIVE(F1, 0x5a827999, 15);
        FIVE(F2, 0x6ed9eba1, 20);
        FIVE(F2, 0x6ed9eba1, 25);
        FIVE(F2, 0x6ed9eba1, 30);
        FIVE(F2, 0x6ed9eba1, 35);
        FIVE(F3, 0x8f1bbcdc, 40);
        FIVE(F3, 0x8f1bbcdc, 45);
        FIVE(F3, 0x8f1bbcdc, 50);
        FIVE(F3, 0x8f1bbcdc, 55);
        FIVE(F2, 0xca62c1d6, 60);
        FIVE(F2, 0xca62c1d6, 65);
        FIVE(F2, 0xca62c1d6, 70);
        FIVE(F2, 0xca62c1d6, 75);
#undef FIVE
#undef F1
#undef F2
#undef F3
#undef R
#undef W
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        p += 64;
    }
    mem_wipe(w, sizeof(w));
}

void sha1_blocks(uint32_t *h, const unsigned char *data, size_t nblocks) {
    if (sha1_use_hardware())
        sha1_blocks_shani(h, data, nblocks);
    else
        sha1_blocks_portable(h, data, nblocks);
}

// Storing the words big-endian cancels the big-endian load in the block code, so w reaches the
// rounds unchanged on any host.
void sha1_compress(uint32_t *h, const uint32_t *w) {
    unsigned char block[64];
    for (int i = 0; i < 16; i++)
        put_uint32_be(block + 4 * i, w[i]);
    sha1_blocks(h, block, 1);
    mem_wipe(block, sizeof(block));
}

void sha1_init(SHA1Context *ctx) {
    ctx->h[0] = 0x67452301;
    ctx->h[1] = 0xefcdab89;
    ctx->h[2] = 0x98badcfe;
    ctx->h[3] = 0x10325476;
    ctx->h[4] = 0xc3d2e1f0;
    ctx->fill = 0;
    ctx->length = 0;
}

void sha1_add(SHA1Context *ctx, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (!len)
        return;
    ctx->length += len;
    hash_feed(ctx->block, ctx->fill, p, len,
              [ctx](const unsigned char *b, size_t n) { sha1_blocks(ctx->h, b, n); });
}

void sha1_final(SHA1Context *ctx, unsigned char *digest) {
    // Taken before the padding goes through sha1_add, which would count the padding bytes too.
    uint64_t bits = ctx->length << 3;
    unsigned char pad[72] = {0x80};
    // Padding ends 8 bytes short of a block boundary. With fill 3 it is 53 bytes, and 3 + 53 + 8 =
    // 64; with fill 56 the length no longer fits, so it is 64 bytes and spills into a second
    // block. That worst case plus the length fills pad's 72 bytes exactly.
    size_t padlen = (ctx->fill < 56) ? 56 - ctx->fill : 120 - ctx->fill;
    for (int i = 0; i < 8; i++)
        pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
    sha1_add(ctx, pad, padlen + 8);
    for (int i = 0; i < 5; i++)
        put_uint32_be(digest + 4 * i, ctx->h[i]);
    mem_wipe(ctx, sizeof(*ctx));
}

void sha1_once(const void *data, size_t len, unsigned char *digest) {
    SHA1Context ctx;
    sha1_init(&ctx);
    sha1_add(&ctx, data, len);
    sha1_final(&ctx, digest);
}
