// The configuration dialog described without any window system: a box of
// control sets, each belonging to a panel named by a slash-separated path and
// holding its controls in display order. Handlers are the only code that moves
// values between the dialog and the Config record; they reach the controls
// through the operations table of a DialogHandle, which the Windows renderer
// implements (and the tests implement over a plain model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/misc.h"

enum {
    CTRL_TEXT = 0,
    CTRL_EDITBOX = 1,
    CTRL_RADIO = 2,
    CTRL_CHECKBOX = 3,
    CTRL_PUSHBUTTON = 4,
    CTRL_LISTBOX = 5,
    CTRL_COLUMNSET = 6,
    CTRL_FILESELECT = 7,
    CTRL_FONTSELECT = 8,
    CTRL_TABDEFER = 9,
};

enum {
    EV_REFRESH = 0,
    EV_ACTIVATE = 1,
    EV_VALUE_CHANGED = 2,
    EV_SELECTION_CHANGED = 3,
    EV_CALLBACK = 4,
};

struct Control;
struct DialogHandle;
using ctrl_handler = void (*)(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);

// A handler's context: an integer (usually a Config field position) or a
// reference to a private record.
struct CtrlData {
    intptr_t i = 0;
    void *p = nullptr;
};
inline CtrlData ctrl_int(intptr_t i) { return CtrlData{i, nullptr}; }
inline CtrlData ctrl_ptr(void *p) { return CtrlData{0, p}; }

// Field positions in the Config record, as carried in a control's data.
#define CFG_FIELD(field) ctrl_int(intptr_t(offsetof(Config, field)))
// Added to a check box's field position to show and store the inverse.
inline constexpr intptr_t CHECKBOX_INVERT = intptr_t(1) << 30;

// Column spans as kept in generic.columns.
inline constexpr int COLUMN_SPAN(int first, int span) { return first + (span - 1) * 65536; }
inline int column_first(int columns) { return columns & 0xFFFF; }
inline int column_span(int columns) { return (columns >> 16) + 1; }

struct Control {
    int type = CTRL_TEXT;
    struct {
        std::string text;
        bool tabdelay = false;
        int columns = 0;
        ctrl_handler handler = nullptr;
        CtrlData data;
        const char *help = nullptr;
    } generic;
    struct {
        char shortcut = 0;
        int width_percent = 100;
        bool masked = false;
        bool has_list = false;
        intptr_t data2 = 0;
    } editbox;
    struct {
        char shortcut = 0;
        int ncols = 1;
        int nbuttons = 0;
        std::vector<std::string> labels;
        std::vector<char> keys;  // only when shortcut is 0
        std::vector<int> values;
    } radio;
    struct {
        char shortcut = 0;
    } checkbox;
    struct {
        char shortcut = 0;
        bool is_default = false;
        bool is_cancel = false;
    } button;
    struct {
        char shortcut = 0;
        int height = 5;
        bool draggable = false;
        bool multisel = false;
        int width_percent = 100;
        int ncols = 0;
        std::vector<int> col_percents;
    } listbox;
    struct {
        int ncols = 1;
        std::vector<int> percents;
    } columns;
    struct {
        char shortcut = 0;
        const char *filter = nullptr;  // "name\0pattern\0...\0", referenced
        bool for_save = false;
        std::string title;
    } filesel;
    struct {
        char shortcut = 0;
    } fontsel;
    struct {
        Control *target = nullptr;
    } tabdefer;

    // The shortcut letter of whatever kind this is (0 for none).
    char shortcut() const;
};

struct ControlSet {
    std::string pathname;
    std::optional<std::string> name;  // none for a title-only set
    std::string title;
    int ncolumns = 1;
    std::vector<std::unique_ptr<Control>> ctrls;
};

struct ControlBox {
    std::vector<std::unique_ptr<ControlSet>> sets;
    std::vector<std::shared_ptr<void>> blocks;  // handlers' private records
};

// Building a box.
std::unique_ptr<ControlBox> ctrlbox_new();
void ctrlbox_free(std::unique_ptr<ControlBox> box);
ControlSet *ctrlbox_set_title(ControlBox *box, const char *path, const char *title);
ControlSet *ctrlbox_get_set(ControlBox *box, const char *path, const char *name, const char *title);
// A value-initialised record owned by the box.
template <class T> T *ctrlbox_alloc(ControlBox *box) {
    auto p = std::make_shared<T>();
    T *raw = p.get();
    box->blocks.push_back(std::move(p));
    return raw;
}

// One radio button as given to ctrlset_add_radio; key is used only when the
// group has no shortcut of its own.
struct RadioButton {
    const char *label;
    char key;
    int value;
};

