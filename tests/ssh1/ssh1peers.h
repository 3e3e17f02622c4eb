// The peers of the SSH-1 tests: the protocol-1 test server of this folder
// (ssh1server.py, proven against Debian's ssh1 by prove_server.sh), our own
// agent keyring behind a UNIX socket, and the TCP ends of forwarded streams.
// Everything listens on 127.0.0.1 and is stopped by the PID the test got.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/keyring.h"
#include "backends/peers.h"
#include "support/testsupport.h"

std::string tests_ssh1_dir();
std::string key_fixture(const std::string &name);

// Why the server cannot run here ("peer missing: ..."), or empty.
std::string ssh1_server_missing();

class Ssh1Server {
  public:
    // Empty on success, else why not. The host and server keys are made
    // once per test program and shared.
    std::string start(const std::vector<std::string> &options);
    int port() const { return port_; }
    std::string log() const;
    // Waits until the log has the text.
    bool wait_log(const std::string &text, int timeout_ms) const;
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};

// Our keyring as an agent on a UNIX socket, one request and answer after
// another on each connection, served from a thread of its own.
class KeyringSocket {
  public:
    KeyringSocket(const AgentKeyring &ring, std::string path);
    ~KeyringSocket();
    const std::string &path() const { return path_; }

  private:
    void serve();
    const AgentKeyring &ring_;
    std::string path_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// tcpcheck.py in this folder as a background process; what it prints goes
// to a file the test reads.
class TcpCheck {
  public:
    // "sink" and "source" listen (port() then has their port); "upload" and
    // "download" connect to the port given.
    bool start(const std::vector<std::string> &args);
    int port() const { return port_; }
    std::string output() const;
    bool wait_output(const std::string &text, int timeout_ms) const;
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};
