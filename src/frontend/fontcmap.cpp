/*
 * Looks up glyph numbers in a font's character map. font_file_table finds a table's bytes in a
 * whole font file, and FontCmap::parse turns such bytes, when they are a character map, into
 * sorted character ranges. A range gives its glyphs either by adding a delta or through a slice of
 * one shared glyph list. Lookup is a binary search, so both subtable readers sort the ranges
 * before they report success.
 */
#include "frontend/fontcmap.h"

#include <algorithm>
#include <cstring>

namespace {

// Font data is big-endian; every read is checked against the span.
struct Reader {
    std::span<const uint8_t> d;
    // Written as a subtraction because at + n could overflow with offsets taken from the file. The
    // u16 and u32 readers do no check themselves, so ok must come first.
    bool ok(size_t at, size_t n) const { return at <= d.size() && n <= d.size() - at; }
    uint16_t u16(size_t at) const { return uint16_t(d[at] << 8 | d[at + 1]); }
    uint32_t u32(size_t at) const {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    }
};

}  // namespace

uint32_t FontCmap::glyph(uint32_t ch) const {
    // upper_bound finds the first range that starts after ch, so the range before it is the only
    // candidate. Its end still has to be tested, because there may be gaps between ranges.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), ch,
                               [](uint32_t c, const Range &r) { return c < r.first; });
    if (it == ranges_.begin())
        return 0;
    const Range &r = *--it;
    if (ch > r.last)
        return 0;
    if (r.table >= 0)
        return glyphs_[size_t(r.table) + (ch - r.first)];
    // Format 4 counts modulo 65536: character 0x9000 with delta 0x7001 gives 0x10001, which wraps
    // to glyph 1.
    uint32_t g = uint32_t(int64_t(ch) + r.delta);
    return r.wrap16 ? (g & 0xFFFF) : g;
}

bool FontCmap::parse(std::span<const uint8_t> cmap) {
    ranges_.clear();
    glyphs_.clear();
    Reader r{cmap};
    if (!r.ok(0, 4))
        return false;
    unsigned n = r.u16(2);
    // The best subtable: full Unicode (format 12) before the basic plane.
    size_t best12 = 0, best4 = 0;
    for (unsigned i = 0; i < n; i++) {
        size_t rec = 4 + 8 * size_t(i);
        if (!r.ok(rec, 8))
            return false;
        uint16_t platform = r.u16(rec), encoding = r.u16(rec + 2);
        size_t off = r.u32(rec + 4);
        // A subtable offset outside the table loses only that record, while a truncated record
        // list fails the whole parse.
        if (!r.ok(off, 2))
            continue;
        uint16_t format = r.u16(off);
        bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode)
            continue;  // symbol fonts put their glyphs at U+F0xx: no use here
        // The first usable subtable of each format is kept. Offset 0 can stand for none because
        // the table's own header lies there.
        if (format == 12 && !best12)
            best12 = off;
        else if (format == 4 && !best4)
            best4 = off;
    }
    // A damaged format 12 subtable is not final: whatever it left is cleared and format 4 gets its
    // turn.
    if (best12 && parse_format12(cmap.subspan(best12)))
        return true;
    ranges_.clear();
    glyphs_.clear();
    return best4 && parse_format4(cmap.subspan(best4));
}

bool FontCmap::parse_format12(std::span<const uint8_t> sub) {
    Reader r{sub};
    if (!r.ok(0, 16))
        return false;
    uint32_t groups = r.u32(12);
    if (!r.ok(16, size_t(groups) * 12))
        return false;
    for (uint32_t i = 0; i < groups; i++) {
        size_t g = 16 + 12 * size_t(i);
        uint32_t first = r.u32(g), last = r.u32(g + 4), start = r.u32(g + 8);
        if (last < first || last > 0x10FFFF)
            return false;
        // The delta carries the group's glyph numbering: with first 0x1F600 and start 500,
        // character 0x1F603 gives glyph 503.
        ranges_.push_back(Range{first, last, int32_t(int64_t(start) - first), -1, false});
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
    return !ranges_.empty();
}

bool FontCmap::parse_format4(std::span<const uint8_t> sub) {
    Reader r{sub};
    if (!r.ok(0, 14))
        return false;
    size_t length = std::min<size_t>(r.u16(2), sub.size());
    r.d = sub.first(length);
    unsigned segs = r.u16(6) / 2u;
    // Four parallel arrays follow the 14-byte header, with 2 bytes of padding after the first. For
    // 2 segments they begin at 14, 20, 24 and 28.
    size_t ends = 14, starts = ends + 2 * size_t(segs) + 2, deltas = starts + 2 * size_t(segs),
           offsets = deltas + 2 * size_t(segs);
    if (!r.ok(offsets, 2 * size_t(segs)))
        return false;
    for (unsigned i = 0; i < segs; i++) {
        uint32_t last = r.u16(ends + 2 * i), first = r.u16(starts + 2 * i);
        int32_t delta = int16_t(r.u16(deltas + 2 * i));
        size_t ro_at = offsets + 2 * size_t(i);
        uint16_t ro = r.u16(ro_at);
        // Skips inverted segments and the closing one at 0xFFFF, which maps no real character.
        if (first > last || first == 0xFFFF)
            continue;
        if (ro == 0) {
            ranges_.push_back(Range{first, last, delta, -1, true});
            continue;
        }
        // The glyphs are listed, at an offset from where the offset is kept.
        size_t at = ro_at + ro;
        size_t count = size_t(last - first + 1);
        if (!r.ok(at, 2 * count))
            return false;
        int32_t table = int32_t(glyphs_.size());
        for (size_t k = 0; k < count; k++) {
            uint16_t g = r.u16(at + 2 * k);
            // A listed 0 means there is no glyph and must stay 0; adding the delta would turn it
            // into some other glyph. As the delta is applied here, the range below stores 0 for
            // it.
            glyphs_.push_back(g ? uint16_t((g + delta) & 0xFFFF) : 0);
        }
        ranges_.push_back(Range{first, last, 0, table, false});
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
    return !ranges_.empty();
}

std::span<const uint8_t> font_file_table(std::span<const uint8_t> file, const char (&tag)[5]) {
    Reader r{file};
    if (!r.ok(0, 12))
        return {};
    size_t base = 0;
    if (std::memcmp(file.data(), "ttcf", 4) == 0) {
        if (!r.ok(12, 4))
            return {};
        base = r.u32(12);  // the first face of the collection
        if (!r.ok(base, 12))
            return {};
    }
    unsigned n = r.u16(base + 4);
    for (unsigned i = 0; i < n; i++) {
        // Table records take 16 bytes each, after a 12-byte header. In a collection the header
        // sits at base, but the offsets inside the records count from the start of the file.
        size_t rec = base + 12 + 16 * size_t(i);
        if (!r.ok(rec, 16))
            return {};
        if (std::memcmp(file.data() + rec, tag, 4) != 0)
            continue;
        size_t off = r.u32(rec + 8), len = r.u32(rec + 12);
        if (!r.ok(off, len))
            return {};
        return file.subspan(off, len);
    }
    return {};
}
