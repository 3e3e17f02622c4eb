// The socket layer's operating-system side over POSIX sockets, for the
// native driver and the tests. Errors come back as Winsock's numbers so that
// the same texts reach the user on both platforms.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/netinternal.h"
#include "net/posixnet.h"

namespace {

// The Winsock number of the latest failure recorded by failed(), one value shared by all sockets.
// Successful calls don't reset it, so it means something only right after a primitive has failed.
int last_error;

}  // namespace

// Touches neither errno nor last_error. The poll loop shifts the result into the high half of an
// event word, so it must stay below 65536; the largest the default branch gives is 12000 + 16383 =
// 28383.
int posix_error_code(int e) {
    switch (e) {
    case EINTR: return 10004;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return NETERR_WOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    // Guarded because a second case label with the same value would not compile.
    case EWOULDBLOCK: return NETERR_WOULDBLOCK;
#endif
    case EINPROGRESS: return NETERR_INPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return NETERR_ADDRINUSE;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return NETERR_NETDOWN;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return NETERR_CONNABORTED;
    case ECONNRESET:
    // Sending on a connection that is already gone gives EPIPE, for which Winsock has no number,
    // so it reads as a reset.
    case EPIPE: return NETERR_CONNRESET;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return NETERR_CONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Without this case "no error" would fall to the default and come out as 12000.
    case 0: return 0;
    // Outside the table, so it reads "Unknown network error"; still fits
    // the 16 bits an event word has for it.
    default: return 12000 + (e & 0x3FFF);
    }
}

namespace {

// Call this straight after the failing system call, before anything else can overwrite errno.
int failed() {
    last_error = posix_error_code(errno);
    return last_error;
}

// Takes host byte order and stores network order: 0x7F000001 becomes 127.0.0.1. For a bind,
// address 0 means every interface and port 0 lets the system choose.
sockaddr_in make_sockaddr(uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(uint16_t(port));
    return sa;
}

// NET_INVALID_SOCKET, all bits set, narrows to -1, which system calls refuse with EBADF.
int fd_of(os_socket_t s) { return int(s); }

}  // namespace

// POSIX sockets need no start-up call as Winsock does, so only the registry is prepared.
void net_init() { net_registry_start(); }

void net_cleanup() { net_registry_close_all(); }

// Failure is reported through the record's error field, always a string literal, and the caller
// releases the record with addr_free either way. A failed lookup gives an empty canonical name.
SockAddr *addr_lookup(const char *host, std::string *canonical) {
    SockAddr *a = net_new_addr();
    std::string canon;
    uint32_t address;
    // A dotted address never reaches the resolver, so this path cannot block on a name server.
    if (net_parse_dotted(host, &address)) {
        a->family = NET_AF_INET;
        a->address = address;
        canon = host;
    } else {
        addrinfo hints{};
        // The record holds a single IPv4 address, so other families are not requested, and only
        // the first result is used.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo *res = nullptr;
        int rc = getaddrinfo(host, nullptr, &hints, &res);
        if (rc == 0 && res) {
            a->family = NET_AF_INET;
            a->address = ntohl(reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr);
            canon = res->ai_canonname ? res->ai_canonname : host;
        } else {
            a->address = 0xFFFFFFFFu;
            switch (rc) {
            case EAI_NONAME:
#ifdef EAI_NODATA
            case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
            case EAI_ADDRFAMILY:
#endif
                a->error = "Host does not exist";
                break;
            case EAI_AGAIN:
                a->error = "Host not found";
                break;
            case EAI_SYSTEM:
                // errno carries the cause only for EAI_SYSTEM; the other resolver codes stand for
                // themselves.
                a->error = errno == ENETDOWN ? "Network is down" : "gethostbyname: unknown error";
                break;
            default:
                a->error = "gethostbyname: unknown error";
                break;
            }
        }
        if (res)
            freeaddrinfo(res);
    }
    if (canon.size() > 8191)
        canon.resize(8191);
    if (canonical)
        *canonical = canon;
    return a;
}

int service_port_lookup(const char *service) {
    // The entry belongs to the C library and must not be freed. An unknown service gives port 0.
    servent *se = getservbyname(service, "tcp");
    return se ? ntohs(uint16_t(se->s_port)) : 0;
}

os_socket_t net_plat_socket(int *err) {
    // Setting both flags at creation leaves no moment in which a child process could inherit the
    // descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = failed();
        return NET_INVALID_SOCKET;
    }
    return os_socket_t(fd);
}

