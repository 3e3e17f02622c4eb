// The decompressor: a state machine over a bit stream that goes on across
// calls, with a fast loop for the bulk of Huffman-coded data.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/misc.h"
#include "crypto/deflatecodes.h"
#include "crypto/inflate_tables.h"
#include "crypto/sshzlib.h"

using namespace deflate_format;
using namespace inflate_tables;

namespace {

// The output goes into a buffer that starts with the last 32 KB of history,
// so that a match copies from one place whatever call made its source.
// SLACK lets a match copy run over by up to 7 bytes.
constexpr size_t HISTORY = WINDOW;
constexpr size_t CHUNK = 64 * 1024;
constexpr size_t SLACK = 16;
constexpr size_t OUTBUF = HISTORY + CHUNK + MAX_MATCH + SLACK;
// Stored stretches at least this long bypass the window.
constexpr size_t DIRECT_MIN = 1024;

// The order in which a dynamic header gives the code-length code's lengths.
constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Mode {
    zlib_header,
    block_header,
    stored_lengths,
    stored_copy,
    dynamic_counts,
    code_length_lengths,
    code_lengths,
    data,
    length_extra,
    distance,
    distance_extra,
    copy,
    trailer,
    done,
    broken,
};

// A match copy; may write up to 7 bytes past dst + len.
inline void copy_match(unsigned char *dst, unsigned dist, unsigned len) {
    const unsigned char *src = dst - dist;
    if (dist >= 8) {
        // Each 8-byte step reads only bytes written before it.
        for (unsigned i = 0; i < len; i += 8)
            std::memcpy(dst + i, src + i, 8);
    } else if (dist == 1) {
        std::memset(dst, *src, len);
    } else {
        for (unsigned i = 0; i < len; i++)
            dst[i] = src[i];
    }
}

uint32_t adler32_update(uint32_t adler, const unsigned char *p, size_t n) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n) {
        // 5552 bytes is the most that cannot overflow b before the modulus.
        size_t k = std::min(n, size_t(5552));
        n -= k;
        for (; k; k--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

}  // namespace

struct Inflater::State {
    InflateOptions opts;
    Mode mode;

    // Input bits not yet used, least significant first; the bits above
    // nbits are zero outside the fast loop.
    uint64_t bits = 0;
    unsigned nbits = 0;
    const unsigned char *in = nullptr, *in_end = nullptr;

    bool final_block = false;
    const uint32_t *lit = nullptr, *dist = nullptr;
    unsigned lit_root = 0, dist_root = 0;
    DecodeTable dyn_lit, dyn_dist, code_length_code;

    // The dynamic header being read.
    unsigned nlen = 0, ndist = 0, ncodelen = 0, have = 0, repeat_sym = 0;
    uint8_t code_length_lengths[19] = {};
    uint8_t lengths[MAX_LITLEN + MAX_DIST] = {};

    // What a symbol left to do.
    unsigned length = 0, distance = 0, extra = 0, stored_left = 0;

    // Output: win[0, pos) is history and this call's output, of which
    // [flushed, pos) has not reached the caller yet.
    std::unique_ptr<unsigned char[]> win;
    size_t used = 0;  // how much of win has held output, to be wiped
    size_t pos = 0, flushed = 0;
    std::string *out = nullptr;
    size_t out_start = 0, max_out = 0;
    size_t cap = 0;     // output past this position exceeds the call's limit
    size_t direct = 0;  // stored bytes at the end of *out that the window lacks
    uint32_t adler = 1;

    explicit State(InflateOptions o)
        : opts(o), mode(o.framing == InflateFraming::zlib ? Mode::zlib_header : Mode::block_header),
          win(std::make_unique_for_overwrite<unsigned char[]>(OUTBUF)) {}
    // The window holds what the session showed (passwords typed, too).
    ~State() { mem_wipe(win.get(), used); }
    // A match copy may write a little past pos.
    void note_used() { used = std::max(used, std::min(pos + SLACK, OUTBUF)); }

    bool need(unsigned n) {
        while (nbits < n) {
            if (in == in_end)
                return false;
            bits |= uint64_t(*in++) << nbits;
            nbits += 8;
        }
        return true;
    }
    uint32_t peek(unsigned n) const { return uint32_t(bits & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n) {
        bits >>= n;
        nbits -= n;
    }

    // One symbol, fetching input as it goes; false when the input ends
    // before the code does (nothing is used up then).
    bool decode(const uint32_t *table, unsigned root, uint32_t &entry) {
        for (;;) {
            uint32_t e = table[bits & ((1u << root) - 1)];
            if (entry_op(e) & OP_SUBTABLE) {
                if (nbits >= root) {
                    uint32_t e2 = table[entry_value(e) + ((bits >> root) & ((1u << (entry_op(e) & 0x0F)) - 1))];
                    if (root + entry_bits(e2) <= nbits) {
                        drop(root + entry_bits(e2));
                        entry = e2;
                        return true;
                    }
                }
            } else if (entry_bits(e) <= nbits) {
                drop(entry_bits(e));
                entry = e;
                return true;
            }
            if (in == in_end)
                return false;
            bits |= uint64_t(*in++) << nbits;
            nbits += 8;
        }
    }

    void set_cap() {
        size_t produced = out->size() - out_start + (pos - flushed);
        cap = produced >= max_out ? pos : pos + std::min(max_out - produced, OUTBUF);
    }
    bool over_limit() const { return pos > cap; }
    void flush() {
        note_used();
        if (pos == flushed)
            return;
        if (opts.end_at_final && opts.framing == InflateFraming::zlib)
            adler = adler32_update(adler, win.get() + flushed, pos - flushed);
        out->append(reinterpret_cast<const char *>(win.get() + flushed), pos - flushed);
        flushed = pos;
    }
    // Brings the history up to date after stored data that went straight
    // to the caller: the last 32 KB of the window and that data.
    void rejoin() {
        if (!direct)
            return;
        const unsigned char *tail = reinterpret_cast<const unsigned char *>(out->data()) + out->size() - direct;
        if (direct >= HISTORY) {
            std::memcpy(win.get(), tail + direct - HISTORY, HISTORY);
            pos = HISTORY;
        } else {
            size_t keep = std::min(pos, HISTORY - direct);
            std::memmove(win.get(), win.get() + pos - keep, keep);
            std::memcpy(win.get() + keep, tail, direct);
            pos = keep + direct;
        }
        flushed = pos;
        direct = 0;
        set_cap();
    }
    // Makes room for n more bytes of output, keeping the last 32 KB.
    void room(size_t n) {
        rejoin();
        if (pos + n + SLACK <= OUTBUF)
            return;
        flush();
        std::memmove(win.get(), win.get() + pos - HISTORY, HISTORY);
        pos = flushed = HISTORY;
        set_cap();
    }

    void use_fixed_tables() {
        lit = fixed_litlen_table().entries.data();
        lit_root = fixed_litlen_table().root;
        dist = fixed_distance_table().entries.data();
        dist_root = fixed_distance_table().root;
    }
    bool build_dynamic_tables() {
        if (lengths[END_OF_BLOCK] == 0)
            return false;  // a block that could never end
        if (!build_decode_table(lengths, nlen, CodeKind::litlen, LITLEN_ROOT, dyn_lit) ||
            !build_decode_table(lengths + nlen, ndist, CodeKind::distance, DIST_ROOT, dyn_dist))
            return false;
        lit = dyn_lit.entries.data();
        lit_root = dyn_lit.root;
        dist = dyn_dist.entries.data();
        dist_root = dyn_dist.root;
        return true;
    }

    enum class Fast { more, end_of_block, invalid };
    Fast fast_data();
    DecompressStatus run();
};

// Decodes symbols while at least 8 bytes of input remain (one load fills
// the bit buffer to 56 bits or more, enough for a literal or a whole
// length/distance pair) and the output has room for a longest match.
Inflater::State::Fast Inflater::State::fast_data() {
    uint64_t b = bits;
    unsigned n = nbits;
    const unsigned char *ip = in;
    const unsigned char *ip_last = in_end - 8;
    unsigned char *w = win.get();
    size_t p = pos;
    const size_t room_end = OUTBUF - (MAX_MATCH + SLACK), limit = cap;
    const uint32_t *lt = lit, *dt = dist;
    const uint32_t lmask = (1u << lit_root) - 1, dmask = (1u << dist_root) - 1;
    const unsigned lroot = lit_root, droot = dist_root;
    Fast result = Fast::more;

    while (ip <= ip_last && p <= room_end && p < limit) {
        uint64_t load;
        std::memcpy(&load, ip, 8);
        b |= load << n;
        ip += (63 - n) >> 3;
        n |= 56;

        uint32_t e = lt[b & lmask];
        if (entry_op(e) & OP_SUBTABLE) {
            b >>= lroot;
            n -= lroot;
            e = lt[entry_value(e) + (b & ((1u << (entry_op(e) & 0x0F)) - 1))];
        }
        b >>= entry_bits(e);
        n -= entry_bits(e);
        unsigned op = entry_op(e);
        if (op == OP_LITERAL) {
            w[p++] = uint8_t(entry_value(e));
            // Most codes are short: a second literal often needs no reload.
            if (n >= MAX_CODE_BITS) {
                uint32_t e2 = lt[b & lmask];
                if (entry_op(e2) == OP_LITERAL) {
                    b >>= entry_bits(e2);
                    n -= entry_bits(e2);
                    w[p++] = uint8_t(entry_value(e2));
                }
            }
            continue;
        }
        if (op & OP_EXTRA) {
            unsigned x = op & 0x0F;
            unsigned len = entry_value(e) + unsigned(b & ((1u << x) - 1));
            b >>= x;
            n -= x;
            uint32_t d = dt[b & dmask];
            if (entry_op(d) & OP_SUBTABLE) {
                b >>= droot;
                n -= droot;
                d = dt[entry_value(d) + (b & ((1u << (entry_op(d) & 0x0F)) - 1))];
            }
            b >>= entry_bits(d);
            n -= entry_bits(d);
            unsigned dop = entry_op(d);
            if (!(dop & OP_EXTRA)) {
                result = Fast::invalid;
                break;
            }
            x = dop & 0x0F;
            unsigned dist_ = entry_value(d) + unsigned(b & ((1u << x) - 1));
            b >>= x;
            n -= x;
            if (dist_ > p) {
                result = Fast::invalid;  // before the start of the data
                break;
            }
            copy_match(w + p, dist_, len);
            p += len;
            continue;
        }
        result = op == OP_END ? Fast::end_of_block : Fast::invalid;
        break;
    }
    bits = b & ((uint64_t(1) << n) - 1);
    nbits = n;
    in = ip;
    pos = p;
    return result;
}

DecompressStatus Inflater::State::run() {
    for (;;) {
        switch (mode) {
        case Mode::zlib_header: {
            if (!need(16))
                return DecompressStatus::ok;
            unsigned cmf = peek(8), flg = (bits >> 8) & 0xFF;
            drop(16);
            // Deflate, a window of at most 32 KB, no preset dictionary, and
            // the check that makes the pair a multiple of 31.
            if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((cmf << 8) | flg) % 31)
                return DecompressStatus::invalid;
            mode = Mode::block_header;
            break;
        }
        case Mode::block_header: {
            if (final_block && opts.end_at_final) {
                mode = opts.framing == InflateFraming::zlib ? Mode::trailer : Mode::done;
                break;
            }
            if (!need(3))
                return DecompressStatus::ok;
            unsigned h = peek(3);
            drop(3);
            final_block = h & 1;
            switch (h >> 1) {
            case 0:
                mode = Mode::stored_lengths;
                break;
            case 1:
                use_fixed_tables();
                mode = Mode::data;
                break;
            case 2:
                mode = Mode::dynamic_counts;
                break;
            default:
                return DecompressStatus::invalid;  // the reserved block type
            }
            break;
        }
        case Mode::stored_lengths: {
            drop(nbits & 7);
            if (!need(32))
                return DecompressStatus::ok;
            uint32_t v = peek(32);
            drop(32);
            if ((v & 0xFFFF) != ((v >> 16) ^ 0xFFFF))
                return DecompressStatus::invalid;
            stored_left = v & 0xFFFF;
            mode = stored_left ? Mode::stored_copy : Mode::block_header;
            break;
        }
        case Mode::stored_copy:
            while (stored_left) {
                if (nbits >= 8) {
                    room(1);
                    win[pos++] = uint8_t(bits);
                    drop(8);
                    stored_left--;
                } else if (std::min(size_t(stored_left), size_t(in_end - in)) >= DIRECT_MIN) {
                    // Stored data goes to the caller in one copy; the history
                    // is brought up to date once the run of stored data ends.
                    size_t n = std::min(size_t(stored_left), size_t(in_end - in));
                    flush();
                    if (out->size() - out_start + n > max_out)
                        return DecompressStatus::too_large;
                    if (opts.end_at_final && opts.framing == InflateFraming::zlib)
                        adler = adler32_update(adler, in, n);
                    out->append(reinterpret_cast<const char *>(in), n);
                    direct += n;
                    in += n;
                    stored_left -= unsigned(n);
                } else {
                    if (in == in_end)
                        return DecompressStatus::ok;
                    room(1);
                    size_t n = std::min({size_t(stored_left), size_t(in_end - in), OUTBUF - SLACK - pos});
                    std::memcpy(win.get() + pos, in, n);
                    in += n;
                    pos += n;
                    stored_left -= unsigned(n);
                }
                if (over_limit())
                    return DecompressStatus::too_large;
            }
            mode = Mode::block_header;
            break;
        case Mode::dynamic_counts:
            if (!need(14))
                return DecompressStatus::ok;
            nlen = peek(5) + 257;
            ndist = ((bits >> 5) & 0x1F) + 1;
            ncodelen = ((bits >> 10) & 0x0F) + 4;
            drop(14);
            if (nlen > unsigned(MAX_LITLEN) || ndist > unsigned(MAX_DIST))
                return DecompressStatus::invalid;
            std::memset(code_length_lengths, 0, sizeof(code_length_lengths));
            have = 0;
            mode = Mode::code_length_lengths;
            break;
        case Mode::code_length_lengths:
            while (have < ncodelen) {
                if (!need(3))
                    return DecompressStatus::ok;
                code_length_lengths[CODE_LENGTH_ORDER[have++]] = uint8_t(peek(3));
                drop(3);
            }
            if (!build_decode_table(code_length_lengths, 19, CodeKind::code_lengths, CODE_LENGTHS_ROOT,
                                    code_length_code))
                return DecompressStatus::invalid;
            have = 0;
            repeat_sym = 0;
            mode = Mode::code_lengths;
            break;
        case Mode::code_lengths:
            while (have < nlen + ndist) {
                unsigned sym = repeat_sym;
                if (!sym) {
                    uint32_t e;
                    if (!decode(code_length_code.entries.data(), code_length_code.root, e))
                        return DecompressStatus::ok;
                    sym = entry_value(e);
                    if (sym < 16) {
                        lengths[have++] = uint8_t(sym);
                        continue;
                    }
                }
                // 16: the previous length 3-6 times; 17: 3-10 zeros; 18: 11-138 zeros.
                unsigned xbits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                if (!need(xbits)) {
                    repeat_sym = sym;
                    return DecompressStatus::ok;
                }
                repeat_sym = 0;
                unsigned times = (sym == 18 ? 11 : 3) + peek(xbits);
                drop(xbits);
                uint8_t value = 0;
                if (sym == 16) {
                    if (have == 0)
                        return DecompressStatus::invalid;  // nothing to repeat
                    value = lengths[have - 1];
                }
                if (have + times > nlen + ndist)
                    return DecompressStatus::invalid;
                std::memset(lengths + have, value, times);
                have += times;
            }
            if (!build_dynamic_tables())
                return DecompressStatus::invalid;
            mode = Mode::data;
            break;
        case Mode::data: {
            // (After stored data that bypassed the window, the first symbol
            // goes the careful way: often it ends the block, and the window
            // need not be brought up to date for that.)
            if (in_end - in >= 8 && !direct) {
                room(MAX_MATCH);
                Fast r = fast_data();
                if (r == Fast::invalid)
                    return DecompressStatus::invalid;
                if (over_limit())
                    return DecompressStatus::too_large;
                if (r == Fast::end_of_block) {
                    mode = Mode::block_header;
                    break;
                }
                // Stopped for room or for the limit with input left: once
                // more after making room, or one symbol the careful way.
                if (in_end - in >= 8 && pos < cap)
                    break;
            }
            uint32_t e;
            if (!decode(lit, lit_root, e))
                return DecompressStatus::ok;
            unsigned op = entry_op(e);
            if (op == OP_LITERAL) {
                room(1);
                win[pos++] = uint8_t(entry_value(e));
                if (over_limit())
                    return DecompressStatus::too_large;
            } else if (op == OP_END) {
                mode = Mode::block_header;
            } else if (op & OP_EXTRA) {
                length = entry_value(e);
                extra = op & 0x0F;
                mode = Mode::length_extra;
            } else {
                return DecompressStatus::invalid;
            }
            break;
        }
        case Mode::length_extra:
            if (!need(extra))
                return DecompressStatus::ok;
            length += peek(extra);
            drop(extra);
            mode = Mode::distance;
            break;
        case Mode::distance: {
            uint32_t e;
            if (!decode(dist, dist_root, e))
                return DecompressStatus::ok;
            if (!(entry_op(e) & OP_EXTRA))
                return DecompressStatus::invalid;
            distance = entry_value(e);
            extra = entry_op(e) & 0x0F;
            mode = Mode::distance_extra;
            break;
        }
        case Mode::distance_extra:
            if (!need(extra))
                return DecompressStatus::ok;
            distance += peek(extra);
            drop(extra);
            rejoin();
            if (distance > pos)
                return DecompressStatus::invalid;  // before the start of the data
            mode = Mode::copy;
            break;
        case Mode::copy:
            room(length);
            copy_match(win.get() + pos, distance, length);
            pos += length;
            if (over_limit())
                return DecompressStatus::too_large;
            mode = Mode::data;
            break;
        case Mode::trailer: {
            drop(nbits & 7);
            if (!need(32))
                return DecompressStatus::ok;
            uint32_t v = peek(32);
            drop(32);
            flush();
            uint32_t expected = (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
            if (expected != adler)
                return DecompressStatus::invalid;
            mode = Mode::done;
            break;
        }
        case Mode::done:
            in = in_end;
            return DecompressStatus::ok;
        case Mode::broken:
            return DecompressStatus::invalid;
        }
    }
}

Inflater::Inflater(InflateOptions opts) : s(std::make_unique<State>(opts)) {}
Inflater::~Inflater() = default;

DecompressStatus Inflater::decompress(std::span<const unsigned char> in, std::string &out, size_t max_out) {
    State &st = *s;
    if (st.mode == Mode::broken)
        return DecompressStatus::invalid;
    st.in = in.data();
    st.in_end = in.data() + in.size();
    st.out = &out;
    st.out_start = out.size();
    st.max_out = max_out;
    st.set_cap();
    DecompressStatus r = st.run();
    st.note_used();
    if (r == DecompressStatus::ok) {
        st.flush();
        st.rejoin();
    } else {
        out.resize(st.out_start);
        st.mode = Mode::broken;
    }
    st.out = nullptr;
    return r;
}

bool Inflater::finished() const { return s->mode == Mode::done; }
