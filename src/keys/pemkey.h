// Private keys in the PEM forms OpenSSL and `ssh-keygen -m PEM|PKCS8`
// write: PKCS #1 RSA keys, OpenSSL's DSA keys and SEC1 EC keys (each also
// in the old encrypted form with "Proc-Type: 4,ENCRYPTED" and "DEK-Info"),
// and PKCS #8 keys of those algorithms and Ed25519, clear or encrypted
// (PBES2). Every read stays within the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/sshrsa.h"
#include "keys/keyfile.h"
#include "keys/pemcrypt.h"

inline constexpr const char *PEM_ERR_UNKNOWN = "unsupported PEM key type";
inline constexpr const char *PEM_ERR_CURVE = "unsupported elliptic curve";
inline constexpr const char *PEM_ERR_ENCRYPTION = "unsupported PEM encryption";

// True when the file's key is encrypted; false for clear keys and for
// files that are no PEM keys at all.
bool pem_key_data_is_encrypted(std::span<const uint8_t> file);
// The key (with the comment given: PEM files carry none). An encrypted key
// without a passphrase is a "file format error"; with a wrong one,
// WrongPassphrase. max_iterations bounds PKCS #8's key derivation.
Ssh2LoadResult pem_key_parse(std::span<const uint8_t> file, Passphrase passphrase, std::string comment = {},
                             uint32_t max_iterations = PKCS8_MAX_ITERATIONS);
Ssh2LoadResult pem_key_load(std::string_view path, Passphrase passphrase, std::string comment = {});
// A clear PKCS #1 RSA key file's numbers as an SSH-1 key (with the comment given).
std::optional<RSAKey> pem_rsa_key(std::span<const uint8_t> file, std::string comment, std::string *error);
