// Real servers for the live backend tests: started by the test on a free
// 127.0.0.1 port, stopped by the PID the test got when it started them.
#pragma once

#include <string>
#include <vector>

// A process (and its process group) the test started.
class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    // Starts argv[0] (a path) in a process group of its own; false on failure.
    bool start(const std::vector<std::string> &argv, const std::string &log_path);
    // TERM to the group, then KILL if it lingers.
    void stop();
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on right now.
int free_loopback_port();
// Waits until something listens on 127.0.0.1:port.
bool wait_listening(int port, int timeout_ms);
bool is_root();
bool have_program(const std::string &path);

// The user the live tests log in as; created (with a home and this password)
// when the tests run as root. Returns an empty string or why it cannot be had.
inline constexpr const char *TEST_USER = "ravoktest";
inline constexpr const char *TEST_PASSWORD = "ravoktest-pw9";
std::string ensure_test_user();
std::string test_user_home();

// Runs a shell command line, returns its exit status.
int run_shell(const std::string &cmd);

// A blocking loopback client of the test's own, for peers the test plays.
int connect_loopback(int port);

struct Socket;
struct Plug;

// A server the test itself plays, on the same event loop as the session:
// it records every byte it gets (urgent bytes apart) and sends what it is
// told. One connection at a time.
class ScriptedPeer {
  public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;
    int port() const;
    bool connected() const { return conn_ != nullptr; }
    // The client's source port, once connected.
    int peer_port() const { return peer_port_; }
    void send(const std::string &data);
    void send_urgent(char byte);
    void close();

    std::string got;         // ordinary bytes
    std::string got_urgent;  // bytes that came as urgent data

    // For the socket layer's callbacks.
    struct ConnPlug;
    struct ListenPlug;
    int adopt(unsigned long long handle);

  private:
    ListenPlug *lplug_;
    ConnPlug *cplug_;
    Socket *listener_ = nullptr;
    Socket *conn_ = nullptr;
    int peer_port_ = -1;
};
