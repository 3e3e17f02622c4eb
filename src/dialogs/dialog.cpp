// The control tree: building boxes and sets, path ordering, the standard handlers.
#include "dialogs/dialog.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstring>

// Builds the tree of sets and controls that describes a dialog, and moves values between those
// controls and the Config record. ctrlbox_set_title and ctrlbox_get_set place a set through
// find_path, and the ctrlset_ functions then append controls to it through new_ctrl. The raw
// pointers they return stay owned by the box and die with it. Later a standard handler receives an
// event: EV_REFRESH copies a Config field into the control, EV_VALUE_CHANGED copies it back. The
// field is reached by a byte offset kept in the control's data, so the handler must suit the
// field's type.
char Control::shortcut() const {
    switch (type) {
    case CTRL_EDITBOX: return editbox.shortcut;
    case CTRL_RADIO: return radio.shortcut;
    case CTRL_CHECKBOX: return checkbox.shortcut;
    case CTRL_PUSHBUTTON: return button.shortcut;
    case CTRL_LISTBOX: return listbox.shortcut;
    case CTRL_FILESELECT: return filesel.shortcut;
    case CTRL_FONTSELECT: return fontsel.shortcut;
    default: return 0;
    }
}

// Counts slashes plus one, so "A/B" gives 2 and an empty path still gives 1.
int ctrl_path_elements(const char *path) {
    int n = 1;
    for (; *path; path++)
        if (*path == '/')
            n++;
    return n;
}

// Counts whole elements only: "A/Bc" and "A/B" share 1, because the text after the slash differs
// before either element ends.
int ctrl_path_common(const char *a, const char *b) {
    int n = 0;
    while (*a && *b && *a == *b) {
        if (*a == '/')
            n++;
        a++;
        b++;
    }
    if (!*a && !*b)
        return INT_MAX;
    // One path ended exactly where the other has a slash, so the last element matched in full
    // without its slash being counted in the loop. "A/B" against "A/B/C" counts 1 in the loop and
    // becomes 2 here.
    if ((!*a && *b == '/') || (!*b && *a == '/'))
        n++;
    return n;
}

namespace {
// Where a path's sets are, or belong: the first set of an identical path (when
// `existing`), else the place after the last set sharing the most leading
// elements with it, which keeps the array in tree order.
size_t find_path(const ControlBox *box, const char *path, bool existing) {
    int last = 0;
    for (size_t i = 0; i < box->sets.size(); i++) {
        int c = ctrl_path_common(path, box->sets[i]->pathname.c_str());
        if (existing && c == INT_MAX)
            return i;
        // The shared count has dropped, so the closest branch has just ended. With sets "A",
        // "A/B", "C", the path "A/D" scores 1, 1, 0 and belongs at index 2. An identical path
        // scores INT_MAX, so without `existing` the place is right after the last set of that
        // path.
        if (c < last)
            return i;
        last = c;
    }
    return box->sets.size();
}

// The common tail of every add function. The label is copied and may be null, but help is kept as
// a pointer and must outlive the control.
Control *new_ctrl(ControlSet *s, int type, const char *label, const char *help, ctrl_handler handler,
                  CtrlData data) {
    auto c = std::make_unique<Control>();
    c->type = type;
    if (label)
        c->generic.text = label;
    c->generic.help = help;
    c->generic.handler = handler;
    c->generic.data = data;
    // A control starts out spanning all columns in force when it is added. With three columns the
    // value is 131072, which column_first reads as 0 and column_span as 3.
    c->generic.columns = COLUMN_SPAN(0, s->ncolumns);
    // Taken before the move empties c; it stays valid as the vector grows, since only the owning
    // pointers are moved.
    Control *raw = c.get();
    s->ctrls.push_back(std::move(c));
    return raw;
}


}  // namespace

std::unique_ptr<ControlBox> ctrlbox_new() { return std::make_unique<ControlBox>(); }

// Taking the box by value makes the caller give up ownership. Every set, control and private
// record pointer obtained from the box is invalid afterwards.
void ctrlbox_free(std::unique_ptr<ControlBox> box) { box.reset(); }

// Inserts in front of any sets already filed under the path, so the title comes first. The name
// stays unset, which keeps ctrlbox_get_set from ever returning this set.
ControlSet *ctrlbox_set_title(ControlBox *box, const char *path, const char *title) {
    size_t index = find_path(box, path, true);
    auto s = std::make_unique<ControlSet>();
    s->pathname = path;
    s->title = title ? title : "";
    ControlSet *raw = s.get();
    box->sets.insert(box->sets.begin() + ptrdiff_t(index), std::move(s));
    return raw;
}

