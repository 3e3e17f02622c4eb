// RSA for SSH-1 (host and server keys, session-key encryption, challenge
// decryption) and SSH-2 ("ssh-rsa" through the ssh_rsa descriptor).
#pragma once

#include <string>

#include "crypto/sshbn.h"

struct RSAKey {
    int bits = 0;   // as declared in SSH-1 data
    int bytes = 0;  // modulus length in bytes (SSH-1)
    Bignum modulus, exponent;
    // Zero in public keys.
    Bignum private_exponent, p, q, iqmp;  // iqmp = q^-1 mod p, p > q
    std::string comment;
};

// Moduli beyond this are refused wherever a key is read.
inline constexpr int RSA_MAX_BITS = 16384;

enum RSA1Order { RSA1_EXPONENT_FIRST, RSA1_MODULUS_FIRST };

// A 4-byte bit count and two SSH-1 numbers in the given order. Returns the
// bytes consumed, or -1 when the data is short or the modulus is zero or
// too big. key and keystr (set to the modulus bytes) may be null.
int rsa1_read_public(const unsigned char *data, int len, RSAKey *key, const unsigned char **keystr, RSA1Order order);
int rsa1_read_private_exponent(const unsigned char *data, int len, RSAKey *key);
// Pads the len bytes at the start of buf to key->bytes (PKCS #1 v1.5 type 2,
// random non-zero padding from the pool) and encrypts in place; buf must
// hold key->bytes bytes. Returns 0 when key->bytes < len + 4.
int rsa1_encrypt(unsigned char *buf, int len, const RSAKey *key);
// input^d mod n, blinded with a factor derived from the key and the input.
Bignum rsa_private_op(const Bignum &input, const RSAKey *key);
// "0x<e>,0x<n>": the host-key cache text of SSH-1 keys.
std::string rsa1_text(const RSAKey *key);
// "<bits> xx:xx:..." with the comment after a space when it fits; cut to
// size - 1 characters and terminated.
void rsa1_fingerprint(char *buf, int size, const RSAKey *key);
std::string rsa1_fingerprint(const RSAKey *key);
// 4-byte bit length of n, then e and n as SSH-1 numbers.
std::string rsa1_public_blob(const RSAKey *key);
// n = pq, ed = 1 mod p-1 and q-1, p > q, iqmp q = 1 mod p.
bool rsa_check_key(const RSAKey *key);
