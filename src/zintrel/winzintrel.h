// Zintrel, the SSH agent: the program's state and what its parts share.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "agent/keyring.h"

struct ZintrelApp {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;     // the hidden window clients look for
    HWND key_list = nullptr;   // the key-list dialog while it is open
    AgentKeyring ring;
};

inline constexpr const char *ZINTREL_NAME = "Zintrel";

// Loads key files into the keyring, asking for passphrases (once for keys
// that share one) and saying what failed.
void add_key_files(ZintrelApp &app, const std::vector<std::string> &paths, HWND owner);

// The dialogs (windialogs.cpp).
void show_key_list(ZintrelApp &app);
void refresh_key_list(ZintrelApp &app);
// The key file the user picks; empty when none.
std::string choose_key_file(HWND owner);
