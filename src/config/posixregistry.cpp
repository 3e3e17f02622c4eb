// The registry hierarchy as a directory tree: one directory per key, and the
// key's values in a file "values" inside it, one per line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "config/registry.h"
#include "base/misc.h"

struct Value {
    int kind;
    std::string data;
};
using ValueMap = std::map<std::string, Value>;

// A key caches its values from the first read and writes them back when it
// is closed, so that loading or saving a session touches its file once.
struct RegKey {
    // The encoded directory path of the key. loaded tells a key without values from one not read
    // yet, and dirty makes reg_close() write the values back.
    std::string dir;
    bool loaded = false;
    bool dirty = false;
    ValueMap values;
};

namespace {

// Takes the first of three environment variables that is usable, counting an empty one as unset
// for the first two. Without a home directory the path is relative to the current directory.
std::string config_root() {
    if (const char *d = std::getenv("RAVOK_CONFIG_DIR"); d && *d)
        return d;
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/ravokyn";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/ravokyn";
}

std::string registry_root() { return config_root() + "/registry"; }

// Key names become directory names: "/" and "%" are escaped, and so is a
// leading dot, so that "." and ".." can never be formed.
std::string encode_component(std::string_view name) {
    return percent_encode(name, [](unsigned char c, size_t i) {
        return c == '/' || c == '%' || c == 0 || (c == '.' && i == 0);
    });
}

int hexval(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Turns "%" and two hex digits into one byte: "%2E" gives 2 * 16 + 14 = 46, a dot. A "%" without
// two hex digits after it is kept as it stands.
std::string decode_escapes(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Escaping inside the values file: anything that is not a visible
// character other than "%", so that a line is always one value.
std::string encode_field(std::string_view s) {
    return percent_encode(s, [](unsigned char c, size_t) { return c <= 0x20 || c >= 0x7F || c == '%'; });
}

// Splits a registry path at backslashes and encodes each part as one directory name. Empty parts
// are dropped, so leading, trailing or doubled backslashes make no difference.
std::string join_path(const std::string &base, const char *path) {
    std::string out = base;
    std::string_view p(path);
    while (!p.empty()) {
        size_t bs = p.find('\\');
        std::string_view part = p.substr(0, bs);
        if (!part.empty())
            out += "/" + encode_component(part);
        if (bs == std::string_view::npos)
            break;
        p.remove_prefix(bs + 1);
    }
    return out;
}

bool is_dir(const std::string &d) {
    struct stat st;
    return ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first by recursion, which stops at an existing directory, at the root or
// at a name without a slash. Mode 0700 keeps new directories to the user, and EEXIST covers
// another process creating the same one in between.
bool make_dirs(const std::string &d) {
    if (is_dir(d))
        return true;
    size_t slash = d.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(d.substr(0, slash)))
        return false;
    return ::mkdir(d.c_str(), 0700) == 0 || errno == EEXIST;
}

// A missing file gives an empty map, and a line without both kind and name is skipped. If a name
// occurs twice, the later line wins. Splitting at white space works because encode_field() leaves
// none inside a field.
ValueMap load_values(const std::string &dir) {
    ValueMap values;
    std::ifstream in(dir + "/values", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, name, data;
        if (!(ls >> kind >> name))
            continue;
        ls >> data;
        // An empty name or empty data is written as a lone "%".
        values[name == "%" ? "" : decode_escapes(name)] =
            Value{std::atoi(kind.c_str()), data == "%" ? "" : decode_escapes(data)};
    }
    return values;
}

bool save_values(const std::string &dir, const ValueMap &values) {
    std::string tmp = dir + "/values.tmp";
    {
        // The new contents go to a temporary file, and this block closes it before the rename. The
        // rename replaces the old file in one step, so a reader sees the old values or the new
        // ones, not a mixture.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (auto &[name, v] : values) {
            // A lone "%" cannot be mistaken for real text, because encode_field() escapes every
            // percent sign.
            std::string n = name.empty() ? "%" : encode_field(name);
            std::string d = v.data.empty() ? "%" : encode_field(v.data);
            out << v.kind << ' ' << n << ' ' << d << '\n';
        }
        if (!out)
            return false;
    }
    return std::rename(tmp.c_str(), (dir + "/values").c_str()) == 0;
}

std::vector<std::string> subkeys(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            // Skips "." and ".."; no key is lost, since encode_component() escapes a leading dot.
            if (e->d_name[0] == '.')
                continue;
            std::string full = dir + "/" + e->d_name;
            if (is_dir(full))
                names.push_back(decode_escapes(e->d_name));
        }
        ::closedir(d);
    }
    // readdir() promises no order, while reg_enum_sub() needs the same index to mean the same key
    // from one call to the next.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

namespace {
RegKey *new_key(const std::string &d) {
    auto *k = new RegKey;
    k->dir = d;
    return k;
}
// Reads the file on first use. Go through this function rather than key->values, or an unread key
// looks empty and saving it would drop its stored values.
ValueMap &values_of(RegKey *key) {
    if (!key->loaded) {
        key->values = load_values(key->dir);
        key->loaded = true;
    }
    return key->values;
}
}  // namespace

// Returns null if the key does not exist. The caller owns the result and must pass it to
// reg_close(), which saves changes and frees it.
RegKey *reg_open(const char *path) {
    std::string d = join_path(registry_root(), path);
    return is_dir(d) ? new_key(d) : nullptr;
}

RegKey *reg_create(const char *path) {
    std::string d = join_path(registry_root(), path);
    return make_dirs(d) ? new_key(d) : nullptr;
}

RegKey *reg_open_sub(RegKey *parent, const char *name) {
    std::string d = parent->dir + "/" + encode_component(name);
    // An empty name would otherwise resolve to the parent's own directory.
    return *name && is_dir(d) ? new_key(d) : nullptr;
}

RegKey *reg_create_sub(RegKey *parent, const char *name) {
    if (!*name)
        return nullptr;
    std::string d = parent->dir + "/" + encode_component(name);
    return make_dirs(d) ? new_key(d) : nullptr;
}

void reg_close(RegKey *key) {
    if (!key)
        return;
    // Writes the whole map, not single changes, and only if something was altered. A key whose
    // directory was deleted while it was open is not written back.
    if (key->dirty && is_dir(key->dir))
        save_values(key->dir, key->values);
    delete key;
}

bool reg_query(RegKey *key, const char *name, int *kind, std::string *data) {
    ValueMap &values = values_of(key);
    auto it = values.find(name);
    // When the value is missing, neither output is touched.
    if (it == values.end())
        return false;
    *kind = it->second.kind;
    *data = it->second.data;
    return true;
}

bool reg_set(RegKey *key, const char *name, int kind, const void *data, size_t len) {
    // The explicit length lets data contain zero bytes. Only the cached map changes here; the file
    // is written by reg_close().
    values_of(key)[name] = Value{kind, std::string(static_cast<const char *>(data), len)};
    key->dirty = true;
    return true;
}

bool reg_delete_value(RegKey *key, const char *name) {
    if (!values_of(key).erase(name))
        return false;
    key->dirty = true;
    return true;
}

// Lists the directory afresh on each call, so deleting a subkey moves the later ones down: after
// index 0 is deleted, the next key is at index 0.
bool reg_enum_sub(RegKey *key, int index, std::string *name) {
    std::vector<std::string> names = subkeys(key->dir);
    if (index < 0 || size_t(index) >= names.size())
        return false;
    *name = names[size_t(index)];
    return true;
}

bool reg_delete_sub(RegKey *parent, const char *name) {
    std::string d = parent->dir + "/" + encode_component(name);
    // Only a key without subkeys can be deleted, so a tree has to be removed from the leaves up.
    if (!*name || !is_dir(d) || !subkeys(d).empty())
        return false;
    // rmdir() needs an empty directory, so the values file goes first. Its result is ignored
    // because a key may never have had one.
    std::remove((d + "/values").c_str());
    return ::rmdir(d.c_str()) == 0;
}

std::string platform_windows_directory() {
    std::string root = config_root();
    make_dirs(root);
    return root;
}

char platform_path_separator() { return '/'; }

// Secrets: ChaCha20 under a per-user key kept in a file only the user can
// read, the same protection the platform's per-user store gives on Windows.
namespace {

// n must be between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Makes one 64-byte block of key stream. The 16-word state is four fixed words, eight of key, the
// block counter and three of nonce.
void chacha20_block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], uint8_t out[64]) {
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++)
        s[4 + i] = key[i];
    s[12] = counter;
    for (int i = 0; i < 3; i++)
        s[13 + i] = nonce[i];
    uint32_t x[16];
    std::memcpy(x, s, sizeof x);
    auto qr = [&](int a, int b, int c, int d) {
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
    };
    // Each pass does one round on the columns and one on the diagonals, so ten passes make the 20
    // rounds.
    for (int r = 0; r < 10; r++) {
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
    }
    for (int i = 0; i < 16; i++) {
        // Adding the starting state back is what stops the rounds from being run backwards from
        // the output. Words are written low byte first.
        uint32_t v = x[i] + s[i];
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = uint8_t(v >> (8 * j));
    }
    mem_wipe(x, sizeof x);
}

