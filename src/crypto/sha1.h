// SHA-1 (FIPS 180-1): streaming, one-shot, and the bare compression function.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA1Context {
    uint32_t h[5];
    unsigned char block[64];
    unsigned fill;
    uint64_t length;
};

inline constexpr int SHA1_LEN = 20;

void sha1_init(SHA1Context *ctx);
void sha1_add(SHA1Context *ctx, const void *data, size_t len);
// Writes 20 bytes and wipes the context. Copy the context first to keep it.
void sha1_final(SHA1Context *ctx, unsigned char *digest);
void sha1_once(const void *data, size_t len, unsigned char *digest);

// One block of sixteen message words (already as numbers, no byte order
// applied) into a five-word chaining value, with no padding or length.
void sha1_compress(uint32_t *h, const uint32_t *w);

// Whole 64-byte blocks, big-endian words; used by the streaming code.
void sha1_blocks(uint32_t *h, const unsigned char *data, size_t nblocks);
void sha1_blocks_portable(uint32_t *h, const unsigned char *data, size_t nblocks);
void sha1_blocks_shani(uint32_t *h, const unsigned char *data, size_t nblocks);
