// The contract every connection protocol keeps, the protocol table and the
// special commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"

struct Socket;
struct LogContext;
class BackendServices;

// The Windows headers define SC_SEPARATOR for system-menu commands; here it
// is the special-command separator.
#ifdef SC_SEPARATOR
#undef SC_SEPARATOR
#endif

// The numbers are fixed: backends, the line discipline and the menus share them.
enum SpecialCode : int {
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

// One row of a special-command menu; a list ends with SC_END_MENU at depth 1.
struct SpecialEntry {
    const char *name;  // null for separators and list ends
    SpecialCode code;
};

// What the line discipline asks a backend (and the terminal).
enum class LocalMode { Edit, Echo };

// A running connection. The object is the backend's state; destroying it
// closes everything the backend owns.
class Backend {
  public:
    virtual ~Backend() = default;

    // The user applied new settings during the session.
    virtual void reconfigure(const Config &cfg) = 0;
    // User data for the remote side; returns the backlog in bytes.
    virtual size_t send(std::string_view data) = 0;
    // Bytes accepted but not sent yet.
    virtual size_t queued_bytes() const = 0;
    virtual void resize(int columns, int rows) = 0;
    virtual void special(SpecialCode code) = 0;
    // The special commands offered now, or null; callers must not keep the
    // pointer across calls that may change it.
    virtual const SpecialEntry *specials() = 0;
    virtual Socket *socket() const = 0;
    // -1 while connected; afterwards the remote exit code (0 where the
    // protocol has none).
    virtual int exit_status() const = 0;
    // True once the backend can take user data.
    virtual bool ready() const = 0;
    // Whether the protocol wants local line editing or local echo now.
    virtual bool local_mode(LocalMode mode) const = 0;
    // The log context for packet logging (null: none).
    virtual void attach_log(LogContext *log) { (void)log; }
    // The consumer of received data has drained to `backlog` bytes.
    virtual void unblock(size_t backlog) = 0;
};

// What starting a backend gives back: the backend (present even when
// connecting failed, so that the caller destroys what was made), the error
// text, and the real host name from the name lookup.
struct BackendStart {
    std::unique_ptr<Backend> backend;
    std::string error;
    std::string realhost;
};

struct BackendStartArgs {
    BackendServices &services;
    const Config &cfg;
    const char *host;
    int port;
    bool nodelay;
    bool keepalive;
};

using backend_start_fn = BackendStart (*)(const BackendStartArgs &args);

struct ProtocolEntry {
    int number;
    const char *keyword;
    int standard_port;
    backend_start_fn start;
};

// The protocol table, in the order the settings loader and the command line
// match keywords. Every protocol number has a row.
extern const ProtocolEntry protocol_table[5];

const ProtocolEntry *protocol_by_number(int number);
const ProtocolEntry *protocol_by_keyword(const char *keyword);

BackendStart raw_start(const BackendStartArgs &args);
BackendStart telnet_start(const BackendStartArgs &args);
BackendStart rlogin_start(const BackendStartArgs &args);
BackendStart ssh_start(const BackendStartArgs &args);
BackendStart vashel_start(const BackendStartArgs &args);
