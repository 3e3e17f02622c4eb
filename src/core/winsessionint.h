// What the session core's own files share (start-up, session, services).
#pragma once

#include <string>

struct SessionTitles {
    std::string window_title;
    std::string icon_title;
};
SessionTitles &session_titles();

void open_session();
// Posts the quit message once; later reasons do not change the exit code.
void session_quit(int code);
void session_set_help_file(const std::string &path, bool contents);
void deactivate_session();
// Builds both menus (start-up) and rebuilds the saved-sessions submenu.
void menus_create();
// The message loop of the program; returns the exit code.
int message_loop();
