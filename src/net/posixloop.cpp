#include "net/posixloop.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "net/netinternal.h"
#include "net/posixnet.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Timer {
    clock_type::time_point due;
    loop_callback_fn cb;
    void *ctx;
};

std::map<loop_timer_t, Timer> timers;
loop_timer_t next_timer = 1;

int socket_error(os_socket_t s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(int(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return 0;
    return err;
}

// A pending socket error as the high half of an event word, 0 if none.
unsigned long error_bits(os_socket_t s) {
    int e = socket_error(s);
    return e ? (unsigned long)posix_error_code(e) << 16 : 0;
}

int ms_until(clock_type::time_point t) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_type::now()).count();
    // Round up so that a timer is never run early.
    if (t > clock_type::now() && d == 0)
        d = 1;
    return d < 0 ? 0 : int(std::min<long long>(d, 1 << 30));
}

bool deliver(os_socket_t handle, uint64_t serial, unsigned long word, bool *over) {
    if (!net_socket_alive(handle, serial))
        return false;
    if (!handle_socket_event(handle, word) && over)
        *over = true;
    return true;
}

int run_due_timers() {
    auto now = clock_type::now();
    std::vector<loop_timer_t> due;
    for (auto &[id, t] : timers)
        if (t.due <= now)
            due.push_back(id);
    std::sort(due.begin(), due.end(), [](loop_timer_t a, loop_timer_t b) {
        return timers[a].due < timers[b].due || (timers[a].due == timers[b].due && a < b);
    });
    int ran = 0;
    for (loop_timer_t id : due) {
        auto it = timers.find(id);
        if (it == timers.end())
            continue;
        Timer t = it->second;
        timers.erase(it);
        t.cb(t.ctx);
        ran++;
    }
    return ran;
}

}  // namespace

int net_poll(int timeout_ms, bool *session_over) {
    std::vector<NetWatch> watches;
    net_watch_list(&watches);

    std::vector<pollfd> fds;
    std::vector<NetWatch> polled;
    for (const NetWatch &w : watches) {
        // A frozen socket told that data waits is left out until it is
        // unfrozen, unless it still has output to send: freezing stops its
        // input only, and its peer may be waiting for that output.
        if (w.parked && !w.write)
            continue;
        short ev = 0;
        if (w.listener)
            ev = POLLIN;
        else if (w.connecting)
            ev = POLLOUT;
        else {
            if (w.read)
                ev |= POLLIN | POLLRDHUP;
            if (w.urgent)
                ev |= POLLPRI;
            if (w.write)
                ev |= POLLOUT;
        }
        // A frozen socket stays in the set with no events, so that a hang-up
        // or an error is still noticed.
        fds.push_back(pollfd{int(w.handle), ev, 0});
        polled.push_back(w);
    }

    int wait = timeout_ms;
    if (!timers.empty()) {
        auto first = std::min_element(timers.begin(), timers.end(), [](auto &a, auto &b) {
                         return a.second.due < b.second.due;
                     })->second.due;
        int t = ms_until(first);
        wait = wait < 0 ? t : std::min(wait, t);
    }
    if (fds.empty() && wait < 0)
        return 0;

    int n = ::poll(fds.data(), fds.size(), wait);
    int dispatched = 0;
    for (size_t i = 0; n > 0 && i < fds.size(); i++) {
        short re = fds[i].revents;
        if (!re || (re & POLLNVAL))
            continue;
        const NetWatch &w = polled[i];
        if (w.listener) {
            if (re & POLLIN)
                dispatched += deliver(w.handle, w.serial, NET_EV_ACCEPT, session_over);
            continue;
        }
        if (w.connecting) {
            unsigned long word = NET_EV_CONNECT | error_bits(w.handle);
            dispatched += deliver(w.handle, w.serial, word, session_over);
            continue;
        }
        if (re & POLLERR) {
            if (unsigned long bits = error_bits(w.handle)) {
                dispatched += deliver(w.handle, w.serial, NET_EV_CLOSE | bits, session_over);
                continue;
            }
        }
        if (re & POLLOUT)
            dispatched += deliver(w.handle, w.serial, NET_EV_WRITE, session_over);
        if (w.parked)
            continue;
        if (re & POLLPRI)
            dispatched += deliver(w.handle, w.serial, NET_EV_OOB, session_over);
        if (re & (POLLRDHUP | POLLHUP)) {
            // The end of the stream: read what is left and report the close.
            // A frozen socket only hears that data waits, and is left alone
            // until it is unfrozen.
            dispatched +=
                deliver(w.handle, w.serial, w.read ? NET_EV_CLOSE : NET_EV_READ, session_over);
        } else if (re & POLLIN) {
            dispatched += deliver(w.handle, w.serial, NET_EV_READ, session_over);
        }
    }
    dispatched += run_due_timers();
    net_report_pending_errors();
    return dispatched;
}

loop_timer_t loop_schedule(int ms, loop_callback_fn cb, void *ctx) {
    loop_timer_t id = next_timer++;
    timers[id] = Timer{clock_type::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), cb, ctx};
    return id;
}

bool loop_cancel(loop_timer_t timer) { return timers.erase(timer) > 0; }

void loop_cancel_all() { timers.clear(); }

bool loop_run_until(const std::function<bool()> &done, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        int left = ms_until(deadline);
        if (left <= 0)
            return done();
        if (net_poll(left) == 0 && clock_type::now() >= deadline)
            return done();
    }
}
