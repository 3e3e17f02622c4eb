// DER (X.690) elements, read through the bounded wire reader: enough for
// the private keys that PEM files carry (PKCS #1, SEC1, PKCS #8 and its
// encrypted form).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/wire.h"

inline constexpr uint8_t DER_INTEGER = 0x02;
inline constexpr uint8_t DER_BIT_STRING = 0x03;
inline constexpr uint8_t DER_OCTET_STRING = 0x04;
inline constexpr uint8_t DER_NULL = 0x05;
inline constexpr uint8_t DER_OID = 0x06;
inline constexpr uint8_t DER_SEQUENCE = 0x30;
// Context-specific tags [0] and [1], constructed and primitive.
inline constexpr uint8_t DER_CONTEXT0 = 0xa0;
inline constexpr uint8_t DER_CONTEXT1 = 0xa1;
inline constexpr uint8_t DER_CONTEXT1_PRIMITIVE = 0x81;

class DerReader {
  public:
    explicit DerReader(std::string_view data) : r_(data) {}

    // The content of the next element, which must carry this tag.
    std::string_view element(uint8_t tag);
    // The next element's content when it carries this tag; otherwise
    // nothing is read and *present is false (optional fields).
    std::string_view optional(uint8_t tag, bool *present);
    // A non-negative INTEGER: its magnitude, big-endian, without leading
    // zero bytes (empty for zero). Negative or empty ones are malformed.
    std::string_view integer();
    // A non-negative INTEGER that fits in 32 bits.
    uint32_t small_integer();
    // A BIT STRING of whole bytes (no unused bits): its bytes.
    std::string_view bit_string();

    bool ok() const { return r_.ok(); }
    bool at_end() const { return r_.at_end(); }
    void fail() { r_.fail(); }

  private:
    size_t length();

    WireReader r_;
};
