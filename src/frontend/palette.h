// The 24 drawing colours of the terminal window and how terminal colour
// numbers reach them.
#pragma once

#include <cstdint>

#include "config/config.h"

inline constexpr int PALETTE_SLOTS = 24;
inline constexpr int SLOT_DEFAULT_FG = 16;
inline constexpr int SLOT_DEFAULT_BG = 18;
inline constexpr int SLOT_CURSOR_TEXT = 20;
inline constexpr int SLOT_CURSOR = 22;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &) const = default;
};

// System colours used when UseSystemColours is on.
struct SystemColours {
    Rgb window_text, window, highlight_text, highlight;
};

// Slots 0-15 the ANSI colours (normal even, bright odd), 16-17 default
// foreground and bold foreground, 18-19 the backgrounds, 20-21 cursor text,
// 22-23 cursor colour.
void palette_from_config(const Config &cfg, const SystemColours *sys, Rgb slots[PALETTE_SLOTS]);

// The slot of a terminal colour index (0-23 of the cell format).
inline int palette_slot_of_colour(int c) { return 2 * (c % 16) + c / 16; }
// The slot that a remote palette change (index 0-20) sets, or -1; a slot of
// 18 or more sets the one after it too.
int palette_slot_of_index(int index);
