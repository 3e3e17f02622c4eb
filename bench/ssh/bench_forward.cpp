// A local port forwarding's speed next to OpenSSH's `ssh -N -L`, in one run
// against the same sshd with the same cipher and MAC: a file sent with
// socat into the forwarded port reaches a socat sink behind the server.
// Prints the throughput of each, ours as a share of OpenSSH's (above 1.0:
// ours is faster), and the CPU time each client spent (ours: this process,
// which runs nothing else meanwhile; OpenSSH's: its ssh process).
// Needs root (sshd, the test user peertest).
//
//   bench_forward [megabytes, default 256] [repeats, default 3]
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/misc.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "ssh/sshpeers.h"
#include "support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how fast a file passes through a local port forwarding, first with our client inside
// this process and then with OpenSSH's as a child. For each cipher, main starts an sshd that
// accepts only that cipher and MAC, then calls run_ours and run_ssh in turn and keeps the fastest
// Run of each. Both follow the same steps: log in, wait for the forwarded port, start the sink,
// start the clock and the source, and stop when the sink exits. The sink must be listening before
// the source starts, as its one connection is the whole measurement.
struct Run {
    // Negative seconds mean that nothing was measured: a run that fails returns this value, and
    // main tests for it.
    double seconds = -1, cpu = 0;
};

// User and system time together: 1 s and 250000 us of user time plus 500000 us of system time give
// 1.75.
double cpu_of(const rusage &r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Needs the full path in argv[0], since execv does not search PATH. The caller has to reap the
// returned process.
pid_t spawn(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only if execv fails. It leaves without running exit handlers or flushing output
        // buffers inherited from the parent.
        _exit(127);
    }
    return pid;
}

