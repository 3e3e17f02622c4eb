// The modeless event-log window: the time-stamped lines of the event list,
// kept up to date while it is open, with copying to the clipboard.
#include <windows.h>

#include <string>
#include <vector>

#include "base/misc.h"
#include "dialogs/dialogs.h"
#include "frontend/winwindow.h"
#include "terminal/logging.h"

namespace {

// Shows the event list in a single modeless window and keeps its list box in step with it.
// show_event_log creates the window, whose WM_INITDIALOG loads the existing lines, and then
// registers add_line and reload for later changes. close_window undoes both the registration and
// the window handle. Message loops have to pass their messages through event_log_is_dialog_message
// for the window's keyboard handling to work.
constexpr int ID_LIST = 1001;
constexpr int ID_COPY = 1002;

// Null while the window is closed, and also during its WM_INITDIALOG, since CreateDialogA has not
// returned yet; event_log_proc therefore uses its own hwnd.
HWND event_log_window;

HWND list() { return GetDlgItem(event_log_window, ID_LIST); }

void add_line(const std::string &line) {
    if (!event_log_window)
        return;
    HWND l = list();
    LRESULT index = SendMessageA(l, LB_ADDSTRING, 0, LPARAM(line.c_str()));
    // Scrolls the new line into view.
    SendMessageA(l, LB_SETTOPINDEX, WPARAM(index), 0);
}

// The event list dropped old lines: show it afresh.
void reload() {
    if (!event_log_window)
        return;
    HWND l = list();
    // Without this the list would repaint for each line added back.
    SendMessageA(l, WM_SETREDRAW, FALSE, 0);
    SendMessageA(l, LB_RESETCONTENT, 0, 0);
    for (const std::string &line : event_log_lines())
        SendMessageA(l, LB_ADDSTRING, 0, LPARAM(line.c_str()));
    SendMessageA(l, WM_SETREDRAW, TRUE, 0);
    int count = int(SendMessageA(l, LB_GETCOUNT, 0, 0));
    if (count > 0)
        SendMessageA(l, LB_SETTOPINDEX, WPARAM(count - 1), 0);
    InvalidateRect(l, nullptr, TRUE);
}

void copy_selection(HWND hwnd) {
    HWND l = GetDlgItem(hwnd, ID_LIST);
    int n = int(SendMessageA(l, LB_GETSELCOUNT, 0, 0));
    // Covers an empty selection as well as LB_ERR, which is -1.
    if (n <= 0) {
        MessageBeep(0);
        return;
    }
    std::vector<int> items(static_cast<size_t>(n), 0);
    n = int(SendMessageA(l, LB_GETSELITEMS, WPARAM(n), LPARAM(items.data())));
    std::string text;
    for (int i = 0; i < n; i++) {
        int len = int(SendMessageA(l, LB_GETTEXTLEN, WPARAM(items[size_t(i)]), 0));
        if (len < 0)
            continue;
        // LB_GETTEXT also writes a terminating null. A line of 5 characters needs 6 bytes, is cut
        // back to 5 and adds 7 to text with its line end.
        std::string line(size_t(len) + 1, '\0');
        SendMessageA(l, LB_GETTEXT, WPARAM(items[size_t(i)]), LPARAM(line.data()));
        line.resize(size_t(len));
        text += line;
        text += "\r\n";
    }
    write_clipboard_text(text.c_str(), int(text.size()), 1);
    // Index -1 applies to every line, so the whole selection is cleared.
    SendMessageA(l, LB_SETSEL, FALSE, -1);
}

void close_window(HWND hwnd) {
    // The listener goes first, so no event reaches a window being destroyed.
    event_log_set_listener(nullptr, nullptr);
    event_log_window = nullptr;
    HWND owner = GetWindow(hwnd, GW_OWNER);
    // Activated before the window is destroyed, or Windows might bring another program's window to
    // the front.
    if (owner)
        SetActiveWindow(owner);
    DestroyWindow(hwnd);
}

INT_PTR CALLBACK event_log_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowTextA(hwnd, str_format("%s Event Log", appname).c_str());
        // A little wider than 78 and 108 units: the time stamp must not run
        // under the text after it in the dialog font.
        INT stops[2] = {84, 114};
        HWND l = GetDlgItem(hwnd, ID_LIST);
        SendMessageA(l, LB_SETTABSTOPS, 2, LPARAM(stops));
        for (const std::string &line : event_log_lines())
            SendMessageA(l, LB_ADDSTRING, 0, LPARAM(line.c_str()));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
        // Escape arrives as IDCANCEL, so it closes the window too.
        case IDCANCEL:
            close_window(hwnd);
            return TRUE;
        case ID_COPY:
            if (HIWORD(wp) == BN_CLICKED || HIWORD(wp) == BN_DOUBLECLICKED)
                copy_selection(hwnd);
            return TRUE;
        }
        return 0;
    case WM_CLOSE:
        close_window(hwnd);
        return TRUE;
    }
    return 0;
}

}  // namespace

void show_event_log(HWND parent) {
    if (event_log_window) {
        SetActiveWindow(event_log_window);
        return;
    }
    event_log_window = CreateDialogA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_EVENT_LOG), parent,
                                     event_log_proc);
    if (!event_log_window)
        return;
    // Registered only once the window exists, as both callbacks return early without it.
    event_log_set_listener(add_line, reload);
    int count = int(SendMessageA(list(), LB_GETCOUNT, 0, 0));
    if (count > 0)
        SendMessageA(list(), LB_SETTOPINDEX, WPARAM(count - 1), 0);
    ShowWindow(event_log_window, SW_SHOWNORMAL);
    SetActiveWindow(event_log_window);
}

bool event_log_is_dialog_message(MSG *msg) {
    // False while the window is closed, so the caller dispatches the message as usual.
    return event_log_window && IsDialogMessageA(event_log_window, msg);
}
