// ChaCha20 (RFC 8439): a keystream XORed into the data. Constant time by
// construction (additions, rotations and XORs only). Blocks are made on
// the portable path, or 4 at once on SSSE3 and 8 at once on AVX2 (with
// AVX-512's rotate instruction where present).
#pragma once

#include <cstddef>
#include <cstdint>

struct ChaCha20 {
    // The input block: constants, key, block counter (word 12), nonce.
    uint32_t state[16];
};

// RFC 8439's form: 12-byte nonce, 32-bit block counter.
void chacha20_init(ChaCha20 *c, const unsigned char *key32, const unsigned char *nonce12, uint32_t counter);
// The original form that OpenSSH uses: 8-byte nonce, 64-bit block counter
// (words 12 and 13, low word first).
void chacha20_init_nonce64(ChaCha20 *c, const unsigned char *key32, const unsigned char *nonce8, uint64_t counter);

// XORs the keystream into len bytes. A call that ends inside a block drops
// the rest of that block: the next call starts at the next block. The block
// counter (word 12) must not wrap within the stream.
void chacha20_xor(ChaCha20 *c, unsigned char *data, size_t len);

void chacha20_wipe(ChaCha20 *c);

// Block functions: n whole 64-byte blocks of keystream XORed into data
// from state, whose word 12 is advanced by n.
void chacha20_blocks(uint32_t *state, unsigned char *data, size_t n);
void chacha20_blocks_portable(uint32_t *state, unsigned char *data, size_t n);
void chacha20_blocks_ssse3(uint32_t *state, unsigned char *data, size_t n);  // n a multiple of 4
void chacha20_block1_ssse3(uint32_t *state, unsigned char *data);           // one block
void chacha20_blocks_avx2(uint32_t *state, unsigned char *data, size_t n);   // n a multiple of 8
void chacha20_blocks_avx512(uint32_t *state, unsigned char *data, size_t n); // n a multiple of 8
