/*
 * Implements the Blowfish block cipher, its key schedule and CBC chaining, then wraps them in the
 * descriptor tables for SSH-1 and SSH-2. A context must be keyed before use, and keying also
 * zeroes the chain, so an SSH-2 IV has to be set after the key. The CBC loops work in place and
 * leave the last ciphertext block in iv0 and iv1, which lets consecutive calls continue one
 * stream. One pair of templates serves both protocols, which differ here only in the byte order of
 * the words.
 */
#include "crypto/sshblowf.h"

#include <cassert>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblowf_pi.h"

namespace {

// The sums wrap modulo 2^32 and the grouping matters. For x = 0x01020304 the entries mixed are
// S[0][1], S[1][2], S[2][3] and S[3][4].
inline uint32_t F(const BlowfishContext *c, uint32_t x) {
    return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 255]) ^ c->S[2][(x >> 8) & 255]) + c->S[3][x & 255];
}

// Each pass does two rounds with the halves trading roles, so no swap is needed inside the loop;
// the crossed assignment at the end puts them in output order.
inline void enc(const BlowfishContext *c, uint32_t &l, uint32_t &r) {
    const uint32_t *P = c->P;
    uint32_t xl = l ^ P[0], xr = r;
    for (int i = 1; i < 17; i += 2) {
        xr ^= F(c, xl) ^ P[i];
        xl ^= F(c, xr) ^ P[i + 1];
    }
    l = xr ^ P[17];
    r = xl;
}

// The same network as enc with the P entries taken from 17 down to 0, which is all that inverting
// it requires.
inline void dec(const BlowfishContext *c, uint32_t &l, uint32_t &r) {
    const uint32_t *P = c->P;
    uint32_t xl = l ^ P[17], xr = r;
    for (int i = 16; i > 0; i -= 2) {
        xr ^= F(c, xl) ^ P[i];
        xl ^= F(c, xr) ^ P[i - 1];
    }
    l = xr ^ P[0];
    r = xl;
}

inline uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put_le32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

template <uint32_t (*Get)(const unsigned char *), void (*Put)(unsigned char *, uint32_t)>
void cbc_encrypt(BlowfishContext *c, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    uint32_t v0 = c->iv0, v1 = c->iv1;
    for (; len > 0; len -= 8, blk += 8) {
        uint32_t l = Get(blk) ^ v0, r = Get(blk + 4) ^ v1;
        enc(c, l, r);
        // The ciphertext just produced becomes the mask for the next block.
        Put(blk, v0 = l);
        Put(blk + 4, v1 = r);
    }
    c->iv0 = v0;
    c->iv1 = v1;
}

template <uint32_t (*Get)(const unsigned char *), void (*Put)(unsigned char *, uint32_t)>
void cbc_decrypt(BlowfishContext *c, unsigned char *blk, int len) {
    assert((len & 7) == 0);
    uint32_t v0 = c->iv0, v1 = c->iv1;
    for (; len > 0; len -= 8, blk += 8) {
        // Keep the ciphertext words: the block is overwritten below, yet the next block is
        // unmasked with them.
        uint32_t c0 = Get(blk), c1 = Get(blk + 4), l = c0, r = c1;
        dec(c, l, r);
        Put(blk, l ^ v0);
        Put(blk + 4, r ^ v1);
        v0 = c0;
        v1 = c1;
    }
    c->iv0 = v0;
    c->iv1 = v1;
}

uint32_t be32(const unsigned char *p) { return get_uint32_be(p); }
void put_be32(unsigned char *p, uint32_t v) { put_uint32_be(p, v); }

}  // namespace

void blowfish_set_key(BlowfishContext *c, const unsigned char *key, int len) {
    assert(len > 0 && len <= 56);
    std::memcpy(c->P, BLOWFISH_PI_WORDS, sizeof(c->P));
    std::memcpy(c->S, BLOWFISH_PI_WORDS + 18, sizeof(c->S));
    // The key bytes repeat cyclically over the 18 words. With a 16-byte key, k is back at 0 when i
    // reaches 4, so P[4] is mixed with key bytes 0 to 3 again.
    for (int i = 0, k = 0; i < 18; i++) {
        uint32_t w = 0;
        for (int j = 0; j < 4; j++, k = (k + 1) % len)
            w = (w << 8) | key[k];
        c->P[i] ^= w;
    }
    // l and r run on from P into S without a reset, and each encryption uses the entries replaced
    // so far, so the order of these loops is part of the cipher.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        enc(c, l, r);
        c->P[i] = l;
        c->P[i + 1] = r;
    }
    for (int s = 0; s < 4; s++)
        for (int i = 0; i < 256; i += 2) {
            enc(c, l, r);
            c->S[s][i] = l;
            c->S[s][i + 1] = r;
        }
    c->iv0 = c->iv1 = 0;
}

