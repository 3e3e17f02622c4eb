// What a session needs from the program that shows it: the window program on
// Windows, the headless driver natively, a test's own object. The session
// makes the decisions (what the host-key cache says, what Cancel means,
// CloseOnExit); the front end only shows things and returns the user's
// answers.
#pragma once

#include <functional>
#include <string_view>

#include "session/services.h"

enum class QuestionAnswer { Yes, No, Cancel };

class SessionFrontend {
  public:
    // Terminal output when the session has no terminal attached.
    virtual size_t output(bool is_stderr, std::string_view data) = 0;
    // Every event line, after it went to the event log.
    virtual void event(std::string_view line) { (void)line; }
    // The host key is not cached (changed false) or differs from the cached
    // one (changed true). Yes stores it, No goes on once, Cancel abandons.
    virtual QuestionAnswer ask_host_key(const HostKeyInfo &key, bool changed) = 0;
    // True to go on with a cipher below the warning threshold.
    virtual bool ask_weak_cipher(std::string_view cipher, CipherDirection direction) = 0;
    // The old-format key file notice; returns once the user has seen it.
    virtual void warn_old_key_file() = 0;
    // A fatal session error, or an end that was not a clean exit, shown
    // before the session ends or goes inactive.
    virtual void show_fatal(std::string_view message) = 0;
    // The remote side closed the connection and the window stays.
    virtual void show_remote_closed() = 0;
    // Runs fn later from the event loop.
    virtual void post(std::function<void()> fn) = 0;
    // The session went active (title is the window title) or inactive.
    virtual void session_started(std::string_view title) = 0;
    virtual void session_stopped() = 0;
    // The session's own title changed (it is no longer connecting).
    virtual void set_title(std::string_view title) = 0;
    virtual void specials_changed() = 0;
    // The program should end with this exit code (the first call decides).
    virtual void quit(int exit_code) = 0;
    // True to go on with a key exchange or host-key algorithm below its
    // list's warning threshold; by default asked as the cipher question.
    virtual bool ask_weak_algorithm(WeakAlgorithm kind, std::string_view name) {
        (void)kind;
        return ask_weak_cipher(name, CipherDirection::Both);
    }

  protected:
    ~SessionFrontend() = default;
};
