// Command-line options: word splitting, the option table and the deferred
// application that lets options win over a loaded session.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

std::vector<std::string> split_command_line(const char *text);

// mode -1 classifies only; 0 applies now; 1 applies now or defers.
// Returns 0 not an option, 1 taken alone, 2 took the next word, -2 value missing.
int cmdline_process_option(const char *word, const char *value, int mode, Config *cfg);
void cmdline_replay_saved(Config *cfg);

// True once "-load" has loaded a session.
bool cmdline_session_loaded();

// The password given with "-pw": handed out once, to password prompts only.
int cmdline_password_provider(const char *prompt, char *buffer, int size, int is_pw);
using password_provider_fn = int (*)(const char *prompt, char *buffer, int size, int is_pw);
// What SSH authentication calls instead of asking, and whether it only
// answers password prompts.
extern password_provider_fn ssh_get_line;
extern int ssh_getline_pw_only;

// Forgets every deferred option and the password; for tests.
void cmdline_reset();