// Returns the set with this path and name, creating it if there is none. When the set exists, the
// title argument is ignored. The name must not be null, as it is compared and stored as a string.
ControlSet *ctrlbox_get_set(ControlBox *box, const char *path, const char *name, const char *title) {
    size_t index = find_path(box, path, true);
    // Sets of one path sit next to each other, so the scan can stop at the first different path.
    for (size_t i = index; i < box->sets.size() && box->sets[i]->pathname == path; i++) {
        const ControlSet *s = box->sets[i].get();
        if (s->name && *s->name == name)
            return box->sets[i].get();
    }
    // Searched again without `existing`, so that a new set goes after its siblings and sets of one
    // path keep their order of creation.
    index = find_path(box, path, false);
    auto s = std::make_unique<ControlSet>();
    s->pathname = path;
    s->name = name;
    s->title = title ? title : "";
    ControlSet *raw = s.get();
    box->sets.insert(box->sets.begin() + ptrdiff_t(index), std::move(s));
    return raw;
}

Control *ctrlset_columns(ControlSet *s, int ncols, std::initializer_list<int> percents) {
    // Columns change only between one and many, never from many to many.
    assert(ncols == 1 || s->ncolumns == 1);
    assert(ncols >= 1 && ncols <= 16);
    // Created before ncolumns changes, so this control spans the old layout: one column when going
    // from 1 to 3, three when going back.
    Control *c = new_ctrl(s, CTRL_COLUMNSET, nullptr, nullptr, nullptr, {});
    c->columns.ncols = ncols;
    if (ncols > 1) {
        assert(int(percents.size()) == ncols);
        c->columns.percents.assign(percents);
    }
    s->ncolumns = ncols;
    return c;
}

static Control *add_edit(ControlSet *s, const char *label, char shortcut, int percentage,
                         const char *help, ctrl_handler handler, CtrlData data, intptr_t data2,
                         bool has_list) {
    Control *c = new_ctrl(s, CTRL_EDITBOX, label, help, handler, data);
    c->editbox.shortcut = shortcut;
    c->editbox.width_percent = percentage;
    c->editbox.has_list = has_list;
    c->editbox.data2 = data2;
    return c;
}

Control *ctrlset_add_editbox(ControlSet *s, const char *label, char shortcut, int percentage,
                             const char *help, ctrl_handler handler, CtrlData data, intptr_t data2) {
    return add_edit(s, label, shortcut, percentage, help, handler, data, data2, false);
}

Control *ctrlset_add_combobox(ControlSet *s, const char *label, char shortcut, int percentage,
                              const char *help, ctrl_handler handler, CtrlData data, intptr_t data2) {
    return add_edit(s, label, shortcut, percentage, help, handler, data, data2, true);
}

// Can be called repeatedly on one group, as each call adds to the end. labels and values stay
// parallel; keys matches them only when the group has no shortcut.
void ctrl_radio_append(Control *c, std::initializer_list<RadioButton> buttons) {
    assert(c->type == CTRL_RADIO);
    for (const RadioButton &b : buttons) {
        c->radio.labels.emplace_back(b.label);
        c->radio.values.push_back(b.value);
        if (c->radio.shortcut == 0)
            c->radio.keys.push_back(b.key);
    }
    c->radio.nbuttons = int(c->radio.labels.size());
}

Control *ctrlset_add_radio(ControlSet *s, const char *label, char shortcut, int ncols,
                           const char *help, ctrl_handler handler, CtrlData data,
                           std::initializer_list<RadioButton> buttons) {
    Control *c = new_ctrl(s, CTRL_RADIO, label, help, handler, data);
    // Must be set before the buttons are appended, because ctrl_radio_append reads it to decide
    // whether to keep their keys.
    c->radio.shortcut = shortcut;
    c->radio.ncols = ncols;
    ctrl_radio_append(c, buttons);
    return c;
}

Control *ctrlset_add_button(ControlSet *s, const char *label, char shortcut, const char *help,
                            ctrl_handler handler, CtrlData data) {
    Control *c = new_ctrl(s, CTRL_PUSHBUTTON, label, help, handler, data);
    c->button.shortcut = shortcut;
    return c;
}

Control *ctrlset_add_listbox(ControlSet *s, const char *label, char shortcut, const char *help,
                             ctrl_handler handler, CtrlData data) {
    Control *c = new_ctrl(s, CTRL_LISTBOX, label, help, handler, data);
    c->listbox.shortcut = shortcut;
    c->listbox.height = 5;
    return c;
}

