// The direct TCP socket, the registry of live sockets and the dispatch of
// readiness events, written once over the primitives of netinternal.h so
// that the Windows and the native layer share every decision.
#include <cassert>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "base/bufchain.h"
#include "base/misc.h"
#include "net/netinternal.h"

namespace {

struct NetSocket {
    Socket base;
    const char *error = nullptr;
    os_socket_t handle = NET_INVALID_SOCKET;
    Plug *plug = nullptr;
    void *owner_data = nullptr;
    bufchain output;
    bool connected = false;
    bool writable = false;
    bool frozen = false;
    bool frozen_readable = false;
    bool localhost_only = false;
    char oobdata[1] = {};
    int sending_oob = 0;
    bool oobinline = false;
    int pending_error = 0;
    bool listener = false;
    bool connect_pending = false;
    uint64_t serial = 0;
};

NetSocket *net_sock(Socket *s) { return reinterpret_cast<NetSocket *>(s); }

NetHost *host = nullptr;

const char *do_select(os_socket_t sock, bool start) { return host ? host->watch(sock, start) : nullptr; }
void net_event(const char *text) {
    if (host)
        host->event(text);
}

// Live sockets by handle, compared as unsigned 32-bit numbers so that the
// order (and so the order of reports) is the same on both platforms.
std::map<uint32_t, NetSocket *> sockets;
uint64_t next_serial = 1;
std::vector<uint32_t> local_interfaces;

NetSocket *find_socket(os_socket_t handle) {
    auto it = sockets.find(uint32_t(handle));
    return it == sockets.end() ? nullptr : it->second;
}

void register_socket(NetSocket *s) { sockets.emplace(uint32_t(s->handle), s); }

// Socket activity is a source for the random pool; the pool is linked in by
// the programs that use it, not by this library.
void stir_noise(unsigned long) {}

int queued(const NetSocket *s) { return bufchain_length(&s->output) + s->sending_oob; }

// Sends from the output queue until the OS would block. Never calls the
// owner back: a failure is held as the pending error, which the owner hears
// of through net_report_pending_errors.
void try_send(NetSocket *s) {
    while (s->sending_oob || bufchain_length(&s->output) > 0) {
        if (s->pending_error)
            return;
        bool urgent = s->sending_oob > 0;
        const char *data;
        int len;
        if (urgent) {
            data = s->oobdata;
            len = s->sending_oob;
        } else {
            void *head;
            bufchain_head(&s->output, &head, &len);
            data = static_cast<const char *>(head);
        }
        int err = 0;
        int n = net_plat_send(s->handle, data, len, urgent, &err);
        stir_noise(static_cast<unsigned long>(n));
        if (n > 0) {
            if (urgent) {
                std::memmove(s->oobdata, s->oobdata + n, size_t(len - n));
                s->sending_oob = len - n;
            } else {
                bufchain_drop(&s->output, n);
            }
            continue;
        }
        int code = n < 0 ? err : 0;
        if ((n < 0 && code < 10000) || code == NETERR_WOULDBLOCK) {
            s->writable = false;
            return;
        }
        // Aborted and reset connections are the usual way a send fails;
        // anything else is worth a line in the event log. A send that took
        // nothing without an error is treated as an abort, so the owner
        // still hears of it.
        if (code != NETERR_CONNABORTED && code != NETERR_CONNRESET && code != 0)
            net_event(socket_error_message(code));
        s->pending_error = code ? code : NETERR_CONNABORTED;
        return;
    }
}

bool ipv4_is_local(uint32_t address) {
    if ((address >> 24) == 127)
        return true;
    if (local_interfaces.empty() && !net_plat_interfaces(&local_interfaces)) {
        local_interfaces.clear();
        net_event("Unable to get list of local IP addresses");
        return false;
    }
    for (uint32_t a : local_interfaces)
        if (a == address)
            return true;
    return false;
}

// --- operation table ---

Plug *sk_tcp_set_plug(Socket *sock, Plug *p) {
    NetSocket *s = net_sock(sock);
    Plug *old = s->plug;
    if (p)
        s->plug = p;
    return old;
}

void sk_tcp_close(Socket *sock) {
    NetSocket *s = net_sock(sock);
    if (s->handle != NET_INVALID_SOCKET) {
        if (find_socket(s->handle) == s)
            sockets.erase(uint32_t(s->handle));
        do_select(s->handle, false);
        net_plat_close(s->handle);
    }
    delete s;
}

int sk_tcp_write(Socket *sock, const char *data, int len) {
    NetSocket *s = net_sock(sock);
    bufchain_append(&s->output, data, len);
    if (s->writable)
        try_send(s);
    return bufchain_length(&s->output);
}

int sk_tcp_write_urgent(Socket *sock, const char *data, int len) {
    NetSocket *s = net_sock(sock);
    bufchain_discard_all(&s->output);
    assert(len <= int(sizeof(s->oobdata)) && "len <= sizeof(s->oobdata)");
    if (len > 0)
        std::memcpy(s->oobdata, data, size_t(len));
    s->sending_oob = len > 0 ? len : 0;
    if (s->writable)
        try_send(s);
    return s->sending_oob;
}

void sk_tcp_flush(Socket *) {}

void sk_tcp_set_owner_data(Socket *sock, void *data) { net_sock(sock)->owner_data = data; }

void *sk_tcp_get_owner_data(Socket *sock) { return net_sock(sock)->owner_data; }

void sk_tcp_set_frozen(Socket *sock, int frozen) {
    NetSocket *s = net_sock(sock);
    bool f = frozen != 0;
    if (s->frozen == f)
        return;
    s->frozen = f;
    // A read notice that came while frozen was swallowed; peeking makes the
    // OS announce the waiting data again.
    if (!f && s->frozen_readable) {
        char c;
        int err;
        net_plat_recv(s->handle, &c, 1, NETRECV_PEEK, &err);
    }
    s->frozen_readable = false;
}

const char *sk_tcp_error_text(Socket *sock) { return net_sock(sock)->error; }

const SocketVtable tcp_vtable = {
    .set_plug = sk_tcp_set_plug,
    .close = sk_tcp_close,
    .write = sk_tcp_write,
    .write_urgent = sk_tcp_write_urgent,
    .flush = sk_tcp_flush,
    .set_owner_data = sk_tcp_set_owner_data,
    .get_owner_data = sk_tcp_get_owner_data,
    .set_frozen = sk_tcp_set_frozen,
    .error_text = sk_tcp_error_text,
};

NetSocket *new_socket(Plug *plug) {
    NetSocket *s = new NetSocket;
    s->base.vt = &tcp_vtable;
    s->plug = plug;
    s->serial = next_serial++;
    return s;
}

Socket *fail(NetSocket *s, int code) {
    s->error = socket_error_message(code);
    return &s->base;
}

// The end of the stream: an orderly close, or the reset or abort that the
// platform passed off as one, reported as the error it is.
int report_end(NetSocket *s) {
    int code = net_plat_close_error(s->handle);
    if (code)
        return plug_closing(s->plug, socket_error_message(code), code, 0);
    return plug_closing(s->plug, nullptr, 0, 0);
}

// Reads what is left after the peer closed; the peer will not announce it
// again, so this ignores freezing. Stops when the owner says the session is
// over or has closed the socket from inside a callback.
int drain_closed(NetSocket *s) {
    os_socket_t handle = s->handle;
    uint64_t serial = s->serial;
    int result = 1;
    std::unique_ptr<char[]> buf(new char[NET_RECV_BUFFER]);
    for (;;) {
        int err = 0;
        int n = net_plat_recv(handle, buf.get(), NET_RECV_BUFFER, 0, &err);
        stir_noise(static_cast<unsigned long>(n));
        if (n < 0) {
            if (err == NETERR_WOULDBLOCK)
                return result;
            return plug_closing(s->plug, socket_error_message(err), err, 0) && result;
        }
        if (n == 0)
            return report_end(s) && result;
        if (!plug_receive(s->plug, 0, buf.get(), n))
            return 0;
        if (!net_socket_alive(handle, serial))
            return result;
    }
}

int read_ready(NetSocket *s) {
    if (s->frozen) {
        s->frozen_readable = true;
        return 1;
    }
    bool atmark = s->oobinline ? net_plat_at_mark(s->handle) : true;
    std::unique_ptr<char[]> buf(new char[NET_RECV_BUFFER]);
    int err = 0;
    int n = net_plat_recv(s->handle, buf.get(), NET_RECV_BUFFER, 0, &err);
    stir_noise(static_cast<unsigned long>(n));
    if (n < 0) {
        if (err == NETERR_WOULDBLOCK)
            return 1;
        return plug_closing(s->plug, socket_error_message(err), err, 0);
    }
    if (n == 0)
        return report_end(s);
    return plug_receive(s->plug, atmark ? 0 : 1, buf.get(), n);
}

// An urgent byte that is no longer there (would-block; invalid-argument when
// there is no urgent data at all) is nothing to do; a real failure ends this
// connection, not the program.
int urgent_ready(NetSocket *s) {
    char buf[256];  // urgent data is a byte at a time
    int err = 0;
    int n = net_plat_recv(s->handle, buf, sizeof buf, NETRECV_OOB, &err);
    stir_noise(static_cast<unsigned long>(n));
    if (n > 0)
        return plug_receive(s->plug, 2, buf, n);
    if (n == 0 || err == NETERR_WOULDBLOCK || err == NETERR_INVAL)
        return 1;
    const char *text = socket_error_message(err);
    net_event(text);
    return plug_closing(s->plug, text, err, 0);
}

int accept_ready(NetSocket *s) {
    uint32_t peer = 0;
    int err = 0;
    os_socket_t t = net_plat_accept(s->handle, &peer, &err);
    // Nothing to accept after all (or the caller gave up before we got to
    // it): wait for the next notice.
    if (t == NET_INVALID_SOCKET &&
        (err == NETERR_TRY_AGAIN || err == NETERR_WOULDBLOCK || err == NETERR_CONNABORTED))
        return 1;
    if (s->localhost_only && !ipv4_is_local(peer)) {
        if (t != NET_INVALID_SOCKET)
            net_plat_close(t);
        return 1;
    }
    if (!s->plug->vt->on_accepting || plug_accepting(s->plug, t)) {
        if (t != NET_INVALID_SOCKET)
            net_plat_close(t);
    }
    return 1;
}

}  // namespace

