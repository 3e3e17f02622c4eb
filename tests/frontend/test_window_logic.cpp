// Colours, mouse counting, sizes, bell timing and clipboard text of the
// terminal window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "frontend/bell.h"
#include "frontend/cliptext.h"
#include "frontend/mouse.h"
#include "frontend/palette.h"
#include "terminal/termfront.h"
#include "frontend/sizing.h"
#include "support/testsupport.h"

// Fills a palette twice from the default settings, first without system colours and then with
// them, so the second half shows which entries the system values replace. Entries not tied to a
// system colour must survive, hence entry 1 is compared again at the end.
TEST(WindowPalette, ConfiguredColoursAndSystemColours) {
    ScopedConfigDir dir;
    Config cfg;
    settings_load_defaults(&cfg);
    TermPalette p;
    palette_configured(cfg, nullptr, &p);
    EXPECT_EQ(p.entry[1], (Rgb{187, 0, 0}));     // red
    EXPECT_EQ(p.entry[9], (Rgb{255, 85, 85}));   // red bold
    EXPECT_EQ(p.entry[PAL_DEFAULT_FG], (Rgb{187, 187, 187}));
    EXPECT_EQ(p.entry[PAL_BOLD_BG], (Rgb{85, 85, 85}));
    EXPECT_EQ(p.entry[PAL_CURSOR_TEXT], (Rgb{0, 0, 0}));
    EXPECT_EQ(p.entry[PAL_CURSOR], (Rgb{0, 255, 0}));
    // Each member gets its own grey, so a wrong assignment shows up as a wrong number. The first
    // must land in PAL_BOLD_FG, the second in PAL_DEFAULT_BG, the third in PAL_CURSOR_TEXT and the
    // fourth in PAL_CURSOR.
    SystemColours sys{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    cfg.UseSystemColours = 1;
    palette_configured(cfg, &sys, &p);
    EXPECT_EQ(p.entry[PAL_BOLD_FG], (Rgb{1, 1, 1}));
    EXPECT_EQ(p.entry[PAL_DEFAULT_BG], (Rgb{2, 2, 2}));
    EXPECT_EQ(p.entry[PAL_CURSOR_TEXT], (Rgb{3, 3, 3}));
    EXPECT_EQ(p.entry[PAL_CURSOR], (Rgb{4, 4, 4}));
    EXPECT_EQ(p.entry[1], (Rgb{187, 0, 0}));
}

TEST(WindowPalette, RunColours) {
    ScopedConfigDir dir;
    Config cfg;
    settings_load_defaults(&cfg);
    TermPalette p;
    palette_configured(cfg, nullptr, &p);
    // Set by hand so that the "indexed 196" row checks a lookup of this very entry. The blue
    // expected for index 21 comes from what palette_configured put there.
    p.entry[196] = Rgb{255, 0, 0};
    const Rgb grey{187, 187, 187}, black{0, 0, 0}, bold_grey{255, 255, 255};
    // A zero fg or bg means the default colour, as the "default" row shows. With ul left at
    // COLOUR_DEFAULT the underline follows the final foreground, after any swap, brightening or
    // dimming.
    auto attr = [](uint32_t flags, uint32_t fg, uint32_t bg, uint32_t ul = COLOUR_DEFAULT) {
        return CellAttr{.flags = flags, .fg = fg, .bg = bg, .ul = ul};
    };
    // The inputs of run_colours come first, then the five expected results. default_bg is true
    // only where the cell keeps the default background: a reversed cell paints default colours
    // too, yet expects false.
    struct Case {
        const char *name;
        CellAttr a;
        bool bold_as_colour, cursor;
        Rgb fg, bg, ul;
        bool bold_face, default_bg;
    };
    // The order of steps matters. For reverse with bold the swap comes first, so bold brightens
    // the former background, black, to PAL_BOLD_BG (85,85,85). Blink lifts ANSI 4 to its bright
    // partner (85,85,255). Dim halves the foreground alone, 200,100,0 to 100,50,0. The cursor row
    // drops the cell's own colours and bold and takes the two cursor entries.
    const Case cases[] = {
        {"default", attr(0, 0, 0), true, false, grey, black, grey, false, true},
        {"ansi red", attr(0, colour_ansi(1), 0), true, false, {187, 0, 0}, black, {187, 0, 0}, false, true},
        {"bold brightens ansi", attr(ATTR_BOLD, colour_ansi(1), 0), true, false, {255, 85, 85}, black, {255, 85, 85}, false, true},
        {"bold brightens default", attr(ATTR_BOLD, 0, 0), true, false, bold_grey, black, bold_grey, false, true},
        {"bold indexed is a bold face", attr(ATTR_BOLD, colour_indexed(1), 0), true, false, {187, 0, 0}, black, {187, 0, 0}, true, true},
        {"bold rgb is a bold face", attr(ATTR_BOLD, colour_rgb(1, 2, 3), 0), true, false, {1, 2, 3}, black, {1, 2, 3}, true, true},
        {"bold as font", attr(ATTR_BOLD, colour_ansi(1), 0), false, false, {187, 0, 0}, black, {187, 0, 0}, true, true},
        {"indexed 196", attr(0, colour_indexed(196), colour_indexed(21)), true, false, {255, 0, 0}, {0, 0, 255}, {255, 0, 0}, false, false},
        {"rgb", attr(0, colour_rgb(10, 20, 30), colour_rgb(40, 50, 60)), true, false, {10, 20, 30}, {40, 50, 60}, {10, 20, 30}, false, false},
        {"reverse", attr(ATTR_REVERSE, 0, 0), true, false, black, grey, black, false, false},
        {"reverse bold brightens the new foreground", attr(ATTR_REVERSE | ATTR_BOLD, 0, 0), true, false, {85, 85, 85}, grey, {85, 85, 85}, false, false},
        {"blink brightens the background", attr(ATTR_BLINK, 0, colour_ansi(4)), true, false, grey, {85, 85, 255}, grey, false, false},
        {"dim", attr(ATTR_DIM, colour_rgb(200, 100, 0), colour_rgb(0, 0, 0)), true, false, {100, 50, 0}, black, {100, 50, 0}, false, false},
        {"underline colour", attr(0, 0, 0, colour_rgb(0, 255, 0)), true, false, grey, black, {0, 255, 0}, false, true},
        {"block cursor", attr(ATTR_REVERSE | ATTR_BOLD, colour_ansi(1), colour_ansi(2)), true, true, black, {0, 255, 0}, black, false, false},
    };
    for (const Case &c : cases) {
        RunColours r = run_colours(p, c.a, c.bold_as_colour, c.cursor);
        EXPECT_EQ(r.fg, c.fg) << c.name;
        EXPECT_EQ(r.bg, c.bg) << c.name;
        EXPECT_EQ(r.ul, c.ul) << c.name;
        EXPECT_EQ(r.bold_face, c.bold_face) << c.name;
        EXPECT_EQ(r.default_bg, c.default_bg) << c.name;
    }
}

// The arguments are pixel, border and cell size, and the division must round down rather than
// towards zero. Pixel 0 with border 1 gives -1/10, which C++ would truncate to cell 0, but the
// expected cell is -1. Pixel -10 gives -11/10 and so cell -2.
TEST(WindowMouse, PixelsToCellsAndButtons) {
    const int cells[][4] = {{0, 1, 10, -1}, {1, 1, 10, 0}, {10, 1, 10, 0}, {11, 1, 10, 1},
                            {-9, 1, 10, -1}, {-10, 1, 10, -2}, {-30, 0, 10, -3}};
    for (auto &c : cells)
        EXPECT_EQ(mouse_pixel_to_cell(c[0], c[1], c[2]), c[3]) << c[0];
    EXPECT_EQ(mouse_cooked_button(1, 0), 4);
    EXPECT_EQ(mouse_cooked_button(2, 0), 5);
    EXPECT_EQ(mouse_cooked_button(3, 0), 6);
    // A non-zero second argument exchanges the results for buttons 2 and 3, and a button outside
    // the known ones gives 0.
    EXPECT_EQ(mouse_cooked_button(2, 1), 6);
    EXPECT_EQ(mouse_cooked_button(3, 1), 5);
    EXPECT_EQ(mouse_cooked_button(7, 0), 0);
}

// The counter runs 1, 2, 3 and then starts again at 1, as long as the button stays the same and
// the gap since the previous press is within 500. The calls share one counter, so their order
// matters: the press at 2000 comes 550 after the one at 1450 and counts as a first click.
TEST(WindowMouse, ClickCounting) {
    ClickCounter cc;
    EXPECT_EQ(mouse_click_action(cc, 1, 1000, 500, true), 1);
    EXPECT_EQ(mouse_click_action(cc, 1, 1100, 500, true), 2);
    EXPECT_EQ(mouse_click_action(cc, 1, 1200, 500, true), 3);
    EXPECT_EQ(mouse_click_action(cc, 1, 1300, 500, true), 1);
    EXPECT_EQ(mouse_click_action(cc, 1, 1400, 500, true), 2);
    EXPECT_EQ(mouse_click_action(cc, 3, 1450, 500, true), 1);  // another button
    EXPECT_EQ(mouse_click_action(cc, 3, 2000, 500, true), 1);  // too late
    // Raw reporting sends every press as a click and forgets the count.
    EXPECT_EQ(mouse_click_action(cc, 3, 2100, 500, false), 1);
    // Only 100 after the previous press with the same button, so this would be 2 if the raw press
    // had left its count behind.
    EXPECT_EQ(mouse_click_action(cc, 3, 2200, 500, true), 1);
    // The tick count wraps.
    ClickCounter wrap;
    // The gap has to be taken in unsigned 32-bit arithmetic: 0x10 - 0xFFFFFF00 wraps to 0x110, or
    // 272, which is under 500. A signed or widened difference would miss the double click.
    mouse_click_action(wrap, 1, 0xFFFFFF00u, 500, true);
    EXPECT_EQ(mouse_click_action(wrap, 1, 0x10u, 500, true), 2);
}

// Movement is saved up in units of 120 per step and the remainder carries over to the next call.
// After -100 nothing is reported, and the further -20 completes -120, giving -1 and leaving 0.
TEST(WindowMouse, WheelAccumulates) {
    WheelAccumulator w;
    EXPECT_EQ(mouse_wheel_steps(w, 60), 0);
    EXPECT_EQ(mouse_wheel_steps(w, 60), 1);
    EXPECT_EQ(mouse_wheel_steps(w, 240), 2);
    EXPECT_EQ(mouse_wheel_steps(w, -120), -1);
    EXPECT_EQ(mouse_wheel_steps(w, -100), 0);
    EXPECT_EQ(mouse_wheel_steps(w, -20), -1);
    EXPECT_EQ(w.accumulated, 0);
}

TEST(WindowSizing, SnapAndRequests) {
    // The size in pixels less the fixed 20 is rounded to the nearest cell, with a half going up:
    // 804/10 gives 80 and 805/10 gives 81. The result never drops below 1, even when the window is
    // smaller than its fixed part.
    EXPECT_EQ(sizing_cells(20 + 10 * 80 + 4, 20, 10), 80);
    EXPECT_EQ(sizing_cells(20 + 10 * 80 + 5, 20, 10), 81);
    EXPECT_EQ(sizing_cells(5, 20, 10), 1);
    // Width 817 less 20 is 797, which rounds to 80 columns and 820 pixels. Height 503 less 30 is
    // 473, which rounds to 24 rows of 20 and 510 pixels.
    SizeRect r{100, 100, 100 + 817, 100 + 503};
    EXPECT_TRUE(sizing_snap(r, EDGE_RIGHT | EDGE_BOTTOM, 20, 30, 10, 20, 80, 24));
    EXPECT_EQ(r.right - r.left, 820);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 510);
    // The same size dragged by the other corner: the right edge stays put and the left one moves,
    // 917 - 820 = 97, and likewise 603 - 510 = 93 for the top. A second pass over the snapped
    // rectangle has nothing to move and returns false.
    SizeRect l{100, 100, 917, 603};
    sizing_snap(l, EDGE_LEFT | EDGE_TOP, 20, 30, 10, 20, 80, 24);
    EXPECT_EQ(l.right, 917);
    EXPECT_EQ(l.left, 97);
    EXPECT_EQ(l.top, 93);
    EXPECT_FALSE(sizing_snap(l, EDGE_LEFT | EDGE_TOP, 20, 30, 10, 20, 80, 24));

    ResizeLimits lim{true, 1280, 1024};
    // Columns and rows go in by pointer because an accepted request may be corrected in place: 10
    // columns are raised to 15, while 5 rows stand.
    int c = 10, rr = 5;
    EXPECT_TRUE(sizing_request_ok(lim, 20, 30, &c, &rr));
    EXPECT_EQ(c, 15);
    EXPECT_EQ(rr, 5);
    // One column more than fits at 4 pixels each: 1260/4 + 1 = 316, and 316 * 4 + 20 = 1284
    // exceeds 1280. The row case below does the same with 6 pixels: 166 * 6 + 30 = 1026 exceeds
    // 1024.
    c = (1280 - 20) / 4 + 1, rr = 24;
    EXPECT_FALSE(sizing_request_ok(lim, 20, 30, &c, &rr));
    c = 80, rr = (1024 - 30) / 6 + 1;
    EXPECT_FALSE(sizing_request_ok(lim, 20, 30, &c, &rr));
    // Without known limits even 5000 columns pass, but the lower bound still holds and 0 rows
    // become 1.
    ResizeLimits unknown;
    c = 5000, rr = 0;
    EXPECT_TRUE(sizing_request_ok(unknown, 20, 30, &c, &rr));
    EXPECT_EQ(rr, 1);
}

