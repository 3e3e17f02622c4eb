// The socket layer's operating-system side over Windows Sockets. The
// library is loaded by file name at start-up and every function is looked up
// by name, so the program runs with whichever Winsock the system has.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "base/fatal.h"
#include "net/netinternal.h"
#include "net/winnet.h"

namespace {

// One list drives both the pointer declarations and the lookups by name, so a function added here
// gets both and the two cannot drift apart.
#define WINSOCK_FUNCTIONS(X)                                                                       \
    X(WSAAsyncSelect) X(WSAEventSelect) X(select) X(WSAGetLastError) X(WSAEnumNetworkEvents)      \
    X(WSAStartup) X(WSACleanup) X(closesocket) X(ntohl) X(htonl) X(htons) X(ntohs)                \
    X(gethostbyname) X(getservbyname) X(inet_addr) X(inet_ntoa) X(connect) X(bind)              \
    X(setsockopt) X(socket) X(listen) X(send) X(ioctlsocket) X(accept) X(recv) X(WSAIoctl)      \
    X(getsockname)

// The pointers are null until net_init fills them and again after net_cleanup. A name the loaded
// library lacks also stays null, which is why some callers test a pointer first.
struct Winsock {
    HMODULE module = nullptr;
// decltype takes the exact signature and calling convention from the Winsock headers without
// calling or linking to the function.
#define DECLARE(name) decltype(&::name) p_##name = nullptr;
    WINSOCK_FUNCTIONS(DECLARE)
#undef DECLARE
};

Winsock ws;

// Copying the bytes moves the generic FARPROC into a pointer of the function's own type without a
// cast between unlike function types; the assertion guards the size. GetProcAddress returns null
// for an unknown name, and that null is stored.
template <class F> void resolve(F &fn, const char *name) {
    FARPROC p = GetProcAddress(ws.module, name);
    static_assert(sizeof fn == sizeof p);
    std::memcpy(&fn, &p, sizeof fn);
}

// Call this straight after the failing function, since a later Winsock call may replace the code.
int last_error() { return ws.p_WSAGetLastError ? ws.p_WSAGetLastError() : 0; }

// Takes address and port in host byte order and stores them in network order: 0x7F000001 becomes
// the bytes 127, 0, 0, 1. The port is cut to 16 bits.
sockaddr_in make_sockaddr(uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ws.p_htonl(address);
    sa.sin_port = ws.p_htons(u_short(port));
    return sa;
}

// Child processes (new sessions, the local-shell relay) are started with
// handle inheritance on; a socket they inherited would keep a closed
// session's connection open.
void not_inherited(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

// Has to run before the other functions here, since most call through the pointers without testing
// them.
void net_init() {
    // The version asked for follows the library that loads: 2.0 for WS2_32.DLL, 1.1 for the older
    // WSOCK32.DLL.
    WORD version = MAKEWORD(2, 0);
    ws.module = LoadLibraryA("WS2_32.DLL");
    if (!ws.module) {
        version = MAKEWORD(1, 1);
        ws.module = LoadLibraryA("WSOCK32.DLL");
    }
    if (!ws.module)
        fatal_exit(FatalKind::Internal, "Unable to load any WinSock library");
#define RESOLVE(name) resolve(ws.p_##name, #name);
    WINSOCK_FUNCTIONS(RESOLVE)
#undef RESOLVE
    WSADATA data;
    if (!ws.p_WSAStartup || ws.p_WSAStartup(version, &data) != 0)
        fatal_exit(FatalKind::Internal, "Unable to initialise WinSock");
    // WSAStartup can succeed and still settle on a lower version than requested. The low byte is
    // the major number, so asking for 2.0 and getting 1.1 is refused, while a different minor
    // number passes.
    if (LOBYTE(data.wVersion) != LOBYTE(version)) {
        // A successful WSAStartup needs a matching WSACleanup, even on the way out.
        ws.p_WSACleanup();
        fatal_exit(FatalKind::Internal, "WinSock version is incompatible with %d.%d", LOBYTE(version),
                        HIBYTE(version));
    }
    net_registry_start();
}

// The order matters: the registry is closed while the function pointers still work, then Winsock
// is shut down, and only then is the library unloaded. Resetting `ws` drops pointers into the
// unloaded module and makes a second call skip the Winsock part.
void net_cleanup() {
    net_registry_close_all();
    if (ws.module) {
        if (ws.p_WSACleanup)
            ws.p_WSACleanup();
        FreeLibrary(ws.module);
    }
    ws = Winsock{};
}

// The result is an address object even when the lookup fails; failure shows as text in `error`,
// with the address set to all ones.
SockAddr *addr_lookup(const char *host, std::string *canonical) {
    SockAddr *a = net_new_addr();
    std::string canon;
    uint32_t address;
    // A dotted address needs no resolver, so this path cannot wait on the network, and the text
    // itself serves as the canonical name.
    if (net_parse_dotted(host, &address)) {
        a->family = NET_AF_INET;
        a->address = address;
        canon = host;
    } else if (hostent *h = ws.p_gethostbyname(host)) {
        a->family = NET_AF_INET;
        u_long first;
        // Only the first address of the host is used. It comes as raw bytes in network order, and
        // memcpy reads them without assuming alignment.
        std::memcpy(&first, h->h_addr_list[0], sizeof first);
        a->address = ws.p_ntohl(first);
        canon = h->h_name ? h->h_name : "";
    } else {
        a->address = 0xFFFFFFFFu;
        switch (last_error()) {
        case WSAENETDOWN: a->error = "Network is down"; break;
        case WSAHOST_NOT_FOUND: a->error = "Host does not exist"; break;
        case WSATRY_AGAIN: a->error = "Host not found"; break;
        default: a->error = "gethostbyname: unknown error"; break;
        }
    }
    if (canon.size() > 8191)
        canon.resize(8191);
    if (canonical)
        *canonical = canon;
    return a;
}

// Returns 0 for an unknown service. The port field is in network order, so on a little-endian
// machine 0x1700 turns into 0x0017, port 23.
int service_port_lookup(const char *service) {
    servent *se = ws.p_getservbyname(service, "tcp");
    return se ? ws.p_ntohs(u_short(se->s_port)) : 0;
}

const char *net_async_select(os_socket_t sock, HWND hwnd, unsigned int message, int startup) {
    if (!hwnd)
        return "do_select(): internal error (hwnd==NULL)";
    // An empty event mask is how WSAAsyncSelect cancels notification. The call also makes the
    // socket non-blocking, and cancelling does not undo that.
    long events = startup ? (FD_CONNECT | FD_READ | FD_WRITE | FD_OOB | FD_CLOSE | FD_ACCEPT) : 0;
    if (ws.p_WSAAsyncSelect(SOCKET(sock), hwnd, message, events) == SOCKET_ERROR) {
        if (last_error() == WSAENETDOWN)
            return "Network is down";
        return "WSAAsyncSelect(): unknown error";
    }
    return nullptr;
}

os_socket_t net_plat_socket(int *err) {
    SOCKET s = ws.p_socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        *err = last_error();
        return NET_INVALID_SOCKET;
    }
    not_inherited(s);
    return os_socket_t(s);
}

int net_plat_set_option(os_socket_t s, NetOption opt) {
    // Each option is a switch that is turned on, so one value serves them all; only TCP_NODELAY
    // lives at the TCP level instead of the socket level.
    BOOL on = TRUE;
    int level = SOL_SOCKET, name = 0;
    switch (opt) {
    case NETOPT_OOBINLINE: name = SO_OOBINLINE; break;
    case NETOPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case NETOPT_KEEPALIVE: name = SO_KEEPALIVE; break;
    // SO_REUSEADDR would let another program bind the same port and take
    // this listener's connections; exclusive use forbids that.
    case NETOPT_LISTENER: name = SO_EXCLUSIVEADDRUSE; break;
    }
    if (ws.p_setsockopt(SOCKET(s), level, name, reinterpret_cast<const char *>(&on), sizeof on) ==
        SOCKET_ERROR)
        return last_error();
    return 0;
}

int net_plat_bind(os_socket_t s, uint32_t address, int port) {
    sockaddr_in sa = make_sockaddr(address, port);
    if (ws.p_bind(SOCKET(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == SOCKET_ERROR)
        return last_error();
    return 0;
}

// On a non-blocking socket a connection that is merely under way comes back as WSAEWOULDBLOCK, not
// 0, so the caller must not take every non-zero result as a failure.
int net_plat_connect(os_socket_t s, uint32_t address, int port) {
    sockaddr_in sa = make_sockaddr(address, port);
    if (ws.p_connect(SOCKET(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == SOCKET_ERROR)
        return last_error();
    return 0;
}

int net_plat_listen(os_socket_t s) {
    return ws.p_listen(SOCKET(s), SOMAXCONN) == SOCKET_ERROR ? last_error() : 0;
}

// The count returned can be smaller than `len` on a non-blocking socket; the caller still holds
// the rest.
int net_plat_send(os_socket_t s, const char *data, int len, bool oob, int *err) {
    int n = ws.p_send(SOCKET(s), data, len, oob ? MSG_OOB : 0);
    if (n == SOCKET_ERROR) {
        *err = last_error();
        return -1;
    }
    return n;
}

// Zero means the peer closed its side in order, while -1 means *err is set. A peek leaves the data
// queued for the next read.
int net_plat_recv(os_socket_t s, char *buf, int len, int flags, int *err) {
    int f = ((flags & NETRECV_OOB) ? MSG_OOB : 0) | ((flags & NETRECV_PEEK) ? MSG_PEEK : 0);
    int n = ws.p_recv(SOCKET(s), buf, len, f);
    if (n == SOCKET_ERROR) {
        *err = last_error();
        return -1;
    }
    return n;
}

int net_plat_close_error(os_socket_t s) {
    // A send of nothing sends nothing to a peer that closed in order, and
    // fails with the reset or abort that the read did not show.
    if (ws.p_send(SOCKET(s), "", 0, 0) != SOCKET_ERROR)
        return 0;
    // Other codes, such as WSAEWOULDBLOCK, say nothing about how the connection ended and count as
    // no error.
    int code = last_error();
    return code == WSAECONNRESET || code == WSAECONNABORTED ? code : 0;
}

bool net_plat_at_mark(os_socket_t s) {
    // Winsock answers true when no urgent data lies ahead.
    u_long atmark = 1;
    // The return code is not looked at; if the call writes nothing, the starting value of 1
    // stands.
    ws.p_ioctlsocket(SOCKET(s), SIOCATMARK, &atmark);
    return atmark != 0;
}

// *peer is written only on success and holds the address in host byte order.
os_socket_t net_plat_accept(os_socket_t s, uint32_t *peer, int *err) {
    sockaddr_in sa{};
    int len = sizeof sa;
    SOCKET t = ws.p_accept(SOCKET(s), reinterpret_cast<sockaddr *>(&sa), &len);
    if (t == INVALID_SOCKET) {
        *err = last_error();
        return NET_INVALID_SOCKET;
    }
    not_inherited(t);
    *peer = ws.p_ntohl(sa.sin_addr.s_addr);
    return os_socket_t(t);
}

void net_plat_close(os_socket_t s) {
    if (s != NET_INVALID_SOCKET)
        ws.p_closesocket(SOCKET(s));
}

// Gives the port in host order, including one the system picked after a bind to port 0, or -1 on
// failure.
int net_plat_local_port(os_socket_t s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (ws.p_getsockname(SOCKET(s), reinterpret_cast<sockaddr *>(&sa), &len) == SOCKET_ERROR)
        return -1;
    return ws.p_ntohs(sa.sin_port);
}

int net_plat_last_error() { return last_error(); }

// Returns false and leaves *out alone on failure. WSAIoctl belongs to Winsock 2, so its pointer is
// null when the older library was loaded.
bool net_plat_interfaces(std::vector<uint32_t> *out) {
    if (!ws.p_WSAIoctl)
        return false;
    // This socket sends nothing; the query just needs some socket to be made on.
    SOCKET s = ws.p_socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET)
        return false;
    // There is room for 16 interfaces; with more than that the query fails and the function
    // returns false.
    INTERFACE_INFO list[16];
    DWORD bytes = 0;
    int rc = ws.p_WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &bytes,
                           nullptr, nullptr);
    ws.p_closesocket(s);
    if (rc == SOCKET_ERROR)
        return false;
    out->clear();
    // The number of entries comes from the bytes written: 152 bytes at 76 per entry are two
    // interfaces.
    for (DWORD i = 0; i < bytes / sizeof(INTERFACE_INFO); i++)
        out->push_back(ws.p_ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr));
    return true;
}
