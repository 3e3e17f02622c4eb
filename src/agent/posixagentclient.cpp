// The native stand-in for the agent window: an agent on a UNIX socket, as
// OpenSSH's ssh-agent offers one in $SSH_AUTH_SOCK (it speaks the same
// messages). One connection carries one request and its answer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent/agentclient.h"
#include "base/misc.h"

namespace {

// No agent is allowed to hold the program up for longer than this.
constexpr int STEP_TIMEOUT_MS = 10000;

bool wait_for(int fd, short events) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    for (;;) {
        int n = ::poll(&p, 1, STEP_TIMEOUT_MS);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        if (!wait_for(fd, POLLOUT))
            return false;
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool recv_all(int fd, char *p, size_t n) {
    while (n > 0) {
        if (!wait_for(fd, POLLIN))
            return false;
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

class SocketAgent : public AgentTransport {
  public:
    explicit SocketAgent(std::string path) : path_(std::move(path)) {}

    bool present() override {
        struct stat st;
        return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    std::optional<std::string> transact(std::string_view request) override {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path_.empty() || path_.size() >= sizeof(addr.sun_path))
            return std::nullopt;
        std::memcpy(addr.sun_path, path_.data(), path_.size());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::nullopt;
        std::optional<std::string> answer;
        char head[4];
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
            send_all(fd, request.data(), request.size()) && recv_all(fd, head, 4)) {
            // An answer longer than the area a Windows agent has is refused
            // here too: the callers are the same.
            uint32_t len = get_uint32_be(head);
            if (len <= AGENT_MAX_MESSAGE - 4) {
                std::string out(head, 4);
                out.resize(4 + len);
                if (recv_all(fd, out.data() + 4, len))
                    answer = std::move(out);
            }
        }
        ::close(fd);
        return answer;
    }

  private:
    std::string path_;
};

}  // namespace

std::unique_ptr<AgentTransport> agent_socket_transport(std::string path) {
    return std::make_unique<SocketAgent>(std::move(path));
}

std::unique_ptr<AgentTransport> agent_platform_transport() {
    const char *sock = std::getenv("SSH_AUTH_SOCK");
    return agent_socket_transport(sock ? sock : "");
}