TEST(WindowBell, RateLimitAndFlashing) {
    uint32_t last = 0;
    // Needed because 0 is a valid tick: without the flag, a first bell at time 0 would look like
    // one following another at once.
    bool ever = false;
    EXPECT_TRUE(bell_rate_ok(last, ever, 0));
    EXPECT_FALSE(bell_rate_ok(last, ever, 49));
    // The refused bell at 49 must not restart the interval, or this one would be refused as well.
    // The accepted one does, so 60 is only 10 after it.
    EXPECT_TRUE(bell_rate_ok(last, ever, 50));
    EXPECT_FALSE(bell_rate_ok(last, ever, 60));

    // The third argument is 2 to start, 1 for a periodic check and 0 to stop. A flashing
    // indication toggles again once more than 450 has passed: 1450 is exactly 450 after the start
    // and does nothing, 1451 toggles. Stopping restores once, and a second stop has nothing left
    // to undo.
    FlashState f;
    EXPECT_EQ(bell_flash_step(f, 1, 2, 1000), FLASH_TOGGLE);
    EXPECT_EQ(bell_flash_step(f, 1, 2, 1010), FLASH_NOTHING);
    EXPECT_EQ(bell_flash_step(f, 1, 1, 1450), FLASH_NOTHING);
    EXPECT_EQ(bell_flash_step(f, 1, 1, 1451), FLASH_TOGGLE);
    EXPECT_EQ(bell_flash_step(f, 1, 0, 1500), FLASH_RESTORE);
    EXPECT_EQ(bell_flash_step(f, 1, 0, 1500), FLASH_NOTHING);
    // A steady indication stays inverted until stopped.
    FlashState g;
    EXPECT_EQ(bell_flash_step(g, 2, 2, 0), FLASH_TOGGLE);
    EXPECT_EQ(bell_flash_step(g, 2, 1, 5000), FLASH_NOTHING);
    EXPECT_EQ(bell_flash_step(g, 2, 0, 5000), FLASH_RESTORE);
    FlashState none;
    EXPECT_EQ(bell_flash_step(none, 0, 2, 0), FLASH_NOTHING);
}

