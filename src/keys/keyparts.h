// SSH-2 keys built from the numbers and strings that other programs' key
// files hold (OpenSSH's own format, PEM, PKCS #8), through the descriptors'
// own blob forms, so that every key passes the same consistency checks as
// a key read from this program's files.
//
// Numbers are big-endian magnitudes (leading zero bytes allowed). All
// results are null keys when the parts do not make a consistent key.
#pragma once

#include <string>
#include <string_view>

#include "crypto/sshrsa.h"
#include "keys/sshkey.h"

struct EcCurve;

// Puts the primes in this program's order (p > q), computes q^-1 mod p and
// the sizes, and checks the key; false when it is no RSA key.
bool rsa_key_complete(RSAKey &key);
Ssh2Key rsa_ssh2_key(const RSAKey &key, std::string comment);
// y may be empty: it is then computed from x.
Ssh2Key dsa_ssh2_key(std::string_view p, std::string_view q, std::string_view g, std::string_view y,
                     std::string_view x, std::string comment);
// The public point (04 || x || y) may be empty: it is then computed from d.
Ssh2Key ecdsa_ssh2_key(const EcCurve *curve, std::string_view point, std::string_view d, std::string comment);
// A 32-byte seed and, when given, its 32-byte public key.
Ssh2Key ed25519_ssh2_key(std::string_view seed, std::string_view pub, std::string comment);

// The signing key of a curve ("ecdsa-sha2-nistp256" for P-256 ...).
const ssh_signkey *ecdsa_signkey_of(const EcCurve *curve);
