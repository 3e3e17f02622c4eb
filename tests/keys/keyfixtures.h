// The committed key fixtures (tests/keys/make-fixtures.sh) and what the
// tests need to read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/sshbn.h"
#include "support/testsupport.h"

inline constexpr const char *FIXTURE_PASSPHRASE = "fixture-pass";

inline std::string fixture_path(const std::string &name) { return std::string(RAVOK_KEY_FIXTURES) + "/" + name; }

// A heap block of exactly the file's size, so that a sanitizer sees any
// read past its end.
inline std::vector<uint8_t> fixture_bytes(const std::string &name) {
    std::string s = read_file(fixture_path(name));
    return std::vector<uint8_t>(s.begin(), s.end());
}
inline std::vector<uint8_t> to_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string to_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Standard Base64, written here again so that the tests do not lean on the
// reader they check.
inline std::string test_base64_decode(const std::string &text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The key blob of an OpenSSH public-key line ("ssh-rsa AAAA... comment").
inline std::string openssh_public_blob(const std::string &pub_file) {
    std::string line = read_file(fixture_path(pub_file));
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    return test_base64_decode(line.substr(a + 1, b - a - 1));
}

inline std::string bn_decimal(Bignum a) {
    if (a.is_zero())
        return "0";
    std::string digits;
    Bignum ten(10);
    while (!a.is_zero()) {
        Bignum rem, quot;
        bn_divmod(a, ten, &rem, &quot);
        digits.insert(digits.begin(), char('0' + rem.limb(0)));
        a = quot;
    }
    return digits;
}

// "BITS EXPONENT MODULUS COMMENT" of an SSH-1 public-key line, in decimal.
struct Ssh1PublicLine {
    std::string bits, exponent, modulus, comment;
};
inline Ssh1PublicLine ssh1_public_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    Ssh1PublicLine out;
    size_t a = text.find(' '), b = text.find(' ', a + 1), c = text.find(' ', b + 1);
    out.bits = text.substr(0, a);
    out.exponent = text.substr(a + 1, b - a - 1);
    out.modulus = text.substr(b + 1, c - b - 1);
    out.comment = c == std::string::npos ? "" : text.substr(c + 1);
    return out;
}
