// The compressor: LZ77 with hash chains and lazy matching over a 32 KB
// window, fixed Huffman codes, one flush per packet.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/misc.h"
#include "crypto/deflatecodes.h"
#include "crypto/sshzlib.h"

using namespace deflate_format;

namespace {

// A code ready to go out: the bits in stream order and how many there are.
struct Code {
    uint32_t bits;
    uint8_t nbits;
};

constexpr Code fixed_litlen_code(int sym) {
    int n = fixed_litlen_bits(sym);
    int code = sym < 144 ? 0x30 + sym : sym < 256 ? 0x190 + (sym - 144) : sym < 280 ? sym - 256 : 0xC0 + (sym - 280);
    return {reverse_bits(uint32_t(code), n), uint8_t(n)};
}

constexpr auto LITERAL = [] {
    std::array<Code, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = fixed_litlen_code(c);
    return t;
}();

// Every match length 3..258 with its symbol's code and its extra bits.
constexpr auto LENGTH = [] {
    std::array<Code, MAX_MATCH + 1> t{};
    for (int sym = 0; sym < 29; sym++) {
        // 258 has a symbol of its own, so 227 + 31 is left to it.
        int top = sym == 28 ? MAX_MATCH : LENGTH_BASE[sym + 1] - 1;
        for (int len = LENGTH_BASE[sym]; len <= top; len++) {
            Code c = fixed_litlen_code(257 + sym);
            t[len] = {c.bits | (uint32_t(len - LENGTH_BASE[sym]) << c.nbits), uint8_t(c.nbits + LENGTH_EXTRA[sym])};
        }
    }
    return t;
}();

// Distance symbol of distances 1..256 directly, of longer ones by the
// distance's top bits (257..32768 in steps of 128).
constexpr auto DIST_SYM_SHORT = [] {
    std::array<uint8_t, 256> t{};
    for (int sym = 0, d = 1; d <= 256; d++) {
        while (sym < 29 && DIST_BASE[sym + 1] <= d)
            sym++;
        t[d - 1] = uint8_t(sym);
    }
    return t;
}();
constexpr auto DIST_SYM_LONG = [] {
    std::array<uint8_t, 256> t{};
    for (int sym = 0, i = 2; i < 256; i++) {
        int d = (i << 7) + 1;
        while (sym < 29 && DIST_BASE[sym + 1] <= d)
            sym++;
        t[i] = uint8_t(sym);
    }
    return t;
}();

constexpr auto REVERSED5 = [] {
    std::array<uint8_t, 32> t{};
    for (int i = 0; i < 32; i++)
        t[i] = uint8_t(reverse_bits(uint32_t(i), FIXED_DIST_BITS));
    return t;
}();

Code distance_code(unsigned dist) {
    unsigned sym = dist <= 256 ? DIST_SYM_SHORT[dist - 1] : DIST_SYM_LONG[(dist - 1) >> 7];
    return {REVERSED5[sym] | ((dist - DIST_BASE[sym]) << FIXED_DIST_BITS), uint8_t(FIXED_DIST_BITS + DIST_EXTRA[sym])};
}

// Block header bits: final flag 0, then the type.
constexpr uint32_t HEADER_STORED = 0, HEADER_FIXED = 1 << 1;

// How hard the match search tries. Chains are walked newest first; the
// walk ends after MAX_CHAIN positions or at a match of NICE_LENGTH. A match
// of at least LAZY_LENGTH is taken at once instead of being weighed against
// the match at the next position. With 64 positions, text compresses as
// well as zlib's fastest level does with its dynamic codes, in less time
// than zlib's default level takes.
constexpr int MAX_CHAIN = 64;
constexpr int NICE_LENGTH = MAX_MATCH;
constexpr int LAZY_LENGTH = 32;

// A 15-bit hash of three bytes: chains hold (nearly) only true candidates.
constexpr int HASH_BITS = 15;
constexpr int HASH_SIZE = 1 << HASH_BITS;
constexpr unsigned WMASK = WINDOW - 1;
// The history buffer holds two windows; when the current position nears
// its end the upper window moves down. Before that point a position always
// has this much data after it, so matches are not cut short.
constexpr int BUFFER = 2 * WINDOW;
constexpr int LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;

}  // namespace

