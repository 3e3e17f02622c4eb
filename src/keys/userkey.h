// SSH-2 private keys from every file kind this program reads: its own
// format, OpenSSH's own ("-----BEGIN OPENSSH PRIVATE KEY-----"), PEM
// (PKCS #1, SEC1, OpenSSL's DSA form, clear or in the old encrypted form)
// and PKCS #8 (clear or encrypted). What the authentication layer and the
// agent use for a key file, whatever its kind.
//
// Comments: this program's files and clear OpenSSH files carry one. For
// the others (PEM files have none; an encrypted OpenSSH file hides it) the
// comment is the one on the public-key line that ssh-keygen writes beside
// the key (PATH.pub), when that line holds the same key, else the path.
#pragma once

#include <string>
#include <string_view>

#include "keys/keyfile.h"

inline constexpr const char *USERKEY_ERR_NO_PUBLIC = "public key not readable without the passphrase";

// Whether a file of this kind holds an SSH-2 key this module reads.
bool user_key_kind_is_ssh2(KeyFileKind kind);

// True when loading needs a passphrase; *comment is the key's comment as
// far as it is known before decrypting (for the passphrase prompt).
bool user_key_is_encrypted(std::string_view path, std::string *comment);
// The public half without the passphrase. An encrypted PEM or PKCS #8 file
// keeps it only in PATH.pub; without that: USERKEY_ERR_NO_PUBLIC.
PublicKeyResult user_key_load_public(std::string_view path, const KeyFileNotices &notices = {});
// The whole key; WrongPassphrase as the format's own reader says.
Ssh2LoadResult user_key_load(std::string_view path, Passphrase passphrase, const KeyFileNotices &notices = {});

// The key blob and comment of an OpenSSH public-key line ("TYPE BASE64
// COMMENT"); false when the text is no such line.
bool openssh_public_line(std::string_view text, std::string *blob, std::string *comment);
