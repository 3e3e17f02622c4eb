// The session lifecycle, the menus and command dispatch, network events and
// the message loop of the window program.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/misc.h"
#include "config/settings.h"
#include "crypto/sshrand.h"
#include "dialogs/dialogs.h"
#include "net/network.h"
#include "session/ldisc.h"
#include "session/session.h"
#include "session/winsession.h"
#include "session/winsessionint.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

SessionContext the_session;
SessionTitles titles;

// Network events waiting to be handled, oldest first. Windows Sockets does
// not repeat a read, accept or close notice, so none may be dropped even
// when a nested message loop (a question box) lets several arrive.
std::deque<std::pair<WPARAM, LPARAM>> pending_events;
// True while process_network_events is draining the queue. A nested message loop may call it
// again, and this flag makes that inner call leave its events to the outer one.
bool in_network_event = false;

// Redrawing costs milliseconds under Wine: while data keeps arriving the
// screen is redrawn at most once per REFRESH_MS, and the loop's short timer
// draws what the last data left behind.
constexpr DWORD REFRESH_MS = 20;
DWORD last_refresh = 0;
// Tick count of the latest read notice, not of the moment the data was handled. message_loop uses
// it to tell a flood from a quiet line.
DWORD last_data = 0;
// The timer's own redraw is skipped when the idle loop drew this recently:
// during a flood both come every 20 ms, and two redraws of the same data
// are all cost.
constexpr DWORD TICK_REFRESH_GAP_MS = REFRESH_MS / 2;
// The periodic noise takes a dozen calls into the wine server: at the 20 ms
// timer of a flood they cost the window a few per cent. It is gathered at
// most as often as the idle timer of a focused window ticks.
constexpr DWORD NOISE_MS = 100;
DWORD last_noise = 0;

// The caret is hidden around the drawing so that it does not leave marks on the cells painted
// under it. The time is taken after drawing, so the refresh gaps count from the end of a redraw.
void refresh_now() {
    SessionContext &s = the_session;
    HideCaret(s.window);
    terminal_refresh(s.terminal);
    ShowCaret(s.window);
    last_refresh = GetTickCount();
}

// The backend's own table, not a copy. Menu identifiers encode row numbers in it, so the table and
// the menus must change together, as rebuild_specials_menu does.
const SpecialEntry *special_rows = nullptr;
int special_count = 0;
// Where the "Special Command" entry goes in the system menu (0) and the context menu (1), in the
// order used by menu().
int specials_menu_position[2] = {0, 0};
HMENU specials_popup = nullptr;
HMENU saved_sessions_menu = nullptr;
std::vector<std::string> saved_sessions;

std::string help_file_path;
bool help_contents_exist = false;

HMENU menu(int i) { return i == 0 ? the_session.system_menu : the_session.context_menu; }

// If the call fails, n is 0 and the result is an empty string.
std::string program_path() {
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return std::string(buf, n);
}

void launch_copy(const std::string &args) {
    std::string exe = program_path();
    // The first word only fills the program-name place of the command line. The file to run is
    // passed separately as exe, so spaces in its path need no quoting here.
    std::string cmdline = "ravok" + (args.empty() ? std::string() : " " + args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Handles are inherited (TRUE) because duplicate_session passes the new process a handle to
    // shared memory.
    if (CreateProcessA(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                       nullptr, nullptr, &si, &pi)) {
        // Closing these handles does not stop the new process; it only gives up this process's
        // references to it.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// Hands the running configuration, including unsaved changes, to a new process. It is copied into
// an inheritable shared block, and the handle's value is passed as text in the "&" form of the
// command line. If the block cannot be created or mapped, no process is started.
void duplicate_session() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(Config), nullptr);
    if (!map)
        return;
    if (void *p = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(Config))) {
        std::memcpy(p, &the_session.config, sizeof(Config));
        UnmapViewOfFile(p);
        char arg[40];
        std::snprintf(arg, sizeof arg, "&%p", static_cast<void *>(map));
        launch_copy(arg);
    }
    // The child has inherited its own handle by now, since CreateProcessA has returned, so the
    // block stays alive for it after this close.
    CloseHandle(map);
}

