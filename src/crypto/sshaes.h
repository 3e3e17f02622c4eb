// AES (FIPS 197) in CBC and CTR modes (SP 800-38A), on a table-driven
// portable path or the processor's AES instructions (chosen when the key is
// set).
#pragma once

struct AESContext;

AESContext *aes_make_context();
void aes_free_context(AESContext *ctx);  // wipes it

// Only 16-byte blocks exist in this program; keys of 16, 24 or 32 bytes.
void aes_setup(AESContext *ctx, int blocklen, const unsigned char *key, int keylen);
void aes_set_iv(AESContext *ctx, const unsigned char *iv);
// Whole blocks in place; the chain continues across calls.
void aes_encrypt_cbc(AESContext *ctx, unsigned char *blk, int len);
void aes_decrypt_cbc(AESContext *ctx, unsigned char *blk, int len);
// CTR: the IV is the initial counter block, a 128-bit big-endian number that
// goes up by one per block. Encryption and decryption are the same keystream
// XOR; whole blocks in place, the counter continuing across calls.
void aes_ctr(AESContext *ctx, unsigned char *blk, int len);
// One block without chaining (for the standard's own vectors).
void aes_encrypt_block(AESContext *ctx, unsigned char *blk);
void aes_decrypt_block(AESContext *ctx, unsigned char *blk);
// Whether this context runs on the AES instructions.
bool aes_context_uses_hardware(const AESContext *ctx);

// AES-256-CBC with a zero chaining value, in place; nothing is kept.
void aes256_cbc_encrypt_zero_iv(const unsigned char *key, unsigned char *blk, int len);
void aes256_cbc_decrypt_zero_iv(const unsigned char *key, unsigned char *blk, int len);
