// The relay process on Windows: ptyshim.exe started by absolute path with a
// pipe as its standard input, the Cygwin binaries on PATH.
#include "backends/relayproc.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct RelayProcess {
    PROCESS_INFORMATION pi{};
    HANDLE control = INVALID_HANDLE_VALUE;
    std::string program;
};

// Each timer has a message-only window of its own, which carries it back to
// this object without any table of timers.
struct RelayTimer {
    HWND window = nullptr;
    void (*fn)(void *ctx) = nullptr;
    void *ctx = nullptr;
};

namespace {

const char *const relay_name = "ptyshim.exe";
constexpr UINT_PTR relay_timer_id = 1;

// Run by DispatchMessage for the timer's WM_TIMER. The callback may release
// the timer: nothing here touches it afterwards.
void CALLBACK relay_timer_due(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    auto *t = reinterpret_cast<RelayTimer *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (t && t->fn)
        t->fn(t->ctx);
}

// The Windows path of the Cygwin root from Cygwin's own mount table.
bool cygwin_root_from(HKEY root, std::string &out) {
    HKEY key;
    if (RegOpenKeyA(root, "Software\\Cygnus Solutions\\Cygwin\\mounts v2\\/", &key) != ERROR_SUCCESS)
        return false;
    char buf[260];
    DWORD type = 0, size = sizeof buf;
    LONG rc = RegQueryValueExA(key, "native", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return false;
    std::string value(buf, strnlen(buf, size));
    // Room is needed for "\bin" and the terminator as well.
    if (value.empty() || value.size() + 5 > sizeof buf)
        return false;
    out = value;
    return true;
}

bool cygwin_bin(std::string &out) {
    std::string root;
    if (!cygwin_root_from(HKEY_LOCAL_MACHINE, root) && !cygwin_root_from(HKEY_CURRENT_USER, root))
        return false;
    out = root + "\\bin";
    return true;
}

bool same_dir(std::string a, std::string b) {
    while (!a.empty() && (a.back() == '\\' || a.back() == '/'))
        a.pop_back();
    while (!b.empty() && (b.back() == '\\' || b.back() == '/'))
        b.pop_back();
    return !a.empty() && _stricmp(a.c_str(), b.c_str()) == 0;
}

// Appends the directory to PATH unless it is already one of its entries, so
// that restarting the session does not grow PATH each time.
void path_append_once(const std::string &dir) {
    const char *cur = std::getenv("PATH");
    std::string path = cur ? cur : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos)
            end = path.size();
        if (same_dir(path.substr(start, end - start), dir))
            return;
        start = end + 1;
    }
    std::string assignment = "PATH=" + path + ";" + dir;
    _putenv(assignment.c_str());
}

bool is_file(const std::string &path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Beside the program first, then in the Cygwin bin directory; never a
// lookup through the current directory or PATH.
std::string find_relay(const std::string &cygbin) {
    char self[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::string dir(self, n);
        size_t slash = dir.find_last_of("\\/");
        if (slash != std::string::npos) {
            std::string beside = dir.substr(0, slash + 1) + relay_name;
            if (is_file(beside))
                return beside;
        }
    }
    if (!cygbin.empty()) {
        std::string there = cygbin + "\\" + relay_name;
        if (is_file(there))
            return there;
    }
    return std::string();
}

}  // namespace

RelayProcess *relay_process_start(const std::string &command_line) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0))
        return nullptr;
    // Our end must stay ours: a relay holding it would never see end-of-file.
    SetHandleInformation(wr, HANDLE_FLAG_INHERIT, 0);

    std::string cygbin;
    if (cygwin_bin(cygbin))
        path_append_once(cygbin);
    std::string exe = find_relay(cygbin);
    if (exe.empty()) {
        CloseHandle(rd);
        CloseHandle(wr);
        return nullptr;
    }

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = rd;
    std::string cmd = command_line;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                             nullptr, nullptr, &si, &pi);
    CloseHandle(rd);
    if (!ok) {
        CloseHandle(wr);
        return nullptr;
    }
    if (pi.hProcess)
        WaitForInputIdle(pi.hProcess, INFINITE);
    RelayProcess *rp = new RelayProcess;
    rp->pi = pi;
    rp->control = wr;
    rp->program = exe;
    return rp;
}

const std::string &relay_process_program(const RelayProcess *rp) { return rp->program; }

unsigned long relay_process_id(const RelayProcess *rp) { return rp->pi.dwProcessId; }

bool relay_process_wait(RelayProcess *rp, int timeout_ms, int *exit_code) {
    if (!rp || !rp->pi.hProcess)
        return false;
    if (WaitForSingleObject(rp->pi.hProcess, DWORD(timeout_ms)) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(rp->pi.hProcess, &code))
        return false;
    *exit_code = int(code);
    return true;
}

bool relay_process_write(RelayProcess *rp, const void *data, size_t len) {
    if (!rp || rp->control == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    return WriteFile(rp->control, data, DWORD(len), &written, nullptr) && written == len;
}

void relay_process_finish(RelayProcess *rp, int timeout_ms) {
    if (!rp)
        return;
    if (rp->control != INVALID_HANDLE_VALUE)
        CloseHandle(rp->control);
    if (rp->pi.hProcess) {
        WaitForSingleObject(rp->pi.hProcess, DWORD(timeout_ms));
        CloseHandle(rp->pi.hProcess);
    }
    if (rp->pi.hThread)
        CloseHandle(rp->pi.hThread);
    delete rp;
}

bool relay_random_bytes(unsigned char *buf, size_t len) {
    // RtlGenRandom, exported by advapi32 as SystemFunction036.
    using GenRandom = BOOLEAN(WINAPI *)(PVOID, ULONG);
    HMODULE lib = LoadLibraryA("advapi32.dll");
    if (!lib)
        return false;
    auto fn = reinterpret_cast<GenRandom>(
        reinterpret_cast<void *>(GetProcAddress(lib, "SystemFunction036")));
    bool ok = fn && fn(buf, ULONG(len));
    FreeLibrary(lib);
    return ok;
}

RelayTimer *relay_timer_start(int ms, void (*fn)(void *ctx), void *ctx) {
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return nullptr;
    RelayTimer *t = new RelayTimer{window, fn, ctx};
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(t));
    if (!SetTimer(window, relay_timer_id, UINT(ms < 0 ? 0 : ms), relay_timer_due)) {
        DestroyWindow(window);
        delete t;
        return nullptr;
    }
    return t;
}

void relay_timer_stop(RelayTimer *t) {
    if (!t)
        return;
    DestroyWindow(t->window);  // its timer goes with it
    delete t;
}
