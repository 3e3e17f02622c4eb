// A session without a window: one backend on the native event loop, its
// output collected (and optionally fed to a terminal or a sink), its input
// given by the caller, the user's answers given in advance. Integration
// tests of every backend and the ravok-headless program run on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "net/network.h"
#include "session/frontend.h"
#include "session/session.h"

struct Terminal;

class HeadlessSession final : public SessionFrontend, public NetHost {
  public:
    // With a terminal, output goes into it (and not into received()).
    explicit HeadlessSession(Terminal *terminal = nullptr);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession &) = delete;
    HeadlessSession &operator=(const HeadlessSession &) = delete;

    // Starts the backend named by cfg.Protocol for cfg.HostName and
    // cfg.PortNumber; returns the start error, or an empty string.
    std::string start(const Config &cfg);
    // "Restart Session": the inactive session opens its backend again with
    // the same settings (as the window's menu does).
    std::string restart();
    // Sends bytes to the backend, through the line discipline (as a keyboard
    // would) when use_ldisc was set before start.
    void send(const std::string &data);
    void send_special(SpecialCode code);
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
    // Each piece of output as it arrives. With keep_output off it is not
    // kept in received() as well, so that a long session stays small.
    std::function<void(std::string_view data)> on_output;
    bool keep_output = true;
    // The backlog each delivery reports, as a consumer that has stopped
    // draining would; once it has drained, unblock() tells the backend.
    size_t output_backlog = 0;
    void unblock();

    // The answers the "user" gives.
    QuestionAnswer host_key_answer = QuestionAnswer::Cancel;
    bool weak_cipher_answer = false;
    // Or a function deciding them (takes precedence when set).
    std::function<QuestionAnswer(const HostKeyInfo &key, bool changed)> host_key_question;
    struct HostKeyAsked {
        std::string host, keytype, keystr, fingerprint;
        int port;
        bool changed;
    };
    const std::vector<HostKeyAsked> &host_key_questions() const { return host_key_asked_; }
    const std::vector<std::string> &weak_cipher_questions() const { return weak_cipher_asked_; }
    int old_key_file_warnings() const { return old_key_file_warnings_; }

    const std::string &received() const { return received_; }
    void clear_received() { received_.clear(); }
    const std::vector<std::string> &events() const { return events_; }
    bool has_event(const std::string &needle) const;
    // Set when the connection closed normally (the loop saw the session end).
    bool closed() const { return closed_; }
    // The fatal error shown, if any.
    const std::string &fatal() const { return fatal_; }
    // The exit code the session asked the program to end with, if it did.
    std::optional<int> quit_code() const { return quit_code_; }
    const std::string &realhost() const;
    // The title the window would show.
    const std::string &title() const { return title_; }
    Backend *backend() const { return session_ ? session_->backend() : nullptr; }
    Session *session() const { return session_.get(); }
    int exit_status() const;

    // ---- SessionFrontend ----
    size_t output(bool is_stderr, std::string_view data) override;
    void event(std::string_view line) override;
    QuestionAnswer ask_host_key(const HostKeyInfo &key, bool changed) override;
    bool ask_weak_cipher(std::string_view cipher, CipherDirection direction) override;
    void warn_old_key_file() override { old_key_file_warnings_++; }
    void show_fatal(std::string_view message) override;
    void show_remote_closed() override { closed_ = true; }
    void post(std::function<void()> fn) override;
    void session_started(std::string_view title) override { title_ = title; }
    void session_stopped() override {}
    void set_title(std::string_view title) override { title_ = title; }
    void specials_changed() override {}
    void quit(int exit_code) override;

    // ---- NetHost ----
    const char *watch(os_socket_t, bool) override { return nullptr; }
    void event(const char *text) override { event(std::string_view(text)); }

  private:
    Terminal *terminal_;
    // The session log (LogType), as the window program keeps it.
    LogContext *log_ = nullptr;
    std::unique_ptr<Session> session_;
    std::string received_;
    std::vector<std::string> events_;
    std::vector<HostKeyAsked> host_key_asked_;
    std::vector<std::string> weak_cipher_asked_;
    std::string fatal_;
    std::string title_;
    std::optional<int> quit_code_;
    bool closed_ = false;
    int old_key_file_warnings_ = 0;
};
