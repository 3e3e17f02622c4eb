// The connection step that every socket-carried backend takes the same way,
// with the event-log lines the user sees for it.
#pragma once

#include <string>

#include "net/network.h"

struct Config;

// Looks host up and connects through the proxy rules; a negative port means
// default_port. Each step goes to the event log. Returns null with the
// connected socket in *sock, or the error text; that text belongs to the
// failed socket left in *sock (null when the lookup failed), which the
// backend closes when it is destroyed.
const char *backend_connect(void *frontend, const char *host, int port, int default_port,
                            std::string *realhost, int privport, int oobinline, int nodelay,
                            int keepalive, Plug *plug, const Config *cfg, Socket **sock);

// A backend's socket has ended: closes it and clears *sock; an error (a remote
// close that was not clean) is logged and ends the session. A clean close is
// noticed by the session core.
void backend_connection_closed(void *frontend, Socket **sock, const char *error_msg);
