// The terminal window: creation, the window procedure, painting, focus,
// the scroll bar, every resize path, full screen, reconfiguration and the
// background picture.
#include "frontend/winwindow.h"

#include <imm.h>

#include <algorithm>
#include <cstring>

#include "terminal/terminal.h"

namespace {
// Owns the terminal window and keeps three sizes in step: the client area, the font cell and the
// terminal's rows and columns. window_proc offers each message to the keyboard and mouse handlers,
// then acts on it or passes it to DefWindowProcW. LockSize decides which size gives way;
// on_sizing, on_size and window_fit carry that out. They share one WindowState, where extra_width
// and extra_height hold the pixels around the text and the offsets say where the text begins.
WindowState the_window;

const wchar_t *class_name() {
    static std::wstring name;
    if (name.empty()) {
        for (const char *p = appname; *p; p++)
            name.push_back(wchar_t(*p));
    }
    return name.c_str();
}

LONG_PTR style_of(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

// The work area leaves out the taskbar; if the query fails, the whole primary screen is used.
void desktop_client(RECT *r) {
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, r, 0)) {
        r->left = r->top = 0;
        r->right = GetSystemMetrics(SM_CXSCREEN);
        r->bottom = GetSystemMetrics(SM_CYSCREEN);
    }
}

void client_size(HWND hwnd, int *w, int *h) {
    RECT cr;
    GetClientRect(hwnd, &cr);
    *w = cr.right - cr.left;
    *h = cr.bottom - cr.top;
}

// What surrounds the client area, including a scroll bar or sunken edge: an outer size of 820 by
// 640 and a client area of 800 by 600 give 20 and 40. It holds only for the present style, so
// measure again after a change.
void window_frame(HWND hwnd, int *fw, int *fh) {
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    *fw = (wr.right - wr.left) - (cr.right - cr.left);
    *fh = (wr.bottom - wr.top) - (cr.bottom - cr.top);
}

// SetWindowPos of our own: the WM_SIZE it sends is not a user's resize.
void set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WindowState &w = wstate();
    // A counter, not a flag: SetWindowPos sends WM_SIZE before it returns, and the handler may
    // come back here through window_fit. The count stays above zero until the outermost call is
    // done.
    w.own_resize++;
    SetWindowPos(hwnd, after, x, y, cx, cy, flags);
    w.own_resize--;
}

// With a 10 by 20 font, 80 by 24 cells and extras of 20 and 40 this asks for 820 by 520. The
// extras must already match the present frame, or the client area comes out wrong.
void resize_window_to_cells(HWND hwnd, UINT extra_flags) {
    WindowState &w = wstate();
    int rows, cols;
    window_term_size(&rows, &cols);
    set_window_pos(hwnd, nullptr, 0, 0, w.extra_width + w.font_width * cols,
                   w.extra_height + w.font_height * rows, SWP_NOMOVE | SWP_NOZORDER | extra_flags);
}

void invalidate(HWND hwnd, bool erase = true) { InvalidateRect(hwnd, nullptr, erase); }

void set_scroll_visible(LONG_PTR &style, bool on) {
    if (on)
        style |= WS_VSCROLL;
    else
        style &= ~LONG_PTR(WS_VSCROLL);
}

bool scrollbar_wanted() {
    return window_is_full_screen() ? wcfg().ScrollBarFullScreen != 0 : wcfg().ScrollBar != 0;
}

void enter_full_screen() {
    WindowState &w = wstate();
    HWND hwnd = w.hwnd;
    if (!IsZoomed(hwnd) || window_is_full_screen())
        return;
    LONG_PTR style = style_of(hwnd);
    style &= ~LONG_PTR(WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_VSCROLL);
    if (wcfg().ScrollBarFullScreen)
        style |= WS_VSCROLL;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    RECT d;
    desktop_client(&d);
    // SWP_FRAMECHANGED makes Windows work out the frame again; SetWindowLongPtrW alone leaves the
    // old one in place.
    set_window_pos(hwnd, HWND_TOP, d.left, d.top, d.right - d.left, d.bottom - d.top, SWP_FRAMECHANGED);
    HMENU m = session().system_menu;
    if (m)
        CheckMenuItem(m, IDM_FULL_SCREEN, MF_CHECKED);
    if (session().context_menu)
        CheckMenuItem(session().context_menu, IDM_FULL_SCREEN, MF_CHECKED);
}