// Shares the list box type; a height of 0 is what tells a drop-down list from an ordinary one.
Control *ctrlset_add_droplist(ControlSet *s, const char *label, char shortcut, int percentage,
                              const char *help, ctrl_handler handler, CtrlData data) {
    Control *c = ctrlset_add_listbox(s, label, shortcut, help, handler, data);
    c->listbox.height = 0;
    c->listbox.width_percent = percentage;
    return c;
}

Control *ctrlset_add_draglist(ControlSet *s, const char *label, char shortcut, const char *help,
                              ctrl_handler handler, CtrlData data) {
    Control *c = ctrlset_add_listbox(s, label, shortcut, help, handler, data);
    c->listbox.draggable = true;
    return c;
}

Control *ctrlset_add_filesel(ControlSet *s, const char *label, char shortcut, const char *filter,
                             bool for_save, const char *title, const char *help,
                             ctrl_handler handler, CtrlData data) {
    Control *c = new_ctrl(s, CTRL_FILESELECT, label, help, handler, data);
    c->filesel.shortcut = shortcut;
    // Kept as a pointer, since the filter has embedded zero characters and a copy made as a C
    // string would end at the first one. The caller's text must outlive the control.
    c->filesel.filter = filter;
    c->filesel.for_save = for_save;
    c->filesel.title = title ? title : "";
    return c;
}

Control *ctrlset_add_fontsel(ControlSet *s, const char *label, char shortcut, const char *help,
                             ctrl_handler handler, CtrlData data) {
    Control *c = new_ctrl(s, CTRL_FONTSELECT, label, help, handler, data);
    c->fontsel.shortcut = shortcut;
    return c;
}

Control *ctrlset_add_text(ControlSet *s, const char *text, const char *help) {
    return new_ctrl(s, CTRL_TEXT, text, help, nullptr, {});
}

Control *ctrlset_add_checkbox(ControlSet *s, const char *label, char shortcut, const char *help,
                              ctrl_handler handler, CtrlData data) {
    Control *c = new_ctrl(s, CTRL_CHECKBOX, label, help, handler, data);
    c->checkbox.shortcut = shortcut;
    return c;
}

// Leaves a marker at this point in the set that refers to target, and flags target itself as
// delayed. The two must agree, and target must not be null.
Control *ctrlset_defer_tab(ControlSet *s, Control *target) {
    Control *c = new_ctrl(s, CTRL_TABDEFER, nullptr, nullptr, nullptr, {});
    c->tabdefer.target = target;
    target->generic.tabdelay = true;
    return c;
}

// ---- numbers typed into edit boxes ----

namespace {
const char *skip_space(const char *p) {
    // The cast matters: passing a negative char to isspace is undefined.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

int saturate(long long v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}
}  // namespace

// Text without leading digits gives 0, and whatever follows the digits is ignored, so "12abc"
// gives 12.
int dlg_parse_int(const std::string &text) {
    const char *p = skip_space(text.c_str());
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + (*p - '0');
        // Held at 2147483648, one above INT_MAX, so that "-2147483648" still reaches INT_MIN
        // exactly while longer input cannot overflow v.
        if (v > (long long)INT_MAX + 1)
            v = (long long)INT_MAX + 1;
    }
    return saturate(neg ? -v : v);
}

int dlg_parse_fixed(const std::string &text, int scale) {
    // Computed exactly in integers, so that "1.001" seconds is 1001 ms and
    // not the 1000.999... a binary fraction would truncate to.
    const char *p = skip_space(text.c_str());
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    long long whole = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
        whole = std::min(whole * 10 + (*p - '0'), (long long)INT_MAX + 1);
    long long frac = 0, denom = 1;
    if (*p == '.') {
        for (p++; std::isdigit(static_cast<unsigned char>(*p)); p++) {
            // Nine decimals are kept and further digits are skipped, which keeps frac * scale
            // within a long long.
            if (denom < 1000000000LL) {
                frac = frac * 10 + (*p - '0');
                denom *= 10;
            }
        }
    }
    // "1.001" at scale 1000 has whole 1, frac 1 and denom 1000, giving 1000 + 1. The sign is
    // applied afterwards, so negative values also truncate towards zero.
    long long v = whole * scale + frac * scale / denom;
    return saturate(neg ? -v : v);
}

// The %g form drops trailing zeros: at scale 1000, 1500 shows as "1.5" and 2000 as "2".
std::string dlg_format_fixed(int value, int scale) { return str_format("%g", double(value) / scale); }

