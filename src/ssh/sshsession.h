// The meeting point of the SSH backend and the layer that runs the user's
// session (the SSH-2 connection layer; the SSH-1 session may use it too).
//
// The backend keeps the socket and the Backend table; the operations of
// that table that belong to the session (send, size, specials, exit code,
// readiness, local modes, the consumer's backlog) go to the SshSession that
// attached itself. A session layer is made far up the layer chain (after
// authentication), so it finds the backend through SshSessionHost in its
// SshLayerContext rather than through the layers between them.
#pragma once

#include <cstddef>
#include <string_view>

#include "session/backend.h"

class SshSession {
  public:
    // User data for the remote side; returns the bytes still held by the
    // session (waiting for the server's window).
    virtual size_t send(std::string_view data) = 0;
    virtual size_t queued() const = 0;
    virtual void resize(int columns, int rows) = 0;
    virtual void special(SpecialCode code) = 0;
    // The special-command list now; valid until the next call.
    virtual const SpecialEntry *specials() = 0;
    // The exit code the server reported, or -1.
    virtual int exit_code() const = 0;
    virtual bool ready() const = 0;
    virtual bool local_mode(LocalMode mode) const = 0;
    // The consumer of received data has drained to `backlog` bytes.
    virtual void unblock(size_t backlog) = 0;
    // The socket's own backlog after a write or a "sent" report.
    virtual void socket_backlog(size_t bytes) { (void)bytes; }
    // Everything one read from the socket held has been handled: output
    // gathered meanwhile goes to the terminal now, in one piece.
    virtual void input_done() {}

  protected:
    ~SshSession() = default;
};

class SshSessionHost {
  public:
    // The session layer announces itself (null: it is going away).
    virtual void attach_session(SshSession *session) = 0;
    // Nothing is left to carry: end the connection as a server's clean
    // close would (no disconnect message; CloseOnExit decides what follows).
    virtual void close_cleanly() = 0;

  protected:
    ~SshSessionHost() = default;
};
