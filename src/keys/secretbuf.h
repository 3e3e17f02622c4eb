// Appending the SSH encodings to wiped storage, for data that holds secrets
// (private blobs, check data, key files in the clear). The wiping allocator
// clears every buffer the vector leaves behind as it grows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/wipe.h"

inline void secret_append(SecretBytes &out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
inline void secret_append(SecretBytes &out, std::span<const uint8_t> s) { out.insert(out.end(), s.begin(), s.end()); }
inline void secret_put_u32(SecretBytes &out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    secret_append(out, std::span<const uint8_t>(b, 4));
}
inline void secret_put_string(SecretBytes &out, std::string_view s) {
    secret_put_u32(out, uint32_t(s.size()));
    secret_append(out, s);
}
inline void secret_put_string(SecretBytes &out, std::span<const uint8_t> s) {
    secret_put_u32(out, uint32_t(s.size()));
    secret_append(out, s);
}
inline std::string_view secret_view(const SecretBytes &b) {
    return std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
}
inline std::span<const uint8_t> secret_span(const SecretBytes &b) { return std::span<const uint8_t>(b.data(), b.size()); }
