// Decoding tables for the inflater's Huffman codes.
//
// A table is indexed by the next bits of the stream (least significant
// first, which is a code's first bit). The first level takes up to `root`
// bits; codes longer than that continue in a sub-table for the bits after
// them. Each entry packs:
//   bits  0-7   how many bits the entry's code uses (at its own level)
//   bits  8-15  what it is: a literal (0), a length or distance base with
//               that many extra bits (EXTRA | n), the end of a block, a
//               sub-table of 2^n entries (SUBTABLE | n), or no valid code
//   bits 16-31  the literal, the base, or the sub-table's offset
#pragma once

#include <cstdint>
#include <vector>

namespace inflate_tables {

inline constexpr unsigned OP_LITERAL = 0x00, OP_EXTRA = 0x10, OP_END = 0x20, OP_SUBTABLE = 0x40,
                          OP_INVALID = 0x80;

// First-level sizes: most literal codes and all short distance codes are
// resolved in one look-up.
inline constexpr unsigned LITLEN_ROOT = 10, DIST_ROOT = 8, CODE_LENGTHS_ROOT = 7;

inline unsigned entry_bits(uint32_t e) { return e & 0xFF; }
inline unsigned entry_op(uint32_t e) { return (e >> 8) & 0xFF; }
inline unsigned entry_value(uint32_t e) { return e >> 16; }

// What the symbols of a code stand for.
enum class CodeKind {
    code_lengths,  // 0-18 of a dynamic header; must be a complete code
    litlen,        // literals, end of block, lengths; 286 and 287 never occur
    distance,      // distances; 30 and 31 never occur
};

struct DecodeTable {
    std::vector<uint32_t> entries;
    unsigned root = 0;
};

// Builds the table of the canonical code with the given code lengths (0 for
// an unused symbol, at most 15). False for lengths that are no prefix code:
// over-subscribed ones, and incomplete ones except the single one-bit code
// (or no code at all) that RFC 1951 allows for literals/lengths and
// distances; a code-length code must be complete.
bool build_decode_table(const uint8_t *lengths, unsigned count, CodeKind kind, unsigned max_root, DecodeTable &table);

// The fixed codes of block type 1.
const DecodeTable &fixed_litlen_table();
const DecodeTable &fixed_distance_table();

}  // namespace inflate_tables
