// PBKDF2 (RFC 8018 section 5.2) over HMAC-SHA-1, HMAC-SHA-256 and
// HMAC-SHA-512: the passphrase-to-key function of encrypted PKCS #8 keys.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Pbkdf2Prf { HmacSha1, HmacSha256, HmacSha512 };

// Fills key[0..keylen) with the given iteration count (at least 1); false
// when the count is 0.
bool pbkdf2(Pbkdf2Prf prf, const void *passphrase, size_t passlen, const uint8_t *salt, size_t saltlen,
            uint32_t iterations, uint8_t *key, size_t keylen);
