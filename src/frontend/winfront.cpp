// The operation table the terminal draws and asks through.
#include "frontend/winwindow.h"
#include "terminal/terminal.h"

#include "session/winsessionint.h"

namespace {

// Gives the terminal one table of functions, window_vtable, through which it draws and asks about
// its window. The fe_ functions ignore their context argument and work on the single WindowState
// from wstate(). Drawing is a bracket: fe_get_context lends the one shared w.ctx, and until
// fe_free_context gives it back a second request gets null, as does one made before the window
// exists.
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

// Undoes fe_get_context: the default palette goes back in before the DC is released, so the
// window's own palette is not left selected. The busy mark is cleared only for w.ctx itself, so
// freeing some other context cannot unlock the shared one.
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
    // SIF_DISABLENOSCROLL greys the bar when there is nothing to scroll; hiding it instead would
    // change the client width.
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // The range is inclusive. With total 1000 and page 24 it runs from 0 to 999 and the thumb
    // stops at 976, where the last page starts.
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
    // SW_RESTORE is sent only to an iconic window: on a maximised one it would undo the
    // maximising.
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
    // HWND_BOTTOM would take the topmost status away from an always-on-top window, so such a
    // window ignores these requests.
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
    // Stays zero without a window, so the caller gets 0 by 0. Otherwise this is the outer size,
    // frame included.
    RECT r{};
    if (HWND hwnd = wstate().hwnd)
        GetWindowRect(hwnd, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

void fe_get_cell_pixels(void *, int *width, int *height) {
    *width = wstate().font_width;
    *height = wstate().font_height;
}

void fe_get_screen_pixels(void *, int *width, int *height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

const char *fe_window_title(void *, int icon) { return window_current_title(icon != 0); }
void fe_set_title(void *, const char *title) { set_window_title(title); }
void fe_set_icon_title(void *, const char *title) { set_icon_title(title); }

void fe_palette_changed(void *) {
    palette_update();
    if (HWND hwnd = wstate().hwnd)
        InvalidateRect(hwnd, nullptr, FALSE);
}

void fe_bell(void *, int mode) { window_bell(mode); }
void fe_set_raw_mouse(void *, int on) { window_set_raw_mouse(on != 0); }

void fe_write_clipboard(void *, const char16_t *text, int len, const TermClipRun *runs, int n_runs,
                        int must_deselect) {
    window_write_clipboard(text, len, runs, n_runs, must_deselect);
}
bool fe_get_clipboard(void *, const char16_t **text, int *len) { return window_get_clipboard(text, len); }
void fe_release_clipboard(void *) { window_release_clipboard(); }
void fe_request_paste(void *) {
    if (Terminal *term = session().terminal)
        terminal_paste_clipboard(term);
}

// PasteConfirm: text of several lines runs as several commands.
bool fe_confirm_paste(void *, const char16_t *text, int len) {
    int lines = 1;
    // Counts line ends and takes \r\n as one: in "ls\r\ncd" the \r counts, the \n after it does
    // not, and the total is 2.
    for (int i = 0; i < len; i++)
        if (text[i] == u'\r' || (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')))
            lines++;
    // A line end at the very end starts no further line: "ls\r\n" counts to 2 and comes back to 1.
    if (len > 0 && (text[len - 1] == u'\r' || text[len - 1] == u'\n'))
        lines--;
    std::string q = str_format("The clipboard holds %d lines of text. Paste them all?", lines);
    return MessageBoxA(wstate().hwnd, q.c_str(), str_format("%s Paste", appname).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
}

uint32_t fe_tick_ms(void *) { return GetTickCount(); }
int fe_caret_blink_ms(void *) {
    UINT t = GetCaretBlinkTime();
    // INFINITE means that blinking is turned off and 0 that the query failed; both give 500, so
    // the caller gets a usable period.
    return t == INFINITE || t == 0 ? 500 : int(t);
}

// The entries must keep the order of the fields in TermFrontVtable, as C++ requires of designated
// initialisers.
const TermFrontVtable window_vtable = {
    .get_context = fe_get_context,
    .free_context = fe_free_context,
    .draw_text = window_draw_text,
    .draw_cursor = window_draw_cursor,
    .char_width = window_char_width,
    .set_caret = fe_set_caret,
    .set_scrollbar = fe_set_scrollbar,
    .request_resize = fe_request_resize,
    .set_minimised = fe_set_minimised,
    .move_window = fe_move_window,
    .set_zorder = fe_set_zorder,
    .refresh_window = fe_refresh_window,
    .set_maximised = fe_set_maximised,
    .is_minimised = fe_is_minimised,
    .get_window_pos = fe_get_window_pos,
    .get_window_pixels = fe_get_window_pixels,
    .get_cell_pixels = fe_get_cell_pixels,
    .get_screen_pixels = fe_get_screen_pixels,
    .window_title = fe_window_title,
    .set_title = fe_set_title,
    .set_icon_title = fe_set_icon_title,
    .palette_changed = fe_palette_changed,
    .bell = fe_bell,
    .set_raw_mouse = fe_set_raw_mouse,
    .write_clipboard = fe_write_clipboard,
    .get_clipboard = fe_get_clipboard,
    .release_clipboard = fe_release_clipboard,
    .request_paste = fe_request_paste,
    .confirm_paste = fe_confirm_paste,
    .tick_ms = fe_tick_ms,
    .caret_blink_ms = fe_caret_blink_ms,
};

}  // namespace

const TermFrontVtable *window_term_front() { return &window_vtable; }
void *window_term_front_ctx() { return &wstate(); }

// The session core keeps the copies that set_window_title and set_icon_title
// store.
const char *window_current_title(bool icon) {
    // The pointer returned refers into the stored title, so a caller must not keep it across a
    // change of title.
    const SessionTitles &t = session_titles();
    return icon ? t.icon_title.c_str() : t.window_title.c_str();
}
