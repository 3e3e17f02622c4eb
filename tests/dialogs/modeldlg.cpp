/*
 * Plays the part of a window toolkit for control handlers. A table of plain functions, one per
 * dialog operation, turns the opaque pointer back into a ModelDialog and reads or writes the
 * ModelControl kept for that control. A test acts through methods such as type or press, which
 * store what the user would have changed and then run the control's handler through send; the
 * handler calls back into the table. Outcomes such as beeps, errors and ended stay in public
 * members for the test to read. The box and the Config are held by pointer and must outlive the
 * dialog.
 */
#include "modeldlg.h"

#include <cassert>
#include <cstring>

namespace {
ModelDialog &md(void *st) { return *static_cast<ModelDialog *>(st); }
// Indexing the map makes the entry on first use, so a control nothing has touched yet reads as the
// defaults, for example radio -1.
ModelControl &mc(void *st, Control *c) { return md(st).controls_[c]; }

// The entries are positional, so their order must follow the members of DialogOps. The asserts
// stop a test whose handler uses an operation on the wrong kind of control.
const DialogOps model_ops = {
    [](void *st, Control *c, int which) {
        assert(c->type == CTRL_RADIO);
        mc(st, c).radio = which;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_RADIO);
        return mc(st, c).radio;
    },
    [](void *st, Control *c, bool on) {
        assert(c->type == CTRL_CHECKBOX);
        mc(st, c).check = on;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_CHECKBOX);
        return mc(st, c).check;
    },
    [](void *st, Control *c, const char *text) {
        assert(c->type == CTRL_EDITBOX);
        mc(st, c).edit = text;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_EDITBOX);
        return mc(st, c).edit;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_LISTBOX || (c->type == CTRL_EDITBOX && c->editbox.has_list));
        // items, ids and selected are parallel: entry i is described by element i of all three, so
        // they are cleared, grown and shrunk together.
        auto &s = mc(st, c);
        s.items.clear();
        s.ids.clear();
        s.selected.clear();
    },
    [](void *st, Control *c, int i) {
        auto &s = mc(st, c);
        assert(i >= 0 && size_t(i) < s.items.size());
        s.items.erase(s.items.begin() + i);
        s.ids.erase(s.ids.begin() + i);
        s.selected.erase(s.selected.begin() + i);
    },
    [](void *st, Control *c, const char *text) {
        assert(c->type == CTRL_LISTBOX || (c->type == CTRL_EDITBOX && c->editbox.has_list));
        auto &s = mc(st, c);
        s.items.emplace_back(text);
        // An entry added without an id gets 0, which keeps ids as long as items.
        s.ids.push_back(0);
        s.selected.push_back(false);
    },
    [](void *st, Control *c, const char *text, int id) {
        assert(c->type == CTRL_LISTBOX);
        auto &s = mc(st, c);
        s.items.emplace_back(text);
        s.ids.push_back(id);
        s.selected.push_back(false);
    },
    [](void *st, Control *c, int i) {
        assert(c->type == CTRL_LISTBOX);
        auto &s = mc(st, c);
        assert(i >= 0 && size_t(i) < s.ids.size());
        return s.ids[size_t(i)];
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_LISTBOX && !c->listbox.multisel);
        auto &s = mc(st, c);
        // The lowest selected index wins; -1 means that nothing is selected or the list is empty.
        for (size_t i = 0; i < s.selected.size(); i++)
            if (s.selected[i])
                return int(i);
        return -1;
    },
    [](void *st, Control *c, int i) {
        assert(c->type == CTRL_LISTBOX && c->listbox.multisel && c->listbox.height > 0);
        auto &s = mc(st, c);
        return i >= 0 && size_t(i) < s.selected.size() && bool(s.selected[size_t(i)]);
    },
    [](void *st, Control *c, int i) {
        assert(c->type == CTRL_LISTBOX && !c->listbox.multisel);
        auto &s = mc(st, c);
        // An index no entry has, such as -1, clears the whole selection.
        for (size_t k = 0; k < s.selected.size(); k++)
            s.selected[k] = int(k) == i;
    },
    [](void *st, Control *c, const Filename &f) {
        assert(c->type == CTRL_FILESELECT);
        mc(st, c).file = f;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_FILESELECT);
        return mc(st, c).file;
    },
    [](void *st, Control *c, const FontSpec &f) {
        assert(c->type == CTRL_FONTSELECT);
        mc(st, c).font = f;
    },
    [](void *st, Control *c) {
        assert(c->type == CTRL_FONTSELECT);
        return mc(st, c).font;
    },
    [](void *, Control *) {},
    [](void *, Control *) {},
    [](void *st, Control *c) { md(st).focus(c); },
    [](void *st, Control *c) {
        auto &d = md(st);
        // Gives the control last focused other than the one asking. After a list is clicked and
        // then a button pressed, the button's handler gets the list here.
        return d.focus_current == c ? d.focus_previous : d.focus_current;
    },
    [](void *st) { md(st).beeps++; },
    [](void *st, const char *text) { md(st).errors.emplace_back(text); },
    [](void *st, int value) {
        md(st).ended = true;
        md(st).end_result = value;
    },
    [](void *st, Control *c) {
        if (c)
            md(st).send(c, EV_REFRESH);
        else
            md(st).refresh_all();
    },
    [](void *st, Control *, int r, int g, int b) {
        auto &d = md(st);
        // Only notes the request. The answer is delivered by send once the handler has returned.
        d.colour_wanted = true;
        d.colour_rgb[0] = r;
        d.colour_rgb[1] = g;
        d.colour_rgb[2] = b;
    },
    [](void *st, Control *, int *r, int *g, int *b) {
        auto &d = md(st);
        // When the chooser was cancelled the three outputs are left untouched.
        if (!d.colour_ok)
            return false;
        *r = d.colour_answer_rgb[0];
        *g = d.colour_answer_rgb[1];
        *b = d.colour_answer_rgb[2];
        return true;
    },
    [](void *st, Control *c) -> void * {
        auto &p = md(st).privates_;
        auto it = p.find(c);
        return it == p.end() ? nullptr : it->second.data();
    },
    [](void *st, Control *c, size_t size) -> void * {
        auto &p = md(st).privates_;
        assert(p.find(c) == p.end());
        // The block is filled with 0xAA, so a handler that counts on zeroed memory shows up. Map
        // nodes do not move, so the pointer stays good while other controls get blocks of their
        // own.
        return p[c].assign(size, 0xAA), p[c].data();
    },
};
}  // namespace

