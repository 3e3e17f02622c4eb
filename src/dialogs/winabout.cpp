// The About and licence boxes, and the priming of the dialog machinery.
#include <windows.h>

#include <shellapi.h>

#include "base/misc.h"
#include "dialogs/buildinfo.h"
#include "dialogs/dialogs.h"

namespace {

// These numbers must match the control ids in the dialog templates, because SetDlgItemTextA and
// WM_COMMAND find the controls by id alone.
constexpr int ID_NAME = 100;
constexpr int ID_VERSION = 101;
constexpr int ID_BUILT = 105;
constexpr int ID_LICENCE = 102;
constexpr int ID_WEBSITE = 103;
constexpr int ID_LICENCE_TEXT = 1000;

constexpr const char *web_site = "https://quenmoor.example/ravokyn/";

constexpr const char *licence_text =
    "Ravokyn is copyright Quenmoor and its contributors.\r\n\r\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\r\n\r\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\r\n\r\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

// Runs as a modal dialog procedure: a nonzero return says the message was handled, and 0 leaves it
// to the default dialog processing.
INT_PTR CALLBACK licence_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextA(hwnd, str_format("%s Licence", appname).c_str());
        SetDlgItemTextA(hwnd, ID_LICENCE_TEXT, licence_text);
        return TRUE;
    case WM_COMMAND:
        // IDCANCEL also arrives when Escape is pressed, so both keys and buttons end the box here.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
            EndDialog(hwnd, 1);
        return TRUE;
    case WM_CLOSE:
        EndDialog(hwnd, 1);
        return TRUE;
    }
    return 0;
}

INT_PTR CALLBACK about_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextA(hwnd, str_format("About %s", appname).c_str());
        SetDlgItemTextA(hwnd, ID_NAME, appname);
        SetDlgItemTextA(hwnd, ID_VERSION, build_version_text().c_str());
        SetDlgItemTextA(hwnd, ID_BUILT, build_time_text().c_str());
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(hwnd, 1);
            return TRUE;
        case ID_LICENCE:
            // DialogBoxA runs its own message loop and returns only once licence_proc has called
            // EndDialog, so the two steps after it happen when the licence box has closed. The
            // About box has to be enabled again before it is activated, because a disabled window
            // cannot take keyboard input.
            EnableWindow(hwnd, FALSE);
            DialogBoxA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_LICENCE_BOX), hwnd, licence_proc);
            EnableWindow(hwnd, TRUE);
            SetActiveWindow(hwnd);
            return TRUE;
        case ID_WEBSITE:
            ShellExecuteA(hwnd, "open", web_site, nullptr, nullptr, SW_SHOWDEFAULT);
            return TRUE;
        }
        return 0;
    case WM_CLOSE:
        EndDialog(hwnd, 1);
        return TRUE;
    }
    return 0;
}

// Handles nothing, so the About template can be created without its texts being filled in.
INT_PTR CALLBACK null_proc(HWND, UINT, WPARAM, LPARAM) { return 0; }

}  // namespace

void show_about_box(HWND parent) {
    // Blocks until about_proc ends the dialog.
    DialogBoxA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT_BOX), parent, about_proc);
}

void prime_dialogs() {
    // CreateDialogA makes a modeless dialog and returns without running a message loop. It must
    // therefore be removed with DestroyWindow, as EndDialog is for modal boxes.
    HWND hwnd = CreateDialogA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT_BOX), nullptr, null_proc);
    // A failure is ignored: there is then no window to hide or destroy, and the caller is not
    // told.
    if (!hwnd)
        return;
    ShowWindow(hwnd, SW_HIDE);
    SetActiveWindow(hwnd);
    DestroyWindow(hwnd);
}
