// The fixed parts of the deflate format (RFC 1951) that both directions use:
// the bases and extra-bit counts of the length and distance codes, and the
// fixed Huffman code lengths.
#pragma once

#include <cstdint>

namespace deflate_format {

inline constexpr int WINDOW = 32768;
inline constexpr int MIN_MATCH = 3, MAX_MATCH = 258;
inline constexpr int LITLEN_CODES = 288, DIST_CODES = 32;  // the fixed code's counts
inline constexpr int MAX_LITLEN = 286, MAX_DIST = 30;      // the counts a dynamic header may give
inline constexpr int END_OF_BLOCK = 256;
inline constexpr int MAX_CODE_BITS = 15;

// Length symbols 257..285.
inline constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29.
inline constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed literal/length code: 0-143 in 8 bits, 144-255 in 9, 256-279 in
// 7, 280-287 in 8; every distance code in 5 bits.
constexpr int fixed_litlen_bits(int sym) { return sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8; }
inline constexpr int FIXED_DIST_BITS = 5;

// Huffman codes go out most significant bit first into a stream that is
// otherwise packed least significant bit first, so they are stored reversed.
constexpr uint32_t reverse_bits(uint32_t code, int nbits) {
    uint32_t r = 0;
    for (int i = 0; i < nbits; i++, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

}  // namespace deflate_format
