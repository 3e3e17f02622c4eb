// HMAC (RFC 2104) over MD5, SHA-1, SHA-256 and SHA-512. A keyed context
// holds the inner and outer hash states after the padded key; every MAC
// works on copies of them.
#pragma once

#include <cstddef>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

struct HMACMD5Context {
    MD5Context inner, outer;
};
struct HMACSHA1Context {
    SHA1Context inner, outer;
};
struct HMACSHA256Context {
    SHA256Context inner, outer;
};
struct HMACSHA512Context {
    SHA512Context inner, outer;
};

// Keys longer than the hash's block (64 bytes, 128 for SHA-512) are hashed
// first, as RFC 2104 says.
void hmac_md5_set_key(HMACMD5Context *ctx, const void *key, size_t keylen);
void hmac_sha1_set_key(HMACSHA1Context *ctx, const void *key, size_t keylen);
void hmac_sha256_set_key(HMACSHA256Context *ctx, const void *key, size_t keylen);
void hmac_sha512_set_key(HMACSHA512Context *ctx, const void *key, size_t keylen);

// One MAC with a keyed context, which is left unchanged.
void hmac_md5_once(const HMACMD5Context *ctx, const void *data, size_t len, unsigned char *out16);
void hmac_sha1_mac(const HMACSHA1Context *ctx, const void *data, size_t len, unsigned char *out20);
void hmac_sha256_mac(const HMACSHA256Context *ctx, const void *data, size_t len, unsigned char *out32);
void hmac_sha512_mac(const HMACSHA512Context *ctx, const void *data, size_t len, unsigned char *out64);

// Key, MAC and forget in one call.
void hmac_md5_simple(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out16);
void hmac_sha1_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out20);
void hmac_sha256_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out32);
void hmac_sha512_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out64);

// Streaming use of a keyed context: start copies the inner state.
void hmac_md5_start(const HMACMD5Context *ctx, MD5Context *run);
void hmac_md5_finish(const HMACMD5Context *ctx, MD5Context *run, unsigned char *out16);
void hmac_sha1_start(const HMACSHA1Context *ctx, SHA1Context *run);
void hmac_sha1_finish(const HMACSHA1Context *ctx, SHA1Context *run, unsigned char *out20);
void hmac_sha256_start(const HMACSHA256Context *ctx, SHA256Context *run);
void hmac_sha256_finish(const HMACSHA256Context *ctx, SHA256Context *run, unsigned char *out32);
void hmac_sha512_start(const HMACSHA512Context *ctx, SHA512Context *run);
void hmac_sha512_finish(const HMACSHA512Context *ctx, SHA512Context *run, unsigned char *out64);

void hmac_md5_wipe(HMACMD5Context *ctx);
void hmac_sha1_wipe(HMACSHA1Context *ctx);
void hmac_sha256_wipe(HMACSHA256Context *ctx);
void hmac_sha512_wipe(HMACSHA512Context *ctx);

// Equality of two byte strings in time that depends only on the length
// (MAC and tag checks: no early exit on the first differing byte).
bool crypto_equal(const void *a, const void *b, size_t len);
