// Inputs for the compression tests: generated corpora, a writer for
// hand-made deflate streams, and a table of such streams, good and bad.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zlibtest {

// ---- Corpora ---------------------------------------------------------------

// Something like program source: indented lines of identifiers and words.
inline std::string text_corpus(size_t size, unsigned seed = 1) {
    // The draws below are taken modulo 50, the number of words here, so a word added or removed
    // needs that number changed too.
    static const char *const words[] = {
        "const",  "int",    "return", "if",     "else",   "for",    "while",  "struct", "unsigned", "char",
        "size_t", "std::",  "string", "vector", "buffer", "length", "packet", "window", "the",      "of",
        "and",    "to",     "a",      "is",     "in",     "that",   "data",   "bytes",  "stream",   "block",
        "code",   "table",  "next",   "state",  "input",  "output", "=",      "==",     "+=",       "(",
        ")",      "{",      "}",      ";",      "0",      "1",      "//",     "->",     "nullptr",  "static",
    };
    // The sequence of mt19937 is fixed by the standard, so one seed gives the same text on every
    // run and a failure can be repeated.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s.append(4 * (rng() % 4), ' ');
        for (unsigned n = 3 + rng() % 9; n; n--) {
            // Skewed towards the first words, as real text is.
            unsigned a = rng() % 50, b = rng() % 50;
            // The smaller of two draws favours low indexes: index 0 comes up 99 times in 2500,
            // index 49 only once.
            s += words[std::min(a, b)];
            s += ' ';
        }
        s += '\n';
    }
    // The loop stops at or past the size, so the cut may fall in the middle of a word. A size of 0
    // gives an empty string.
    s.resize(size);
    return s;
}

// What a terminal session shows: prompts, coloured listings, progress bars
// redrawn with carriage returns, cursor moves and screen clears.
inline std::string terminal_log(size_t size, unsigned seed = 2) {
    static const char *const names[] = {"src", "build", "README.md", "main.cpp", "Makefile", "tests", "notes.txt",
                                        "a.out", "lib", "include", "docs", "ssh_config"};
    static const char *const colours[] = {"\033[01;34m", "\033[01;32m", "\033[0m", "\033[01;36m", "\033[00m"};
    std::mt19937 rng(seed);
    std::string s;
    char buf[96];
    while (s.size() < size) {
        switch (rng() % 5) {
        case 0:
            s += "\033]0;user@host: ~/work\007\033[01;32muser@host\033[00m:\033[01;34m~/work\033[00m$ ls -l\r\n";
            for (unsigned n = 2 + rng() % 8; n; n--) {
                std::snprintf(buf, sizeof buf, "-rw-r--r-- 1 user user %6u Dec %2u %02u:%02u ", unsigned(rng() % 99999),
                              unsigned(1 + rng() % 28), unsigned(rng() % 24), unsigned(rng() % 60));
                s += buf;
                s += colours[rng() % 5];
                s += names[rng() % 12];
                s += "\033[0m\r\n";
            }
            break;
        case 1:
            for (unsigned pct = 0; pct <= 100; pct += 1 + rng() % 20) {
                // The precision takes pct / 5 characters from the row of 20 hashes and the width
                // pads to 20, so 55% shows 11 hashes and 9 spaces and the closing bracket stays in
                // place.
                std::snprintf(buf, sizeof buf, "\r[%-20.*s] %3u%% %5.1f MB/s", int(pct / 5), "####################",
                              pct, (rng() % 1000) / 10.0);
                s += buf;
            }
            s += "\r\n";
            break;
        case 2:
            s += "\033[H\033[2J";
            for (unsigned row = 1; row <= 5; row++) {
                std::snprintf(buf, sizeof buf, "\033[%u;1H\033[7m%5u user  20   0 %7u %6u S %4.1f\033[m\033[K", row,
                              unsigned(rng() % 40000), unsigned(rng() % 999999), unsigned(rng() % 99999),
                              (rng() % 1000) / 10.0);
                s += buf;
            }
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "[%02u:%02u:%02u] compiling %s.cpp (%u/%u)\r\n", unsigned(rng() % 24),
                          unsigned(rng() % 60), unsigned(rng() % 60), names[rng() % 12], unsigned(rng() % 200),
                          200u);
            s += buf;
            break;
        default:
            s += "\033[2K\r\033[1A\033[38;5;";
            s += std::to_string(rng() % 256);
            s += "mwarning:\033[0m unused variable\r\n";
            break;
        }
    }
    // The cut can land inside an escape sequence, so the log need not end in a complete one.
    s.resize(size);
    return s;
}

