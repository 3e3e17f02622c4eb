// The real servers and the scripted ones the SSH tests run against: all on
// 127.0.0.1, with host keys generated for the test run into a temporary
// folder, each stopped by the PID the test started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backends/peers.h"
#include "support/testsupport.h"

// Host keys made once per test program with ssh-keygen (RSA 2048 and DSA
// 1024, PEM, no passphrase), and a second RSA key for "changed key" runs.
struct HostKeys {
    std::string dir, rsa, dss, rsa_other;
};
const HostKeys &host_keys();

std::string tests_ssh_dir();  // this folder, for the scripts

// OpenSSH's sshd with the legacy algorithms added and the lines given.
class Sshd {
  public:
    // Empty string on success, else why not.
    std::string start(const std::vector<std::string> &extra_lines, int port = 0);
    int port() const { return port_; }
    std::string log() const;
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};

// One of the Python servers in tests/ssh/peers, given its arguments; the
// script writes its port to the file passed as --port-file.
class ScriptServer {
  public:
    std::string start(const std::string &script, const std::vector<std::string> &args);
    int port() const { return port_; }
    std::string log_path() const { return dir_.path() + "/log"; }
    std::string log() const;
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};
