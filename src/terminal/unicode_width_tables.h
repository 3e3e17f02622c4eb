// The generated character-width tables (scripts/gen-charset-tables.py).
#pragma once

#include <cstdint>

struct WidthRange {
    uint32_t first, last;
};

// The Unicode version the tables come from.
extern const char unicode_width_version[];
// Sorted, disjoint ranges: characters of no width, and wide characters.
extern const WidthRange width_zero[];
extern const int width_zero_count;
extern const WidthRange width_wide[];
extern const int width_wide_count;
