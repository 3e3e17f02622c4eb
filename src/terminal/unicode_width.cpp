// Display widths of characters, from the Unicode Character Database's
// tables (generated into unicode_width_tables.cpp), and the word classes of
// characters outside the configurable range.
#include <cstdint>

#include "terminal/unicode.h"
#include "terminal/unicode_width_tables.h"

namespace {

bool in_ranges(uint32_t uc, const WidthRange *table, int n) {
    if (n == 0 || uc < table[0].first || uc > table[n - 1].last)
        return false;
    int lo = 0, hi = n - 1;
    while (hi >= lo) {
        int mid = (lo + hi) / 2;
        if (uc > table[mid].last)
            lo = mid + 1;
        else if (uc < table[mid].first)
            hi = mid - 1;
        else
            return true;
    }
    return false;
}

struct ClassRange {
    uint32_t first, last;
    int cls;
};

// First match wins.
constexpr ClassRange word_classes[] = {
    {0x0080, 0x00A0, 0}, {0x00A1, 0x00BF, 1}, {0x00D7, 0x00D7, 1}, {0x00F7, 0x00F7, 1},
    {0x037E, 0x037E, 1}, {0x0387, 0x0387, 1}, {0x055A, 0x055F, 1}, {0x0589, 0x0589, 1},
    {0x0700, 0x070D, 1}, {0x104A, 0x104F, 1}, {0x10FB, 0x10FB, 1}, {0x1361, 0x1368, 1},
    {0x166D, 0x166E, 1}, {0x17D4, 0x17DC, 1}, {0x1800, 0x180A, 1}, {0x2000, 0x200A, 0},
    {0x2070, 0x207F, 2}, {0x2080, 0x208F, 2}, {0x200B, 0x27FF, 1}, {0x3000, 0x3000, 0},
    {0x3001, 0x3020, 1}, {0x303F, 0x309F, 3}, {0x30A0, 0x30FF, 3}, {0x3300, 0x9FFF, 3},
    {0xAC00, 0xD7A3, 3}, {0xF900, 0xFAFF, 3}, {0xFE30, 0xFE6B, 1}, {0xFF00, 0xFF0F, 1},
    {0xFF1A, 0xFF20, 1}, {0xFF3B, 0xFF40, 1}, {0xFF5B, 0xFF64, 1}, {0xFFF0, 0xFFFF, 0},
};

}  // namespace

namespace {
// East Asian ambiguous characters count as narrow, as they always have here.
int compute_width(uint32_t uc) {
    if (uc == 0)
        return 0;
    if (uc < 0x20 || (uc >= 0x7F && uc < 0xA0))
        return -1;
    if (in_ranges(uc, width_zero, width_zero_count))
        return 0;
    if (in_ranges(uc, width_wide, width_wide_count))
        return 2;
    return 1;
}
}  // namespace

const int8_t *display_width_table() {
    // The widths of the whole basic plane, worked out once.
    static const int8_t *table = [] {
        static int8_t t[0x10000];
        for (uint32_t c = 0; c < 0x10000; c++)
            t[c] = int8_t(compute_width(c));
        return t;
    }();
    return table;
}

int display_width(uint32_t uc) { return uc < 0x10000 ? display_width_table()[uc] : compute_width(uc); }

int text_display_width(const char16_t *text, int max) {
    int total = 0;
    for (int i = 0; i < max && text[i]; i++) {
        int w = display_width(text[i]);
        if (w < 0)
            return -1;
        total += w;
    }
    return total;
}

int unicode_word_class(uint32_t uc) {
    for (const ClassRange &r : word_classes)
        if (uc >= r.first && uc <= r.last)
            return r.cls;
    return 2;
}
