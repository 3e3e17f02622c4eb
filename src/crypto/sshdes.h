// DES and triple DES (FIPS 46-3) in the CBC arrangements of SSH-1 and SSH-2.
#pragma once

#include <cstdint>

struct DESContext {
    uint32_t ka[16], kb[16];  // per round: the S-box inputs 1,3,5,7 and 2,4,6,8, six bits per byte
    uint32_t ivl, ivr;        // chaining value
};

// The parity bits of each key byte are ignored.
void des_set_key(DESContext *ctx, const unsigned char *key8);
void des_set_iv(DESContext *ctx, const unsigned char *iv8);
void des_encrypt_block(const DESContext *ctx, unsigned char *blk);
void des_decrypt_block(const DESContext *ctx, unsigned char *blk);
void des_cbc_encrypt(DESContext *ctx, unsigned char *blk, int len);
void des_cbc_decrypt(DESContext *ctx, unsigned char *blk, int len);

// Outer-CBC EDE over three keys (the SSH-2 "3des-cbc"); the chain is ctx[0]'s.
void des3_cbc_encrypt(DESContext *ctx3, unsigned char *blk, int len);
void des3_cbc_decrypt(DESContext *ctx3, unsigned char *blk, int len);

// For the key files and X11 authorisation: nothing is kept.
void ssh1_3des_encrypt_key16(const unsigned char *key, unsigned char *blk, int len);
void ssh1_3des_decrypt_key16(const unsigned char *key, unsigned char *blk, int len);
// Spreads 56 key bits over 8 bytes, then DES-CBC decrypts 24 bytes with a zero chain.
void xdm_des_decrypt(const unsigned char *key7, unsigned char *blk24);
