// Command-line options: word splitting, the option table and the deferred
// application that lets options win over a loaded session.
#pragma once

#include <string>
#include <vector>

#include "base/wipe.h"
#include "config/config.h"

std::vector<std::string> split_command_line(const char *text);

// mode -1 classifies only; 0 applies now; 1 applies now or defers.
// Returns 0 not an option, 1 taken alone, 2 took the next word, -2 value missing.
int cmdline_process_option(const char *word, const char *value, int mode, Config *cfg);
void cmdline_replay_saved(Config *cfg);

// True once "-load" has loaded a session.
bool cmdline_session_loaded();

// The password given with "-pw" answers password, passphrase and response
// prompts instead of the user, once: has_password tells whether one was
// given, take_password hands it out the first time only.
bool cmdline_has_password();
bool cmdline_take_password(SecretString *out);

// Defaults used when a session names no protocol; start-up and the protocol
// options set them.
extern int start_protocol;
extern int start_port;
// Process-wide flags: bit 1 verbose, 2 messages to standard error, 4 interactive.
inline constexpr int FLAG_VERBOSE = 1;
inline constexpr int FLAG_STDERR = 2;
inline constexpr int FLAG_INTERACTIVE = 4;
extern int process_flags;

// Forgets every deferred option and the password; for tests.
void cmdline_reset();
