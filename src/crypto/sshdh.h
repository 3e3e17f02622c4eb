// Diffie-Hellman for SSH-2 key exchange: the fixed 1024-bit group of
// RFC 2409 (the Second Oakley Group), the 2048-, 4096- and 8192-bit MODP
// groups of RFC 3526 (14, 16, 18), or a group the server sends.
#pragma once

#include "crypto/sshbn.h"

struct DHContext;

// Groups beyond this size are refused.
inline constexpr int DH_MAX_BITS = 8192;

DHContext *dh_group1();

// The fixed groups, all with generator 2.
enum class DHGroup { Group1, Group14, Group16, Group18 };
DHContext *dh_fixed_group(DHGroup group);

// A Diffie-Hellman key exchange by its SSH name: the fixed group it uses
// (or the server's, by group exchange) and the hash of its exchange hash
// (ssh_sha1, ssh_sha256 or ssh_sha512).
struct ssh_hash;
struct DHKexMethod {
    const char *name;
    bool group_exchange;  // the group comes from the server
    DHGroup group;        // the fixed group otherwise
    const ssh_hash *hash;
};
// "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
// "diffie-hellman-group14-sha256", "diffie-hellman-group16-sha512",
// "diffie-hellman-group18-sha512", "diffie-hellman-group-exchange-sha1",
// "diffie-hellman-group-exchange-sha256"; null for any other name.
const DHKexMethod *dh_kex_by_name(const char *name);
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
