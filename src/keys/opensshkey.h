// OpenSSH's own private key files: "-----BEGIN OPENSSH PRIVATE KEY-----"
// around the openssh-key-v1 structure (the magic text, the cipher, the key
// derivation and its options, the public key in the clear, and the private
// section, encrypted with a key from bcrypt_pbkdf when a passphrase was
// set). RSA, DSA, ECDSA on P-256/384/521 and Ed25519 keys are read; the
// private section is checked (its two check words, its padding, and its
// public key against the one in the clear) before the key is built.
//
// Every binary part is read through the bounded wire reader; nothing is read
// beyond the file's bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keys/keyfile.h"

inline constexpr const char *OPENSSH_ERR_NOT_OPENSSH = "not an OpenSSH private key";
inline constexpr const char *OPENSSH_ERR_CIPHER = "unsupported cipher";
inline constexpr const char *OPENSSH_ERR_KDF = "unsupported key derivation";
inline constexpr const char *OPENSSH_ERR_KEY_TYPE = "unsupported key type";
inline constexpr const char *OPENSSH_ERR_MISMATCH = "public and private keys do not match";
// bcrypt_pbkdf rounds beyond this are refused: ssh-keygen uses 16 unless
// told otherwise, and each round costs a few milliseconds.
inline constexpr uint32_t OPENSSH_MAX_ROUNDS = 10000;

// The public half, in the clear in every file; the comment is only known
// when the file is not encrypted (it lies inside the private section).
PublicKeyResult openssh_key_parse_public(std::span<const uint8_t> file);
// True when the file names a cipher other than "none"; *comment is the
// file's comment for a clear file and empty otherwise. False for files that
// are not OpenSSH private keys.
bool openssh_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment);
// The whole key. An encrypted file without a passphrase is a "file format
// error" (as for this program's own files); with a wrong one, the check
// words differ: WrongPassphrase. max_rounds bounds the key derivation's cost.
Ssh2LoadResult openssh_key_parse(std::span<const uint8_t> file, Passphrase passphrase,
                                 uint32_t max_rounds = OPENSSH_MAX_ROUNDS);
