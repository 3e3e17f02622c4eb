// Real proxies for the integration tests: processes started on 127.0.0.1
// with their own configuration in a temporary directory and stopped by PID,
// plus a loopback destination server on the program's own event loop.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "net/network.h"

// The path of an installed program, searched in PATH and the sbin
// directories; empty when it is not installed.
std::string find_program(const std::string &name);

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

class PeerProcess;
// True once something accepts connections on 127.0.0.1:port; gives up early
// when `owner` (if given) has exited.
bool wait_for_port(int port, int timeout_ms, PeerProcess *owner = nullptr);

// One child process, stopped (SIGTERM, then SIGKILL) by its PID when the
// object goes.
class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Starts argv[0] with its output in `output_file`; false when it could
    // not be started.
    bool start(const std::vector<std::string> &argv, const std::string &output_file);
    void stop();
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The destination behind the proxy: a listener on 127.0.0.1 that records
// what it receives. It sends `reply` once `expect` bytes have arrived, or at
// once on accepting when speak_first is set.
class TargetServer {
  public:
    explicit TargetServer(std::string reply, size_t expect, bool speak_first = false);
    ~TargetServer();
    TargetServer(const TargetServer &) = delete;
    TargetServer &operator=(const TargetServer &) = delete;

    int port() const;
    int connections() const { return connections_; }
    const std::string &received() const { return received_; }

  private:
    struct Conn;
    static int on_closing(Plug *p, const char *, int, int);
    static int on_receive(Plug *p, int, const char *, int);
    static void on_sent(Plug *p, int);
    static int on_accepting(Plug *p, os_socket_t sock);
    static int conn_closing(Plug *p, const char *, int, int);
    static int conn_receive(Plug *p, int, const char *data, int len);

    Plug plug_;
    Socket *listener_ = nullptr;
    std::vector<Conn *> conns_;
    std::string reply_;
    size_t expect_;
    bool speak_first_;
    bool replied_ = false;
    int connections_ = 0;
    std::string received_;
};
