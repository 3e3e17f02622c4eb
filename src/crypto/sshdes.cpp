// DES with the S-boxes and P permutation folded into eight lookup tables.
// The expansion E needs no work: in R rotated right by one, the inputs of
// S-boxes 1,3,5,7 sit in four disjoint 6-bit fields, and in R rotated left
// by three those of 2,4,6,8 do, so each half takes its subkey in one XOR.
#include "crypto/sshdes.h"

#include <cassert>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"

namespace {

// Bit positions as the standard counts them: 1 is the most significant.
constexpr uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Output bit 1 of the round function is S-box output bit 16, and so on.
constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16, ... 64 do not occur here, so the lowest bit of each key byte has no influence on the
// schedule.
constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations before each round's subkey is taken. They add up to 28, a full turn of each
// 28-bit half.
constexpr uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 stored end to end, so an entry is found at row * 16 + col.
constexpr uint8_t SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7, 3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,  8,  14, 12, 0, 1, 10,
     6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,  9, 3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,
     11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,  6,  10, 2,  8, 5, 14,
     12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0,  11, 1, 2,  12, 5,  10, 14, 7,  1,  10, 13, 0,  6,  9, 8, 7,
     4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12,
     1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7, 13, 15, 1,  3,  14, 5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,
     9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,  13, 1,  5,  0, 15, 10,
     3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9, 12, 5,  6,  3,  0,  14, 11, 8, 12, 7,  1,  14, 2, 13,
     6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8, 0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12, 9,  5,  6,  1, 13, 14,
     0,  11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4, 3,  2,  12, 9,  5, 15, 10,
     11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9,  7,  5,  10, 6,  1, 13, 0,  11, 7,  4,  9,  1,  10, 14, 3, 5, 12,
     2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8, 0,  5,  9,  2,  6,  11, 13, 8,  1,  4, 10, 7,
     9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,  7,  4,  12, 5, 6, 11,
     0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8, 13,
     15, 12, 9,  0, 3,  5,  6,  11},
};

// A permutation moves each bit independently, so the permutation of a 64-bit block is the OR of
// the permutations of its eight bytes. That lets eight lookups replace 64 single-bit moves.
struct Tables {
    uint32_t sp[8][64];      // S-box j on a 6-bit input, output through P
    uint32_t ip[8][256][2];  // IP as byte lookups: [byte index][value] -> (left, right)
    uint32_t fp[8][256][2];
};

// A 64-bit permutation, bit i (1-based, from the top) of the output taking
// bit tab[i-1] of the input.
constexpr uint64_t permute64(uint64_t in, const uint8_t *tab, int n, int inbits) {
    // Bits enter at the bottom and move up, so an n-bit result ends right-aligned. Table entries
    // count from the top of an inbits-wide number: with 64 bits, entry 58 reads the bit at shift
    // 6.
    uint64_t out = 0;
    for (int i = 0; i < n; i++)
        out = (out << 1) | ((in >> (inbits - tab[i])) & 1);
    return out;
}

constexpr Tables make_tables() {
    Tables t{};
    for (int j = 0; j < 8; j++)
        for (int v = 0; v < 64; v++) {
            // The outer two bits of the 6-bit input choose the row, the middle four the column.
            // For v = 33 (binary 100001) the row is 3 and the column 0, so entry 48 is read; in
            // the first box that is 15.
            int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
            // Box 0 fills the top four bits and box 7 the lowest four. After P the eight boxes
            // still occupy disjoint bits, which is why f can combine them with OR.
            uint64_t s = uint64_t(SBOX[j][row * 16 + col]) << (28 - 4 * j);
            t.sp[j][v] = uint32_t(permute64(s, P, 32, 32));
        }
    // The inverse of IP: IP[0] is 58, so input bit 58 moves to output bit 1, and fp[57] = 1 sends
    // it back.
    uint8_t fp[64] = {};
    for (int i = 0; i < 64; i++)
        fp[IP[i] - 1] = uint8_t(i + 1);
    for (int b = 0; b < 8; b++)
        for (int v = 0; v < 256; v++) {
            // Byte 0 is the most significant byte of the block, matching the order in which
            // perm_table picks bytes.
            uint64_t in = uint64_t(v) << (56 - 8 * b);
            uint64_t o = permute64(in, IP, 64, 64);
            t.ip[b][v][0] = uint32_t(o >> 32);
            t.ip[b][v][1] = uint32_t(o);
            o = permute64(in, fp, 64, 64);
            t.fp[b][v][0] = uint32_t(o >> 32);
            t.fp[b][v][1] = uint32_t(o);
        }
    return t;
}