Control *ctrlset_columns(ControlSet *s, int ncols, std::initializer_list<int> percents = {});
Control *ctrlset_add_editbox(ControlSet *s, const char *label, char shortcut, int percentage,
                             const char *help, ctrl_handler handler, CtrlData data, intptr_t data2);
Control *ctrlset_add_combobox(ControlSet *s, const char *label, char shortcut, int percentage,
                              const char *help, ctrl_handler handler, CtrlData data, intptr_t data2);
Control *ctrlset_add_radio(ControlSet *s, const char *label, char shortcut, int ncols,
                           const char *help, ctrl_handler handler, CtrlData data,
                           std::initializer_list<RadioButton> buttons);
Control *ctrlset_add_button(ControlSet *s, const char *label, char shortcut, const char *help,
                            ctrl_handler handler, CtrlData data);
Control *ctrlset_add_listbox(ControlSet *s, const char *label, char shortcut, const char *help,
                             ctrl_handler handler, CtrlData data);
Control *ctrlset_add_droplist(ControlSet *s, const char *label, char shortcut, int percentage,
                              const char *help, ctrl_handler handler, CtrlData data);
Control *ctrlset_add_draglist(ControlSet *s, const char *label, char shortcut, const char *help,
                              ctrl_handler handler, CtrlData data);
Control *ctrlset_add_filesel(ControlSet *s, const char *label, char shortcut, const char *filter,
                             bool for_save, const char *title, const char *help,
                             ctrl_handler handler, CtrlData data);
Control *ctrlset_add_fontsel(ControlSet *s, const char *label, char shortcut, const char *help,
                             ctrl_handler handler, CtrlData data);
Control *ctrlset_add_text(ControlSet *s, const char *text, const char *help);
Control *ctrlset_add_checkbox(ControlSet *s, const char *label, char shortcut, const char *help,
                              ctrl_handler handler, CtrlData data);
Control *ctrlset_defer_tab(ControlSet *s, Control *ctrl);

// Adds buttons to an existing radio group.
void ctrl_radio_append(Control *radio, std::initializer_list<RadioButton> buttons);

int ctrl_path_elements(const char *path);
// Leading path elements two paths share; INT_MAX when they are identical.
int ctrl_path_common(const char *a, const char *b);

// Reading and writing the Config field a control's data names.
inline int *cfg_int_at(Config *cfg, intptr_t pos) {
    return reinterpret_cast<int *>(reinterpret_cast<char *>(cfg) + pos);
}
inline char *cfg_text_at(Config *cfg, intptr_t pos) { return reinterpret_cast<char *>(cfg) + pos; }
inline Filename *cfg_file_at(Config *cfg, intptr_t pos) {
    return reinterpret_cast<Filename *>(reinterpret_cast<char *>(cfg) + pos);
}
inline FontSpec *cfg_font_at(Config *cfg, intptr_t pos) {
    return reinterpret_cast<FontSpec *>(reinterpret_cast<char *>(cfg) + pos);
}

// Edit-box data2 kinds besides a positive text size.
inline constexpr intptr_t EDIT_INT = -1;
inline constexpr intptr_t EDIT_FIXED_1000 = -1000;  // milliseconds typed as seconds

// The standard handlers.
void dlg_stdradiobutton_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);
void std_checkbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);
void std_editbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);
void std_filesel_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);
void std_fontsel_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event);

// Number parsing as the edit boxes do it: leading white space, a sign and the
// leading digits, saturating at the int range instead of overflowing.
int dlg_parse_int(const std::string &text);
// A decimal fraction times scale, truncated, saturating.
int dlg_parse_fixed(const std::string &text, int scale);
std::string dlg_format_fixed(int value, int scale);

// The operations a handler calls on the dialog. The renderer supplies the
// table; `state` is its own record.
struct DialogOps {
    void (*radio_set)(void *st, Control *c, int which);
    int (*radio_get)(void *st, Control *c);  // -1 when no button is checked
    void (*check_set)(void *st, Control *c, bool checked);
    bool (*check_get)(void *st, Control *c);
    void (*edit_set)(void *st, Control *c, const char *text);
    std::string (*edit_get)(void *st, Control *c);
    void (*list_clear)(void *st, Control *c);
    void (*list_remove)(void *st, Control *c, int index);
    void (*list_append)(void *st, Control *c, const char *text);
    void (*list_append_id)(void *st, Control *c, const char *text, int id);
    int (*list_id_at)(void *st, Control *c, int index);
    int (*list_selected_index)(void *st, Control *c);
    bool (*list_entry_selected)(void *st, Control *c, int index);
    void (*list_select_index)(void *st, Control *c, int index);
    void (*file_set)(void *st, Control *c, const Filename &f);
    Filename (*file_get)(void *st, Control *c);
    void (*font_set)(void *st, Control *c, const FontSpec &f);
    FontSpec (*font_get)(void *st, Control *c);
    void (*batch_begin)(void *st, Control *c);
    void (*batch_end)(void *st, Control *c);
    void (*focus)(void *st, Control *c);
    Control *(*previous_focus)(void *st, Control *c);
    void (*alert_beep)(void *st);
    void (*error_box)(void *st, const char *text);
    void (*finish)(void *st, int value);
    void (*refresh_controls)(void *st, Control *c);  // null: every control
    void (*colour_ask)(void *st, Control *c, int r, int g, int b);
    bool (*colour_answer)(void *st, Control *c, int *r, int *g, int *b);
    void *(*private_get)(void *st, Control *c);
    void *(*private_new)(void *st, Control *c, size_t size);
};

