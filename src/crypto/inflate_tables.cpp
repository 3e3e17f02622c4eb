// Huffman decoding tables from code lengths (RFC 1951, 3.2.2).
#include "crypto/inflate_tables.h"

#include <algorithm>
#include <array>

#include "crypto/deflatecodes.h"

namespace inflate_tables {

using namespace deflate_format;

namespace {

// The fields aren't masked, so op must fit in 8 bits and value in 16, or they run into each other.
// An end-of-block code of 7 bits gives 7 | 0x20 << 8 = 0x2007.
uint32_t make_entry(unsigned nbits, unsigned op, unsigned value) {
    return uint32_t(nbits) | uint32_t(op) << 8 | uint32_t(value) << 16;
}

// nbits counts bits at the entry's own level: a code that continues in a sub-table passes only
// what is left after the root bits. Symbols that may not occur still get an entry, with their
// code's length, so that they keep their place in the code but decode as invalid.
uint32_t symbol_entry(CodeKind kind, unsigned sym, unsigned nbits) {
    switch (kind) {
    case CodeKind::code_lengths:
        return make_entry(nbits, OP_LITERAL, sym);
    case CodeKind::litlen:
        if (sym < 256)
            return make_entry(nbits, OP_LITERAL, sym);
        if (sym == END_OF_BLOCK)
            return make_entry(nbits, OP_END, 0);
        // Lengths start at symbol 257, hence the index. The number of extra bits shares the op
        // byte with OP_EXTRA, and the decoder takes it back out with & 0x0F.
        if (sym < unsigned(MAX_LITLEN))
            return make_entry(nbits, OP_EXTRA | LENGTH_EXTRA[sym - 257], LENGTH_BASE[sym - 257]);
        return make_entry(nbits, OP_INVALID, 0);
    case CodeKind::distance:
        if (sym < unsigned(MAX_DIST))
            return make_entry(nbits, OP_EXTRA | DIST_EXTRA[sym], DIST_BASE[sym]);
        return make_entry(nbits, OP_INVALID, 0);
    }
    return make_entry(nbits, OP_INVALID, 0);
}

}  // namespace

bool build_decode_table(const uint8_t *lengths, unsigned count, CodeKind kind, unsigned max_root, DecodeTable &table) {
    unsigned per_length[MAX_CODE_BITS + 1] = {};
    // The bound is the size of stream_code below, which is indexed by symbol.
    if (count > unsigned(LITLEN_CODES + DIST_CODES))
        return false;
    for (unsigned i = 0; i < count; i++) {
        if (lengths[i] > MAX_CODE_BITS)
            return false;
        per_length[lengths[i]]++;
    }
    // Unused symbols were counted under length 0; left there, they would shift the first code of
    // every length.
    per_length[0] = 0;

    // Each length doubles the codes left; using more than are left is
    // over-subscription, and no table can hold such a code.
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= unsigned(MAX_CODE_BITS); len++) {
        // Lengths 1, 2, 2 give left = 1, then 0: complete. Lengths 1, 1, 1 give 2 - 3 = -1 and are
        // refused.
        left = 2 * left - int(per_length[len]);
        if (left < 0)
            return false;
        if (per_length[len])
            longest = len;
    }
    if (left > 0 && (kind == CodeKind::code_lengths || longest > 1))
        return false;

    // A short code gets a small table: max_root 10 with a longest code of 7 makes 128 entries. At
    // least one bit is kept for a code without symbols, and the LITLEN_ROOT bound keeps indexes
    // into sub_bits in range.
    unsigned root = std::max(1u, std::min({max_root, LITLEN_ROOT, longest}));
    table.root = root;
    // Bit patterns that no code uses (only in the one-bit cases allowed
    // above) decode as invalid after one bit.
    table.entries.assign(size_t(1) << root, make_entry(root, OP_INVALID, 0));

