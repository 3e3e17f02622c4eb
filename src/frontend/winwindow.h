// State shared by the terminal window's files (one window per process).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/misc.h"
#include "session/winsession.h"
#include "frontend/bell.h"
#include "frontend/keyboard.h"
#include "frontend/mouse.h"
#include "frontend/palette.h"
#include "frontend/sizing.h"
#include "terminal/termfront.h"

struct TermDrawCtx {
    HDC hdc;
};

struct FallbackFonts;  // winfallback.cpp
struct FallbackFontsDeleter {
    void operator()(FallbackFonts *f) const;
};

enum { BOLD_AS_COLOUR = 0, BOLD_AS_SHADOW = 1, BOLD_AS_FONT = 2 };
enum { UNDERLINE_BY_LINE = 0, UNDERLINE_BY_FONT = 1 };
enum {
    FV_BOLD = 1, FV_UNDERLINE = 2, FV_WIDE = 4, FV_HIGH = 8, FV_NARROW = 16, FV_OEM = 32,
    FV_ITALIC = 64, FONT_VARIANTS = 128,
};

struct WindowState {
    HWND hwnd = nullptr;

    // Geometry.
    int font_width = 10, font_height = 20;
    int offset_width = 1, offset_height = 1;
    int extra_width = 25, extra_height = 28;
    int descent = 19;
    int strike_row = 10;  // the row of a strike-through line
    bool font_dual_width = false;

    // Fonts.
    HFONT fonts[FONT_VARIANTS] = {};
    bool font_tried[FONT_VARIANTS] = {};
    int bold_mode = BOLD_AS_COLOUR;
    bool bold_usable = false;  // the bold variant has the cell size of the font
    int und_mode = UNDERLINE_BY_FONT;
    int normal_weight = 0, bold_weight = 700;
    int font_request_height = 0;
    LOGFONTA ime_font{};
    int font_codepage = 0;
    bool dbcs_font = false;

    // Colours: the terminal holds the palette; this is the logical palette
    // of a palette display.
    HPALETTE palette = nullptr;

    // Drawing buffers, reused between runs.
    std::vector<INT> advances;
    std::wstring wide;
    std::vector<int> faces;  // the font face of each cell of a run
    std::unique_ptr<FallbackFonts, FallbackFontsDeleter> fallback;
    TermDrawCtx ctx{};
    bool ctx_busy = false;

    // Caret.
    HBITMAP caret_bitmap = nullptr;
    int caret_x = -1, caret_y = -1;
    bool has_focus = false;

    // Resizing.
    bool resizing = false;
    // Inside a size change of our own making (SetWindowPos from here): a
    // WM_SIZE then is not the user's.
    int own_resize = 0;
    bool need_backend_resize = false;
    bool was_zoomed = false;
    int prev_rows = 0, prev_cols = 0;
    bool fullscreen_on_maximise = false;
    bool sizing_first = true;
    ResizeLimits limits;
    bool limits_read = false;

    // Background picture.
    bool bg_on = false;
    HBITMAP bg_bitmap = nullptr;
    HDC bg_dc = nullptr;

    // Keyboard.
    KeyboardState keys;

    // Mouse.
    ClickCounter clicks;
    WheelAccumulator wheel;
    UINT double_click_ms = 500;
    bool raw_mouse = false;
    bool pointer_shown = true;
    UINT last_move_kind = 0;
    WPARAM last_move_wp = 0;
    LPARAM last_move_lp = 0;
    UINT wheel_message = 0;  // the registered old-style wheel message, if any

    // Clipboard.
    bool ignore_clip = false;
    HGLOBAL clip_held = nullptr;
    std::u16string clip_copy;

    // Bell.
    FlashState flash;
    uint32_t last_beep = 0, last_speaker = 0;
    bool beep_ever = false, speaker_ever = false;

    // Size tip.
    bool sizetip_enabled = false;
    HWND sizetip = nullptr;

    // The find bar and its text box's own window procedure.
    HWND find_bar = nullptr;
    LONG_PTR find_edit_proc = 0;
};

WindowState &wstate();
Config &wcfg();

// Terminal size (rows, columns) as the terminal has it.
void window_term_size(int *rows, int *cols);
void window_term_set_size(int rows, int cols);

// Fonts (winfont.cpp).
void fonts_create(int pick_width, int pick_height);
void fonts_delete();
HFONT font_variant(int variant);
void fonts_tell_charset_layer();

// Fonts for what the terminal font lacks (winfallback.cpp). Face 0 is the
// terminal font; -1 means no installed font has the character.
void fallback_init();
void fallback_reset();
int font_face_for(uint32_t ch);
HFONT face_font(int face, int variant);
int face_ascent(int face, int variant);
uint32_t face_glyph(int face, uint32_t ch);
// The ink of a glyph: its width and the offset of its left edge.
bool face_ink(int face, int variant, uint32_t glyph, int *width, int *left);

// Colours and drawing (windraw.cpp).
void palette_build();
// The terminal's palette changed: the logical palette follows.
void palette_update();
void palette_realise(HDC hdc);
COLORREF window_colour(Rgb c);
Rgb window_default_bg();
int window_char_width(TermDrawCtx *dc, uint32_t ch, uint32_t draw);
void window_draw_text(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
                      const TermRunAttr &attr, int lattr);
void window_draw_cursor(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
                        const TermRunAttr &attr, int lattr, int kind);
void window_fill_background(HDC hdc, const RECT &r);

// Geometry (winwindow.cpp).
void window_fit(int level);
void window_set_caret(int x, int y);
void window_request_resize(int columns, int rows);
void window_toggle_full_screen();
bool window_is_full_screen();
void window_background_set(bool on);

// Keyboard (winkeys.cpp): returns true with *result when handled.
bool window_key_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);
void window_keyboard_init();
void window_ime_follow_caret();

// Mouse (winmouse.cpp).
bool window_mouse_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);
void show_mouse_pointer(bool show);
void window_set_raw_mouse(bool on);

// Clipboard (winclip.cpp).
void window_write_clipboard(const char16_t *text, int len, const TermClipRun *runs, int n_runs,
                            int must_deselect);
bool window_get_clipboard(const char16_t **text, int *len);
void window_release_clipboard();
void write_clipboard_text(const char *bytes, int len, int must_deselect);

// Bell and size tip (winbell.cpp, winsizetip.cpp).
void window_bell(int mode);
void bell_flash(int mode);
void sizetip_enable(bool on);
void sizetip_update(HWND parent, int columns, int rows);

// The find bar (winfind.cpp): opens it, or brings it to the front.
void window_find_open();

// Title copies of the session core (the icon title when icon is set).
const char *window_current_title(bool icon);

// Sends typed input to the line discipline, after stopping a paste and
// telling the terminal a key was pressed; hides the pointer afterwards.
void window_send_input(const KeyOutput &out);
