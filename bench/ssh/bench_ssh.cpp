// The SSH session's speed next to OpenSSH's client, in one run against the
// same sshd with the same key exchange, host key, cipher and MAC (forced on
// sshd, given to ssh and put first in our lists):
//
// - throughput: `cat` of a 256 MB file from the server into our received-
//   data sink (the headless driver's output, counted and dropped) against
//   `ssh ... cat FILE > /dev/null`;
// - connect to first output: from the start of the connection to the
//   first byte of a remote `echo`, key-file login on both sides, against
//   `ssh -o BatchMode=yes`.
//
// Prints each figure and ours as a share of OpenSSH's (above 1.0: ours is
// faster). Needs root (sshd, the test user peertest).
//
//   bench_ssh [megabytes, default 256] [repeats, default 3] [cipher: only the pairs naming it]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "session/posixdriver.h"
#include "ssh/sshpeers.h"
#include "support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double best_of(int repeats, const std::function<double()> &run) {
    double best = 1e30;
    for (int i = 0; i < repeats; i++) {
        double t = run();
        if (t < 0)
            return -1;
        best = std::min(best, t);
    }
    return best;
}

struct Pair {
    const char *cipher, *mac;  // the MAC is not used with an AEAD cipher
    const char *kex, *hostkey;
    int kex_id, hostkey_id;  // their entries in our lists
    bool own_mac;            // an AEAD cipher: no MAC is negotiated
};

void move_to_front(int *list, int n, int id) {
    int *at = std::find(list, list + n, id);
    std::rotate(list, at, at + 1);
}

struct Setup {
    std::string key;   // the client's private key (OpenSSH format for ssh, ours for us)
    std::string ours;  // the same key in this program's format
    std::string file;  // what `cat` sends
    int port = 0;
};

// OpenSSH's client, run to the end; returns seconds, or the time to the
// first byte of its output when `first_byte` is set.
double run_ssh(const Setup &s, const Pair &p, const std::string &command, bool first_byte) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    Clock::time_point t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string port = std::to_string(s.port);
        std::string target = std::string(PEER_USER) + "@127.0.0.1";
        std::string ciphers = std::string("Ciphers=") + p.cipher, macs = std::string("MACs=") + p.mac;
        std::string kex = std::string("KexAlgorithms=") + p.kex, hostkey = std::string("HostKeyAlgorithms=") + p.hostkey;
        execl("/usr/bin/ssh", "ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
              "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", ciphers.c_str(), "-o",
              macs.c_str(), "-o", kex.c_str(), "-o", hostkey.c_str(), "-o", "PubkeyAcceptedAlgorithms=ssh-rsa", "-o",
              "IdentitiesOnly=yes", "-i", s.key.c_str(), "-p", port.c_str(), target.c_str(), command.c_str(),
              nullptr);
        _exit(127);
    }
    close(out[1]);
    char buf[1 << 16];
    double first = -1;
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        if (first < 0)
            first = seconds_since(t0);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return first_byte ? first : seconds_since(t0);
}

