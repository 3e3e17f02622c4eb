/*
 * Stretches a passphrase and salt into a key of the requested length, one digest-sized block at a
 * time. pbkdf2 rejects a zero iteration count, then picks an instantiation of derive, whose
 * template arguments fix the HMAC types, digest length and calls at compile time.
 */
#include "crypto/pbkdf2.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"

namespace {

// One HMAC flavour: the keyed context and its streaming calls.
template <class Key, class Run, size_t Len, void (*SetKey)(Key *, const void *, size_t),
          void (*Start)(const Key *, Run *), void (*Add)(Run *, const void *, size_t),
          void (*Finish)(const Key *, Run *, unsigned char *), void (*Wipe)(Key *)>
void derive(const void *pass, size_t passlen, const uint8_t *salt, size_t saltlen, uint32_t iterations,
            uint8_t *key, size_t keylen) {
    // The passphrase is keyed once; each Start below begins again from k, so no iteration repeats
    // the key setup.
    Key k;
    SetKey(&k, pass, passlen);
    unsigned char u[Len], t[Len];
    // Numbering starts at 1 and the number is hashed after the salt, which gives each block a
    // different first input. A keylen of 0 runs no pass.
    for (uint32_t block = 1; keylen > 0; block++) {
        uint8_t index[4];
        put_uint32_be(index, block);
        Run run;
        Start(&k, &run);
        Add(&run, salt, saltlen);
        Add(&run, index, 4);
        Finish(&k, &run, u);
        std::memcpy(t, u, Len);
        // The HMAC above already counts as the first iteration, so a count of 1 skips this loop.
        for (uint32_t i = 1; i < iterations; i++) {
            Start(&k, &run);
            Add(&run, u, Len);
            Finish(&k, &run, u);
            for (size_t j = 0; j < Len; j++)
                t[j] ^= u[j];
        }
        // The last block may be cut short: keylen 50 with a 20-byte digest copies 20, 20, then 10.
        size_t n = keylen < Len ? keylen : Len;
        std::memcpy(key, t, n);
        key += n;
        keylen -= n;
    }
    mem_wipe(u, sizeof(u));
    mem_wipe(t, sizeof(t));
    Wipe(&k);
}

}  // namespace

bool pbkdf2(Pbkdf2Prf prf, const void *pass, size_t passlen, const uint8_t *salt, size_t saltlen,
            uint32_t iterations, uint8_t *key, size_t keylen) {
    if (iterations == 0)
        return false;
    switch (prf) {
    case Pbkdf2Prf::HmacSha1:
        derive<HMACSHA1Context, SHA1Context, 20, hmac_sha1_set_key, hmac_sha1_start, sha1_add, hmac_sha1_finish,
               hmac_sha1_wipe>(pass, passlen, salt, saltlen, iterations, key, keylen);
        return true;
    case Pbkdf2Prf::HmacSha256:
        derive<HMACSHA256Context, SHA256Context, 32, hmac_sha256_set_key, hmac_sha256_start, sha256_add,
               hmac_sha256_finish, hmac_sha256_wipe>(pass, passlen, salt, saltlen, iterations, key, keylen);
        return true;
    case Pbkdf2Prf::HmacSha512:
        derive<HMACSHA512Context, SHA512Context, 64, hmac_sha512_set_key, hmac_sha512_start, sha512_add,
               hmac_sha512_finish, hmac_sha512_wipe>(pass, passlen, salt, saltlen, iterations, key, keylen);
        return true;
    }
    return false;
}
