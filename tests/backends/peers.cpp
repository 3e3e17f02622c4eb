/*
 * Helpers for tests that talk to real servers or to a scripted one on loopback. PeerProcess runs a
 * server program in a process group of its own with its output in a log; free_loopback_port and
 * wait_listening help to choose its port and to tell when it is ready. Further functions check for
 * programs and prepare the test account. ScriptedPeer is a listener built on the network layer:
 * its plugs pass events back to it, and it holds one connection at a time, collecting what arrives
 * and sending what the test asks.
 */
#include "backends/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char **environ;

// The program, argv[0], must be a path, since posix_spawn does not search PATH. On failure it
// returns false and leaves pid_ as it was.
bool PeerProcess::start(const std::vector<std::string> &argv, const std::string &log_path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so stdout is already the log when stderr is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's PID, which is what lets stop() signal
    // the group as -pid_.
    posix_spawnattr_setpgroup(&at, 0);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0)
        return false;
    pid_ = pid;
    return true;
}

void PeerProcess::stop() {
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    int status;
    // Gives the server up to 100 times 20 ms, or 2 seconds, to end by itself. WNOHANG makes
    // waitpid return at once while it still runs.
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    kill(-pid_, SIGKILL);  // stragglers of the group, if any
    pid_ = -1;
}

// Binds to port 0, for which the kernel picks a free port, and reads the choice back. Closing the
// socket frees the port for the server but also ends the reservation, so use it soon. Returns -1
// on failure.
int free_loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Reads the kernel's table instead of connecting, which would start a
// session of the server just to look.
bool wait_listening(int port, int timeout_ms) {
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    // Counts only the sleeps, so the real wait is a little longer. A timeout of 0 returns false
    // without looking.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        std::ifstream f("/proc/net/tcp");
        std::string line;
        while (std::getline(f, line)) {
            if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool is_root() { return geteuid() == 0; }

bool have_program(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// Returns the exit code of the command, so "exit 3" gives 3, or -1 if the shell was ended by a
// signal or could not be run.
int run_shell(const std::string &cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Returns an empty string on success, otherwise the reason, which a caller can show. An account
// that already exists is kept, but its password is set again.
std::string ensure_test_user() {
    if (!is_root())
        return "needs root: creating the test user";
    if (!have_program("/usr/sbin/useradd") || !have_program("/usr/sbin/chpasswd"))
        return "peer missing: passwd (useradd or chpasswd)";
    // Test cases run in parallel processes: the password files may be
    // locked by another one for a moment.
    for (int attempt = 0; attempt < 20; attempt++) {
        if (!getpwnam(TEST_USER))
            run_shell(std::string("/usr/sbin/useradd -m -s /bin/bash ") + TEST_USER + " 2>/dev/null");
        // Looks the user up again instead of trusting the result of useradd, because a parallel
        // test may have created it in between.
        if (getpwnam(TEST_USER) &&
            run_shell(std::string("echo '") + TEST_USER + ":" + TEST_PASSWORD +
                      "' | /usr/sbin/chpasswd 2>/dev/null") == 0)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "could not create the test user";
}

std::string test_user_home() {
    struct passwd *pw = getpwnam(TEST_USER);
    return pw ? pw->pw_dir : "";
}

// The caller owns the returned descriptor and must close it; -1 means that the connection failed.
int connect_loopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

#include "net/network.h"

// Callbacks receive a plain Plug pointer, so each plug type carries its ScriptedPeer. The casts in
// the callbacks hold because each table is set only on its own plug type.
struct ScriptedPeer::ConnPlug : Plug {
    ScriptedPeer *peer;
};
struct ScriptedPeer::ListenPlug : Plug {
    ScriptedPeer *peer;
};

namespace {

int sp_closing(Plug *p, const char *, int, int);
int sp_receive(Plug *p, int urgent, const char *d, int n);
void sp_sent(Plug *, int) {}
int sp_accepting(Plug *p, os_socket_t sock);

}  // namespace

ScriptedPeer::ScriptedPeer() {
    static const PlugVtable conn_vt = {
        .on_closing = sp_closing,
        .on_receive = sp_receive,
        .on_sent = sp_sent,
        .on_accepting = nullptr,
    };
    static const PlugVtable listen_vt = {
        .on_closing = [](Plug *, const char *, int, int) { return 1; },
        .on_receive = [](Plug *, int, const char *, int) { return 1; },
        .on_sent = sp_sent,
        .on_accepting = sp_accepting,
    };
    lplug_ = new ListenPlug;
    lplug_->vt = &listen_vt;
    lplug_->peer = this;
    cplug_ = new ConnPlug;
    cplug_->vt = &conn_vt;
    cplug_->peer = this;
    // Port 0 leaves the choice to the system, and port() reports it. The plugs are filled in
    // first, since the listener calls into lplug_.
    listener_ = socket_listen(nullptr, 0, lplug_, 1);
}

ScriptedPeer::~ScriptedPeer() {
    // Both sockets are closed before the plugs they refer to are deleted.
    close();
    if (listener_)
        sk_close(listener_);
    delete lplug_;
    delete cplug_;
}

int ScriptedPeer::port() const { return socket_local_port(listener_); }

void ScriptedPeer::send(const std::string &data) {
    if (conn_)
        sk_write(conn_, data.data(), int(data.size()));
}

void ScriptedPeer::send_urgent(char byte) {
    if (conn_)
        sk_write_urgent(conn_, &byte, 1);
}

// Clearing conn_ makes a second call harmless, such as the destructor's after the other side has
// closed, and lets adopt() take a new connection.
void ScriptedPeer::close() {
    if (conn_) {
        sk_close(conn_);
        conn_ = nullptr;
    }
}

namespace {

int sp_closing(Plug *p, const char *, int, int) {
    static_cast<ScriptedPeer::ConnPlug *>(p)->peer->close();
    return 1;
}

// Bytes flagged with urgent value 2 are kept apart in got_urgent; those with other values join the
// ordinary stream in got.
int sp_receive(Plug *p, int urgent, const char *d, int n) {
    ScriptedPeer *peer = static_cast<ScriptedPeer::ConnPlug *>(p)->peer;
    (urgent == 2 ? peer->got_urgent : peer->got).append(d, size_t(n));
    return 1;
}

int sp_accepting(Plug *p, os_socket_t sock) {
    ScriptedPeer *peer = static_cast<ScriptedPeer::ListenPlug *>(p)->peer;
    return peer->adopt(sock);
}

}  // namespace

int ScriptedPeer::adopt(unsigned long long handle) {
    // While a connection is held, a further one is turned down with 1 and the current one stays
    // untouched.
    if (conn_)
        return 1;
    os_socket_t sock = os_socket_t(handle);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(int(sock), reinterpret_cast<sockaddr *>(&a), &len) == 0)
        peer_port_ = ntohs(a.sin_port);
    conn_ = socket_adopt(sock, cplug_);
    // Unfrozen after conn_ is stored, so a closing event finds the connection it has to close.
    sk_set_frozen(conn_, 0);
    return 0;
}
