// MD5 (RFC 1321): streaming and one-shot.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
    uint32_t h[4];
    unsigned char block[64];
    unsigned fill;   // bytes waiting in block
    uint64_t length; // bytes hashed so far
};

inline constexpr int MD5_LEN = 16;

void md5_init(MD5Context *ctx);
void md5_add(MD5Context *ctx, const void *data, size_t len);
// Writes 16 bytes and wipes the context.
void md5_final(MD5Context *ctx, unsigned char *digest);
void md5_once(const void *data, size_t len, unsigned char *digest);
