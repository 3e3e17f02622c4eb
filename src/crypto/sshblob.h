// Reading and writing the SSH-2 encodings inside key and signature blobs:
// every read stays within the blob and reports failure instead.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/misc.h"
#include "crypto/md5.h"
#include "crypto/sshbn.h"

struct BlobReader {
    const unsigned char *p;
    int len;
    bool ok = true;

    BlobReader(const unsigned char *data, int length) : p(data), len(length < 0 ? 0 : length) {}

    bool get_uint32(uint32_t *v) {
        if (!ok || len < 4)
            return ok = false;
        *v = get_uint32_be(p);
        p += 4;
        len -= 4;
        return true;
    }
    bool get_string(const unsigned char **s, int *slen) {
        uint32_t n;
        if (!get_uint32(&n))
            return false;
        if (n > uint32_t(len))
            return ok = false;
        *s = p;
        *slen = int(n);
        p += n;
        len -= int(n);
        return true;
    }
    bool get_string_equal(std::string_view want) {
        const unsigned char *s;
        int n;
        if (!get_string(&s, &n))
            return false;
        if (size_t(n) != want.size() || std::memcmp(s, want.data(), want.size()) != 0)
            return ok = false;
        return true;
    }
    // A non-negative mpint.
    bool get_mpint(Bignum *out) {
        if (!ok)
            return false;
        int used = ssh2_bn_read(p, len, out);
        if (used < 0)
            return ok = false;
        p += used;
        len -= used;
        return true;
    }
};

inline void blob_put_uint32(std::string &out, uint32_t v) {
    unsigned char b[4];
    put_uint32_be(b, v);
    out.append(reinterpret_cast<const char *>(b), 4);
}
inline void blob_put_string(std::string &out, std::string_view s) {
    blob_put_uint32(out, uint32_t(s.size()));
    out.append(s);
}
inline void blob_put_mpint(std::string &out, const Bignum &b) { out += ssh2_bn_string(b); }

inline const unsigned char *blob_bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// "xx:xx:..." of an MD5 digest, as fingerprints show it.
inline std::string md5_colon_hex(const unsigned char *digest) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; i++) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A private key's agent form: its numbers as mpints, copied into blob when
// they fit in len bytes. Returns the length they need; the copy is wiped.
inline int blob_write_mpints(std::initializer_list<const Bignum *> numbers, unsigned char *blob, int len) {
    std::string out;
    for (const Bignum *b : numbers)
        blob_put_mpint(out, *b);
    if (int(out.size()) <= len)
        std::memcpy(blob, out.data(), out.size());
    int need = int(out.size());
    mem_wipe(out.data(), out.size());
    return need;
}

// "TYPE BITS xx:xx:...": the MD5 of the public blob, as key fingerprints show.
inline std::string key_fingerprint(const char *type, int bits, const std::string &public_blob) {
    unsigned char digest[16];
    md5_once(public_blob.data(), public_blob.size(), digest);
    return std::string(type) + " " + std::to_string(bits) + " " + md5_colon_hex(digest);
}
