// One session: the backend, its line discipline, the link to the terminal
// and the log. The window program and the headless driver are thin adapters
// over it; what CloseOnExit, the host-key cache and the questions mean is
// decided here, for both.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "session/backend.h"
#include "session/frontend.h"
#include "session/ldisc.h"
#include "session/lineprompt.h"
#include "session/services.h"

struct Terminal;
struct LogContext;

class Session final : public BackendServices, public LdiscTarget {
  public:
    // The terminal and the log context outlive the session and may be null;
    // without a terminal the output goes to the front end.
    Session(SessionFrontend &frontend, const Config &cfg, Terminal *terminal, LogContext *log);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts the backend of cfg.Protocol (or the one `start` makes) for
    // cfg.HostName and cfg.PortNumber; empty, or the error text (the
    // session is then inactive).
    std::string open(backend_start_fn start = nullptr);
    // Closes the backend and the line discipline; the session is inactive.
    void deactivate();
    bool active() const { return backend_ != nullptr; }

    // New settings for everything the session holds.
    void reconfigure(const Config &cfg);
    const Config &config() const { return cfg_; }
    Config &config() { return cfg_; }

    // User input, as the keyboard gives it (through the line discipline
    // when there is one).
    Ldisc *ldisc() const { return ldisc_; }
    void send_special(SpecialCode code);
    void resize(int columns, int rows);
    // The consumer of received data has drained to `backlog` bytes.
    void unblock(size_t backlog);

    // The socket layer said the owner considers the session over. A clean
    // exit only when the session was up and no exit code says otherwise.
    void connection_ended();
    // The backend said the session is up (see BackendServices::session_up).
    bool up() const { return up_; }
    // What the program ends with: 1 when the last session failed (an error,
    // an end before it was up, an exit code), else 0.
    int exit_code() const { return failed_ ? 1 : 0; }
    // Network activity (for keep-alives) and the loop's timer.
    void note_activity(time_t now) { last_activity_ = now; }
    void keepalive_tick(time_t now);

    Backend *backend() const { return backend_.get(); }
    const std::string &realhost() const { return realhost_; }
    // The remote exit code of the last backend (-1 while connected).
    int exit_status() const;
    // Whether a fatal error is waiting to be reported.
    bool fatal_pending() const { return fatal_.has_value(); }

    // ---- BackendServices ----
    size_t received(bool is_stderr, std::string_view data) override;
    void event(std::string_view line) override;
    void session_up() override;
    void fatal(std::string_view message) override;
    Verdict verify_host_key(const HostKeyInfo &key) override;
    Verdict accept_weak_cipher(std::string_view cipher, CipherDirection direction) override;
    PromptStatus prompt(const PromptRequest &request, SecretString *answer,
                        std::function<void()> wake) override;
    void warn_old_key_file() override { frontend_.warn_old_key_file(); }
    void specials_changed() override;
    void local_modes_changed() override;
    void defer(std::function<void()> fn) override;
    Verdict accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) override;
    bool host_key_cached(std::string_view host, int port, std::string_view keytype) override;

    // ---- LdiscTarget ----
    void send(std::string_view data) override;
    void special(SpecialCode code) override;
    bool local_mode(LocalMode mode) const override;
    void echo(std::string_view text) override;

  private:
    void report_fatal();
    void fail(std::string message);
    void abandon();

    SessionFrontend &frontend_;
    Config cfg_;
    Terminal *terminal_;
    LogContext *log_;
    std::unique_ptr<Backend> backend_;
    Ldisc *ldisc_ = nullptr;
    std::string realhost_;
    std::string title_;
    bool up_ = false;
    bool failed_ = false;
    int last_exit_status_ = 0;
    std::optional<std::string> fatal_;
    time_t last_activity_ = 0;
    // The line being typed for a prompt, and who waits for it.
    std::optional<LinePrompt> line_;
    std::function<void()> line_wake_;
    bool password_used_ = false;
    // Set while the object lives; deferred work checks it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