// on_size calls this for each SIZE_RESTORED, full screen or not, so it must leave a window alone
// whose style is already right.
void leave_full_screen() {
    HWND hwnd = wstate().hwnd;
    LONG_PTR old = style_of(hwnd), style = old;
    style |= WS_CAPTION | WS_BORDER;
    if (wcfg().LockSize != RESIZE_DISABLED)
        style |= WS_THICKFRAME;
    set_scroll_visible(style, wcfg().ScrollBar != 0);
    // A frame change can send another WM_SIZE and lead back here; that second call finds nothing
    // to change, and so it ends.
    if (style != old) {
        SetWindowLongPtrW(hwnd, GWL_STYLE, style);
        set_window_pos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    if (session().system_menu)
        CheckMenuItem(session().system_menu, IDM_FULL_SCREEN, MF_UNCHECKED);
    if (session().context_menu)
        CheckMenuItem(session().context_menu, IDM_FULL_SCREEN, MF_UNCHECKED);
}

// Repaints in two parts: the terminal redraws the cells that the update rectangle touches, then
// the margin around them is filled. The DC goes in a local TermDrawCtx, so the shared one that
// fe_get_context lends is not taken.
void paint(HWND hwnd) {
    WindowState &w = wstate();
    // Hiding nests, so this must be paired with the ShowCaret at the end.
    HideCaret(hwnd);
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    palette_realise(hdc);
    int rows, cols;
    window_term_size(&rows, &cols);
    if (Terminal *term = session().terminal) {
        // Cells covered by the update rectangle: one inside the border
        // starts left of or above the text and must not give negative cells.
        SizeRect px{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        SizeRect cells;
        if (sizing_paint_cells(px, w.offset_width, w.offset_height, w.font_width, w.font_height, rows,
                               cols, &cells)) {
            TermDrawCtx ctx{hdc};
            terminal_repaint_area(term, &ctx, cells.left, cells.top, cells.right, cells.bottom, 1);
        }
    }
    RECT text{w.offset_width, w.offset_height, w.offset_width + w.font_width * cols,
              w.offset_height + w.font_height * rows};
    const RECT &u = ps.rcPaint;
    if (ps.fErase || u.left < text.left || u.top < text.top || u.right > text.right ||
        u.bottom > text.bottom) {
        // The margins: the update rectangle minus the text area.
        HRGN all = CreateRectRgnIndirect(&u);
        HRGN txt = CreateRectRgnIndirect(&text);
        // RGN_DIFF keeps only what lies outside the text, so the fill cannot paint over the cells
        // just drawn.
        CombineRgn(all, all, txt, RGN_DIFF);
        HBRUSH brush = CreateSolidBrush(window_colour(window_default_bg()));
        FillRgn(hdc, all, brush);
        DeleteObject(brush);
        DeleteObject(txt);
        DeleteObject(all);
    }
    SelectPalette(hdc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    EndPaint(hwnd, &ps);
    ShowCaret(hwnd);
}

// In terminal_scroll_view the middle argument picks the starting point: 0 moves by lines from the
// present view, 1 counts from the top and -1 from the bottom. send_key_result sends its scrolling
// keys here too.
void on_vscroll(HWND hwnd, WPARAM wp) {
    Terminal *term = session().terminal;
    if (!term)
        return;
    int rows, cols;
    window_term_size(&rows, &cols);
    switch (LOWORD(wp)) {
    case SB_BOTTOM: terminal_scroll_view(term, -1, 0); break;
    case SB_TOP: terminal_scroll_view(term, +1, 0); break;
    case SB_LINEDOWN: terminal_scroll_view(term, 0, +1); break;
    case SB_LINEUP: terminal_scroll_view(term, 0, -1); break;
    case SB_PAGEDOWN: terminal_scroll_view(term, 0, +rows / 2); break;
    case SB_PAGEUP: terminal_scroll_view(term, 0, -rows / 2); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        int pos = HIWORD(wp);
        if (GetScrollInfo(hwnd, SB_VERT, &si))
            pos = si.nTrackPos;  // not limited to 16 bits
        terminal_scroll_view(term, 1, pos);
        break;
    }
    default: break;
    }
}

bool alt_down() { return (GetKeyState(VK_MENU) & 0x8000) != 0; }

// WM_SIZING: snap the dragged rectangle to cells.
bool on_sizing(HWND hwnd, WPARAM edge, RECT *r) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    int edges = 0;
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) edges |= EDGE_LEFT;
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT) edges |= EDGE_TOP;
    int width = r->right - r->left, height = r->bottom - r->top;
    SizeRect sr{r->left, r->top, r->right, r->bottom};
    bool changed;
    // Here the rows and columns follow the drag; under RESIZE_FONT, or with Alt held down, the
    // font does. on_size makes the same choice for each WM_SIZE of the drag, so the two tests must
    // agree.
    if (cfg.LockSize != RESIZE_FONT && !alt_down()) {
        int cols = sizing_cells(width, w.extra_width, w.font_width);
        int rows = sizing_cells(height, w.extra_height, w.font_height);
        sizetip_update(hwnd, cols, rows);
        changed = sizing_snap(sr, edges, w.extra_width, w.extra_height, w.font_width,
                              w.font_height, cols, rows);
        if (cfg.LockSize == RESIZE_EITHER && w.sizing_first) {
            w.sizing_first = false;
            int trows, tcols;
            window_term_size(&trows, &tcols);
            if (wcfg().TermHeight != trows || wcfg().TermWidth != tcols) {
                wcfg().TermHeight = trows;
                wcfg().TermWidth = tcols;
                w.need_backend_resize = true;
                invalidate(hwnd);
            }
        }
    } else {
        // The text area becomes a whole multiple of the terminal's size.
        int rows, cols;
        window_term_size(&rows, &cols);
        int fw, fh;
        window_frame(hwnd, &fw, &fh);
        int border = cfg.WindowBorder;
        // With a width of 1000, a frame of 20, a border of 1 and 80 columns, 978 / 80 gives cells
        // 12 pixels wide. The lower limits of 1 rule out empty cells and division by zero.
        int cell_w = std::max(1, (width - fw - 2 * border) / std::max(cols, 1));
        int cell_h = std::max(1, (height - fh - 2 * border) / std::max(rows, 1));
        changed = sizing_snap(sr, edges, fw + 2 * border, fh + 2 * border, cell_w, cell_h, cols, rows);
    }
    r->left = sr.left;
    r->top = sr.top;
    r->right = sr.right;
    r->bottom = sr.bottom;
    return changed;
}