// Expects the new settings to be in the session's config already; old_cfg serves only to find out
// what changed. Socket errors raised along the way are reported at the end.
void apply_reconfiguration(const Config &old_cfg) {
    SessionContext &s = the_session;
    window_update_full_screen_item();
    window_palette_init();
    s.core->reconfigure(s.config);
    bool maximised = IsZoomed(s.window);
    // The terminal is resized when its rows, columns or scrollback changed. It is also resized
    // when the window size must not decide the terminal size: with RESIZE_FONT in any case, with
    // RESIZE_DISABLED or RESIZE_EITHER only while maximised.
    if (old_cfg.TermHeight != s.config.TermHeight || old_cfg.TermWidth != s.config.TermWidth ||
        old_cfg.ScrollbackLines != s.config.ScrollbackLines || s.config.LockSize == RESIZE_FONT ||
        ((s.config.LockSize == RESIZE_DISABLED || s.config.LockSize == RESIZE_EITHER) && maximised))
        terminal_set_size(s.terminal, s.config.TermHeight, s.config.TermWidth, s.config.ScrollbackLines);
    window_reconfigure(old_cfg);
    net_report_pending_errors();
}

void change_settings() {
    SessionContext &s = the_session;
    // The title now showing, which the remote side may have set, is put into the settings first.
    // Both copies below then contain it, so an unchanged title does not count as a change, and it
    // stays in the config even after a cancel.
    str_to_field(s.config.WinTitle, titles.window_title);
    ScopedConfig old_cfg(s.config);
    ScopedConfig edited(s.config);
    if (!do_reconfig(s.window, &edited.cfg)) {
        s.config = old_cfg.cfg;
        return;
    }
    s.config = edited.cfg;
    apply_reconfiguration(old_cfg.cfg);
}

// The index counts every row of the table, separators and submenu rows included, just as
// rebuild_specials_menu numbered them. A choice made after the session ended is ignored.
void send_special_row(int index) {
    SessionContext &s = the_session;
    if (!s.core->active() || !special_rows || index >= special_count)
        return;
    s.core->send_special(special_rows[index].code);
    net_report_pending_errors();
}

void process_network_events() {
    if (in_network_event)
        return;
    in_network_event = true;
    while (!pending_events.empty()) {
        // The event is copied and removed before it is handled, because the handler may run a
        // nested message loop that appends to the queue.
        auto [sock, word] = pending_events.front();
        pending_events.pop_front();
        int alive = handle_socket_event(os_socket_t(sock), static_cast<unsigned long>(word));
        if (!alive && the_session.core->active()) {
            // The flag is lowered while connection_ended runs, so events arriving in a message
            // loop inside it are handled there instead of waiting. The loop condition looks at the
            // queue afresh afterwards, as that inner call may have emptied it.
            in_network_event = false;
            the_session.core->connection_ended();
            in_network_event = true;
        }
    }
    in_network_event = false;
}

// Terminal input waits while a selection drag holds the mouse, unless the
// mouse goes to the application.
void process_terminal_input() {
    if (window_term_input_deferred())
        return;
    terminal_process_input(the_session.terminal);
}


