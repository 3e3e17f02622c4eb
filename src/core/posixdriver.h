// A session without a window: one backend on the native event loop, its
// output collected (and optionally fed to a terminal), its input given by the
// caller. Integration tests of every backend and the ravok-headless program
// run on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/backend.h"

class HeadlessSession {
  public:
    HeadlessSession();
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession &) = delete;
    HeadlessSession &operator=(const HeadlessSession &) = delete;

    // Starts the backend named by cfg.Protocol for cfg.HostName and
    // cfg.PortNumber; returns the start error, or an empty string.
    std::string start(const Config &cfg);
    // Sends bytes to the backend (through the line discipline when use_ldisc
    // was set before start, as a keyboard would).
    void send(const std::string &data);
    void send_special(int code);
    void resize(int columns, int rows);
    void reconfigure(const Config &cfg);
    // Runs the loop until pred holds, the session ends, or timeout_ms passes;
    // returns pred().
    bool run_until(const std::function<bool()> &pred, int timeout_ms);
    // Runs the loop until the received text contains needle.
    bool wait_for(const std::string &needle, int timeout_ms);
    // Ends the session: the backend is destroyed.
    void stop();

    bool use_ldisc = false;
    std::function<void(const char *data, int len)> on_output;

    const std::string &received() const { return received_; }
    void clear_received() { received_.clear(); }
    const std::vector<std::string> &events() const { return events_; }
    bool has_event(const std::string &needle) const;
    // Set when the connection closed normally (the loop saw the session end).
    bool closed() const { return closed_; }
    // The text of session_fatal, if any.
    const std::string &fatal() const { return fatal_; }
    const std::string &realhost() const { return realhost_; }
    const Backend *backend() const { return backend_; }
    void *backend_state() const { return state_; }
    int exit_status() const;

  private:
    Config cfg_{};
    const Backend *backend_ = nullptr;
    void *state_ = nullptr;
    struct Ldisc *ldisc_ = nullptr;
    std::string received_;
    std::vector<std::string> events_;
    std::string fatal_;
    std::string realhost_;
    bool closed_ = false;
};