namespace {
uint16_t latin1[256];
// U+20AC claims two bytes so that the RTF writer meets a substitute longer than one character.
// Everything else counts as one byte, including characters above 0xFF and single surrogates.
int latin1_bytes(void *, char16_t u) { return u < 0x100 ? 1 : (u == 0x20AC ? 2 : 1); }
// Each byte maps to the code unit of the same value, so 0xE9 matches U+00E9 and can be written as
// \'e9. The number 1252 shows up in the \ansi1252 header.
RtfCodePage latin1_cp() {
    for (int i = 0; i < 256; i++)
        latin1[i] = uint16_t(i);
    return RtfCodePage{1252, latin1, latin1_bytes, nullptr};
}
}  // namespace

TEST(WindowClipboard, RtfText) {
    RtfCodePage cp = latin1_cp();
    std::u16string u = u"a{b}\\\r\nc\u00e9";
    std::string t = "a{b}\\\r\nc\xe9";
    // Both lengths include the terminator, which must not reach the output. Braces and the
    // backslash are RTF syntax and get escaped, and the line end turns into \par.
    EXPECT_EQ(clip_build_rtf(u.c_str(), u.size() + 1, t.c_str(), t.size() + 1, cp, "Courier New"),
              "{\\rtf1\\ansi1252{\\fonttbl\\f0\\fmodern Courier New;}\\f0"
              "a\\{b\\}\\\\\\par\r\nc\\'e9}");
    // Outside the code page: a Unicode escape and the substitute byte.
    std::u16string u2 = u"x\u0416";
    std::string t2 = "x?";
    EXPECT_EQ(clip_build_rtf(u2.c_str(), 3, t2.c_str(), 3, cp, "F"),
              "{\\rtf1\\ansi1252{\\fonttbl\\f0\\fmodern F;}\\f0x\\u1046?}");
    // A longer substitute sits in a group with its skip count.
    std::u16string u3 = u"\u20ac";
    std::string t3 = "ab";
    EXPECT_EQ(clip_build_rtf(u3.c_str(), 2, t3.c_str(), 3, cp, "F"),
              "{\\rtf1\\ansi1252{\\fonttbl\\f0\\fmodern F;}\\f0{\\uc2\\u8364ab}}");
}

