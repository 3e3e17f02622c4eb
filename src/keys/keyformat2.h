// The parts of the SSH-2 key-file format that reading and writing share:
// the header words, the ciphers a file may name, the integrity check, and
// Base64 done without tables (the lines of an unencrypted file are the
// private key itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/wipe.h"

inline constexpr std::string_view KF2_HEADER_PREFIX = "Ravok-User-Key-File-";
inline constexpr std::string_view KF2_HEADER_V2 = "Ravok-User-Key-File-2";
inline constexpr std::string_view KF2_HEADER_V1 = "Ravok-User-Key-File-1";
inline constexpr size_t KF2_NAME_MAX = 39;     // characters in a header name
inline constexpr size_t KF2_LINE_CHARS = 64;   // Base64 characters per line
inline constexpr size_t KF2_LINE_BYTES = 48;   // bytes they carry
// The largest file read: far beyond any key this program can use.
inline constexpr size_t KF2_FILE_MAX = 256 * 1024;

// A cipher a key file may be encrypted with, by its Encryption value.
struct KeyFileCipher {
    const char *name;
    size_t block;  // the private blob is a whole number of these
    // In place, keyed from the passphrase; both wipe what they derive.
    void (*encrypt)(std::string_view passphrase, uint8_t *data, size_t len);
    void (*decrypt)(std::string_view passphrase, uint8_t *data, size_t len);
};
// Null when the file names a cipher this program does not know.
const KeyFileCipher *key_file_cipher(std::string_view name);
const KeyFileCipher &key_file_cipher_none();
const KeyFileCipher &key_file_cipher_default();  // what the writer uses for encrypted files

// What the check covers and how.
struct KeyFileCheck {
    int version;                     // 1 or 2
    bool hash;                       // "Private-Hash" (version 1 RSA only) instead of a MAC
    std::string_view algorithm, encryption, comment;
    std::span<const uint8_t> public_blob, private_blob;  // the private blob decrypted
    std::optional<std::string_view> passphrase;          // only when the file is encrypted
};
// The 40 lower-case hexadecimal digits stored in the file.
std::string key_file_check_text(const KeyFileCheck &check);

// One line of Base64 into out (appended); false on a bad character, length
// or padding. Time depends on the line's length, not its characters.
bool base64_decode_line(std::string_view line, SecretBytes &out);
// Appends the Base64 of data, 64 characters per line, each line ended by
// LF; returns the number of lines.
size_t base64_encode_lines(std::span<const uint8_t> data, SecretBytes &out);
