// The contract every connection protocol keeps, the protocol table and the
// special commands.
#pragma once

#include <string>

#include "config/config.h"

struct Socket;
struct Ldisc;
struct LogContext;

// The Windows headers define SC_SEPARATOR for system-menu commands; here it
// is the special-command separator.
#ifdef SC_SEPARATOR
#undef SC_SEPARATOR
#endif

enum SpecialCode {
    SC_ARE_YOU_THERE = 0,
    SC_BREAK = 1,
    SC_SYNCH = 2,
    SC_ERASE_CHAR = 3,
    SC_ERASE_LINE = 4,
    SC_GO_AHEAD = 5,
    SC_NOP = 6,
    SC_ABORT_PROCESS = 7,
    SC_ABORT_OUTPUT = 8,
    SC_INTERRUPT = 9,
    SC_SUSPEND = 10,
    SC_END_OF_RECORD = 11,
    SC_END_OF_FILE = 12,
    SC_LOCAL_ECHO = 13,
    SC_REMOTE_ECHO = 14,
    SC_PING = 15,
    SC_END_OF_LINE = 16,
    SC_SIGABRT = 17,
    SC_SIGALRM = 18,
    SC_SIGFPE = 19,
    SC_SIGHUP = 20,
    SC_SIGILL = 21,
    SC_SIGINT = 22,
    SC_SIGKILL = 23,
    SC_SIGPIPE = 24,
    SC_SIGQUIT = 25,
    SC_SIGSEGV = 26,
    SC_SIGTERM = 27,
    SC_SIGUSR1 = 28,
    SC_SIGUSR2 = 29,
    SC_SEPARATOR = 30,
    SC_SUBMENU = 31,
    SC_END_MENU = 32,
};

struct SpecialEntry {
    const char *name;  // null for separators and list ends
    int code;
};

// Queries of local_mode.
enum {
    LDISC_EDIT = 0,
    LDISC_ECHO = 1,
};

struct Backend {
    // Allocates the state (stored through *backend_state before anything can
    // fail), starts connecting; null or an error text. *realhost receives the
    // canonical host name.
    const char *(*start)(void *frontend, void **backend_state, Config *cfg, const char *host,
                         int port, std::string *realhost, int nodelay, int keepalive);
    void (*destroy)(void *be);
    void (*reconfigure)(void *be, Config *cfg);
    int (*send_data)(void *be, const char *data, int len);
    int (*queued_bytes)(void *be);
    void (*resize)(void *be, int width, int height);
    void (*send_special)(void *be, int code);
    const SpecialEntry *(*special_list)(void *be);
    Socket *(*socket_of)(void *be);
    int (*exit_status)(void *be);
    int (*ready_to_send)(void *be);
    int (*local_mode)(void *be, int query);
    void (*attach_ldisc)(void *be, Ldisc *ldisc);
    void (*attach_log)(void *be, LogContext *log);
    void (*unblock)(void *be, int backlog);
    int standard_port;
};

struct ProtocolEntry {
    int number;
    const char *keyword;
    const Backend *backend;
};

// The protocol table, ended by a row with a null keyword. Each backend
// module defines its table; the table itself lives in protocols.cpp.
extern const ProtocolEntry protocol_table[];

const ProtocolEntry *protocol_by_number(int number);
const ProtocolEntry *protocol_by_keyword(const char *keyword);

extern const Backend raw_backend;
extern const Backend telnet_backend;
extern const Backend rlogin_backend;
extern const Backend ssh_backend;
extern const Backend vashel_backend;
