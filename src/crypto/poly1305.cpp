/*
 * Computes the authenticator with one of two limb layouts, 26-bit or 44-bit, chosen once in
 * poly1305_init. Updates gather input into 16-byte blocks and hand whole ones to run_blocks, which
 * prefers the widest vector routine and leaves the remainder to scalar code. The flags set at init
 * say how r and h are to be read, so they must stay fixed until poly1305_final, which pads,
 * reduces, adds s and wipes. A context needs a new init after that.
 */
#include "crypto/poly1305.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/cpufeatures.h"

namespace {

// Assembled byte by byte, so p needs no alignment and the result does not depend on the host's
// byte order.
inline uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// hibit is 1 for whole message blocks (the 2^128 term) and 0 for the padded
// last block, which carries its own 1 byte.
namespace radix26 {

void init(Poly1305 *p, const unsigned char *k) {
    // r clamped as the standard says, split into five 26-bit limbs.
    p->r[0] = le32(k) & 0x3ffffff;
    // Limb i starts at bit 26 * i. Here byte 3 is bit 24 and the shift by 2 reaches bit 26. The
    // masks do the clamping as well as the cut: 0x3ffff03 clears limb bits 2 to 7, which are bits
    // 28 to 33 of r.
    p->r[1] = (le32(k + 3) >> 2) & 0x3ffff03;
    p->r[2] = (le32(k + 6) >> 4) & 0x3ffc0ff;
    p->r[3] = (le32(k + 9) >> 6) & 0x3f03fff;
    p->r[4] = (le32(k + 12) >> 8) & 0x00fffff;
    for (auto &h : p->h)
        h = 0;
}

// a * b mod 2^130 - 5, partly reduced (limbs a little over 26 bits at most).
void mul(const uint32_t *a, const uint32_t *b, uint32_t *out) {
    // Products are collected by weight. From i + j = 5 upwards the weight holds a factor 2^130,
    // which equals 5, so a[3] * b[4] goes to column 2 times 5.
    uint64_t d[5] = {};
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            uint64_t t = uint64_t(a[i]) * b[j];
            if (i + j >= 5)
                d[i + j - 5] += 5 * t;
            else
                d[i + j] += t;
        }
    uint64_t c = 0;
    for (int i = 0; i < 5; i++) {
        d[i] += c;
        c = d[i] >> 26;
        out[i] = uint32_t(d[i] & 0x3ffffff);
    }
    // The top column has no terms multiplied by 5, so c stays below 2^29 and c * 5 fits in 32
    // bits.
    out[0] += uint32_t(c * 5);
    out[1] += out[0] >> 26;
    out[0] &= 0x3ffffff;
}

// rpow[k] holds r^(k + 1), so an exponent is always one more than its index. The vector code
// relies on this.
void powers(Poly1305 *p) {
    for (int i = 0; i < 5; i++)
        p->rpow[0][i] = uint32_t(p->r[i]);
    for (int k = 1; k < 8; k++)
        mul(p->rpow[k - 1], p->rpow[0], p->rpow[k]);
}

void blocks(Poly1305 *p, const unsigned char *m, size_t n, uint32_t hibit) {
    const uint32_t r0 = uint32_t(p->r[0]), r1 = uint32_t(p->r[1]), r2 = uint32_t(p->r[2]), r3 = uint32_t(p->r[3]),
                   r4 = uint32_t(p->r[4]);
    // The limbs of r are at most 26 bits, so five times a limb still fits in 32 bits.
    const uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
    uint32_t h0 = uint32_t(p->h[0]), h1 = uint32_t(p->h[1]), h2 = uint32_t(p->h[2]), h3 = uint32_t(p->h[3]),
             h4 = uint32_t(p->h[4]);
    for (; n; n--, m += 16) {
        // Adds the block to h in 26-bit pieces. The top piece starts at bit 104, so hibit shifted
        // by 24 lands on bit 128.
        h0 += le32(m) & 0x3ffffff;
        h1 += (le32(m + 3) >> 2) & 0x3ffffff;
        h2 += (le32(m + 6) >> 4) & 0x3ffffff;
        h3 += (le32(m + 9) >> 6) & 0x3ffffff;
        h4 += (le32(m + 12) >> 8) | (hibit << 24);
        // The limbs above 2^130 come back multiplied by 5 (2^130 = 5).
        uint64_t d0 = uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
        uint64_t d1 = uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 + uint64_t(h4) * s2;
        uint64_t d2 = uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 + uint64_t(h4) * s3;
        uint64_t d3 = uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 + uint64_t(h4) * s4;
        uint64_t d4 = uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 + uint64_t(h4) * r0;
        uint32_t c;
        // One carry pass brings the columns back to about 26 bits, so that the next block's
        // products cannot overflow 64 bits.
        c = uint32_t(d0 >> 26), h0 = uint32_t(d0) & 0x3ffffff;
        d1 += c, c = uint32_t(d1 >> 26), h1 = uint32_t(d1) & 0x3ffffff;
        d2 += c, c = uint32_t(d2 >> 26), h2 = uint32_t(d2) & 0x3ffffff;
        d3 += c, c = uint32_t(d3 >> 26), h3 = uint32_t(d3) & 0x3ffffff;
        d4 += c, c = uint32_t(d4 >> 26), h4 = uint32_t(d4) & 0x3ffffff;
        // What leaves limb 4 weighs 2^130 and returns to limb 0 as 5. The last carry can leave h1
        // slightly over 26 bits, which the next round and finish both accept.
        h0 += c * 5, c = h0 >> 26, h0 &= 0x3ffffff;
        h1 += c;
    }
    p->h[0] = h0, p->h[1] = h1, p->h[2] = h2, p->h[3] = h3, p->h[4] = h4;
}

// The full reduction mod 2^130 - 5, then h + s mod 2^128 as 4 words.
void finish(Poly1305 *p, uint32_t *out) {
    uint32_t h0 = uint32_t(p->h[0]), h1 = uint32_t(p->h[1]), h2 = uint32_t(p->h[2]), h3 = uint32_t(p->h[3]),
             h4 = uint32_t(p->h[4]), c;
    // The pass starts at h1 because that is the limb the block routines may leave oversized; the
    // carry then goes once round through h4 and h0.
    c = h1 >> 26, h1 &= 0x3ffffff;
    h2 += c, c = h2 >> 26, h2 &= 0x3ffffff;
    h3 += c, c = h3 >> 26, h3 &= 0x3ffffff;
    h4 += c, c = h4 >> 26, h4 &= 0x3ffffff;
    h0 += c * 5, c = h0 >> 26, h0 &= 0x3ffffff;
    h1 += c;
    // g = h + 5 - 2^130; take g when it does not borrow (h >= p), by mask.
    uint32_t g0 = h0 + 5;
    c = g0 >> 26, g0 &= 0x3ffffff;
    uint32_t g1 = h1 + c;
    c = g1 >> 26, g1 &= 0x3ffffff;
    uint32_t g2 = h2 + c;
    c = g2 >> 26, g2 &= 0x3ffffff;
    uint32_t g3 = h3 + c;
    c = g3 >> 26, g3 &= 0x3ffffff;
    // For h = 2^130 - 5, adding 5 carries through all the limbs and g4 becomes 0, so g, which is
    // zero, is taken. For h one smaller there is no carry, g4 wraps to 0xffffffff, take_g becomes
    // 0 and h is kept.
    uint32_t g4 = h4 + c - (1u << 26);
    uint32_t take_g = (g4 >> 31) - 1;  // all ones when g4 did not go negative
    h0 = (h0 & ~take_g) | (g0 & take_g);
    h1 = (h1 & ~take_g) | (g1 & take_g);
    h2 = (h2 & ~take_g) | (g2 & take_g);
    h3 = (h3 & ~take_g) | (g3 & take_g);
    h4 = (h4 & ~take_g) | (g4 & take_g);
    // Repacks 26-bit limbs into 32-bit words: w0 takes 26 bits of h0 and 6 of h1, w1 the other 20
    // of h1 and 12 of h2, and so on. The top two bits of h4 are shifted out, which is the
    // reduction mod 2^128.
    uint32_t w0 = h0 | (h1 << 26), w1 = (h1 >> 6) | (h2 << 20), w2 = (h2 >> 12) | (h3 << 14), w3 = (h3 >> 18) | (h4 << 8);
    // The high half of f carries into the next word; the carry out of the last word is dropped,
    // also mod 2^128.
    uint64_t f = uint64_t(w0) + p->s[0];
    out[0] = uint32_t(f);
    f = uint64_t(w1) + p->s[1] + (f >> 32);
    out[1] = uint32_t(f);
    f = uint64_t(w2) + p->s[2] + (f >> 32);
    out[2] = uint32_t(f);
    f = uint64_t(w3) + p->s[3] + (f >> 32);
    out[3] = uint32_t(f);
}

}  // namespace radix26

