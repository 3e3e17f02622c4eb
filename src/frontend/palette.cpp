/*
 * Fills the window's palette from the configuration and works out the colours of one run of cells.
 * run_colours first turns the colour words into references, then applies cursor or reverse, then
 * bold and blink, and looks up the RGB values only afterwards, because brightening works on
 * palette entry numbers.
 */
#include "frontend/palette.h"

#include <utility>

namespace {

// A colour word made concrete: an entry of the palette, or an RGB value.
struct Ref {
    int entry;  // -1: rgb
    Rgb rgb;
    bool ansi;  // one of the 16 (not the same entry of the 256)
};

Ref resolve(uint32_t c, bool fg) {
    switch (colour_kind(c)) {
    case ColourKind::Default:
        return Ref{fg ? PAL_DEFAULT_FG : PAL_DEFAULT_BG, {}, false};
    case ColourKind::Ansi:
        return Ref{int(colour_value(c) & 0x0F), {}, true};
    case ColourKind::Indexed:
        return Ref{int(colour_value(c) & 0xFF), {}, false};
    case ColourKind::Rgb: {
        uint32_t v = colour_value(c);
        return Ref{-1, Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}, false};
    }
    }
    return Ref{PAL_DEFAULT_FG, {}, false};
}

// The bright form of a colour, when it has one.
bool brighten(Ref &r) {
    // Ansi 1 becomes entry 9, while Indexed 1 has ansi unset and keeps its colour.
    if (r.ansi && r.entry < 8) {
        r.entry += 8;
        return true;
    }
    if (r.entry == PAL_DEFAULT_FG || r.entry == PAL_DEFAULT_BG) {
        // This relies on each bold entry directly following its default entry in the palette.
        r.entry += 1;  // the bold foreground or background
        return true;
    }
    return false;
}

Rgb value(const TermPalette &p, const Ref &r) { return r.entry < 0 ? r.rgb : p.entry[r.entry]; }

Rgb mix(Rgb a, Rgb b) {
    return Rgb{uint8_t((a.r + b.r) / 2), uint8_t((a.g + b.g) / 2), uint8_t((a.b + b.b) / 2)};
}

}  // namespace

void palette_configured(const Config &cfg, const SystemColours *sys, TermPalette *p) {
    palette_from_config(cfg, p);
    if (cfg.UseSystemColours && sys) {
        p->entry[PAL_DEFAULT_FG] = p->entry[PAL_BOLD_FG] = sys->window_text;
        p->entry[PAL_DEFAULT_BG] = p->entry[PAL_BOLD_BG] = sys->window;
        p->entry[PAL_CURSOR_TEXT] = sys->highlight_text;
        p->entry[PAL_CURSOR] = sys->highlight;
    }
}

RunColours run_colours(const TermPalette &p, const CellAttr &a, bool bold_as_colour, bool block_cursor) {
    RunColours out{};
    uint32_t flags = a.flags;
    Ref fg = resolve(a.fg, true), bg = resolve(a.bg, false);
    if (block_cursor) {
        fg = Ref{PAL_CURSOR_TEXT, {}, false};
        bg = Ref{PAL_CURSOR, {}, false};
        // The cursor colours must not be swapped, dimmed or brightened. Bold survives only when it
        // is shown by the font, so the character under the cursor keeps its face.
        flags &= ~(ATTR_REVERSE | ATTR_BLINK | ATTR_DIM);
        if (bold_as_colour)
            flags &= ~ATTR_BOLD;
    } else if (flags & ATTR_REVERSE) {
        std::swap(fg, bg);
    }
    if (flags & ATTR_BOLD) {
        // brighten changes fg as a side effect and is not called when bold is not a colour. The
        // swap has already happened, so reversed bold text brightens what was the background.
        if (!bold_as_colour || !brighten(fg))
            out.bold_face = true;
    }
    if (bold_as_colour && (flags & ATTR_BLINK))
        brighten(bg);
    out.fg = value(p, fg);
    out.bg = value(p, bg);
    // Tested after the swap and the blink, so a reversed or brightened background does not count
    // as default.
    out.default_bg = bg.entry == PAL_DEFAULT_BG;
    if (flags & ATTR_DIM)
        out.fg = mix(out.fg, out.bg);
    out.ul = colour_kind(a.ul) == ColourKind::Default || block_cursor ? out.fg : value(p, resolve(a.ul, true));
    return out;
}
