// The window program's side of the session: the boxes it shows for the
// session's questions and errors, deferred calls as window messages, the
// socket layer's readiness notices, and how the program ends on a fatal
// error.
#include <windows.h>

#include <functional>
#include <string>

#include "base/fatal.h"
#include "base/misc.h"
#include "dialogs/dialogs.h"
#include "net/winnet.h"
#include "session/session.h"
#include "session/winsession.h"
#include "session/winsessionint.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"

namespace {

// The %.70s cuts the program name at 70 characters, so the suffix that tells the kind of error
// stays in the caption. While the session window is still null the box simply has no owner.
void error_box(const std::string &msg, const char *suffix, UINT flags) {
    std::string caption = str_format("%.70s %s", appname, suffix);
    MessageBoxA(session().window, msg.c_str(), caption.c_str(), flags);
}

class WindowFrontend final : public SessionFrontend, public NetHost {
  public:
    // Returns what terminal_input reports, or 0 without passing the data on while there is no
    // terminal.
    size_t output(bool is_stderr, std::string_view data) override {
        if (!session().terminal)
            return 0;
        return size_t(terminal_input(session().terminal, is_stderr, data.data(), int(data.size())));
    }
    QuestionAnswer ask_host_key(const HostKeyInfo &key, bool changed) override {
        return ask_host_key_box(key, changed);
    }
    bool ask_weak_cipher(std::string_view cipher, CipherDirection direction) override {
        return ask_weak_cipher_box(cipher, direction);
    }
    void warn_old_key_file() override { warn_old_key_file_box(); }
    void show_fatal(std::string_view message) override {
        error_box(std::string(message), "Fatal Error", MB_ICONERROR | MB_OK);
    }
    void show_remote_closed() override {
        MessageBoxA(session().window, "Connection closed by remote host", appname, MB_OK | MB_ICONINFORMATION);
    }
    void post(std::function<void()> fn) override {
        // Only a pointer fits in LPARAM, so the function goes on the heap and its ownership
        // travels with the message: session_agent_callback takes the pointer back, runs the
        // function and deletes it. The call therefore happens later, from the message queue, not
        // inside post.
        auto *job = new std::function<void()>(std::move(fn));
        PostMessageA(session().window, MSG_AGENT_CALLBACK, 0, reinterpret_cast<LPARAM>(job));
    }
    void session_started(std::string_view title) override { session_went_active(std::string(title)); }
    void session_stopped() override { session_went_inactive(); }
    void set_title(std::string_view title) override {
        std::string t(title);
        set_window_title(t.c_str());
        set_icon_title(t.c_str());
    }
    void specials_changed() override { rebuild_specials_menu(); }
    void quit(int exit_code) override { session_quit(exit_code); }
    bool ask_weak_algorithm(WeakAlgorithm kind, std::string_view name) override {
        return ask_weak_algorithm_box(kind, name);
    }

    const char *watch(os_socket_t sock, bool start) override {
        // Readiness notices arrive as MSG_NETWORK_EVENT messages to this window, so no socket can
        // be watched before the window exists. A refusal is returned as text.
        HWND hwnd = session().window;
        if (!hwnd)
            return "do_select(): internal error (hwnd==NULL)";
        return net_async_select(sock, hwnd, MSG_NETWORK_EVENT, start ? 1 : 0);
    }
    void event(const char *text) override { event_log_record(session().log_context, text); }
};

WindowFrontend the_frontend;

void fatal_box(FatalKind kind, const char *message) {
    switch (kind) {
    case FatalKind::OutOfMemory:
        error_box(message, "Fatal Error", MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
        // exit_program does not return, so this case never runs on into the next one.
        exit_program(1);
    case FatalKind::CommandLine:
        error_box(message, "Command Line Error", MB_ICONERROR | MB_OK);
        // Ends the process directly, without the window, socket and seed steps of exit_program.
        ExitProcess(1);
    case FatalKind::Internal:
        break;
    }
    error_box(message, "Fatal Error", MB_ICONERROR | MB_OK);
    exit_program(1);
}

}  // namespace

SessionFrontend &window_session_frontend() { return the_frontend; }

void services_install() {
    fatal_set_handler(fatal_box);
    net_set_host(&the_frontend);
}

void session_agent_callback(LPARAM lparam) {
    // Takes back the ownership given up in post; the job is freed after it runs, even if it
    // throws. Each lparam may be delivered once only.
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()> *>(lparam));
    (*job)();
}

void set_window_title(const char *title) {
    session_titles().window_title = title;
    // This test and the one in set_icon_title are exact opposites, so when both titles are set one
    // after the other, exactly one reaches the caption. The other is only remembered in
    // session_titles.
    if (session().config.WinNameAlways || !IsIconic(session().window))
        SetWindowTextA(session().window, title);
}

void set_icon_title(const char *title) {
    session_titles().icon_title = title;
    if (!session().config.WinNameAlways && IsIconic(session().window))
        SetWindowTextA(session().window, title);
}
