// Mouse messages to selection, paste or reports; the pointer.
#include "frontend/winwindow.h"
#include "crypto/sshrand.h"
#include "terminal/terminal.h"

namespace {

// Decides where each mouse event goes: to the terminal as a click, drag or report, to the
// scrollback, or to a menu. window_mouse_message sorts the messages and turns buttons into raw
// numbers, 1 to 3 for left, middle and right and 7 and 8 for the wheel; send_mouse passes them on
// in cells. A press takes the mouse capture and a release gives it up, and drags are sent only in
// between. Pointer visibility is kept in pointer_shown and changed only through
// show_mouse_pointer.
bool alt_held() {
    return (GetKeyState(VK_LMENU) & 0x8000) || (GetKeyState(VK_RMENU) & 0x8000) ||
           (GetKeyState(VK_MENU) & 0x8000);
}

int cell_x(LPARAM lp) {
    const WindowState &w = wstate();
    // The cast to short keeps the sign: during a captured drag the pointer can be left of or above
    // the window, and -5 would otherwise read as 65531.
    return mouse_pixel_to_cell(short(LOWORD(lp)), w.offset_width, w.font_width);
}
int cell_y(LPARAM lp) {
    const WindowState &w = wstate();
    return mouse_pixel_to_cell(short(HIWORD(lp)), w.offset_height, w.font_height);
}

void send_mouse(int raw, int action, int x, int y, bool shift, bool ctrl) {
    if (Terminal *term = session().terminal)
        terminal_mouse(term, raw, mouse_cooked_button(raw, wcfg().MouseIsXterm), action, x, y,
                       shift, ctrl, alt_held());
}

// True when the mouse serves the user here rather than the program in the terminal: reporting is
// off, or Shift overrides it and MouseOverride allows that.
bool counting(bool shift) {
    const WindowState &w = wstate();
    return !w.raw_mouse || (shift && wcfg().MouseOverride);
}

void button_down(HWND hwnd, int raw, WPARAM wp, LPARAM lp) {
    WindowState &w = wstate();
    show_mouse_pointer(true);
    // In full screen there is no caption, so a left click on the very first pixel opens the system
    // menu. The client corner must also be the corner of the screen.
    if (window_is_full_screen() && raw == 1 && short(LOWORD(lp)) == 0 && short(HIWORD(lp)) == 0) {
        POINT p{0, 0};
        ClientToScreen(hwnd, &p);
        if (p.x == 0 && p.y == 0) {
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(0, 0));
            return;
        }
    }
    bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0;
    int action = mouse_click_action(w.clicks, raw, uint32_t(GetMessageTime()), w.double_click_ms,
                                    counting(shift));
    send_mouse(raw, action, cell_x(lp), cell_y(lp), shift, ctrl);
    // The capture keeps drags and the release coming here when the pointer leaves the window;
    // window_term_input_deferred also reads it as a sign of a held button.
    SetCapture(hwnd);
}

void button_up(int raw, WPARAM wp, LPARAM lp) {
    show_mouse_pointer(true);
    send_mouse(raw, 5, cell_x(lp), cell_y(lp), (wp & MK_SHIFT) != 0, (wp & MK_CONTROL) != 0);
    ReleaseCapture();
}

void wheel(HWND hwnd, int delta, bool shift, bool ctrl, LPARAM screen_pos) {
    WindowState &w = wstate();
    int steps = mouse_wheel_steps(w.wheel, delta);
    Terminal *term = session().terminal;
    if (!term)
        return;
    int rows, cols;
    window_term_size(&rows, &cols);
    POINT p{short(LOWORD(screen_pos)), short(HIWORD(screen_pos))};
    // Wheel messages carry a screen position, unlike button messages, so it is converted before
    // cell_x and cell_y see it.
    ScreenToClient(hwnd, &p);
    LPARAM client = MAKELPARAM(p.x, p.y);
    while (steps != 0) {
        int raw = steps > 0 ? 7 : 8;
        // Moves steps one nearer to zero whatever its sign, so -3 makes three passes with raw 8.
        steps += steps > 0 ? -1 : 1;
        if (counting(shift)) {
            // Alternate scroll: a pager in the alternate screen gets keys.
            if (!terminal_wheel_keys(term, raw == 7 ? 1 : -1))
                terminal_scroll_view(term, 0, raw == 7 ? -(rows / 2) : rows / 2);
        } else {
            send_mouse(raw, 1, cell_x(client), cell_y(client), shift, ctrl);
            send_mouse(raw, 5, cell_x(client), cell_y(client), shift, ctrl);
        }
    }
}

