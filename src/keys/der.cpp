#include "keys/der.h"

size_t DerReader::length() {
    uint8_t first = r_.u8();
    if (first < 0x80)
        return first;
    // Long form: 1 to 4 length bytes, minimal as DER wants (which also keeps
    // every length far below what a 32-bit size can hold).
    int n = first & 0x7f;
    if (n == 0 || n > 4) {
        r_.fail();
        return 0;
    }
    size_t len = 0;
    for (int i = 0; i < n; i++)
        len = len << 8 | r_.u8();
    if (!r_.ok() || len < 0x80 || (n > 1 && len >> (8 * (n - 1)) == 0)) {
        r_.fail();
        return 0;
    }
    return len;
}

std::string_view DerReader::element(uint8_t tag) {
    uint8_t got = r_.u8();
    size_t len = length();
    std::string_view content = r_.bytes(len);
    if (r_.ok() && got != tag)
        r_.fail();
    return r_.ok() ? content : std::string_view();
}

std::string_view DerReader::optional(uint8_t tag, bool *present) {
    *present = false;
    if (!r_.ok() || r_.at_end())
        return {};
    // A copy of the reader looks at the tag without taking it.
    WireReader peek = r_;
    if (peek.u8() != tag)
        return {};
    *present = true;
    return element(tag);
}

std::string_view DerReader::integer() {
    std::string_view v = element(DER_INTEGER);
    if (!r_.ok())
        return {};
    if (v.empty() || (uint8_t(v[0]) & 0x80)) {
        r_.fail();
        return {};
    }
    while (!v.empty() && v[0] == 0)
        v.remove_prefix(1);
    return v;
}

uint32_t DerReader::small_integer() {
    std::string_view v = integer();
    if (v.size() > 4) {
        r_.fail();
        return 0;
    }
    uint32_t n = 0;
    for (char c : v)
        n = n << 8 | uint8_t(c);
    return n;
}

std::string_view DerReader::bit_string() {
    std::string_view v = element(DER_BIT_STRING);
    if (!r_.ok())
        return {};
    if (v.empty() || v[0] != 0) {
        r_.fail();
        return {};
    }
    return v.substr(1);
}
