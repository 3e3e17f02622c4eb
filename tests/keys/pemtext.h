// Base64 and PEM armour written by the tests and fuzzers themselves.
#pragma once

#include <cstdint>
#include <string>

inline std::string test_base64_encode(const std::string &data, size_t width) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t w = uint32_t(uint8_t(data[i])) << 16;
        size_t n = data.size() - i < 3 ? data.size() - i : 3;
        if (n > 1)
            w |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (n > 2)
            w |= uint8_t(data[i + 2]);
        line += a[w >> 18 & 63];
        line += a[w >> 12 & 63];
        line += n > 1 ? a[w >> 6 & 63] : '=';
        line += n > 2 ? a[w & 63] : '=';
        if (line.size() >= width) {
            out += line.substr(0, width) + "\n";
            line.erase(0, width);
        }
    }
    return out + (line.empty() ? "" : line + "\n");
}

inline std::string pem_wrap(const std::string &label, const std::string &der, size_t width = 64) {
    return "-----BEGIN " + label + "-----\n" + test_base64_encode(der, width) + "-----END " + label + "-----\n";
}

