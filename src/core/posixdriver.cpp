/*
 * Runs one backend without a window by plugging itself into the process-wide headless hooks and
 * pumping the network loop on request. Data goes from send, through the line discipline if there
 * is one, to the backend; what comes back reaches received_ through the received hook while
 * run_until polls. start must succeed before sending has an effect, and stop may be called
 * repeatedly.
 */
#include "core/posixdriver.h"

#include <chrono>

#include "core/headless.h"
#if RAVOK_HAVE_LDISC
#include "core/ldisc.h"
#endif
#include "net/network.h"
#include "net/posixloop.h"

// The hooks capture this and are shared by the process, so one session can be live at a time. A
// caller wanting its own event hook must set it after construction, and events_ then stays empty.
HeadlessSession::HeadlessSession() {
    headless_hooks().received = [this](int, const char *data, int len) {
        received_.append(data, size_t(len));
        if (on_output)
            on_output(data, len);
        // Reports no backlog, since the data has been consumed on the spot.
        return 0;
    };
    headless_hooks().event = [this](const char *text) { events_.emplace_back(text); };
    headless_hooks().fatal = [this](const std::string &msg) {
        fatal_ = msg;
        // The session is deactivated: the backend goes, as in the window program.
        stop();
    };
}

HeadlessSession::~HeadlessSession() {
    stop();
    headless_reset();
}

std::string HeadlessSession::start(const Config &cfg) {
    cfg_ = cfg;
    const ProtocolEntry *p = protocol_by_number(cfg_.Protocol);
    if (!p)
        return "Unsupported protocol number found";
    backend_ = p->backend;
    closed_ = false;
    fatal_.clear();
    // The backend is handed the address of cfg_, the member copy, so the caller's Config may go
    // away after start.
    const char *err = backend_->start(nullptr, &state_, &cfg_, cfg_.HostName, cfg_.PortNumber,
                                      &realhost_, cfg_.TCPNoDelay, cfg_.TCPKeepalives);
    backend_->attach_log(state_, nullptr);
    if (err) {
        // The text is copied before destroy, in case it lives in the backend's state.
        std::string e = err;
        backend_->destroy(state_);
        backend_ = nullptr;
        state_ = nullptr;
        return e;
    }
#if RAVOK_HAVE_LDISC
    if (use_ldisc)
        ldisc_ = ldisc_open(&cfg_, nullptr, backend_, state_, nullptr);
#endif
    return {};
}

void HeadlessSession::send(const std::string &data) {
    if (!backend_)
        return;
#if RAVOK_HAVE_LDISC
    if (ldisc_) {
        ldisc_send_bytes(ldisc_, data.data(), int(data.size()), 1);
        net_report_pending_errors();
        return;
    }
#endif
    backend_->send_data(state_, data.data(), int(data.size()));
    net_report_pending_errors();
}

void HeadlessSession::send_special(int code) {
    if (backend_)
        backend_->send_special(state_, code);
    net_report_pending_errors();
}

void HeadlessSession::resize(int columns, int rows) {
    if (backend_)
        backend_->resize(state_, columns, rows);
}

void HeadlessSession::reconfigure(const Config &cfg) {
    // cfg_ is overwritten in place, so the line discipline, which points to it, sees the new
    // values on its next input.
    cfg_ = cfg;
    if (backend_)
        backend_->reconfigure(state_, &cfg_);
#if RAVOK_HAVE_LDISC
    if (ldisc_)
        ldisc_send_bytes(ldisc_, "", 0, 0);
#endif
}

bool HeadlessSession::run_until(const std::function<bool()> &pred, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (!backend_ || closed_)
            return pred();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return pred();
        bool over = false;
        // Sleeps at most 50 ms at a time, so with 120 ms left pred is tested again after 50 at the
        // latest. Timeout and session end both test pred a last time, because the final poll may
        // have made it true.
        net_poll(int(left < 50 ? left : 50), &over);
        if (over)
            closed_ = true;
    }
    return true;
}

bool HeadlessSession::wait_for(const std::string &needle, int timeout_ms) {
    // Searches everything received so far; call clear_received first to wait for a new occurrence.
    return run_until([&] { return received_.find(needle) != std::string::npos; }, timeout_ms);
}

void HeadlessSession::stop() {
#if RAVOK_HAVE_LDISC
    // The line discipline goes first, because closing it calls attach_ldisc on the backend's
    // state.
    if (ldisc_) {
        ldisc_close(ldisc_);
        ldisc_ = nullptr;
    }
#endif
    if (backend_) {
        const Backend *b = backend_;
        void *s = state_;
        // The members are cleared before destroy, so a nested stop finds nothing left to destroy.
        backend_ = nullptr;
        state_ = nullptr;
        b->destroy(s);
    }
}

bool HeadlessSession::has_event(const std::string &needle) const {
    for (const std::string &e : events_)
        if (e.find(needle) != std::string::npos)
            return true;
    return false;
}

// Reads 0 once the session is stopped, so ask before stop if the status matters.
int HeadlessSession::exit_status() const { return backend_ ? backend_->exit_status(state_) : 0; }
