// The NIST prime curves P-256, P-384 and P-521 (FIPS 186-4): key pairs,
// Diffie-Hellman (ECDH) and ECDSA with deterministic nonces (RFC 6979).
//
// Numbers travel as big-endian bytes of the curve's length (32, 48, 66):
// private scalars, coordinates, and the r and s of signatures; public
// points as the uncompressed form 04 || x || y. All operations on private
// scalars and nonces are constant time (see ecnist.cpp).
#pragma once

#include <string_view>

struct ssh_hash;

// The hash that drives RFC 6979's HMAC-DRBG: a hash descriptor and its
// block length in bytes (64 for SHA-1 and SHA-256, 128 for SHA-384/512).
struct EcdsaNonceHash {
    const ssh_hash *hash;
    int block_len;
};

struct EcCurve {
    const char *name;  // "nistp256", "nistp384", "nistp521"
    int bits;          // of the field prime and of the group order
    int bytes;         // of a coordinate or a scalar
    int point_len() const { return 1 + 2 * bytes; }

    // pub = [priv]G; false when priv is not in [1, n-1].
    bool (*public_key)(unsigned char *pub, const unsigned char *priv);
    // Whether len bytes are an uncompressed point on the curve (the point
    // at infinity has no such form).
    bool (*check_point)(const unsigned char *pub, int len);
    // Whether a private scalar is in [1, n-1].
    bool (*check_private)(const unsigned char *priv);
    // The x coordinate of [priv]peer; false when the peer's point is not
    // on the curve or priv is out of range.
    bool (*ecdh)(unsigned char *x, const unsigned char *priv, const unsigned char *peer, int peerlen);
    // r and s of an ECDSA signature of a digest (taken as RFC 6979's
    // bits2int says), with the nonce from HMAC-DRBG over the given hash.
    bool (*sign)(unsigned char *r, unsigned char *s, const unsigned char *priv, const unsigned char *digest,
                 int digestlen, const EcdsaNonceHash &nonce_hash);
    // r and s must be in [1, n-1] and pub a point on the curve.
    bool (*verify)(const unsigned char *pub, int publen, const unsigned char *digest, int digestlen,
                   const unsigned char *r, const unsigned char *s);
};

extern const EcCurve ec_p256, ec_p384, ec_p521;

// By the name SSH uses ("nistp256" ...); null when unknown.
const EcCurve *ec_curve_by_name(std::string_view name);
// A private scalar drawn uniformly from [1, n-1] with the random pool.
void ec_generate_private(const EcCurve *curve, unsigned char *priv);
