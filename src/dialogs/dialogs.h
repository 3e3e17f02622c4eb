// The program's windows other than the terminal window: the configuration
// dialog before and during a session, the event log, the About box, the
// questions put to the user, and the modal dialog runner. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "session/frontend.h"

// The questions, as message boxes with the program's texts.
QuestionAnswer ask_host_key_box(const HostKeyInfo &key, bool changed);
bool ask_weak_cipher_box(std::string_view cipher, CipherDirection direction);
bool ask_weak_algorithm_box(WeakAlgorithm kind, std::string_view name);
// 2 overwrite, 1 append, 0 disable logging.
int ask_log_clash_box(const char *filename);
void warn_old_key_file_box();

// The start-up configuration dialog, editing *cfg in place; true for Open.
bool do_config(Config *cfg);
// Reconfiguration during a session; true for Apply. On false *cfg is exactly
// as it was before the call.
bool do_reconfig(HWND parent, Config *cfg);

// The modeless event-log window (brought to the front when already open).
void show_event_log(HWND parent);
// For the message loop: true when the message was the event log's own.
bool event_log_is_dialog_message(MSG *msg);
void show_about_box(HWND parent);
// Called once at start-up, before any other window is shown.
void prime_dialogs();

// The help file found at start-up (empty: none) and whether its contents
// file exists; the dialog offers Help and context help only with one.
void dialogs_set_help_file(const std::string &path, bool contents_exist);

// Runs a dialog template with its own message pump, so that the program's
// other windows keep working; returns the result given to end_dialog_box.
int run_dialog_box(HINSTANCE instance, LPCSTR tmpl, HWND parent, DLGPROC proc, LPARAM param = 0);
void end_dialog_box(HWND dialog, int result);

// Resource identifiers of dialogs.rc (the program's icon is 200, its
// version resource 1).
enum {
    IDD_CONFIG_BOX = 110,
    IDD_EVENT_LOG = 111,
    IDD_ABOUT_BOX = 112,
    IDD_LICENCE_BOX = 113,
    IDI_DIALOG_ICON = 201,
};
