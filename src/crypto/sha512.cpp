/*
 * Provides SHA-512 and SHA-384 over one context type and one portable block function. The two
 * differ only in the starting chaining value and in how many bytes finish writes out, so data for
 * both goes through sha512_add. A context runs from an init, through any number of adds, to the
 * final call of the same variant; finish then wipes it, and another init is needed before reuse.
 * The byte count spans two 64-bit halves because the padding carries a 128-bit length.
 */
#include "crypto/sha512.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/hashfeed.h"

namespace {

// One constant per round, indexed directly by t; the table is private to this code.
const uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// n must be 1 to 63, since shifting a 64-bit value by 64 is undefined.
inline uint64_t ror(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint64_t be64(const unsigned char *p) {
    // The first four bytes form the high half. The cast must come before the shift, as a 32-bit
    // value cannot be shifted by 32.
    return (uint64_t(get_uint32_be(p)) << 32) | get_uint32_be(p + 4);
}

// Consumes nblocks blocks of 128 bytes and updates h in place; with zero blocks h stays as it was.
// p needs no alignment, because the words are assembled through get_uint32_be.
void sha512_blocks(uint64_t *h, const unsigned char *p, size_t nblocks) {
    // A rolling window: from round 16 on, slot t & 15 holds word t-16 and is replaced by word t.
    // At t = 17 it adds terms from slots 15, 10 and 2, which are words 15, 10 and 2, to slot 1.
    uint64_t w[16];
    while (nblocks--) {
        for (int i = 0; i < 16; i++)
            w[i] = be64(p + 8 * i);
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // Eight rounds per loop with the variables renamed instead of moved.
#define SCHED(t)                                                                                                   \
    (SCHEDULE ? (w[(t) & 15] += (ror(w[((t) + 14) & 15], 19) ^ ror(w[((t) + 14) & 15], 61) ^ (w[((t) + 14) & 15] >> 6)) +   \
                            w[((t) + 9) & 15] +                                                                      \
                            (ror(w[((t) + 1) & 15], 1) ^ ror(w[((t) + 1) & 15], 8) ^ (w[((t) + 1) & 15] >> 7)))      \
              : w[(t) & 15])
// The expression g ^ (e & (f ^ g)) takes f where e has a set bit and g elsewhere; the one in t2 is
// the majority of a, b and c. d must receive t1 before h is overwritten only in the sense that
// both use the same t1; neither reads the other's new value.
#define ROUND(a, b, c, d, e, f, g, h, t)                                                                           \
    do {                                                                                                           \
        uint64_t t1 = h + (ror(e, 14) ^ ror(e, 18) ^ ror(e, 41)) + (g ^ (e & (f ^ g))) + K[(t)] + SCHED(t);          \
        uint64_t t2 = (ror(a, 28) ^ ror(a, 34) ^ ror(a, 39)) + ((a & b) | (c & (a | b)));                          \
        d += t1;                                                                                                   \
        h = t1 + t2;                                                                                               \
    } while (0)
// Each line shifts the roles by one name, so what ROUND stores as h is the next line's a. Eight
// lines complete the cycle and restore the original order.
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
            // With SCHEDULE false, SCHED(t) is a plain read, so these two passes consume the
            // sixteen loaded words and leave the window intact for the expansion.
            constexpr bool SCHEDULE = false;
            for (int t = 0; t < 16; t += 8) {
                EIGHT(t);
            }
        }
        {
            constexpr bool SCHEDULE = true;
            // Eight passes, t = 16 to 72, cover rounds 16 to 79. The step must stay at 8 to match
            // EIGHT, or rounds would be repeated or skipped.
            for (int t = 16; t < 80; t += 8) {
                EIGHT(t);
            }
        }
#undef EIGHT
#undef ROUND
#undef SCHED
        // The sums wrap modulo 2^64, and the result is the chaining value the next block starts
        // from.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
        p += 128;
    }
    // One wipe after the loop is enough, since each block overwrites all sixteen words of the one
    // before.
    mem_wipe(w, sizeof(w));
}

}  // namespace

