// GHASH, the universal hash of GCM (SP 800-38D), over GF(2^128) with the
// standard's reflected bit order. Two paths: carry-less multiply on the
// processor's PCLMULQDQ instruction, and a portable one built from integer
// multiplications with the bits spread four apart so that no carry reaches
// a bit that is kept. Both are constant time: no branch and no memory index
// depends on the key or the data.
#pragma once

#include <cstddef>
#include <cstdint>

struct GHASHKey {
    // The hash key H = E(K, 0^128) as two 64-bit halves, first byte most
    // significant (the portable path), and for the instruction paths H,
    // H^2, .., H^16 as 16-byte values in the byte order the instructions use.
    uint64_t h_hi, h_lo;
    alignas(64) unsigned char powers[16][16];
    bool hw, wide;  // PCLMULQDQ; VPCLMULQDQ on AVX-512 registers too
};

void ghash_set_key(GHASHKey *key, const unsigned char *h16);
void ghash_wipe(GHASHKey *key);

// y = (y xor block) * H for every 16-byte block of data; a partial last
// block counts as if padded with zeros. y is the running 16-byte value.
void ghash_update(const GHASHKey *key, unsigned char *y, const unsigned char *data, size_t len);

// The instruction-set side (ghash_clmul.cpp).
void ghash_clmul_prepare(GHASHKey *key);
void ghash_clmul_blocks(const GHASHKey *key, unsigned char *y, const unsigned char *data, size_t nblocks);
// Sixteen blocks per step on VPCLMULQDQ; nblocks a multiple of 16.
void ghash_vpclmul_blocks(const GHASHKey *key, unsigned char *y, const unsigned char *data, size_t nblocks);
