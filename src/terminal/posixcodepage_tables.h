// Tables of the native stand-in for the platform's code-page conversions.
#pragma once

#include <cstdint>

struct PlatformCodePage {
    int number;              // 0 ends the list
    const uint16_t *table;   // byte -> UTF-16 unit, 0 where undefined
    const uint16_t *glyphs;  // the same with control bytes as glyphs, or null
};
extern const PlatformCodePage platform_code_pages[];
