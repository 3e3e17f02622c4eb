// Clipboard text: bounded scans of foreign blocks and the Rich Text Format
// form of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "terminal/colours.h"
#include "terminal/termfront.h"

// Units before the terminator, never beyond a block of block_bytes bytes
// (another program's block need not hold a terminator).
size_t clip_wide_length(const char16_t *text, size_t block_bytes);
size_t clip_ansi_length(const char *text, size_t block_bytes);

// The Rich Text Format text of a copy: u (n units) and its ANSI form t (m
// bytes). ansi_table gives the UTF-16 unit of each byte of the ANSI code
// page; unit_bytes says how many bytes a unit takes in that code page.
struct RtfCodePage {
    int number;
    const uint16_t *ansi_table;
    int (*unit_bytes)(void *ctx, char16_t unit);
    void *ctx;
};
// How the text from unit `start` of u on looks: colours (none: the
// reader's own) and rendition.
struct RtfRun {
    size_t start;
    bool has_fg, has_bg;
    Rgb fg, bg;
    bool bold, italic, underline, strike;
};
// The runs of a copy in the terminal's colours.
std::vector<RtfRun> clip_rtf_runs(const TermClipRun *runs, int n_runs, const TermPalette &p,
                                  bool bold_as_colour);
std::string clip_build_rtf(const char16_t *u, size_t n, const char *t, size_t m,
                           const RtfCodePage &cp, const char *font_name,
                           std::span<const RtfRun> runs = {});
