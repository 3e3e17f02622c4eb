// HMAC (RFC 2104) over MD5 and SHA-1. A keyed context holds the inner and
// outer hash states after the padded key; every MAC works on copies of them.
#pragma once

#include <cstddef>

#include "crypto/md5.h"
#include "crypto/sha1.h"

struct HMACMD5Context {
    MD5Context inner, outer;
};
struct HMACSHA1Context {
    SHA1Context inner, outer;
};

// Keys longer than the 64-byte block are hashed first, as RFC 2104 says.
void hmac_md5_set_key(HMACMD5Context *ctx, const void *key, size_t keylen);
void hmac_sha1_set_key(HMACSHA1Context *ctx, const void *key, size_t keylen);

// One MAC with a keyed context, which is left unchanged.
void hmac_md5_once(const HMACMD5Context *ctx, const void *data, size_t len, unsigned char *out16);
void hmac_sha1_mac(const HMACSHA1Context *ctx, const void *data, size_t len, unsigned char *out20);

// Key, MAC and forget in one call.
void hmac_md5_simple(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out16);
void hmac_sha1_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out20);

// Streaming use of a keyed context: start copies the inner state.
void hmac_md5_start(const HMACMD5Context *ctx, MD5Context *run);
void hmac_md5_finish(const HMACMD5Context *ctx, MD5Context *run, unsigned char *out16);
void hmac_sha1_start(const HMACSHA1Context *ctx, SHA1Context *run);
void hmac_sha1_finish(const HMACSHA1Context *ctx, SHA1Context *run, unsigned char *out20);

void hmac_md5_wipe(HMACMD5Context *ctx);
void hmac_sha1_wipe(HMACSHA1Context *ctx);

// Equality of two byte strings in time that depends only on the length.
bool crypto_equal(const void *a, const void *b, size_t len);
