/*
 * Encrypts or decrypts data in place by XORing it with the ChaCha20 keystream. An init function
 * fills a 16-word state with constants, key, block counter and nonce; chacha20_xor then consumes
 * keystream and moves the counter on, so later calls continue from the next unused block. Whole
 * blocks go through chacha20_blocks, which picks the widest code the processor allows and falls
 * back to the portable version. The caller must initialise the state first and wipe it when
 * finished.
 */
#include "crypto/chacha20.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/cpufeatures.h"

namespace {

inline uint32_t get_le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put_le32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// n must be 1 to 31, since a shift by 32 is undefined; the rounds use 16, 12, 8 and 7.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void set_key(uint32_t *s, const unsigned char *key) {
    s[0] = 0x61707865;  // "expand 32-byte k"
    s[1] = 0x3320646e;
    s[2] = 0x79622d32;
    s[3] = 0x6b206574;
    for (int i = 0; i < 8; i++)
        s[4 + i] = get_le32(key + 4 * i);
}

}  // namespace

void chacha20_init(ChaCha20 *c, const unsigned char *key32, const unsigned char *nonce12, uint32_t counter) {
    set_key(c->state, key32);
    c->state[12] = counter;
    for (int i = 0; i < 3; i++)
        c->state[13 + i] = get_le32(nonce12 + 4 * i);
}

// Here the counter takes words 12 and 13, low half first, and the nonce only 14 and 15;
// chacha20_init gives word 13 to the nonce.
void chacha20_init_nonce64(ChaCha20 *c, const unsigned char *key32, const unsigned char *nonce8, uint64_t counter) {
    set_key(c->state, key32);
    c->state[12] = uint32_t(counter);
    c->state[13] = uint32_t(counter >> 32);
    c->state[14] = get_le32(nonce8);
    c->state[15] = get_le32(nonce8 + 4);
}

void chacha20_wipe(ChaCha20 *c) { mem_wipe(c, sizeof(*c)); }

void chacha20_blocks_portable(uint32_t *state, unsigned char *data, size_t n) {
    uint32_t x[16];
    for (; n; n--, data += 64) {
        std::memcpy(x, state, sizeof(x));
#define QR(a, b, c, d)                                                                                             \
    x[a] += x[b], x[d] = rol(x[d] ^ x[a], 16);                                                                     \
    x[c] += x[d], x[b] = rol(x[b] ^ x[c], 12);                                                                     \
    x[a] += x[b], x[d] = rol(x[d] ^ x[a], 8);                                                                      \
    x[c] += x[d], x[b] = rol(x[b] ^ x[c], 7)
        // Each pass does four columns and then four diagonals, so ten passes make the 20 rounds.
        for (int i = 0; i < 10; i++) {
            QR(0, 4, 8, 12);
            QR(1, 5, 9, 13);
            QR(2, 6, 10, 14);
            QR(3, 7, 11, 15);
            QR(0, 5, 10, 15);
            QR(1, 6, 11, 12);
            QR(2, 7, 8, 13);
            QR(3, 4, 9, 14);
        }
#undef QR
        // Adding the input state back keeps the rounds from being run in reverse to recover the
        // key.
        for (int i = 0; i < 16; i++)
            put_le32(data + 4 * i, get_le32(data + 4 * i) ^ (x[i] + state[i]));
        state[12]++;
    }
    mem_wipe(x, sizeof(x));
}

// Works down through the widths. With AVX2, 15 blocks go as 8, then 4, then 3 single ones. Every
// path has to advance the counter in state itself, because the next one starts from it.
void chacha20_blocks(uint32_t *state, unsigned char *data, size_t n) {
    if (n >= 8 && chacha_use_avx2()) {
        size_t m = n & ~size_t(7);
        if (chacha_use_avx512())
            chacha20_blocks_avx512(state, data, m);
        else
            chacha20_blocks_avx2(state, data, m);
        data += 64 * m;
        n -= m;
    }
    if (n >= 4 && chacha_use_ssse3()) {
        size_t m = n & ~size_t(3);
        chacha20_blocks_ssse3(state, data, m);
        data += 64 * m;
        n -= m;
    }
    if (n && chacha_use_ssse3()) {
        for (; n; n--, data += 64)
            chacha20_block1_ssse3(state, data);
    }
    if (n)
        chacha20_blocks_portable(state, data, n);
}

namespace {

// Blocks the vector path in use takes at once.
size_t widest() {
    // Each width is a power of two, which the mask in chacha20_xor depends on.
    return chacha_use_avx512() ? 16 : chacha_use_avx2() ? 8 : chacha_use_ssse3() ? 4 : 1;
}

}  // namespace

// A partial last block uses up a whole counter value, and its unused keystream is discarded. Only
// the final piece of a stream may therefore have a length that is not a multiple of 64.
void chacha20_xor(ChaCha20 *c, unsigned char *data, size_t len) {
    size_t w = widest(), bulk = (len / 64) & ~(w - 1);
    if (bulk) {
        chacha20_blocks(c->state, data, bulk);
        data += 64 * bulk;
        len -= 64 * bulk;
    }
    if (!len)
        return;
    // The rest, fewer than w blocks and maybe a partial one: keystream from
    // the narrowest vector path that covers it, into a buffer, rather than
    // block by block on the slow portable path.
    size_t k = (len + 63) / 64, n = k;
    if (k > 8 && w >= 16)
        n = 16;
    else if (k > 4 && w >= 8)
        n = 8;
    else if (k > 1 && w >= 4)
        n = 4;
    // Zeros in, so the XOR leaves pure keystream. At most 16 blocks remain, which is what the
    // buffer holds.
    alignas(64) unsigned char stream[64 * 16] = {};
    uint32_t s[16];
    // The copy takes the counter change, because n may exceed the k blocks really used. At width
    // 4, 700 bytes make 8 bulk blocks and 188 bytes over: k is 3, n is 4, and the real counter
    // rises by 11 in all.
    std::memcpy(s, c->state, sizeof(s));
    chacha20_blocks(s, stream, n);
    for (size_t i = 0; i < len; i++)
        data[i] ^= stream[i];
    c->state[12] += uint32_t(k);
    mem_wipe(stream, 64 * n);
    mem_wipe(s, sizeof(s));
}