void blowfish_set_iv(BlowfishContext *c, const unsigned char *iv8) {
    c->iv0 = get_uint32_be(iv8);
    c->iv1 = get_uint32_be(iv8 + 4);
}

void blowfish_encrypt_block(const BlowfishContext *c, uint32_t *l, uint32_t *r) { enc(c, *l, *r); }
void blowfish_decrypt_block(const BlowfishContext *c, uint32_t *l, uint32_t *r) { dec(c, *l, *r); }

void blowfish_cbc_encrypt(BlowfishContext *c, unsigned char *b, int len) { cbc_encrypt<be32, put_be32>(c, b, len); }
void blowfish_cbc_decrypt(BlowfishContext *c, unsigned char *b, int len) { cbc_decrypt<be32, put_be32>(c, b, len); }
void blowfish_ssh1_cbc_encrypt(BlowfishContext *c, unsigned char *b, int len) {
    cbc_encrypt<le32, put_le32>(c, b, len);
}
void blowfish_ssh1_cbc_decrypt(BlowfishContext *c, unsigned char *b, int len) {
    cbc_decrypt<le32, put_le32>(c, b, len);
}

namespace {

struct BlowfishPair {  // SSH-1: the same key, a chain per direction
    BlowfishContext enc, dec;
};

template <class Ctx> void *make() {
    Ctx *c = new Ctx;
    std::memset(c, 0, sizeof(*c));
    return c;
}
template <class Ctx> void release(void *p) {
    if (!p)
        return;
    mem_wipe(p, sizeof(Ctx));
    delete static_cast<Ctx *>(p);
}

void bf1_sesskey(void *p, const unsigned char *key) {
    auto *c = static_cast<BlowfishPair *>(p);
    blowfish_set_key(&c->enc, key, 32);
    // Copying saves a second key schedule; both chains start at zero and then advance separately.
    c->dec = c->enc;
}
void bf1_enc(void *p, unsigned char *b, int len) { blowfish_ssh1_cbc_encrypt(&static_cast<BlowfishPair *>(p)->enc, b, len); }
void bf1_dec(void *p, unsigned char *b, int len) { blowfish_ssh1_cbc_decrypt(&static_cast<BlowfishPair *>(p)->dec, b, len); }

void bf2_key(void *p, const unsigned char *key) { blowfish_set_key(static_cast<BlowfishContext *>(p), key, 16); }
void bf2_iv(void *p, const unsigned char *iv) { blowfish_set_iv(static_cast<BlowfishContext *>(p), iv); }
void bf2_enc(void *p, unsigned char *b, int len) { blowfish_cbc_encrypt(static_cast<BlowfishContext *>(p), b, len); }
void bf2_dec(void *p, unsigned char *b, int len) { blowfish_cbc_decrypt(static_cast<BlowfishContext *>(p), b, len); }

}  // namespace

const ssh_cipher ssh1_blowfish = {
    .create = make<BlowfishPair>,
    .free = release<BlowfishPair>,
    .set_session_key = bf1_sesskey,
    .encrypt = bf1_enc,
    .decrypt = bf1_dec,
    .blksize = 8,
    .text_name = "Blowfish",
};
// A context holds a single chain, so each direction needs one of its own. keylen is in bits: 128
// matches the 16 bytes bf2_key reads.
const ssh2_cipher ssh_blowfish_cbc = {
    .create = make<BlowfishContext>,
    .free = release<BlowfishContext>,
    .set_iv = bf2_iv,
    .set_key = bf2_key,
    .encrypt = bf2_enc,
    .decrypt = bf2_dec,
    .name = "blowfish-cbc",
    .blksize = 8,
    .keylen = 128,
    .text_name = "Blowfish",
};
namespace {
const ssh2_cipher *const blowfish_list[] = {&ssh_blowfish_cbc};
}
const ssh2_ciphers ssh2_blowfish = {.nciphers = 1, .list = blowfish_list};