// Reads the help path, the LockSize setting and the saved-sessions submenu as they are now, so all
// three must be set up before the call.
void add_common_items(HMENU m, int which) {
    // This is the index "&Event Log" will have, just after the separator appended next. In the
    // context menu "&Paste" is item 0, so the separator is 1 and the position is 2; the specials
    // entry is later inserted there and pushes the log down.
    specials_menu_position[which] = GetMenuItemCount(m) + 1;
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, IDM_EVENT_LOG, "&Event Log");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, IDM_NEW_SESSION, "Ne&w Session...");
    AppendMenuA(m, MF_ENABLED, IDM_DUP_SESSION, "&Duplicate Session");
    AppendMenuA(m, MF_POPUP | MF_ENABLED, UINT_PTR(saved_sessions_menu), "Sa&ved Sessions");
    AppendMenuA(m, MF_ENABLED, IDM_CHANGE_SETTINGS, "Chan&ge Settings...");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, IDM_COPY_ALL, "C&opy All to Clipboard");
    AppendMenuA(m, MF_ENABLED, IDM_FIND, "Fi&nd in Scrollback...\tCtrl+Shift+F");
    AppendMenuA(m, MF_ENABLED, IDM_CLEAR_SCROLLBACK, "C&lear Scrollback");
    AppendMenuA(m, MF_ENABLED, IDM_RESET_TERMINAL, "Rese&t Terminal");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, the_session.config.LockSize == RESIZE_DISABLED ? MF_GRAYED : MF_ENABLED,
                IDM_FULL_SCREEN, "&Full Screen");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    if (!help_file_path.empty())
        AppendMenuA(m, MF_ENABLED, IDM_HELP_FILE, "&Help");
    AppendMenuA(m, MF_ENABLED, IDM_ABOUT_BOX, str_format("&About %s", appname).c_str());
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, IDM_BACKGROUND, "&Background");
}

// Position of the item with a command id in a menu, or -1.
int item_position(HMENU m, UINT id) {
    int n = GetMenuItemCount(m);
    for (int i = 0; i < n; i++)
        if (GetMenuItemID(m, i) == id)
            return i;
    return -1;
}

}  // namespace

SessionContext &session() { return the_session; }

// Null until open_session has created the core.
Ldisc *session_ldisc() { return the_session.core ? the_session.core->ldisc() : nullptr; }

// Only posts the message, so the caller runs on; the program ends when message_loop meets WM_QUIT
// and calls exit_program.
void session_quit(int code) {
    // The first reason to quit decides the exit code.
    static bool quitting = false;
    if (quitting)
        return;
    quitting = true;
    PostQuitMessage(code);
}
SessionTitles &session_titles() { return titles; }

void session_set_help_file(const std::string &path, bool contents) {
    help_file_path = path;
    help_contents_exist = contents;
}

// Needs the window, whose system menu it extends. The saved-sessions submenu is built first
// because add_common_items attaches that one handle to both menus.
void menus_create() {
    SessionContext &s = the_session;
    saved_sessions_menu = CreateMenu();
    saved_sessions = session_list_build();
    // Entry 0 is left out, and session_command refuses it too. The limit of 256 keeps the
    // identifiers below IDM_SAVED_LAST: the last possible one is 0x1000 + 16 * 255 = 0x1FF0.
    for (size_t i = 1; i < saved_sessions.size() && i < 256; i++)
        AppendMenuA(saved_sessions_menu, MF_ENABLED, IDM_SAVED_FIRST + 16 * i, saved_sessions[i].c_str());
    s.system_menu = GetSystemMenu(s.window, FALSE);
    s.context_menu = CreatePopupMenu();
    AppendMenuA(s.context_menu, MF_ENABLED, IDM_PASTE_CLIPBOARD, "&Paste");
    add_common_items(s.system_menu, 0);
    add_common_items(s.context_menu, 1);
}