// A size the window was given from outside while no size-move loop runs:
// a window manager lets the user drag the frame itself, and Windows' loop
// with its WM_ENTERSIZEMOVE never starts. The terminal takes the rows and
// columns the client area holds now; the window keeps the size it was given
// (resizing it back would fight the window manager's drag), and the margin
// left over is painted as background.
void follow_outside_resize(HWND hwnd, int width, int height) {
    WindowState &w = wstate();
    Config &cfg = wcfg();
    const int border = cfg.WindowBorder;
    // Only whole cells count: a client width of 805 with a border of 1 and 8-pixel cells gives 803
    // / 8 = 100 columns and leaves 3 pixels. At least one row and one column remain.
    int rows = std::max(1, (height - 2 * border) / w.font_height);
    int cols = std::max(1, (width - 2 * border) / w.font_width);
    int fw, fh;
    window_frame(hwnd, &fw, &fh);
    w.offset_width = w.offset_height = border;
    w.extra_width = fw + 2 * border;
    w.extra_height = fh + 2 * border;
    int cur_rows, cur_cols;
    window_term_size(&cur_rows, &cur_cols);
    // Many steps of a drag stay within one cell, so the terminal is told only of a real change;
    // the repaint is needed each time, as the margin has changed.
    if (rows != cur_rows || cols != cur_cols) {
        cfg.TermHeight = rows;
        cfg.TermWidth = cols;
        window_term_set_size(rows, cols);
    }
    invalidate(hwnd);
}

// Titles and the full-screen style are settled first. Then a change outside a size-move loop is
// sorted into maximising, restoring, a resize from outside or one to be undone, while a step
// inside the loop notes the new size for WM_EXITSIZEMOVE or refits the text.
void on_size(HWND hwnd, WPARAM type, LPARAM lp) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    if (type == SIZE_MINIMIZED) {
        SetWindowTextA(hwnd, window_current_title(!cfg.WinNameAlways));
    } else if (type == SIZE_RESTORED || type == SIZE_MAXIMIZED) {
        SetWindowTextA(hwnd, window_current_title(false));
    }
    if (type == SIZE_RESTORED) {
        leave_full_screen();
    } else if (type == SIZE_MAXIMIZED && w.fullscreen_on_maximise) {
        // Cleared before entering, because enter_full_screen resizes the window and can come back
        // to on_size while it is still running.
        w.fullscreen_on_maximise = false;
        enter_full_screen();
    }

    int width = LOWORD(lp), height = HIWORD(lp);
    if (cfg.LockSize == RESIZE_DISABLED) {
        window_fit(-1);
    } else if (!w.resizing) {
        // The size before maximising is kept so that restoring can bring it back. was_zoomed lets
        // this happen once, or a further SIZE_MAXIMIZED would overwrite it with the maximised
        // size.
        if (type == SIZE_MAXIMIZED && !w.was_zoomed) {
            w.was_zoomed = true;
            window_term_size(&w.prev_rows, &w.prev_cols);
            if (cfg.LockSize == RESIZE_TERM) {
                int rows = std::max(1, height / w.font_height);
                int cols = std::max(1, width / w.font_width);
                window_term_set_size(rows, cols);
            }
            window_fit(0);
        } else if (type == SIZE_RESTORED && w.was_zoomed) {
            w.was_zoomed = false;
            if (cfg.LockSize == RESIZE_TERM)
                window_term_set_size(w.prev_rows, w.prev_cols);
            // Fonts made for the maximised window must not outlive it: level 2 makes them anew,
            // while under RESIZE_FONT level 0 picks them from the restored client area.
            window_fit(cfg.LockSize == RESIZE_FONT ? 0 : 2);
        } else if (type != SIZE_MINIMIZED) {
            // (While the window is being created its metrics are not known.)
            bool user = w.hwnd == hwnd && w.own_resize == 0 && type == SIZE_RESTORED &&
                        (cfg.LockSize == RESIZE_TERM || cfg.LockSize == RESIZE_EITHER);
            if (user)
                follow_outside_resize(hwnd, width, height);
            else
                window_fit(-1);
        }
    } else {
        // The terminal is not resized at each step; the size waits in the configuration until the
        // drag ends.
        if (cfg.LockSize != RESIZE_FONT && !alt_down()) {
            w.need_backend_resize = true;
            wcfg().TermHeight = std::max(1, (height - 2 * cfg.WindowBorder) / w.font_height);
            wcfg().TermWidth = std::max(1, (width - 2 * cfg.WindowBorder) / w.font_width);
        } else {
            window_fit(0);
        }
    }
    if (session().terminal) {
        // The caret follows the cursor at the next refresh.
        w.caret_x = w.caret_y = -1;
    }
}

