#include "crypto/hmac.h"

#include <cstring>

#include "base/misc.h"

namespace {

template <class Ctx, void (*Init)(Ctx *), void (*Add)(Ctx *, const void *, size_t),
          void (*Final)(Ctx *, unsigned char *), int HashLen>
struct HmacOps {
    static void set_key(Ctx *inner, Ctx *outer, const void *key, size_t keylen) {
        unsigned char hashed[HashLen];
        if (keylen > 64) {
            Ctx k;
            Init(&k);
            Add(&k, key, keylen);
            Final(&k, hashed);
            key = hashed;
            keylen = HashLen;
        }
        unsigned char pad[64];
        std::memset(pad, 0x36, sizeof(pad));
        for (size_t i = 0; i < keylen; i++)
            pad[i] ^= static_cast<const unsigned char *>(key)[i];
        Init(inner);
        Add(inner, pad, 64);
        for (int i = 0; i < 64; i++)
            pad[i] ^= 0x36 ^ 0x5c;
        Init(outer);
        Add(outer, pad, 64);
        mem_wipe(pad, sizeof(pad));
        mem_wipe(hashed, sizeof(hashed));
    }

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

}  // namespace

void hmac_md5_set_key(HMACMD5Context *ctx, const void *key, size_t keylen) {
    MD5Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}
void hmac_sha1_set_key(HMACSHA1Context *ctx, const void *key, size_t keylen) {
    SHA1Ops::set_key(&ctx->inner, &ctx->outer, key, keylen);
}

void hmac_md5_start(const HMACMD5Context *ctx, MD5Context *run) { *run = ctx->inner; }
void hmac_md5_finish(const HMACMD5Context *ctx, MD5Context *run, unsigned char *out16) {
    MD5Ops::finish(&ctx->outer, run, out16);
}
void hmac_sha1_start(const HMACSHA1Context *ctx, SHA1Context *run) { *run = ctx->inner; }
void hmac_sha1_finish(const HMACSHA1Context *ctx, SHA1Context *run, unsigned char *out20) {
    SHA1Ops::finish(&ctx->outer, run, out20);
}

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

void hmac_md5_wipe(HMACMD5Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }
void hmac_sha1_wipe(HMACSHA1Context *ctx) { mem_wipe(ctx, sizeof(*ctx)); }

bool crypto_equal(const void *a, const void *b, size_t len) {
    const volatile unsigned char *x = static_cast<const volatile unsigned char *>(a);
    const volatile unsigned char *y = static_cast<const volatile unsigned char *>(b);
    unsigned diff = 0;
    for (size_t i = 0; i < len; i++)
        diff |= x[i] ^ y[i];
    return diff == 0;
}
