// The curve, names and hash of each ECDSA signing-key descriptor.
#pragma once

struct EcCurve;
struct ssh_hash;

struct EcdsaAlg {
    const EcCurve *curve;
    const char *name;       // "ecdsa-sha2-nistp256" ...
    const ssh_hash *hash;   // SHA-256, SHA-384, SHA-512 by curve
    int hash_block;         // its block length, for RFC 6979's HMAC
};

extern const EcdsaAlg ecdsa_nistp256, ecdsa_nistp384, ecdsa_nistp521;
