// SSH-2 algorithm negotiation (RFC 4253 section 7.1): our lists, built from
// fixed tables and the settings, the KEXINIT that carries them, and the
// choice against the server's KEXINIT. Pure functions, so every rule can be
// tested on its own.
//
// New algorithms go into the tables here: a key-exchange method with its
// family (kex.h), a host-key algorithm, a cipher family member, a MAC, a
// compression method with its factories.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ssh/bpp2.h"
#include "ssh/kex.h"

struct ssh2_cipher;
struct ssh_mac;
struct ssh_signkey;

// A compression method: its factories are null for "none".
struct CompressionMethod {
    const char *name;
    std::unique_ptr<PacketCompressor> (*make_compressor)();
    std::unique_ptr<PacketDecompressor> (*make_decompressor)();
    const char *text_name;  // null for "none"
    // OpenSSH's "zlib@openssh.com": the stream starts only once the user is
    // authenticated, so nothing compressed is parsed before that.
    bool delayed;
};

// One entry of the cipher preference: a cipher, or the warning marker.
struct CipherPref {
    const ssh2_cipher *cipher;  // null: the warning threshold
};

struct Ssh2Preferences {
    std::vector<const KexMethod *> kex;
    std::vector<const ssh_signkey *> hostkey;
    std::vector<CipherPref> ciphers;
    std::vector<const ssh_mac *> macs;
    std::vector<const CompressionMethod *> compression;
};

// The lists for these settings and server quirks.
Ssh2Preferences ssh2_preferences(const Config &cfg, uint32_t quirks);

// Our KEXINIT payload's packet with a fresh cookie.
PktOut ssh2_build_kexinit(const Ssh2Preferences &prefs);

struct Ssh2Choice {
    const KexMethod *kex = nullptr;
    const ssh_signkey *hostkey = nullptr;
    const ssh2_cipher *cipher[2] = {};  // [0] client-to-server, [1] server-to-client
    bool cipher_warn[2] = {};           // chosen from behind the warning threshold
    const ssh_mac *mac[2] = {};
    const CompressionMethod *compression[2] = {};
    // The server sent a guessed first key-exchange packet that we must drop.
    bool ignore_guess = false;
};

// Chooses against the server's KEXINIT payload (after the type byte).
// Returns an empty string or the fatal text.
std::string ssh2_negotiate(const Ssh2Preferences &prefs, std::string_view server_kexinit, Ssh2Choice *choice);

// Whether name is one of the comma-separated items of list.
bool name_in_list(std::string_view name, std::string_view list);
