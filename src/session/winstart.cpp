// Program entry: start-up in its fixed order, then the message loop.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/misc.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "dialogs/dialogs.h"
#include "net/network.h"
#include "session/startup.h"
#include "session/winsession.h"
#include "session/winsessionint.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

// A directory of that name counts as absent, as does a path whose attributes cannot be read for
// whatever reason.
bool file_exists(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's own directory with a file name in place of its own.
std::string beside_program(const char *name) {
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string path(buf, n);
    size_t cut = path.find_last_of("\\:");
    // The separator is kept: "C:\dir\prog.exe" gives "C:\dir\" plus name. When GetModuleFileNameA
    // fails, n is 0, the path is empty and the bare name is returned, which then resolves against
    // the current directory.
    return path.substr(0, cut == std::string::npos ? 0 : cut + 1) + name;
}

// Fetches a Config that another process left in a file mapping. The text is the mapping's handle
// value as %p prints it, so the handle must already be valid in this process. False means the text
// did not parse or the mapping could not be viewed, and *cfg is then untouched.
bool read_shared_config(const char *text, Config *cfg) {
    void *handle = nullptr;
    if (std::sscanf(text, "%p", &handle) != 1)
        return false;
    HANDLE map = static_cast<HANDLE>(handle);
    void *p = MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(Config));
    if (!p)
        return false;
    // A plain byte copy, so both processes must agree on the layout of Config. It has to come
    // before the view is unmapped.
    std::memcpy(cfg, p, sizeof(Config));
    UnmapViewOfFile(p);
    // The handle is used up here: the same text cannot be read a second time.
    CloseHandle(map);
    // The bytes came from outside this process, so they are sanitised before the caller sees them.
    config_sanitise_foreign(*cfg);
    return true;
}

// Only a click on Yes confirms; a message box that fails to open returns 0 and so counts as a
// refusal.
bool confirm_cleanup() {
    std::string text = str_format(
        "This procedure will remove ALL Registry\nentries associated with %s, and will\n"
        "also remove the random seed file.\n\nTHIS PROCESS WILL DESTROY YOUR SAVED\n"
        "SESSIONS. Are you really sure you want\nto continue?",
        appname);
    return MessageBoxA(nullptr, text.c_str(), str_format("%s Warning", appname).c_str(),
                       MB_YESNO | MB_ICONWARNING) == IDYES;
}

bool config_dialog(Config *cfg) { return do_config(cfg); }

void warning_box(const char *text, const char *caption) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdline, int show) {
    SessionContext &s = session();
    mem_install_new_handler();
    services_install();
    s.instance = instance;
    process_flags = FLAG_VERBOSE | FLAG_INTERACTIVE;

    net_init();
    InitCommonControls();
    prime_dialogs();

    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) {
        MessageBoxA(nullptr, "Windows refuses to report a version",
                    str_format("%s Fatal Error", appname).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return 1;
    }

    // The help file is optional: without it neither the session nor the dialogs are given a path.
    // The contents file is looked for only once the help file is found.
    std::string help = beside_program("ravok.hlp");
    if (file_exists(help)) {
        bool contents = file_exists(beside_program("ravok.cnt"));
        session_set_help_file(help, contents);
        dialogs_set_help_file(help, contents);
    }

    start_protocol = PROTOCOL_VASHEL;
    start_port = backend_standard_port(PROTOCOL_VASHEL);
    settings_load_defaults(&s.config);

    StartupHooks hooks;
    hooks.read_shared_config = read_shared_config;
    hooks.confirm_cleanup = confirm_cleanup;
    hooks.config_dialog = config_dialog;
    hooks.warning_box = warning_box;
    // A negative result means carry on with the finished s.config; zero or more is the exit code
    // of a run that ends here. The code below relies on exit_program not returning.
    int rc = startup_build_config(cmdline ? cmdline : "", &s.config, hooks);
    if (rc >= 0)
        exit_program(rc);

    // The terminal needs the Unicode tables, and the log context needs a terminal to be attached
    // to, so they are made in this order. All of them exist before the window does.
    s.unicode_tables = new UnicodeData();
    s.terminal = terminal_create(&s.config, s.unicode_tables, window_term_front(), window_term_front_ctx());
    s.log_context = log_create(&s.config, ask_log_clash_box);
    terminal_attach_log(s.terminal, s.log_context);
    window_palette_init();
    terminal_set_size(s.terminal, s.config.TermHeight, s.config.TermWidth, s.config.ScrollbackLines);

    s.window = window_create(instance, show);
    if (!s.window)
        exit_program(1);
    menus_create();

    open_session();
    log_open_file(s.log_context);
    window_show(show);
    // The window is shown just before the loop, whose result becomes the process's exit code.
    return message_loop();
}
