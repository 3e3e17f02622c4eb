// The terminal window's colours: the configured palette (with the system
// colours when asked for) and the colours a run of cells is drawn in.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "terminal/cells.h"
#include "terminal/colours.h"

// System colours used when UseSystemColours is on.
struct SystemColours {
    Rgb window_text, window, highlight_text, highlight;
};

// The palette of the configuration; with UseSystemColours (and sys given)
// the default foregrounds take the window text colour, the backgrounds the
// window colour, the cursor text the highlight text and the cursor the
// highlight colour.
void palette_configured(const Config &cfg, const SystemColours *sys, TermPalette *p);

struct RunColours {
    Rgb fg, bg, ul;
    bool default_bg;  // the background is the default one (the background picture shows)
    bool bold_face;   // draw with a bold font
};

// The colours of a run: reverse swaps foreground and background; with
// bold_as_colour, bold makes the ANSI colours 0-7 and the default
// foreground bright (the bold foreground), and blink does the same to the
// background; bold text whose colour cannot brighten (the 256 and RGB
// colours) is drawn bold instead, and without bold_as_colour all bold text
// is. Dim mixes the foreground halfway to the background. The block cursor
// draws in the cursor text on the cursor colour.
RunColours run_colours(const TermPalette &p, const CellAttr &a, bool bold_as_colour, bool block_cursor);
