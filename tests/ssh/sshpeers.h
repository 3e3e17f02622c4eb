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
// 1024 in PEM; Ed25519 and ECDSA on the three curves in OpenSSH's format;
// no passphrase), and a second RSA key for "changed key" runs. Each has its
// ".pub" beside it.
struct HostKeys {
    std::string dir, rsa, dss, rsa_other, ed25519, ecdsa256, ecdsa384, ecdsa521;
};
const HostKeys &host_keys();

std::string tests_ssh_dir();  // this folder, for the scripts

// The user the authentication tests log in as, and its password; made (or
// its password set) as root. Empty string, or why it cannot be had.
inline constexpr const char *PEER_USER = "peertest";
inline constexpr const char *PEER_PASSWORD = "peertest-pw";
std::string ensure_peer_user();

// OpenSSH's sshd with the lines given, and either the legacy algorithms
// added to its defaults (RSA and DSA host keys unless the lines name
// others), or nothing about algorithms at all as a default installation
// has it (its RSA, ECDSA and Ed25519 host keys).
enum class SshdAlgorithms { PlusLegacy, Default };
class Sshd {
  public:
    // Set before start: public-key lines the server accepts for every user
    // (its own AuthorizedKeysFile), and a PAM stack for its "sshd" service,
    // put in place for this sshd alone (a private mount namespace).
    std::string authorized_keys;
    std::string pam_stack;
    // Empty string on success, else why not.
    std::string start(const std::vector<std::string> &extra_lines, int port = 0,
                      SshdAlgorithms algorithms = SshdAlgorithms::PlusLegacy);
    int port() const { return port_; }
    std::string log() const;
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    int port_ = 0;
};

// OpenSSH's ssh-agent on a socket of its own, holding copies of the PEM key
// files given.
class SshAgent {
  public:
    std::string start(const std::vector<std::string> &pem_files);
    const std::string &socket() const { return sock_; }
    void stop() { proc_.stop(); }

  private:
    TempDir dir_;
    PeerProcess proc_;
    std::string sock_;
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
