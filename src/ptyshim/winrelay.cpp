// ptyshim.exe for Wine: a Win32 console program that the terminal can start
// and wait for like any relay, and that hands the pseudo-terminal work to
// the native relay (ptyshim-native, beside it). Wine gives a native child
// neither a process handle nor the terminal's pipe, but it does pass a
// socket as its standard input when the parent is a console program. So
// this relay copies its control pipe into a private loopback socket that
// becomes the native relay's standard input; the native relay connects to
// the terminal itself. End-of-file on the pipe closes that socket, and the
// native relay ends. When the command ends first, the native relay says its
// exit code on that socket and ends; this relay then ends with the same
// code, which is what the terminal reads from the process it started.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/relayproto.h"

namespace {

const char *const native_name = "ptyshim-native";

std::string own_dir() {
    char self[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    std::string dir(self, n);
    size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

bool send_all(SOCKET s, const char *p, int len) {
    while (len > 0) {
        int n = send(s, p, len, 0);
        if (n <= 0)
            return false;
        p += n;
        len -= n;
    }
    return true;
}

// A connected pair on loopback. The accepted end is checked to be our own
// connecting socket, not a stranger that got to the port first.
bool socket_pair(SOCKET &mine, SOCKET &theirs) {
    SOCKET l = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (l == INVALID_SOCKET)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int alen = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 4) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
        closesocket(l);
        return false;
    }
    mine = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (mine == INVALID_SOCKET ||
        connect(mine, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        closesocket(l);
        return false;
    }
    sockaddr_in local{};
    int llen = sizeof local;
    getsockname(mine, reinterpret_cast<sockaddr *>(&local), &llen);
    for (int tries = 0; tries < 8; tries++) {
        sockaddr_in peer{};
        int plen = sizeof peer;
        SOCKET c = accept(l, reinterpret_cast<sockaddr *>(&peer), &plen);
        if (c == INVALID_SOCKET)
            break;
        if (peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr) {
            closesocket(l);
            theirs = c;
            return true;
        }
        closesocket(c);
    }
    closesocket(l);
    closesocket(mine);
    return false;
}

// Without the native relay the session would just stay blank: say why in
// the terminal instead, through the connection the token opens.
void report_failure(int port, const char *text) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string got;
    char buf[64];
    DWORD n;
    while (got.size() < RELAY_TOKEN_MSG_LEN && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0)
        got.append(buf, n);
    if (got.size() < RELAY_TOKEN_MSG_LEN || static_cast<unsigned char>(got[1]) != RELAY_MSG_TOKEN)
        return;
    SOCKET s = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(u_short(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return;
    send_all(s, got.data() + 2, int(RELAY_TOKEN_LEN));
    std::string msg = std::string("ptyshim: ") + text + "\r\n";
    send_all(s, msg.data(), int(msg.size()));
    shutdown(s, SD_SEND);
    closesocket(s);
    // The exit code (1) that follows tells the terminal this was a failure.
}

// Reads the native relay's side of the control socket: its exit message,
// then the end of the socket when it has gone. Ends this relay with the
// command's code, or 1 when the native relay went without saying one.
DWORD WINAPI watch_native(LPVOID param) {
    SOCKET s = *static_cast<SOCKET *>(param);
    unsigned char msg[RELAY_EXIT_MSG_LEN];
    size_t have = 0;
    int code = -1;
    char buf[64];
    for (;;) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        for (int i = 0; i < n; i++) {
            if (have < sizeof msg)
                msg[have++] = static_cast<unsigned char>(buf[i]);
            if (have == sizeof msg) {
                code = relay_exit_code(msg, have);
                have = 0;
            }
        }
    }
    ExitProcess(code >= 0 ? UINT(code) : 1u);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ptyshim PORT TERMINAL-TYPE SETTINGS [COMMAND...]\n");
        return 2;
    }
    WSADATA wd;
    if (WSAStartup(MAKEWORD(2, 2), &wd) != 0)
        return 1;
    int port = std::atoi(argv[1]);

    std::string native = own_dir() + native_name;
    DWORD attr = GetFileAttributesA(native.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        report_failure(port, ("cannot find " + native).c_str());
        return 1;
    }

    SOCKET mine, theirs;
    if (!socket_pair(mine, theirs)) {
        report_failure(port, "cannot make a loopback connection for the native relay");
        return 1;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(reinterpret_cast<HANDLE>(mine), HANDLE_FLAG_INHERIT, 0);

    std::string cmdline = relay_quote_arg(native);
    for (int i = 1; i < argc; i++) {
        cmdline += ' ';
        cmdline += relay_quote_arg(argv[i]);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = reinterpret_cast<HANDLE>(theirs);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(native.c_str(), cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &si, &pi);
    closesocket(theirs);
    if (!ok) {
        closesocket(mine);
        report_failure(port, ("cannot start " + native).c_str());
        return 1;
    }
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);

    // `mine` outlives the watcher: the process ends when main returns.
    if (HANDLE t = CreateThread(nullptr, 0, watch_native, &mine, 0, nullptr))
        CloseHandle(t);

    // Pass the control stream on until the terminal closes it.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[512];
    DWORD n;
    bool peer_ok = true;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
        if (peer_ok)
            peer_ok = send_all(mine, buf, int(n));
    }
    shutdown(mine, SD_SEND);
    closesocket(mine);
    WSACleanup();
    return 0;
}
