// Rlogin backend pieces below the protocol table, for tests that drive a
// session over a socket of their own.
#pragma once

#include <memory>

#include "net/network.h"
#include "session/backend.h"
#include "session/services.h"

std::unique_ptr<Backend> rlogin_new(BackendServices &services, const Config &cfg);
// Takes over a connected socket and sends the login handshake; the backend
// must come from rlogin_new.
void rlogin_begin(Backend *rlogin, Socket *s, const Config &cfg);
Plug *rlogin_plug(Backend *rlogin);