TEST(WindowClipboard, RtfWithColoursAndPairs) {
    ScopedConfigDir dir;
    Config cfg;
    settings_load_defaults(&cfg);
    TermPalette p;
    palette_configured(cfg, nullptr, &p);
    RtfCodePage cp = latin1_cp();
    // "ab" in red on blue, bold; "c" plain; "d" reversed; then an emoji
    // (two units, one substitute byte) in 24-bit colour, underlined.
    std::u16string u = u"abcd\U0001F600";
    std::string t = "abcd?";
    // Run starts count UTF-16 units, so the last run at 4 covers both halves of the emoji.
    const TermClipRun runs[] = {
        {0, CellAttr{.flags = ATTR_BOLD, .fg = colour_ansi(1), .bg = colour_ansi(4)}},
        {2, CellAttr{}},
        {3, CellAttr{.flags = ATTR_REVERSE}},
        {4, CellAttr{.flags = uint32_t(Underline::Curly) << ATTR_UNDERLINE_SHIFT | ATTR_ITALIC | ATTR_STRIKE,
                     .fg = colour_rgb(1, 2, 3)}},
    };
    std::vector<RtfRun> r = clip_rtf_runs(runs, 4, p, true);
    EXPECT_EQ(clip_build_rtf(u.c_str(), u.size() + 1, t.c_str(), t.size() + 1, cp, "F", r),
              "{\\rtf1\\ansi1252{\\fonttbl\\f0\\fmodern F;}"
              "{\\colortbl ;\\red255\\green85\\blue85;\\red0\\green0\\blue187;"
              "\\red0\\green0\\blue0;\\red187\\green187\\blue187;\\red1\\green2\\blue3;}\\f0"
              "\\plain\\f0\\cf1\\highlight2\\cb2\\b ab"
              "\\plain\\f0 c"
              "\\plain\\f0\\cf3\\highlight4\\cb4 d"
              "\\plain\\f0\\cf5\\i\\ul\\strike \\u55357?{\\uc0\\u56832}}");
}

