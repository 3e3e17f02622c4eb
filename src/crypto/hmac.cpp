/*
 * Computes HMAC with one template shared by four hashes, behind thin wrappers for each hash.
 * Setting a key runs the hash over one block of masked key for each of two states, inner and
 * outer. A MAC then copies the inner state, adds the message to the copy, and passes the resulting
 * digest through a copy of the outer state. The keyed context is only read by this, so one key
 * setup serves many messages. A separate comparison checks byte strings without stopping early.
 */
#include "crypto/hmac.h"

#include <cstring>

#include "base/misc.h"

namespace {

// The hash's functions are template arguments, so each alias below binds one hash at compile time.
// HashLen must not exceed BlockLen, or a hashed key would overrun the pad. The default block of 64
// bytes suits all but SHA-512, which passes 128.
template <class Ctx, void (*Init)(Ctx *), void (*Add)(Ctx *, const void *, size_t),
          void (*Final)(Ctx *, unsigned char *), int HashLen, size_t BlockLen = 64>
struct HmacOps {
    static void set_key(Ctx *inner, Ctx *outer, const void *key, size_t keylen) {
        unsigned char hashed[HashLen];
        // A key of exactly BlockLen bytes is used as it stands. With SHA-256, a 64-byte key goes
        // in whole, while a 65-byte key becomes its 32-byte digest.
        if (keylen > BlockLen) {
            Ctx k;
            Init(&k);
            Add(&k, key, keylen);
            Final(&k, hashed);
            // key now points into hashed, which is why that buffer is declared outside this block
            // and wiped only at the end.
            key = hashed;
            keylen = HashLen;
        }
        unsigned char pad[BlockLen];
        // Bytes past the key's end stay 0x36, the same as padding the key with zeros first. With
        // keylen 0 the key is never read.
        std::memset(pad, 0x36, sizeof(pad));
        for (size_t i = 0; i < keylen; i++)
            pad[i] ^= static_cast<const unsigned char *>(key)[i];
        Init(inner);
        Add(inner, pad, BlockLen);
        // Swaps one mask for the other without going back to the key: a key byte 0x01 is 0x37 in
        // the pad, and 0x37 ^ 0x6a gives 0x5d, which is 0x01 ^ 0x5c.
        for (size_t i = 0; i < BlockLen; i++)
            pad[i] ^= 0x36 ^ 0x5c;
        Init(outer);
        Add(outer, pad, BlockLen);
        mem_wipe(pad, sizeof(pad));
        mem_wipe(hashed, sizeof(hashed));
    }

    // Finalizes run itself, so another message needs a new start call. The outer state is copied
    // first because finalizing works on the context it is given.
    static void finish(const Ctx *outer, Ctx *run, unsigned char *out) {
        unsigned char inner_digest[HashLen];
        Final(run, inner_digest);
        Ctx o = *outer;
        Add(&o, inner_digest, HashLen);
        Final(&o, out);
        mem_wipe(inner_digest, sizeof(inner_digest));
    }
};

using MD5Ops = HmacOps<MD5Context, md5_init, md5_add, md5_final, 16>;
using SHA1Ops = HmacOps<SHA1Context, sha1_init, sha1_add, sha1_final, 20>;
using SHA256Ops = HmacOps<SHA256Context, sha256_init, sha256_add, sha256_final, 32>;
using SHA512Ops = HmacOps<SHA512Context, sha512_init, sha512_add, sha512_final, 64, 128>;

}  // namespace

void hmac_md5_set_key(HMACMD5Context *ctx, const void *key, size_t keylen) {
    MD5Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}
void hmac_sha1_set_key(HMACSHA1Context *ctx, const void *key, size_t keylen) {
    SHA1Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}

void hmac_sha256_set_key(HMACSHA256Context *ctx, const void *key, size_t keylen) {
    SHA256Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}
void hmac_sha512_set_key(HMACSHA512Context *ctx, const void *key, size_t keylen) {
    SHA512Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}

