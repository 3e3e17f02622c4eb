// The connection step that every socket-carried backend takes the same way,
// with the event-log lines the user sees for it.
#pragma once

#include <string>

#include "net/network.h"
#include "session/services.h"

struct Config;

struct ConnectRequest {
    const char *host;
    int port;            // negative: default_port
    int default_port;
    bool privileged_port = false;
    bool oob_inline = true;
    bool nodelay = false;
    bool keepalive = false;
};

// Looks the host up and connects through the proxy rules; each step goes to
// the event log. Returns an empty string with the socket in *sock, or the
// error text; a socket that failed to start is left in *sock for the
// backend to close.
std::string backend_connect(BackendServices &services, const ConnectRequest &req, std::string *realhost,
                            Plug *plug, const Config &cfg, Socket **sock);

// A backend's socket has ended: closes it and clears *sock; an error (a
// close that was not clean) is logged and ends the session. A clean close is
// noticed by the session from the socket layer.
void backend_connection_closed(BackendServices &services, Socket **sock, const char *error_msg);
