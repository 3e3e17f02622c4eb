// A dialog without a window system for the handler tests: it keeps what each
// control would show, lets a test act as the user would, and implements the
// dialog operations the handlers call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dialogs/dialog.h"

struct ModelControl {
    int radio = -1;
    bool check = false;
    std::string edit;
    std::vector<std::string> items;
    std::vector<int> ids;
    std::vector<bool> selected;
    Filename file{};
    FontSpec font{};
};

class ModelDialog {
  public:
    ModelDialog(ControlBox *box, Config *cfg);
    DialogHandle *handle() { return &handle_; }

    ModelControl &state(Control *c) { return controls_[c]; }
    // The control of a path with this label (or, for an unlabelled control,
    // the n-th control of the kind in the path).
    Control *find(const char *path, const char *label) const;
    Control *find_kind(const char *path, int kind, int nth = 0) const;

    void refresh_all();
    void send(Control *c, int event);
    // What a user does; each ends with the event the renderer would send.
    void type(Control *c, const std::string &text);
    void click_radio(Control *c, int which);
    void click_check(Control *c, bool on);
    void press(Control *c);
    void select(Control *c, int index);  // single selection
    void select_many(Control *c, const std::vector<int> &indices);
    void focus(Control *c);
    // Moves a list entry as the drag list does and reports the change.
    void drag(Control *c, int from, int to);
    // The answer the colour chooser will give; none means cancelled.
    void answer_colour(bool ok, int r = 0, int g = 0, int b = 0);

    int beeps = 0;
    std::vector<std::string> errors;
    bool ended = false;
    int end_result = -1;

    // Dialog operations; public for the operations table.
    ControlBox *box_;
    Config *cfg_;
    std::map<Control *, ModelControl> controls_;
    std::map<Control *, std::vector<unsigned char>> privates_;
    Control *focus_current = nullptr, *focus_previous = nullptr;
    bool colour_wanted = false;
    int colour_rgb[3] = {};
    bool colour_ok = false;
    int colour_answer_rgb[3] = {};
    bool next_colour_ok = false;
    int next_colour[3] = {};

  private:
    DialogHandle handle_;
};