// The handle carries this object's address, so the dialog must stay where it was built; a copy's
// handle would still act on the original.
ModelDialog::ModelDialog(ControlBox *box, Config *cfg) : box_(box), cfg_(cfg), handle_{&model_ops, this} {}

// Column sets and tab deferrals are passed over before the label is read. The first match in box
// order is returned, so a repeated label in one path hides the later ones.
Control *ModelDialog::find(const char *path, const char *label) const {
    for (auto &s : box_->sets)
        if (s->pathname == path)
            for (auto &c : s->ctrls)
                if (c->type != CTRL_COLUMNSET && c->type != CTRL_TABDEFER && c->generic.text == label)
                    return c.get();
    return nullptr;
}

// nth counts down from the given value, and only for controls of the right kind, because the type
// test comes first. The count runs on across all sets of the path.
Control *ModelDialog::find_kind(const char *path, int kind, int nth) const {
    for (auto &s : box_->sets)
        if (s->pathname == path)
            for (auto &c : s->ctrls)
                if (c->type == kind && nth-- == 0)
                    return c.get();
    return nullptr;
}

void ModelDialog::send(Control *c, int event) {
    if (!c->generic.handler)
        return;
    // Cleared first so that a request left from an earlier event is not answered now.
    colour_wanted = false;
    c->generic.handler(c, &handle_, cfg_, event);
    if (colour_wanted) {
        // The chooser runs after the message, then reports back.
        colour_wanted = false;
        colour_ok = next_colour_ok;
        std::memcpy(colour_answer_rgb, next_colour, sizeof next_colour);
        c->generic.handler(c, &handle_, cfg_, EV_CALLBACK);
    }
}

void ModelDialog::refresh_all() {
    for (auto &s : box_->sets)
        for (auto &c : s->ctrls)
            if (c->generic.handler)
                send(c.get(), EV_REFRESH);
}

void ModelDialog::type(Control *c, const std::string &text) {
    // The state is changed before the event is sent, because the handler reads the new text back
    // through the operations.
    state(c).edit = text;
    send(c, EV_VALUE_CHANGED);
}

void ModelDialog::click_radio(Control *c, int which) {
    focus(c);
    state(c).radio = which;
    send(c, EV_VALUE_CHANGED);
}

void ModelDialog::click_check(Control *c, bool on) {
    focus(c);
    state(c).check = on;
    send(c, EV_VALUE_CHANGED);
}

void ModelDialog::press(Control *c) {
    focus(c);
    send(c, EV_ACTIVATE);
}

void ModelDialog::select(Control *c, int index) {
    focus(c);
    auto &s = state(c);
    for (size_t k = 0; k < s.selected.size(); k++)
        s.selected[k] = int(k) == index;
    send(c, EV_SELECTION_CHANGED);
}

void ModelDialog::select_many(Control *c, const std::vector<int> &indices) {
    auto &s = state(c);
    for (size_t k = 0; k < s.selected.size(); k++)
        s.selected[k] = false;
    // Indices are not checked here and must lie below the number of entries.
    for (int i : indices)
        s.selected[size_t(i)] = true;
    send(c, EV_SELECTION_CHANGED);
}

void ModelDialog::focus(Control *c) {
    // Without this return, a second click on the same control would make it its own predecessor
    // and lose the one before.
    if (focus_current == c)
        return;
    focus_previous = focus_current;
    focus_current = c;
}

void ModelDialog::drag(Control *c, int from, int to) {
    auto &s = state(c);
    std::string text = s.items[size_t(from)];
    int id = s.ids[size_t(from)];
    s.items.erase(s.items.begin() + from);
    s.ids.erase(s.ids.begin() + from);
    // The target counts positions after the entry was taken out: with A, B, C, dragging 0 to 2
    // gives B, C, A.
    s.items.insert(s.items.begin() + to, text);
    s.ids.insert(s.ids.begin() + to, id);
    send(c, EV_VALUE_CHANGED);
}

void ModelDialog::answer_colour(bool ok, int r, int g, int b) {
    // The answer stays in force for later requests until it is replaced.
    next_colour_ok = ok;
    next_colour[0] = r;
    next_colour[1] = g;
    next_colour[2] = b;
}