struct Deflater::State {
    // The history and the input of the current call, and the chains over it:
    // head holds the newest position of each hash, prev the one before each
    // position. Position 0 means none (the buffer's first byte is never data
    // at the start, and is lost as a match source after a slide).
    unsigned char buf[BUFFER + 8];
    uint16_t head[HASH_SIZE];
    uint16_t prev[WINDOW];
    unsigned pos = 1;   // next byte to encode
    unsigned fill = 1;  // end of the data
    unsigned ins = 1;   // next position to enter into the chains

    uint64_t acc = 0;  // pending output bits, least significant first
    unsigned nacc = 0;
    unsigned char *out = nullptr;

    bool header_sent = false;
    bool block_open = false;  // a fixed block is open from the last packet
    bool disabled = false;

    // A match found at pos - 1 and held back in case pos has a better one.
    unsigned held_len = 0, held_dist = 0;

    void put(uint32_t bits, unsigned n) {
        acc |= uint64_t(bits) << nacc;
        nacc += n;
        if (nacc >= 32) {
            for (int i = 0; i < 4; i++)
                out[i] = uint8_t(acc >> (8 * i));
            out += 4;
            acc >>= 32;
            nacc -= 32;
        }
    }
    void put(Code c) { put(c.bits, c.nbits); }
    void put_whole_bytes() {
        while (nacc >= 8) {
            *out++ = uint8_t(acc);
            acc >>= 8;
            nacc -= 8;
        }
    }

    static uint32_t hash_at(const unsigned char *p) {
        uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        return (v * 0x9E3779B1u) >> (32 - HASH_BITS);
    }
    // Enters every position before limit that has three bytes after it.
    void insert_upto(unsigned limit) {
        while (ins < limit && ins + 2 < fill) {
            uint32_t h = hash_at(buf + ins);
            prev[ins & WMASK] = head[h];
            head[h] = uint16_t(ins);
            ins++;
        }
    }

    // Moves the upper window down when the data reaches the buffer's end.
    void slide() {
        std::memmove(buf, buf + WINDOW, BUFFER - WINDOW);
        auto down = [](uint16_t &v) { v = v >= WINDOW ? uint16_t(v - WINDOW) : 0; };
        std::for_each(head, head + HASH_SIZE, down);
        std::for_each(prev, prev + WINDOW, down);
        pos -= WINDOW;
        fill -= WINDOW;
        ins -= WINDOW;
    }
    // Copies as much of in as fits after the data; returns how much.
    size_t take(std::span<const unsigned char> in) {
        if (fill == BUFFER && pos >= WINDOW)
            slide();
        size_t n = std::min(in.size(), size_t(BUFFER - fill));
        std::memcpy(buf + fill, in.data(), n);
        fill += unsigned(n);
        return n;
    }

