// The event log held in memory for the event-log window: time-stamped lines,
// bounded so that a peer causing endless events cannot exhaust memory.
#include <ctime>

#include "base/misc.h"
#include "terminal/logging.h"

namespace {

struct EventList {
    std::vector<std::string> lines;
    size_t tail_bytes = 0;  // cost of the lines after the head and the marker
    size_t dropped = 0;     // lines dropped so far; the marker line says how many
    event_log_listener added = nullptr;
    event_log_reset_listener reset = nullptr;
    // The time stamp of the current second, made once a second: a peer can
    // cause events by the hundred thousand, and the C runtime's local-time
    // conversion is slow (under Wine very much so).
    std::time_t stamp_time = -1;
    std::string stamp;
};

EventList &events() {
    static EventList list;
    return list;
}

size_t line_cost(const std::string &line) { return line.size() + EVENT_LOG_LINE_OVERHEAD; }

std::string marker_text(size_t dropped) {
    return str_format("...\t(%lu older lines dropped from the event log)",
                      static_cast<unsigned long>(dropped));
}

// Drops the oldest lines after the head until the tail uses at most three
// quarters of the budget, so that a listener reloads rarely.
void trim(EventList &ev) {
    if (ev.tail_bytes <= EVENT_LOG_BUDGET)
        return;
    if (ev.dropped == 0) {
        // The marker takes the place of the first line after the head.
        ev.tail_bytes -= line_cost(ev.lines[EVENT_LOG_HEAD_LINES]);
        ev.lines[EVENT_LOG_HEAD_LINES] = marker_text(0);
        ev.dropped = 1;
    }
    size_t first = EVENT_LOG_HEAD_LINES + 1;
    size_t end = first;
    // The newest line always stays.
    while (ev.tail_bytes > EVENT_LOG_BUDGET / 4 * 3 && end + 1 < ev.lines.size()) {
        ev.tail_bytes -= line_cost(ev.lines[end]);
        end++;
    }
    ev.lines.erase(ev.lines.begin() + long(first), ev.lines.begin() + long(end));
    ev.dropped += end - first;
    ev.lines[EVENT_LOG_HEAD_LINES] = marker_text(ev.dropped);
    if (ev.reset)
        ev.reset();
}

const std::string &time_stamp(EventList &ev) {
    std::time_t t = std::time(nullptr);
    if (t == ev.stamp_time)
        return ev.stamp;
    ev.stamp_time = t;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S\t", &tm);
    ev.stamp.assign(buf, n);
    return ev.stamp;
}

}  // namespace

void event_log_record(LogContext *ctx, const char *text) {
    log_event_line(ctx, text);

    EventList &ev = events();
    std::string line = time_stamp(ev);
    std::string_view body(text);
    line.append(body.substr(0, EVENT_LOG_LINE_MAX));
    if (ev.lines.size() >= EVENT_LOG_HEAD_LINES)
        ev.tail_bytes += line_cost(line);
    ev.lines.push_back(std::move(line));
    if (ev.added)
        ev.added(ev.lines.back());
    trim(ev);
}

const std::vector<std::string> &event_log_lines() { return events().lines; }

void event_log_set_listener(event_log_listener listener, event_log_reset_listener reset) {
    events().added = listener;
    events().reset = reset;
}

void event_log_clear() {
    EventList &ev = events();
    ev.lines.clear();
    ev.tail_bytes = 0;
    ev.dropped = 0;
}
