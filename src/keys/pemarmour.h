// The PEM armour around private keys (RFC 7468, with the RFC 1421 headers
// that OpenSSL's encrypted traditional keys carry): a "-----BEGIN LABEL-----"
// line, optional "Name: value" headers, Base64 lines of any length, and the
// matching "-----END LABEL-----" line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/wipe.h"

// The largest file read as PEM: far beyond any key.
inline constexpr size_t PEM_FILE_MAX = 256 * 1024;

inline constexpr const char *PEM_ERR_NOT_PEM = "not a PEM private key";

struct PemBlock {
    std::string label;      // "RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", ...
    std::string proc_type;  // the headers' values, empty when absent
    std::string dek_info;
    SecretBytes data;       // the decoded Base64
};

// Base64 text of any length (no line ends), padding only at its end,
// appended to out; false when it is not Base64. Constant time in the text's
// characters, which are a private key in a clear file.
bool base64_decode_text(std::string_view text, SecretBytes &out);

// The first block of the file, passing over "EC PARAMETERS" blocks (which
// OpenSSL writes ahead of an EC key). Null on success, else the error text:
// PEM_ERR_NOT_PEM without a BEGIN line, "file format error" for a file too
// big, an unterminated block or bad Base64.
const char *pem_armour_decode(std::span<const uint8_t> file, PemBlock *out);
