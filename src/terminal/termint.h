// The terminal's record and the operations its files share. Only the
// terminal's own files include this.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/bufchain.h"
#include "terminal/cells.h"
#include "terminal/colours.h"
#include "terminal/lines.h"
#include "terminal/printsession.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

// ---- Positions ----
struct Pos {
    int y = 0, x = 0;
};
inline bool operator==(Pos a, Pos b) { return a.y == b.y && a.x == b.x; }
inline bool operator<(Pos a, Pos b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
inline bool operator<=(Pos a, Pos b) { return !(b < a); }

// Interpreter states; C0 controls and C1 conversion act in the first five.
enum {
    TS_GROUND = 0,
    TS_ESCAPE = 1,
    TS_CSI = 2,
    TS_OSC = 3,
    TS_OSC_WORDSET = 4,
    TS_PALETTE = 6,
    TS_OSC_STRING = 7,
    TS_OSC_ESCAPE = 8,
    TS_VT52_ESC = 9,
    TS_VT52_Y1 = 10,
    TS_VT52_Y2 = 11,
    TS_VT52_FG = 12,
    TS_VT52_BG = 13,
};

// Emulation levels the remote side can restrict with DECSCL.
enum {
    COMPAT_ANSI_BASE = 0x0001,
    COMPAT_VT100 = 0x0002,
    COMPAT_VT100AVO = 0x0004,
    COMPAT_VT102 = 0x0008,
    COMPAT_VT220 = 0x0010,
    COMPAT_VT420 = 0x0040,
    COMPAT_VT340 = 0x0100,
    COMPAT_SCOANSI = 0x1000,
    COMPAT_ANSI = 0x2000,
    COMPAT_OTHER = 0x4000,
    COMPAT_VT_BITS = 0x01FF,
};

inline constexpr int ARGS_MAX = 32;
// Bound of every numeric parameter, so that digit runs cannot overflow.
inline constexpr int ARG_LIMIT = 65535;
inline constexpr int OSC_MAX = 2048;
inline constexpr uint32_t UTF8_ERROR_CHAR = PAGE_LINEDRAW | 'a';

// A cell as the display drew it.
struct ShownCell {
    uint32_t ch;     // the character drawn (a font byte with DRAW_FONT_*)
    uint32_t draw;   // DRAW_* flags; DRAW_INVALID forces a redraw
    CellAttr attr;   // after selection, screen reverse and blinking
    CellMarks marks;
    bool operator==(const ShownCell &) const = default;
};

struct Terminal {
    Config cfg;
    int compat_level = 0xFFFF;

    // Line stores: screen (rows lines), scrollback (oldest first), and
    // the screen not shown.
    ScreenLines screen, other_screen;
    ScrollStore scrollback;
    int view_top = 0;
    int tempsblines = 0;
    int other_sblines = 0;

    Pos cursor;
    bool wrap_pending = false;
    Pos saved_cursor;
    CellAttr saved_attr;
    int saved_shift = 0;
    uint32_t saved_gset = PAGE_ASCII;
    bool saved_utf8 = false;
    bool saved_wrap_pending = false;
    int saved_sco_charset = 0;

    int top_margin = 0, bottom_margin = 0;

    bool origin_mode = false, autowrap = true, insert_mode = false, reverse_video = false;
    bool cursor_visible = true, large_cursor = false, cursor_keys_app = false;
    bool keypad_app = false, in_vt52 = false, vt52_bright = false, autorepeat_off = false;
    bool newline_mode = false, local_echo_mode = false, local_edit_mode = false;
    bool bce_active = false, text_blinks = false, was_132_columns = false;
    int mouse_reporting = 0;

    // The attribute of new characters, what SGR 0 returns to, and that of
    // erased cells (a space in it).
    CellAttr current_attr, base_attr, erase_attr;
    uint32_t pen_hint = 0;    // where current_attr was found in the last line
    uint32_t erase_hint = 0;  // the same for erase_attr

    int shift_state = 0;
    uint32_t g_sets[2] = {PAGE_ASCII, PAGE_ASCII};
    int sco_charset = 0;
    bool utf8_mode = false;
    int utf8_remaining = 0;
    uint32_t utf8_value = 0;
    int utf8_length = 0;

    int parse_state = TS_GROUND;
    int args[ARGS_MAX] = {};
    int nargs = 0;
    // Bit i: parameter i followed a ":" (a sub-parameter of the one before).
    uint32_t arg_colon = 0;
    int intermediate = 0;
    char osc_string[OSC_MAX] = {};
    int osc_length = 0;
    bool osc_is_wordset = false;
    std::string identity_reply;
    int pushback = -1;

    int other_x = 0, other_y = 0, other_top = 0, other_bottom = 0;
    bool other_origin = false, other_autowrap = true, other_wrap_pending = false;
    bool other_insert = false, other_utf8 = false;
    int other_shift = 0, other_sco_charset = 0;
    bool on_alternate = false;

    std::vector<uint8_t> tab_stops;

    // Display copy: rows x columns cells as they were drawn, and each row's
    // line attribute.
    std::vector<ShownCell> shown;
    std::vector<uint32_t> shown_lattr;
    Pos shown_cursor{-1, -1};
    int shown_cursor_kind = 0;
    bool shown_cursor_valid = false;

    int select_state = 0;  // 0 none, 1 about to, 2 dragging, 3 selected
    int select_kind = 0;   // 0 lexicographic, 1 rectangular
    int select_unit = 0;   // 0 character, 1 word, 2 line
    Pos select_start, select_end, select_anchor;
    uint16_t word_class[256] = {};
    uint32_t run_mask = 0xFFFFFFFFu;
    int mouse_button_down = 0;  // raw button held, for reports

    // The colours: what the configuration (and the window) gave, and what
    // the remote side made of them.
    TermPalette palette_base, palette;

    std::vector<uint32_t> bell_times;
    bool bell_overloaded = false;
    uint32_t last_bell_time = 0;
    bool in_visual_bell = false;
    uint32_t visual_bell_start = 0;
    uint32_t reverse_video_start = 0;

    bool text_blink_phase = false;  // true: blinking text hidden
    uint32_t text_blink_time = 0;
    bool cursor_blink_phase = true;  // true: cursor visible
    uint32_t cursor_blink_time = 0;

    bool focused = true;
    bool needs_view_reset = false;

    std::u16string paste_text;
    size_t paste_position = 0;
    bool paste_active = false;
    bool paste_waiting = false;  // the hold: wait for an echo or 450 ms
    uint32_t paste_time = 0;

    bufchain input_queue;
    PrintSession print;
    terminal_resize_fn resize_callback = nullptr;
    void *resize_context = nullptr;
    TermOutput *output = nullptr;
    // Replies made while the interpreter runs go out together when it stops:
    // a flood of requests must not become a flood of writes.
    std::string replies;
    const TermFrontVtable *front = nullptr;
    void *fe = nullptr;
    LogContext *log = nullptr;
    UnicodeData *ucs = nullptr;
    bool in_processing = false;

    int rows = -1, columns = -1, scrollback_limit = 0;
};

// ---- screen.cpp: line stores and geometry ----
int sb_count(Terminal *t);
// Row y of the screen (0 <= y < rows), fitted to the width.
Line *screen_line_fit(Terminal *t, int y);
inline Line *screen_line(Terminal *t, int y);
// Any row: negative rows are the scrollback (read with line_cell: a
// scrollback line may hold fewer or more cells than the screen is wide).
const Line *any_line(Terminal *t, int y);
void move_cursor(Terminal *t, int x, int y, int margin_mode);
void scroll_region(Terminal *t, int top, int bottom, int lines, bool to_scrollback);
void erase_area(Terminal *t, bool line_only, bool from_start, bool to_end);
void shift_chars(Terminal *t, int n);
void repair_wide(Terminal *t, int x, int y);
// The same on a line already at hand.
void repair_wide_split(Terminal *t, Line *line, int x);
inline void repair_wide_in(Terminal *t, Line *line, int x);
// The index of the current attribute in a line.
inline uint32_t line_pen(Terminal *t, Line *l);
// Cells x0 <= x < x1 of a line become erased blanks.
void erase_cells(Terminal *t, Line *l, int x0, int x1);
// The colours of the current attribute become those of erased cells.
void selection_guard(Terminal *t, Pos from, Pos to);
void switch_screen(Terminal *t, bool to_alternate, bool reset, bool keep_cursor);
void save_cursor(Terminal *t, bool save);
void state_reset(Terminal *t);
void update_scrollbar(Terminal *t);
// Keeps the view inside the scrollback after the scrollback shrank.
void clamp_view(Terminal *t);
// Drops the selection.
void deselect(Terminal *t);
void erase_attr_from_current(Terminal *t);

// ---- interp*.cpp ----
void csi_dispatch(Terminal *t, int final);
// interp_sgr.cpp: select graphic rendition with the parameters held.
void sgr(Terminal *t);
// The SGR parameters that give the attribute from the default one:
// "0;1;4:3;38:5:196" (without ESC [ and m).
std::string attr_to_sgr(const CellAttr &a);
void osc_byte(Terminal *t, int c);
// A BEL or ESC right after the OSC number: an OSC without a text.
void osc_end_early(Terminal *t, int c);
void palette_set_entry(Terminal *t, int index, Rgb c);
// Tells the front end the palette changed and redraws everything.
void palette_notify(Terminal *t);
void vt52_byte(Terminal *t, int c);
void escape_dispatch(Terminal *t, int c);
void full_reset(Terminal *t);
void term_bell(Terminal *t);
void move_down_one(Terminal *t);  // index with scrollback capture

// ---- termprinter.cpp ----
void term_print_start(Terminal *t, bool only);
void term_print_finish(Terminal *t);
void term_print_flush(Terminal *t);

// ---- display.cpp ----
void term_paint(Terminal *t, TermDrawCtx *dc);
void force_full_repaint(Terminal *t);
void visual_bell_start(Terminal *t);
void reverse_video_set(Terminal *t, bool on);

// ---- select.cpp ----
void paste_release_hold(Terminal *t);
// Character class of a cell's character for word selection.
int cell_word_class(Terminal *t, uint32_t ch);
// Translates a page character as the paint does.
uint32_t translate_page_char(const Terminal *t, uint32_t ch);

// ---- terminal.cpp ----
void term_reply(Terminal *t, const char *data, int len);
// Sends the replies gathered so far (in one write).
void term_flush_replies(Terminal *t);
inline void term_reply(Terminal *t, const std::string &s) { term_reply(t, s.data(), int(s.size())); }
uint32_t term_now(Terminal *t);
void term_modes_changed(Terminal *t);
void term_request_resize(Terminal *t, int columns, int rows);

inline bool compat(const Terminal *t, int bits) { return (t->compat_level & bits) != 0; }
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Inline fast paths ----

inline Line *screen_line(Terminal *t, int y) {
    if (y >= 0 && y < t->screen.size()) {
        Line *line = t->screen.at(y);
        if (line->width == t->columns)
            return line;
    }
    return screen_line_fit(t, y);
}

inline void repair_wide_in(Terminal *t, Line *line, int x) {
    if (x <= 0 || x > t->columns)
        return;
    if (x == t->columns)
        line->lattr &= ~LINE_WRAPPED_WIDE;
    else if (cell_char(line->cells()[x]) == WIDE_TAIL)
        repair_wide_split(t, line, x);
}

inline uint32_t line_pen(Terminal *t, Line *l) {
    const CellAttr &a = t->current_attr;
    if ((a.flags | a.fg | a.bg | a.ul) == 0)
        return 0;
    uint32_t h = t->pen_hint;
    if (h && h < l->nentries && l->entries[h - 1].attr == a && l->entries[h - 1].marks.m[0] == 0)
        return h;
    return line_intern(l, CellEntry{a, {}}, &t->pen_hint);
}
