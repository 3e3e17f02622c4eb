#include "crypto/sha1.h"

#include <cstring>

#include "core/misc.h"
#include "crypto/cpufeatures.h"

namespace {
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void sha1_blocks_portable(uint32_t *h, const unsigned char *p, size_t nblocks) {
    while (nblocks--) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = get_uint32_be(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

        // The schedule is kept as a rolling window of sixteen words.
#define W(t) (t < 16 ? w[t] : (w[t & 15] = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1)))
#define R(t, f, k)                                                                                                 \
    do {                                                                                                           \
        uint32_t tmp = rol(a, 5) + (f) + e + (k) + W(t);                                                           \
        e = d;                                                                                                     \
        d = c;                                                                                                     \
        c = rol(b, 30);                                                                                            \
        b = a;                                                                                                     \
        a = tmp;                                                                                                   \
    } while (0)
        for (int t = 0; t < 20; t++)
            R(t, d ^ (b & (c ^ d)), 0x5a827999);
        for (int t = 20; t < 40; t++)
            R(t, b ^ c ^ d, 0x6ed9eba1);
        for (int t = 40; t < 60; t++)
            R(t, (b & c) | (d & (b | c)), 0x8f1bbcdc);
        for (int t = 60; t < 80; t++)
            R(t, b ^ c ^ d, 0xca62c1d6);
#undef R
#undef W
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        p += 64;
        mem_wipe(w, sizeof(w));
    }
}

void sha1_blocks(uint32_t *h, const unsigned char *data, size_t nblocks) {
    if (sha1_use_hardware())
        sha1_blocks_shani(h, data, nblocks);
    else
        sha1_blocks_portable(h, data, nblocks);
}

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
    if (ctx->fill) {
        size_t take = 64 - ctx->fill;
        if (take > len)
            take = len;
        std::memcpy(ctx->block + ctx->fill, p, take);
        ctx->fill += unsigned(take);
        p += take;
        len -= take;
        if (ctx->fill < 64)
            return;
        sha1_blocks(ctx->h, ctx->block, 1);
        ctx->fill = 0;
    }
    if (len >= 64) {
        sha1_blocks(ctx->h, p, len / 64);
        p += len & ~size_t(63);
        len &= 63;
    }
    if (len)
        std::memcpy(ctx->block, p, len);
    ctx->fill = unsigned(len);
}

void sha1_final(SHA1Context *ctx, unsigned char *digest) {
    uint64_t bits = ctx->length << 3;
    unsigned char pad[72] = {0x80};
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
