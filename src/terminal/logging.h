// The session log (printable, raw or SSH-packet mode) and the event log.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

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

LogContext *log_create(void *frontend, const Config *cfg);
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

// The event log kept in memory: each front end's record_event calls
// event_log_record, which also writes the line to the session log.
void event_log_record(LogContext *ctx, const char *text);
// The time-stamped lines held so far.
const std::vector<std::string> &event_log_lines();
// Called with each new time-stamped line (the event-log window uses it).
using event_log_listener = void (*)(const std::string &line);
void event_log_set_listener(event_log_listener listener);
