// SSH-2 algorithm negotiation (RFC 4253 section 7.1): our lists, built from
// fixed tables and the settings, the KEXINIT that carries them, and the
// choice against the server's KEXINIT. Pure functions, so every rule can be
// tested on its own.
//
// New algorithms go into the tables here: a key-exchange method with its
// family (kex.h), a host-key algorithm, a cipher family member, a MAC, a
// compression method with its factories.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ssh/bpp2.h"
#include "ssh/kex.h"

struct ssh2_cipher;
struct ssh2_aead_cipher;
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

// One entry of the cipher preference: a block cipher, an authenticated
// cipher, or (neither) the warning marker.
struct CipherPref {
    const ssh2_cipher *cipher = nullptr;
    const ssh2_aead_cipher *aead = nullptr;

    bool is_warning() const { return !cipher && !aead; }
    const char *name() const;
    const char *text_name() const;
    // The key bits it needs from the exchange.
    int key_bits() const;
    // The unit the packet layer pads packets to for it (its block size).
    int block_size() const;
};

// The pseudo-algorithms of the first KEXINIT's key-exchange list: we take
// the server's extension list (RFC 8308), and strict key exchange (the
// countermeasure to prefix truncation) when the server also does it.
inline constexpr const char *EXT_INFO_CLIENT = "ext-info-c";
inline constexpr const char *KEX_STRICT_CLIENT = "kex-strict-c-v00@openssh.com";
inline constexpr const char *KEX_STRICT_SERVER = "kex-strict-s-v00@openssh.com";

// The preference lists. In kex and hostkey a null entry, and in ciphers a
// warning entry, is the threshold: what comes after it asks the user first.
struct Ssh2Preferences {
    std::vector<const KexMethod *> kex;
    std::vector<const ssh_signkey *> hostkey;
    std::vector<CipherPref> ciphers;
    std::vector<const ssh_mac *> macs;
    std::vector<const CompressionMethod *> compression;
};

// Whether a key of this cache type ("rsa2", "ssh-ed25519" ...) is cached for
// the host being reached.
using HostKeyCached = std::function<bool(const char *keytype)>;

// The lists for these settings and server quirks. Host-key algorithms above
// the threshold whose keys are cached for the host move to the front, so a
// host we know is not asked about another key type of its.
Ssh2Preferences ssh2_preferences(const Config &cfg, uint32_t quirks, const HostKeyCached &cached = nullptr);

// Our KEXINIT payload's packet with a fresh cookie; the first one of a
// connection also names the pseudo-algorithms above.
PktOut ssh2_build_kexinit(const Ssh2Preferences &prefs, bool first);

struct Ssh2Choice {
    const KexMethod *kex = nullptr;
    const ssh_signkey *hostkey = nullptr;
    bool kex_warn = false, hostkey_warn = false;  // chosen from behind the threshold
    CipherPref cipher[2];     // [0] client-to-server, [1] server-to-client
    bool cipher_warn[2] = {};
    const ssh_mac *mac[2] = {};  // null with an authenticated cipher
    const CompressionMethod *compression[2] = {};
    // The server's key-exchange list names strict key exchange.
    bool server_strict = false;
    // The server sent a guessed first key-exchange packet that we must drop.
    bool ignore_guess = false;
};

// Chooses against the server's KEXINIT payload (after the type byte).
// Returns an empty string or the fatal text.
std::string ssh2_negotiate(const Ssh2Preferences &prefs, std::string_view server_kexinit, Ssh2Choice *choice);

// Whether name is one of the comma-separated items of list.
bool name_in_list(std::string_view name, std::string_view list);
