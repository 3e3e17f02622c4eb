// The settings store: saved sessions, the host-key cache and the random seed
// file. Everything persistent goes through here.
#pragma once

#include <string>
#include <string_view>

#include "base/misc.h"

inline constexpr const char *RAVOK_REG_ROOT = "Software\\Quenmoor\\Ravok";
inline constexpr const char *RAVOK_REG_SESSIONS = "Software\\Quenmoor\\Ravok\\Sessions";
inline constexpr const char *RAVOK_REG_HOSTKEYS = "Software\\Quenmoor\\Ravok\\SshHostKeys";

struct StoreHandle;  // one open session
struct StoreEnum;    // an enumeration of session names

// Writing. On failure returns null and sets *error.
StoreHandle *store_open_write(const char *name, std::string *error);
void store_write_text(StoreHandle *h, const char *key, const char *value);
void store_write_int(StoreHandle *h, const char *key, int value);
void store_write_font(StoreHandle *h, const char *key, const FontSpec &font);
void store_write_file(StoreHandle *h, const char *key, const Filename &file);
// A secret, kept in the platform's per-user protected form.
void store_write_protected(StoreHandle *h, const char *key, const char *value);
void store_close_write(StoreHandle *h);

// Reading. A missing session opens as null, and every read through null is absent.
StoreHandle *store_open_read(const char *name);
// The buffer on success; null when absent or when it does not fit in size bytes.
char *store_read_text(StoreHandle *h, const char *key, char *buffer, int size);
int store_read_int(StoreHandle *h, const char *key, int defvalue);
bool store_read_font(StoreHandle *h, const char *key, FontSpec *font);
bool store_read_file(StoreHandle *h, const char *key, Filename *file);
// A protected secret, or a plain text value written by an older version.
char *store_read_protected(StoreHandle *h, const char *key, char *buffer, int size);
void store_close_read(StoreHandle *h);

void store_delete_session(const char *name);
StoreEnum *store_enum_begin();
char *store_enum_next(StoreEnum *e, char *buffer, int size);
void store_enum_end(StoreEnum *e);

// Session-name escaping used for subkeys and host-key value names.
std::string store_escape_name(std::string_view name);
std::string store_unescape_name(std::string_view escaped);

enum {
    HOSTKEY_MATCH = 0,
    HOSTKEY_ABSENT = 1,
    HOSTKEY_DIFFERS = 2,
};
int hostkey_verify(const char *host, int port, const char *keytype, const char *key);
void hostkey_store(const char *host, int port, const char *keytype, const char *key);

// The seed file, passed to consume in pieces of at most 1024 bytes.
using seed_consumer = void (*)(void *data, int len);
void seed_file_read(seed_consumer consume);
void seed_file_write(const void *data, int len);
// The seed file's path (empty when none can be formed).
std::string seed_file_path();
// Forgets the path worked out so far (it is kept for the life of the process).
void seed_file_path_forget();

void store_cleanup_all();
