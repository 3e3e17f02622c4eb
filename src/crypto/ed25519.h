// Ed25519 signatures (RFC 8032, the pure variant) over SHA-512.
#pragma once

#include <cstddef>

inline constexpr int ED25519_SEED_LEN = 32, ED25519_PUBLIC_LEN = 32, ED25519_SIG_LEN = 64;

// The public key of a 32-byte private seed.
void ed25519_public_from_seed(unsigned char *pub, const unsigned char *seed);
// A 64-byte signature R || S of msg. pub must be the seed's public key: a
// wrong one would give away the private scalar, so callers that take both
// from outside check them with ed25519_public_from_seed first.
void ed25519_sign(unsigned char *sig, const unsigned char *seed, const unsigned char *pub, const unsigned char *msg,
                  size_t len);
// True for a good signature: pub and R decode to curve points, S < L, and
// [S]B = R + [k]A with k = SHA-512(R || A || msg) mod L.
bool ed25519_verify(const unsigned char *sig, const unsigned char *pub, const unsigned char *msg, size_t len);
// Whether 32 bytes are a valid point encoding; with x and y (32-byte
// little-endian, may be null) set to its affine coordinates.
bool ed25519_decode_point(const unsigned char *enc, unsigned char *x, unsigned char *y);
