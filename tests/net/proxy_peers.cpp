/*
 * Provides peers for network tests: external programs run as child processes, and an in-process
 * server listening on loopback. A program is located, started, then polled until it accepts
 * connections, and is stopped at the latest by its destructor. The server wraps each accepted
 * socket in a Conn, gathers the bytes from all connections in one string, and sends its reply once
 * in its lifetime, either on the first accept or once enough bytes have arrived.
 */
#include "net/proxy_peers.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Tries each directory of PATH, then four system directories, and returns the first executable
// match or an empty string. Empty entries are skipped, so an unset PATH, which leaves a leading
// colon, does no harm.
std::string find_program(const std::string &name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0)
                return full;
        }
        start = end + 1;
    }
    return {};
}

static sockaddr_in loopback(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    return sa;
}

// Binding to port 0 makes the system pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the port is not reserved for the caller; -1 means failure.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback(0);
    socklen_t len = sizeof(sa);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// Each probe is a real connection that is closed at once, so the peer sees it too. With a timeout
// of 1000 ms and 50 ms pauses there are at most 20 probes.
bool wait_for_port(int port, int timeout_ms, PeerProcess *owner) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        // A child that has exited will never listen, so the wait ends early instead of running out
        // the timeout.
        if (owner && !owner->running())
            return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = loopback(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const std::vector<std::string> &argv, const std::string &output_file) {
    std::vector<char *> args;
    // The pointers borrow from argv, which outlives the fork; execv needs the list to end in a
    // null pointer.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        // execv does not search PATH, so argv[0] must be a path, such as find_program returns.
        execv(args[0], args.data());
        // Reached only if execv fails. The parent's start() still returns true, so the failure
        // shows up as running() turning false. _exit skips the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    pid_ = pid;
    return true;
}

bool PeerProcess::running() {
    if (pid_ <= 0)
        return false;
    int status;
    // WNOHANG yields 0 while the child lives. Once it is reaped its pid may be reused, so pid_ is
    // reset to keep stop() from signalling another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PeerProcess::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Allows about two seconds (100 polls of 20 ms) for a normal exit before SIGKILL; the final
    // waitpid blocks until the child is reaped.
    for (int i = 0; i < 100; i++) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// --- The destination server ------------------------------------------------

struct TargetServer::Conn {
    // Must stay first, because the callbacks cast the Plug pointer back to Conn.
    Plug plug;
    TargetServer *server;
    Socket *s = nullptr;
};

int TargetServer::on_closing(Plug *, const char *, int, int) { return 1; }
int TargetServer::on_receive(Plug *, int, const char *, int) { return 1; }
void TargetServer::on_sent(Plug *, int) {}

int TargetServer::conn_closing(Plug *p, const char *, int, int) {
    Conn *c = reinterpret_cast<Conn *>(p);
    if (c->s) {
        sk_close(c->s);
        // The null tells the destructor that this socket is already closed; the Conn itself stays
        // in conns_ until then.
        c->s = nullptr;
    }
    return 1;
}

int TargetServer::conn_receive(Plug *p, int, const char *data, int len) {
    Conn *c = reinterpret_cast<Conn *>(p);
    TargetServer *srv = c->server;
    srv->received_.append(data, size_t(len));
    // Data may arrive in pieces, so the total counts: with expect_ 5, chunks of 3 and 4 bytes
    // trigger the reply on the second, at 7. replied_ blocks any repeat.
    if (!srv->speak_first_ && !srv->replied_ && srv->received_.size() >= srv->expect_) {
        srv->replied_ = true;
        sk_write(c->s, srv->reply_.data(), int(srv->reply_.size()));
    }
    return 1;
}

int TargetServer::on_accepting(Plug *p, os_socket_t sock) {
    TargetServer *srv = reinterpret_cast<TargetServer *>(p);
    static const PlugVtable vt = {
        .on_closing = conn_closing,
        .on_receive = conn_receive,
        .on_sent = on_sent,
        .on_accepting = nullptr,
    };
    Conn *c = new Conn;
    c->plug.vt = &vt;
    c->server = srv;
    // The plug's table and server pointer are set before the socket is given the plug, as the
    // callbacks use both.
    c->s = socket_adopt(sock, &c->plug);
    sk_set_frozen(c->s, 0);
    srv->conns_.push_back(c);
    srv->connections_++;
    // Only the first connection gets the greeting; later ones find replied_ set.
    if (srv->speak_first_ && !srv->replied_) {
        srv->replied_ = true;
        sk_write(c->s, srv->reply_.data(), int(srv->reply_.size()));
    }
    return 0;
}

TargetServer::TargetServer(std::string reply, size_t expect, bool speak_first)
    : reply_(std::move(reply)), expect_(expect), speak_first_(speak_first) {
    static const PlugVtable vt = {
        .on_closing = on_closing,
        .on_receive = on_receive,
        .on_sent = on_sent,
        .on_accepting = on_accepting,
    };
    plug_.vt = &vt;
    // Port 0 leaves the choice to the system, so callers learn the number from port().
    listener_ = socket_listen("127.0.0.1", 0, &plug_, 1);
}

TargetServer::~TargetServer() {
    for (Conn *c : conns_) {
        // Each open socket is closed before its Conn is deleted, since the socket was given a
        // pointer to the plug inside it.
        if (c->s)
            sk_close(c->s);
        delete c;
    }
    if (listener_)
        sk_close(listener_);
}

int TargetServer::port() const { return socket_local_port(listener_); }