// The keyboard and mouse handlers come first and end a message by returning true. In the switch a
// return finishes the message, while a break hands it on to DefWindowProcW as well.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WindowState &w = wstate();
    LRESULT result = 0;
    if (window_key_message(hwnd, msg, wp, lp, &result))
        return result;
    if (window_mouse_message(hwnd, msg, wp, lp, &result))
        return result;
    Terminal *term = session().terminal;

    switch (msg) {
    case WM_TIMER:
        if (wp == TIMER_ID) {
            session_timer();
            return 0;
        }
        break;
    case WM_CREATE:
        break;
    case WM_CLOSE:
        show_mouse_pointer(true);
        // The window goes only if the session agrees. Returning 0 either way keeps DefWindowProcW
        // from destroying it regardless.
        if (session_close_request(hwnd))
            DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        show_mouse_pointer(true);
        session_window_destroyed();
        return 0;
    case WM_COMMAND:
    case WM_SYSCOMMAND: {
        // Windows uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off.
        // The IDM_ values compared here must therefore be multiples of 16.
        UINT cmd = UINT(wp) & ~0xFu;
        if (cmd == IDM_FULL_SCREEN) {
            window_toggle_full_screen();
            break;
        }
        if (cmd == IDM_BACKGROUND) {
            window_background_set(!w.bg_on);
            break;
        }
        if (cmd == IDM_FIND) {
            window_find_open();
            break;
        }
        session_command(hwnd, wp, lp);
        break;
    }
    case MSG_NETWORK_EVENT:
        session_network_message(wp, lp);
        return 0;
    case MSG_AGENT_CALLBACK:
        session_agent_callback(lp);
        return 0;
    case MSG_FULLSCREEN_ON_MAXIMISE:
        w.fullscreen_on_maximise = true;
        ShowWindow(hwnd, SW_MAXIMIZE);
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // painting covers everything
    case WM_SETFOCUS:
        w.has_focus = true;
        if (term)
            terminal_set_focus(term, 1);
        // The caret is one resource shared by the windows of a thread, so it is made on gaining
        // the focus and destroyed on losing it.
        CreateCaret(hwnd, w.caret_bitmap, w.font_width, w.font_height);
        ShowCaret(hwnd);
        bell_flash(0);
        w.keys.compose_state = 0;
        if (term) {
            terminal_process_input(term);
            terminal_refresh(term);
        }
        break;
    case WM_KILLFOCUS:
        show_mouse_pointer(true);
        w.has_focus = false;
        if (term)
            terminal_set_focus(term, 0);
        DestroyCaret();
        // Marks the position as unknown, so that window_set_caret places the new caret even if the
        // cursor has not moved.
        w.caret_x = w.caret_y = -1;
        if (term)
            terminal_refresh(term);
        break;
    case WM_ENTERSIZEMOVE:
        sizetip_enable(true);
        w.resizing = true;
        w.need_backend_resize = false;
        w.sizing_first = true;
        break;
    case WM_EXITSIZEMOVE:
        sizetip_enable(false);
        w.resizing = false;
        // Applies the size noted during the drag in one go. The terminal must change before
        // window_fit(1), which sizes the window to the terminal's rows and columns.
        if (w.need_backend_resize) {
            w.need_backend_resize = false;
            window_term_set_size(wcfg().TermHeight, wcfg().TermWidth);
            window_fit(1);
            invalidate(hwnd);
        }
        break;
    case WM_SIZING:
        return on_sizing(hwnd, wp, reinterpret_cast<RECT *>(lp)) ? TRUE : FALSE;
    case WM_SIZE:
        on_size(hwnd, wp, lp);
        return 0;
    case WM_MOVE:
        if (w.bg_on)
            invalidate(hwnd, false);  // the picture is anchored to the screen
        break;
    case WM_VSCROLL:
        on_vscroll(hwnd, wp);
        break;
    case WM_SYSCOLORCHANGE:
        if (wcfg().UseSystemColours) {
            palette_build();
            if (term)
                terminal_repaint_area(term, nullptr, 0, 0, 10000, 10000, 0);
            invalidate(hwnd);
        }
        break;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
        // Realising our own palette sends this message too; answering it would realise the palette
        // again, without end.
        if (msg == WM_PALETTECHANGED && HWND(wp) == hwnd)
            break;
        if (w.palette) {
            HDC hdc = GetDC(hwnd);
            palette_realise(hdc);
            ReleaseDC(hwnd, hdc);
            invalidate(hwnd, false);
        }
        break;
    case MSG_IGNORE_CLIPBOARD:
        w.ignore_clip = wp != 0;
        return 0;
    case WM_DESTROYCLIPBOARD:
        // Emptying the clipboard sends this to its owner, even when the owner does it. ignore_clip
        // spares the selection in that case and is used up by one message.
        if (!w.ignore_clip && term)
            terminal_clear_selection(term);
        w.ignore_clip = false;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

WindowState &wstate() { return the_window; }
Config &wcfg() { return session().config; }

// The terminal's own size wins; the configured one serves before there is a terminal or while it
// has no size. Both results are at least 1, so callers can divide by them.
void window_term_size(int *rows, int *cols) {
    if (Terminal *term = session().terminal) {
        TerminalModes m = terminal_modes(term);
        if (m.rows > 0 && m.columns > 0) {
            *rows = m.rows;
            *cols = m.columns;
            return;
        }
    }
    *rows = std::max(1, wcfg().TermHeight);
    *cols = std::max(1, wcfg().TermWidth);
}

void window_term_set_size(int rows, int cols) {
    if (Terminal *term = session().terminal)
        terminal_set_size(term, rows, cols, wcfg().ScrollbackLines);
}

// The window is made with a provisional size, because its frame can be measured only once it
// exists, and is then resized to fit its cells. It stays hidden until window_show. Returns null if
// the class or the window cannot be made.
HWND window_create(HINSTANCE instance, int show) {
    WindowState &w = wstate();
    Config &cfg = wcfg();
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        // Without CS_DBLCLKS a quick second press arrives as an ordinary button-down, and
        // mouse_click_action does the counting.
        wc.style = 0;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(200));
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
        wc.hbrBackground = nullptr;
        wc.lpszClassName = class_name();
        if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
        registered = true;
    }

    palette_build();
    // Provisional figures for the first size: 80 by 24 cells ask for 825 by 508, cut to the work
    // area. The extras are measured properly below.
    w.font_width = 10;
    w.font_height = 20;
    w.extra_width = 25;
    w.extra_height = 28;
    window_term_set_size(cfg.TermHeight, cfg.TermWidth);
    int rows, cols;
    window_term_size(&rows, &cols);

    RECT d;
    desktop_client(&d);
    int width = std::min<int>(w.extra_width + w.font_width * cols, d.right - d.left);
    int height = std::min<int>(w.extra_height + w.font_height * rows, d.bottom - d.top);

    DWORD style = WS_OVERLAPPEDWINDOW;
    if (cfg.ScrollBar)
        style |= WS_VSCROLL;
    if (cfg.LockSize == RESIZE_DISABLED)
        style &= ~DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX);
    DWORD exstyle = 0;
    if (cfg.AlwaysOnTop)
        exstyle |= WS_EX_TOPMOST;
    if (cfg.SunkenEdge)
        exstyle |= WS_EX_CLIENTEDGE;

    HWND hwnd = CreateWindowExW(exstyle, class_name(), class_name(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, width, height, nullptr, nullptr, instance, nullptr);
    if (!hwnd)
        return nullptr;
    // Until now w.hwnd was null, so a WM_SIZE sent during creation found window_fit returning at
    // once.
    w.hwnd = hwnd;
    session().window = hwnd;
    (void)show;

    fonts_create(0, 0);
    window_keyboard_init();

    w.offset_width = w.offset_height = cfg.WindowBorder;
    int fw, fh;
    window_frame(hwnd, &fw, &fh);
    w.extra_width = fw + 2 * cfg.WindowBorder;
    w.extra_height = fh + 2 * cfg.WindowBorder;
    resize_window_to_cells(hwnd, SWP_NOREDRAW);

    // An invisible caret: it only tells input methods where the cursor is.
    std::vector<unsigned char> bits(size_t((w.font_width + 15) / 16 * 2) * size_t(w.font_height), 0);
    // Bitmap rows are padded to 16 bits: a 9-pixel cell takes (9 + 15) / 16 * 2 = 2 bytes a row, a
    // 17-pixel one 4. The caret is drawn by inverting, so zero bits show nothing.
    w.caret_bitmap = CreateBitmap(w.font_width, w.font_height, 1, 1, bits.data());
    CreateCaret(hwnd, w.caret_bitmap, w.font_width, w.font_height);

    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = rows - 1;
    si.nPage = UINT(rows);
    si.nPos = 0;
    SetScrollInfo(hwnd, SB_VERT, &si, FALSE);

    w.double_click_ms = GetDoubleClickTime();
    OSVERSIONINFOA ver{};
    ver.dwOSVersionInfoSize = sizeof ver;
    // On the Windows 9x line and on NT before version 4 the wheel may be reported by this
    // registered message instead of WM_MOUSEWHEEL; window_mouse_message looks for both.
    if (GetVersionExA(&ver) && (ver.dwMajorVersion < 4 ||
                                (ver.dwMajorVersion == 4 && ver.dwPlatformId != VER_PLATFORM_WIN32_NT)))
        w.wheel_message = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    return hwnd;
}