#ifdef __SIZEOF_INT128__
namespace radix44 {

using u128 = unsigned __int128;
// Limbs of 44, 44 and 42 bits make up 130 bits.
constexpr uint64_t M44 = (uint64_t(1) << 44) - 1, M42 = (uint64_t(1) << 42) - 1;

void init(Poly1305 *p, const unsigned char *k) {
    // Clamping is done on the two 64-bit halves, before the split, so the limb masks below only
    // cut widths.
    uint64_t t0 = le64(k) & 0x0ffffffc0fffffffULL, t1 = le64(k + 8) & 0x0ffffffc0ffffffcULL;
    p->r[0] = t0 & M44;
    // The middle limb straddles the halves: 20 bits from the top of t0 and 24 from the bottom of
    // t1.
    p->r[1] = ((t0 >> 44) | (t1 << 20)) & M44;
    p->r[2] = (t1 >> 24) & M42;
    for (auto &h : p->h)
        h = 0;
}

void blocks(Poly1305 *p, const unsigned char *m, size_t n, uint32_t hibit) {
    const uint64_t r0 = p->r[0], r1 = p->r[1], r2 = p->r[2];
    // Limb 2 stops at 2^130 (bit 42 of it); 2^132 = 4 * 5 = 20 mod p.
    const uint64_t s1 = r1 * 20, s2 = r2 * 20;
    uint64_t h0 = p->h[0], h1 = p->h[1], h2 = p->h[2];
    for (; n; n--, m += 16) {
        uint64_t t0 = le64(m), t1 = le64(m + 8);
        h0 += t0 & M44;
        h1 += ((t0 >> 44) | (t1 << 20)) & M44;
        // Limb 2 starts at bit 88, so the 2^128 term is its bit 40, just above the 40 message
        // bits.
        h2 += ((t1 >> 24) & M42) | (uint64_t(hibit) << 40);
        u128 d0 = u128(h0) * r0 + u128(h1) * s2 + u128(h2) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s2;
        u128 d2 = u128(h0) * r2 + u128(h1) * r1 + u128(h2) * r0;
        uint64_t c = uint64_t(d0 >> 44);
        h0 = uint64_t(d0) & M44;
        d1 += c;
        c = uint64_t(d1 >> 44);
        h1 = uint64_t(d1) & M44;
        d2 += c;
        c = uint64_t(d2 >> 42);
        h2 = uint64_t(d2) & M42;
        // The carry out of limb 2 is taken at 2^130, not 2^132, so it folds back with 5 rather
        // than 20.
        h0 += c * 5;
        c = h0 >> 44;
        h0 &= M44;
        h1 += c;
    }
    p->h[0] = h0, p->h[1] = h1, p->h[2] = h2;
}

// a * b, partly reduced, for the table of powers.
void mul(const uint64_t *a, const uint64_t *b, uint64_t *out) {
    // The same columns and carries as in blocks, with the factors 20 recomputed because b varies
    // from call to call.
    uint64_t s1 = b[1] * 20, s2 = b[2] * 20;
    u128 d0 = u128(a[0]) * b[0] + u128(a[1]) * s2 + u128(a[2]) * s1;
    u128 d1 = u128(a[0]) * b[1] + u128(a[1]) * b[0] + u128(a[2]) * s2;
    u128 d2 = u128(a[0]) * b[2] + u128(a[1]) * b[1] + u128(a[2]) * b[0];
    uint64_t c = uint64_t(d0 >> 44);
    out[0] = uint64_t(d0) & M44;
    d1 += c;
    c = uint64_t(d1 >> 44);
    out[1] = uint64_t(d1) & M44;
    d2 += c;
    c = uint64_t(d2 >> 42);
    out[2] = uint64_t(d2) & M42;
    out[0] += c * 5;
    out[1] += out[0] >> 44;
    out[0] &= M44;
}

// As in the 26-bit version, rpow44[k] holds r^(k + 1).
void powers(Poly1305 *p) {
    for (int i = 0; i < 3; i++)
        p->rpow44[0][i] = p->r[i];
    for (int k = 1; k < 8; k++)
        mul(p->rpow44[k - 1], p->rpow44[0], p->rpow44[k]);
}

void finish(Poly1305 *p, uint32_t *out) {
    uint64_t h0 = p->h[0], h1 = p->h[1], h2 = p->h[2], c;
    // Goes round twice, because the 5 folded into h0 by the first pass can ripple up through limbs
    // that are already full.
    c = h1 >> 44, h1 &= M44;
    h2 += c, c = h2 >> 42, h2 &= M42;
    h0 += c * 5, c = h0 >> 44, h0 &= M44;
    h1 += c, c = h1 >> 44, h1 &= M44;
    h2 += c, c = h2 >> 42, h2 &= M42;
    h0 += c * 5, c = h0 >> 44, h0 &= M44;
    h1 += c;
    // g = h + 5 - 2^130, taken by mask when it does not borrow.
    uint64_t g0 = h0 + 5;
    c = g0 >> 44, g0 &= M44;
    uint64_t g1 = h1 + c;
    c = g1 >> 44, g1 &= M44;
    uint64_t g2 = h2 + c - (uint64_t(1) << 42);
    uint64_t take_g = (g2 >> 63) - 1;
    h0 = (h0 & ~take_g) | (g0 & take_g);
    h1 = (h1 & ~take_g) | (g1 & take_g);
    h2 = (h2 & ~take_g) | (g2 & take_g);
    // lo takes 44 bits of h0 and 20 of h1; hi takes the other 24 of h1 and 40 of h2. The two bits
    // of h2 above 2^128 fall off the top.
    uint64_t lo = h0 | (h1 << 44), hi = (h1 >> 20) | (h2 << 24);
    u128 f = u128(lo) + (uint64_t(p->s[0]) | (uint64_t(p->s[1]) << 32));
    lo = uint64_t(f);
    hi = hi + (uint64_t(p->s[2]) | (uint64_t(p->s[3]) << 32)) + uint64_t(f >> 64);
    out[0] = uint32_t(lo), out[1] = uint32_t(lo >> 32), out[2] = uint32_t(hi), out[3] = uint32_t(hi >> 32);
}

}  // namespace radix44
#endif