// The sink behind the server: one connection, everything to /dev/null.
pid_t start_sink(int port) {
    // Without socat's fork option the listener takes one connection and exits when it ends. That
    // exit tells both runs that the last byte has come through.
    pid_t p = spawn({"/usr/bin/socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                     "OPEN:/dev/null"});
    wait_listening(port, 5000);
    return p;
}
pid_t start_source(const std::string &file, int port) {
    return spawn({"/usr/bin/socat", "-u", "FILE:" + file, "TCP:127.0.0.1:" + std::to_string(port)});
}

// key and ours are the same key in two formats, for OpenSSH and for our client. The port, cipher
// and MAC are filled in by main for each server.
struct Setup {
    std::string key, ours, file;
    int port = 0;
    const char *cipher, *mac;
};

// No cipher or MAC is set here: the server offers only the one pair, so negotiation must settle on
// it.
Run run_ours(const Setup &s) {
    int sink = free_loopback_port(), lport = free_loopback_port();
    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_SSH;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = s.port;
    str_to_field(cfg.UserName, PEER_USER);
    cfg.PublicKeyFile = filename_from_text(s.ours);
    cfg.SshNoShell = 1;
    std::string fwd = str_format("L%d\t127.0.0.1:%d", lport, sink);
    // The first zero byte ends the entry and the second ends the list. They are added by hand
    // because the copy below takes just the string's own characters.
    fwd += '\0';
    fwd += '\0';
    std::copy(fwd.begin(), fwd.end(), cfg.PortForwardings);
    HeadlessSession hs;
    hs.host_key_answer = QuestionAnswer::No;
    Run r;
    // start returns an empty text on success. If it fails, or the forwarding is not reported in
    // time, the untouched Run goes back as a failure.
    if (!hs.start(cfg).empty() ||
        !hs.run_until([&] { return hs.has_event(str_format("Local port %d forwarding", lport)); }, 30000))
        return r;
    // Logged in: the wait for the server is over, the stream starts.
    hs.run_until([] { return false; }, 300);
    pid_t sink_pid = start_sink(sink);
    rusage before, after;
    // Covers this process alone, so the CPU time of the socat children is not counted as ours.
    getrusage(RUSAGE_SELF, &before);
    Clock::time_point t0 = Clock::now();
    pid_t src = start_source(s.file, lport);
    int status = 0;
    // The client runs in this very process, so its event loop has to keep turning while we wait. A
    // blocking waitpid would stall the forwarding it waits for; WNOHANG only looks, and reaps the
    // sink once it has exited.
    bool done = hs.run_until([&] { return waitpid(sink_pid, &status, WNOHANG) == sink_pid; }, 600000);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    r.cpu = cpu_of(after) - cpu_of(before);
    waitpid(src, nullptr, 0);
    // After a timeout the sink is still running and has to be ended and reaped here. The time
    // already stored is replaced by the failure mark.
    if (!done) {
        kill(sink_pid, SIGTERM);
        waitpid(sink_pid, nullptr, 0);
        r.seconds = -1;
    }
    hs.stop();
    return r;
}

Run run_ssh(const Setup &s) {
    int sink = free_loopback_port(), lport = free_loopback_port();
    std::string fwd = str_format("%d:127.0.0.1:%d", lport, sink);
    // The options shut out the user's own configuration and prompts. ExitOnForwardFailure makes
    // ssh quit if it cannot open the port.
    pid_t ssh = spawn({"/usr/bin/ssh", "-F", "/dev/null", "-N", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                       "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
                       std::string("Ciphers=") + s.cipher, "-o", std::string("MACs=") + s.mac, "-o",
                       "KexAlgorithms=diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1", "-o",
                       "HostKeyAlgorithms=ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=ssh-rsa", "-o",
                       "IdentitiesOnly=yes", "-o", "ExitOnForwardFailure=yes", "-i", s.key, "-p",
                       std::to_string(s.port), "-L", fwd, std::string(PEER_USER) + "@127.0.0.1"});
    Run r;
    // ssh opens the forwarded port after logging in, so a listening port means the tunnel is
    // ready.
    if (!wait_listening(lport, 30000)) {
        kill(ssh, SIGTERM);
        waitpid(ssh, nullptr, 0);
        return r;
    }
    // The same settling time that run_ours allows before its transfer.
    usleep(300000);
    pid_t sink_pid = start_sink(sink);
    Clock::time_point t0 = Clock::now();
    pid_t src = start_source(s.file, lport);
    // Blocking is fine here, as the forwarding runs in another process.
    waitpid(sink_pid, nullptr, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    waitpid(src, nullptr, 0);
    // With -N ssh stays until told to go. wait4 then reaps it and returns the CPU time of that one
    // child.
    kill(ssh, SIGTERM);
    rusage ru{};
    wait4(ssh, nullptr, 0, &ru);
    r.cpu = cpu_of(ru);  // the whole ssh process, its login included
    return r;
}


}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 256;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    // Writing to a closed connection then returns an error instead of killing the benchmark.
    signal(SIGPIPE, SIG_IGN);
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
    // The steps depend on their order, as the second converts the key the first one made, and the
    // chain stops at the first failure. Random data gives a payload that does not compress.
    if (run_shell("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + s.key) != 0 ||
        run_shell(std::string(RAVOK_KEYTOOL) + " ssh2 " + s.key + " " + s.ours + " >/dev/null") != 0 ||
        run_shell("head -c " + std::to_string(mb) + "M /dev/urandom > " + s.file) != 0) {
        std::fprintf(stderr, "could not prepare the key and the file\n");
        return 1;
    }
    std::printf("%-24s %10s %10s %7s   %10s %10s\n", "cipher, MAC", "ours MB/s", "ssh MB/s", "ratio", "ours CPU s",
                "ssh CPU s");
    for (auto [cipher, mac] : {std::pair{"aes128-ctr", "hmac-sha1"}, std::pair{"aes128-cbc", "hmac-sha1"}}) {
        Sshd sshd;
        sshd.authorized_keys = read_file(s.key + ".pub");
        // Restricting the server is what holds our client to the cipher under test. ssh-rsa is
        // added because current OpenSSH servers leave it out by default.
        std::string err = sshd.start({std::string("Ciphers ") + cipher, std::string("MACs ") + mac,
                                      "PubkeyAcceptedAlgorithms +ssh-rsa", std::string("AllowUsers ") + PEER_USER,
                                      "AllowTcpForwarding yes", "LogLevel ERROR"});
        if (!err.empty()) {
            std::fprintf(stderr, "sshd: %s\n", err.c_str());
            return 1;
        }
        s.port = sshd.port();
        s.cipher = cipher;
        s.mac = mac;
        // Taking turns, so that both see the machine's same moments.
        Run ours, theirs;
        for (int i = 0; i < repeats; i++) {
            Run o = run_ours(s), t = run_ssh(s);
            // One failed run ends the program, so no row is printed from incomplete data.
            if (o.seconds < 0 || t.seconds < 0) {
                std::fprintf(stderr, "%s %s: a run failed (ours %.1f, ssh %.1f)\n", cipher, mac, o.seconds,
                             t.seconds);
                return 1;
            }
            // Keeps the whole fastest run, so the CPU time shown belongs to the same transfer as
            // the speed. Times of 3.1, 2.9 and 3.0 s keep the second.
            if (ours.seconds < 0 || o.seconds < ours.seconds)
                ours = o;
            if (theirs.seconds < 0 || t.seconds < theirs.seconds)
                theirs = t;
        }
        // Both sent the same amount, so the ratio of speeds is the inverse ratio of times: 256 in
        // 2 s is 128, in 2.56 s it is 100, and 2.56 / 2 = 1.28.
        double m = double(mb);
        std::printf("%-24s %10.1f %10.1f %7.2f   %10.2f %10.2f\n", str_format("%s %s", cipher, mac).c_str(),
                    m / ours.seconds, m / theirs.seconds, theirs.seconds / ours.seconds, ours.cpu, theirs.cpu);
    }
    return 0;
}
