/*
 * Provides the peers that tests talk to: two Python scripts run as child processes, and an agent
 * keyring answered on a Unix socket by a thread. The scripts report through files in a temporary
 * directory. A start waits until the port file has content and reads the port from it, and later
 * waits poll the log or output for a text. Starting therefore has to come before the port is used.
 */
#include "ssh1peers.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "agent/agentproto.h"
#include "base/misc.h"

namespace {

// Tests the condition before the clock, so it is tried at least once even with a timeout of zero.
bool wait_until(const std::function<bool()> &pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A static directory lives until the process ends, so all servers started in it are given the same
// two key paths.
const std::string &server_keys_dir() {
    static TempDir dir;
    return dir.path();
}

}  // namespace

std::string tests_ssh1_dir() { return RAVOK_TESTS_SSH1_DIR; }
std::string key_fixture(const std::string &name) { return std::string(RAVOK_KEY_FIXTURES) + "/" + name; }

// An empty string means that all is present, otherwise it is the reason; start() returns its
// result in the same form.
std::string ssh1_server_missing() {
    if (!have_program("/usr/bin/python3"))
        return "peer missing: python3";
    if (run_shell("/usr/bin/python3 -c 'import Cryptodome' 2>/dev/null") != 0)
        return "peer missing: python3-pycryptodome";
    return "";
}

std::string Ssh1Server::start(const std::vector<std::string> &options) {
    std::string missing = ssh1_server_missing();
    if (!missing.empty())
        return missing;
    std::string pf = dir_.path() + "/port";
    std::vector<std::string> argv = {"/usr/bin/python3", tests_ssh1_dir() + "/ssh1server.py",
                                     "--port-file", pf,
                                     "--log", dir_.path() + "/server.log",
                                     "--host-key", server_keys_dir() + "/host_key.pem",
                                     "--server-key", server_keys_dir() + "/server_key.pem"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!proc_.start(argv, dir_.path() + "/server.err"))
        return "could not start ssh1server.py";
    if (!wait_until([&] { return !read_file(pf).empty(); }, 20000))
        return "ssh1server.py did not start: " + read_file(dir_.path() + "/server.err");
    port_ = std::stoi(read_file(pf));
    return "";
}

std::string Ssh1Server::log() const { return read_file(dir_.path() + "/server.log"); }

// Reads the whole log on each try, so text written before the call counts too.
bool Ssh1Server::wait_log(const std::string &text, int timeout_ms) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, timeout_ms);
}

// ---- the keyring on a socket

KeyringSocket::KeyringSocket(const AgentKeyring &ring, std::string path) : ring_(ring), path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; with the zeroed struct the path stays terminated,
    // and a longer one is cut.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
}

// The thread must be joined before the descriptor is closed, as it still polls it. A client that
// stays connected holds up the join, because serve() checks `stop_` between connections.
KeyringSocket::~KeyringSocket() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void KeyringSocket::serve() {
    // Repeats the read because a stream may deliver a message in parts; end of file counts as
    // failure.
    auto read_all = [](int fd, char *p, size_t n) {
        while (n) {
            ssize_t k = ::read(fd, p, n);
            if (k <= 0)
                return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    };
    while (!stop_) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        // Wakes after at most 50 ms so that `stop_` is noticed without a client.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int c = ::accept(fd_, nullptr, nullptr);
        char head[4];
        while (c >= 0 && read_all(c, head, 4)) {
            std::string request(head, 4);
            // The length comes from the client, so it is capped before the buffer grows. The four
            // length bytes stay in front, as handle() is given the whole message.
            request.resize(4 + std::min<uint32_t>(get_uint32_be(head), AGENT_MAX_MESSAGE));
            if (!read_all(c, request.data() + 4, request.size() - 4))
                break;
            std::string answer = ring_.handle(request);
            if (::write(c, answer.data(), answer.size()) != ssize_t(answer.size()))
                break;
        }
        if (c >= 0)
            ::close(c);
    }
}

// ---- tcpcheck.py

bool TcpCheck::start(const std::vector<std::string> &args) {
    std::string out = dir_.path() + "/out";
    std::vector<std::string> argv = {"/usr/bin/python3", tests_ssh1_dir() + "/tcpcheck.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These two modes get a port file inserted right after the mode name, at index 3 behind the
    // interpreter and the script, and start() waits for it. `args` must not be empty.
    bool listens = args[0] == "sink" || args[0] == "source";
    if (listens)
        argv.insert(argv.begin() + 3, dir_.path() + "/port");
    if (!proc_.start(argv, out))
        return false;
    if (listens) {
        if (!wait_until([&] { return !read_file(dir_.path() + "/port").empty(); }, 10000))
            return false;
        port_ = std::stoi(read_file(dir_.path() + "/port"));
    }
    return true;
}

std::string TcpCheck::output() const { return read_file(dir_.path() + "/out"); }

bool TcpCheck::wait_output(const std::string &text, int timeout_ms) const {
    return wait_until([&] { return output().find(text) != std::string::npos; }, timeout_ms);
}