// Sends n blocks through the widest usable routine first and the rest through narrower ones. Only
// the scalar routines receive hibit, since the vector loaders set the 2^128 bit themselves. That
// holds because the one call with hibit 0, from poly1305_final, passes a single block, too few for
// a vector path.
void run_blocks(Poly1305 *p, const unsigned char *m, size_t n, uint32_t hibit) {
#ifdef __SIZEOF_INT128__
    if (p->ifma && n >= 8) {
        if (!p->powers_ready) {
            radix44::powers(p);  // only for messages long enough to use them
            p->powers_ready = true;
        }
        // Rounds down to a multiple of 8: of 13 blocks, 8 go to the vector code and 5 to the
        // scalar 44-bit code, which uses the same h.
        size_t k = n & ~size_t(7);
        poly1305_blocks_ifma(p->h, p->rpow44, m, k);
        m += 16 * k;
        n -= k;
        if (!n)
            return;
    }
#endif
    // powers_ready serves both tables. This works because ifma and vector are never set together,
    // so a context fills only one of them.
    if (p->vector && n >= 4 && !p->powers_ready) {
        radix26::powers(p);  // only for messages long enough to use them
        p->powers_ready = true;
    }
    // The two 26-bit vector routines and radix26::blocks share one form of h and can follow one
    // another: 13 blocks split into 8, 4 and 1.
    if (p->vector && n >= 8 && poly1305_use_avx512()) {
        size_t k = n & ~size_t(7);
        poly1305_blocks_avx512(p->h, p->rpow, m, k);
        m += 16 * k;
        n -= k;
    }
    if (p->vector && n >= 4) {
        size_t k = n & ~size_t(3);
        poly1305_blocks_avx2(p->h, p->rpow, m, k);
        m += 16 * k;
        n -= k;
        if (!n)
            return;
    }
#ifdef __SIZEOF_INT128__
    if (p->radix44)
        return radix44::blocks(p, m, n, hibit);
#endif
    radix26::blocks(p, m, n, hibit);
}

}  // namespace

