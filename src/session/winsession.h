// The meeting point of the session core (start-up, message loop, menus,
// session lifecycle: src/session/win*.cpp) and the terminal window (painting,
// keyboard, mouse, clipboard, bell: src/frontend/win*.cpp). Windows only.
#pragma once

#include <windows.h>
// windows.h defines SC_SEPARATOR as a system-menu command; the special
// commands of backend.h use the name.
#ifdef SC_SEPARATOR
#undef SC_SEPARATOR
#endif

#include "config/config.h"
#include "session/backend.h"

struct Terminal;
struct Ldisc;
struct LogContext;
struct UnicodeData;

// Menu command identifiers; the low four bits are ignored when dispatching.
enum {
    IDM_EVENT_LOG = 0x0010,
    IDM_NEW_SESSION = 0x0020,
    IDM_DUP_SESSION = 0x0030,
    IDM_RESTART_SESSION = 0x0040,
    IDM_CHANGE_SETTINGS = 0x0050,
    IDM_CLEAR_SCROLLBACK = 0x0060,
    IDM_RESET_TERMINAL = 0x0070,
    IDM_HELP_FILE = 0x0140,
    IDM_ABOUT_BOX = 0x0150,
    IDM_SAVED_SESSION = 0x0160,
    IDM_COPY_ALL = 0x0170,
    IDM_FULL_SCREEN = 0x0180,
    IDM_PASTE_CLIPBOARD = 0x0190,
    IDM_BACKGROUND = 0x0200,
    IDM_FIND = 0x0210,
    IDM_SPECIAL_MIN = 0x0400,
    IDM_SPECIAL_MAX = 0x0800,
    IDM_SAVED_FIRST = 0x1000,
    IDM_SAVED_LAST = 0x2000,
};

// Private window messages.
enum {
    MSG_IGNORE_CLIPBOARD = 0x2402,
    MSG_FULLSCREEN_ON_MAXIMISE = 0x2403,
    MSG_AGENT_CALLBACK = 0x2404,
    MSG_NETWORK_EVENT = 0x2405,
};

inline constexpr UINT_PTR TIMER_ID = 1;

class Session;

// The one session of this process: the window's side of it. The portable
// Session (core) owns the backend and the line discipline.
struct SessionContext {
    Config config;
    Terminal *terminal = nullptr;
    UnicodeData *unicode_tables = nullptr;
    LogContext *log_context = nullptr;
    Session *core = nullptr;
    bool session_inactive = false;
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HMENU system_menu = nullptr;
    HMENU context_menu = nullptr;
};
SessionContext &session();
// The line discipline keys go to (null while the session is inactive).
Ldisc *session_ldisc();

// ---- Provided by the session core, called by the window procedure ----

// WM_COMMAND and WM_SYSCOMMAND menu items; returns true when handled
// (the caller still runs the default handling, as the menus expect).
bool session_command(HWND hwnd, WPARAM wparam, LPARAM lparam);
// WM_TIMER with TIMER_ID.
void session_timer();
// MSG_NETWORK_EVENT.
void session_network_message(WPARAM wparam, LPARAM lparam);
// MSG_AGENT_CALLBACK.
void session_agent_callback(LPARAM lparam);
// WM_CLOSE: true when the window may be destroyed (asks first when
// WarnOnClose is on and the session is active).
bool session_close_request(HWND hwnd);
// After user input reached the backend: reports deferred socket errors.
void session_after_input();
// WM_DESTROY: ends the program, with exit code 1 when the session failed.
void session_window_destroyed();
// The window's caption and its minimised caption (from the terminal's title
// sequences and the session's start and end).
void set_window_title(const char *title);
void set_icon_title(const char *title);
[[noreturn]] void exit_program(int code);

// ---- Provided by the terminal window, called by the session core ----

// Registers the class (first instance), creates the window, fonts, caret
// and scroll bar from session().config and sizes the terminal. Null on failure.
HWND window_create(HINSTANCE instance, int show);
// The front-end operation table the terminal draws through.
const struct TermFrontVtable *window_term_front();
void *window_term_front_ctx();
// Shows the window, brings it forward, realises the palette, paints.
void window_show(int show);
// Rebuilds the palette from the configuration.
void window_palette_init();
// After a reconfiguration: styles, always-on-top, title, fonts, size.
void window_reconfigure(const Config &old_cfg);
// The message loop asks these.
bool window_term_input_deferred();   // a selection drag holds the mouse
bool window_visual_bell_active();
void window_flash_tick();            // caption flashing of the bell
bool window_is_foreground();
bool window_is_minimised();
void window_release_resources();    // fonts and palette, at exit
void window_background_off();
// Greys or enables "&Full Screen" per LockSize; restores a maximised
// window when resizing became disabled.
void window_update_full_screen_item();
