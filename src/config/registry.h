// The key-value hierarchy under the current user's root: the Windows registry
// (winregistry.cpp) or a directory tree with the same structure natively
// (posixregistry.cpp). The settings store is written over this alone.
#pragma once

#include <string>

struct RegKey;

enum RegKind {
    REG_KIND_TEXT = 1,    // a string, stored with its terminating NUL
    REG_KIND_BINARY = 3,
    REG_KIND_DWORD = 4,   // exactly 4 bytes, little-endian
    REG_KIND_OTHER = 99,  // anything else the platform may hold
};

// Paths are relative to the current user's root, separated by backslashes.
RegKey *reg_open(const char *path);
RegKey *reg_create(const char *path);
RegKey *reg_open_sub(RegKey *parent, const char *name);
RegKey *reg_create_sub(RegKey *parent, const char *name);
void reg_close(RegKey *key);

// The whole value, its kind and its bytes; false when absent.
bool reg_query(RegKey *key, const char *name, int *kind, std::string *data);
bool reg_set(RegKey *key, const char *name, int kind, const void *data, size_t len);
bool reg_delete_value(RegKey *key, const char *name);
// The index-th subkey's name; false past the end.
bool reg_enum_sub(RegKey *key, int index, std::string *name);
// Deletes a subkey that has no subkeys of its own.
bool reg_delete_sub(RegKey *parent, const char *name);

// The per-user protection of secrets for this platform.
std::string protect_secret(const std::string &plain);
bool unprotect_secret(const std::string &blob, std::string *plain);

// The directory the seed file falls back to (the Windows directory).
std::string platform_windows_directory();
// The path separator of this platform's file names.
char platform_path_separator();