int net_plat_set_option(os_socket_t s, NetOption opt) {
    int one = 1;
    int level = SOL_SOCKET, name = 0;
    switch (opt) {
    case NETOPT_OOBINLINE: name = SO_OOBINLINE; break;
    // This option lives at the TCP level; the others belong to the socket level.
    case NETOPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case NETOPT_KEEPALIVE: name = SO_KEEPALIVE; break;
    // Here SO_REUSEADDR only lets a listener rebind over connections in
    // TIME_WAIT; it never lets a second listener share the port.
    case NETOPT_LISTENER: name = SO_REUSEADDR; break;
    }
    return setsockopt(fd_of(s), level, name, &one, sizeof one) < 0 ? failed() : 0;
}

int net_plat_bind(os_socket_t s, uint32_t address, int port) {
    sockaddr_in sa = make_sockaddr(address, port);
    if (::bind(fd_of(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0)
        return failed();
    return 0;
}

int net_plat_connect(os_socket_t s, uint32_t address, int port) {
    sockaddr_in sa = make_sockaddr(address, port);
    if (::connect(fd_of(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
    // For a connect under way the caller gets 10035, while last_error keeps 10036.
    int code = failed();
    // A non-blocking connect under way is the normal case, as in Winsock.
    return code == NETERR_INPROGRESS ? NETERR_WOULDBLOCK : code;
}

int net_plat_listen(os_socket_t s) { return ::listen(fd_of(s), SOMAXCONN) < 0 ? failed() : 0; }

int net_plat_send(os_socket_t s, const char *data, int len, bool oob, int *err) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
    // process by default.
    int flags = MSG_NOSIGNAL | (oob ? MSG_OOB : 0);
    ssize_t n = ::send(fd_of(s), data, size_t(len), flags);
    if (n < 0) {
        *err = failed();
        return -1;
    }
    // May be less than len when the kernel's buffer fills; the rest has not been sent.
    return int(n);
}

int net_plat_recv(os_socket_t s, char *buf, int len, int flags, int *err) {
    int f = ((flags & NETRECV_OOB) ? MSG_OOB : 0) | ((flags & NETRECV_PEEK) ? MSG_PEEK : 0);
    ssize_t n = ::recv(fd_of(s), buf, size_t(len), f);
    if (n < 0) {
        *err = failed();
        return -1;
    }
    // For a non-empty buffer, 0 is the end of the stream; having no data yet is -1 with
    // NETERR_WOULDBLOCK.
    return int(n);
}

bool net_plat_at_mark(os_socket_t s) {
    // sockatmark is true only exactly at the mark; what the layer asks is
    // whether urgent data still lies ahead, which the socket signals as
    // priority readiness.
    if (sockatmark(fd_of(s)) == 1)
        return true;
    // The zero timeout makes this a pure check that never waits. Only a reported POLLPRI gives
    // false; a failed poll counts as being at the mark.
    pollfd p{fd_of(s), POLLPRI, 0};
    return !(::poll(&p, 1, 0) == 1 && (p.revents & POLLPRI));
}

os_socket_t net_plat_accept(os_socket_t s, uint32_t *peer, int *err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are requested again.
    int fd = ::accept4(fd_of(s), reinterpret_cast<sockaddr *>(&sa), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        *err = failed();
        return NET_INVALID_SOCKET;
    }
    *peer = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
    return os_socket_t(fd);
}

void net_plat_close(os_socket_t s) {
    if (s != NET_INVALID_SOCKET)
        ::close(fd_of(s));
}

// Tells which port the system chose after a bind to port 0. Failure gives -1 and leaves last_error
// alone.
int net_plat_local_port(os_socket_t s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd_of(s), reinterpret_cast<sockaddr *>(&sa), &len) < 0 ||
        sa.sin_family != AF_INET)
        return -1;
    return ntohs(sa.sin_port);
}

int net_plat_last_error() { return last_error; }

bool net_plat_interfaces(std::vector<uint32_t> *out) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    out->clear();
    // An interface may have no address at all, hence the null test. Loopback addresses are listed
    // too.
    for (ifaddrs *i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            out->push_back(ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr));
    freeifaddrs(list);
    return true;
}

// Here a reset is an error of its own (ECONNRESET from the read, or the
// socket's pending error): an end of stream is always orderly.
int net_plat_close_error(os_socket_t) { return 0; }
