// Control sets as Windows child controls of a dialog: creation from the
// portable layout, the index from identifiers to controls, the routing of
// notifications to handlers, and the dialog operations handlers call.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialog.h"
#include "dialogs/layout.h"

struct DragState {
    int dummy = -1;  // index of the empty entry that makes "after the last" reachable
    int source = -1;
    bool dragging = false;
};

struct WinControl {
    Control *ctrl = nullptr;  // none for a group box or a panel heading
    int base_id = 0;
    int num_ids = 0;
    std::array<char, MAX_SHORTCUTS_PER_CTRL> shortcuts{};
    std::string heading;
    DragState drag;
    FontSpec font{};
};

// The laid-out controls of one part of a dialog, by identifier and by control.
struct ControlIndex {
    std::map<int, std::unique_ptr<WinControl>> by_id;
    std::map<Control *, WinControl *> by_ctrl;
};

inline constexpr int MAX_CONTROL_TREES = 8;

struct DialogParams {
    HWND window = nullptr;
    std::vector<ControlIndex *> trees;
    std::string dialog_title, error_title;
    Config *config = nullptr;
    Control *focus_current = nullptr, *focus_previous = nullptr;
    bool shortcuts[128] = {};
    bool colour_wanted = false;
    int colour_rgb[3] = {};
    bool colour_ok = false;
    std::map<Control *, std::vector<unsigned char>> private_data;
    bool ended = false;
    int end_result = 0;
    bool help_started = false;
    // Set while a handler's request changes a control, so that the change
    // notification it causes is not taken for the user's.
    int setting = 0;
    DialogHandle handle{};
};

void dialog_init(DialogParams *dp);
void dialog_add_tree(DialogParams *dp, ControlIndex *index);
void dialog_cleanup(DialogParams *dp);

// Positions in the dialog's own dialog units.
void layout_init(LayoutPosition *pos, HWND dialog, int left, int right, int top);
// Creates the set's windows; returns the next free identifier.
int layout_controlset(DialogParams *dp, ControlIndex *index, LayoutPosition *pos, ControlSet *s, int next_id);

WinControl *control_find_by_ctrl(DialogParams *dp, Control *c);
WinControl *control_find_by_id(DialogParams *dp, int id);
// Destroys the windows of every record of the index, clears their shortcut
// letters and removes them.
void control_index_destroy_all(DialogParams *dp, ControlIndex *index);
void control_index_clear(ControlIndex *index);

// The dialog procedure's result for a message (0 when not handled).
INT_PTR dialog_handle_message(DialogParams *dp, UINT msg, WPARAM wp, LPARAM lp);
// Opens the help topic of the control that has this identifier; 1 when shown.
int dialog_context_help(DialogParams *dp, HWND hwnd, int id, const std::string &help_file);
