// Private keys in the traditional PEM form that OpenSSL and `ssh-keygen -m
// PEM` write: PKCS #1 RSA keys and OpenSSL's DSA keys, unencrypted. Every
// read stays within the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/sshrsa.h"
#include "keys/sshkey.h"

struct PemKeyResult {
    std::optional<Ssh2Key> key;
    std::string error;
};

PemKeyResult pem_key_parse(std::span<const uint8_t> file, std::string comment = {});
PemKeyResult pem_key_load(std::string_view path, std::string comment = {});
// An RSA key file's numbers as an SSH-1 key (with the comment given).
std::optional<RSAKey> pem_rsa_key(std::span<const uint8_t> file, std::string comment, std::string *error);
