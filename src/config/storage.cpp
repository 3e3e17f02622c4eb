/*
 * Keeps saved sessions, known host keys and the random seed file, built on the small set of reg_
 * calls. A session is opened by name, gives a handle for typed reads or writes, and is closed
 * again; names are escaped before they become subkeys and decoded when listed. Host keys are text
 * values under one key and are compared as whole strings. The seed file is an ordinary file whose
 * path is looked up once, then shared by reading, writing and clean-up through two variables in
 * this namespace.
 */
#include "config/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/registry.h"

// Owns its key: store_close_write closes the key and frees the handle, and reading uses the same
// type.
struct StoreHandle {
    RegKey *key;
};

// The index is the position of the next subkey to return, so adding or deleting sessions during a
// listing can repeat or skip names.
struct StoreEnum {
    RegKey *key;
    int index;
};

namespace {

const char *session_or_default(const char *name) {
    return (name && *name) ? name : "Default Settings";
}

// Succeeds only for a text value. On failure *out is left alone, and a null key counts as absent.
bool query_text(RegKey *key, const char *name, std::string *out) {
    int kind;
    std::string data;
    if (!key || !reg_query(key, name, &kind, &data) || kind != REG_KIND_TEXT)
        return false;
    // The stored bytes end with the terminator; cut at the first NUL.
    size_t nul = data.find('\0');
    if (nul != std::string::npos)
        data.resize(nul);
    *out = std::move(data);
    return true;
}

// The length includes the terminating NUL, which registry strings are expected to carry;
// query_text cuts it off again.
void set_text(RegKey *key, const char *name, const char *value) {
    reg_set(key, name, REG_KIND_TEXT, value, std::strlen(value) + 1);
}

// Port and key type are part of the name, so one host can hold several keys: port 22 with "rsa" on
// myhost gives "rsa@22:myhost".
std::string hostkey_value_name(const char *host, int port, const char *keytype) {
    return std::string(keytype) + "@" + std::to_string(port) + ":" + store_escape_name(host);
}

// The old layout of an "rsa" key: two hexadecimal numbers with their
// four-digit groups least significant first, joined by "/".
std::string convert_old_rsa(const std::string &old) {
    // For example "0011/45670123" becomes "0x11,0x1234567": the groups 4567 and 0123 swap to
    // 01234567, then the leading zero is dropped.
    std::string out;
    size_t pos = 0;
    for (int num = 0; num < 2; num++) {
        size_t slash = old.find('/', pos);
        std::string digits = old.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // With no slash, pos moves to the end, so the second number has no digits and comes out as
        // 0x0.
        pos = slash == std::string::npos ? old.size() : slash + 1;
        // Groups were written least significant first: reverse them.
        std::string groups;
        for (size_t i = 0; i < digits.size(); i += 4)
            groups.insert(0, digits.substr(i, 4));
        size_t nz = 0;
        // Stopping one short of the end keeps a last digit, so "0000" gives "0" and not an empty
        // number.
        while (nz + 1 < groups.size() && groups[nz] == '0')
            nz++;
        if (num)
            out += ",";
        out += "0x" + (groups.empty() ? std::string("0") : groups.substr(nz));
    }
    return out;
}

// Empties the key but leaves the key itself to the caller. Children are emptied first because the
// registry refuses to delete a key that still has subkeys.
void delete_tree(RegKey *key) {
    std::string sub;
    // Index 0 each time, since a deletion moves the remaining subkeys down.
    while (reg_enum_sub(key, 0, &sub)) {
        if (RegKey *child = reg_open_sub(key, sub.c_str())) {
            delete_tree(child);
            reg_close(child);
        }
        // Without this exit, a subkey that cannot be deleted would be found at index 0 again and
        // the loop would not end.
        if (!reg_delete_sub(key, sub.c_str()))
            break;
    }
}

}  // namespace

// A backslash must not survive, since the registry would take it as a path separator, and % must
// be encoded so that decoding is unambiguous. A dot is encoded only as the first character, so
// "a.b" keeps its dot.
std::string store_escape_name(std::string_view name) {
    return percent_encode(name, [](unsigned char c, size_t i) {
        return c < 0x20 || c >= 0x7F || c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' ||
               (c == '.' && i == 0);
    });
}