void window_show(int show) {
    WindowState &w = wstate();
    ShowWindow(w.hwnd, show);
    SetForegroundWindow(w.hwnd);
    window_background_set(true);
    // The logical palette, on a palette display when asked for.
    palette_build();
    UpdateWindow(w.hwnd);
}

void window_palette_init() { palette_build(); }

// Fits the window and the terminal to each other (see the levels in the
// header of the resize logic: -1 unexpected, 0 checked, 1 re-fit, 2 fonts).
void window_fit(int level) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    HWND hwnd = w.hwnd;
    if (!hwnd)
        return;
    if (cfg.LockSize == RESIZE_DISABLED)
        level = 2;
    if (level == 2) {
        fonts_delete();
        fonts_create(0, 0);
    }
    int cw, ch;
    client_size(hwnd, &cw, &ch);
    if (cw == 0 || ch == 0)
        return;  // minimised
    int rows, cols;
    window_term_size(&rows, &cols);

    if (level == 0) {
        // Level 0 centres the text: a client width of 805 and 100 columns of 8 pixels leave 5, so
        // the text starts at 5 / 2 = 2.
        int ow = (cw - w.font_width * cols) / 2, oh = (ch - w.font_height * rows) / 2;
        if (ow != w.offset_width || oh != w.offset_height) {
            w.offset_width = std::max(0, ow);
            w.offset_height = std::max(0, oh);
            invalidate(hwnd);
        }
    }

    int fw, fh;
    window_frame(hwnd, &fw, &fh);
    // A maximised window keeps its size, so something else gives way: the rows and columns under
    // RESIZE_TERM, otherwise the font. Pixels left over are split between the two sides.
    if (IsZoomed(hwnd)) {
        w.extra_width = fw;
        w.extra_height = fh;
        if (cfg.LockSize != RESIZE_TERM) {
            if (w.font_width != cw / cols || w.font_height != ch / rows) {
                fonts_delete();
                fonts_create(cw / cols, ch / rows);
            }
        } else if (w.font_width * cols != cw || w.font_height * rows != ch) {
            int nr = std::max(1, ch / w.font_height), nc = std::max(1, cw / w.font_width);
            if (nr != rows || nc != cols)
                window_term_set_size(nr, nc);
            window_term_size(&rows, &cols);
        }
        w.offset_width = std::max(0, (cw - w.font_width * cols) / 2);
        w.offset_height = std::max(0, (ch - w.font_height * rows) / 2);
        invalidate(hwnd);
        return;
    }

    const int border = cfg.WindowBorder;
    // Levels 1 and 2 keep the cells and fit the window round them. The frame was measured again
    // just above, because a style change may have altered it.
    if (level >= 1) {
        w.offset_width = w.offset_height = border;
        w.extra_width = fw + 2 * border;
        w.extra_height = fh + 2 * border;
        if (cw != w.font_width * cols + 2 * border || ch != w.font_height * rows + 2 * border)
            resize_window_to_cells(hwnd, 0);
        invalidate(hwnd);
        return;
    }

    // The window follows the cells here too, but only as far as the desktop allows: beyond that
    // RESIZE_EITHER shrinks the font and RESIZE_TERM drops rows or columns.
    if (cfg.LockSize == RESIZE_TERM || (cfg.LockSize == RESIZE_EITHER && level == -1)) {
        w.offset_width = w.offset_height = border;
        w.extra_width = fw + 2 * border;
        w.extra_height = fh + 2 * border;
        if (cw != w.font_width * cols + 2 * border || ch != w.font_height * rows + 2 * border) {
            RECT d;
            desktop_client(&d);
            int fit_cols = std::max(1, (int(d.right - d.left) - w.extra_width) / w.font_width);
            int fit_rows = std::max(1, (int(d.bottom - d.top) - w.extra_height) / w.font_height);
            if (cols > fit_cols || rows > fit_rows) {
                if (cfg.LockSize == RESIZE_EITHER) {
                    // Only the direction that overflows is squeezed. On a desktop 1024 wide with
                    // 20 extra pixels, 132 columns of 10 exceed the 100 that fit, so pw becomes
                    // 1004 / 132 = 7.
                    int pw = cols > fit_cols ? (int(d.right - d.left) - w.extra_width) / cols : w.font_width;
                    int ph = rows > fit_rows ? (int(d.bottom - d.top) - w.extra_height) / rows : w.font_height;
                    fonts_delete();
                    fonts_create(std::max(1, pw), std::max(1, ph));
                } else {
                    window_term_set_size(std::min(rows, fit_rows), std::min(cols, fit_cols));
                }
            }
            resize_window_to_cells(hwnd, 0);
        }
        return;
    }

    // The font follows the window.
    int pick_w = std::max(1, (cw - 2 * border) / cols), pick_h = std::max(1, (ch - 2 * border) / rows);
    if (w.font_width != pick_w || w.font_height != pick_h) {
        fonts_delete();
        fonts_create(pick_w, pick_h);
        // The margins come from the metrics in force after fonts_create, not from the size asked
        // for, so the text stays centred whatever font was made.
        w.offset_width = (cw - w.font_width * cols) / 2;
        w.offset_height = (ch - w.font_height * rows) / 2;
        w.extra_width = fw + 2 * w.offset_width;
        w.extra_height = fh + 2 * w.offset_height;
        invalidate(hwnd);
    }
}