void rebuild_specials_menu() {
    SessionContext &s = the_session;
    // Whether there were rows before tells, further down, whether the menus hold an entry that
    // must be removed.
    const SpecialEntry *old = special_rows;
    special_rows = s.core && s.core->backend() ? s.core->backend()->specials() : nullptr;
    HMENU popup = nullptr;
    if (special_rows) {
        popup = CreatePopupMenu();
        HMENU current = popup;
        HMENU parents[2] = {popup, nullptr};
        int nesting = 1;
        int i = 0;
        // Walks the rows until the SC_END_MENU that closes the top level. The table has no length,
        // so a missing end row would be noticed only by the identifier check below.
        for (; nesting > 0; i++) {
            // With steps of 0x10 from 0x400 up to 0x800 there is room for 64 rows, the closing one
            // included.
            if (!(IDM_SPECIAL_MIN + 0x10 * i < IDM_SPECIAL_MAX))
                fatal_exit(FatalKind::Internal, "assertion failed: IDM_SPECIAL_MIN + 0x10 * i < IDM_SPECIAL_MAX");
            const SpecialEntry &row = special_rows[i];
            switch (row.code) {
            case SC_SEPARATOR:
                AppendMenuA(current, MF_SEPARATOR, 0, nullptr);
                break;
            case SC_SUBMENU: {
                // The parents array has two places, so one level of submenu is the limit.
                if (!(nesting < 2))
                    fatal_exit(FatalKind::Internal, "assertion failed: nesting < 2");
                HMENU sub = CreatePopupMenu();
                AppendMenuA(current, MF_POPUP, UINT_PTR(sub), row.name);
                parents[nesting] = sub;
                current = sub;
                nesting++;
                break;
            }
            case SC_END_MENU:
                nesting--;
                if (nesting > 0)
                    current = parents[nesting - 1];
                break;
            default:
                // The row number is part of the identifier: row 2 gets 0x420, and session_command
                // turns that back into 2.
                AppendMenuA(current, MF_ENABLED, IDM_SPECIAL_MIN + 0x10 * i, row.name);
                break;
            }
        }
        // The loop has stepped past the final end row, so i - 1 leaves that row out. For a
        // command, a separator, a command and the end row, i stops at 4 and the count is 3.
        special_count = i - 1;
    } else {
        special_count = 0;
    }
    for (int j = 0; j < 2; j++) {
        HMENU m = menu(j);
        if (!m)
            continue;
        // Two deletions at one position remove the submenu and then the separator that moved up
        // into its place. Without the check on old they would remove "&Event Log" and the item
        // after it.
        if (old) {
            DeleteMenu(m, specials_menu_position[j], MF_BYPOSITION);
            DeleteMenu(m, specials_menu_position[j], MF_BYPOSITION);
        }
        if (popup) {
            // The separator goes in first and the submenu is then inserted at the same position,
            // which pushes the separator below it.
            InsertMenuA(m, specials_menu_position[j], MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            InsertMenuA(m, specials_menu_position[j], MF_BYPOSITION | MF_POPUP, UINT_PTR(popup),
                        "S&pecial Command");
        }
    }
    specials_popup = popup;
}

void open_session() {
    SessionContext &s = the_session;
    // The core is created once; a restart opens the same object again.
    if (!s.core)
        s.core = new Session(window_session_frontend(), s.config, s.terminal, s.log_context);
    std::string error = s.core->open();
    if (!error.empty()) {
        std::string msg = str_format("Unable to open connection to\n%.800s\n%s", s.config.HostName, error.c_str());
        MessageBoxA(nullptr, msg.c_str(), str_format("%s Error", appname).c_str(), MB_ICONERROR | MB_OK);
        // A failed open ends the program with exit code 0 and does not go through exit_program.
        ExitProcess(0);
    }
}

void session_went_active(const std::string &title) {
    SessionContext &s = the_session;
    titles = SessionTitles{};
    set_window_title(title.c_str());
    set_icon_title(title.c_str());
    // Takes away the restart item that session_went_inactive added. On a first start there is none
    // and the deletion does nothing.
    for (int j = 0; j < 2; j++)
        if (HMENU m = menu(j))
            DeleteMenu(m, IDM_RESTART_SESSION, MF_BYCOMMAND);
    s.session_inactive = false;
}

void session_went_inactive() {
    SessionContext &s = the_session;
    s.session_inactive = true;
    std::string t = str_format("%.70s (inactive)", appname);
    set_window_title(t.c_str());
    set_icon_title(t.c_str());
    for (int j = 0; j < 2; j++) {
        HMENU m = menu(j);
        if (!m)
            continue;
        // Removing the item first keeps it from appearing twice if the session is reported
        // inactive more than once.
        DeleteMenu(m, IDM_RESTART_SESSION, MF_BYCOMMAND);
        // Looked up each time because the specials entry shifts the items below it. The restart
        // item lands directly above "&Duplicate Session".
        int pos = item_position(m, IDM_DUP_SESSION);
        InsertMenuA(m, pos < 0 ? 0 : UINT(pos), MF_BYPOSITION | MF_ENABLED, IDM_RESTART_SESSION,
                    "&Restart Session");
    }
}

bool session_command(HWND hwnd, WPARAM wparam, LPARAM lparam) {
    SessionContext &s = the_session;
    // Windows uses the low four bits of a WM_SYSCOMMAND identifier for itself, which is why the
    // menu identifiers are multiples of 16.
    UINT cmd = UINT(wparam) & ~0xFu;
    switch (cmd) {
    case IDM_NEW_SESSION:
        launch_copy("");
        return true;
    case IDM_DUP_SESSION:
        duplicate_session();
        return true;
    case IDM_SAVED_SESSION: {
        // Here lparam holds the identifier of the chosen item: 0x1030 gives (0x1030 - 0x1000) / 16
        // = 3. A value below IDM_SAVED_FIRST wraps round to a huge unsigned number and fails the
        // upper bound.
        size_t index = (size_t(lparam) - IDM_SAVED_FIRST) / 16;
        if (index > 0 && index < saved_sessions.size())
            launch_copy("@" + saved_sessions[index]);
        return true;
    }
    case IDM_RESTART_SESSION:
        // A second restart request is ignored while the session is active.
        if (!s.core->active()) {
            s.core->event("----- Session restarted -----");
            open_session();
        }
        return true;
    case IDM_CHANGE_SETTINGS:
        change_settings();
        return true;
    case IDM_CLEAR_SCROLLBACK:
        terminal_clear_scrollback(s.terminal);
        return true;
    case IDM_RESET_TERMINAL:
        terminal_reset(s.terminal);
        if (Ldisc *ld = session_ldisc())
            ldisc_send_bytes(ld, "", 0, 0);
        return true;
    case IDM_COPY_ALL:
        terminal_copy_all(s.terminal);
        return true;
    case IDM_EVENT_LOG:
        show_event_log(hwnd);
        return true;
    case IDM_ABOUT_BOX:
        show_about_box(hwnd);
        return true;
    case IDM_HELP_FILE:
        if (!help_file_path.empty())
            WinHelpA(hwnd, help_file_path.c_str(), help_contents_exist ? HELP_FINDER : HELP_CONTENTS, 0);
        return true;
    default:
        break;
    }
    if (cmd >= IDM_SAVED_FIRST && cmd < IDM_SAVED_LAST) {
        // The whole range is folded into one command, with the chosen identifier as lparam; it
        // comes back to the IDM_SAVED_SESSION case above through the window procedure.
        SendMessageA(hwnd, WM_SYSCOMMAND, IDM_SAVED_SESSION, cmd);
        return true;
    }
    if (cmd >= IDM_SPECIAL_MIN && cmd < IDM_SPECIAL_MAX) {
        send_special_row(int((cmd - IDM_SPECIAL_MIN) / 0x10));
        return true;
    }
    return false;
}

void session_network_message(WPARAM wparam, LPARAM lparam) {
    // Everything joins the same queue, so a close notice that is handled at once still has the
    // reads before it handled first.
    pending_events.emplace_back(wparam, lparam);
    the_session.core->note_activity(time(nullptr));
    if (LOWORD(lparam) == NET_EV_READ)
        last_data = GetTickCount();
    // Reads wait for an idle queue so that a flood of data cannot starve
    // keys and painting; everything else is handled at once, in order.
    if (LOWORD(lparam) != NET_EV_READ)
        process_network_events();
}

// Keeps the session going while message_loop cannot reach its idle part, for instance when Windows
// runs its own loop for a menu or a window drag: waiting events, terminal input and redrawing are
// all served from here.
void session_timer() {
    SessionContext &s = the_session;
    if (!pending_events.empty())
        process_network_events();
    process_terminal_input();
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x60 it gives
    // 112 ms, which is past the 100 ms limit.
    if (now - last_noise >= NOISE_MS) {
        gather_periodic_noise();
        last_noise = now;
    }
    if (now - last_refresh >= TICK_REFRESH_GAP_MS)
        refresh_now();
    s.core->keepalive_tick(time(nullptr));
    net_report_pending_errors();
}

void session_after_input() { net_report_pending_errors(); }

void session_window_destroyed() { session_quit(the_session.core ? the_session.core->exit_code() : 0); }

bool session_close_request(HWND hwnd) {
    SessionContext &s = the_session;
    ShowCursor(TRUE);
    // A session still connecting has nothing to lose: it closes at once.
    if (s.config.WarnOnClose && !s.session_inactive && s.core && s.core->up()) {
        std::string caption = str_format("%s Exit Confirmation", appname);
        return MessageBoxA(hwnd, "Are you sure you want to close this session?", caption.c_str(),
                           MB_ICONWARNING | MB_OKCANCEL) == IDOK;
    }
    return true;
}

// Settings are read at this moment, so the seed is saved according to the protocol now in force.
// Nothing after a call to this function runs.
void exit_program(int code) {
    SessionContext &s = the_session;
    window_release_resources();
    net_cleanup();
    window_background_off();
    if (s.config.Protocol == PROTOCOL_SSH)
        pool_save_seed();
    ExitProcess(UINT(code));
}

// The outer loop sleeps in GetMessageA; the inner one empties the queue, then handles network
// reads. Only with both exhausted does the idle part process terminal input, redraw and choose the
// next timer. That timer also wakes the loop, so blinking, pasting and caption flashing go on
// without user input.
int message_loop() {
    SessionContext &s = the_session;
    MSG msg{};
    bool timer_running = false, long_timer = false;
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        for (;;) {
            // GetMessageA reports WM_QUIT by returning 0, but PeekMessageA hands it over like any
            // other message, so it must be recognised here as well.
            if (msg.message == WM_QUIT)
                exit_program(int(msg.wParam));
            // The first message after an idle spell replaces the slow idle timer with the 20 ms
            // one. After a flood that interval is already running and is left alone.
            if (timer_running && long_timer) {
                KillTimer(s.window, TIMER_ID);
                timer_running = false;
            }
            if (!timer_running) {
                SetTimer(s.window, TIMER_ID, 20, nullptr);
                timer_running = true;
                long_timer = false;
            }
            // The event log window gets the first look at a message, so that its dialog keys work;
            // what it takes must not be dispatched a second time.
            bool dialog_took = event_log_is_dialog_message(&msg);
            // No TranslateMessage: the window turns key-downs into text itself.
            if (!dialog_took)
                DispatchMessageA(&msg);
            terminal_blink_tick(s.terminal, 0);
            terminal_paste_step(s.terminal);
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                continue;
            if (!pending_events.empty()) {
                // Handling events can post new messages, so the queue is checked once more before
                // the loop counts as idle.
                process_network_events();
                if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    continue;
            }
            break;
        }
        // Idle: the queue is empty.
        if (timer_running) {
            KillTimer(s.window, TIMER_ID);
            timer_running = false;
        }
        process_terminal_input();
        DWORD now = GetTickCount();
        // A redraw is put off only if both data and the last redraw are under 20 ms old. With data
        // 5 ms ago and a redraw 30 ms ago the screen is drawn now; with a redraw 8 ms ago it is
        // left to the timer.
        bool flooding = now - last_data < REFRESH_MS && now - last_refresh < REFRESH_MS;
        if (!flooding)
            refresh_now();
        window_flash_tick();
        terminal_set_focus(s.terminal, window_is_foreground());
        UINT ms = flooding                       ? REFRESH_MS
                  : window_visual_bell_active() ? 50
                  : window_is_foreground()      ? 100
                                                : 500;
        // Setting a timer with the same window and identifier replaces the old one, so there is
        // one timer at a time.
        SetTimer(s.window, TIMER_ID, ms, nullptr);
        timer_running = true;
        // A redraw put off for the flood is the timer's to do, soon.
        long_timer = !flooding;
    }
    // Reached when GetMessageA returns 0 for WM_QUIT, whose wParam is the code given to
    // session_quit.
    exit_program(int(msg.wParam));
}