std::string store_unescape_name(std::string_view escaped) {
    // Two characters after "%" are read as upper-case hexadecimal digits.
    auto digit = [](char c) { return c >= 'A' ? c - 'A' + 10 : c - '0'; };
    std::string out;
    for (size_t i = 0; i < escaped.size(); i++) {
        // "%5C" gives 5 * 16 + 12 = 92, a backslash. A % without two characters after it is copied
        // as it stands.
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            out += char(digit(escaped[i + 1]) * 16 + digit(escaped[i + 2]));
            i += 2;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

// The caller owns the result and must pass it to store_close_write. An existing session keeps its
// old values until they are overwritten one by one.
StoreHandle *store_open_write(const char *name, std::string *error) {
    name = session_or_default(name);
    RegKey *sessions = reg_create(RAVOK_REG_SESSIONS);
    if (!sessions) {
        if (error)
            *error = std::string("Unable to create registry key\nHKEY_CURRENT_USER") + RAVOK_REG_SESSIONS;
        return nullptr;
    }
    std::string escaped = store_escape_name(name);
    RegKey *key = reg_create_sub(sessions, escaped.c_str());
    // The session key has its own handle, so the parent can be closed whether or not the creation
    // worked.
    reg_close(sessions);
    if (!key) {
        if (error)
            *error = std::string("Unable to create registry key\nHKEY_CURRENT_USER") +
                     RAVOK_REG_SESSIONS + "\\" + escaped;
        return nullptr;
    }
    return new StoreHandle{key};
}

void store_write_text(StoreHandle *h, const char *key, const char *value) {
    if (h)
        set_text(h->key, key, value);
}

void store_write_int(StoreHandle *h, const char *key, int value) {
    if (!h)
        return;
    // Lowest byte first, whatever the host's byte order: 258 is stored as 02 01 00 00.
    unsigned char b[4];
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    reg_set(h->key, key, REG_KIND_DWORD, b, 4);
}

// One font becomes four values: for the key "Font" they are Font, FontIsBold, FontCharSet and
// FontHeight. store_read_font needs all four.
void store_write_font(StoreHandle *h, const char *key, const FontSpec &font) {
    std::string k(key);
    store_write_text(h, key, std::string(field_text(font.name)).c_str());
    store_write_int(h, (k + "IsBold").c_str(), font.isbold);
    store_write_int(h, (k + "CharSet").c_str(), font.charset);
    store_write_int(h, (k + "Height").c_str(), font.height);
}

void store_write_file(StoreHandle *h, const char *key, const Filename &file) {
    store_write_text(h, key, std::string(field_text(file.path)).c_str());
}

void store_write_protected(StoreHandle *h, const char *key, const char *value) {
    if (!h)
        return;
    // An empty secret is stored as empty text, which replaces an earlier blob and reads back
    // through the text branch of store_read_protected.
    if (!*value) {
        set_text(h->key, key, "");
        return;
    }
    // An empty blob means that protection failed; the earlier value is then removed too, so a
    // stale secret does not outlive the save.
    std::string blob = protect_secret(value);
    if (blob.empty())
        reg_delete_value(h->key, key);  // never fall back to storing the secret in the clear
    else
        reg_set(h->key, key, REG_KIND_BINARY, blob.data(), blob.size());
    mem_wipe(blob.data(), blob.size());
}

void store_close_write(StoreHandle *h) {
    if (!h)
        return;
    reg_close(h->key);
    delete h;
}

StoreHandle *store_open_read(const char *name) {
    name = session_or_default(name);
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    if (!sessions)
        return nullptr;
    RegKey *key = reg_open_sub(sessions, store_escape_name(name).c_str());
    reg_close(sessions);
    return key ? new StoreHandle{key} : nullptr;
}

// A value that does not fit is refused, not shortened, and the buffer stays untouched: "abc" needs
// a size of at least 4.
char *store_read_text(StoreHandle *h, const char *key, char *buffer, int size) {
    std::string v;
    if (!h || size <= 0 || !query_text(h->key, key, &v) || v.size() + 1 > size_t(size))
        return nullptr;
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    return buffer;
}

int store_read_int(StoreHandle *h, const char *key, int defvalue) {
    int kind;
    std::string data;
    if (!h || !reg_query(h->key, key, &kind, &data) || kind != REG_KIND_DWORD || data.size() != 4)
        return defvalue;
    // Starts from the last byte, the most significant, to undo store_write_int: 02 01 00 00 gives
    // 1 * 256 + 2 = 258.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(data[size_t(i)]);
    return int(v);
}

bool store_read_font(StoreHandle *h, const char *key, FontSpec *font) {
    char name[64];
    if (!store_read_text(h, key, name, sizeof name))
        return false;
    std::string k(key);
    // Here -1 marks a missing value, so a stored -1 for either of the first two also rejects the
    // font. Height has its own marker, which leaves -1 usable as a height.
    int isbold = store_read_int(h, (k + "IsBold").c_str(), -1);
    int charset = store_read_int(h, (k + "CharSet").c_str(), -1);
    int height = store_read_int(h, (k + "Height").c_str(), int(0x80000000u));
    if (isbold == -1 || charset == -1 || height == int(0x80000000u))
        return false;
    // Nothing is written to *font until all four values have been read, so the caller's earlier
    // contents survive a failed read whole.
    std::memcpy(font->name, name, sizeof name);
    font->isbold = isbold;
    font->charset = charset;
    font->height = height;
    return true;
}

bool store_read_file(StoreHandle *h, const char *key, Filename *file) {
    char buf[260];
    if (!store_read_text(h, key, buf, sizeof buf))
        return false;
    std::memcpy(file->path, buf, sizeof buf);
    return true;
}

char *store_read_protected(StoreHandle *h, const char *key, char *buffer, int size) {
    int kind;
    std::string data;
    if (!h || size <= 0 || !reg_query(h->key, key, &kind, &data))
        return nullptr;
    if (kind == REG_KIND_TEXT)
        return store_read_text(h, key, buffer, size);
    if (kind != REG_KIND_BINARY)
        return nullptr;
    std::string plain;
    bool ok = unprotect_secret(data, &plain) && plain.size() + 1 <= size_t(size);
    if (ok)
        std::memcpy(buffer, plain.c_str(), plain.size() + 1);
    // Runs on failure as well, because a secret too long for the buffer has still been decrypted
    // into plain.
    mem_wipe(plain.data(), plain.size());
    return ok ? buffer : nullptr;
}

void store_close_read(StoreHandle *h) { store_close_write(h); }

void store_delete_session(const char *name) {
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    if (!sessions)
        return;
    std::string escaped = store_escape_name(name ? name : "");
    if (RegKey *key = reg_open_sub(sessions, escaped.c_str())) {
        delete_tree(key);
        reg_close(key);
    }
    reg_delete_sub(sessions, escaped.c_str());
    reg_close(sessions);
}

StoreEnum *store_enum_begin() {
    RegKey *key = reg_open(RAVOK_REG_SESSIONS);
    return key ? new StoreEnum{key, 0} : nullptr;
}

char *store_enum_next(StoreEnum *e, char *buffer, int size) {
    std::string raw;
    if (!e || size <= 0 || !reg_enum_sub(e->key, e->index, &raw))
        return nullptr;
    // An escaped byte takes up to three raw characters, hence the factor below: a size of 10 keeps
    // at most 29 of them.
    e->index++;
    // The raw name is read into three times the caller's room before decoding.
    if (raw.size() > size_t(size) * 3 - 1)
        raw.resize(size_t(size) * 3 - 1);
    str_to_field(buffer, size_t(size), store_unescape_name(raw));
    return buffer;
}

void store_enum_end(StoreEnum *e) {
    if (!e)
        return;
    reg_close(e->key);
    delete e;
}

// A cache that cannot be opened, or a value that is not text, counts as absent; only a stored text
// that differs gives HOSTKEY_DIFFERS.
int hostkey_verify(const char *host, int port, const char *keytype, const char *key) {
    RegKey *rkey = reg_open(RAVOK_REG_HOSTKEYS);
    if (!rkey)
        return HOSTKEY_ABSENT;
    std::string name = hostkey_value_name(host, port, keytype);
    int kind = 0;
    std::string data;
    bool found = reg_query(rkey, name.c_str(), &kind, &data);
    std::string text;
    if (found && kind == REG_KIND_TEXT)
        text = data.substr(0, data.find('\0'));

    // An RSA key may still sit under the escaped host name alone, without type or port. It is
    // looked for only when nothing has the new name, so a current entry takes precedence.
    if (!found && std::strcmp(keytype, "rsa") == 0) {
        std::string old;
        if (query_text(rkey, store_escape_name(host).c_str(), &old)) {
            text = convert_old_rsa(old);
            kind = REG_KIND_TEXT;
            found = true;
            // Only a matching old entry is copied to the new name; a different one stays as it is
            // and ends in HOSTKEY_DIFFERS.
            if (text == key)
                set_text(rkey, name.c_str(), text.c_str());
        }
    }
    reg_close(rkey);
    if (!found || kind != REG_KIND_TEXT)
        return HOSTKEY_ABSENT;
    return text == key ? HOSTKEY_MATCH : HOSTKEY_DIFFERS;
}

// Replaces a key already held for the same host, port and type. Failures are not reported to the
// caller.
void hostkey_store(const char *host, int port, const char *keytype, const char *key) {
    RegKey *rkey = reg_create(RAVOK_REG_HOSTKEYS);
    if (!rkey)
        return;
    set_text(rkey, hostkey_value_name(host, port, keytype).c_str(), key);
    reg_close(rkey);
}

namespace {
std::string seed_path;
// A separate flag is needed because an empty seed_path is a valid remembered answer.
bool seed_path_known = false;
}  // namespace

void seed_file_path_forget() { seed_path_known = false; }

// Tries the RandSeedFile value, then the home directory, then the Windows directory. The outcome
// is remembered, so later changes to these go unseen until seed_file_path_forget is called.
std::string seed_file_path() {
    std::string &path = seed_path;
    bool &worked_out = seed_path_known;
    if (worked_out)
        return path;
    worked_out = true;
    path.clear();
    // The historical buffer held 530 bytes; a path that does not fit means no seed file.
    constexpr size_t limit = 529;
    std::string candidate;
    RegKey *root = reg_open(RAVOK_REG_ROOT);
    if (root && query_text(root, "RandSeedFile", &candidate)) {
        reg_close(root);
        // A stored path that is too long leaves the result empty; it does not fall through to the
        // home directory.
        if (candidate.size() <= limit)
            path = candidate;
        return path;
    }
    if (root)
        reg_close(root);
    const char *drive = std::getenv("HOMEDRIVE");
    const char *home = std::getenv("HOMEPATH");
    std::string sep(1, platform_path_separator());
    // HOMEDRIVE "C:" with HOMEPATH "\Users\me" gives C:\Users\me\RAVOK.RND; a missing drive adds
    // nothing.
    if (home)
        candidate = std::string(drive ? drive : "") + home + sep + "RAVOK.RND";
    else
        candidate = platform_windows_directory() + sep + "RAVOK.RND";
    if (candidate.size() <= limit)
        path = candidate;
    return path;
}

void seed_file_read(seed_consumer consume) {
    std::string path = seed_file_path();
    if (path.empty())
        return;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        consume(buf, int(n));
    std::fclose(fp);
    // The buffer held seed material, so it is cleared before this stack space is reused.
    mem_wipe(buf, sizeof buf);
}

void seed_file_write(const void *data, int len) {
    std::string path = seed_file_path();
    if (path.empty())
        return;
    // Opening with "wb" empties an existing file, so the new seed replaces the old one and is not
    // appended.
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return;
    std::fwrite(data, 1, size_t(len), fp);
    std::fclose(fp);
}

void store_cleanup_all() {
    // Must come before the registry is emptied, as the path may be stored there in RandSeedFile.
    std::string seed = seed_file_path();
    if (!seed.empty())
        std::remove(seed.c_str());
    if (RegKey *root = reg_open(RAVOK_REG_ROOT)) {
        delete_tree(root);
        reg_close(root);
    }
    if (RegKey *vendor = reg_open("Software\\Quenmoor")) {
        reg_delete_sub(vendor, "Ravok");
        std::string any;
        // The parent key is removed only when no other subkey is left under it, and its own handle
        // is closed before that.
        bool others = reg_enum_sub(vendor, 0, &any);
        reg_close(vendor);
        if (!others) {
            if (RegKey *software = reg_open("Software")) {
                reg_delete_sub(software, "Quenmoor");
                reg_close(software);
            }
        }
    }
}
