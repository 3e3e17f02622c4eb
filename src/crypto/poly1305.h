// Poly1305 (RFC 8439): a one-time authenticator, h = (h + block) * r mod
// 2^130 - 5 per 16-byte block, plus s at the end. Constant time: the limb
// arithmetic has no branch or index that depends on the key or the data,
// and the final reduction chooses with masks. Limbs of 26 bits in 32-bit
// words (the i686 build) or of 44 bits in 64-bit words with 128-bit
// products (where the compiler has them); on AVX2, four blocks at a time
// on 26-bit limbs, one block per 64-bit lane, with r^4 .. r^1 (eight at a
// time with r^8 .. r^1 on AVX-512, and on 44-bit limbs with AVX-512's
// 52-bit multiply-add where present).
#pragma once

#include <cstddef>
#include <cstdint>

enum class Poly1305Limbs { Best, Radix26, Radix44, Vector26, Vector44 };

struct Poly1305 {
    uint64_t r[5], h[5];  // limbs as the chosen radix uses them
    uint32_t rpow[8][5];    // r, r^2, .., r^8 in 26-bit limbs, for the vector paths
    uint64_t rpow44[8][3];  // the same in 44-bit limbs, for the multiply-add path
    uint32_t s[4];
    unsigned char block[16];
    unsigned fill;
    bool radix44, vector, ifma, powers_ready;
};

// key32: r (clamped here) then s. The limbs choice is for the tests; Best
// is the vector path where the processor has it and may use it.
void poly1305_init(Poly1305 *p, const unsigned char *key32, Poly1305Limbs limbs = Poly1305Limbs::Best);
void poly1305_update(Poly1305 *p, const unsigned char *data, size_t len);
// Writes the 16-byte tag and wipes everything derived from the key.
void poly1305_final(Poly1305 *p, unsigned char *tag16);

// Whether the 64-bit limbs exist in this build.
bool poly1305_has_radix44();

// The vector paths (poly1305_avx2.cpp): n whole blocks, n a multiple of 4
// (of 8 for AVX-512), into the 26-bit limbs h.
void poly1305_blocks_avx2(uint64_t *h, const uint32_t (*rpow)[5], const unsigned char *m, size_t n);
void poly1305_blocks_avx512(uint64_t *h, const uint32_t (*rpow)[5], const unsigned char *m, size_t n);
// Eight blocks at a time on 44-bit limbs h (AVX-512 IFMA); n a multiple of 8.
void poly1305_blocks_ifma(uint64_t *h, const uint64_t (*rpow)[3], const unsigned char *m, size_t n);
// Whether the multiply-add path can run here (it needs the 44-bit limbs).
bool poly1305_can_ifma();
