// What the session core's own files share (start-up, session, services).
#pragma once

#include <string>

class SessionFrontend;

struct SessionTitles {
    std::string window_title;
    std::string icon_title;
};
SessionTitles &session_titles();

// The window program's front end of the session, and the installation of
// the program's fatal-error boxes and the socket layer's host.
SessionFrontend &window_session_frontend();
void services_install();

// Starts the session's backend (an error is shown and ends the program).
void open_session();
// Posts the quit message once; later reasons do not change the exit code.
void session_quit(int code);
void session_set_help_file(const std::string &path, bool contents);
// What the window shows when the session goes active or inactive.
void session_went_active(const std::string &title);
void session_went_inactive();
// Builds both menus (start-up) and rebuilds the saved-sessions submenu.
void menus_create();
// The backend's special commands as the "Special Command" submenu.
void rebuild_specials_menu();
// The message loop of the program; returns the exit code.
int message_loop();
