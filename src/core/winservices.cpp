// The front-end services of the window program: what backends, the socket
// layer and the other modules call to reach the user and the window.
#include <windows.h>

#include <cstdarg>
#include <string>

#include "core/frontend.h"
#include "core/misc.h"
#include "core/winsession.h"
#include "core/winsessionint.h"
#include "net/winnet.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"

int process_flags = FLAG_VERBOSE | FLAG_INTERACTIVE;
int start_protocol = PROTOCOL_VASHEL;
int start_port = 23;

namespace {

std::string format_args(const char *fmt, va_list ap) { return str_vformat(fmt, ap); }

// The program name is cut to 70 characters but the suffix is not, so the kind of error stays in
// the caption.
void error_box(const std::string &msg, const char *suffix, UINT flags) {
    std::string caption = str_format("%.70s %s", appname, suffix);
    MessageBoxA(session().window, msg.c_str(), caption.c_str(), flags);
}

struct AgentCallback {
    agent_callback_fn fn;
    void *ctx;
    void *data;
    int len;
};

}  // namespace

int session_received(void *, int is_stderr, const char *data, int len) {
    // Without a terminal the data is dropped and the caller gets 0.
    if (!session().terminal)
        return 0;
    return terminal_input(session().terminal, is_stderr, data, len);
}

void record_event(void *, const char *text) { event_log_record(session().log_context, text); }

// Control returns to the caller on both paths, since session_quit only posts the quit message.
// Unless CloseOnExit is COE_ALWAYS, the session is deactivated without asking the program to quit.
void session_fatal(void *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = format_args(fmt, ap);
    va_end(ap);
    error_box(msg, "Fatal Error", MB_ICONERROR | MB_OK);
    if (session().config.CloseOnExit == COE_ALWAYS)
        session_quit(1);
    else
        deactivate_session();
}

void fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = format_args(fmt, ap);
    va_end(ap);
    error_box(msg, "Fatal Error", MB_ICONERROR | MB_OK);
    exit_program(1);
}

void modal_fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = format_args(fmt, ap);
    va_end(ap);
    error_box(msg, "Fatal Error", MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
    exit_program(1);
}

// Ends the process directly, without going through exit_program as the two functions above do.
void command_line_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = format_args(fmt, ap);
    va_end(ap);
    error_box(msg, "Command Line Error", MB_ICONERROR | MB_OK);
    ExitProcess(1);
}

// Queues the callback for the window's thread. The record lives on the heap because PostMessageA
// returns before the message is handled; session_agent_callback frees it. Only the pointers are
// stored, so ctx and data must stay valid until then.
void post_agent_callback(agent_callback_fn callback, void *ctx, void *data, int len) {
    auto *cb = new AgentCallback{callback, ctx, data, len};
    PostMessageA(session().window, MSG_AGENT_CALLBACK, 0, reinterpret_cast<LPARAM>(cb));
}

// Takes ownership of the record, so it must run exactly once for each posted message. What data
// points to is not freed here.
void session_agent_callback(LPARAM lparam) {
    auto *cb = reinterpret_cast<AgentCallback *>(lparam);
    cb->fn(cb->ctx, cb->data, cb->len);
    delete cb;
}

// Socket events arrive as window messages, so the window must exist before a socket is registered.
const char *do_select(os_socket_t sock, int startup) {
    HWND hwnd = session().window;
    if (!hwnd)
        return "do_select(): internal error (hwnd==NULL)";
    return net_async_select(sock, hwnd, MSG_NETWORK_EVENT, startup);
}

// The title is stored even when it is not shown. This condition is the exact opposite of the one
// in set_icon_title, so at any moment just one of the two setters changes the visible caption.
void set_window_title(void *, const char *title) {
    session_titles().window_title = title;
    if (session().config.WinNameAlways || !IsIconic(session().window))
        SetWindowTextA(session().window, title);
}

void set_icon_title(void *, const char *title) {
    session_titles().icon_title = title;
    if (!session().config.WinNameAlways && IsIconic(session().window))
        SetWindowTextA(session().window, title);
}

void note_keypress(void *) {}
