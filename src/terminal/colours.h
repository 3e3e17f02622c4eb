// The terminal's palette: the 256 indexed colours (the 16 configured ones,
// the 6x6x6 cube and the grey ramp) and the default, bold, cursor colours;
// and the colour texts of the OSC colour commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// Entries past the 256 indexed colours.
enum : int {
    PAL_DEFAULT_FG = 256,
    PAL_BOLD_FG = 257,
    PAL_DEFAULT_BG = 258,
    PAL_BOLD_BG = 259,
    PAL_CURSOR_TEXT = 260,
    PAL_CURSOR = 261,
    PAL_ENTRIES = 262,
};

struct TermPalette {
    Rgb entry[PAL_ENTRIES];
    bool operator==(const TermPalette &) const = default;
};

// Colour n (16-255) of the standard 256-colour table: the cube
// 16 + 36r + 6g + b with levels 0, 95, 135, 175, 215, 255, then 24 greys
// from 8 to 238 in steps of 10.
Rgb palette_standard_colour(int n);
// The palette the configuration gives: entries 0-15 the configured ANSI
// colours (Colours 6-21), 16-255 the standard table, then Default
// Foreground, Default Bold Foreground, Default Background, Default Bold
// Background, Cursor Text and Cursor Colour.
void palette_from_config(const Config &cfg, TermPalette *p);

// An X11-style colour text as the OSC colour commands carry it:
// "rgb:R/G/B" with 1-4 hex digits per component, "#RGB", "#RRGGBB",
// "#RRRGGGBBB", "#RRRRGGGGBBBB", or one of a few common names. False when
// the text is none of these.
bool colour_spec_parse(std::string_view spec, Rgb *out);
// The answer form of a colour: "rgb:RRRR/GGGG/BBBB".
std::string colour_spec_format(Rgb c);