struct DialogHandle {
    const DialogOps *ops;
    void *state;
};

inline void dlg_radio_set(Control *c, DialogHandle *d, int which) { d->ops->radio_set(d->state, c, which); }
inline int dlg_radio_get(Control *c, DialogHandle *d) { return d->ops->radio_get(d->state, c); }
inline void dlg_check_set(Control *c, DialogHandle *d, bool on) { d->ops->check_set(d->state, c, on); }
inline bool dlg_check_get(Control *c, DialogHandle *d) { return d->ops->check_get(d->state, c); }
inline void dlg_edit_set(Control *c, DialogHandle *d, const char *text) { d->ops->edit_set(d->state, c, text); }
// The edit field's text cut to size - 1 characters.
std::string dlg_edit_get(Control *c, DialogHandle *d, size_t size);
inline void dlg_list_clear(Control *c, DialogHandle *d) { d->ops->list_clear(d->state, c); }
inline void dlg_list_remove(Control *c, DialogHandle *d, int i) { d->ops->list_remove(d->state, c, i); }
inline void dlg_list_append(Control *c, DialogHandle *d, const char *t) { d->ops->list_append(d->state, c, t); }
inline void dlg_list_append_id(Control *c, DialogHandle *d, const char *t, int id) {
    d->ops->list_append_id(d->state, c, t, id);
}
inline int dlg_list_id_at(Control *c, DialogHandle *d, int i) { return d->ops->list_id_at(d->state, c, i); }
inline int dlg_list_selected_index(Control *c, DialogHandle *d) { return d->ops->list_selected_index(d->state, c); }
inline bool dlg_list_entry_selected(Control *c, DialogHandle *d, int i) {
    return d->ops->list_entry_selected(d->state, c, i);
}
inline void dlg_list_select_index(Control *c, DialogHandle *d, int i) { d->ops->list_select_index(d->state, c, i); }
inline void dlg_file_set(Control *c, DialogHandle *d, const Filename &f) { d->ops->file_set(d->state, c, f); }
inline Filename dlg_file_get(Control *c, DialogHandle *d) { return d->ops->file_get(d->state, c); }
inline void dlg_font_set(Control *c, DialogHandle *d, const FontSpec &f) { d->ops->font_set(d->state, c, f); }
inline FontSpec dlg_font_get(Control *c, DialogHandle *d) { return d->ops->font_get(d->state, c); }
inline void dlg_batch_begin(Control *c, DialogHandle *d) { d->ops->batch_begin(d->state, c); }
inline void dlg_batch_end(Control *c, DialogHandle *d) { d->ops->batch_end(d->state, c); }
inline void dlg_focus(Control *c, DialogHandle *d) { d->ops->focus(d->state, c); }
inline Control *dlg_previous_focus(Control *c, DialogHandle *d) { return d->ops->previous_focus(d->state, c); }
inline void dlg_alert_beep(DialogHandle *d) { d->ops->alert_beep(d->state); }
inline void dlg_error_box(DialogHandle *d, const char *text) { d->ops->error_box(d->state, text); }
inline void dlg_finish(DialogHandle *d, int value) { d->ops->finish(d->state, value); }
inline void dlg_refresh_controls(Control *c, DialogHandle *d) { d->ops->refresh_controls(d->state, c); }
inline void dlg_colour_ask(Control *c, DialogHandle *d, int r, int g, int b) { d->ops->colour_ask(d->state, c, r, g, b); }
inline bool dlg_colour_answer(Control *c, DialogHandle *d, int *r, int *g, int *b) {
    return d->ops->colour_answer(d->state, c, r, g, b);
}
inline void *dlg_private_get(Control *c, DialogHandle *d) { return d->ops->private_get(d->state, c); }
inline void *dlg_private_new(Control *c, DialogHandle *d, size_t size) { return d->ops->private_new(d->state, c, size); }
