/*
 * Prepares what an SSH test connects to: key files, a login user, and sshd, ssh-agent or Python
 * processes living in temporary folders. A start() writes its files into dir_, launches proc_ and
 * then waits for the port, port file or socket to appear, returning an empty string or the reason
 * it gave up. Sshd takes its key paths from host_keys(), which makes the files on the first call
 * and shares them afterwards. It does not call ensure_peer_user(), so a test that logs in as that
 * user has to do so itself.
 */
#include "sshpeers.h"

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

const HostKeys &host_keys() {
    // Both statics are set up once, on the first call, and dir is declared first because the
    // lambda writes into it; it stays until the program ends, so returned paths stay usable.
    static TempDir dir;
    static HostKeys keys = [] {
        HostKeys k;
        k.dir = dir.path();
        k.rsa = k.dir + "/host_rsa";
        k.dss = k.dir + "/host_dsa";
        k.rsa_other = k.dir + "/host_rsa_other";
        k.ed25519 = k.dir + "/host_ed25519";
        k.ecdsa256 = k.dir + "/host_ecdsa256";
        k.ecdsa384 = k.dir + "/host_ecdsa384";
        k.ecdsa521 = k.dir + "/host_ecdsa521";
        run_shell("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + k.rsa);
        run_shell("ssh-keygen -q -t dsa -m PEM -N '' -f " + k.dss);
        run_shell("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + k.rsa_other);
        run_shell("ssh-keygen -q -t ed25519 -N '' -f " + k.ed25519);
        // The names built here have to agree with the three ecdsa paths set above: "384" gives
        // host_ecdsa384.
        for (const char *bits : {"256", "384", "521"})
            run_shell(std::string("ssh-keygen -q -t ecdsa -b ") + bits + " -N '' -f " + k.dir + "/host_ecdsa" + bits);
        return k;
    }();
    return keys;
}

std::string tests_ssh_dir() { return RAVOK_TESTS_SSH_DIR; }

std::string ensure_peer_user() {
    if (!is_root())
        return "needs root: the test user peertest is made as root";
    // Test cases run in parallel processes: the password files may be
    // locked by another one for a moment.
    for (int attempt = 0; attempt < 20; attempt++) {
        if (!getpwnam(PEER_USER))
            run_shell(std::string("/usr/sbin/useradd -m -s /bin/bash ") + PEER_USER + " 2>/dev/null");
        // The user is looked up again because another process may have made it meanwhile. The
        // password is set even for an existing user, and only a successful chpasswd ends the loop;
        // twenty tries sleep about two seconds in total.
        if (getpwnam(PEER_USER) && run_shell(std::string("echo '") + PEER_USER + ":" + PEER_PASSWORD +
                                             "' | /usr/sbin/chpasswd 2>/dev/null") == 0)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "could not make the user peertest";
}

std::string Sshd::start(const std::vector<std::string> &extra, int port, SshdAlgorithms algorithms) {
    if (!have_program("/usr/sbin/sshd"))
        return "sshd is not installed";
    if (!is_root())
        return "sshd needs root for its privilege separation";
    mkdir("/run/sshd", 0755);
    const HostKeys &k = host_keys();
    port_ = port ? port : free_loopback_port();
    std::string cfg = "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\n";
    if (!authorized_keys.empty()) {
        // sshd reads the file as the user logging in.
        std::string path = dir_.path() + "/authorized_keys";
        write_file(path, authorized_keys);
        // The user logging in must be able to enter the folder as well as read the file.
        chmod(dir_.path().c_str(), 0755);
        chmod(path.c_str(), 0644);
        cfg += "AuthorizedKeysFile " + path + "\n";
    }
    bool own_keys = false;
    for (const std::string &l : extra)
        own_keys |= l.rfind("HostKey ", 0) == 0;
    bool legacy = algorithms == SshdAlgorithms::PlusLegacy;
    if (!own_keys && legacy)
        cfg += "HostKey " + k.rsa + "\nHostKey " + k.dss + "\n";
    else if (!own_keys)
        cfg += "HostKey " + k.rsa + "\nHostKey " + k.ecdsa256 + "\nHostKey " + k.ed25519 + "\n";
    // Options given first win in sshd_config, so the test's lines go first.
    for (const std::string &l : extra)
        cfg += l + "\n";
    // The plus sign adds to sshd's defaults instead of replacing them. A test that gives its own
    // Ciphers line overrides the whole Ciphers line here.
    if (legacy)
        cfg += "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1,"
               "diffie-hellman-group14-sha1\n"
               "HostKeyAlgorithms +ssh-rsa,ssh-dss\n"
               "Ciphers +aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc\n"
               "MACs +hmac-sha1,hmac-md5\n";
    // Being last, these are only fallbacks: a test using pam_stack passes "UsePAM yes" in extra to
    // override the "no".
    cfg += "PidFile none\nUsePAM no\nPasswordAuthentication yes\nPermitRootLogin no\n"
           "StrictModes no\nLogLevel DEBUG2\n";
    write_file(dir_.path() + "/sshd_config", cfg);
    // Test mode checks the configuration and keys first, so a bad line is told apart from a server
    // that fails to come up.
    if (run_shell("/usr/sbin/sshd -t -f " + dir_.path() + "/sshd_config") != 0)
        return "sshd refused its configuration";
    std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", dir_.path() + "/sshd_config"};
    if (!pam_stack.empty()) {
        // The stack replaces /etc/pam.d/sshd in a mount namespace of this
        // sshd's own; unshare and sh exec, so the PID is sshd's.
        std::string pam = dir_.path() + "/pam-sshd";
        write_file(pam, pam_stack);
        // The && keeps sshd from running with the system's own PAM stack when the mount fails.
        argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                "mount --bind " + pam + " /etc/pam.d/sshd && exec /usr/sbin/sshd -D -e -f " + dir_.path() +
                    "/sshd_config"};
    }
    if (!proc_.start(argv, dir_.path() + "/log"))
        return "sshd did not start";
    if (!wait_listening(port_, 10000))
        return "sshd did not listen: " + log();
    return "";
}

std::string Sshd::log() const { return read_file(dir_.path() + "/log"); }

std::string ScriptServer::start(const std::string &script, const std::vector<std::string> &args) {
    if (!have_program("/usr/bin/python3"))
        return "python3 is missing";
    std::string pf = dir_.path() + "/port";
    std::vector<std::string> argv = {"/usr/bin/python3", tests_ssh_dir() + "/peers/" + script, "--port-file", pf};
    // Only an argument that is exactly "@LOG" is replaced; the script then writes where log()
    // reads.
    for (const std::string &a : args)
        argv.push_back(a == "@LOG" ? log_path() : a);
    if (!proc_.start(argv, dir_.path() + "/stdout"))
        return "could not start " + script;
    // 500 waits of 20 ms give the script about ten seconds to write its port.
    for (int i = 0; i < 500; i++) {
        std::string p = read_file(pf);
        if (!p.empty()) {
            port_ = std::stoi(p);
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return script + " did not start: " + read_file(dir_.path() + "/stdout");
}

std::string ScriptServer::log() const { return read_file(log_path()); }

std::string SshAgent::start(const std::vector<std::string> &pem_files) {
    if (!have_program("/usr/bin/ssh-agent") || !have_program("/usr/bin/ssh-add"))
        return "ssh-agent is not installed";
    sock_ = dir_.path() + "/agent.sock";
    if (!proc_.start({"/usr/bin/ssh-agent", "-D", "-a", sock_}, dir_.path() + "/log"))
        return "ssh-agent did not start";
    struct stat st;
    // The agent makes its socket some time after starting, and ssh-add needs it; the wait is at
    // most about five seconds.
    for (int i = 0; i < 250 && ::stat(sock_.c_str(), &st) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int n = 0;
    for (const std::string &f : pem_files) {
        // ssh-add wants a key file only its owner can read.
        std::string copy = dir_.path() + "/key" + std::to_string(n++);
        write_file(copy, read_file(f));
        chmod(copy.c_str(), 0600);
        if (run_shell("SSH_AUTH_SOCK=" + sock_ + " ssh-add -q " + copy + " 2>/dev/null") != 0)
            return "ssh-add refused " + f;
    }
    return "";
}
