// The find bar: a small tool window beside the terminal window that
// searches the scrollback (the match becomes the selection, shown reversed
// and scrolled into view).
#include "frontend/winwindow.h"
#include "terminal/terminal.h"

namespace {

enum { ID_TEXT = 101, ID_PREVIOUS = 102, ID_NEXT = 103, ID_CASE = 104, ID_STATUS = 105 };
const wchar_t FIND_CLASS[] = L"RavokFindBar";

// Looks the control up on each call, so no handle can outlive the bar.
HWND child(int id) { return GetDlgItem(wstate().find_bar, id); }

// Takes the text and the case setting from the controls each time, so a change applies to the next
// search without being stored anywhere.
void search(bool forward) {
    Terminal *term = session().terminal;
    if (!term)
        return;
    wchar_t buf[512];
    // The 512 includes the closing null, so at most 511 units are searched for and longer text is
    // cut.
    int n = GetWindowTextW(child(ID_TEXT), buf, 512);
    // wchar_t is 16 bits on Windows, which lets the buffer be read as UTF-16. A failed read gives
    // length 0 and so an empty text.
    std::u16string text(reinterpret_cast<const char16_t *>(buf), size_t(n > 0 ? n : 0));
    bool match_case = SendMessageW(child(ID_CASE), BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Empty text never reaches the terminal. It clears the status and makes no sound, since
    // nothing was looked for.
    bool found = !text.empty() && terminal_search(term, text, forward, match_case);
    SetWindowTextW(child(ID_STATUS), found || text.empty() ? L"" : L"Not found");
    if (!found && !text.empty())
        MessageBeep(MB_OK);
}

// The text box: Return searches back (Shift+Return on), Escape closes.
LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WindowState &w = wstate();
    if (msg == WM_KEYDOWN && wp == VK_RETURN) {
        // The high bit of GetKeyState says the key is down, so holding Shift passes true, the
        // forward direction.
        search((GetKeyState(VK_SHIFT) & 0x8000) != 0);
        return 0;
    }
    if (msg == WM_KEYDOWN && wp == VK_ESCAPE) {
        // Posted rather than sent, so the bar and this text box are destroyed after this procedure
        // has returned, not while it is still running.
        PostMessageW(w.find_bar, WM_CLOSE, 0, 0);
        return 0;
    }
    if (msg == WM_CHAR && (wp == '\r' || wp == 0x1B))
        return 0;  // no beep for the keys taken above
    if (msg == WM_KEYDOWN) {
        // The program's message loop leaves key-downs untranslated (the
        // terminal window makes its own text), so the box asks for its
        // characters here.
        MSG m{.hwnd = hwnd, .message = msg, .wParam = wp, .lParam = lp, .time = 0, .pt = {}};
        // TranslateMessage puts a WM_CHAR in the queue, which comes back through this procedure as
        // a message of its own. The key-down itself still goes on to the box below, which needs it
        // for arrows and Delete.
        TranslateMessage(&m);
    }
    // The saved value may be a handle instead of a plain address, so it has to be called through
    // CallWindowProcW.
    return CallWindowProcW(reinterpret_cast<WNDPROC>(w.find_edit_proc), hwnd, msg, wp, lp);
}

LRESULT CALLBACK find_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WindowState &w = wstate();
    switch (msg) {
    case WM_COMMAND:
        // The low word holds the control's id and the high word its notification code.
        switch (LOWORD(wp)) {
        case ID_PREVIOUS:
            search(false);
            return 0;
        case ID_NEXT:
            search(true);
            return 0;
        case ID_TEXT:
            // A new text starts again from the newest line.
            if (HIWORD(wp) == EN_CHANGE && session().terminal)
                terminal_search_reset(session().terminal);
            return 0;
        case IDCANCEL:
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
        }
        break;
    case WM_ACTIVATE:
    case WM_SETFOCUS:
        // Typing goes to the text box whenever the bar is active.
        if (msg == WM_SETFOCUS || LOWORD(wp) != WA_INACTIVE) {
            // Returning 0 afterwards keeps the default handling from moving the focus back to the
            // bar itself.
            SetFocus(GetDlgItem(hwnd, ID_TEXT));
            return 0;
        }
        break;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        // With the handle cleared, the next window_find_open builds a new bar. Focus then returns
        // to the terminal window if it still exists.
        w.find_bar = nullptr;
        if (w.hwnd)
            SetFocus(w.hwnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND add(HWND parent, const wchar_t *cls, const wchar_t *text, DWORD style, int x, int y, int cx, int cy,
         int id) {
    // For a child window the menu argument carries the control id, which is what GetDlgItem and
    // WM_COMMAND use later.
    HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                             nullptr);
    // Controls start with the old system font unless told otherwise. A stock font is shared and
    // need not be deleted.
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return h;
}

}  // namespace

// If the bar is already open, it is only brought forward with its text selected.
void window_find_open() {
    WindowState &w = wstate();
    if (!w.hwnd)
        return;
    if (!w.find_bar) {
        static bool registered = false;
        // A window class needs registering once per process, while the bar may be opened and
        // closed many times.
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = find_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            // Windows takes a system colour index plus one as a brush, so that index 0 is not
            // mistaken for no brush.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            wc.lpszClassName = FIND_CLASS;
            RegisterClassW(&wc);
            registered = true;
        }
        RECT r;
        GetWindowRect(w.hwnd, &r);
        // The terminal window is the owner, so the bar stays above it and is destroyed with it.
        HWND bar = CreateWindowExW(WS_EX_TOOLWINDOW, FIND_CLASS, L"Find in Scrollback",
                                   WS_POPUP | WS_CAPTION | WS_SYSMENU, r.left + 40, r.top + 40, 420, 92, w.hwnd,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!bar)
            return;
        // Stored before the controls are made, since child and edit_proc find the bar through it.
        w.find_bar = bar;
        add(bar, L"STATIC", L"Fi&nd:", SS_LEFT, 8, 11, 34, 16, -1);
        HWND edit = add(bar, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 44, 8, 200, 20, ID_TEXT);
        add(bar, L"BUTTON", L"&Previous", WS_TABSTOP | BS_DEFPUSHBUTTON, 252, 7, 76, 22, ID_PREVIOUS);
        add(bar, L"BUTTON", L"&Next", WS_TABSTOP | BS_PUSHBUTTON, 334, 7, 76, 22, ID_NEXT);
        add(bar, L"BUTTON", L"Match &case", WS_TABSTOP | BS_AUTOCHECKBOX, 44, 34, 120, 18, ID_CASE);
        add(bar, L"STATIC", L"", SS_LEFT, 252, 36, 158, 16, ID_STATUS);
        // The box's former procedure is kept because edit_proc passes on what it does not handle.
        // The swap happens while the bar is still hidden, before any typing.
        w.find_edit_proc = SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc));
        ShowWindow(bar, SW_SHOWNORMAL);
    }
    SetForegroundWindow(w.find_bar);
    HWND edit = child(ID_TEXT);
    SetFocus(edit);
    // The range 0 to -1 selects everything, so typing replaces the previous search.
    SendMessageW(edit, EM_SETSEL, 0, -1);
}