void note_move(UINT kind, WPARAM wp, LPARAM lp) {
    WindowState &w = wstate();
    // Windows also sends move messages when the pointer has not moved. Without this comparison
    // such a message would bring back a pointer just hidden by typing.
    if (kind != w.last_move_kind || wp != w.last_move_wp || lp != w.last_move_lp) {
        show_mouse_pointer(true);
        w.last_move_kind = kind;
        w.last_move_wp = wp;
        w.last_move_lp = lp;
    }
}

}  // namespace

bool window_mouse_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    WindowState &w = wstate();
    *result = 0;
    // wheel_message is 0 where no message was registered, and 0 is also WM_NULL, hence the first
    // test. The message carries only the turn, so keys and position are asked for here.
    if (w.wheel_message && msg == w.wheel_message) {
        bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
        POINT p;
        GetCursorPos(&p);
        wheel(hwnd, int(wp), shift, ctrl, MAKELPARAM(p.x, p.y));
        return true;
    }
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        button_down(hwnd, 1, wp, lp);
        return true;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        button_down(hwnd, 2, wp, lp);
        return true;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        if ((wp & MK_CONTROL) || wcfg().MouseIsXterm == 2) {
            show_mouse_pointer(true);
            POINT p{short(LOWORD(lp)), short(HIWORD(lp))};
            ClientToScreen(hwnd, &p);
            if (HMENU m = session().context_menu)
                TrackPopupMenu(m, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd, nullptr);
            return true;
        }
        button_down(hwnd, 3, wp, lp);
        return true;
    case WM_LBUTTONUP:
        button_up(1, wp, lp);
        return true;
    case WM_MBUTTONUP:
        button_up(2, wp, lp);
        return true;
    case WM_RBUTTONUP:
        button_up(3, wp, lp);
        return true;
    case WM_MOUSEMOVE: {
        note_move(msg, wp, lp);
        noise_event(uint32_t(lp));
        int raw = (wp & MK_LBUTTON) ? 1 : (wp & MK_MBUTTON) ? 2 : (wp & MK_RBUTTON) ? 3 : 0;
        // A button held down counts as a drag only if its press was made in this window and took
        // the capture.
        if (raw && GetCapture() == hwnd)
            send_mouse(raw, 4, cell_x(lp), cell_y(lp), (wp & MK_SHIFT) != 0, (wp & MK_CONTROL) != 0);
        return true;
    }
    case WM_NCMOUSEMOVE:
        note_move(msg, wp, lp);
        noise_event(uint32_t(lp));
        return false;
    case WM_MOUSEWHEEL:
        wheel(hwnd, short(HIWORD(wp)), (LOWORD(wp) & MK_SHIFT) != 0, (LOWORD(wp) & MK_CONTROL) != 0, lp);
        return true;
    case WM_SETCURSOR:
        // An arrow replaces the text cursor while the program gets the mouse. Over the frame the
        // default handling must choose, or the sizing arrows would be lost.
        if (w.raw_mouse && LOWORD(lp) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
            *result = TRUE;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void show_mouse_pointer(bool show) {
    WindowState &w = wstate();
    // With the option off every request becomes a show, which also brings back a pointer hidden
    // before the option was changed.
    if (!wcfg().HideMousePtr)
        show = true;
    if (show == w.pointer_shown)
        return;
    // ShowCursor counts its calls, so it must run only on a real change; two hides would need two
    // shows.
    ShowCursor(show);
    w.pointer_shown = show;
}

void window_set_raw_mouse(bool on) {
    WindowState &w = wstate();
    w.raw_mouse = on && !wcfg().NoMouseReporting;
    // Set at once, because WM_SETCURSOR comes only with the next movement of the mouse.
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(w.raw_mouse ? IDC_ARROW : IDC_IBEAM)));
}
