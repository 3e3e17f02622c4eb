/*
 * Provides the front-end services without a window: calls go to hooks held in one shared object,
 * and an unset hook falls back to console output, a fixed answer or nothing. Agent callbacks are
 * queued and run only when headless_run_agent_callbacks is called. Hooks should be set through
 * headless_hooks() before the session code runs, and headless_reset clears them again.
 */
#include "core/headless.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <tuple>

#include "core/misc.h"

int process_flags = FLAG_VERBOSE | FLAG_INTERACTIVE;
int start_protocol = 4;  // PROTOCOL_VASHEL
int start_port = 23;

namespace {
HeadlessHooks hooks;
std::deque<std::tuple<agent_callback_fn, void *, void *, int>> agent_queue;

// The fatal paths format into a static buffer, so that nothing is left on
// the heap when a test's hook leaves by longjmp.
char fatal_text[4096];

[[noreturn]] void die_formatted(const char *fmt, va_list ap) {
    {
        std::string msg = str_vformat(fmt, ap);
        str_to_field(fatal_text, msg);
    }
    // The hook may leave for good; if it returns, the message goes to standard error and the
    // process exits with status 1.
    if (hooks.fatal_exit)
        hooks.fatal_exit(fatal_text);
    std::fprintf(stderr, "%s\n", fatal_text);
    std::exit(1);
}
}  // namespace

HeadlessHooks &headless_hooks() { return hooks; }

// Queued callbacks are dropped without being run. process_flags, start_protocol and start_port
// keep their values.
void headless_reset() {
    hooks = HeadlessHooks{};
    agent_queue.clear();
}

void headless_run_agent_callbacks() {
    while (!agent_queue.empty()) {
        // The entry is copied and removed before the call, so a callback may post another one,
        // which then runs in this same loop.
        auto [cb, ctx, data, len] = agent_queue.front();
        agent_queue.pop_front();
        cb(ctx, data, len);
    }
}

int session_received(void *, int is_stderr, const char *data, int len) {
    if (hooks.received)
        return hooks.received(is_stderr, data, len);
    std::fwrite(data, 1, size_t(len), is_stderr ? stderr : stdout);
    return 0;
}

// The initial flags are 1 + 4 = 5, without the standard-error bit 2, so with no hook events are
// dropped.
void record_event(void *, const char *text) {
    if (hooks.event)
        hooks.event(text);
    else if (process_flags & FLAG_STDERR)
        std::fprintf(stderr, "%s\n", text);
}

// Returns to its caller unless the hook leaves, whereas the error boxes below end the process.
void session_fatal(void *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = str_vformat(fmt, ap);
    va_end(ap);
    if (hooks.fatal)
        hooks.fatal(msg);
    else
        std::fprintf(stderr, "Fatal Error: %s\n", msg.c_str());
}

void fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    die_formatted(fmt, ap);
}

void modal_fatal_error_box(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    die_formatted(fmt, ap);
}

void command_line_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    die_formatted(fmt, ap);
}

void refresh_specials_menu(void *) {
    if (hooks.specials_changed)
        hooks.specials_changed();
}

// Only the data pointer is stored, so the block must stay valid until the callback has run.
void post_agent_callback(agent_callback_fn callback, void *ctx, void *data, int len) {
    agent_queue.emplace_back(callback, ctx, data, len);
}

const char *do_select(os_socket_t sock, int startup) {
    // Null means success, which is what callers see when no hook is set.
    return hooks.select ? hooks.select(sock, startup) : nullptr;
}

void set_window_title(void *, const char *title) {
    if (hooks.title)
        hooks.title(title);
}

void set_icon_title(void *, const char *) {}

void note_keypress(void *) {}

void verify_host_key(void *, const char *host, int port, const char *keytype, const char *keystr,
                     const char *fingerprint) {
    if (hooks.host_key)
        hooks.host_key(host, port, keytype, keystr, fingerprint);
}

void ask_weak_cipher(void *, const char *ciphername, int direction) {
    if (hooks.weak_cipher)
        hooks.weak_cipher(ciphername, direction);
}

int ask_log_clash(void *, const char *filename) {
    // With no hook the answer is 0, disable logging, so an existing log is neither overwritten nor
    // extended.
    return hooks.log_clash ? hooks.log_clash(filename) : 0;
}

void warn_old_key_file() {
    if (hooks.old_key_file)
        hooks.old_key_file();
}
