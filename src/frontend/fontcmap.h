// Which characters a font has and their glyphs: a reader of the character
// map ("cmap") of TrueType and OpenType fonts. The window asks it whether
// the chosen font can draw a character, picks a fallback font that can, and
// draws characters beyond the basic plane by glyph number.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class FontCmap {
  public:
    // The glyph of a character, 0 when the font has none.
    uint32_t glyph(uint32_t ch) const;
    bool has(uint32_t ch) const { return glyph(ch) != 0; }
    bool empty() const { return ranges_.empty(); }

    // Reads a 'cmap' table: its Unicode subtable of format 12 when there is
    // one (every plane), else of format 4 (the basic plane). False when it
    // has neither or is damaged.
    bool parse(std::span<const uint8_t> cmap);

  private:
    struct Range {
        uint32_t first, last;
        int32_t delta;   // glyph = character + delta (modulo 2^16 when wrap16)
        int32_t table;   // >= 0: glyph = glyphs_[table + character - first]
        bool wrap16;
    };
    bool parse_format4(std::span<const uint8_t> sub);
    bool parse_format12(std::span<const uint8_t> sub);
    std::vector<Range> ranges_;
    std::vector<uint16_t> glyphs_;
};

// The bytes of table `tag` in a font file (the first face of a collection);
// empty when the file has no such table or is damaged.
std::span<const uint8_t> font_file_table(std::span<const uint8_t> file, const char (&tag)[5]);
