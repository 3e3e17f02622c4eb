// The operation table the terminal draws and asks through.
#include "frontend/winwindow.h"
#include "terminal/terminal.h"

#include "session/winsessionint.h"

void palette_apply_slot(int slot, int r, int g, int b);

namespace {

TermDrawCtx *fe_get_context(void *) {
    WindowState &w = wstate();
    if (!w.hwnd || w.ctx_busy)
        return nullptr;
    HDC hdc = GetDC(w.hwnd);
    if (!hdc)
        return nullptr;
    palette_realise(hdc);
    w.ctx.hdc = hdc;
    w.ctx_busy = true;
    return &w.ctx;
}

void fe_free_context(void *, TermDrawCtx *dc) {
    WindowState &w = wstate();
    if (!dc)
        return;
    SelectPalette(dc->hdc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    ReleaseDC(w.hwnd, dc->hdc);
    if (dc == &w.ctx)
        w.ctx_busy = false;
}

void fe_set_caret(void *, int x, int y) { window_set_caret(x, y); }

void fe_set_scrollbar(void *, int total, int start, int page) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    if (!w.hwnd)
        return;
    if (window_is_full_screen() ? !cfg.ScrollBarFullScreen : !cfg.ScrollBar)
        return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = total - 1;
    si.nPage = UINT(page);
    si.nPos = start;
    SetScrollInfo(w.hwnd, SB_VERT, &si, TRUE);
}

void fe_request_resize(void *, int columns, int rows) { window_request_resize(columns, rows); }

void fe_set_minimised(void *, int minimised) {
    HWND hwnd = wstate().hwnd;
    if (!hwnd)
        return;
    if (IsIconic(hwnd)) {
        if (!minimised)
            ShowWindow(hwnd, SW_RESTORE);
    } else if (minimised) {
        ShowWindow(hwnd, SW_MINIMIZE);
    }
}

void fe_move_window(void *, int x, int y) {
    HWND hwnd = wstate().hwnd;
    int lock = wcfg().LockSize;
    if (!hwnd || lock == RESIZE_DISABLED || lock == RESIZE_FONT || IsZoomed(hwnd))
        return;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void fe_set_zorder(void *, int top) {
    HWND hwnd = wstate().hwnd;
    if (!hwnd || wcfg().AlwaysOnTop)
        return;
    SetWindowPos(hwnd, top ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void fe_refresh_window(void *) {
    if (HWND hwnd = wstate().hwnd)
        InvalidateRect(hwnd, nullptr, TRUE);
}

void fe_set_maximised(void *, int maximised) {
    HWND hwnd = wstate().hwnd;
    if (!hwnd)
        return;
    if (IsZoomed(hwnd)) {
        if (!maximised)
            ShowWindow(hwnd, SW_RESTORE);
    } else if (maximised) {
        ShowWindow(hwnd, SW_MAXIMIZE);
    }
}

int fe_is_minimised(void *) { return window_is_minimised() ? 1 : 0; }

void fe_get_window_pos(void *, int *x, int *y) {
    RECT r{};
    if (HWND hwnd = wstate().hwnd)
        GetWindowRect(hwnd, &r);
    *x = r.left;
    *y = r.top;
}

void fe_get_window_pixels(void *, int *width, int *height) {
    RECT r{};
    if (HWND hwnd = wstate().hwnd)
        GetWindowRect(hwnd, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

const char *fe_window_title(void *, int icon) { return window_current_title(icon != 0); }
void fe_set_title(void *, const char *title) { set_window_title(title); }
void fe_set_icon_title(void *, const char *title) { set_icon_title(title); }

void fe_palette_set(void *, int index, int r, int g, int b) {
    int slot = palette_slot_of_index(index);
    if (slot < 0)
        return;
    palette_apply_slot(slot, r, g, b);
    if (slot >= 18)
        palette_apply_slot(slot + 1, r, g, b);
    WindowState &w = wstate();
    if (w.palette && w.hwnd) {
        HDC hdc = GetDC(w.hwnd);
        palette_realise(hdc);
        ReleaseDC(w.hwnd, hdc);
    }
}

void fe_palette_reset(void *) {
    palette_build();
    // The window's own drawing picks the colours up on the next paint.
    if (HWND hwnd = wstate().hwnd)
        InvalidateRect(hwnd, nullptr, FALSE);
}

void fe_bell(void *, int mode) { window_bell(mode); }
void fe_set_raw_mouse(void *, int on) { window_set_raw_mouse(on != 0); }

void fe_write_clipboard(void *, const char16_t *text, int len, int must_deselect) {
    window_write_clipboard(text, len, must_deselect);
}
bool fe_get_clipboard(void *, const char16_t **text, int *len) { return window_get_clipboard(text, len); }
void fe_release_clipboard(void *) { window_release_clipboard(); }
void fe_request_paste(void *) {
    if (Terminal *term = session().terminal)
        terminal_paste_clipboard(term);
}

uint32_t fe_tick_ms(void *) { return GetTickCount(); }
int fe_caret_blink_ms(void *) {
    UINT t = GetCaretBlinkTime();
    return t == INFINITE || t == 0 ? 500 : int(t);
}

const TermFrontVtable window_vtable = {
    fe_get_context,    fe_free_context,     window_draw_text,   window_draw_cursor,
    window_char_width, fe_set_caret,        fe_set_scrollbar,   fe_request_resize,
    fe_set_minimised,  fe_move_window,      fe_set_zorder,      fe_refresh_window,
    fe_set_maximised,  fe_is_minimised,     fe_get_window_pos,  fe_get_window_pixels,
    fe_window_title,   fe_set_title,        fe_set_icon_title,  fe_palette_set,
    fe_palette_reset,  fe_bell,             fe_set_raw_mouse,   fe_write_clipboard,
    fe_get_clipboard,  fe_release_clipboard, fe_request_paste,  fe_tick_ms,
    fe_caret_blink_ms,
};

}  // namespace

const TermFrontVtable *window_term_front() { return &window_vtable; }
void *window_term_front_ctx() { return &wstate(); }

// The session core keeps the copies that set_window_title and set_icon_title
// store.
const char *window_current_title(bool icon) {
    const SessionTitles &t = session_titles();
    return icon ? t.icon_title.c_str() : t.window_title.c_str();
}