// Encrypts and decrypts alike, since applying the same key stream twice restores the data. A nonce
// must not be used again with the same key for other data.
void chacha20_xor(const uint8_t key[32], const uint8_t nonce[12], std::string &data) {
    uint32_t k[8], n[3];
    for (int i = 0; i < 8; i++)
        k[i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
               uint32_t(key[4 * i + 3]) << 24;
    for (int i = 0; i < 3; i++)
        n[i] = uint32_t(nonce[4 * i]) | uint32_t(nonce[4 * i + 1]) << 8 |
               uint32_t(nonce[4 * i + 2]) << 16 | uint32_t(nonce[4 * i + 3]) << 24;
    uint8_t block[64];
    for (size_t off = 0; off < data.size(); off += 64) {
        // Block numbers start at 1: offset 0 uses counter 1 and offset 64 uses counter 2.
        chacha20_block(k, uint32_t(off / 64 + 1), n, block);
        for (size_t i = 0; i < 64 && off + i < data.size(); i++)
            data[off + i] = char(uint8_t(data[off + i]) ^ block[i]);
    }
    mem_wipe(block, sizeof block);
    mem_wipe(k, sizeof k);
}

bool random_bytes(uint8_t *out, size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        // A read may return fewer bytes than asked for, so it is repeated until the buffer is
        // full, an error occurs or the data ends.
        ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    return got == n;
}

// Reads the key file, or makes one if it cannot be opened and create is set. Decryption passes
// false, because a fresh key could not open an existing blob. A file that yields fewer than 32
// bytes is a failure and is not replaced.
bool user_key(uint8_t key[32], bool create) {
    std::string root = config_root();
    std::string path = root + "/secret.key";
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ssize_t r = ::read(fd, key, 32);
        ::close(fd);
        return r == 32;
    }
    if (!create || !make_dirs(root) || !random_bytes(key, 32))
        return false;
    // O_EXCL refuses to overwrite a key file that exists after all; replacing it would make every
    // secret stored under the old key unreadable.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, key, 32) == 32;
    ::close(fd);
    return ok;
}

