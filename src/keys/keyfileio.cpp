#include "keys/keyfileio.h"

#include <cstdio>
#include <string>

KeyFileRead key_file_read(std::string_view path, size_t max, SecretBytes *out) {
    out->clear();
    std::string name(path);
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
        return KeyFileRead::CannotOpen;
    // Straight into the wiped buffer: no other copy of the bytes is made,
    // and growing it wipes the storage it leaves.
    size_t got = 0;
    out->resize(max < 4096 ? max : 4096);
    for (;;) {
        if (got == out->size()) {
            if (got >= max)
                break;
            out->resize(got * 2 < max ? got * 2 : max);
        }
        size_t n = std::fread(out->data() + got, 1, out->size() - got, f);
        got += n;
        if (n == 0)
            break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    out->resize(got);
    // An exact fit, so that a sanitizer sees any read past the end.
    out->shrink_to_fit();
    return failed ? KeyFileRead::ReadError : KeyFileRead::Ok;
}