// Being constexpr, the tables are computed during compilation, so they cost no start-up work and
// do not depend on the order of static initialisation.
constexpr Tables T = make_tables();

// n must be 1 to 31 in both rotations, since 0 would shift by the full 32 bits. The only counts
// used are 1 and 3.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// l holds bytes 0 to 3 of the block and r bytes 4 to 7. The result is gathered in separate
// variables because each input byte can contribute to both output halves.
inline void perm_table(const uint32_t (*tab)[256][2], uint32_t &l, uint32_t &r) {
    uint32_t ol = 0, orr = 0;
    for (int b = 0; b < 4; b++) {
        unsigned v = (l >> (24 - 8 * b)) & 255;
        ol |= tab[b][v][0];
        orr |= tab[b][v][1];
    }
    for (int b = 0; b < 4; b++) {
        unsigned v = (r >> (24 - 8 * b)) & 255;
        ol |= tab[4 + b][v][0];
        orr |= tab[4 + b][v][1];
    }
    l = ol;
    r = orr;
}

// After the right rotation by one, the top six bits are bits 32, 1, 2, 3, 4, 5 of r, which is E's
// first group; after the left rotation by three they are bits 4 to 9, its second group. The
// remaining groups follow at 8-bit steps, hence the shifts 26, 18, 10 and 2. The two bits below
// each field are ignored.
inline uint32_t f(uint32_t r, uint32_t ka, uint32_t kb) {
    uint32_t a = rotr(r, 1) ^ ka, b = rotl(r, 3) ^ kb;
    return T.sp[0][(a >> 26) & 63] | T.sp[2][(a >> 18) & 63] | T.sp[4][(a >> 10) & 63] | T.sp[6][(a >> 2) & 63] |
           T.sp[1][(b >> 26) & 63] | T.sp[3][(b >> 18) & 63] | T.sp[5][(b >> 10) & 63] | T.sp[7][(b >> 2) & 63];
}

// Sixteen rounds between IP and FP; (l, r) come back as the pre-output
// (R16, L16), which is also what the next stage of EDE takes as its input.
inline void rounds(const DESContext *k, uint32_t &l, uint32_t &r, bool decrypt) {
    // Two rounds per pass, with l and r trading roles, so no swap is needed between rounds.
    // Decryption is the same network with the subkeys taken from 15 down to 0.
    if (!decrypt) {
        for (int i = 0; i < 16; i += 2) {
            l ^= f(r, k->ka[i], k->kb[i]);
            r ^= f(l, k->ka[i + 1], k->kb[i + 1]);
        }
    } else {
        for (int i = 15; i > 0; i -= 2) {
            l ^= f(r, k->ka[i], k->kb[i]);
            r ^= f(l, k->ka[i - 1], k->kb[i - 1]);
        }
    }
    // After an even number of rounds l holds L16 and r holds R16; the swap puts them in the order
    // FP expects.
    uint32_t t = l;
    l = r;
    r = t;
}

inline void ip(uint32_t &l, uint32_t &r) { perm_table(T.ip, l, r); }
inline void fp(uint32_t &l, uint32_t &r) { perm_table(T.fp, l, r); }

// Transforms one block in place without chaining; ivl and ivr are neither read nor changed.
void crypt_block(const DESContext *k, unsigned char *blk, bool decrypt) {
    uint32_t l = get_uint32_be(blk), r = get_uint32_be(blk + 4);
    ip(l, r);
    rounds(k, l, r, decrypt);
    fp(l, r);
    put_uint32_be(blk, l);
    put_uint32_be(blk + 4, r);
}

}  // namespace

