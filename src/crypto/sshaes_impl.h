// The AES context, shared by the portable and the instruction-set code.
#pragma once

#include <cstdint>

struct AESContext {
    uint32_t enc[60];  // round keys as big-endian words, (rounds + 1) * 4 of them
    uint32_t dec[60];  // for the equivalent inverse cipher
    unsigned char iv[16];
    int rounds;
    bool hw, vaes;  // AES instructions; their 256-bit forms too
    // The same round keys as bytes for the AES instructions: encryption
    // keys, then the decryption keys (aesimc applied) in use order.
    unsigned char hw_enc[15 * 16];
    unsigned char hw_dec[15 * 16];
};

void aes_ni_prepare(AESContext *ctx);
void aes_ni_encrypt_cbc(AESContext *ctx, unsigned char *blk, int len);
void aes_ni_decrypt_cbc(AESContext *ctx, unsigned char *blk, int len);
void aes_ni_encrypt_block(AESContext *ctx, unsigned char *blk);
void aes_ni_ctr(AESContext *ctx, unsigned char *blk, int len);
void aes_ni_decrypt_block(AESContext *ctx, unsigned char *blk);