inline std::string random_bytes(size_t size, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto &c : s)
        c = char(rng());
    return s;
}

// Runs of one byte, short and very long, with a little noise between.
inline std::string long_runs(size_t size, unsigned seed = 4) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        // One run in four may reach 70000 bytes, far beyond both the longest match (258) and the
        // 32768-byte window of deflate; the others stay within 600.
        unsigned len = rng() % 4 == 0 ? 1 + rng() % 70000 : 1 + rng() % 600;
        // Two runs in three are zero bytes, the rest some drawn byte. The single byte added after
        // each run is the noise that breaks them up.
        s.append(len, rng() % 3 ? '\0' : char(rng()));
        s += char(rng());
    }
    s.resize(size);
    return s;
}

struct Corpus {
    const char *name;
    std::string data;
};
// Each generator runs with its own default seed, so two calls with the same size return equal
// data.
inline std::vector<Corpus> corpora(size_t size) {
    return {{"text", text_corpus(size)},
            {"terminal", terminal_log(size)},
            {"random", random_bytes(size)},
            {"runs", long_runs(size)}};
}

// ---- Writing deflate streams by hand ----------------------------------------

class BitWriter {
  public:
    // Plain fields go least significant bit first.
    BitWriter &bits(uint32_t value, int count) {
        // The value 2 in two bits goes out as 0, then 1. A count of 0 writes nothing, which lets
        // callers pass symbols without extra bits. The count may be at most 32.
        for (int i = 0; i < count; i++)
            bit((value >> i) & 1);
        return *this;
    }
    // Huffman codes go most significant bit first.
    BitWriter &code(uint32_t value, int len) {
        // The code 110 of length 3 goes out as 1, 1, 0, so a decoder can walk the code tree as the
        // bits arrive. Bits of the value above len are dropped, and a length of 0 writes nothing.
        for (int i = len - 1; i >= 0; i--)
            bit((value >> i) & 1);
        return *this;
    }
    // Pads with zero bits up to the next byte boundary, and adds nothing when already on one.
    BitWriter &align() {
        while (n_)
            bit(0);
        return *this;
    }
    BitWriter &raw(const std::string &s) {
        align();
        bytes_ += s;
        return *this;
    }
    // Pads the last byte, since bits still in acc_ are not in bytes_ yet. It must come after the
    // last field: anything written later would start on a new byte.
    std::string done() {
        align();
        return bytes_;
    }

  private:
    // Fills each byte from its low end and moves it to bytes_ once eight bits are in. Between
    // calls n_ is 0 to 7 and the bits of acc_ from n_ up are zero, which the OR relies on; b must
    // be 0 or 1.
    void bit(unsigned b) {
        acc_ |= b << n_;
        if (++n_ == 8) {
            bytes_ += char(acc_);
            acc_ = 0;
            n_ = 0;
        }
    }
    std::string bytes_;
    unsigned acc_ = 0, n_ = 0;
};

// Canonical codes of RFC 1951 for a list of code lengths.
inline std::vector<uint32_t> canonical_codes(const std::vector<int> &lengths) {
    // Lengths index these arrays, so each must be 0 to 15.
    int count[16] = {}, next[16] = {};
    for (int l : lengths)
        count[l]++;
    // Unused symbols have length 0 and must take no code space; counting them would shift every
    // code that follows.
    count[0] = 0;
    for (int len = 1, code = 0; len < 16; len++) {
        // The first code of a length follows the last one of the length before, with a bit
        // appended. Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes
        // are 0, 10 and 11.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    // Within a length, codes go up in symbol order. Nothing checks that the lengths fit, which the
    // over-subscribed entries in the table depend on: three lengths of 1 give 0, 1 and 2.
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i])
            codes[i] = uint32_t(next[lengths[i]]++);
    return codes;
}

// The two bytes read as 0x7801 = 30721 = 31 * 991, so the header check holds.
inline BitWriter &zlib_header(BitWriter &w) { return w.bits(0x78, 8).bits(0x01, 8); }
// A header with the given method/window byte and flags, its check made good.
inline BitWriter &zlib_header(BitWriter &w, unsigned cmf, unsigned flags) {
    // Only the top three bits of flags are kept; the low five belong to the check.
    unsigned flg = flags & 0xE0;
    // Raises the 16-bit header to a multiple of 31. For 0x77 and flags 0, 0x7700 leaves 22, so 9
    // is added. The outer modulo turns 31 into 0 when nothing is needed, and at most 30 is added,
    // so the flag bits stay intact.
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    return w.bits(cmf, 8).bits(flg, 8);
}

