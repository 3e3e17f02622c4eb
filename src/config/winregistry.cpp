// The settings hierarchy in the Windows registry under HKEY_CURRENT_USER.
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "config/registry.h"
#include "base/misc.h"

// Owns one open registry handle; reg_close closes it and frees the struct.
struct RegKey {
    HKEY hkey;
};


namespace {
// Null is the only sign of failure; the error code is not kept. Read and write access are
// requested in both modes, because keys from reg_open are also used to set values and delete
// subkeys. A key the user may only read therefore does not open.
RegKey *open_key(HKEY parent, const char *path, bool create) {
    HKEY h = nullptr;
    LONG rc = create ? RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE, nullptr, &h, nullptr)
                     : RegOpenKeyExA(parent, path, 0, KEY_READ | KEY_WRITE, &h);
    return rc == ERROR_SUCCESS ? new RegKey{h} : nullptr;
}
}  // namespace

RegKey *reg_open(const char *path) { return open_key(HKEY_CURRENT_USER, path, false); }
RegKey *reg_create(const char *path) { return open_key(HKEY_CURRENT_USER, path, true); }
RegKey *reg_open_sub(RegKey *parent, const char *name) { return open_key(parent->hkey, name, false); }
RegKey *reg_create_sub(RegKey *parent, const char *name) { return open_key(parent->hkey, name, true); }

void reg_close(RegKey *key) {
    if (!key)
        return;
    RegCloseKey(key->hkey);
    delete key;
}

// Asks for the size first, then for the data. If the value grows between the two calls, the second
// one fails and the value is reported as unreadable, not cut short. *kind and *data are set only
// on success.
bool reg_query(RegKey *key, const char *name, int *kind, std::string *data) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key->hkey, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::string buf(size, '\0');
    // A value with no data is valid and needs no second call.
    if (size && RegQueryValueExA(key->hkey, name, nullptr, &type,
                                 reinterpret_cast<BYTE *>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    buf.resize(size);
    switch (type) {
    case REG_SZ: *kind = REG_KIND_TEXT; break;
    case REG_DWORD: *kind = REG_KIND_DWORD; break;
    case REG_BINARY: *kind = REG_KIND_BINARY; break;
    // Other types, such as REG_EXPAND_SZ, still count as a successful query, so callers must check
    // the kind before using the bytes.
    default: *kind = REG_KIND_OTHER; break;
    }
    *data = std::move(buf);
    return true;
}

// The length is in bytes and must include the terminator for text. A kind other than text or DWORD
// is written as binary.
bool reg_set(RegKey *key, const char *name, int kind, const void *data, size_t len) {
    DWORD type = kind == REG_KIND_TEXT ? REG_SZ : kind == REG_KIND_DWORD ? REG_DWORD : REG_BINARY;
    return RegSetValueExA(key->hkey, name, 0, type, static_cast<const BYTE *>(data), DWORD(len)) ==
           ERROR_SUCCESS;
}

bool reg_delete_value(RegKey *key, const char *name) {
    return RegDeleteValueA(key->hkey, name) == ERROR_SUCCESS;
}

// False means the end of the list or an error; the two are not told apart.
bool reg_enum_sub(RegKey *key, int index, std::string *name) {
    char buf[1024];
    DWORD len = sizeof buf;
    if (RegEnumKeyExA(key->hkey, DWORD(index), buf, &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return false;
    name->assign(buf, len);
    return true;
}

bool reg_delete_sub(RegKey *parent, const char *name) {
    return RegDeleteKeyA(parent->hkey, name) == ERROR_SUCCESS;
}

// Encrypts for the current Windows user, so another account cannot normally decrypt the result. An
// empty string means failure, including cases where Windows would have had to prompt.
std::string protect_secret(const std::string &plain) {
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Ravokyn proxy password", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::string blob(reinterpret_cast<char *>(out.pbData), out.cbData);
    // Windows allocates the output block, and the receiver has to release it with LocalFree.
    LocalFree(out.pbData);
    return blob;
}

bool unprotect_secret(const std::string &blob, std::string *plain) {
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(const_cast<char *>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain->assign(reinterpret_cast<char *>(out.pbData), out.cbData);
    // Clears the decrypted copy before its memory is given back. The copy in *plain is left for
    // the caller to wipe, as store_read_protected does.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

std::string platform_windows_directory() {
    char buf[MAX_PATH + 1];
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed. Comparing it with the buffer size tells the two apart.
    UINT n = GetWindowsDirectoryA(buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

char platform_path_separator() { return '\\'; }
