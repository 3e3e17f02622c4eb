// The front-end services without a window: the native session driver and the
// tests use it. Each service calls its hook when one is set.
#pragma once

#include <functional>
#include <string>

#include "core/frontend.h"

struct HeadlessHooks {
    std::function<int(int is_stderr, const char *data, int len)> received;
    std::function<void(const char *text)> event;
    // A fatal session error; the session is over when it returns.
    std::function<void(const std::string &msg)> fatal;
    // For fatal_error_box and friends; must not return (tests exit or longjmp).
    std::function<void(const char *msg)> fatal_exit;
    std::function<const char *(os_socket_t sock, int startup)> select;
    std::function<void(const char *title)> title;
    std::function<void()> specials_changed;
    std::function<void(const char *host, int port, const char *keytype, const char *keystr,
                       const char *fingerprint)>
        host_key;
    std::function<void(const char *cipher, int direction)> weak_cipher;
    std::function<int(const char *filename)> log_clash;
    std::function<void()> old_key_file;
};

HeadlessHooks &headless_hooks();
// Clears every hook.
void headless_reset();
// Runs the agent callbacks posted so far.
void headless_run_agent_callbacks();