    // Length of the common prefix of a and b, at most max.
    static unsigned match_length(const unsigned char *a, const unsigned char *b, unsigned max) {
        unsigned n = 0;
        while (n + 8 <= max) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (uint64_t d = x ^ y)
                return n + unsigned(__builtin_ctzll(d) >> 3);
            n += 8;
        }
        while (n < max && a[n] == b[n])
            n++;
        return n;
    }

    // The longest match for pos (which has at least three bytes), newest
    // first among equals; enters pos into its chain. 0 when there is none.
    unsigned find_match(unsigned &dist) {
        unsigned max = fill - pos;
        uint32_t h = hash_at(buf + pos);
        unsigned cand = head[h];
        prev[pos & WMASK] = uint16_t(cand);
        head[h] = uint16_t(pos);
        ins = pos + 1;

        unsigned best = MIN_MATCH - 1;
        const unsigned char *here = buf + pos;
        // A full window back, a position's chain slot is already this one's.
        for (int chain = MAX_CHAIN; cand != 0 && pos - cand < unsigned(WINDOW) && chain > 0; chain--) {
            const unsigned char *there = buf + cand;
            // Only a candidate that beats the best so far is measured.
            if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
                unsigned len = match_length(there, here, max);
                if (len > best) {
                    best = len;
                    dist = pos - cand;
                    if (len >= unsigned(NICE_LENGTH) || len == max)
                        break;
                }
            }
            cand = prev[cand & WMASK];
        }
        return best >= unsigned(MIN_MATCH) ? best : 0;
    }

    void emit_literal(unsigned char c) { put(LITERAL[c]); }
    // A long match goes out in pieces of 258; the last two pieces are split
    // so that neither is shorter than a match can be.
    void emit_match(unsigned len, unsigned dist) {
        Code d = distance_code(dist);
        while (len > MAX_MATCH + 2) {
            put(LENGTH[MAX_MATCH]);
            put(d);
            len -= MAX_MATCH;
        }
        if (len > MAX_MATCH) {
            put(LENGTH[len - MIN_MATCH]);
            put(d);
            len = MIN_MATCH;
        }
        put(LENGTH[len]);
        put(d);
    }

    // Encodes the data from pos on. Unless this is the end of the packet,
    // it stops where too little data is left to find a full match.
    void encode(bool packet_end) {
        for (;;) {
            unsigned avail = fill - pos;
            if (avail == 0 || (!packet_end && avail < unsigned(LOOKAHEAD)))
                break;
            insert_upto(pos);
            unsigned len = 0, dist = 0;
            if (avail >= unsigned(MIN_MATCH)) {
                if (held_len >= unsigned(LAZY_LENGTH))
                    insert_upto(pos + 1);
                else
                    len = find_match(dist);
            }
            if (held_len) {
                if (held_len + 1 >= len) {
                    emit_match(held_len, held_dist);
                    pos += held_len - 1;
                    held_len = 0;
                } else {
                    emit_literal(buf[pos - 1]);
                    held_len = len;
                    held_dist = dist;
                    pos++;
                }
            } else if (len >= unsigned(LAZY_LENGTH)) {
                emit_match(len, dist);
                pos += len;
            } else if (len) {
                held_len = len;
                held_dist = dist;
                pos++;
            } else {
                emit_literal(buf[pos]);
                pos++;
            }
        }
        if (packet_end && held_len) {
            emit_match(held_len, held_dist);
            pos += held_len - 1;
            held_len = 0;
        }
    }

    void compress(std::span<const unsigned char> in) {
        if (!block_open)
            put(HEADER_FIXED, 3);
        do {
            in = in.subspan(take(in));
            encode(in.empty());
        } while (!in.empty());
        insert_upto(fill);
        put(0, 7);  // end of block
        // An empty block after it, so that the end-of-block code is wholly
        // in the bytes sent, whatever bits stay behind.
        put(HEADER_FIXED, 3);
        put(0, 7);
    }

    void store(std::span<const unsigned char> in) {
        if (block_open)
            put(0, 7);
        // Always one block, even for nothing, so that the overhead is what
        // disable_next said.
        do {
            size_t n = std::min(in.size(), size_t(65535));
            put(HEADER_STORED, 3);
            put(0, (8 - nacc % 8) % 8);
            put(uint32_t(n) | uint32_t(n ^ 0xFFFF) << 16, 32);
            put_whole_bytes();
            std::memcpy(out, in.data(), n);
            out += n;
            // The bytes still become history for the packets after this one.
            for (auto rest = in.first(n); !rest.empty();) {
                rest = rest.subspan(take(rest));
                pos = fill;
                insert_upto(fill);
            }
            in = in.subspan(n);
        } while (!in.empty());
    }
};

Deflater::Deflater() : s(std::make_unique<State>()) {
    std::memset(s->head, 0, sizeof(s->head));
    std::memset(s->prev, 0, sizeof(s->prev));
}

Deflater::~Deflater() {
    // The window holds what the user typed and saw.
    mem_wipe(s->buf, sizeof(s->buf));
}

void Deflater::compress(std::span<const unsigned char> in, std::string &out) {
    size_t start = out.size();
    // Nine bits at most per byte, five bytes per stored block, headers.
    out.resize(start + in.size() + in.size() / 8 + 5 * (in.size() / 65535) + 32);
    s->out = reinterpret_cast<unsigned char *>(out.data()) + start;
    if (!s->header_sent) {
        // Deflate, 32 KB window, default level; 0x789C is a multiple of 31.
        s->put(0x9C78, 16);
        s->header_sent = true;
    }
    if (s->disabled)
        s->store(in);
    else
        s->compress(in);
    s->put(HEADER_FIXED, 3);  // stays open for the next packet
    s->block_open = true;
    s->disabled = false;
    s->put_whole_bytes();
    out.resize(size_t(s->out - reinterpret_cast<unsigned char *>(out.data())));
}

int Deflater::disable_next() {
    s->disabled = true;
    if (!s->header_sent)
        return 2 + 1 + 4;  // zlib header, stored header padded to a byte, lengths
    // Pending bits, the open block's end code and the stored header, padded
    // to a byte; then the lengths.
    return int((s->nacc + 7 + 3 + 7) / 8) + 4;
}
