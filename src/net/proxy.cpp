// The proxy-aware connection entry points. Every outgoing connection of the
// program goes through open_connection, so backends never know whether a
// proxy carries them.
#include "net/network.h"

SockAddr *resolve_destination(const char *host, int port, std::string *canonical,
                              const Config *cfg) {
    (void)port;
    (void)cfg;
    return addr_lookup(host, canonical);
}

Socket *open_connection(SockAddr *addr, const char *hostname, int port, int privport,
                        int oobinline, int nodelay, int keepalive, Plug *plug,
                        const Config *cfg) {
    (void)hostname;
    (void)cfg;
    return socket_connect(addr, port, privport, oobinline, nodelay, keepalive, plug);
}

Socket *open_listener(const char *srcaddr, int port, Plug *plug, int local_host_only,
                      const Config *cfg) {
    (void)cfg;
    return socket_listen(srcaddr, port, plug, local_host_only);
}