// --- addresses ---

bool net_parse_dotted(const char *text, uint32_t *address) {
    uint32_t result = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*p != '.')
                return false;
            p++;
        }
        if (*p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + unsigned(*p++ - '0');
            if (++digits > 3 || value > 255)
                return false;
        }
        result = (result << 8) | value;
    }
    if (*p)
        return false;
    *address = result;
    return true;
}

SockAddr *net_new_addr() { return new SockAddr; }

SockAddr *addr_unresolved(const char *host) {
    SockAddr *a = net_new_addr();
    a->family = NET_AF_UNSPEC;
    std::snprintf(a->hostname, sizeof a->hostname, "%s", host);
    return a;
}

const char *addr_error(SockAddr *addr) { return addr->error; }

void addr_text(SockAddr *addr, char *buf, int size) {
    if (size <= 0)
        return;
    if (addr->family == NET_AF_INET) {
        uint32_t a = addr->address;
        std::snprintf(buf, size_t(size), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
    } else {
        std::snprintf(buf, size_t(size), "%s", addr->hostname);
    }
}

bool host_is_local(const char *host) { return std::strcmp(host, "localhost") == 0; }

bool addr_is_local(SockAddr *addr) {
    return addr->family == NET_AF_INET && ipv4_is_local(addr->address);
}

int addr_type(SockAddr *addr) { return addr->family == NET_AF_INET ? ADDRTYPE_V4 : ADDRTYPE_NAME; }

void addr_copy_bytes(SockAddr *addr, unsigned char *buf4) {
    assert(addr->family != NET_AF_UNSPEC);
    put_uint32_be(buf4, addr->address);
}

void addr_free(SockAddr *addr) { delete addr; }

SockAddr *local_x11_address() {
    SockAddr *a = net_new_addr();
    a->error = "unix sockets not supported on this platform";
    return a;
}

// --- sockets ---

Socket *socket_connect(SockAddr *addr, int port, int privport, int oobinline, int nodelay,
                       int keepalive, Plug *plug) {
    assert(addr->family != NET_AF_UNSPEC && "addr->family != AF_UNSPEC");
    NetSocket *s = new_socket(plug);
    int err = 0;
    s->handle = net_plat_socket(&err);
    if (s->handle == NET_INVALID_SOCKET)
        return fail(s, err);
    s->oobinline = oobinline != 0;
    if (oobinline)
        net_plat_set_option(s->handle, NETOPT_OOBINLINE);
    if (nodelay)
        net_plat_set_option(s->handle, NETOPT_NODELAY);
    if (keepalive)
        net_plat_set_option(s->handle, NETOPT_KEEPALIVE);

    int localport = privport ? 1023 : 0;
    for (;;) {
        err = net_plat_bind(s->handle, 0, localport);
        if (err == 0)
            break;
        if (err == NETERR_ADDRINUSE && localport > 1) {
            localport--;
            continue;
        }
        return fail(s, err);
    }

    if (const char *e = do_select(s->handle, true)) {
        s->error = e;
        return &s->base;
    }
    err = net_plat_connect(s->handle, addr->address, port);
    if (err == 0)
        s->writable = true;
    else if (err != NETERR_WOULDBLOCK)
        return fail(s, err);
    // Even a connection made at once is announced by a connect notice, so
    // that the owner always hears of it from the loop.
    s->connect_pending = true;

    register_socket(s);
    addr_free(addr);
    return &s->base;
}

Socket *socket_listen(const char *srcaddr, int port, Plug *plug, int local_host_only) {
    NetSocket *s = new_socket(plug);
    s->localhost_only = local_host_only != 0;
    s->listener = true;
    int err = 0;
    s->handle = net_plat_socket(&err);
    if (s->handle == NET_INVALID_SOCKET)
        return fail(s, err);
    // On Windows this is exclusive use of the port: a listener without it
    // could have its connections taken by another program, so it is not had.
    err = net_plat_set_option(s->handle, NETOPT_LISTENER);
    if (err) {
        net_plat_close(s->handle);
        s->handle = NET_INVALID_SOCKET;
        return fail(s, err);
    }

    uint32_t address;
    if (srcaddr && net_parse_dotted(srcaddr, &address))
        s->localhost_only = (address >> 24) == 127;
    else
        address = s->localhost_only ? 0x7F000001u : 0;

    err = net_plat_bind(s->handle, address, port);
    if (err)
        return fail(s, err);
    err = net_plat_listen(s->handle);
    if (err) {
        net_plat_close(s->handle);
        s->handle = NET_INVALID_SOCKET;
        return fail(s, err);
    }
    if (const char *e = do_select(s->handle, true)) {
        s->error = e;
        return &s->base;
    }
    register_socket(s);
    return &s->base;
}

Socket *socket_adopt(os_socket_t sock, Plug *plug) {
    NetSocket *s = new_socket(plug);
    s->writable = true;
    s->frozen = true;
    s->handle = sock;
    if (sock == NET_INVALID_SOCKET)
        return fail(s, net_plat_last_error());
    if (const char *e = do_select(sock, true)) {
        s->error = e;
        return &s->base;
    }
    register_socket(s);
    return &s->base;
}

int socket_local_port(Socket *sock) {
    NetSocket *s = net_sock(sock);
    if (s->handle == NET_INVALID_SOCKET)
        return -1;
    return net_plat_local_port(s->handle);
}

int handle_socket_event(os_socket_t sock, unsigned long event_word) {
    NetSocket *s = find_socket(sock);
    if (!s)
        return 1;
    int event = int(event_word & 0xFFFF);
    int code = int((event_word >> 16) & 0xFFFF);
    if (event == NET_EV_CONNECT)
        s->connect_pending = false;
    if (code)
        return plug_closing(s->plug, socket_error_message(code), code, 0);
    stir_noise(event_word);

    switch (event) {
    case NET_EV_CONNECT:
        s->connected = true;
        s->writable = true;
        plug_connected(s->plug);
        return 1;
    case NET_EV_READ:
        return read_ready(s);
    case NET_EV_OOB:
        return urgent_ready(s);
    case NET_EV_WRITE: {
        int before = queued(s);
        s->writable = true;
        try_send(s);
        int after = queued(s);
        if (after < before)
            plug_sent(s->plug, after);
        return 1;
    }
    case NET_EV_ACCEPT:
        return accept_ready(s);
    case NET_EV_CLOSE:
        return drain_closed(s);
    default:
        return 1;
    }
}

void net_report_pending_errors() {
    // Each report may close sockets, so the scan starts again after it. The
    // error is cleared first so that an owner that keeps its socket open is
    // told once, not forever.
    for (;;) {
        NetSocket *found = nullptr;
        for (auto &[handle, s] : sockets) {
            if (s->pending_error) {
                found = s;
                break;
            }
        }
        if (!found)
            return;
        int code = found->pending_error;
        found->pending_error = 0;
        found->writable = false;
        plug_closing(found->plug, socket_error_message(code), code, 0);
    }
}

void net_set_host(NetHost *h) { host = h; }

// --- registry, for the platform layers and the poll loop ---

void net_registry_start() { local_interfaces.clear(); }

void net_registry_close_all() {
    for (auto &[handle, s] : sockets) {
        net_plat_close(s->handle);
        s->handle = NET_INVALID_SOCKET;
    }
    sockets.clear();
    local_interfaces.clear();
}

void net_watch_list(std::vector<NetWatch> *out) {
    out->clear();
    for (auto &[handle, s] : sockets) {
        NetWatch w{};
        w.handle = s->handle;
        w.serial = s->serial;
        w.listener = s->listener;
        w.connecting = s->connect_pending;
        w.read = !s->listener && !s->connect_pending && !s->frozen;
        w.urgent = w.read && !s->oobinline;
        w.write = queued(s) > 0 && !s->pending_error;
        w.parked = s->frozen && s->frozen_readable;
        out->push_back(w);
    }
}

bool net_socket_alive(os_socket_t handle, uint64_t serial) {
    NetSocket *s = find_socket(handle);
    return s && s->serial == serial;
}

// --- error texts ---

const char *socket_error_message(int code) {
    static const struct {
        int code;
        const char *text;
    } table[] = {
        {10004, "Network error: Interrupted function call"},
        {10013, "Network error: Permission denied"},
        {10014, "Network error: Bad address"},
        {10022, "Network error: Invalid argument"},
        {10024, "Network error: Too many open files"},
        {10035, "Network error: Resource temporarily unavailable"},
        {10036, "Network error: Operation now in progress"},
        {10037, "Network error: Operation already in progress"},
        {10038, "Network error: Socket operation on non-socket"},
        {10039, "Network error: Destination address required"},
        {10040, "Network error: Message too long"},
        {10041, "Network error: Protocol wrong type for socket"},
        {10042, "Network error: Bad protocol option"},
        {10043, "Network error: Protocol not supported"},
        {10044, "Network error: Socket type not supported"},
        {10045, "Network error: Operation not supported"},
        {10046, "Network error: Protocol family not supported"},
        {10047, "Network error: Address family not supported by protocol family"},
        {10048, "Network error: Address already in use"},
        {10049, "Network error: Cannot assign requested address"},
        {10050, "Network error: Network is down"},
        {10051, "Network error: Network is unreachable"},
        {10052, "Network error: Network dropped connection on reset"},
        {10053, "Network error: Software caused connection abort"},
        {10054, "Network error: Connection reset by peer"},
        {10055, "Network error: No buffer space available"},
        {10056, "Network error: Socket is already connected"},
        {10057, "Network error: Socket is not connected"},
        {10058, "Network error: Cannot send after socket shutdown"},
        {10060, "Network error: Connection timed out"},
        {10061, "Network error: Connection refused"},
        {10064, "Network error: Host is down"},
        {10065, "Network error: No route to host"},
        {10067, "Network error: Too many processes"},
        {10101, "Network error: Graceful shutdown in progress"},
    };
    for (const auto &row : table)
        if (row.code == code)
            return row.text;
    return "Unknown network error";
}
