// The socket layer: TCP streams as a Socket the owner writes to and a Plug
// through which the layer reports what happened. Single-threaded; nothing
// blocks but host-name lookup.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"

// An operating-system socket handle (SOCKET on Windows, a descriptor natively).
using os_socket_t = uintptr_t;

struct Socket;
struct Plug;
struct SockAddr;

struct SocketVtable {
    Plug *(*set_plug)(Socket *s, Plug *p);
    void (*close)(Socket *s);
    int (*write)(Socket *s, const char *data, int len);
    int (*write_urgent)(Socket *s, const char *data, int len);
    void (*flush)(Socket *s);
    void (*set_owner_data)(Socket *s, void *data);
    void *(*get_owner_data)(Socket *s);
    void (*set_frozen)(Socket *s, int frozen);
    const char *(*error_text)(Socket *s);
};

// Every kind of socket begins with its operation table.
struct Socket {
    const SocketVtable *vt;
};

struct PlugVtable {
    // Returns 0 when the owner considers the session over.
    int (*on_closing)(Plug *p, const char *error_msg, int error_code, int calling_back);
    // urgent: 0 normal, 1 data before the urgent mark, 2 the urgent data itself.
    int (*on_receive)(Plug *p, int urgent, const char *data, int len);
    void (*on_sent)(Plug *p, int bufsize);
    // 0 accepts the new connection; may be null for plugs that never listen.
    int (*on_accepting)(Plug *p, os_socket_t sock);
    // The outgoing connection is made (through a proxy: the tunnel is up);
    // may be null for owners that do not care.
    void (*on_connected)(Plug *p);
};

// Owners embed a Plug whose first member is its table.
struct Plug {
    const PlugVtable *vt;
};

inline Plug *sk_set_plug(Socket *s, Plug *p) { return s->vt->set_plug(s, p); }
inline void sk_close(Socket *s) { s->vt->close(s); }
inline int sk_write(Socket *s, const char *d, int n) { return s->vt->write(s, d, n); }
inline int sk_write_urgent(Socket *s, const char *d, int n) { return s->vt->write_urgent(s, d, n); }
inline void sk_flush(Socket *s) { s->vt->flush(s); }
inline void sk_set_owner_data(Socket *s, void *d) { s->vt->set_owner_data(s, d); }
inline void *sk_get_owner_data(Socket *s) { return s->vt->get_owner_data(s); }
inline void sk_set_frozen(Socket *s, int f) { s->vt->set_frozen(s, f); }
inline const char *sk_error_text(Socket *s) { return s->vt->error_text(s); }

inline int plug_closing(Plug *p, const char *msg, int code, int cb) { return p->vt->on_closing(p, msg, code, cb); }
inline int plug_receive(Plug *p, int urg, const char *d, int n) { return p->vt->on_receive(p, urg, d, n); }
inline void plug_sent(Plug *p, int bufsize) { p->vt->on_sent(p, bufsize); }
inline int plug_accepting(Plug *p, os_socket_t s) { return p->vt->on_accepting(p, s); }
inline void plug_connected(Plug *p) {
    if (p->vt->on_connected)
        p->vt->on_connected(p);
}

enum {
    ADDRTYPE_V4 = 0,
    ADDRTYPE_V6 = 1,
    ADDRTYPE_NAME = 2,
};

// Event words of handle_socket_event: the event in the low 16 bits, an
// error code in the high 16 bits.
enum {
    NET_EV_READ = 1,
    NET_EV_WRITE = 2,
    NET_EV_OOB = 4,
    NET_EV_ACCEPT = 8,
    NET_EV_CONNECT = 16,
    NET_EV_CLOSE = 32,
};

// What the socket layer needs from the program's event loop: readiness
// notices for each socket (Windows asks for them per socket; the native poll
// loop derives them from the registry) and a place for diagnostic lines.
class NetHost {
  public:
    // Starts or stops notices for a socket; null or an error text.
    virtual const char *watch(os_socket_t sock, bool start) = 0;
    // One line for the event log.
    virtual void event(const char *text) = 0;

  protected:
    ~NetHost() = default;
};
// The loop that runs the sockets; null (the default) watches nothing and
// drops the lines.
void net_set_host(NetHost *host);

void net_init();
void net_cleanup();

SockAddr *addr_lookup(const char *host, std::string *canonical);
SockAddr *addr_unresolved(const char *host);
const char *addr_error(SockAddr *addr);
void addr_text(SockAddr *addr, char *buf, int size);
bool host_is_local(const char *host);
bool addr_is_local(SockAddr *addr);
int addr_type(SockAddr *addr);
void addr_copy_bytes(SockAddr *addr, unsigned char *buf4);
void addr_free(SockAddr *addr);

Socket *socket_connect(SockAddr *addr, int port, int privport, int oobinline, int nodelay,
                       int keepalive, Plug *plug);
Socket *socket_listen(const char *srcaddr, int port, Plug *plug, int local_host_only);
Socket *socket_adopt(os_socket_t sock, Plug *plug);
int socket_local_port(Socket *s);

// Returns 0 when an owner reported the session over.
int handle_socket_event(os_socket_t sock, unsigned long event_word);
void net_report_pending_errors();

int service_port_lookup(const char *service);
SockAddr *local_x11_address();
const char *socket_error_message(int code);

// The proxy-aware entry points every user of the network goes through.
// When open_connection returns a socket whose error_text is set, the caller
// still owns addr (as with socket_connect); otherwise the socket took it.
SockAddr *resolve_destination(const char *host, int port, std::string *canonical, const Config *cfg);
Socket *open_connection(SockAddr *addr, const char *hostname, int port, int privport,
                        int oobinline, int nodelay, int keepalive, Plug *plug, const Config *cfg);
Socket *open_listener(const char *srcaddr, int port, Plug *plug, int local_host_only,
                      const Config *cfg);
