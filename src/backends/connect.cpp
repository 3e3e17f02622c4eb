/*
 * Takes a socket-backed session from host name to started connection, and later to its end. One
 * function looks the host up, picks the port and connects; the other closes the socket and reports
 * an error. Both work on the caller's socket pointer, which is null while no socket is held.
 */
#include "backends/connect.h"

#include "base/misc.h"

std::string backend_connect(BackendServices &services, const ConnectRequest &req, std::string *realhost,
                            Plug *plug, const Config &cfg, Socket **sock) {
    *sock = nullptr;
    services.event(str_format("Looking up host \"%s\"", req.host));
    SockAddr *addr = resolve_destination(req.host, req.port, realhost, &cfg);
    if (const char *err = addr_error(addr)) {
        // Copied before the address is freed, so that the returned text does not depend on it.
        std::string e = err;
        addr_free(addr);
        return e;
    }
    int port = req.port < 0 ? req.default_port : req.port;
    char text[100];
    addr_text(addr, text, sizeof text);
    services.event(str_format("Connecting to %s port %d", text, port));
    Socket *s = open_connection(addr, realhost->c_str(), port, req.privileged_port, req.oob_inline,
                                req.nodelay, req.keepalive, plug, &cfg);
    *sock = s;
    if (const char *err = sk_error_text(s)) {
        addr_free(addr);  // a connection that never started leaves the address with us
        return err;
    }
    return {};
}

void backend_connection_closed(BackendServices &services, Socket **sock, const char *error_msg) {
    if (*sock) {
        sk_close(*sock);
        *sock = nullptr;
    }
    if (error_msg) {
        services.event(error_msg);
        services.fatal(error_msg);
    }
}
