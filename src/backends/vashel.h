// Local-shell backend pieces that tests check on their own.
#pragma once

#include <string>

#include "config/config.h"
#include "session/backend.h"

// ":erase=^?" or ":erase=^H", then ":size=ROWS,COLUMNS".
std::string vashel_settings_text(const Config &cfg);
// The relay's command line: "ptyshim.exe PORT TYPE SETTINGS [COMMAND]";
// the command "-" or "." is left out (the relay runs the login shell).
std::string vashel_command_line(int port, const Config &cfg, const char *command);

// The loopback port the relay is told to connect to (-1 without a listener).
int vashel_listener_port(const Backend *vashel);

// Most connections that may wait at once to present the relay's token.
inline constexpr int VASHEL_MAX_PENDING = 4;
// How long a connection may take to present all of the token before it is
// closed.
inline constexpr int VASHEL_TOKEN_WAIT_MS = 5000;