// Builds the 16 subkeys by rotating two 28-bit halves and picking 48 bits for each round. The
// subkeys are stored split into the two words that f XORs in. It also resets the chaining value.
void des_set_key(DESContext *ctx, const unsigned char *key8) {
    uint64_t key = (uint64_t(get_uint32_be(key8)) << 32) | get_uint32_be(key8 + 4);
    uint64_t cd = permute64(key, PC1, 56, 64);
    uint32_t c = uint32_t(cd >> 28) & 0x0fffffff, d = uint32_t(cd) & 0x0fffffff;
    for (int i = 0; i < 16; i++) {
        for (int s = 0; s < SHIFTS[i]; s++) {
            // The bit pushed out of position 27 comes back at position 0, and the mask removes its
            // copy at position 28.
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        uint64_t k48 = permute64((uint64_t(c) << 28) | d, PC2, 48, 56);
        uint32_t a = 0, b = 0;
        for (int g = 0; g < 4; g++) {
            // Each 6-bit group lands where f looks for it: group 1 comes from bits 47 to 42 of k48
            // and goes to bits 31 to 26, group 3 comes from bits 35 to 30 and goes to bits 23 to
            // 18.
            a |= uint32_t((k48 >> (42 - 12 * g)) & 63) << (26 - 8 * g);  // groups 1,3,5,7
            b |= uint32_t((k48 >> (36 - 12 * g)) & 63) << (26 - 8 * g);  // groups 2,4,6,8
        }
        ctx->ka[i] = a;
        ctx->kb[i] = b;
    }
    // A new key starts a new chain from zero, so des_set_iv has to come after des_set_key; the
    // other way round the IV would be lost.
    ctx->ivl = ctx->ivr = 0;
}

void des_set_iv(DESContext *ctx, const unsigned char *iv8) {
    ctx->ivl = get_uint32_be(iv8);
    ctx->ivr = get_uint32_be(iv8 + 4);
}

void des_encrypt_block(const DESContext *ctx, unsigned char *blk) { crypt_block(ctx, blk, false); }
void des_decrypt_block(const DESContext *ctx, unsigned char *blk) { crypt_block(ctx, blk, true); }

// Encrypts in place and leaves the last ciphertext block in the context, so consecutive calls
// continue one CBC stream. A len of zero changes nothing; other lengths must be multiples of 8.
void des_cbc_encrypt(DESContext *ctx, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    uint32_t vl = ctx->ivl, vr = ctx->ivr;
    for (; len > 0; len -= 8, blk += 8) {
        uint32_t l = get_uint32_be(blk) ^ vl, r = get_uint32_be(blk + 4) ^ vr;
        ip(l, r);
        rounds(ctx, l, r, false);
        fp(l, r);
        // The ciphertext just written is also the chaining value for the next block.
        put_uint32_be(blk, vl = l);
        put_uint32_be(blk + 4, vr = r);
    }
    ctx->ivl = vl;
    ctx->ivr = vr;
}

void des_cbc_decrypt(DESContext *ctx, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    uint32_t vl = ctx->ivl, vr = ctx->ivr;
    for (; len > 0; len -= 8, blk += 8) {
        // The ciphertext is kept in cl and cr because the block is overwritten with plaintext
        // below, while the next block still needs the ciphertext for its XOR.
        uint32_t cl = get_uint32_be(blk), cr = get_uint32_be(blk + 4), l = cl, r = cr;
        ip(l, r);
        rounds(ctx, l, r, true);
        fp(l, r);
        put_uint32_be(blk, l ^ vl);
        put_uint32_be(blk + 4, r ^ vr);
        vl = cl;
        vr = cr;
    }
    ctx->ivl = vl;
    ctx->ivr = vr;
}

// EDE: E(K3, D(K2, E(K1, x))). The FP of one stage and the IP of the next
// cancel, so only the outermost permutations are done.
void des3_cbc_encrypt(DESContext *k, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    // One chain runs around all three stages, and it is kept in k[0]; the chaining values of k[1]
    // and k[2] play no part here.
    uint32_t vl = k[0].ivl, vr = k[0].ivr;
    for (; len > 0; len -= 8, blk += 8) {
        uint32_t l = get_uint32_be(blk) ^ vl, r = get_uint32_be(blk + 4) ^ vr;
        ip(l, r);
        rounds(&k[0], l, r, false);
        // The middle stage runs backwards, so with K1 equal to K2 the first two stages cancel and
        // the result is single DES under K3.
        rounds(&k[1], l, r, true);
        rounds(&k[2], l, r, false);
        fp(l, r);
        put_uint32_be(blk, vl = l);
        put_uint32_be(blk + 4, vr = r);
    }
    k[0].ivl = vl;
    k[0].ivr = vr;
}

void des3_cbc_decrypt(DESContext *k, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    uint32_t vl = k[0].ivl, vr = k[0].ivr;
    for (; len > 0; len -= 8, blk += 8) {
        uint32_t cl = get_uint32_be(blk), cr = get_uint32_be(blk + 4), l = cl, r = cr;
        ip(l, r);
        // The stages are undone from the outside in: K3 first, each in the opposite direction to
        // encryption.
        rounds(&k[2], l, r, true);
        rounds(&k[1], l, r, false);
        rounds(&k[0], l, r, true);
        fp(l, r);
        put_uint32_be(blk, l ^ vl);
        put_uint32_be(blk + 4, r ^ vr);
        vl = cl;
        vr = cr;
    }
    k[0].ivl = vl;
    k[0].ivr = vr;
}

namespace {

// SSH-1 triple DES: three whole CBC passes, each with its own chain.
void inner3_encrypt(DESContext *k, unsigned char *blk, int len) {
    // Each pass covers the whole buffer before the next begins, and each advances the chaining
    // value of its own context. This gives different ciphertext from des3_cbc_encrypt, which
    // chains once around all three stages.
    des_cbc_encrypt(&k[0], blk, len);
    des_cbc_decrypt(&k[1], blk, len);
    des_cbc_encrypt(&k[2], blk, len);
}
void inner3_decrypt(DESContext *k, unsigned char *blk, int len) {
    // Undoes the passes last to first. The chaining values follow the same ciphertext of each pass
    // as in encryption, so a stream may be split over several calls here too.
    des_cbc_decrypt(&k[2], blk, len);
    des_cbc_encrypt(&k[1], blk, len);
    des_cbc_decrypt(&k[0], blk, len);
}

}  // namespace

// The 16-byte key supplies two DES keys, and the first serves again as the third. The schedules
// are local and start with zero chaining values, so each call stands alone; len must be a multiple
// of 8.
void ssh1_3des_encrypt_key16(const unsigned char *key, unsigned char *blk, int len) {
    DESContext k[3];
    des_set_key(&k[0], key);
    des_set_key(&k[1], key + 8);
    des_set_key(&k[2], key);
    inner3_encrypt(k, blk, len);
    mem_wipe(k, sizeof(k));
}

void ssh1_3des_decrypt_key16(const unsigned char *key, unsigned char *blk, int len) {
    DESContext k[3];
    des_set_key(&k[0], key);
    des_set_key(&k[1], key + 8);
    des_set_key(&k[2], key);
    inner3_decrypt(k, blk, len);
    mem_wipe(k, sizeof(k));
}

// Spreads 56 key bits over eight bytes, seven in the upper bits of each, because the key schedule
// skips the lowest bit. It then decrypts three blocks in place as one CBC chain starting from
// zero.
void xdm_des_decrypt(const unsigned char *key7, unsigned char *blk24) {
    unsigned char key[8];
    for (int i = 0; i < 8; i++) {
        // Bits 7i .. 7i+6 of the 56, most significant first.
        int bit = 7 * i, byte = bit / 8, shift = bit % 8;
        // A 16-bit window over two neighbouring bytes covers the seven bits wherever they start.
        // For i = 1 they start at bit 7: the last bit of key7[0] and the top six of key7[1]. For i
        // = 7 the window would reach past key7[6], so zero is used there.
        unsigned v = (unsigned(key7[byte]) << 8) | (byte + 1 < 7 ? key7[byte + 1] : 0);
        key[i] = uint8_t(((v << shift) >> 8) & 0xfe);
    }
    DESContext k;
    des_set_key(&k, key);
    des_cbc_decrypt(&k, blk24, 24);
    mem_wipe(&k, sizeof(k));
    mem_wipe(key, sizeof(key));
}

// Descriptors.
namespace {

// The chaining value sits in the context, so sending and receiving need separate ones even though
// they share a key.
struct DES1Pair {  // SSH-1: one schedule per direction
    DESContext enc, dec;
};
struct DES3Pair {
    DESContext enc[3], dec[3];
};

// Ctx is cleared bytewise, so it has to be a plain struct. A descriptor must name the same type
// for make and release, because the void pointer no longer carries it.
template <class Ctx> void *make() {
    Ctx *c = new Ctx;
    std::memset(c, 0, sizeof(*c));
    return c;
}
template <class Ctx> void release(void *p) {
    if (!p)
        return;
    // The key schedules are wiped while the memory is still owned, before delete gives it back.
    mem_wipe(p, sizeof(Ctx));
    delete static_cast<Ctx *>(p);
}

void des1_sesskey(void *p, const unsigned char *key) {
    auto *c = static_cast<DES1Pair *>(p);
    des_set_key(&c->enc, key);
    des_set_key(&c->dec, key);
}
void des1_enc(void *p, unsigned char *blk, int len) { des_cbc_encrypt(&static_cast<DES1Pair *>(p)->enc, blk, len); }
void des1_dec(void *p, unsigned char *blk, int len) { des_cbc_decrypt(&static_cast<DES1Pair *>(p)->dec, blk, len); }

// Takes 24 key bytes, eight for each stage, and keys both directions alike.
void des3_sesskey(void *p, const unsigned char *key) {
    auto *c = static_cast<DES3Pair *>(p);
    for (int i = 0; i < 3; i++) {
        des_set_key(&c->enc[i], key + 8 * i);
        des_set_key(&c->dec[i], key + 8 * i);
    }
}
void des3_1_enc(void *p, unsigned char *blk, int len) { inner3_encrypt(static_cast<DES3Pair *>(p)->enc, blk, len); }
void des3_1_dec(void *p, unsigned char *blk, int len) { inner3_decrypt(static_cast<DES3Pair *>(p)->dec, blk, len); }

// SSH-2: one context per direction.
void des2_key(void *p, const unsigned char *key) { des_set_key(static_cast<DESContext *>(p), key); }
void des2_iv(void *p, const unsigned char *iv) { des_set_iv(static_cast<DESContext *>(p), iv); }
void des2_enc(void *p, unsigned char *blk, int len) { des_cbc_encrypt(static_cast<DESContext *>(p), blk, len); }
void des2_dec(void *p, unsigned char *blk, int len) { des_cbc_decrypt(static_cast<DESContext *>(p), blk, len); }

// One direction of SSH-2 triple DES; a connection needs one of these for each way.
struct DES3 {
    DESContext k[3];
};
void des3_2_key(void *p, const unsigned char *key) {
    auto *c = static_cast<DES3 *>(p);
    for (int i = 0; i < 3; i++)
        des_set_key(&c->k[i], key + 8 * i);
}
// Only k[0] receives the IV, since des3_cbc_encrypt and des3_cbc_decrypt keep their chain there.
// The key must be set first, as des_set_key clears the value.
void des3_2_iv(void *p, const unsigned char *iv) { des_set_iv(&static_cast<DES3 *>(p)->k[0], iv); }
void des3_2_enc(void *p, unsigned char *blk, int len) { des3_cbc_encrypt(static_cast<DES3 *>(p)->k, blk, len); }
void des3_2_dec(void *p, unsigned char *blk, int len) { des3_cbc_decrypt(static_cast<DES3 *>(p)->k, blk, len); }

}  // namespace

// The SSH-1 descriptors set no IV: the chains start from the zero that des_set_key leaves.
const ssh_cipher ssh1_3des = {
    .create = make<DES3Pair>,
    .free = release<DES3Pair>,
    .set_session_key = des3_sesskey,
    .encrypt = des3_1_enc,
    .decrypt = des3_1_dec,
    .blksize = 8,
    .text_name = "triple-DES",
};
const ssh_cipher ssh1_des = {
    .create = make<DES1Pair>,
    .free = release<DES1Pair>,
    .set_session_key = des1_sesskey,
    .encrypt = des1_enc,
    .decrypt = des1_dec,
    .blksize = 8,
    .text_name = "single-DES",
};

// keylen counts the effective bits, 3 * 56 = 168, while des3_2_key reads 24 bytes, including the
// ignored low bit of each.
const ssh2_cipher ssh_3des_cbc = {
    .create = make<DES3>,
    .free = release<DES3>,
    .set_iv = des3_2_iv,
    .set_key = des3_2_key,
    .encrypt = des3_2_enc,
    .decrypt = des3_2_dec,
    .name = "3des-cbc",
    .blksize = 8,
    .keylen = 168,
    .text_name = "triple-DES",
};
// Here too keylen is the effective 56 bits, although des2_key reads eight bytes.
const ssh2_cipher ssh_des_cbc = {
    .create = make<DESContext>,
    .free = release<DESContext>,
    .set_iv = des2_iv,
    .set_key = des2_key,
    .encrypt = des2_enc,
    .decrypt = des2_dec,
    .name = "des-cbc",
    .blksize = 8,
    .keylen = 56,
    .text_name = "single-DES",
};

namespace {
const ssh2_cipher *const des3_list[] = {&ssh_3des_cbc};
const ssh2_cipher *const des_list[] = {&ssh_des_cbc};
}  // namespace
const ssh2_ciphers ssh2_3des = {.nciphers = 1, .list = des3_list};
const ssh2_ciphers ssh2_des = {.nciphers = 1, .list = des_list};