constexpr char blob_magic[4] = {'R', 'V', 'K', '1'};

}  // namespace

// The result is the marker, the 12-byte nonce, then the encrypted marker and text, so "abc" takes
// 4 + 12 + 4 + 3 = 23 bytes. An empty result means failure, as even an empty secret takes 20.
std::string protect_secret(const std::string &plain) {
    uint8_t key[32], nonce[12];
    if (!user_key(key, true) || !random_bytes(nonce, sizeof nonce))
        return {};
    std::string body = std::string(blob_magic, 4) + plain;
    chacha20_xor(key, nonce, body);
    mem_wipe(key, sizeof key);
    std::string blob = std::string(blob_magic, 4) + std::string(reinterpret_cast<char *>(nonce), 12) + body;
    mem_wipe(body.data(), body.size());
    return blob;
}

bool unprotect_secret(const std::string &blob, std::string *plain) {
    uint8_t key[32];
    if (blob.size() < 20 || blob.compare(0, 4, blob_magic, 4) != 0 || !user_key(key, false))
        return false;
    // The encrypted part starts after the 4-byte marker and the 12-byte nonce.
    std::string body = blob.substr(16);
    chacha20_xor(key, reinterpret_cast<const uint8_t *>(blob.data() + 4), body);
    mem_wipe(key, sizeof key);
    // The marker inside the encrypted part shows whether the key matched: another key would almost
    // surely decrypt it to different bytes. In that case plain is left untouched.
    bool ok = body.compare(0, 4, blob_magic, 4) == 0;
    if (ok)
        *plain = body.substr(4);
    mem_wipe(body.data(), body.size());
    return ok;
}
