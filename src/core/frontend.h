// Services the session core offers to backends, the socket layer, the line
// discipline and the crypto code. The window program implements them on
// Windows; the headless front end implements them natively and for tests.
#pragma once

#include <cstdint>

// An operating-system socket handle (SOCKET on Windows, a descriptor natively).
using os_socket_t = uintptr_t;

// The program's name as shown in captions and titles.
inline constexpr const char *appname = "Ravokyn";

// Terminal output from the remote side; returns the consumer's backlog (0).
int session_received(void *frontend, int is_stderr, const char *data, int len);
// One line of the event log; the text is copied.
void record_event(void *frontend, const char *text);
// A fatal session error: shown, then the session is deactivated or the
// program quits. The caller must not touch its own state afterwards.
void session_fatal(void *frontend, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal_error_box(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void modal_fatal_error_box(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void command_line_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void refresh_specials_menu(void *frontend);
using agent_callback_fn = void (*)(void *ctx, void *data, int len);
void post_agent_callback(agent_callback_fn callback, void *ctx, void *data, int len);
// Starts (startup != 0) or stops notifications for a socket; null or an error text.
const char *do_select(os_socket_t sock, int startup);
void set_window_title(void *frontend, const char *title);
void set_icon_title(void *frontend, const char *title);
void note_keypress(void *frontend);

// Questions put to the user.
void verify_host_key(void *frontend, const char *host, int port, const char *keytype,
                     const char *keystr, const char *fingerprint);
void ask_weak_cipher(void *frontend, const char *ciphername, int direction);
// 2 overwrite, 1 append, 0 disable logging.
int ask_log_clash(void *frontend, const char *filename);
void warn_old_key_file();

// Process-wide flags: bit 1 verbose, 2 messages to standard error, 4 interactive.
inline constexpr int FLAG_VERBOSE = 1;
inline constexpr int FLAG_STDERR = 2;
inline constexpr int FLAG_INTERACTIVE = 4;
extern int process_flags;

// Defaults used when a session names no protocol; start-up and the protocol
// options on the command line set them.
extern int start_protocol;
extern int start_port;
