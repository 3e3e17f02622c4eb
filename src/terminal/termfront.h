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

// A front end's drawing context (a device context on Windows).
struct TermDrawCtx;

struct TermFrontVtable {
    // ---- Drawing ----
    // A context to draw with, or null (then nothing is drawn this time).
    TermDrawCtx *(*get_context)(void *fe);
    void (*free_context)(void *fe, TermDrawCtx *dc);
    // Draws len cells at (x, y) in screen cells. text holds the low bytes of
    // the characters; attr carries the character page in bits 8-15 and the
    // colours and flags of the cell format in bits 16-31 (CELL_WIDE: each
    // character covers two cells; CELL_NARROW: squeeze it into one). lattr is
    // the line size (LINE_SIZE_MASK bits of the line attribute).
    void (*draw_text)(TermDrawCtx *dc, int x, int y, const char *text, int len, uint32_t attr,
                      int lattr);
    // The same for the cursor cell, len 1; the low byte of attr is the
    // cursor kind (TCUR_* plus TCUR_WRAP_PENDING).
    void (*draw_cursor)(TermDrawCtx *dc, int x, int y, const char *text, int len, uint32_t attr,
                        int lattr);
    // 2 if the font draws this UTF-16 unit two cells wide, else 1.
    int (*char_width)(TermDrawCtx *dc, int uc);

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
    // The current icon title (icon != 0) or window title; never null.
    const char *(*window_title)(void *fe, int icon);
    void (*set_title)(void *fe, const char *title);
    void (*set_icon_title)(void *fe, const char *title);

    // ---- Colours, bell, mouse ----
    // index 0-20 in the Linux console's numbering (0-15 the ANSI colours,
    // 16-20 the default and cursor colours).
    void (*palette_set)(void *fe, int index, int r, int g, int b);
    void (*palette_reset)(void *fe);
    // mode is the Beep value: 0 none, 1 default sound, 2 visual (the terminal
    // flashes itself; the front end may only signal), 3 sound file, 4 speaker.
    void (*bell)(void *fe, int mode);
    // While on, the front end passes button events for reporting.
    void (*set_raw_mouse)(void *fe, int on);

    // ---- Clipboard ----
    // text includes its terminating zero, len counts it.
    void (*write_clipboard)(void *fe, const char16_t *text, int len, int must_deselect);
    // The clipboard's UTF-16 text (without terminator), held until
    // release_clipboard; false when there is none.
    bool (*get_clipboard)(void *fe, const char16_t **text, int *len);
    void (*release_clipboard)(void *fe);
    // The front end fetches the clipboard and calls terminal_paste_clipboard.
    void (*request_paste)(void *fe);

    // ---- Clock ----
    // Milliseconds of a monotonic tick count (wraps at 2^32).
    uint32_t (*tick_ms)(void *fe);
    // The platform's caret blink interval in milliseconds.
    int (*caret_blink_ms)(void *fe);
};

// Cursor kinds in the low byte of draw_cursor's attribute word.
enum {
    TCUR_NONE = 0,
    TCUR_PASSIVE = 2,
    TCUR_ACTIVE = 4,
    TCUR_WRAP_PENDING = 1,  // added: draw at the right edge of the cell
};
