// Zintrel, the SSH agent: a hidden window that SSH clients find by its
// class and title and ask through shared memory, keys loaded from the files
// named on the command line or added from the tray menu, and that menu.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>

#include "agent/agentproto.h"
#include "base/misc.h"
#include "zintrel/winserve.h"
#include "zintrel/winzintrel.h"
#include "zintrel/zintrelres.h"

namespace {

constexpr UINT WM_TRAY = WM_APP + 1;
constexpr UINT TRAY_ID = 1;

void tray_icon(ZintrelApp &app, DWORD action) {
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = app.window;
    nid.uID = TRAY_ID;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAY;
    nid.hIcon = LoadIconA(app.instance, MAKEINTRESOURCEA(IDI_ZINTREL));
    lstrcpynA(nid.szTip, ZINTREL_NAME, sizeof(nid.szTip));
    Shell_NotifyIconA(action, &nid);
}

void tray_menu(ZintrelApp &app) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_ADD_KEY, "Add Key");
    AppendMenuA(menu, MF_STRING, IDM_VIEW_KEYS, "View Keys");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_EXIT, "Exit");
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is
    // in front, and the message after it lets it close properly.
    SetForegroundWindow(app.window);
    TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, app.window, nullptr);
    PostMessageA(app.window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto *app = reinterpret_cast<ZintrelApp *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    static UINT taskbar_created = RegisterWindowMessageA("TaskbarCreated");
    switch (msg) {
    case WM_CREATE:
        app = static_cast<ZintrelApp *>(reinterpret_cast<CREATESTRUCTA *>(lp)->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        return 0;
    case WM_COPYDATA:
        return app ? serve_agent_request(app->ring, reinterpret_cast<const COPYDATASTRUCT *>(lp)) : 0;
    case WM_TRAY:
        if (app && (lp == WM_RBUTTONUP || lp == WM_LBUTTONUP))
            tray_menu(*app);
        return 0;
    case WM_COMMAND:
        if (!app)
            break;
        switch (LOWORD(wp)) {
        case IDM_ADD_KEY: {
            std::string path = choose_key_file(app->key_list);
            if (!path.empty())
                add_key_files(*app, {path}, app->key_list);
            return 0;
        }
        case IDM_VIEW_KEYS:
            show_key_list(*app);
            return 0;
        case IDM_EXIT:
            if (app->key_list)
                EndDialog(app->key_list, 0);
            DestroyWindow(hwnd);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        // The shell restarted: the icon has to be shown again.
        if (app && msg == taskbar_created && taskbar_created != 0) {
            tray_icon(*app, NIM_ADD);
            return 0;
        }
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    mem_install_new_handler();
    if (FindWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME)) {
        MessageBoxA(nullptr, "Zintrel is already running", "Zintrel Error", MB_OK | MB_ICONERROR);
        return 1;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_ZINTREL));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.lpszClassName = AGENT_WINDOW_NAME;
    if (!RegisterClassA(&wc))
        return 1;

    // Held here so that the keys are freed, and wiped, when the program ends.
    auto app = std::make_unique<ZintrelApp>();
    app->instance = instance;
    // Never shown: it is there to be found.
    app->window = CreateWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, app.get());
    if (!app->window)
        return 1;
    tray_icon(*app, NIM_ADD);

    std::vector<std::string> paths;
    for (int i = 1; i < __argc; i++)
        paths.emplace_back(__argv[i]);
    if (!paths.empty())
        add_key_files(*app, paths, nullptr);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    tray_icon(*app, NIM_DELETE);
    return int(msg.wParam);
}