bool poly1305_can_ifma() { return poly1305_has_radix44() && cpu_has_avx512ifma(); }

bool poly1305_has_radix44() {
#ifdef __SIZEOF_INT128__
    return true;
#else
    return false;
#endif
}

void poly1305_init(Poly1305 *p, const unsigned char *key32, Poly1305Limbs limbs) {
    // Zeroing also empties the block buffer and marks the powers as not yet computed.
    std::memset(p, 0, sizeof(*p));
    // The order matters: vector depends on ifma, and radix44 on vector. Asking for a vector kind
    // needs only processor support, while Best also consults the use_ checks. A vector kind that
    // cannot run falls back to scalar limbs, 44-bit where the build has them.
    p->ifma = (limbs == Poly1305Limbs::Vector44 && poly1305_can_ifma()) ||
              (limbs == Poly1305Limbs::Best && poly1305_can_ifma() && poly1305_use_avx512());
    p->vector = !p->ifma && ((limbs == Poly1305Limbs::Vector26 && cpu_has_avx2()) ||
                             (limbs == Poly1305Limbs::Best && poly1305_use_avx2()));
    p->radix44 = poly1305_has_radix44() && !p->vector && limbs != Poly1305Limbs::Radix26;
#ifdef __SIZEOF_INT128__
    if (p->radix44)
        radix44::init(p, key32);
    else
#endif
        radix26::init(p, key32);
    for (int i = 0; i < 4; i++)
        p->s[i] = le32(key32 + 16 + 4 * i);
}

