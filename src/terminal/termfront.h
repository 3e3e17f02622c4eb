// What the terminal asks of the window it is shown in: drawing runs of
// cells and the cursor, measuring characters, the caret and scroll bar,
// window requests from the remote side, titles, palette, bell, raw mouse
// mode, the clipboard and the clock. The Windows terminal window implements
// it; the headless front end (headless_term.h) implements it for tests.
//
// Every operation takes the front end's handle first, except the drawing
// operations, which take the drawing context that get_context returned.
#pragma once

#include <cstdint>

#include "terminal/cells.h"

// A front end's drawing context (a device context on Windows).
struct TermDrawCtx;

// How a run of cells is to be drawn, beyond its cells' attribute.
inline constexpr uint32_t DRAW_WIDE = 0x01;       // each character covers two cells
inline constexpr uint32_t DRAW_NARROW = 0x02;     // the font draws it two wide: squeeze it into one
inline constexpr uint32_t DRAW_FONT_OEM = 0x04;   // the characters are bytes of the font's OEM code page
inline constexpr uint32_t DRAW_FONT_ANSI = 0x08;  // ... of the font's ANSI code page
inline constexpr uint32_t DRAW_INVALID = 0x80;    // (the display copy only: redraw this cell)

struct TermRunAttr {
    CellAttr attr;   // colours and rendition, with reverse toggled for selection
    uint32_t draw;   // DRAW_*
};

// The attribute of copied text from UTF-16 unit `start` on.
struct TermClipRun {
    int start;
    CellAttr attr;
};

struct TermFrontVtable {
    // ---- Drawing ----
    // A context to draw with, or null (then nothing is drawn this time).
    TermDrawCtx *(*get_context)(void *fe);
    void (*free_context)(void *fe, TermDrawCtx *dc);
    // Draws len cells (2 len with DRAW_WIDE) at (x, y) in screen cells.
    // text holds one character per cell: a Unicode code point, or with
    // DRAW_FONT_* a byte of the font. marks, when not null, holds each
    // character's combining marks. Invisible text arrives as spaces. lattr is
    // the line size (LINE_SIZE_MASK bits of the line attribute).
    void (*draw_text)(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks,
                      int len, const TermRunAttr &attr, int lattr);
    // The cursor cell (len 1) drawn with the cursor of `kind` (TCUR_* plus
    // TCUR_WRAP_PENDING).
    void (*draw_cursor)(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks,
                        int len, const TermRunAttr &attr, int lattr, int kind);
    // 2 if the font draws this character (a byte with DRAW_FONT_* in draw)
    // two cells wide, else 1.
    int (*char_width)(TermDrawCtx *dc, uint32_t ch, uint32_t draw);

    // ---- Geometry and view ----
    // Places the platform caret (input methods follow it) while focused.
    void (*set_caret)(void *fe, int x, int y);
    void (*set_scrollbar)(void *fe, int total, int start, int page);
    // The window may or may not comply; a real size change comes back
    // through terminal_set_size.
    void (*request_resize)(void *fe, int columns, int rows);

    // ---- Window requests from the remote side ----
    void (*set_minimised)(void *fe, int minimised);
    void (*move_window)(void *fe, int x, int y);
    void (*set_zorder)(void *fe, int top);
    void (*refresh_window)(void *fe);
    void (*set_maximised)(void *fe, int maximised);
    int (*is_minimised)(void *fe);
    void (*get_window_pos)(void *fe, int *x, int *y);
    void (*get_window_pixels)(void *fe, int *width, int *height);
    // The size of a character cell and of the whole screen (the desktop)
    // in pixels; may be null.
    void (*get_cell_pixels)(void *fe, int *width, int *height);
    void (*get_screen_pixels)(void *fe, int *width, int *height);
    // The current icon title (icon != 0) or window title; never null.
    const char *(*window_title)(void *fe, int icon);
    void (*set_title)(void *fe, const char *title);
    void (*set_icon_title)(void *fe, const char *title);

    // ---- Colours, bell, mouse ----
    // The terminal's palette (terminal_palette) changed; the whole screen is
    // drawn again at the next refresh.
    void (*palette_changed)(void *fe);
    // mode is the Beep value: 0 none, 1 default sound, 2 visual (the terminal
    // flashes itself; the front end may only signal), 3 sound file, 4 speaker.
    void (*bell)(void *fe, int mode);
    // While on, the front end passes button events for reporting.
    void (*set_raw_mouse)(void *fe, int on);

    // ---- Clipboard ----
    // text includes its terminating zero, len counts it. runs (n_runs of
    // them, in order) give the attribute of the text from each run's start
    // to the next one's.
    void (*write_clipboard)(void *fe, const char16_t *text, int len, const TermClipRun *runs,
                            int n_runs, int must_deselect);
    // The clipboard's UTF-16 text (without terminator), held until
    // release_clipboard; false when there is none.
    bool (*get_clipboard)(void *fe, const char16_t **text, int *len);
    void (*release_clipboard)(void *fe);
    // The front end fetches the clipboard and calls terminal_paste_clipboard.
    void (*request_paste)(void *fe);
    // Whether to paste text of several lines (PasteConfirm); may be null.
    bool (*confirm_paste)(void *fe, const char16_t *text, int len);

    // ---- Clock ----
    // Milliseconds of a monotonic tick count (wraps at 2^32).
    uint32_t (*tick_ms)(void *fe);
    // The platform's caret blink interval in milliseconds.
    int (*caret_blink_ms)(void *fe);
};

// Cursor kinds of draw_cursor.
enum {
    TCUR_NONE = 0,
    TCUR_PASSIVE = 2,
    TCUR_ACTIVE = 4,
    TCUR_WRAP_PENDING = 1,  // added: draw at the right edge of the cell
};
