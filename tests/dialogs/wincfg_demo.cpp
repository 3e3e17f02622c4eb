// A small window program around the dialogs, for driving them under Wine:
//   wincfg_demo config OUT          the start-up dialog; OUT gets the result
//   wincfg_demo reconfig OUT        "Change Settings" over a plain window
//   wincfg_demo eventlog            the event log with a few lines
//   wincfg_demo about               the About box
//   wincfg_demo hostkey OUT HOST    verify_host_key for HOST:22 "rsa2"
//   wincfg_demo cipher OUT | kex OUT | hostkeytype OUT | logclash OUT | oldkey OUT
// OUT receives "key=value" lines; a question that returns writes
// "returned=..." and the program exits with 10 + the answer.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "config/settings.h"
#include "dialogs/dialogs.h"
#include "session/session.h"
#include "terminal/logging.h"

// The terminal window's clipboard writer, reduced to plain text.
void write_clipboard_text(const char *bytes, int len, int) {
    // While another program holds the clipboard open the copy is given up, and its contents stay
    // as they were.
    if (!OpenClipboard(nullptr))
        return;
    EmptyClipboard();
    // CF_TEXT ends at a null byte, which is not part of len, so one more byte is allocated. The
    // clipboard requires movable memory.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size_t(len) + 1);
    if (g) {
        char *p = static_cast<char *>(GlobalLock(g));
        std::memcpy(p, bytes, size_t(len));
        p[len] = '\0';
        GlobalUnlock(g);
        // Once the call succeeds the system owns the block, so it must not be freed or written to
        // afterwards. That is why it is unlocked first.
        SetClipboardData(CF_TEXT, g);
    }
    CloseClipboard();
}

