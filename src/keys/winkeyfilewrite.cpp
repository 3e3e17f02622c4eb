// On Windows the user's own folders already keep other users out.
#include <cstdio>
#include <string>

#include "keys/keyfile.h"

std::string key_file_write(std::string_view path, std::span<const uint8_t> bytes) {
    std::string name(path);
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return "can't open file for writing";
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? std::string() : std::string("error writing file");
}
