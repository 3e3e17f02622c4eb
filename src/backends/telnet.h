// Telnet backend pieces below the Backend table: the tests and the fuzz
// target drive a session over a socket of their own through these.
#pragma once

#include <cstddef>

#include "core/backend.h"
#include "net/network.h"

struct Telnet;

// A session object as start makes it, before any connection.
Telnet *telnet_new(void *frontend, const Config *cfg);
// Takes over a connected socket and opens the option negotiation.
void telnet_begin(Telnet *t, Socket *s);
Plug *telnet_plug(Telnet *t);
// The subnegotiation buffer's allocated size (it never grows past a bound).
size_t telnet_sb_capacity(const Telnet *t);

// Longest subnegotiation kept; longer ones are scanned to their end and dropped.
inline constexpr size_t TELNET_SB_LIMIT = 4096;

// Event-log name of an option code ("<unknown>" for codes without one).
const char *telnet_option_name(int code);