    unsigned next_code[MAX_CODE_BITS + 2] = {};
    for (unsigned len = 1, code = 0; len <= unsigned(MAX_CODE_BITS); len++) {
        // The first code of a length follows the last one of the length before, with a zero bit
        // added. Lengths 2, 1, 3, 3 give first codes 0, 10 and 110 in binary for lengths 1, 2 and
        // 3.
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
    }
    // Codes in stream order, and the sub-table size each first-level
    // pattern needs: enough bits for its longest code.
    std::array<uint16_t, LITLEN_CODES + DIST_CODES> stream_code{};
    std::array<uint8_t, 1 << LITLEN_ROOT> sub_bits{};
    for (unsigned sym = 0; sym < count; sym++) {
        unsigned len = lengths[sym];
        if (!len)
            continue;
        // Codes of one length go out in symbol order. Reversal puts the first bit lowest, as the
        // table index needs: 110 becomes 011, index 3.
        stream_code[sym] = uint16_t(reverse_bits(next_code[len]++, int(len)));
        if (len > root) {
            unsigned first = stream_code[sym] & ((1u << root) - 1);
            sub_bits[first] = uint8_t(std::max(unsigned(sub_bits[first]), len - root));
        }
    }
    for (unsigned first = 0; first < (1u << root); first++) {
        if (!sub_bits[first])
            continue;
        // Sub-tables are appended after the first level, and their offset is relative to the start
        // of entries, so it stays right when resize moves the vector.
        size_t offset = table.entries.size();
        table.entries.resize(offset + (size_t(1) << sub_bits[first]), make_entry(sub_bits[first], OP_INVALID, 0));
        table.entries[first] = make_entry(root, OP_SUBTABLE | sub_bits[first], unsigned(offset));
    }
    // Every code fills each entry whose bits begin with it. The code is a
    // prefix code (checked above), so no two codes claim one entry.
    for (unsigned sym = 0; sym < count; sym++) {
        unsigned len = lengths[sym];
        if (!len)
            continue;
        unsigned code = stream_code[sym];
        if (len <= root) {
            uint32_t e = symbol_entry(kind, sym, len);
            // The bits above the code can be anything, so it repeats every 2^len entries: with
            // root 3, the two-bit pattern 01 fills entries 1 and 5.
            for (unsigned i = code; i < (1u << root); i += 1u << len)
                table.entries[i] = e;
        } else {
            // The link written above gives the sub-table's place and size. With root 10, a 12-bit
            // code in a sub-table of 8 entries has rest = 2 and fills two of them, 4 apart.
            uint32_t sub = table.entries[code & ((1u << root) - 1)];
            unsigned offset = entry_value(sub), size = 1u << (entry_op(sub) & 0x0F);
            unsigned rest = len - root;
            uint32_t e = symbol_entry(kind, sym, rest);
            for (unsigned i = code >> root; i < size; i += 1u << rest)
                table.entries[offset + i] = e;
        }
    }
    return true;
}

const DecodeTable &fixed_litlen_table() {
    // Built at the first call and kept until the program ends, so the inflater can hold plain
    // pointers into entries.
    static const DecodeTable table = [] {
        uint8_t lengths[LITLEN_CODES];
        for (int sym = 0; sym < LITLEN_CODES; sym++)
            lengths[sym] = uint8_t(fixed_litlen_bits(sym));
        DecodeTable t;
        build_decode_table(lengths, LITLEN_CODES, CodeKind::litlen, LITLEN_ROOT, t);
        return t;
    }();
    return table;
}

const DecodeTable &fixed_distance_table() {
    static const DecodeTable table = [] {
        uint8_t lengths[DIST_CODES];
        // All distance codes have the same length, the two invalid symbols included, since the
        // code is complete only with them. The root shrinks to that length, below DIST_ROOT.
        std::fill(lengths, lengths + DIST_CODES, uint8_t(FIXED_DIST_BITS));
        DecodeTable t;
        build_decode_table(lengths, DIST_CODES, CodeKind::distance, DIST_ROOT, t);
        return t;
    }();
    return table;
}

}  // namespace inflate_tables
