// SHA-256 (FIPS 180-4): streaming, one-shot, and the block function with a
// portable path and one on the processor's SHA extensions (chosen per call).
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA256Context {
    uint32_t h[8];
    unsigned char block[64];
    unsigned fill;
    uint64_t length;
};

inline constexpr int SHA256_LEN = 32;

void sha256_init(SHA256Context *ctx);
void sha256_add(SHA256Context *ctx, const void *data, size_t len);
// Writes 32 bytes and wipes the context. Copy the context first to keep it.
void sha256_final(SHA256Context *ctx, unsigned char *digest);
void sha256_once(const void *data, size_t len, unsigned char *digest);

// Whole 64-byte blocks, big-endian words; used by the streaming code.
void sha256_blocks(uint32_t *h, const unsigned char *data, size_t nblocks);
void sha256_blocks_portable(uint32_t *h, const unsigned char *data, size_t nblocks);
void sha256_blocks_shani(uint32_t *h, const unsigned char *data, size_t nblocks);

// The round constants, shared by both block functions.
extern const uint32_t sha256_round_constants[64];