// Takes a cell and gives Windows pixels: cell 3, 2 with offsets of 1 and an 8 by 16 font becomes
// 25, 33. Without the focus there is no caret to move.
void window_set_caret(int x, int y) {
    WindowState &w = wstate();
    if (!w.has_focus)
        return;
    int px = w.offset_width + x * w.font_width, py = w.offset_height + y * w.font_height;
    if (px == w.caret_x && py == w.caret_y)
        return;
    w.caret_x = px;
    w.caret_y = py;
    SetCaretPos(px, py);
    window_ime_follow_caret();
}

// Serves requests from the terminal. The window normally grows or shrinks with the new size; under
// RESIZE_FONT or when maximised it stays as it is and window_fit(0) fits the text into it.
void window_request_resize(int columns, int rows) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    HWND hwnd = w.hwnd;
    if (!hwnd || cfg.LockSize == RESIZE_DISABLED || (IsZoomed(hwnd) && cfg.LockSize == RESIZE_TERM))
        return;
    int cur_rows, cur_cols;
    window_term_size(&cur_rows, &cur_cols);
    if (columns == cur_cols && rows == cur_rows)
        return;
    if (!w.limits_read) {
        w.limits_read = true;
        RECT d;
        if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &d, 0)) {
            w.limits.known = true;
            w.limits.desktop_w = d.right - d.left;
            w.limits.desktop_h = d.bottom - d.top;
        }
    }
    // columns and rows go in by address, so the values used below are the ones this check leaves
    // there.
    if (!sizing_request_ok(w.limits, w.extra_width, w.extra_height, &columns, &rows))
        return;
    window_term_set_size(rows, columns);
    if (cfg.LockSize == RESIZE_FONT || IsZoomed(hwnd))
        window_fit(0);
    else
        resize_window_to_cells(hwnd, SWP_NOACTIVATE);
    invalidate(hwnd);
}

