// The native event loop: waits on every registered socket with poll(),
// turns readiness into the socket layer's event words and hands them to
// handle_socket_event, and runs one-shot timers. The native session driver
// and the tests run on it; the window program has its message loop instead.
#pragma once

#include <cstdint>
#include <functional>

using loop_callback_fn = void (*)(void *ctx);
// 0 is never a valid timer.
using loop_timer_t = uint64_t;

// Waits at most timeout_ms (negative: until something happens) for socket
// readiness or a due timer, then dispatches what is ready, runs the due
// timers and reports deferred socket errors. Returns the number of socket
// events and timers dispatched (0 after a quiet wait, or at once when there
// is nothing at all to wait for). *session_over is set when an owner said
// the session is over.
int net_poll(int timeout_ms, bool *session_over = nullptr);

// Calls cb(ctx) once, from net_poll, after at least ms milliseconds.
loop_timer_t loop_schedule(int ms, loop_callback_fn cb, void *ctx);
// False when the timer already ran or was cancelled.
bool loop_cancel(loop_timer_t timer);
// Forgets every timer (tests start clean with it).
void loop_cancel_all();

// Runs net_poll until done() holds or timeout_ms has passed; returns the
// last value of done(). done() is tested before the first wait.
bool loop_run_until(const std::function<bool()> &done, int timeout_ms);