// The data may be at most 65535 bytes, as the length field has 16 bits. The length starts on a
// byte boundary and is followed by its complement: 6 bytes give 0x0006 and 0xFFF9.
inline BitWriter &stored_block(BitWriter &w, const std::string &data, bool final = false) {
    w.bits(final, 1).bits(0, 2).align();
    w.bits(uint32_t(data.size()), 16).bits(uint32_t(data.size()) ^ 0xFFFF, 16);
    return w.raw(data);
}

// Fixed-code symbols, including the ones that never occur (286, 287, and
// distance codes 30, 31).
inline BitWriter &fixed_block(BitWriter &w, bool final = false) { return w.bits(final, 1).bits(1, 2); }
// The four ranges are the fixed code of the format, with 8, 9, 7 and 8 bits. 'a' (97) becomes 0x30
// + 97 = 0x91, and the end of block, 256, is seven zero bits.
inline BitWriter &fixed_symbol(BitWriter &w, int sym) {
    if (sym < 144)
        return w.code(0x30 + sym, 8);
    if (sym < 256)
        return w.code(0x190 + sym - 144, 9);
    if (sym < 280)
        return w.code(sym - 256, 7);
    return w.code(0xC0 + sym - 280, 8);
}
// Finds the last base not above len; len must be at least 3 or the search runs off the table. 12
// gives symbol 265 with extra 1 in one bit, 257 gives 284 with extra 30 in five, and 258 has
// symbol 285 to itself with no extra bits.
inline void length_symbol(int len, int &sym, int &extra, int &nextra) {
    static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (base[i] > len)
        i--;
    sym = 257 + i, extra = len - base[i], nextra = bits[i];
}
inline void distance_symbol(int dist, int &sym, int &extra, int &nextra) {
    static const int base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int i = 29;
    while (base[i] > dist)
        i--;
    // From symbol 4 on, each pair of symbols has one more extra bit. Distance 6 is symbol 4 with
    // extra 1 in one bit; 32768 is symbol 29 with extra 24577 less, 8191, in 13 bits. The distance
    // must be at least 1.
    sym = i, extra = dist - base[i], nextra = i < 4 ? 0 : i / 2 - 1;
}
inline BitWriter &fixed_match(BitWriter &w, int len, int dist) {
    int sym, extra, nextra;
    length_symbol(len, sym, extra, nextra);
    fixed_symbol(w, sym).bits(uint32_t(extra), nextra);
    distance_symbol(dist, sym, extra, nextra);
    // Fixed distance codes are the symbol number itself in five bits. It goes through code() as a
    // Huffman code, while the extra bits after it are a plain field.
    return w.code(uint32_t(sym), 5).bits(uint32_t(extra), nextra);
}
inline BitWriter &fixed_end(BitWriter &w) { return fixed_symbol(w, 256); }

