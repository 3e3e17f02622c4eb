#include "net/backendconnect.h"

#include "core/frontend.h"
#include "core/misc.h"

const char *backend_connect(void *frontend, const char *host, int port, int default_port,
                            std::string *realhost, int privport, int oobinline, int nodelay,
                            int keepalive, Plug *plug, const Config *cfg, Socket **sock) {
    *sock = nullptr;
    record_event(frontend, str_format("Looking up host \"%s\"", host).c_str());
    SockAddr *addr = resolve_destination(host, port, realhost, cfg);
    if (const char *err = addr_error(addr)) {
        addr_free(addr);
        return err;
    }
    if (port < 0)
        port = default_port;
    char text[100];
    addr_text(addr, text, sizeof text);
    record_event(frontend, str_format("Connecting to %s port %d", text, port).c_str());
    Socket *s = open_connection(addr, realhost->c_str(), port, privport, oobinline, nodelay,
                                keepalive, plug, cfg);
    *sock = s;
    if (const char *err = sk_error_text(s)) {
        addr_free(addr);  // a connection that never started leaves the address with us
        return err;
    }
    return nullptr;
}

void backend_connection_closed(void *frontend, Socket **sock, const char *error_msg) {
    if (*sock) {
        sk_close(*sock);
        *sock = nullptr;
    }
    if (error_msg) {
        record_event(frontend, error_msg);
        session_fatal(frontend, "%s", error_msg);
    }
}
