// Laying out a control set as a list of child windows in dialog units: where
// each goes, which identifiers and shortcut letters it takes, and in which
// order the windows are created (the keyboard tab order). The Windows
// renderer creates what this computes; the geometry itself is portable and
// is tested natively.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog.h"

inline constexpr int MAX_SHORTCUTS_PER_CTRL = 16;

// Window kinds.
enum {
    LW_STATIC = 0,      // left-aligned static text
    LW_HEADING = 1,     // owner-drawn panel heading
    LW_EDIT = 2,
    LW_COMBO_EDIT = 3,  // editable drop-down with a list
    LW_COMBO_LIST = 4,  // drop-down list
    LW_LISTBOX = 5,
    LW_RADIO = 6,
    LW_CHECKBOX = 7,
    LW_BUTTON = 8,
    LW_GROUPBOX = 9,
};

// Window flags.
enum {
    LWF_PASSWORD = 1,
    LWF_MULTISEL = 2,
    LWF_DEFAULT = 4,    // the default push button
    LWF_GROUP = 8,      // first button of a radio group
    LWF_DRAGLIST = 16,
    LWF_MULTILINE = 32,  // a check box whose label takes two lines
};

// Room a check box's own square takes before its label.
inline constexpr int CHECKBOX_MARK_WIDTH = 10;

inline constexpr int LAYOUT_CANCEL_ID = 2;  // the platform's cancel identifier

// The configuration dialog in dialog units (its template says the same):
// the panel tree and the panels above the row of buttons. The height leaves
// room for a few labels that a wider font wraps onto a second line.
inline constexpr int CONFIG_DIALOG_WIDTH = 280;
inline constexpr int CONFIG_DIALOG_HEIGHT = 268;
inline constexpr int CONFIG_BUTTONS_TOP = CONFIG_DIALOG_HEIGHT - 17;
inline constexpr int CONFIG_PANEL_TOP = 13;
inline constexpr int CONFIG_PANEL_LEFT = 80;
inline constexpr int CONFIG_TREE_HEIGHT = CONFIG_BUTTONS_TOP - CONFIG_PANEL_TOP - 3;

struct LaidWindow {
    int kind = LW_STATIC;
    int flags = 0;
    std::string text;
    int id = 0;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<int> tabstops;  // list boxes with inner columns
};

// One control (or group box, or panel heading when ctrl is null) with the
// windows it owns, in creation order.
struct LaidControl {
    Control *ctrl = nullptr;
    int base_id = 0;
    int num_ids = 0;
    std::array<char, MAX_SHORTCUTS_PER_CTRL> shortcuts{};
    std::string heading;  // a panel heading's text
    std::vector<LaidWindow> windows;
};

struct LayoutPosition {
    int ypos = 0;
    int width = 0;
    int xoff = 0;
};

// How many leading characters of a text fit in a width (dialog units).
struct TextMeasure {
    int (*fit)(void *ctx, std::string_view text, int width) = nullptr;
    void *ctx = nullptr;
};
// A stand-in measure: every character `*tenths` tenths of a unit wide.
TextMeasure fixed_width_measure(int *tenths);

// client_width: the dialog's client width in dialog units.
void layout_init(LayoutPosition *pos, int client_width, int left, int right, int top);
// Lays out one set from *next_id on; appends to `out` and advances pos and *next_id.
void layout_controlset(LayoutPosition *pos, ControlSet *s, int *next_id, const TextMeasure &m,
                       std::vector<LaidControl> &out);

// The label with "&" before the first character equal to the shortcut (case
// ignored) and every "&" of the label doubled.
std::string shortcut_label(const std::string &label, char shortcut);
// Breaks a text into lines that fit the width; returns the text with line
// feeds and the line count.
std::string wrap_text(const std::string &text, int width, const TextMeasure &m, int *lines);

// Where a drag list's dropped entry goes: the source moves to destination - 1
// when it lies above the destination, else to the destination itself.
int draglist_target(int source, int destination);
