#include "session/session.h"

#include "base/misc.h"
#include "config/cmdline.h"
#include "config/storage.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"

Session::Session(SessionFrontend &frontend, const Config &cfg, Terminal *terminal, LogContext *log)
    : frontend_(frontend), cfg_(cfg), terminal_(terminal), log_(log) {}

Session::~Session() {
    *alive_ = false;
    deactivate();
    config_forget_secrets(cfg_);
}

namespace {

// What the window says while the session is not up yet.
std::string connecting_title(const std::string &title) { return title + " (connecting)"; }

}  // namespace

std::string Session::open(backend_start_fn start) {
    if (!start) {
        const ProtocolEntry *p = protocol_by_number(cfg_.Protocol);
        if (!p)
            return "Unsupported protocol number found";
        start = p->start;
    }
    fatal_.reset();
    up_ = false;
    failed_ = false;
    BackendStart started = start(BackendStartArgs{
        .services = *this,
        .cfg = cfg_,
        .host = cfg_.HostName,
        .port = cfg_.PortNumber,
        .nodelay = cfg_.TCPNoDelay != 0,
        .keepalive = cfg_.TCPKeepalives != 0,
    });
    if (started.backend)
        started.backend->attach_log(log_);
    if (!started.error.empty()) {
        failed_ = true;
        return started.error;  // what was made goes with `started`
    }
    backend_ = std::move(started.backend);
    realhost_ = std::move(started.realhost);
    last_exit_status_ = -1;
    if (terminal_) {
        terminal_attach_resize(
            terminal_,
            [](void *ctx, int columns, int rows) { static_cast<Session *>(ctx)->resize(columns, rows); },
            this);
    }
    ldisc_ = ldisc_open(&cfg_, terminal_, this);
    title_ = cfg_.WinTitle[0] ? std::string(cfg_.WinTitle)
                              : str_format("%s - %s", realhost_.c_str(), appname);
    // A backend may have come up inside its start already.
    frontend_.session_started(up_ ? title_ : connecting_title(title_));
    frontend_.specials_changed();
    return {};
}

void Session::session_up() {
    if (up_)
        return;
    up_ = true;
    if (!backend_)
        return;  // still inside the backend's start: open() finishes the job
    frontend_.set_title(title_);
    // Echo and line editing waited for the connection.
    if (ldisc_)
        ldisc_send_bytes(ldisc_, "", 0, 0);
}

void Session::deactivate() {
    line_.reset();
    line_wake_ = nullptr;
    if (ldisc_) {
        ldisc_close(ldisc_);
        ldisc_ = nullptr;
    }
    if (terminal_)
        terminal_attach_resize(terminal_, nullptr, nullptr);
    if (backend_) {
        // Taken out first: destroying it may call back into the session.
        std::unique_ptr<Backend> b = std::move(backend_);
        last_exit_status_ = b->exit_status();
        b.reset();
        frontend_.session_stopped();
        frontend_.specials_changed();
    }
}

void Session::reconfigure(const Config &cfg) {
    cfg_ = cfg;
    if (log_)
        log_apply_config(log_, &cfg_);
    if (ldisc_)
        ldisc_send_bytes(ldisc_, "", 0, 0);
    if (terminal_)
        terminal_apply_config(terminal_, &cfg_);
    if (backend_)
        backend_->reconfigure(cfg_);
}

void Session::send_special(SpecialCode code) {
    if (backend_)
        backend_->special(code);
}

void Session::resize(int columns, int rows) {
    if (backend_)
        backend_->resize(columns, rows);
}

void Session::unblock(size_t backlog) {
    if (backend_)
        backend_->unblock(backlog);
}

int Session::exit_status() const { return backend_ ? backend_->exit_status() : last_exit_status_; }

void Session::connection_ended() {
    // A fatal error already decides what happens next.
    if (fatal_ || !backend_)
        return;
    if (!up_) {
        fail("Connection closed by remote host before the session started");
        return;
    }
    if (int status = backend_->exit_status(); status > 0) {
        fail(str_format("Session ended with exit code %d", status));
        return;
    }
    int coe = cfg_.CloseOnExit;
    bool quitting = coe == COE_ALWAYS || coe == COE_NORMAL;
    if (quitting)
        frontend_.quit(0);
    deactivate();
    if (!quitting)
        frontend_.show_remote_closed();
}

void Session::keepalive_tick(time_t now) {
    if (cfg_.PingInterval > 0 && backend_ && now - last_activity_ > cfg_.PingInterval) {
        backend_->special(SC_PING);
        last_activity_ = now;
    }
}

// ---- BackendServices ----

size_t Session::received(bool is_stderr, std::string_view data) {
    if (terminal_)
        return size_t(terminal_input(terminal_, is_stderr, data.data(), int(data.size())));
    return frontend_.output(is_stderr, data);
}

void Session::event(std::string_view line) {
    std::string text(line);
    event_log_record(log_, text.c_str());
    frontend_.event(line);
}

void Session::fatal(std::string_view message) {
    if (fatal_)
        return;
    fatal_ = std::string(message);
    std::weak_ptr<bool> alive = alive_;
    // Reported from the loop: the backend that called us is still on the
    // stack and must be able to return before it is destroyed.
    frontend_.post([this, alive] {
        if (auto a = alive.lock(); a && *a)
            report_fatal();
    });
}

