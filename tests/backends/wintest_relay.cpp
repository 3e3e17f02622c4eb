// The local shell's relay process on Windows (under Wine): ptyshim.exe
// started the way the backend starts it, handing the pseudo-terminal to the
// native relay, plus the Cygwin lookup and the PATH it leaves behind.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backends/relayproc.h"
#include "backends/relayproto.h"

namespace {

struct Winsock {
    Winsock() {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);
    }
    ~Winsock() { WSACleanup(); }
};

class Listener {
  public:
    Listener() {
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(s_, 4);
        int len = sizeof a;
        getsockname(s_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { closesocket(s_); }
    int port() const { return port_; }
    // The next connection within the time, or INVALID_SOCKET.
    SOCKET accept_within(int ms) {
        fd_set fs;
        FD_ZERO(&fs);
        FD_SET(s_, &fs);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (select(0, &fs, nullptr, nullptr, &tv) != 1)
            return INVALID_SOCKET;
        return accept(s_, nullptr, nullptr);
    }

  private:
    SOCKET s_;
    int port_ = 0;
};

// Reads until the text shows up, the peer closes or the time runs out.
bool read_until(SOCKET s, std::string &got, const std::string &want, int ms, bool *closed = nullptr) {
    DWORD end = GetTickCount() + DWORD(ms);
    while (got.find(want) == std::string::npos) {
        long left = long(end - GetTickCount());
        if (left <= 0)
            return false;
        fd_set fs;
        FD_ZERO(&fs);
        FD_SET(s, &fs);
        timeval tv{left / 1000, (left % 1000) * 1000};
        if (select(0, &fs, nullptr, nullptr, &tv) != 1)
            return false;
        char buf[4096];
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return want.empty();
        }
        got.append(buf, size_t(n));
    }
    return true;
}

void say(SOCKET s, const std::string &line) { send(s, line.data(), int(line.size()), 0); }

const char *const shell = " env PS1=RDY: bash --norc --noprofile -i";

std::string command_line(int port, const char *command) {
    return "ptyshim.exe " + std::to_string(port) + " vt220 :erase=^?:size=24,80" + command;
}

RelayToken some_token() {
    RelayToken t;
    EXPECT_TRUE(relay_random_bytes(t.data(), t.size()));
    return t;
}

// Starts the relay on a listener and takes its connection, token first.
SOCKET start_relay(Listener &l, RelayProcess *&rp, const char *command) {
    rp = relay_process_start(command_line(l.port(), command));
    if (!rp)
        return INVALID_SOCKET;
    RelayToken t = some_token();
    auto hello = relay_token_message(t);
    EXPECT_TRUE(relay_process_write(rp, hello.data(), hello.size()));
    SOCKET c = l.accept_within(15000);
    if (c == INVALID_SOCKET)
        return c;
    char tok[16];
    int have = 0;
    while (have < 16) {
        int n = recv(c, tok + have, 16 - have, 0);
        if (n <= 0)
            break;
        have += n;
    }
    EXPECT_EQ(have, 16);
    EXPECT_EQ(std::string(tok, 16), std::string(t.begin(), t.end()));
    return c;
}

TEST(WinRelay, ShellThroughTheRelayChain) {
    Winsock ws;
    Listener l;
    RelayProcess *rp = nullptr;
    SOCKET c = start_relay(l, rp, shell);
    ASSERT_NE(rp, nullptr);
    ASSERT_NE(c, INVALID_SOCKET);
    std::string got;
    ASSERT_TRUE(read_until(c, got, "RDY:", 15000)) << got;
    say(c, "echo T=$TERM; stty size\r");
    EXPECT_TRUE(read_until(c, got, "24 80", 10000)) << got;
    EXPECT_NE(got.find("T=vt220"), std::string::npos);
    auto size = relay_size_message(100, 30);
    relay_process_write(rp, size.data(), size.size());
    // The size goes through the control pipe and the command through the
    // socket: the shell may read the command first, so ask again a few times.
    bool resized = false;
    for (int i = 0; i < 10 && !resized; i++) {
        say(c, "stty size\r");
        resized = read_until(c, got, "30 100", 1000);
    }
    EXPECT_TRUE(resized) << got;
    say(c, "exit\r");
    bool closed = false;
    read_until(c, got, "\x01never", 10000, &closed);
    EXPECT_TRUE(closed);  // the command ended: the relay closed the connection
    closesocket(c);
    relay_process_finish(rp, 2000);
}

// The command's exit code comes back as the relay's own, through the
// native relay and ptyshim.exe; a command that cannot run ends with 127.
TEST(WinRelay, ExitCodeOfTheCommandIsTheRelays) {
    Winsock ws;
    struct Case {
        const char *command;
        int code;
    } cases[] = {
        {" sh -c \"exit 3\"", 3},
        {" no-such-command-here", 127},
        {" true", 0},
    };
    for (const Case &c : cases) {
        Listener l;
        RelayProcess *rp = nullptr;
        SOCKET conn = start_relay(l, rp, c.command);
        ASSERT_NE(rp, nullptr) << c.command;
        ASSERT_NE(conn, INVALID_SOCKET) << c.command;
        std::string got;
        bool closed = false;
        read_until(conn, got, "\x01never", 10000, &closed);
        EXPECT_TRUE(closed) << c.command;
        int code = -1;
        EXPECT_TRUE(relay_process_wait(rp, 5000, &code)) << c.command;
        EXPECT_EQ(code, c.code) << c.command << ": " << got;
        EXPECT_NE(relay_process_id(rp), 0u);
        EXPECT_NE(relay_process_program(rp).find("ptyshim.exe"), std::string::npos);
        closesocket(conn);
        relay_process_finish(rp, 2000);
    }
}

TEST(WinRelay, EndOfFileOnThePipeEndsEverything) {
    Winsock ws;
    Listener l;
    RelayProcess *rp = nullptr;
    SOCKET c = start_relay(l, rp, shell);
    ASSERT_NE(c, INVALID_SOCKET);
    std::string got;
    ASSERT_TRUE(read_until(c, got, "RDY:", 15000)) << got;
    relay_process_finish(rp, 2000);
    bool closed = false;
    read_until(c, got, "\x01never", 10000, &closed);
    EXPECT_TRUE(closed);
    closesocket(c);
}

// A ptyshim.exe in the current directory is never the one started.
TEST(WinRelay, StartedByAbsolutePathNotFromTheCurrentDirectory) {
    Winsock ws;
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + "ravok-cwd-relay";
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string bogus = dir + "\\ptyshim.exe";
    HANDLE f = CreateFileA(bogus.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD w;
    WriteFile(f, "not a program", 13, &w, nullptr);
    CloseHandle(f);
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    SetCurrentDirectoryA(dir.c_str());

    Listener l;
    RelayProcess *rp = nullptr;
    SOCKET c = start_relay(l, rp, shell);
    SetCurrentDirectoryA(old);
    DeleteFileA(bogus.c_str());
    RemoveDirectoryA(dir.c_str());
    ASSERT_NE(rp, nullptr);
    EXPECT_NE(c, INVALID_SOCKET);
    if (c != INVALID_SOCKET)
        closesocket(c);
    relay_process_finish(rp, 2000);
}

class CygwinMount {
  public:
    explicit CygwinMount(const char *root) {
        RegCreateKeyA(HKEY_CURRENT_USER, key, &k_);
        RegSetValueExA(k_, "native", 0, REG_SZ, reinterpret_cast<const BYTE *>(root),
                       DWORD(strlen(root) + 1));
    }
    ~CygwinMount() {
        RegCloseKey(k_);
        RegDeleteKeyA(HKEY_CURRENT_USER, key);
    }

  private:
    static constexpr const char *key = "Software\\Cygnus Solutions\\Cygwin\\mounts v2\\/";
    HKEY k_;
};

int count_entries(const std::string &path, const std::string &dir) {
    int n = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos)
            end = path.size();
        if (_stricmp(path.substr(start, end - start).c_str(), dir.c_str()) == 0)
            n++;
        start = end + 1;
    }
    return n;
}

