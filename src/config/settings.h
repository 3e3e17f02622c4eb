// Saved sessions to and from the configuration record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

inline constexpr const char *DEFAULT_SESSION_NAME = "Default Settings";

// Fills every field from the saved session (empty name: "Default Settings").
void settings_load(const char *name, bool with_host, Config *cfg);
// Writes every setting; returns the store's message when the session cannot be created.
std::optional<std::string> settings_save(const char *name, bool with_host, const Config *cfg);
void settings_load_defaults(Config *cfg);

// "Default Settings" first, then the stored names byte-wise sorted.
std::vector<std::string> session_list_build();

// The stored text of one entry of the cipher, key-exchange and host-key
// lists ("aes", "curve25519", "ed25519", "WARN" ...), or null for an
// identifier without one.
const char *cipher_name(int id);
const char *kex_name(int id);
const char *hostkey_name(int id);
