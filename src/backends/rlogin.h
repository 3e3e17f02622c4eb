// Rlogin backend pieces below the Backend table, for tests that drive a
// session over a socket of their own.
#pragma once

#include "core/backend.h"
#include "net/network.h"

struct Rlogin;

Rlogin *rlogin_new(void *frontend, const Config *cfg);
// Takes over a connected socket and sends the login handshake.
void rlogin_begin(Rlogin *r, Socket *s, const Config *cfg);
Plug *rlogin_plug(Rlogin *r);
