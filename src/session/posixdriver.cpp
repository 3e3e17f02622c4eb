/*
 * Runs one session without a window. The caller's input goes down into the session, which calls
 * back here with output, events and questions; these are recorded, and the questions answered from
 * values set beforehand. The network is polled only inside run_until, so a caller that waits for a
 * result has to wait through it.
 */
#include "session/posixdriver.h"

#include <chrono>

#include "net/posixloop.h"
#include "session/ldisc.h"
#include "terminal/logging.h"

HeadlessSession::HeadlessSession(Terminal *terminal) : terminal_(terminal) { net_set_host(this); }

HeadlessSession::~HeadlessSession() {
    // The session ends while this object is still the network host, so events raised during its
    // teardown are still recorded.
    stop();
    net_set_host(nullptr);
}

std::string HeadlessSession::start(const Config &cfg) {
    stop();
    // Only the marks of how a session ended are reset; received text, events and recorded
    // questions carry over from an earlier run.
    closed_ = false;
    fatal_.clear();
    quit_code_.reset();
    if (cfg.LogType != LGTYP_NONE)
        log_ = log_create(&cfg);
    session_ = std::make_unique<Session>(*this, cfg, terminal_, log_);
    std::string err = session_->open();
    if (!err.empty())
        session_.reset();
    return err;
}

std::string HeadlessSession::restart() {
    if (!session_ || session_->active())
        return "the session is still active";
    closed_ = false;
    fatal_.clear();
    event("----- Session restarted -----");
    return session_->open();
}

void HeadlessSession::send(const std::string &data) {
    if (!backend())
        return;
    if (use_ldisc && session_->ldisc())
        ldisc_send_bytes(session_->ldisc(), data.data(), int(data.size()), 1);
    else
        session_->send(data);
    net_report_pending_errors();
}

void HeadlessSession::send_special(SpecialCode code) {
    if (session_)
        session_->send_special(code);
    net_report_pending_errors();
}

void HeadlessSession::resize(int columns, int rows) {
    if (session_)
        session_->resize(columns, rows);
}

void HeadlessSession::unblock() {
    if (session_)
        session_->unblock(output_backlog);
}

void HeadlessSession::reconfigure(const Config &cfg) {
    if (session_)
        session_->reconfigure(cfg);
}

bool HeadlessSession::run_until(const std::function<bool()> &pred, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (!backend() || closed_ || quit_code_)
            return pred();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return pred();
        bool over = false;
        // Waits at most 50 ms at a time, so pred is checked again even on a quiet network: with
        // 120 ms left, the waits are up to 50, 50 and 20.
        net_poll(int(left < 50 ? left : 50), &over);
        // A fatal error is reported by its own deferred call; anything else
        // that ends the session is a close.
        if (over && session_ && !session_->fatal_pending()) {
            // Makes the next pass leave the loop, so connection_ended is not called again for the
            // same end.
            closed_ = true;
            session_->connection_ended();
        }
    }
    return true;
}

bool HeadlessSession::wait_for(const std::string &needle, int timeout_ms) {
    // Searches all the text kept since the last clear_received, so an old match returns at once
    // without polling.
    return run_until([&] { return received_.find(needle) != std::string::npos; }, timeout_ms);
}

void HeadlessSession::stop() {
    // The session was given the log pointer, so it must be gone before the log is destroyed.
    session_.reset();
    if (log_)
        log_destroy(log_);
    log_ = nullptr;
}

bool HeadlessSession::has_event(const std::string &needle) const {
    for (const std::string &e : events_)
        if (e.find(needle) != std::string::npos)
            return true;
    return false;
}

const std::string &HeadlessSession::realhost() const {
    static const std::string none;
    return session_ ? session_->realhost() : none;
}

int HeadlessSession::exit_status() const { return session_ ? session_->exit_status() : 0; }

size_t HeadlessSession::output(bool, std::string_view data) {
    if (keep_output)
        received_.append(data);
    if (on_output)
        on_output(data);
    return output_backlog;
}

void HeadlessSession::event(std::string_view line) { events_.emplace_back(line); }

QuestionAnswer HeadlessSession::ask_host_key(const HostKeyInfo &key, bool changed) {
    // Recorded as owned strings before the answer is chosen, so host_key_question already finds
    // this question in the list.
    host_key_asked_.push_back({std::string(key.host), std::string(key.keytype), std::string(key.keystr),
                               std::string(key.fingerprint), key.port, changed});
    return host_key_question ? host_key_question(key, changed) : host_key_answer;
}

bool HeadlessSession::ask_weak_cipher(std::string_view cipher, CipherDirection) {
    weak_cipher_asked_.emplace_back(cipher);
    return weak_cipher_answer;
}

void HeadlessSession::show_fatal(std::string_view message) { fatal_ = std::string(message); }

void HeadlessSession::post(std::function<void()> fn) {
    // The scheduler takes a plain function and a pointer, so fn moves to the heap; the callback
    // takes ownership and frees it after the call.
    auto *job = new std::function<void()>(std::move(fn));
    loop_schedule(0, [](void *ctx) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()> *>(ctx));
        (*f)();
    }, job);
}

void HeadlessSession::quit(int exit_code) {
    // A quit with 1 followed by one with 0 leaves 1.
    if (!quit_code_)
        quit_code_ = exit_code;
}