// Tops up a waiting partial block first, then runs whole blocks straight from data, then stores
// the tail. With 10 bytes waiting, 20 more give 6 to complete the block and 14 to keep. On return
// fill is below 16.
void poly1305_update(Poly1305 *p, const unsigned char *data, size_t len) {
    if (p->fill) {
        size_t take = 16 - p->fill < len ? 16 - p->fill : len;
        std::memcpy(p->block + p->fill, data, take);
        p->fill += unsigned(take);
        data += take;
        len -= take;
        if (p->fill < 16)
            return;
        run_blocks(p, p->block, 1, 1);
        p->fill = 0;
    }
    if (len >= 16) {
        run_blocks(p, data, len / 16, 1);
        data += len & ~size_t(15);
        len &= 15;
    }
    std::memcpy(p->block, data, len);
    p->fill = unsigned(len);
}

// A message that ends on a block boundary gets no padding block. With an empty message h is still
// 0, so the tag is simply s.
void poly1305_final(Poly1305 *p, unsigned char *tag16) {
    if (p->fill) {
        // The last partial block: a 1 byte after it, zeros to 16, no 2^128.
        p->block[p->fill] = 1;
        // With fill at 15 the 1 byte takes the last place and nothing is left to zero.
        std::memset(p->block + p->fill + 1, 0, 15 - p->fill);
        run_blocks(p, p->block, 1, 0);
    }
    uint32_t out[4];
#ifdef __SIZEOF_INT128__
    if (p->radix44)
        radix44::finish(p, out);
    else
#endif
        radix26::finish(p, out);
    // The tag is written little-endian whatever the host's byte order.
    for (int i = 0; i < 4; i++) {
        tag16[4 * i] = uint8_t(out[i]);
        tag16[4 * i + 1] = uint8_t(out[i] >> 8);
        tag16[4 * i + 2] = uint8_t(out[i] >> 16);
        tag16[4 * i + 3] = uint8_t(out[i] >> 24);
    }
    mem_wipe(out, sizeof(out));
    // Everything derived from the key; the tables of powers only where
    // they were made (they are large and mostly unused for short messages).
    mem_wipe(p->r, sizeof(p->r));
    mem_wipe(p->h, sizeof(p->h));
    mem_wipe(p->s, sizeof(p->s));
    mem_wipe(p->block, sizeof(p->block));
    if (p->powers_ready) {
        if (p->ifma)
            mem_wipe(p->rpow44, sizeof(p->rpow44));
        else
            mem_wipe(p->rpow, sizeof(p->rpow));
    }
}
