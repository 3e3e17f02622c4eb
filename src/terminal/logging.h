// The session log (printable, raw or SSH-packet mode) and the event log.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/misc.h"

struct LogContext;

// How one stretch of an SSH packet appears in the packet log.
enum {
    PKTLOG_EMIT = 0,
    PKTLOG_BLANK = 1,
    PKTLOG_OMIT = 2,
};
struct LogBlank {
    int offset;
    int len;
    int type;
};

// Asked when the log file exists and LogFileClash says to ask: 2 overwrite,
// 1 append, 0 no logging for this session.
using log_clash_fn = std::function<int(const char *filename)>;
// Without a clash question an existing file means no logging.
LogContext *log_create(const Config *cfg, log_clash_fn ask_clash = nullptr);
void log_destroy(LogContext *ctx);
void log_open_file(LogContext *ctx);
void log_close_file(LogContext *ctx);
void log_apply_config(LogContext *ctx, const Config *cfg);
void log_flush_file(LogContext *ctx);
// One byte of session output; written when LogType equals type (1 or 2).
void log_byte(LogContext *ctx, int c, int type);
// direction 0 incoming, 1 outgoing.
void log_ssh_packet(LogContext *ctx, int direction, int type, const char *texttype,
                    const void *data, int len, int n_blanks, const LogBlank *blanks);
void log_event_line(LogContext *ctx, const char *text);
// A line of its own after a packet's dump (its compressed size), only in
// SSH-packet mode.
void log_packet_note(LogContext *ctx, const char *text);

// The log file name for a LogFileName pattern: &y &m &d &t &h and && are
// replaced, using the given moment for every date and time.
Filename log_expand_filename(const char *pattern, const char *host, const std::tm &when);
// The name of a LogType as the event log shows it.
const char *log_type_name(int type);

// The event log kept in memory: each front end's record_event calls
// event_log_record, which also writes the line to the session log (ctx may
// be null before the log context exists).
void event_log_record(LogContext *ctx, const char *text);
// The time-stamped lines held so far.
const std::vector<std::string> &event_log_lines();
// Called with each new time-stamped line (the event-log window uses it).
using event_log_listener = void (*)(const std::string &line);
// Called when older lines were dropped to keep the list bounded: a window
// showing the list reloads it from event_log_lines().
using event_log_reset_listener = void (*)();
void event_log_set_listener(event_log_listener listener, event_log_reset_listener reset = nullptr);
// Forgets every line (tests start from an empty list).
void event_log_clear();

// Bounds of the in-memory list: a remote peer can cause events without end
// (Telnet option commands), so it keeps the first lines and the newest ones
// within a budget, with one line in between saying how many were dropped.
inline constexpr size_t EVENT_LOG_HEAD_LINES = 64;
inline constexpr size_t EVENT_LOG_BUDGET = 256 * 1024;  // bytes, counting per-line overhead
inline constexpr size_t EVENT_LOG_LINE_OVERHEAD = 32;
inline constexpr size_t EVENT_LOG_LINE_MAX = 2048;      // a longer text is cut in the list
