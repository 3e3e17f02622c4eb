// bcrypt_pbkdf: the passphrase-to-key function of OpenSSH's private key
// files (OpenBSD's construction: a PBKDF2-like loop whose pseudo-random
// function is a bcrypt-style hash keyed with SHA-512 of the passphrase and
// of the salt).
#pragma once

#include <cstddef>
#include <cstdint>

// Fills key[0..keylen) from the passphrase and salt with the given number
// of rounds (at least 1). keylen is at most 1024 (32 blocks of 32 bytes, as
// the construction allows); false when the arguments are out of range.
bool bcrypt_pbkdf(const void *passphrase, size_t passlen, const uint8_t *salt, size_t saltlen, uint8_t *key,
                  size_t keylen, uint32_t rounds);