// Worked out from the window itself, with no flag to fall out of step: maximised and without a
// caption. Changing WS_CAPTION elsewhere would therefore change this answer.
bool window_is_full_screen() {
    HWND hwnd = wstate().hwnd;
    return hwnd && IsZoomed(hwnd) && !(style_of(hwnd) & WS_CAPTION);
}

// Leaving only restores the window, and SIZE_RESTORED leads on_size to leave_full_screen. Entering
// from normal size goes by a message that maximises first and lets on_size do the rest.
void window_toggle_full_screen() {
    WindowState &w = wstate();
    if (window_is_full_screen())
        ShowWindow(w.hwnd, SW_RESTORE);
    else if (IsZoomed(w.hwnd))
        enter_full_screen();
    else
        SendMessageW(w.hwnd, MSG_FULLSCREEN_ON_MAXIMISE, 0, 0);
}

// wcfg() must already hold the new settings; old has the previous ones. Styles are changed before
// window_fit, which has to measure the new frame.
void window_reconfigure(const Config &old) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    HWND hwnd = w.hwnd;
    palette_build();

    LONG_PTR style = style_of(hwnd), nstyle = style;
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE), nex = ex;
    // Topmost is changed through SetWindowPos, because altering WS_EX_TOPMOST in the style bits
    // does not move the window.
    if (cfg.AlwaysOnTop != old.AlwaysOnTop)
        set_window_pos(hwnd, cfg.AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (cfg.SunkenEdge)
        nex |= WS_EX_CLIENTEDGE;
    else
        nex &= ~LONG_PTR(WS_EX_CLIENTEDGE);
    set_scroll_visible(nstyle, scrollbar_wanted());
    if (cfg.LockSize != RESIZE_DISABLED && !window_is_full_screen())
        nstyle |= WS_THICKFRAME;
    else
        nstyle &= ~LONG_PTR(WS_THICKFRAME);
    if (cfg.LockSize != RESIZE_DISABLED)
        nstyle |= WS_MAXIMIZEBOX;
    else
        nstyle &= ~LONG_PTR(WS_MAXIMIZEBOX);

    int level = 1;
    if (nstyle != style || nex != ex) {
        SetWindowLongPtrW(hwnd, GWL_STYLE, nstyle);
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, nex);
        set_window_pos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        level = 2;
    }
    if (cfg.LockSize == RESIZE_DISABLED && IsZoomed(hwnd)) {
        ShowWindow(hwnd, SW_RESTORE);
        level = 2;
    }
    InvalidateRect(hwnd, nullptr, !w.bg_on);

    bool font_same = std::strcmp(cfg.Font.name, old.Font.name) == 0 &&
                     cfg.Font.isbold == old.Font.isbold && cfg.Font.height == old.Font.height &&
                     cfg.Font.charset == old.Font.charset &&
                     std::strcmp(cfg.LineCodePage, old.LineCodePage) == 0 &&
                     cfg.FontVTMode == old.FontVTMode && cfg.BoldAsColour == old.BoldAsColour;
    // Stricter than its name: RESIZE_DISABLED and RESIZE_EITHER give false even when unchanged, so
    // under them window_fit gets level 2 and makes the fonts again.
    bool lock_same = cfg.LockSize == old.LockSize && cfg.LockSize != RESIZE_DISABLED &&
                     cfg.LockSize != RESIZE_EITHER;
    window_fit(font_same && lock_same ? level : 2);
}