// A dynamic block header. The lengths are written with the repeat codes
// wherever runs allow (across the literal/distance boundary too), under a
// complete code-length code unless other code-length lengths are given.
struct DynamicCodes {
    // Codes and lengths are indexed by symbol, and both are needed to write one. A symbol with
    // length 0 has no code, and writing it puts out no bits.
    std::vector<uint32_t> lit, dist;
    std::vector<int> lit_len, dist_len;
};
inline DynamicCodes dynamic_header(BitWriter &w, const std::vector<int> &lit_len, const std::vector<int> &dist_len,
                                   bool final = false, std::vector<int> cl_len = {}) {
    if (cl_len.empty()) {
        // Thirteen lengths of 4 and six of 5 fill the code space exactly: 13/16 + 6/32 = 1.
        cl_len.assign(19, 5);
        for (int i = 0; i < 13; i++)
            cl_len[i] = 4;
    }
    // The format sends the code-length lengths in this order. All 19 are sent here, so a cl_len
    // passed in must have 19 entries.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final, 1).bits(2, 2);
    // The counts are stored less 257 and less 1, so there must be at least 257 literal lengths and
    // one distance length.
    w.bits(uint32_t(lit_len.size() - 257), 5).bits(uint32_t(dist_len.size() - 1), 5).bits(19 - 4, 4);
    for (int i = 0; i < 19; i++)
        w.bits(uint32_t(cl_len[order[i]]), 3);
    std::vector<uint32_t> cl_code = canonical_codes(cl_len);
    // One joined list lets a run pass from the literal lengths into the distance lengths.
    std::vector<int> all(lit_len);
    all.insert(all.end(), dist_len.begin(), dist_len.end());
    for (size_t i = 0; i < all.size();) {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i])
            run++;
        // Symbol 18 stands for 11 to 138 zeros. The 156 zeros between 'c' and 256 in a
        // three-letter code go out as 138 and then 18.
        if (all[i] == 0 && run >= 11) {
            run = std::min<size_t>(run, 138);
            w.code(cl_code[18], cl_len[18]).bits(uint32_t(run - 11), 7);
        } else if (all[i] == 0 && run >= 3) {
            run = std::min<size_t>(run, 10);
            w.code(cl_code[17], cl_len[17]).bits(uint32_t(run - 3), 3);
        } else if (i > 0 && all[i] == all[i - 1] && run >= 3) {
            run = std::min<size_t>(run, 6);
            w.code(cl_code[16], cl_len[16]).bits(uint32_t(run - 3), 2);
        } else {
            // Only one length is written here, so the rest of the run is looked at again next
            // time, now with an equal length before it.
            run = 1;
            w.code(cl_code[size_t(all[i])], cl_len[size_t(all[i])]);
        }
        i += run;
    }
    return {canonical_codes(lit_len), canonical_codes(dist_len), lit_len, dist_len};
}
inline BitWriter &dyn_symbol(BitWriter &w, const DynamicCodes &c, int sym) {
    return w.code(c.lit[size_t(sym)], c.lit_len[size_t(sym)]);
}
// The distance symbol must be inside the table that made the codes; a one-entry table can only
// express distance 1.
inline BitWriter &dyn_match(BitWriter &w, const DynamicCodes &c, int len, int dist) {
    int sym, extra, nextra;
    length_symbol(len, sym, extra, nextra);
    dyn_symbol(w, c, sym).bits(uint32_t(extra), nextra);
    distance_symbol(dist, sym, extra, nextra);
    return w.code(c.dist[size_t(sym)], c.dist_len[size_t(sym)]).bits(uint32_t(extra), nextra);
}

// Lengths with the given symbols set and the rest zero.
inline std::vector<int> lengths(size_t count, std::initializer_list<std::pair<int, int>> set) {
    // Symbols must be below count, and when one is given twice the last length stands.
    std::vector<int> l(count, 0);
    for (auto [sym, len] : set)
        l[size_t(sym)] = len;
    return l;
}

// ---- The table of hand-made streams -----------------------------------------

struct Crafted {
    const char *name;
    std::string stream;  // zlib framing
    bool valid;
    std::string output;  // what a valid stream decodes to
};

