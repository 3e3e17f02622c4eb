// Telling key files apart by their first 32 bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "keys/keyfile.h"
#include "keys/keyformat2.h"

namespace {

constexpr std::string_view SSH1_SIGNATURE = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
static_assert(SSH1_SIGNATURE.size() == 32);
// The opening of a PEM armour line, and of the armour of the PEM kinds
// told apart (cut at 32 bytes where longer).
constexpr std::string_view PEM_BEGIN = "-----BEGIN ";
constexpr std::string_view OPENSSH_BEGIN = "-----BEGIN OPENSSH PRIVATE KEY--";
constexpr std::string_view PKCS8_BEGIN = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view PKCS8_ENCRYPTED_BEGIN = "-----BEGIN ENCRYPTED PRIVATE KEY";
static_assert(OPENSSH_BEGIN.size() == 32 && PKCS8_ENCRYPTED_BEGIN.size() == 32);
// The commercial implementation's encrypted-key armour, cut at 32 bytes.
constexpr std::string_view SSHCOM_BEGIN = "---- BEGIN SSH2 ENCRYPTED PRIVAT";
static_assert(SSHCOM_BEGIN.size() == 32);

bool starts(std::span<const uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

const char *const KIND_NAMES[] = {
    "unable to open file", "not a private key", "SSH1 private key", "Ravok SSH2 private key",
    "OpenSSH SSH2 private key", "ssh.com SSH2 private key", "OpenSSH SSH2 private key (new format)",
    "PKCS#8 private key",
};

}  // namespace

KeyFileKind key_file_kind_of(std::span<const uint8_t> start) {
    if (start.size() < 32)
        return KeyFileKind::NotPrivateKey;
    if (starts(start, SSH1_SIGNATURE))
        return KeyFileKind::Ssh1;
    if (starts(start, KF2_HEADER_PREFIX))
        return KeyFileKind::Ssh2;
    if (starts(start, OPENSSH_BEGIN))
        return KeyFileKind::OpenSshNew;
    if (starts(start, PKCS8_BEGIN) || starts(start, PKCS8_ENCRYPTED_BEGIN))
        return KeyFileKind::Pkcs8;
    if (starts(start, PEM_BEGIN))
        return KeyFileKind::OpenSsh;
    if (starts(start, SSHCOM_BEGIN))
        return KeyFileKind::SshCom;
    return KeyFileKind::NotPrivateKey;
}

KeyFileKind key_file_kind(std::string_view path) {
    std::string name(path);
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
        return KeyFileKind::CannotOpen;
    uint8_t start[32];
    size_t n = std::fread(start, 1, sizeof(start), f);
    std::fclose(f);
    return key_file_kind_of(std::span<const uint8_t>(start, n));
}

const char *key_file_kind_name(int kind) {
    if (kind < 0 || kind >= int(std::size(KIND_NAMES)))
        return "INTERNAL ERROR";
    return KIND_NAMES[kind];
}
