// Blowfish (Schneier) in CBC mode. SSH-2 reads each 8-byte block as two
// big-endian words, SSH-1 as two little-endian ones.
#pragma once

#include <cstdint>

struct BlowfishContext {
    uint32_t S[4][256];
    uint32_t P[18];
    uint32_t iv0, iv1;
};

// Keys of 1 to 56 bytes; the chain starts at zero.
void blowfish_set_key(BlowfishContext *ctx, const unsigned char *key, int len);
void blowfish_set_iv(BlowfishContext *ctx, const unsigned char *iv8);  // big-endian words
void blowfish_encrypt_block(const BlowfishContext *ctx, uint32_t *l, uint32_t *r);
void blowfish_decrypt_block(const BlowfishContext *ctx, uint32_t *l, uint32_t *r);
void blowfish_cbc_encrypt(BlowfishContext *ctx, unsigned char *blk, int len);
void blowfish_cbc_decrypt(BlowfishContext *ctx, unsigned char *blk, int len);
void blowfish_ssh1_cbc_encrypt(BlowfishContext *ctx, unsigned char *blk, int len);
void blowfish_ssh1_cbc_decrypt(BlowfishContext *ctx, unsigned char *blk, int len);
