// Diffie-Hellman for SSH-2 key exchange: the fixed 1024-bit group of
// RFC 2409 (the Second Oakley Group) or a group the server sends.
#pragma once

#include "crypto/sshbn.h"

struct DHContext;

// Groups beyond this size are refused.
inline constexpr int DH_MAX_BITS = 8192;

DHContext *dh_group1();
// A context for the server's group, or null with *error set when p or g is
// unusable: p zero, even, 5 or less, or over DH_MAX_BITS bits; g outside
// 1 < g < p - 1.
DHContext *dh_group_exchange(const Bignum &p, const Bignum &g, const char **error);
// Chooses the private exponent (nbits random bits above a top bit, or
// uniform below q when nbits is 0 or not smaller than q) and returns g^x mod p.
Bignum dh_make_e(DHContext *ctx, int nbits);
// Null when f is a usable public value (1 < f < p - 1), else the reason.
const char *dh_validate_f(const DHContext *ctx, const Bignum &f);
// f^x mod p; zero when f fails dh_validate_f.
Bignum dh_shared_secret(DHContext *ctx, const Bignum &f);
void dh_free(DHContext *ctx);

// The group's prime and generator, for the exchange hash.
const Bignum &dh_prime(const DHContext *ctx);
const Bignum &dh_generator(const DHContext *ctx);
// The private exponent, for tests.
const Bignum &dh_private_exponent(const DHContext *ctx);
