// The panels of the configuration dialog: which exist, their sets and
// controls, and the handlers that need more than the standard ones.
#pragma once

#include <string>
#include <vector>

#include "dialogs/dialog.h"

// The names the colour panel lists, in palette order.
extern const char *const colour_names[NUM_COLOURS];

inline constexpr const char *PRINTER_DISABLED_STRING = "None (printing disabled)";

// Fills the box with every portable panel. `sessions` is the saved-session
// list the session saver shows and rebuilds (null in mid-session); the
// protocol is the running session's in mid-session, otherwise 0.
void build_config_panels(ControlBox *box, std::vector<std::string> *sessions, bool midsession,
                         int protocol);

// The handlers of the buttons only the window program has.
struct WindowsPanelHandlers {
    ctrl_handler about = nullptr;
    ctrl_handler help = nullptr;
};

// Adds the controls of the window program to sets the portable builder made,
// and extends two of its radio groups. Plain box editing, so it builds and is
// tested natively too.
void build_windows_panels(ControlBox *box, bool help_available, bool midsession,
                          const WindowsPanelHandlers &handlers);

// The standard port of a protocol, or 0 when choosing it keeps the port.
int protocol_standard_port(int protocol);

// Entries of a NUL-separated list field (Environment, PortForwardings).
std::vector<std::string> config_list_entries(const char *field, size_t size);
// Stores the entries; false (field untouched) when they do not fit.
bool config_list_store(char *field, size_t size, const std::vector<std::string> &entries);