void sha512_init(SHA512Context *ctx) {
    static const uint64_t iv[8] = {
        0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
        0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
    };
    std::memcpy(ctx->h, iv, sizeof(iv));
    ctx->fill = 0;
    ctx->length_hi = ctx->length_lo = 0;
}

void sha512_add(SHA512Context *ctx, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Returning early leaves the count and buffer as they are, so a null data pointer with zero
    // length is not read.
    if (!len)
        return;
    uint64_t old = ctx->length_lo;
    ctx->length_lo += len;
    // Unsigned addition wraps, so a sum below the old value means a carry. With old at 2^64 - 1
    // and len 2, length_lo becomes 1 and length_hi goes up by one.
    if (ctx->length_lo < old)
        ctx->length_hi++;
    hash_feed(ctx->block, ctx->fill, p, len,
              [ctx](const unsigned char *b, size_t n) { sha512_blocks(ctx->h, b, n); });
}

namespace {

// Padding and length, then the first outlen bytes of the chaining value.
void finish(SHA512Context *ctx, unsigned char *digest, int outlen) {
    // Multiplies the 128-bit byte count by 8; the three bits shifted out of the low half move into
    // the high half. For 2^61 bytes, lo is 0 and hi is 1. Both are taken before sha512_add changes
    // the count.
    uint64_t hi = (ctx->length_hi << 3) | (ctx->length_lo >> 61), lo = ctx->length_lo << 3;
    // 144 bytes cover the worst case of 128 padding bytes plus the 16-byte length. Beyond the
    // leading 0x80 the array is zero.
    unsigned char pad[144] = {0x80};
    // With fill 111, 111 + 1 + 16 = 128 closes the current block. With fill 112 the length no
    // longer fits, so padlen is 128 and 112 + 128 + 16 = 256 ends a second one.
    size_t padlen = (ctx->fill < 112) ? 112 - ctx->fill : 240 - ctx->fill;
    for (int i = 0; i < 8; i++) {
        pad[padlen + i] = uint8_t(hi >> (56 - 8 * i));
        pad[padlen + 8 + i] = uint8_t(lo >> (56 - 8 * i));
    }
    sha512_add(ctx, pad, padlen + 16);
    // The output length must be a multiple of 8, as whole words are written: 64 gives eight words,
    // while 48 gives six and leaves the last two out of the digest.
    for (int i = 0; i < outlen / 8; i++) {
        put_uint32_be(digest + 8 * i, uint32_t(ctx->h[i] >> 32));
        put_uint32_be(digest + 8 * i + 4, uint32_t(ctx->h[i]));
    }
    // The chaining value and buffered message bytes would otherwise stay in the caller's memory.
    mem_wipe(ctx, sizeof(*ctx));
}

}  // namespace

// digest must have room for SHA512_LEN bytes.
void sha512_final(SHA512Context *ctx, unsigned char *digest) { finish(ctx, digest, SHA512_LEN); }

void sha512_once(const void *data, size_t len, unsigned char *digest) {
    SHA512Context ctx;
    sha512_init(&ctx);
    sha512_add(&ctx, data, len);
    sha512_final(&ctx, digest);
}

// Pair this with sha384_final. The context does not record its variant, so ending with
// sha512_final would give 64 bytes that are neither hash.
void sha384_init(SHA512Context *ctx) {
    static const uint64_t iv[8] = {
        0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
        0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
    };
    std::memcpy(ctx->h, iv, sizeof(iv));
    ctx->fill = 0;
    ctx->length_hi = ctx->length_lo = 0;
}

void sha384_final(SHA512Context *ctx, unsigned char *digest) { finish(ctx, digest, SHA384_LEN); }

// The context is local and is wiped by sha384_final, so no hash state outlives the call; only the
// digest does.
void sha384_once(const void *data, size_t len, unsigned char *digest) {
    SHA512Context ctx;
    sha384_init(&ctx);
    sha512_add(&ctx, data, len);
    sha384_final(&ctx, digest);
}
