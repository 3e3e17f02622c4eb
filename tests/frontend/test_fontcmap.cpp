// The character map reader: its two subtable formats on tables built here,
// damaged tables, and the fonts the package list installs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "frontend/fontcmap.h"

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes &u16(unsigned v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
};

// Format 4: 'A'-'C' by delta to 10-12; U+4E00-4E01 listed as 20 and 21
// (with a delta of 1 on top); the closing 0xFFFF segment.
std::vector<uint8_t> format4() {
    Bytes s;
    unsigned segs = 3;
    s.u16(4).u16(0).u16(0).u16(2 * segs).u16(4).u16(1).u16(2 * segs - 4);
    s.u16('C').u16(0x4E01).u16(0xFFFF).u16(0);            // end codes, pad
    s.u16('A').u16(0x4E00).u16(0xFFFF);                   // start codes
    s.u16(uint16_t(10 - 'A')).u16(1).u16(1);              // deltas
    s.u16(0).u16(4).u16(0);                               // range offsets: the second points past the third
    s.u16(20).u16(21);                                    // the listed glyphs
    s.b[2] = uint8_t(s.b.size() >> 8);
    s.b[3] = uint8_t(s.b.size());
    return s.b;
}

// Format 12: U+1F600-1F602 to 100-102 and 'A'-'B' to 5-6.
std::vector<uint8_t> format12() {
    Bytes s;
    s.u16(12).u16(0).u32(16 + 24).u32(0).u32(2);
    s.u32('A').u32('B').u32(5);
    s.u32(0x1F600).u32(0x1F602).u32(100);
    return s.b;
}

std::vector<uint8_t> cmap(std::vector<std::pair<std::pair<int, int>, std::vector<uint8_t>>> subs) {
    Bytes s;
    s.u16(0).u16(unsigned(subs.size()));
    uint32_t off = 4 + 8 * uint32_t(subs.size());
    for (auto &sub : subs) {
        s.u16(unsigned(sub.first.first)).u16(unsigned(sub.first.second)).u32(off);
        off += uint32_t(sub.second.size());
    }
    for (auto &sub : subs)
        s.b.insert(s.b.end(), sub.second.begin(), sub.second.end());
    return s.b;
}

TEST(FontCmap, BasicPlaneSubtable) {
    FontCmap m;
    ASSERT_TRUE(m.parse(cmap({{{3, 1}, format4()}})));
    EXPECT_EQ(m.glyph('A'), 10u);
    EXPECT_EQ(m.glyph('C'), 12u);
    EXPECT_EQ(m.glyph('D'), 0u);
    EXPECT_EQ(m.glyph(0x4E00), 21u);
    EXPECT_EQ(m.glyph(0x4E01), 22u);
    EXPECT_EQ(m.glyph(0xFFFF), 0u);
    EXPECT_FALSE(m.has(0x1F600));
}

TEST(FontCmap, FullUnicodeSubtableWins) {
    FontCmap m;
    ASSERT_TRUE(m.parse(cmap({{{3, 1}, format4()}, {{3, 10}, format12()}})));
    EXPECT_EQ(m.glyph('B'), 6u);
    EXPECT_EQ(m.glyph(0x1F601), 101u);
    EXPECT_EQ(m.glyph(0x1F603), 0u);
    EXPECT_EQ(m.glyph(0x4E00), 0u);  // only in the other subtable
}

TEST(FontCmap, DamagedOrUnusableTables) {
    FontCmap m;
    std::vector<uint8_t> t = cmap({{{3, 10}, format12()}});
    t.resize(t.size() - 5);  // the last group cut short
    EXPECT_FALSE(m.parse(t));
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.parse(cmap({{{3, 0}, format4()}})));  // a symbol font's map
    EXPECT_FALSE(m.parse({}));
    std::vector<uint8_t> bad_offset = cmap({{{3, 1}, format4()}});
    bad_offset[8] = 0x7F;  // the subtable beyond the end
    EXPECT_FALSE(m.parse(bad_offset));
    // A damaged full-Unicode subtable falls back to the basic plane.
    std::vector<uint8_t> f12 = format12();
    f12.resize(20);
    EXPECT_TRUE(m.parse(cmap({{{3, 1}, format4()}, {{3, 10}, f12}})));
    EXPECT_EQ(m.glyph('A'), 10u);
}

#ifndef _WIN32
std::vector<uint8_t> read_font(const char *path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The fonts the window falls back to, read from their files.
TEST(FontCmap, InstalledFonts) {
    struct Font {
        const char *path;
        uint32_t has, lacks;
    };
    const Font fonts[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 'A', 0x4E2D},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0x4E2D, 0x1F680},
        {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", 0x1F680, 0x6587},
    };
    for (const Font &f : fonts) {
        std::vector<uint8_t> file = read_font(f.path);
        ASSERT_FALSE(file.empty()) << f.path;
        FontCmap m;
        ASSERT_TRUE(m.parse(font_file_table(file, "cmap"))) << f.path;
        EXPECT_TRUE(m.has(f.has)) << f.path;
        EXPECT_FALSE(m.has(f.lacks)) << f.path;
    }
    EXPECT_TRUE(font_file_table(read_font(fonts[0].path), "none").empty());
}
#endif

}  // namespace
