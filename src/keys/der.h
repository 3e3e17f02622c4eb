// DER (X.690) elements, read through the bounded wire reader: enough for
// the private keys that PEM files carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/wire.h"

inline constexpr uint8_t DER_INTEGER = 0x02;
inline constexpr uint8_t DER_SEQUENCE = 0x30;

class DerReader {
  public:
    explicit DerReader(std::string_view data) : r_(data) {}

    // The content of the next element, which must carry this tag.
    std::string_view element(uint8_t tag);
    // A non-negative INTEGER: its magnitude, big-endian, without leading
    // zero bytes (empty for zero). Negative or empty ones are malformed.
    std::string_view integer();

    bool ok() const { return r_.ok(); }
    bool at_end() const { return r_.at_end(); }

  private:
    size_t length();

    WireReader r_;
};
