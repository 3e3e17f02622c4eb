// The local shell's relay as a process: started with a command line, fed
// through a private control pipe that is its standard input, and waited for
// at the end. Windows: winrelayproc.cpp (CreateProcess, the Cygwin mount
// table). Natively: posixrelayproc.cpp starts the native relay the same way,
// so the backend runs unchanged in tests.
#pragma once

#include <cstddef>
#include <string>

struct RelayProcess;

// Starts the relay; the command line's first word names it, the program
// itself is found by absolute path. Null when it could not be started.
RelayProcess *relay_process_start(const std::string &command_line);
// The program started (its absolute path) and its process id, for the
// event log.
const std::string &relay_process_program(const RelayProcess *rp);
unsigned long relay_process_id(const RelayProcess *rp);
// Writes one control message in one write; false when it failed.
bool relay_process_write(RelayProcess *rp, const void *data, size_t len);
// Waits up to timeout_ms for the relay to end by itself (it does once the
// command has ended); true with the relay's exit code, which is the
// command's, when it did.
bool relay_process_wait(RelayProcess *rp, int timeout_ms, int *exit_code);
// Closes the control pipe (the relay sees end-of-file), waits up to
// timeout_ms for the relay to end and releases everything.
void relay_process_finish(RelayProcess *rp, int timeout_ms);

// Unpredictable bytes from the system; false when none could be had.
bool relay_random_bytes(unsigned char *buf, size_t len);

// A one-shot timer on the program's event loop (the window's message loop on
// Windows, the native loop otherwise): the time limit of a connection that
// has not shown the token yet. fn(ctx) runs once, after at least ms
// milliseconds, never from inside a socket callback. Null when no timer could
// be had.
struct RelayTimer;
RelayTimer *relay_timer_start(int ms, void (*fn)(void *ctx), void *ctx);
// Cancels the timer if it has not run yet and releases it; null is ignored.
void relay_timer_stop(RelayTimer *timer);