void hmac_md5_start(const HMACMD5Context *ctx, MD5Context *run) { *run = ctx->inner; }
void hmac_md5_finish(const HMACMD5Context *ctx, MD5Context *run, unsigned char *out16) {
    MD5Ops::finish(&ctx->outer, run, out16);
}
void hmac_sha1_start(const HMACSHA1Context *ctx, SHA1Context *run) { *run = ctx->inner; }
void hmac_sha1_finish(const HMACSHA1Context *ctx, SHA1Context *run, unsigned char *out20) {
    SHA1Ops::finish(&ctx->outer, run, out20);
}

void hmac_sha256_start(const HMACSHA256Context *ctx, SHA256Context *run) { *run = ctx->inner; }
void hmac_sha256_finish(const HMACSHA256Context *ctx, SHA256Context *run, unsigned char *out32) {
    SHA256Ops::finish(&ctx->outer, run, out32);
}
void hmac_sha512_start(const HMACSHA512Context *ctx, SHA512Context *run) { *run = ctx->inner; }
void hmac_sha512_finish(const HMACSHA512Context *ctx, SHA512Context *run, unsigned char *out64) {
    SHA512Ops::finish(&ctx->outer, run, out64);
}

// Takes a keyed context, like the _mac functions of the other hashes; the MD5 call that takes a
// raw key is hmac_md5_simple.
void hmac_md5_once(const HMACMD5Context *ctx, const void *data, size_t len, unsigned char *out16) {
    MD5Context run;
    hmac_md5_start(ctx, &run);
    md5_add(&run, data, len);
    hmac_md5_finish(ctx, &run, out16);
}
void hmac_sha1_mac(const HMACSHA1Context *ctx, const void *data, size_t len, unsigned char *out20) {
    SHA1Context run;
    hmac_sha1_start(ctx, &run);
    sha1_add(&run, data, len);
    hmac_sha1_finish(ctx, &run, out20);
}

void hmac_sha256_mac(const HMACSHA256Context *ctx, const void *data, size_t len, unsigned char *out32) {
    SHA256Context run;
    hmac_sha256_start(ctx, &run);
    sha256_add(&run, data, len);
    hmac_sha256_finish(ctx, &run, out32);
}
void hmac_sha512_mac(const HMACSHA512Context *ctx, const void *data, size_t len, unsigned char *out64) {
    SHA512Context run;
    hmac_sha512_start(ctx, &run);
    sha512_add(&run, data, len);
    hmac_sha512_finish(ctx, &run, out64);
}

void hmac_md5_simple(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out16) {
    HMACMD5Context ctx;
    hmac_md5_set_key(&ctx, key, keylen);
    hmac_md5_once(&ctx, data, len, out16);
    hmac_md5_wipe(&ctx);
}
void hmac_sha1_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out20) {
    HMACSHA1Context ctx;
    hmac_sha1_set_key(&ctx, key, keylen);
    hmac_sha1_mac(&ctx, data, len, out20);
    hmac_sha1_wipe(&ctx);
}

void hmac_sha256_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out32) {
    HMACSHA256Context ctx;
    hmac_sha256_set_key(&ctx, key, keylen);
    hmac_sha256_mac(&ctx, data, len, out32);
    hmac_sha256_wipe(&ctx);
}
void hmac_sha512_once(const void *key, size_t keylen, const void *data, size_t len, unsigned char *out64) {
    HMACSHA512Context ctx;
    hmac_sha512_set_key(&ctx, key, keylen);
    hmac_sha512_mac(&ctx, data, len, out64);
    hmac_sha512_wipe(&ctx);
}

// Clears both keyed states, which are enough to compute MACs without the key. The context needs a
// new set_key before further use.
void hmac_md5_wipe(HMACMD5Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }
void hmac_sha1_wipe(HMACSHA1Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }
void hmac_sha256_wipe(HMACSHA256Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }
void hmac_sha512_wipe(HMACSHA512Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }

// Differences gather in diff, which stays zero only if every pair of bytes matches. The volatile
// reads keep the compiler from skipping the rest once a difference is found. A length of 0
// compares equal.
bool crypto_equal(const void *a, const void *b, size_t len) {
    const volatile unsigned char *x = static_cast<const volatile unsigned char *>(a);
    const volatile unsigned char *y = static_cast<const volatile unsigned char *>(b);
    unsigned diff = 0;
    for (size_t i = 0; i < len; i++)
        diff |= x[i] ^ y[i];
    return diff == 0;
}