TEST(WinRelay, CygwinBinJoinsPathOnce) {
    Winsock ws;
    const char *before = std::getenv("PATH");
    std::string original = before ? before : "";
    {
        // Without a mount table PATH stays as it is.
        Listener l;
        RelayProcess *rp = relay_process_start(command_line(l.port(), shell));
        ASSERT_NE(rp, nullptr);
        relay_process_finish(rp, 2000);
        EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), original);
    }
    CygwinMount mount("C:\\ravok-cygroot");
    for (int restart = 0; restart < 3; restart++) {
        Listener l;
        RelayProcess *rp = relay_process_start(command_line(l.port(), shell));
        ASSERT_NE(rp, nullptr);
        relay_process_finish(rp, 2000);
    }
    EXPECT_EQ(count_entries(std::getenv("PATH"), "C:\\ravok-cygroot\\bin"), 1);
    std::string assignment = "PATH=" + original;
    _putenv(assignment.c_str());
}

// The time limit of a connection that has not shown the token rides on the
// message loop: it runs once, not early, and a stopped timer never runs.
TEST(WinRelay, TimerRunsOnceFromTheMessageLoopAndStopCancelsIt) {
    int ran = 0, stopped_ran = 0;
    auto bump = +[](void *count) { ++*static_cast<int *>(count); };
    DWORD t0 = GetTickCount(), ran_at = 0;
    RelayTimer *t = relay_timer_start(150, bump, &ran);
    RelayTimer *stopped = relay_timer_start(50, bump, &stopped_ran);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(stopped, nullptr);
    relay_timer_stop(stopped);
    // Wine's timers can come some hundred milliseconds late on a busy
    // machine: the loop waits for the first run, then long enough for a
    // second one.
    for (DWORD end = t0 + 10000; long(end - GetTickCount()) > 0;) {
        MSG m;
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        else
            Sleep(5);
        if (ran && !ran_at) {
            ran_at = GetTickCount();
            end = ran_at + 1000;
        }
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(stopped_ran, 0);
    EXPECT_GE(ran_at - t0, 140u);
    relay_timer_stop(t);  // after it ran, stopping only releases it
}

}  // namespace
