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
#include "terminal/vtparser.h"

// ---- Positions ----
struct Pos {
    int y = 0, x = 0;
};
inline bool operator==(Pos a, Pos b) { return a.y == b.y && a.x == b.x; }
inline bool operator<(Pos a, Pos b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
inline bool operator<=(Pos a, Pos b) { return !(b < a); }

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

// Titles keep this many bytes of their command's text.
inline constexpr size_t TITLE_MAX = 2047;
inline constexpr uint32_t UTF8_ERROR_CHAR = PAGE_LINEDRAW | 'a';
// The character set of VT52's graphics mode (ESC F): not a page of the
// cells, its characters are stored as the Unicode ones they show.
inline constexpr uint32_t GSET_VT52_GRAPHICS = 0xDC00u;

// Terminal identities, as xterm numbers them.
enum {
    IDENT_VT100 = 100,
    IDENT_VT102 = 102,
    IDENT_VT220 = 220,
    IDENT_VT420 = 420,
    IDENT_VT520 = 520,
};

// What DECSC saves (one for each screen).
struct SavedCursor {
    Pos pos;
    CellAttr attr;
    int shift = 0;
    uint32_t gsets[2] = {PAGE_ASCII, PAGE_ASCII};
    bool utf8 = false, wrap_pending = false, origin = false, protect = false;
    int sco_charset = 0;
};

// Mouse report encodings (1006, 1015; otherwise bytes).
enum class MouseEncoding { Bytes, Sgr, Urxvt };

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
    SavedCursor saved[2];  // the main screen's and the alternate screen's

    int top_margin = 0, bottom_margin = 0;
    // Left and right margins (inclusive columns), in force while lrmm is set.
    int left_margin = 0, right_margin = 0;
    bool lrmm = false;

    bool origin_mode = false, autowrap = true, insert_mode = false, reverse_video = false;
    bool cursor_visible = true, large_cursor = false, cursor_keys_app = false;
    bool keypad_app = false, in_vt52 = false, vt52_bright = false, autorepeat_off = false;
    bool newline_mode = false, local_echo_mode = false, local_edit_mode = false;
    bool bce_active = false, text_blinks = false, was_132_columns = false;
    int mouse_reporting = 0;  // 0 off, 1 clicks, 2 drags, 9 presses only (X10)
    MouseEncoding mouse_encoding = MouseEncoding::Bytes;
    bool focus_reports = false, bracketed_paste = false, alt_scroll = false;
    bool reverse_wrap = true, reverse_wrap_ext = false;
    bool protect = false;        // DECSCA: new characters are protected
    bool sace_rect = false;      // DECSACE: attribute changes cover the rectangle
    int cursor_shape = 0;        // DECSCUSR (0: as configured)
    int identity = IDENT_VT102;  // the TermIdentity setting
    uint32_t last_char = 0;      // the last character printed, for REP
    // XTSAVE: the private modes saved, in order.
    std::vector<std::pair<int, bool>> saved_modes;

    // The attribute of new characters, what SGR 0 returns to, and that of
    // erased cells (a space in it).
    CellAttr current_attr, base_attr, erase_attr;
    uint32_t pen_hint = 0;    // where current_attr was found in the last line
    uint32_t erase_hint = 0;  // the same for erase_attr

    int shift_state = 0;
    uint32_t g_sets[2] = {PAGE_ASCII, PAGE_ASCII};
    int sco_charset = 0;
    bool utf8_mode = false;

    VtParser parser;
    // Set by ESC [ 50 " p: replaces the identity's answer to DA.
    std::string identity_reply;

    // Titles: what the remote side set, handed to the window at most once
    // per refresh; the title stack of XTWINOPS 22 and 23.
    std::string title, icon_title;
    bool title_pending = false, icon_title_pending = false;
    std::vector<std::pair<std::string, std::string>> title_stack;
    bool title_hex_set = false, title_hex_query = false;  // CSI > Ps t: hex titles

    int other_x = 0, other_y = 0, other_top = 0, other_bottom = 0;
    int other_left = 0, other_right = 0;
    bool other_lrmm = false;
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
    // Search in the scrollback: where the last match starts.
    Pos search_at;
    bool search_valid = false;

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
    bool paste_bracketed = false;  // the paste under way ends with ESC [ 201 ~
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

// ---- interp*.cpp: what the parser's findings do ----
void csi_dispatch(Terminal *t, const VtSeq &s, int final);
void escape_dispatch(Terminal *t, const VtSeq &s, int final);
void osc_dispatch(Terminal *t, const VtOsc &o);
void dcs_dispatch(Terminal *t, const VtSeq &s, int final, std::string_view data);
void vt52_dispatch(Terminal *t, int final, int arg1, int arg2);
// The parser's reading of text follows the terminal's modes.
void term_parser_mode(Terminal *t);
// One character at the cursor, with wrapping and insert mode.
void print_char(Terminal *t, uint32_t c);
// A byte of text in the active character set, as printing shows it.
uint32_t term_text_char(const Terminal *t, uint8_t c);
// The last column text reaches before it wraps (the right margin when the
// cursor is inside the left and right margins).
int text_right_edge(const Terminal *t);
void tab_forward(Terminal *t, int n);
// interp_sgr.cpp: select graphic rendition.
void sgr(Terminal *t, const VtSeq &s);
// The SGR parameters that give the attribute from the default one:
// "0;1;4:3;38:5:196" (without ESC [ and m).
std::string attr_to_sgr(const CellAttr &a);
void palette_set_entry(Terminal *t, int index, Rgb c);
// Tells the front end the palette changed and redraws everything.
void palette_notify(Terminal *t);
void full_reset(Terminal *t);
// DECSTR.
void soft_reset(Terminal *t);
void term_bell(Terminal *t);
void move_down_one(Terminal *t);  // index with scrollback capture
void move_up_one(Terminal *t);    // reverse index
// The DEC level of the terminal identity: 1 (VT100, VT102), 2, 4 or 5.
int term_level(const Terminal *t);
// interp_modes.cpp
void set_mode(Terminal *t, int mode, bool dec, bool set);
// DECRQM's answer for a mode: 0 unknown, 1 set, 2 reset, 3 and 4 for good.
int mode_state(Terminal *t, int mode, bool dec);
void report_mode(Terminal *t, int mode, bool dec);
void save_modes(Terminal *t, const VtSeq &s);
void restore_modes(Terminal *t, const VtSeq &s);
// interp_report.cpp
// DA (which 1) and the secondary DA (which 2).
void report_device_attributes(Terminal *t, int which);
void report_status(Terminal *t, const VtSeq &s);
void report_checksum(Terminal *t, const VtSeq &s);
void window_op(Terminal *t, const VtSeq &s);
void title_modes(Terminal *t, const VtSeq &s, bool set);
// A title from the remote side; the window gets it at the next refresh.
void set_title(Terminal *t, bool window, bool icon, std::string_view text);
void flush_titles(Terminal *t);

// ---- screen_rect.cpp: rectangles and the left and right margins ----
struct Rect {
    int top, left, bottom, right;  // inclusive, screen rows and columns
};
// Scrolls rows top..bottom, inside the left and right margins when they
// are in force (then without scrollback).
void scroll_margins(Terminal *t, int top, int bottom, int lines, bool to_scrollback);
void scroll_rect(Terminal *t, int top, int bottom, int left, int right, int lines);
// Moves the cells of columns left..right right by n (negative: left);
// what is uncovered is blank.
void shift_columns(Terminal *t, int top, int bottom, int left, int right, int n);
void back_index(Terminal *t);
void forward_index(Terminal *t);
// The rectangle Pt;Pl;Pb;Pr from parameter `first` on, counted from the
// origin; false when it is empty.
bool rect_from(Terminal *t, const VtSeq &s, int first, Rect *r);
// Fills with ch in the current rendition, erases (ch 0), or erases what is
// not protected (selective).
void rect_fill(Terminal *t, const Rect &r, uint32_t ch, bool selective);
void rect_copy(Terminal *t, const Rect &src, int dtop, int dleft);
void rect_attributes(Terminal *t, const Rect &r, const VtSeq &s, int first, bool reverse);
uint32_t rect_checksum(Terminal *t, const Rect &r);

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
