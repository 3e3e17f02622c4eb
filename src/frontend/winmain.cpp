// Program entry: a plain window until the session spine is in place.
#include <windows.h>

#include <cstdarg>
#include <string>

#include "config/settings.h"
#include "core/frontend.h"
#include "core/misc.h"

// Opens one plain black window and runs its message loop until it is closed, with no terminal or
// session behind it. The functions after wndproc are the calls that the rest of the program makes
// on its front end: those that report errors show a message box, and the others do nothing.
// main_window is shared by the boxes as their owner; it is null until wWinMain creates the window,
// which MessageBoxA accepts, so errors can be shown before then.
int process_flags = FLAG_VERBOSE | FLAG_INTERACTIVE;
int start_protocol = PROTOCOL_VASHEL;
int start_port = 23;

namespace {
HWND main_window;

std::string vformat(const char *fmt, va_list ap) { return str_vformat(fmt, ap); }

// ExitProcess ends the program at once, without unwinding the stack, so destructors of the
// callers' locals do not run.
[[noreturn]] void box_and_exit(const std::string &msg, const char *caption_suffix, UINT flags) {
    std::string caption = str_format("%.70s %s", appname, caption_suffix);
    MessageBoxA(main_window, msg.c_str(), caption.c_str(), flags);
    ExitProcess(1);
}

LRESULT CALLBACK wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

int session_received(void *, int, const char *, int) { return 0; }
void record_event(void *, const char *) {}
// Unlike the three error functions below, this one returns to its caller once the box is closed.
void session_fatal(void *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    MessageBoxA(main_window, msg.c_str(), str_format("%.70s Fatal Error", appname).c_str(), MB_ICONERROR | MB_OK);
}
void fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    box_and_exit(msg, "Fatal Error", MB_ICONERROR | MB_OK);
}
void modal_fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    box_and_exit(msg, "Fatal Error", MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
}
void command_line_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    box_and_exit(msg, "Command Line Error", MB_ICONERROR | MB_OK);
}
void refresh_specials_menu(void *) {}
void post_agent_callback(agent_callback_fn, void *, void *, int) {}
const char *do_select(os_socket_t, int) { return nullptr; }
void set_window_title(void *, const char *) {}
void set_icon_title(void *, const char *) {}
void note_keypress(void *) {}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
    mem_install_new_handler();
    Config cfg;
    settings_load_defaults(&cfg);

    WNDCLASSW wc{};
    wc.lpfnWndProc = wndproc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(200));
    wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"Ravokyn";
    RegisterClassW(&wc);
    main_window = CreateWindowW(L"Ravokyn", L"Ravokyn", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 660, 420, nullptr, nullptr, inst, nullptr);
    if (!main_window)
        return 1;
    ShowWindow(main_window, show);
    UpdateWindow(main_window);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop
    // on both, where a plain truth test would spin on -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}
