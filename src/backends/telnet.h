// Telnet backend pieces below the Backend table: the tests and the fuzz
// target drive a session over a socket of their own through these.
#pragma once

#include <cstddef>
#include <memory>

#include "net/network.h"
#include "session/backend.h"
#include "session/services.h"

// A session object as start makes it, before any connection.
std::unique_ptr<Backend> telnet_new(BackendServices &services, const Config &cfg);
// Takes over a connected socket and opens the option negotiation; the
// backend must come from telnet_new.
void telnet_begin(Backend *telnet, Socket *s);
Plug *telnet_plug(Backend *telnet);
// The subnegotiation buffer's allocated size (it never grows past a bound).
size_t telnet_sb_capacity(const Backend *telnet);

// Longest subnegotiation kept; longer ones are scanned to their end and dropped.
inline constexpr size_t TELNET_SB_LIMIT = 4096;
// Option commands of one read that go to the event log with their answers;
// the rest of a flood is counted in one line (a real server sends a few dozen
// at most, and each line costs far more than the answer itself).
inline constexpr int TELNET_LOGGED_OPTIONS_PER_READ = 32;

// Event-log name of an option code ("<unknown>" for codes without one).
const char *telnet_option_name(int code);
