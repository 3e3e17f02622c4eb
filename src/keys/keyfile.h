// Private key files: the SSH-1 RSA key file and the program's own text
// format for SSH-2 keys (versions 2 and 1), read and written.
//
// Every loader comes in two forms: one over a path, and one over the file's
// bytes in memory (what the path form calls after reading the file, and what
// tests and fuzzers drive). Nothing is read beyond those bytes: every count
// and length in a file is checked against what is left of it.
//
// Error texts are the ones users see ("Unable to load private key (...)").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/wipe.h"
#include "crypto/sshrsa.h"
#include "keys/sshkey.h"

// What a file looks like from its first 32 bytes. The numbers are fixed.
enum class KeyFileKind : int {
    CannotOpen = 0,
    NotPrivateKey = 1,
    Ssh1 = 2,
    Ssh2 = 3,      // ours
    OpenSsh = 4,     // PEM armour: OpenSSL's traditional keys (PKCS #1, SEC1, DSA)
    SshCom = 5,      // the commercial implementation's encrypted format
    OpenSshNew = 6,  // OpenSSH's own format
    Pkcs8 = 7,       // PKCS #8, clear or encrypted
};

KeyFileKind key_file_kind(std::string_view path);
KeyFileKind key_file_kind_of(std::span<const uint8_t> start);
// "unable to open file", "not a private key", ...; "INTERNAL ERROR" for any
// other number.
const char *key_file_kind_name(int kind);
inline const char *key_file_kind_name(KeyFileKind kind) { return key_file_kind_name(int(kind)); }

enum class KeyLoadStatus {
    Loaded,
    WrongPassphrase,  // encrypted and the check failed: ask again
    Failed,           // with an error text
};

// A passphrase, or none at all (not the same as an empty one).
using Passphrase = std::optional<std::string_view>;

// Errors seen while reading, for callers that need to tell why.
inline constexpr const char *KEYERR_CANT_OPEN = "can't open file";
inline constexpr const char *KEYERR_FORMAT = "file format error";
inline constexpr const char *KEYERR_WRONG_PASSPHRASE = "wrong passphrase";
inline constexpr const char *KEYERR_NOT_SSH1 = "not an SSH-1 RSA file";
inline constexpr const char *KEYERR_READING = "error reading file";
inline constexpr const char *KEYERR_RSA_VERIFY = "rsa_verify failed";
inline constexpr const char *KEYERR_NOT_SSH2 = "not a Ravok SSH-2 private key";
inline constexpr const char *KEYERR_MAC = "MAC failed";
inline constexpr const char *KEYERR_CREATEKEY = "createkey failed";

// A public half, read without the passphrase.
struct PublicKeyResult {
    bool ok = false;
    std::string blob;       // SSH-1: bits, e, n; SSH-2: the public-key blob
    std::string algorithm;  // SSH-2 only: the key's protocol name
    std::string comment;
    std::string error;
};

// --- SSH-1

struct Ssh1LoadResult {
    KeyLoadStatus status = KeyLoadStatus::Failed;
    std::optional<RSAKey> key;  // with its comment, when loaded
    std::string error;
};

Ssh1LoadResult ssh1_key_load(std::string_view path, std::string_view passphrase);
Ssh1LoadResult ssh1_key_parse(std::span<const uint8_t> file, std::string_view passphrase);
PublicKeyResult ssh1_key_load_public(std::string_view path);
PublicKeyResult ssh1_key_parse_public(std::span<const uint8_t> file);
// True when the cipher byte is not 0; *comment is set either way. False,
// with no comment, for a file that is not an SSH-1 key file.
bool ssh1_key_is_encrypted(std::string_view path, std::string *comment);
bool ssh1_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment);

// --- SSH-2

struct Ssh2LoadResult {
    KeyLoadStatus status = KeyLoadStatus::Failed;
    std::optional<Ssh2Key> key;  // with its comment, when loaded
    std::string error;
};

// What the reader reports on the way. A version 1 file is not fully
// tamper-proof; the program tells the user (and goes on loading).
struct KeyFileNotices {
    std::function<void()> old_format;
};

Ssh2LoadResult ssh2_key_load(std::string_view path, Passphrase passphrase, const KeyFileNotices &notices = {});
Ssh2LoadResult ssh2_key_parse(std::span<const uint8_t> file, Passphrase passphrase,
                              const KeyFileNotices &notices = {});
PublicKeyResult ssh2_key_load_public(std::string_view path, const KeyFileNotices &notices = {});
PublicKeyResult ssh2_key_parse_public(std::span<const uint8_t> file, const KeyFileNotices &notices = {});
// True when the Encryption value names a cipher (or the third line is not a
// Comment header); false for "none" and for files that are not ours.
bool ssh2_key_is_encrypted(std::string_view path, std::string *comment);
bool ssh2_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment);

// --- Writing (for the tests' fixtures and the key generator)

// The file's bytes. An empty passphrase (or none) writes an unencrypted
// file, whose bytes then hold the private key in the clear. Version 1 and
// its hash check exist only to test the reading of old files.
SecretBytes ssh2_key_format(const Ssh2Key &key, Passphrase passphrase, int version = 2, bool hash = false);
// check: the two check bytes (random ones from the caller).
SecretBytes ssh1_key_format(const RSAKey &key, std::string_view passphrase, const uint8_t check[2]);
// Empty on success, else why not.
std::string key_file_write(std::string_view path, std::span<const uint8_t> bytes);
