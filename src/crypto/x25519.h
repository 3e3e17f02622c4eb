// X25519 (RFC 7748): Diffie-Hellman on Curve25519 with 32-byte keys.
#pragma once

inline constexpr int X25519_LEN = 32;

// out = X25519(scalar, u): the scalar is clamped and the top bit of u is
// ignored, as RFC 7748 says. Constant time in both inputs.
void x25519(unsigned char *out, const unsigned char *scalar, const unsigned char *u);
// The public key of a private scalar: X25519(scalar, 9).
void x25519_public(unsigned char *pub, const unsigned char *priv);
// The shared secret with a peer's public key. False when it is all zeros
// (the peer sent a point of small order): the caller must refuse it.
bool x25519_shared(unsigned char *secret, const unsigned char *priv, const unsigned char *peer);