void window_background_set(bool on) {
    WindowState &w = wstate();
    HWND hwnd = w.hwnd;
    if (on && !w.bg_on) {
        // The picture lives beside the program, whatever the current
        // directory is.
        wchar_t path[MAX_PATH + 16];
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A result of MAX_PATH means that the path was cut short. The 16 characters beyond it
        // leave room for the picture's name, which replaces the program's.
        if (n == 0 || n >= MAX_PATH)
            return;
        wchar_t *slash = wcsrchr(path, L'\\');
        wchar_t *start = slash ? slash + 1 : path;
        wcscpy(start, L"ravok.bmp");
        HBITMAP bmp = static_cast<HBITMAP>(LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        if (!bmp)
            return;
        HDC screen = GetDC(hwnd);
        w.bg_dc = CreateCompatibleDC(screen);
        ReleaseDC(hwnd, screen);
        SelectObject(w.bg_dc, bmp);
        w.bg_bitmap = bmp;
        w.bg_on = true;
    } else if (!on && w.bg_on) {
        window_background_off();
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    UINT flag = w.bg_on ? MF_CHECKED : MF_UNCHECKED;
    if (session().system_menu)
        CheckMenuItem(session().system_menu, IDM_BACKGROUND, flag);
    if (session().context_menu)
        CheckMenuItem(session().context_menu, IDM_BACKGROUND, flag);
    if (w.bg_on)
        InvalidateRect(hwnd, nullptr, FALSE);
}

// The DC goes first, because a bitmap cannot be deleted while it is selected in one. Clearing both
// handles lets a second call find nothing left to do.
void window_background_off() {
    WindowState &w = wstate();
    if (w.bg_dc) {
        DeleteDC(w.bg_dc);
        w.bg_dc = nullptr;
    }
    if (w.bg_bitmap) {
        DeleteObject(w.bg_bitmap);
        w.bg_bitmap = nullptr;
    }
    w.bg_on = false;
}

// True while a press made in this window holds the capture, unless the terminal is reporting the
// mouse to its program. With no terminal the capture alone decides.
bool window_term_input_deferred() {
    HWND hwnd = wstate().hwnd;
    if (!hwnd || GetCapture() != hwnd)
        return false;
    Terminal *term = session().terminal;
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    return !(term && terminal_mouse_reporting(term, shift));
}

bool window_visual_bell_active() {
    Terminal *term = session().terminal;
    return term && terminal_in_visual_bell(term);
}

void window_flash_tick() { bell_flash(1); }

bool window_is_foreground() { return wstate().hwnd && GetForegroundWindow() == wstate().hwnd; }
bool window_is_minimised() { return wstate().hwnd && IsIconic(wstate().hwnd); }

void window_release_resources() {
    WindowState &w = wstate();
    fonts_delete();
    w.fallback.reset();
    if (w.palette) {
        DeleteObject(w.palette);
        w.palette = nullptr;
    }
    if (w.caret_bitmap) {
        DeleteObject(w.caret_bitmap);
        w.caret_bitmap = nullptr;
    }
}

void window_update_full_screen_item() {
    WindowState &w = wstate();
    UINT flag = wcfg().LockSize == RESIZE_DISABLED ? MF_GRAYED : MF_ENABLED;
    if (session().system_menu)
        EnableMenuItem(session().system_menu, IDM_FULL_SCREEN, flag);
    if (session().context_menu)
        EnableMenuItem(session().context_menu, IDM_FULL_SCREEN, flag);
    // A window that is maximised when sizing becomes disabled is brought back to normal, which
    // also ends full screen by way of on_size.
    if (wcfg().LockSize == RESIZE_DISABLED && w.hwnd && IsZoomed(w.hwnd))
        ShowWindow(w.hwnd, SW_RESTORE);
}