// Ours through the headless driver; the output is counted, not kept.
double run_ours(const Setup &s, const Pair &p, const std::string &command, bool first_byte, size_t expect) {
    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_SSH;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = s.port;
    str_to_field(cfg.UserName, PEER_USER);
    cfg.PublicKeyFile = filename_from_text(s.ours);
    str_to_field(cfg.RemoteCommand, command.c_str());
    cfg.NoPTY = 1;
    move_to_front(cfg.KexList, KEX_MAX, p.kex_id);
    move_to_front(cfg.HostKeyList, HK_MAX, p.hostkey_id);
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    hs.keep_output = false;
    size_t got = 0;
    double first = -1;
    Clock::time_point t0 = Clock::now();
    // What the login writes (the user name) comes before the command runs.
    bool running = false;
    hs.on_output = [&](std::string_view d) {
        running = running || hs.has_event("Started a shell/command");
        if (!running)
            return;
        if (first < 0)
            first = seconds_since(t0);
        got += d.size();
    };
    if (!hs.start(cfg).empty())
        return -1;
    hs.run_until([] { return false; }, 600000);
    double total = seconds_since(t0);
    if (!hs.fatal().empty() || got != expect) {
        std::fprintf(stderr, "ours: %s (%zu of %zu bytes)\n", hs.fatal().c_str(), got, expect);
        return -1;
    }
    return first_byte ? first : total;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 256;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string only = argc > 3 ? argv[3] : "";
    std::string why = ensure_peer_user();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    TempDir dir;
    Setup s;
    s.key = dir.path() + "/client_rsa";
    s.ours = dir.path() + "/client_rsa.ravok";
    s.file = dir.path() + "/payload";
    chmod(dir.path().c_str(), 0755);
    if (run_shell("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + s.key) != 0 ||
        run_shell(std::string(RAVOK_KEYTOOL) + " ssh2 " + s.key + " " + s.ours + " >/dev/null") != 0 ||
        run_shell("head -c " + std::to_string(mb) + "M /dev/urandom > " + s.file + " && chmod 644 " + s.file) != 0) {
        std::fprintf(stderr, "could not prepare the key and the file\n");
        return 1;
    }
    const HostKeys &k = host_keys();
    const char *GEX = "diffie-hellman-group-exchange-sha1", *X25519 = "curve25519-sha256";
    const Pair pairs[] = {
        {"aes128-cbc", "hmac-sha1", GEX, "ssh-rsa", KEX_DHGEX_SHA1, HK_RSA_SHA1, false},
        {"aes128-ctr", "hmac-sha1", GEX, "ssh-rsa", KEX_DHGEX_SHA1, HK_RSA_SHA1, false},
        {"chacha20-poly1305@openssh.com", "hmac-sha2-256", X25519, "ssh-ed25519", KEX_CURVE25519, HK_ED25519, true},
        {"aes128-gcm@openssh.com", "hmac-sha2-256", X25519, "ssh-ed25519", KEX_CURVE25519, HK_ED25519, true},
    };
    std::printf("%-24s %12s %12s %8s   %12s %12s %8s\n", "cipher, MAC", "ours MB/s", "ssh MB/s", "ratio",
                "ours 1st ms", "ssh 1st ms", "ratio");
    for (const Pair &p : pairs) {
        if (std::string(p.cipher).find(only) == std::string::npos)
            continue;
        Sshd sshd;
        sshd.authorized_keys = read_file(s.key + ".pub");
        std::vector<std::string> lines = {std::string("Ciphers ") + p.cipher, std::string("MACs ") + p.mac,
                                          std::string("KexAlgorithms ") + p.kex,
                                          std::string("HostKeyAlgorithms ") + p.hostkey,
                                          "PubkeyAcceptedAlgorithms +ssh-rsa", std::string("AllowUsers ") + PEER_USER,
                                          "LogLevel ERROR"};
        if (p.hostkey_id == HK_ED25519)
            lines.push_back("HostKey " + k.ed25519);
        std::string err = sshd.start(lines);
        if (!err.empty()) {
            std::fprintf(stderr, "sshd: %s\n", err.c_str());
            return 1;
        }
        s.port = sshd.port();
        size_t bytes = mb << 20;
        double ours = best_of(repeats, [&] { return run_ours(s, p, "cat " + s.file, false, bytes); });
        double theirs = best_of(repeats, [&] { return run_ssh(s, p, "cat " + s.file, false); });
        double ours1 = best_of(repeats * 2, [&] { return run_ours(s, p, "echo first", true, 6); });
        double theirs1 = best_of(repeats * 2, [&] { return run_ssh(s, p, "echo first", true); });
        char name[64];
        std::string cipher(p.cipher);
        cipher = cipher.substr(0, cipher.find('@'));
        std::snprintf(name, sizeof name, "%s %s", cipher.c_str(), p.own_mac ? "(AEAD)" : p.mac);
        double m = double(bytes) / (1 << 20);
        std::printf("%-24s %12.1f %12.1f %8.2f   %12.1f %12.1f %8.2f\n", name, m / ours, m / theirs, theirs / ours,
                    ours1 * 1000, theirs1 * 1000, theirs1 / ours1);
    }
    return 0;
}
