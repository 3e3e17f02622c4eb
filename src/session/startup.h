// From the command line to the session's configuration: the at-sign and
// ampersand forms, options, the host and port words, and the tidying of the
// host name. Portable: the platform comes in through the hooks.
#pragma once

#include <string>

#include "config/config.h"

struct StartupHooks {
    // The "&" form: copies the parent's record out of the shared block named
    // by the handle text; false when it does not map.
    bool (*read_shared_config)(const char *handle_text, Config *cfg) = nullptr;
    // "-cleanup": asks before removing everything stored.
    bool (*confirm_cleanup)() = nullptr;
    // The configuration dialog; false when the user cancels.
    bool (*config_dialog)(Config *cfg) = nullptr;
    // A warning box with the given caption.
    void (*warning_box)(const char *text, const char *caption) = nullptr;
};

// Fills cfg (already holding the default settings) from the command line.
// Returns -1 when the session should start, else the exit code to end with.
// Option errors end the program through command_line_error.
int startup_build_config(const char *cmdline, Config *cfg, const StartupHooks &hooks);

// The standard port of a protocol's backend, or 0.
int backend_standard_port(int protocol);
