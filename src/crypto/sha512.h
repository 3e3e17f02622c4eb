// SHA-512 and SHA-384 (FIPS 180-4): streaming and one-shot. SHA-384 is the
// same function with its own initial value and the first 48 bytes as digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA512Context {
    uint64_t h[8];
    unsigned char block[128];
    unsigned fill;
    uint64_t length_hi, length_lo;  // 128-bit byte count
};

inline constexpr int SHA512_LEN = 64;
inline constexpr int SHA384_LEN = 48;

void sha512_init(SHA512Context *ctx);
void sha512_add(SHA512Context *ctx, const void *data, size_t len);
// Writes 64 bytes and wipes the context.
void sha512_final(SHA512Context *ctx, unsigned char *digest);
void sha512_once(const void *data, size_t len, unsigned char *digest);

void sha384_init(SHA512Context *ctx);
// sha512_add feeds both; writes 48 bytes and wipes the context.
void sha384_final(SHA512Context *ctx, unsigned char *digest);
void sha384_once(const void *data, size_t len, unsigned char *digest);
