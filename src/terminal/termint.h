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
#include "terminal/printsession.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

// ---- Lines ----
// A line is width + 2 words: the width, the cells, the attribute word. A
// line is handled through the pointer to its first cell, so the attribute
// word is cell index width.
inline int line_width(const uint32_t *line) { return int(line[-1]); }
inline uint32_t &line_attr(uint32_t *line) { return line[line[-1]]; }
uint32_t *line_new(int width, uint32_t fill);
void line_free(uint32_t *line);
// The line resized to width (new cells BLANK_CELL, attribute keeps only
// its size bits); may return a new pointer.
uint32_t *line_fit(uint32_t *line, int width);
void line_blank(uint32_t *line, uint32_t fill);

// A sequence of owned lines with constant-time access at both ends and by
// index; insertion and removal inside move the shorter side.
class LineRing {
  public:
    LineRing() = default;
    ~LineRing();
    LineRing(const LineRing &) = delete;
    LineRing &operator=(const LineRing &) = delete;
    void swap(LineRing &other) noexcept;

    int size() const { return count_; }
    uint32_t *at(int i) const { return buf_[(start_ + unsigned(i)) & mask_]; }
    void set(int i, uint32_t *line) { buf_[(start_ + unsigned(i)) & mask_] = line; }
    void push_back(uint32_t *line);
    void push_front(uint32_t *line);
    uint32_t *pop_back();
    uint32_t *pop_front();
    uint32_t *remove_at(int i);
    void insert_at(int i, uint32_t *line);
    // Frees every line.
    void clear();

  private:
    void grow();
    std::vector<uint32_t *> buf_;
    unsigned start_ = 0, mask_ = 0;
    int count_ = 0;
};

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

struct Terminal {
    Config cfg;
    int compat_level = 0xFFFF;

    // Line stores: screen (rows lines), scrollback (oldest first), and
    // the screen not shown.
    LineRing screen, scrollback, other_screen;
    int view_top = 0;
    int tempsblines = 0;
    int other_sblines = 0;

    Pos cursor;
    bool wrap_pending = false;
    Pos saved_cursor;
    uint32_t saved_attr = DEFAULT_ATTR;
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

    uint32_t current_attr = DEFAULT_ATTR, base_attr = DEFAULT_ATTR, erase_cell = BLANK_CELL;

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

    // Display copy: rows x (columns + 1) words, the last one the line
    // attribute shown.
    std::vector<uint32_t> shown;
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
uint32_t *term_line(Terminal *t, int y);
void move_cursor(Terminal *t, int x, int y, int margin_mode);
void scroll_region(Terminal *t, int top, int bottom, int lines, bool to_scrollback);
void erase_area(Terminal *t, bool line_only, bool from_start, bool to_end);
void shift_chars(Terminal *t, int n);
void repair_wide(Terminal *t, int x, int y);
// The same on a line already at hand.
void repair_wide_in(Terminal *t, uint32_t *line, int x);
void selection_guard(Terminal *t, Pos from, Pos to);
void switch_screen(Terminal *t, bool to_alternate, bool reset, bool keep_cursor);
void save_cursor(Terminal *t, bool save);
void state_reset(Terminal *t);
void update_scrollbar(Terminal *t);
// Keeps the view inside the scrollback after the scrollback shrank.
void clamp_view(Terminal *t);
// Drops the selection.
void deselect(Terminal *t);
void erase_cell_from_attr(Terminal *t);

// ---- interp*.cpp ----
void interp_byte(Terminal *t, uint32_t c);
void csi_dispatch(Terminal *t, int final);
void osc_byte(Terminal *t, int c);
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
// Character class of a cell for word selection.
int cell_word_class(Terminal *t, uint32_t cell);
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
