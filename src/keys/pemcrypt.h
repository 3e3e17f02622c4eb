// Decrypting PEM private keys, in the two forms OpenSSL writes:
//  - the traditional one ("Proc-Type: 4,ENCRYPTED" and "DEK-Info: CIPHER,IV"
//    headers): the key is MD5 of the passphrase and the first 8 bytes of
//    the IV, continued by MD5 of the previous digest, the passphrase and
//    those bytes again as far as the cipher needs (OpenSSL's
//    EVP_BytesToKey with one round);
//  - PKCS #8's EncryptedPrivateKeyInfo under PBES2 (RFC 8018): the key from
//    PBKDF2 with HMAC-SHA-1, -SHA-256 or -SHA-512.
// Both then use a CBC cipher (DES, triple DES, AES-128/192/256) with
// PKCS #5 padding.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/wipe.h"

enum class PemDecrypt {
    Ok,
    WrongPassphrase,  // the padding came out wrong
    Unsupported,      // a cipher or key derivation this program does not know
    Malformed,
};

// PBKDF2 iteration counts beyond this are refused (OpenSSL uses 2048).
inline constexpr uint32_t PKCS8_MAX_ITERATIONS = 10000000;

// data holds the ciphertext and is replaced by the plain text.
PemDecrypt pem_decrypt_traditional(std::string_view dek_info, std::string_view passphrase, SecretBytes &data);
// der is an EncryptedPrivateKeyInfo; *plain gets the PrivateKeyInfo.
PemDecrypt pkcs8_decrypt(std::string_view der, std::string_view passphrase, SecretBytes *plain,
                         uint32_t max_iterations = PKCS8_MAX_ITERATIONS);
