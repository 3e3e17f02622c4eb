// AES-GCM (SP 800-38D) with a 12-byte nonce and a 16-byte tag, on the AES
// and GHASH paths the processor allows.
#pragma once

#include <cstddef>

struct AESGCMContext;

AESGCMContext *aesgcm_make_context();
void aesgcm_free_context(AESGCMContext *ctx);  // wipes it
void aesgcm_set_key(AESGCMContext *ctx, const unsigned char *key, int keylen);  // 16, 24 or 32 bytes

// One message under the 12-byte nonce: the additional data is hashed, not
// encrypted; the text is encrypted (or decrypted) in place.
void aesgcm_encrypt(AESGCMContext *ctx, const unsigned char *nonce, const unsigned char *aad, size_t aadlen,
                    unsigned char *text, size_t len, unsigned char *tag16);
// Checks the tag in constant time first; decrypts only when it is good.
bool aesgcm_decrypt(AESGCMContext *ctx, const unsigned char *nonce, const unsigned char *aad, size_t aadlen,
                    unsigned char *text, size_t len, const unsigned char *tag16);