namespace {

// Set once by WinMain. While it is empty, write_out() drops everything, which suits the modes that
// take no OUT.
std::string out_path;

// The session's questions as the window program shows them; abandoning
// ends the demo as it ends the program.
struct BoxFrontend final : SessionFrontend {
    size_t output(bool, std::string_view) override { return 0; }
    QuestionAnswer ask_host_key(const HostKeyInfo &key, bool changed) override {
        return ask_host_key_box(key, changed);
    }
    bool ask_weak_cipher(std::string_view cipher, CipherDirection direction) override {
        return ask_weak_cipher_box(cipher, direction);
    }
    bool ask_weak_algorithm(WeakAlgorithm kind, std::string_view name) override {
        return ask_weak_algorithm_box(kind, name);
    }
    void warn_old_key_file() override { warn_old_key_file_box(); }
    void show_fatal(std::string_view) override {}
    void show_remote_closed() override {}
    // The callback is discarded, so nothing a session posts through this frontend ever runs. The
    // demo only asks questions that are answered before the call returns.
    void post(std::function<void()>) override {}
    void session_started(std::string_view) override {}
    void session_stopped() override {}
    void set_title(std::string_view) override {}
    void specials_changed() override {}
    // ExitProcess() does not return, so after this no "returned=" line is written and the code
    // becomes the exit status.
    void quit(int code) override { ExitProcess(UINT(code)); }
};

// Opens, appends and closes on each call, so a script can read a line while the dialog is still
// up. Earlier contents are kept, and binary mode leaves line feeds as they are. A file that cannot
// be opened is passed over silently.
void write_out(const std::string &text) {
    if (out_path.empty())
        return;
    if (FILE *f = std::fopen(out_path.c_str(), "ab")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// Picks a few settings from different panels, each as a "key=value" line ended by a line feed, so
// a script can see that edits in the dialog reached the Config.
std::string describe(const Config &c) {
    std::string s;
    s += str_format("host=%s\nprotocol=%d\nport=%d\n", c.HostName, c.Protocol, c.PortNumber);
    s += str_format("rows=%d\ncolumns=%d\nscrollback=%d\n", c.TermHeight, c.TermWidth, c.ScrollbackLines);
    s += str_format("font=%s,%d,%d\n", c.Font.name, c.Font.isbold, c.Font.height);
    s += str_format("colour0=%d,%d,%d\n", c.Colours[0][0], c.Colours[0][1], c.Colours[0][2]);
    s += str_format("proxypassword=%s\n", c.ProxyPassword);
    return s;
}

// With RAVOK_DEMO_FOCUS set, every change of the keyboard focus is logged
// ("focus=ID CLASS TEXT"), and the tab stops of the dialog are listed
// ("tabstop=ID CLASS STYLE TEXT") whenever the panel changes, so that a
// script can check what Tab and the shortcut letters reach.
HWND last_focus;
// The listing written last. focus_timer() compares against it, so an unchanged dialog adds nothing
// to OUT.
std::string last_tabstops;

// Called for each descendant of the dialog, with the string to extend passed through lp. Returning
// TRUE keeps the enumeration going.
BOOL CALLBACK list_tabstop(HWND h, LPARAM lp) {
    auto *out = reinterpret_cast<std::string *>(lp);
    LONG style = GetWindowLongA(h, GWL_STYLE);
    // Tab skips hidden and disabled controls even when they carry the style, so all three
    // conditions are needed to list what it really reaches.
    if ((style & WS_TABSTOP) && IsWindowVisible(h) && IsWindowEnabled(h)) {
        char cls[32] = {}, text[256] = {};
        GetClassNameA(h, cls, sizeof cls);
        GetWindowTextA(h, text, sizeof text);
        *out += str_format("tabstop=%d %s %lx %s\n", GetDlgCtrlID(h), cls, static_cast<unsigned long>(style), text);
    }
    return TRUE;
}

// Lists the visible windows whose text contains an ampersand. This catches static labels, which
// are no tab stops themselves but pass their shortcut letter on to the control after them.
BOOL CALLBACK list_label(HWND h, LPARAM lp) {
    auto *out = reinterpret_cast<std::string *>(lp);
    char cls[32] = {}, text[256] = {};
    GetClassNameA(h, cls, sizeof cls);
    GetWindowTextA(h, text, sizeof text);
    if (std::strchr(text, '&') && IsWindowVisible(h))
        *out += str_format("label=%d %s %lx %s\n", GetDlgCtrlID(h), cls,
                           static_cast<unsigned long>(GetWindowLongA(h, GWL_STYLE)), text);
    return TRUE;
}

// A message box of this program: its caption, text and buttons, logged once
// as "box=CAPTION|TEXT|BUTTONS|ICON" with line feeds written as \n.
HWND last_box;

// lp points to three strings: the message, the button captions joined by commas, and "icon" if one
// is shown. The array must have all three entries.
BOOL CALLBACK box_child(HWND h, LPARAM lp) {
    auto *parts = reinterpret_cast<std::string *>(lp);
    char cls[32] = {}, text[2048] = {};
    GetClassNameA(h, cls, sizeof cls);
    GetWindowTextA(h, text, sizeof text);
    LONG style = GetWindowLongA(h, GWL_STYLE);
    if (lstrcmpiA(cls, "Button") == 0)
        parts[1] += std::string(parts[1].empty() ? "" : ",") + text;
    else if (lstrcmpiA(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
        if (IsWindowVisible(h) && SendMessageA(h, STM_GETICON, 0, 0))
            parts[2] = "icon";
    }
    else if (lstrcmpiA(cls, "Static") == 0 && text[0])
        parts[0] = text;
    return TRUE;
}

// "#32770" is the window class Windows gives its standard dialogs, message boxes among them.
// Returning FALSE ends the search at the first visible one, and lp's handle stays null if none is
// found.
BOOL CALLBACK find_box(HWND h, LPARAM lp) {
    char cls[32] = {};
    GetClassNameA(h, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(h)) {
        *reinterpret_cast<HWND *>(lp) = h;
        return FALSE;
    }
    return TRUE;
}

// Runs from the timer, because MessageBoxA() does not return until it is answered; its own message
// loop is what calls the timer meanwhile. Only windows of this thread are searched, so other
// programs' boxes are not picked up.
void log_message_box() {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_box, LPARAM(&box));
    // The handle is remembered, so a box that stays open over many ticks is logged once.
    if (!box || box == last_box)
        return;
    last_box = box;
    std::string parts[3];
    EnumChildWindows(box, box_child, LPARAM(parts));
    char caption[256] = {};
    GetWindowTextA(box, caption, sizeof caption);
    std::string line = std::string("box=") + caption + "|" + parts[0] + "|" + parts[1] + "|" + parts[2];
    std::string escaped;
    // Keeps the record on one line: a line feed becomes a backslash and an n, and carriage returns
    // are dropped.
    for (char ch : line)
        escaped += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string() : std::string(1, ch);
    write_out(escaped + "\n");
}

// Each tick looks for a message box, then for a changed panel, then for a moved focus, and writes
// only what differs from the tick before.
void CALLBACK focus_timer(HWND, UINT, UINT_PTR, DWORD) {
    log_message_box();
    HWND dlg = FindWindowA("RavokConfigBox", nullptr);
    if (dlg) {
        std::string stops;
        EnumChildWindows(dlg, list_tabstop, LPARAM(&stops));
        // Labels are appended to the same string as the tab stops, so a change in either gives a
        // new "panel" block. Texts are part of it, so typing into a listed field counts as a
        // change too.
        EnumChildWindows(dlg, list_label, LPARAM(&stops));
        if (stops != last_tabstops) {
            last_tabstops = stops;
            write_out("panel\n" + stops);
        }
    }
    HWND f = GetFocus();
    // The edit field inside a combo box stands for the combo box.
    char pcls[32] = {};
    // Windows puts the focus on the inner edit window of an editable combo box, whose identifier
    // means nothing to a script, so its parent is reported instead.
    if (f && GetClassNameA(GetParent(f), pcls, sizeof pcls) && lstrcmpiA(pcls, "ComboBox") == 0)
        f = GetParent(f);
    if (f == last_focus)
        return;
    last_focus = f;
    char cls[32] = {}, text[256] = {};
    // With no focus in this thread, for instance while another program is in front, the line reads
    // "focus=0" with empty class and text.
    if (f) {
        GetClassNameA(f, cls, sizeof cls);
        GetWindowTextA(f, text, sizeof text);
    }
    write_out(str_format("focus=%d %s %s\n", f ? GetDlgCtrlID(f) : 0, cls, text));
}

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Closing the window posts WM_QUIT, which ends the message loop of the eventlog mode.
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Registers the class and shows a plain black window to stand behind the dialogs. It is called at
// most once in a run, as each mode that needs it returns from WinMain.
HWND main_window(HINSTANCE inst) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = main_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "RavokDemo";
    RegisterClassA(&wc);
    HWND h = CreateWindowA("RavokDemo", "Ravokyn Demo", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           inst, nullptr);
    ShowWindow(h, SW_SHOW);
    return h;
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR cmdline, int) {
    mem_install_new_handler();
    // The handler must not come back to the code that failed, so it ends the process after the
    // message, with status 1. That differs from 0 for a refusal, 2 for an unknown mode and 10
    // upwards for an answer.
    fatal_set_handler([](FatalKind, const char *msg) {
        MessageBoxA(nullptr, msg, "Fatal Error", MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
        ExitProcess(1);
    });
    char mode[32] = {}, out[260] = {}, arg[260] = {};
    // Each width is one less than its buffer, leaving room for the null byte. Words end at white
    // space, so OUT cannot contain blanks, and words not given stay empty strings.
    std::sscanf(cmdline, "%31s %259s %259s", mode, out, arg);
    out_path = out;
    std::string m = mode;
    prime_dialogs();
    auto cfg = std::make_unique<Config>();
    settings_load_defaults(cfg.get());

    if (std::getenv("RAVOK_DEMO_FOCUS"))
        SetTimer(nullptr, 0, 40, focus_timer);
    if (m == "config") {
        bool ok = do_config(cfg.get());
        write_out(str_format("result=%d\n", ok ? 1 : 0) + describe(*cfg));
        return ok ? 10 : 0;
    }
    if (m == "reconfig") {
        HWND w = main_window(inst);
        str_to_field(cfg->HostName, "running.example");
        // The copy has to be taken after the host name is filled in and before the dialog runs, or
        // the comparison would report a change the user never made.
        auto before = std::make_unique<Config>(*cfg);
        bool ok = do_reconfig(w, cfg.get());
        // Compares the whole structure, so it also notices changes to settings that describe()
        // does not print.
        bool same = std::memcmp(before.get(), cfg.get(), sizeof(Config)) == 0;
        write_out(str_format("result=%d\nsame=%d\n", ok ? 1 : 0, same ? 1 : 0) + describe(*cfg));
        DestroyWindow(w);
        return ok ? 10 : 0;
    }
    if (m == "eventlog" || m == "about") {
        HWND w = main_window(inst);
        // These lines are recorded before the window exists, so the log has something to show when
        // it opens.
        event_log_record(nullptr, "Looking up host \"demo.example\"");
        event_log_record(nullptr, "Connecting to 127.0.0.1 port 22");
        event_log_record(nullptr, "Server version: SSH-2.0-Demo");
        if (m == "about") {
            show_about_box(w);
            return 0;
        }
        show_event_log(w);
        show_event_log(w);  // the second call only brings it forward
        // Later lines reach the open window.
        event_log_record(nullptr, "Opened channel for session");
        MSG msg;
        // GetMessageA() returns 0 for WM_QUIT and -1 for an error, and the comparison ends the
        // loop on both.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // The event log does not run its own loop, so its keyboard handling depends on being
            // offered each message first. What it has dealt with must not be dispatched a second
            // time.
            if (event_log_is_dialog_message(&msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return 0;
    }
    // Declared before the session that refers to it, so it is destroyed after it.
    BoxFrontend frontend;
    Session session(frontend, *cfg, nullptr, nullptr);
    if (m == "hostkey") {
        // HOST is optional; an empty third word falls back to the sample name.
        HostKeyInfo key{.host = arg[0] ? arg : "demo.example",
                        .port = 22,
                        .keytype = "rsa2",
                        .keystr = "0x23,0x9f0d",
                        .fingerprint = "ssh-rsa 1024 7b:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff",
                        .fingerprint_sha256 = "ssh-rsa 1024 SHA256:dGhpcyBpcyBub3QgYSByZWFsIGZpbmdlcnByaW50IQ"};
        // Abandoning exits with 0 and writes nothing, while any other verdict writes the line and
        // exits with 10.
        if (session.verify_host_key(key) == Verdict::Abandon)
            return 0;
        write_out("returned=1\n");
        return 10;
    }
    if (m == "cipher") {
        if (session.accept_weak_cipher("single-DES", CipherDirection::ClientToServer) == Verdict::Abandon)
            return 0;
        write_out("returned=1\n");
        return 10;
    }
    if (m == "kex" || m == "hostkeytype") {
        // One flag picks both the kind and the sample algorithm name, so the two always match in
        // the question.
        bool kex = m == "kex";
        if (session.accept_weak_algorithm(kex ? WeakAlgorithm::KeyExchange : WeakAlgorithm::HostKey,
                                          kex ? "diffie-hellman-group1-sha1" : "ssh-dss") == Verdict::Abandon)
            return 0;
        write_out("returned=1\n");
        return 10;
    }
    if (m == "logclash") {
        int r = ask_log_clash_box("C:\\logs\\ravok.log");
        write_out(str_format("returned=%d\n", r));
        // The answer is added to 10, so an answer of 1 would exit with 11 and the script can tell
        // the choices apart by status alone.
        return 10 + r;
    }
    if (m == "oldkey") {
        warn_old_key_file_box();
        write_out("returned=1\n");
        return 10;
    }
    // Reached when the mode is missing or unknown.
    return 2;
}