// A size of 0 means no limit.
std::string dlg_edit_get(Control *c, DialogHandle *d, size_t size) {
    std::string s = d->ops->edit_get(d->state, c);
    if (size > 0 && s.size() > size - 1) {
        // Shrinking a string leaves the cut characters in its buffer, so a masked field's tail is
        // wiped first. With size 8 and ten characters, the three from offset 7 are wiped and seven
        // remain.
        if (c->editbox.masked)
            mem_wipe(s.data() + size - 1, s.size() - (size - 1));
        s.resize(size - 1);
    }
    return s;
}

// ---- standard handlers ----

void dlg_stdradiobutton_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    int *field = cfg_int_at(cfg, ctrl->generic.data.i);
    if (event == EV_REFRESH) {
        // Stays -1 when the stored value matches no button, and that is passed on as the
        // selection.
        int which = -1;
        for (int i = 0; i < ctrl->radio.nbuttons; i++) {
            if (ctrl->radio.values[size_t(i)] == *field) {
                which = i;
                break;
            }
        }
        dlg_radio_set(ctrl, dlg, which);
    } else if (event == EV_VALUE_CHANGED) {
        int which = dlg_radio_get(ctrl, dlg);
        // With no button checked the index is -1, and the field keeps its old value.
        if (which >= 0 && which < ctrl->radio.nbuttons)
            *field = ctrl->radio.values[size_t(which)];
    }
}

void std_checkbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    intptr_t data = ctrl->generic.data.i;
    bool invert = (data & CHECKBOX_INVERT) != 0;
    // The flag bit has to be removed before the rest can serve as an offset.
    int *field = cfg_int_at(cfg, data & ~CHECKBOX_INVERT);
    if (event == EV_REFRESH)
        dlg_check_set(ctrl, dlg, (*field != 0) != invert);
    else if (event == EV_VALUE_CHANGED)
        *field = dlg_check_get(ctrl, dlg) != invert ? 1 : 0;
}

void std_editbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    intptr_t pos = ctrl->generic.data.i;
    // The kind selects the field's form: positive is the size of a character array, EDIT_INT a
    // plain int, and any other negative number an int scaled by its negation. Zero means there is
    // nothing to transfer.
    intptr_t kind = ctrl->editbox.data2;
    if (kind == 0 || (event != EV_REFRESH && event != EV_VALUE_CHANGED))
        return;
    if (kind > 0) {
        char *field = cfg_text_at(cfg, pos);
        if (event == EV_REFRESH) {
            // The temporary string supplies a terminated text and lives until the call returns.
            dlg_edit_set(ctrl, dlg, std::string(field_text(field, size_t(kind))).c_str());
        } else {
            std::string text = dlg_edit_get(ctrl, dlg, size_t(kind));
            str_to_field(field, size_t(kind), text);
            // The local copy of a masked text would otherwise linger in freed memory.
            if (ctrl->editbox.masked)
                mem_wipe(text.data(), text.size());
        }
    } else if (kind == EDIT_INT) {
        int *field = cfg_int_at(cfg, pos);
        if (event == EV_REFRESH)
            dlg_edit_set(ctrl, dlg, str_format("%d", *field).c_str());
        else
            *field = dlg_parse_int(dlg_edit_get(ctrl, dlg, 80));
    } else {
        // EDIT_FIXED_1000 gives a scale of 1000, so a typed "2.5" is stored as 2500.
        int scale = int(-kind);
        int *field = cfg_int_at(cfg, pos);
        if (event == EV_REFRESH)
            dlg_edit_set(ctrl, dlg, dlg_format_fixed(*field, scale).c_str());
        else
            *field = dlg_parse_fixed(dlg_edit_get(ctrl, dlg, 80), scale);
    }
}

void std_filesel_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    // The offset is cast without a check, so it must be that of a Filename member. Events other
    // than the two below leave the field alone.
    Filename *field = cfg_file_at(cfg, ctrl->generic.data.i);
    if (event == EV_REFRESH)
        dlg_file_set(ctrl, dlg, *field);
    else if (event == EV_VALUE_CHANGED)
        *field = dlg_file_get(ctrl, dlg);
}

void std_fontsel_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    // As with file names, the offset must be that of a FontSpec member.
    FontSpec *field = cfg_font_at(cfg, ctrl->generic.data.i);
    if (event == EV_REFRESH)
        dlg_font_set(ctrl, dlg, *field);
    else if (event == EV_VALUE_CHANGED)
        *field = dlg_font_get(ctrl, dlg);
}