// Entries are invalid unless add is told otherwise. No entry sets the final-block bit or writes an
// Adler-32 trailer, so even a valid stream stops after a complete block and not at the end of the
// zlib stream.
inline std::vector<Crafted> crafted_streams() {
    std::vector<Crafted> t;
    auto add = [&](const char *name, BitWriter &w, bool valid = false, std::string out = {}) {
        t.push_back({name, w.done(), valid, std::move(out)});
    };
    // A complete literal code: a, b, c and the end of block, two bits each.
    auto abc = [] { return lengths(257, {{'a', 2}, {'b', 2}, {'c', 2}, {256, 2}}); };
    // A single distance code of one bit leaves half the space unused, which the format allows for
    // distances.
    auto one_dist = [] { return lengths(1, {{0, 1}}); };

    {
        BitWriter w;
        zlib_header(w);
        dynamic_header(w, lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), one_dist());
        add("three literal codes of length 1", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        dynamic_header(w, abc(), std::vector<int>(32, 1));
        add("32 distance codes of length 1", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // Thirty is a permitted number of distance codes, so here only the over-subscription is
        // wrong. With 32 the count is out of range as well.
        dynamic_header(w, abc(), std::vector<int>(30, 1));
        add("30 distance codes of length 1", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        std::vector<int> cl(19, 0);
        cl[0] = cl[1] = cl[2] = cl[16] = cl[17] = 1;
        dynamic_header(w, abc(), one_dist(), false, cl);
        add("over-subscribed code-length code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        std::vector<int> cl(19, 0);
        // Two codes of 2 bits and one of 3 fill 1/4 + 1/4 + 1/8 = 5/8 of the space.
        cl[0] = cl[2] = 2;
        cl[1] = 3;
        dynamic_header(w, abc(), one_dist(), false, cl);
        add("incomplete code-length code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        std::vector<int> cl(19, 0);
        // Half the space is unused. The exception for a single one-bit code covers literal and
        // distance codes, not this one.
        cl[1] = 1;
        dynamic_header(w, lengths(257, {{256, 1}}), one_dist(), false, cl);
        add("code-length code of one symbol", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // Lengths 1..15 leave room for one 15-bit code; here are two.
        std::vector<int> lit(257, 0);
        for (int i = 0; i < 15; i++)
            lit[size_t('a' + i)] = i + 1;
        lit['p'] = lit[256] = 15;
        dynamic_header(w, lit, one_dist());
        add("literal code over-subscribed by one long code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        dynamic_header(w, lengths(257, {{'a', 2}, {256, 2}}), one_dist());
        add("incomplete literal code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // Two codes of 2 bits fill half the space; the exception for a lone one-bit code does not
        // apply.
        dynamic_header(w, abc(), lengths(3, {{0, 2}, {1, 2}}));
        add("incomplete distance code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // 'a' and 'b' make a complete code, so the missing symbol 256 is the only fault.
        dynamic_header(w, lengths(257, {{'a', 1}, {'b', 1}}), one_dist());
        add("no end-of-block code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // Written by hand because dynamic_header never begins with a repeat. The counts are the
        // smallest possible: 257 literal lengths and one distance length.
        w.bits(0, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<int> cl(19, 5);
        for (int i = 0; i < 13; i++)
            cl[size_t(i)] = 4;
        for (int s : order)
            w.bits(uint32_t(cl[size_t(s)]), 3);
        auto codes = canonical_codes(cl);
        w.code(codes[16], 5).bits(0, 2);
        add("repeat of no previous length", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        w.bits(0, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<int> cl(19, 5);
        for (int i = 0; i < 13; i++)
            cl[size_t(i)] = 4;
        for (int s : order)
            w.bits(uint32_t(cl[size_t(s)]), 3);
        auto codes = canonical_codes(cl);
        for (int i = 0; i < 2; i++)
            w.code(codes[18], 5).bits(127, 7);  // 276 zeros for 258 lengths
        add("repeat past the last length", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        std::vector<int> lit = abc();
        // The added lengths are zero, so the code stays complete and only the count is wrong: the
        // format allows up to 286.
        lit.resize(287, 0);
        dynamic_header(w, lit, one_dist());
        add("287 literal/length codes", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        fixed_block(w);
        fixed_match(w, 3, 1);
        add("distance before the start", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        fixed_block(w);
        fixed_symbol(w, 'a');
        fixed_match(w, 3, 2);
        add("distance beyond the data seen", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        stored_block(w, std::string(32767, 'x'));
        fixed_block(w);
        // 32768 is a legal distance as such, but it reaches one byte further back than the 32767
        // written.
        fixed_match(w, 258, 32768);
        add("distance of 32768 after 32767 bytes", w);
    }
    for (int sym : {286, 287}) {
        BitWriter w;
        zlib_header(w);
        fixed_block(w);
        fixed_symbol(w, 'a');
        fixed_symbol(w, sym);
        add(sym == 286 ? "fixed literal/length code 286" : "fixed literal/length code 287", w);
    }
    for (int sym : {30, 31}) {
        BitWriter w;
        zlib_header(w);
        fixed_block(w);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);
        // Written directly, since distance_symbol returns nothing above 29. Symbol 257 before it
        // is a length of 3 without extra bits.
        w.code(uint32_t(sym), 5);
        add(sym == 30 ? "fixed distance code 30" : "fixed distance code 31", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        w.bits(0, 3).align().bits(5, 16).bits(5, 16);
        add("stored length without its complement", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        w.bits(0, 1).bits(3, 2);
        add("reserved block type", w);
    }
    {
        BitWriter w;
        // 0x789C is a multiple of 31, so 0x789D misses by one.
        w.bits(0x78, 8).bits(0x9D, 8);
        add("header not a multiple of 31", w);
    }
    {
        BitWriter w;
        zlib_header(w, 0x77, 0);
        add("compression method 7", w);
    }
    {
        BitWriter w;
        // The high four bits are the window size as a power of two less 8: 8 + 8 = 16 means 64 KB,
        // above the 32 KB limit. The check is good, so only the window is at fault.
        zlib_header(w, 0x88, 0);
        add("window of 64 KB", w);
    }
    {
        BitWriter w;
        zlib_header(w, 0x78, 0x20).bits(0x12345678, 32);  // and the dictionary's id
        add("preset dictionary", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        auto c = dynamic_header(w, lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), one_dist());
        dyn_symbol(w, c, 'a');
        dyn_symbol(w, c, 257);
        w.code(1, 1);  // the one distance code is '0'; '1' is no code
        add("unused pattern of a one-code distance code", w);
    }
    {
        BitWriter w;
        zlib_header(w);
        // A single distance length of 0 means no distance codes. That is legal until a length
        // symbol, here 257, asks for a distance.
        auto c = dynamic_header(w, lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), lengths(1, {}));
        dyn_symbol(w, c, 'a');
        dyn_symbol(w, c, 257);
        w.bits(0, 8);
        add("length code with no distance codes", w);
    }

    // Streams that are valid although unusual.
    {
        BitWriter w;
        zlib_header(w);
        auto c = dynamic_header(w, lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), one_dist());
        dyn_symbol(w, c, 'a');
        dyn_symbol(w, c, 'b');
        // The copy overlaps its own output: distance 1 after "ab" repeats the 'b' three times.
        dyn_match(w, c, 3, 1);
        dyn_symbol(w, c, 256);
        add("one distance code of one bit", w, true, "abbbb");
    }
    {
        BitWriter w;
        zlib_header(w);
        auto c = dynamic_header(w, lengths(257, {{'x', 1}, {256, 1}}), lengths(1, {}));
        dyn_symbol(w, c, 'x');
        dyn_symbol(w, c, 'x');
        dyn_symbol(w, c, 256);
        add("literals only, no distance codes", w, true, "xx");
    }
    {
        BitWriter w;
        zlib_header(w);
        // The end code alone, in one bit, leaves the literal code incomplete, which is allowed in
        // this case. The block yields nothing, and the fixed block after it shows that decoding
        // goes on.
        auto c = dynamic_header(w, lengths(257, {{256, 1}}), one_dist());
        dyn_symbol(w, c, 256);
        fixed_block(w);
        fixed_symbol(w, 'z');
        fixed_end(w);
        add("literal code of the end code alone", w, true, "z");
    }
    {
        BitWriter w;
        zlib_header(w);
        // Runs carry the last literal length into the distance lengths.
        auto c = dynamic_header(w, lengths(257, {{'a', 2}, {'b', 2}, {'c', 2}, {256, 2}}), {2, 2, 2, 2});
        dyn_symbol(w, c, 'c');
        dyn_symbol(w, c, 'a');
        dyn_symbol(w, c, 'b');
        dyn_symbol(w, c, 256);
        add("repeat across the literal/distance boundary", w, true, "cab");
    }
    {
        BitWriter w;
        zlib_header(w);
        stored_block(w, "");
        stored_block(w, "stored");
        fixed_block(w);
        fixed_symbol(w, '!');
        fixed_end(w);
        add("empty and short stored blocks", w, true, "stored!");
    }
    {
        std::string big = random_bytes(65535, 9);
        BitWriter w;
        zlib_header(w);
        // The largest stored block: length 0xFFFF, complement 0.
        stored_block(w, big);
        add("stored block of 65535 bytes", w, true, big);
    }
    {
        std::string data = random_bytes(32768, 10);
        BitWriter w;
        zlib_header(w);
        stored_block(w, data);
        fixed_block(w);
        // Reaches exactly back to the first byte, so it copies data[0] to data[257]; the next
        // match then repeats data[257] three times.
        fixed_match(w, 258, 32768);
        fixed_match(w, 3, 1);
        fixed_end(w);
        add("distance of 32768", w, true, data + data.substr(0, 258) + std::string(3, data[257]));
    }
    {
        // Every length and distance symbol once, with its largest extra.
        std::string data = random_bytes(32768, 11), want = data;
        BitWriter w;
        zlib_header(w);
        stored_block(w, data);
        fixed_block(w);
        static const int lens[] = {3, 4, 10, 12, 18, 34, 66, 130, 257, 258};
        static const int dists[] = {1, 2, 4, 6, 12, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144, 12288, 24576, 32768};
        for (int d : dists)
            for (int l : lens) {
                fixed_match(w, l, d);
                // Built a byte at a time because the distance may be shorter than the length, and
                // the copy then reads bytes it has just added.
                for (int i = 0; i < l; i++)
                    want += want[want.size() - size_t(d)];
            }
        fixed_end(w);
        add("lengths and distances with their extra bits", w, true, want);
    }
    return t;
}

}  // namespace zlibtest