void Session::report_fatal() {
    if (!fatal_)
        return;
    fail(*fatal_);
}

// Not a clean exit: the message is shown and the window stays inactive,
// unless CloseOnExit says always; the program's exit code says so too.
// While the backend goes, errors it reports on its way out are not news.
void Session::fail(std::string message) {
    failed_ = true;
    fatal_ = message;
    frontend_.show_fatal(message);
    if (cfg_.CloseOnExit == COE_ALWAYS)
        frontend_.quit(1);
    deactivate();
    fatal_.reset();
}

void Session::abandon() {
    frontend_.quit(0);
    deactivate();
}

Verdict Session::verify_host_key(const HostKeyInfo &key) {
    std::string host(key.host), type(key.keytype), text(key.keystr);
    int r = hostkey_verify(host.c_str(), key.port, type.c_str(), text.c_str());
    if (r == HOSTKEY_MATCH)
        return Verdict::Continue;
    bool changed = r == HOSTKEY_DIFFERS;
    // An SSH-1 key for a host whose SSH-2 key we know: someone on the path
    // may have made a server that speaks both fall back to the weaker
    // protocol, so this gets the warning, not the mild question.
    if (!changed && type == "rsa") {
        for (const char *v2 : {"rsa2", "dss", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                               "ecdsa-sha2-nistp521"})
            changed |= hostkey_verify(host.c_str(), key.port, v2, "") != HOSTKEY_ABSENT;
    }
    switch (frontend_.ask_host_key(key, changed)) {
    case QuestionAnswer::Yes:
        hostkey_store(host.c_str(), key.port, type.c_str(), text.c_str());
        return Verdict::Continue;
    case QuestionAnswer::No:
        return Verdict::Continue;
    case QuestionAnswer::Cancel:
        break;
    }
    // The backend stops at once; the session ends from the loop.
    std::weak_ptr<bool> alive = alive_;
    frontend_.post([this, alive] {
        if (auto a = alive.lock(); a && *a)
            abandon();
    });
    return Verdict::Abandon;
}

Verdict Session::accept_weak_cipher(std::string_view cipher, CipherDirection direction) {
    if (frontend_.ask_weak_cipher(cipher, direction))
        return Verdict::Continue;
    std::weak_ptr<bool> alive = alive_;
    frontend_.post([this, alive] {
        if (auto a = alive.lock(); a && *a)
            abandon();
    });
    return Verdict::Abandon;
}

PromptStatus Session::prompt(const PromptRequest &request, SecretString *answer, std::function<void()> wake) {
    if (request.kind != PromptKind::Username && cmdline_has_password())
        return cmdline_take_password(answer) ? PromptStatus::Answered : PromptStatus::Refused;
    if (line_) {
        switch (line_->state()) {
        case LinePrompt::State::Typing:
            line_wake_ = std::move(wake);
            return PromptStatus::Pending;
        case LinePrompt::State::Finished:
            *answer = line_->take();
            line_.reset();
            line_wake_ = nullptr;
            received(false, "\r\n");
            return PromptStatus::Answered;
        case LinePrompt::State::Abandoned:
            line_.reset();
            line_wake_ = nullptr;
            return PromptStatus::Abandoned;
        }
    }
    line_.emplace(request.echo, request.max_length);
    line_wake_ = std::move(wake);
    if (!request.text.empty())
        received(false, request.text);
    return PromptStatus::Pending;
}

void Session::specials_changed() { frontend_.specials_changed(); }

void Session::local_modes_changed() {
    if (ldisc_)
        ldisc_send_bytes(ldisc_, "", 0, 0);
}

void Session::defer(std::function<void()> fn) {
    std::weak_ptr<bool> alive = alive_;
    frontend_.post([alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a)
            fn();
    });
}

Verdict Session::accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) {
    if (frontend_.ask_weak_algorithm(kind, name))
        return Verdict::Continue;
    std::weak_ptr<bool> alive = alive_;
    frontend_.post([this, alive] {
        if (auto a = alive.lock(); a && *a)
            abandon();
    });
    return Verdict::Abandon;
}

bool Session::host_key_cached(std::string_view host, int port, std::string_view keytype) {
    // Compared with an empty key: anything stored for the type is there.
    return hostkey_verify(std::string(host).c_str(), port, std::string(keytype).c_str(), "") != HOSTKEY_ABSENT;
}

// ---- LdiscTarget ----

void Session::send(std::string_view data) {
    if (line_ && line_->state() == LinePrompt::State::Typing) {
        std::string shown;
        LinePrompt::State st = line_->feed(data, &shown);
        if (!shown.empty())
            received(false, shown);
        if (st == LinePrompt::State::Abandoned) {
            // Giving up on a prompt ends the program as a clean exit.
            frontend_.quit(0);
        }
        if (st != LinePrompt::State::Typing && line_wake_) {
            auto wake = std::move(line_wake_);
            line_wake_ = nullptr;
            wake();
        }
        return;
    }
    if (backend_)
        backend_->send(data);
}

void Session::special(SpecialCode code) { send_special(code); }

// Nothing is echoed or edited locally before the session is up: typing
// into a window that is still connecting must not look like a live session.
bool Session::local_mode(LocalMode mode) const { return up_ && backend_ && backend_->local_mode(mode); }

void Session::echo(std::string_view text) { received(false, text); }