// The length comes from the block size in bytes when no terminator is found, and from the
// terminator when there is one. None of the arrays ends in a zero, so a scan that ignored the size
// would run past the end.
TEST(WindowClipboard, ForeignBlocksWithoutTerminator) {
    const char16_t full[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(clip_wide_length(full, sizeof full), 4u);
    EXPECT_EQ(clip_wide_length(full, 5), 2u);  // an odd size leaves out the half unit
    const char16_t term[3] = {u'a', 0, u'b'};
    EXPECT_EQ(clip_wide_length(term, sizeof term), 1u);
    const char ansi[3] = {'x', 'y', 'z'};
    EXPECT_EQ(clip_ansi_length(ansi, 3), 3u);
    EXPECT_EQ(clip_ansi_length(ansi, 0), 0u);
}

// Pixel rectangles exclude their right and bottom edges, while cell rectangles include them. The
// rectangle 9,16 to 17,31 therefore ends at pixel 16,30: (16-1)/8 = 1 and (30-1)/15 = 1, the
// single cell 1,1. The client area is 80 * 8 + 2 = 642 by 24 * 15 + 2 = 362, and parts beyond the
// screen are clamped to the last cell.
TEST(WindowSizing, PaintRectanglesToCells) {
    // 8x15 cells, a border of 1, an 80x24 screen.
    struct P {
        SizeRect px;
        bool any;
        SizeRect cells;
    };
    const P cases[] = {
        {{0, 0, 642, 362}, true, {0, 0, 79, 23}},     // the whole client area, border included
        {{0, 0, 1, 362}, false, {}},                  // only the left border
        {{0, 0, 642, 1}, false, {}},                  // only the top border
        {{641, 0, 642, 362}, false, {}},              // only the right border
        {{0, 0, 9, 16}, true, {0, 0, 0, 0}},          // border and the first cell
        {{9, 16, 17, 31}, true, {1, 1, 1, 1}},
        {{100, 100, 100, 200}, false, {}},            // empty
        {{-50, -50, 5, 5}, true, {0, 0, 0, 0}},
        {{600, 300, 2000, 2000}, true, {74, 19, 79, 23}},
    };
    for (const P &c : cases) {
        // Starts with values that no row expects, so a result reported as true without being
        // filled in fails the comparison.
        SizeRect got{-9, -9, -9, -9};
        bool any = sizing_paint_cells(c.px, 1, 1, 8, 15, 24, 80, &got);
        EXPECT_EQ(any, c.any) << c.px.left << "," << c.px.top << "," << c.px.right << "," << c.px.bottom;
        if (any && c.any) {
            EXPECT_EQ(got.left, c.cells.left);
            EXPECT_EQ(got.top, c.cells.top);
            EXPECT_EQ(got.right, c.cells.right);
            EXPECT_EQ(got.bottom, c.cells.bottom);
        }
    }
}
