// OpenSSH's private key file taken apart and put together again by the
// tests themselves (not with the reader they check), so that damaged files
// can be made from the fixtures field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keyfixtures.h"
#include "pemtext.h"

struct TestSsh {
    // --- writing
    static std::string u32(uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    static std::string str(const std::string &s) { return u32(uint32_t(s.size())) + s; }
    // --- reading, with a cursor; the fixtures are well formed
    static uint32_t get_u32(const std::string &s, size_t &at) {
        uint32_t v = uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                     uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
        at += 4;
        return v;
    }
    static std::string get_str(const std::string &s, size_t &at) {
        size_t n = get_u32(s, at);
        std::string v = s.substr(at, n);
        at += n;
        return v;
    }
};

// The Base64 between the armour lines (headers, if any, left out).
inline std::string pem_unwrap(const std::string &text) {
    std::string b64;
    size_t at = text.find('\n') + 1;
    for (;;) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind("-----END", 0) == 0)
            break;
        if (line.find(':') == std::string::npos)
            b64 += line;
        at = end + 1;
    }
    return test_base64_decode(b64);
}

struct OpenSshFile {
    std::string magic = std::string("openssh-key-v1\0", 15);
    std::string cipher, kdf, kdf_options;
    uint32_t count = 1;
    std::string public_blob, section;  // the private section as stored (encrypted or not)

    static OpenSshFile parse(const std::string &text) {
        std::string b = pem_unwrap(text);
        OpenSshFile f;
        size_t at = 15;
        f.cipher = TestSsh::get_str(b, at);
        f.kdf = TestSsh::get_str(b, at);
        f.kdf_options = TestSsh::get_str(b, at);
        f.count = TestSsh::get_u32(b, at);
        f.public_blob = TestSsh::get_str(b, at);
        f.section = TestSsh::get_str(b, at);
        return f;
    }
    std::string binary() const {
        return magic + TestSsh::str(cipher) + TestSsh::str(kdf) + TestSsh::str(kdf_options) + TestSsh::u32(count) +
               TestSsh::str(public_blob) + TestSsh::str(section);
    }
    std::string text() const { return pem_wrap("OPENSSH PRIVATE KEY", binary(), 70); }
};

// The clear private section of an Ed25519 key, field by field.
struct Ed25519Section {
    uint32_t check1, check2;
    std::string type, pub, both, comment, padding;

    static Ed25519Section parse(const std::string &s) {
        Ed25519Section e;
        size_t at = 0;
        e.check1 = TestSsh::get_u32(s, at);
        e.check2 = TestSsh::get_u32(s, at);
        e.type = TestSsh::get_str(s, at);
        e.pub = TestSsh::get_str(s, at);
        e.both = TestSsh::get_str(s, at);
        e.comment = TestSsh::get_str(s, at);
        e.padding = s.substr(at);
        return e;
    }
    // With the padding made right for an 8-byte block unless keep_padding.
    std::string bytes(bool keep_padding = false) const {
        std::string s = TestSsh::u32(check1) + TestSsh::u32(check2) + TestSsh::str(type) + TestSsh::str(pub) +
                        TestSsh::str(both) + TestSsh::str(comment);
        if (keep_padding)
            return s + padding;
        for (char i = 1; s.size() % 8 != 0; i++)
            s += i;
        return s;
    }
};
