// The portable panels of the configuration dialog and their special handlers.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "config/settings.h"
#include "config/storage.h"
#include "base/misc.h"
#include "dialogs/charsets.h"
#include "dialogs/panels.h"
#include "terminal/printing.h"

// The position of a name is the index of its colour in cfg->Colours: colour_handler fills the list
// box in this order and uses the selected index directly. Reordering the names would make the
// dialog change the wrong colours, and a missing one would leave a null pointer at the end.
const char *const colour_names[NUM_COLOURS] = {
    "Default Foreground", "Default Bold Foreground", "Default Background",
    "Default Bold Background", "Cursor Text", "Cursor Colour", "ANSI Black", "ANSI Black Bold",
    "ANSI Red", "ANSI Red Bold", "ANSI Green", "ANSI Green Bold", "ANSI Yellow",
    "ANSI Yellow Bold", "ANSI Blue", "ANSI Blue Bold", "ANSI Magenta", "ANSI Magenta Bold",
    "ANSI Cyan", "ANSI Cyan Bold", "ANSI White", "ANSI White Bold",
};

// Returns 0 for a protocol without a standard port, such as raw; protocol_handler then leaves the
// port number as it is.
int protocol_standard_port(int protocol) {
    switch (protocol) {
    case PROTOCOL_TELNET: return 23;
    case PROTOCOL_RLOGIN: return 513;
    case PROTOCOL_SSH: return 22;
    // The local shell uses no port, but the record must not hold 0, with which no session can
    // start. port_editbox_handler shows an empty box in place of this number.
    case PROTOCOL_VASHEL: return 1;
    default: return 0;
    }
}

// Splits a field of strings that each end in a zero byte, with an empty string ending the list.
// The bytes "ab", 0, "c", 0, 0 give the two entries "ab" and "c"; a field that begins with a zero
// byte gives none. Both loops also stop at size, so a field without its final zeros isn't read
// past its end.
std::vector<std::string> config_list_entries(const char *field, size_t size) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < size && field[i]) {
        size_t start = i;
        while (i < size && field[i])
            i++;
        out.emplace_back(field + start, i - start);
        // Steps over the zero byte that ended the entry. If the entry ran to the end of the field
        // instead, i becomes size + 1 and the outer test still ends the loop.
        i++;
    }
    return out;
}

// The reverse of config_list_entries. Returns false, with the field untouched, when the entries
// don't fit. No entry may be empty or contain a zero byte, since reading the field back would end
// or split the list there.
bool config_list_store(char *field, size_t size, const std::vector<std::string> &entries) {
    // The 1 is for the zero byte that ends the list, and every entry adds its length and its own
    // terminator: "ab" and "c" need 1 + 3 + 2 = 6 bytes. A list that needs exactly size bytes
    // still fits.
    size_t need = 1;
    for (const std::string &e : entries)
        need += e.size() + 1;
    if (need > size)
        return false;
    char *p = field;
    for (const std::string &e : entries) {
        std::memcpy(p, e.data(), e.size());
        p += e.size();
        *p++ = '\0';
    }
    *p++ = '\0';
    // Clears what a longer earlier list left behind the new end, so the field's bytes depend on
    // the entries alone.
    std::memset(p, 0, size_t(field + size - p));
    return true;
}

namespace {

// Expands to two arguments, the field and its size in bytes. The size takes the place where
// numeric boxes pass a code such as EDIT_INT, so std_editbox_handler can tell text from numbers.
#define TEXT_FIELD(f) CFG_FIELD(f), intptr_t(sizeof(Config::f))

// Whether this program has the SSH backend; the protocol table always holds it.
constexpr bool have_ssh = true;

// ---- session host, port and protocol ----

struct HostPort {
    Control *host = nullptr;
    // Refreshed by protocol_handler when the protocol changes, because the port box's content
    // depends on both settings.
    Control *port = nullptr;
};

// Ties the protocol buttons to cfg->Protocol. A change also brings in the new protocol's standard
// port, so the port box must be refreshed after both fields have been set.
void protocol_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *hp = static_cast<HostPort *>(ctrl->generic.data.p);
    if (event == EV_REFRESH) {
        // Stays -1 when no button carries the record's protocol, so that no wrong button is picked
        // to stand for it.
        int which = -1;
        for (int i = 0; i < ctrl->radio.nbuttons; i++)
            if (ctrl->radio.values[size_t(i)] == cfg->Protocol) {
                which = i;
                break;
            }
        dlg_radio_set(ctrl, dlg, which);
    } else if (event == EV_VALUE_CHANGED) {
        // A negative index means that no button is chosen; the record then keeps its protocol.
        int which = dlg_radio_get(ctrl, dlg);
        if (which < 0)
            return;
        int old = cfg->Protocol;
        cfg->Protocol = ctrl->radio.values[size_t(which)];
        // Choosing the protocol that is already set must not touch the port, or a port the user
        // typed would be replaced by the standard one.
        if (cfg->Protocol == old)
            return;
        // A real change replaces even a port typed by hand: going from Telnet with port 2323 to
        // SSH gives 22. Going to raw gives 0 here, and 2323 stays.
        int port = protocol_standard_port(cfg->Protocol);
        if (port != 0 && port != cfg->PortNumber)
            cfg->PortNumber = port;
        // The box shows no port for the local shell, so it changes with
        // every change of protocol.
        if (hp && hp->port)
            dlg_refresh_controls(hp->port, dlg);
    }
}

// The local shell has no port: its box stays empty (and an empty box must
// not become port 0, which no session can start with).
void port_editbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    if (cfg->Protocol == PROTOCOL_VASHEL) {
        if (event == EV_REFRESH) {
            dlg_edit_set(ctrl, dlg, "");
            return;
        }
        // An emptied box leaves PortNumber as it was. Text that isn't empty goes on to the
        // standard handler, even for the local shell.
        if (event == EV_VALUE_CHANGED && dlg_edit_get(ctrl, dlg, 80).empty())
            return;
    }
    std_editbox_handler(ctrl, dlg, cfg, event);
}

// Rows, columns and scrollback are typed freely, but the terminal must
// never see sizes outside what it can hold.
void size_editbox_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    // The standard handler has to run first: it stores the typed number in the record, and the
    // clamping below works on the record.
    std_editbox_handler(ctrl, dlg, cfg, event);
    // Only the record is clamped. The box isn't refreshed, so it keeps the text as typed and a
    // half-typed number isn't overwritten under the user's hands.
    if (event == EV_VALUE_CHANGED)
        config_clamp_sizes(*cfg);
}

// ---- saved sessions ----

struct SessionSaver {
    // One SessionSaver is shared by all these controls through generic.data.p, and the handler
    // tells them apart by comparing pointers. Mid-session only the OK and Cancel buttons are
    // created and the other pointers stay null.
    Control *editbox = nullptr, *listbox = nullptr;
    Control *loadbutton = nullptr, *savebutton = nullptr, *delbutton = nullptr;
    Control *okbutton = nullptr, *cancelbutton = nullptr;
    // Owned by the caller of build_config_panels and used for as long as the dialog runs. Saving
    // and deleting replace the contents in place, so the caller sees the new list too.
    std::vector<std::string> *sessions = nullptr;
    // Makes the OK button accept the settings without asking whether they could start a session.
    bool midsession = false;
};

// Size in bytes of the buffer for the session name, terminator included.
constexpr size_t SAVEDSESSION_SIZE = 2048;

// The saved-session text, kept with the dialog.
char *saved_session_text(SessionSaver *ss, DialogHandle *dlg) {
    // The buffer hangs on the edit box within the dialog and is created by whichever use comes
    // first: a refresh, typing, or the Load or Save button. Later calls return the same buffer, so
    // callers can read and change the text through the pointer.
    void *p = dlg_private_get(ss->editbox, dlg);
    if (!p) {
        p = dlg_private_new(ss->editbox, dlg, SAVEDSESSION_SIZE);
        // A new buffer has to be a terminated empty string, because the refresh hands it to the
        // edit box as text.
        std::memset(p, 0, SAVEDSESSION_SIZE);
    }
    return static_cast<char *>(p);
}

// The default settings appear in the list under a reserved name. Loading and saving pass the
// negated result as the second argument, which marks an ordinary named session.
bool is_default_session(const std::string &name) { return name == DEFAULT_SESSION_NAME; }

// What Open can start: a host, or for the local shell nothing at all (its
// login shell).
bool openable(const Config &cfg) { return cfg.HostName[0] || cfg.Protocol == PROTOCOL_VASHEL; }

// The selected session's name, or null.
const std::string *selected_session(SessionSaver *ss, DialogHandle *dlg) {
    // The list box is filled from *sessions in order, so its index is also the index into the
    // vector.
    int n = dlg_list_selected_index(ss->listbox, dlg);
    // Covers a list without a selection as well as an index beyond the vector. Callers must handle
    // the null they get, and they do so with a beep.
    if (!ss->sessions || n < 0 || size_t(n) >= ss->sessions->size())
        return nullptr;
    // Points into the vector, so it must not be used after *sessions has been assigned a rebuilt
    // list.
    return &(*ss->sessions)[size_t(n)];
}

// Loads the selected session into cfg and shows it on all panels. With double_click set it also
// finishes the dialog, provided the loaded settings can start a session.
void load_selected(SessionSaver *ss, DialogHandle *dlg, Config *cfg, bool double_click) {
    // The index is kept apart from the name because the refresh below rebuilds the list box and
    // the selection has to be put back.
    int n = dlg_list_selected_index(ss->listbox, dlg);
    const std::string *name = selected_session(ss, dlg);
    if (!name) {
        dlg_alert_beep(dlg);
        return;
    }
    std::string chosen = *name;
    bool isdef = is_default_session(chosen);
    settings_load(chosen.c_str(), !isdef, cfg);
    // The name box takes the session's name, so that Save writes to the same session. For the
    // default settings it is emptied, and save_session then falls back on the selected entry.
    str_to_field(saved_session_text(ss, dlg), SAVEDSESSION_SIZE, isdef ? "" : chosen);
    // A null control asks for a refresh of them all, as the loaded settings can change what any
    // panel shows.
    dlg_refresh_controls(nullptr, dlg);
    // Must come after the refresh: sessionsaver_handler clears and refills the list box there,
    // which would drop a selection made earlier.
    dlg_list_select_index(ss->listbox, dlg, n);
    // A double click on a session without a host, such as default settings with an empty host
    // name, only loads it and leaves the dialog open for the user to fill in.
    if (double_click && openable(*cfg))
        dlg_finish(dlg, 1);
}

// Picks the name in this order: the typed text, then the selected entry. With neither there is
// nothing to save under, and the user gets a beep. The session list is rebuilt afterwards, even
// when saving failed.
void save_session(SessionSaver *ss, DialogHandle *dlg, Config *cfg) {
    char *text = saved_session_text(ss, dlg);
    std::string name = text;
    if (name.empty()) {
        // An empty name box means that the selected session is to be overwritten.
        const std::string *sel = selected_session(ss, dlg);
        if (!sel) {
            dlg_alert_beep(dlg);
            return;
        }
        // For the default settings the name stays empty here, so the box keeps showing nothing;
        // the reserved name is filled in further down.
        if (!is_default_session(*sel)) {
            name = *sel;
            // Puts the name taken from the list into the dialog's buffer, so that the refresh at
            // the end shows what was saved.
            str_to_field(text, SAVEDSESSION_SIZE, name);
        }
    }
    // Still empty only when the default settings are the selected entry.
    if (name.empty())
        name = DEFAULT_SESSION_NAME;
    // settings_save returns an error text on failure and nothing on success. Its second argument
    // is false for the default settings, as in load_selected.
    if (auto err = settings_save(name.c_str(), !is_default_session(name), cfg))
        dlg_error_box(dlg, err->c_str());
    *ss->sessions = session_list_build();
    // The name may have come from the list, so the name box is refreshed as well as the list,
    // which may have gained an entry.
    dlg_refresh_controls(ss->editbox, dlg);
    dlg_refresh_controls(ss->listbox, dlg);
}

void delete_session(SessionSaver *ss, DialogHandle *dlg) {
    int n = dlg_list_selected_index(ss->listbox, dlg);
    const std::string *name = selected_session(ss, dlg);
    // Entry 0 is never deleted, whatever its name is; this is the place the default settings are
    // expected to hold. Having no selection gives the same beep.
    if (!name || n == 0) {
        dlg_alert_beep(dlg);
        return;
    }
    // The name points into *ss->sessions, so the session has to be removed from the store before
    // the next line replaces the vector.
    store_delete_session(name->c_str());
    *ss->sessions = session_list_build();
    // The refill shows the shortened list. No selection is restored, since the selected entry no
    // longer exists.
    dlg_refresh_controls(ss->listbox, dlg);
}

// Finishes the dialog with 1 when there is something to start. It first tries the settings in the
// dialog; if the user came to the button straight from the session list, it may load the selected
// session instead.
void open_session(SessionSaver *ss, Control *ctrl, DialogHandle *dlg, Config *cfg) {
    // Mid-session the button applies changes to a session that is already running, so the host
    // name isn't examined.
    if (ss->midsession) {
        dlg_finish(dlg, 1);
        return;
    }
    // Clicking the button moves the focus to it, so the control that had the focus before tells
    // whether the user was working in the list.
    if (ss->listbox && dlg_previous_focus(ctrl, dlg) == ss->listbox) {
        // Settings in the dialog that can be opened win over a merely selected session: with a
        // host typed in and another session highlighted, the typed host is opened. That way edits
        // made after a load aren't dropped.
        if (openable(*cfg)) {
            dlg_finish(dlg, 1);
            return;
        }
        // The user picked a session in the list without loading it: open it.
        const std::string *name = selected_session(ss, dlg);
        // Nothing can be opened from the dialog's settings and nothing is selected either.
        if (!name) {
            dlg_alert_beep(dlg);
            return;
        }
        // The session is loaded into a separate record, so that the dialog's settings survive
        // unchanged if the session turns out to have nothing to open.
        auto scratch = std::make_unique<Config>();
        settings_load(name->c_str(), !is_default_session(*name), scratch.get());
        if (openable(*scratch)) {
            *cfg = *scratch;
            // PrimaryCommand is a pointer and the assignment above copies it as it stands. Null
            // makes sure that cfg doesn't refer to the scratch record, which is freed on return.
            cfg->PrimaryCommand = nullptr;  // the copy's own RemoteCommand
            dlg_finish(dlg, 1);
        } else {
            // The selected session has no host, so neither it nor the dialog's own settings can
            // start anything.
            dlg_alert_beep(dlg);
        }
        // Runs after success and failure alike, before the scratch record is freed, so that the
        // loaded proxy password doesn't stay behind in released heap memory. After success cfg has
        // its own copy.
        mem_wipe(scratch->ProxyPassword, sizeof scratch->ProxyPassword);
        return;
    }
    // The usual case: the user came from another control, and only the dialog's settings count.
    if (openable(*cfg))
        dlg_finish(dlg, 1);
    else
        dlg_alert_beep(dlg);
}

// Handles all the controls of SessionSaver. The event picks the branch and the control picks the
// action, so a new button needs its pointer in the struct and a case here.
void sessionsaver_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *ss = static_cast<SessionSaver *>(ctrl->generic.data.p);
    if (event == EV_REFRESH) {
        // The name is taken from the dialog's own buffer, which load_selected and save_session
        // change before they ask for the refresh.
        if (ctrl == ss->editbox) {
            dlg_edit_set(ctrl, dlg, saved_session_text(ss, dlg));
        } else if (ctrl == ss->listbox && ss->sessions) {
            // The batch calls enclose the whole refill, clearing included, and must stay paired.
            dlg_batch_begin(ctrl, dlg);
            dlg_list_clear(ctrl, dlg);
            for (const std::string &name : *ss->sessions)
                dlg_list_append(ctrl, dlg, name.c_str());
            dlg_batch_end(ctrl, dlg);
        }
    } else if (event == EV_VALUE_CHANGED) {
        // The typed name goes into the dialog's buffer rather than into cfg: it says where to save
        // the settings and isn't one of them.
        if (ctrl == ss->editbox)
            str_to_field(saved_session_text(ss, dlg), SAVEDSESSION_SIZE,
                         dlg_edit_get(ctrl, dlg, SAVEDSESSION_SIZE));
    } else if (event == EV_ACTIVATE) {
        // Activating the list box counts as a double click, which can also open the session; the
        // Load button loads and never finishes the dialog.
        if (ctrl == ss->listbox || ctrl == ss->loadbutton)
            load_selected(ss, dlg, cfg, ctrl == ss->listbox);
        else if (ctrl == ss->savebutton)
            save_session(ss, dlg, cfg);
        else if (ctrl == ss->delbutton)
            delete_session(ss, dlg);
        else if (ctrl == ss->okbutton)
            open_session(ss, ctrl, dlg, cfg);
        else if (ctrl == ss->cancelbutton)
            dlg_finish(dlg, 0);
    }
}

// ---- keyboard ----

void keypad_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    if (event == EV_REFRESH) {
        // Three buttons stand for two flags, so the standard radio handler can't serve here. If a
        // loaded record has both flags set, NetHack wins.
        dlg_radio_set(ctrl, dlg, cfg->NetHackKeypad ? 2 : cfg->ApplicationKeypad ? 1 : 0);
    } else if (event == EV_VALUE_CHANGED) {
        int which = dlg_radio_get(ctrl, dlg);
        if (which < 0)
            return;
        // Both flags are written on every change, so at most one is set afterwards: button 2 gives
        // NetHack alone, button 1 application mode alone and button 0 neither.
        cfg->NetHackKeypad = which == 2;
        cfg->ApplicationKeypad = which == 1;
    }
}

// ---- printer and character set ----

void printer_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    if (event == EV_REFRESH) {
        // Printers are listed only where the control has a drop-down list; a plain edit box gets
        // nothing but its text.
        if (ctrl->editbox.has_list) {
            dlg_batch_begin(ctrl, dlg);
            dlg_list_clear(ctrl, dlg);
            // Comes first in the list, so printing can be switched off even when there are no
            // printers at all.
            dlg_list_append(ctrl, dlg, PRINTER_DISABLED_STRING);
            int count = 0;
            PrinterList *list = printer_list_open(&count);
            // An entry without a name is skipped, so positions in the box can differ from those in
            // the printer list. This does no harm, as the choice is read back as text.
            for (int i = 0; i < count; i++)
                if (const char *name = printer_list_name(list, i))
                    dlg_list_append(ctrl, dlg, name);
            // The names come from the list object, so it is closed only after the last of them has
            // been handed to the control.
            printer_list_close(list);
            dlg_batch_end(ctrl, dlg);
        }
        // An empty Printer field means that printing is off and is shown as the fixed text, never
        // as an empty box. The text is set after the refill, so that clearing the list can't
        // affect it.
        dlg_edit_set(ctrl, dlg, cfg->Printer[0] ? cfg->Printer : PRINTER_DISABLED_STRING);
    } else if (event == EV_VALUE_CHANGED) {
        std::string text = dlg_edit_get(ctrl, dlg, sizeof cfg->Printer);
        // Turns the fixed text back into an empty field, so the record never holds the display
        // text as if it were a printer's name.
        if (text == PRINTER_DISABLED_STRING)
            text.clear();
        str_to_field(cfg->Printer, text);
    }
}

void codepage_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    if (event == EV_REFRESH) {
        // The record itself is normalised before it is shown, so the box and the record agree and
        // a recognised name matches its spelling in the list.
        str_to_field(cfg->LineCodePage, charset_canonical_name(cfg->LineCodePage));
        dlg_batch_begin(ctrl, dlg);
        dlg_list_clear(ctrl, dlg);
        // The list has no count: it ends at the first index for which charset_list_entry returns
        // null.
        for (int i = 0; const char *name = charset_list_entry(i); i++)
            dlg_list_append(ctrl, dlg, name);
        dlg_batch_end(ctrl, dlg);
        dlg_edit_set(ctrl, dlg, cfg->LineCodePage);
    } else if (event == EV_VALUE_CHANGED) {
        std::string text = dlg_edit_get(ctrl, dlg, sizeof cfg->LineCodePage);
        // The record gets the canonical name while the box keeps the typed text until the next
        // refresh. A name that isn't recognised, such as one still being typed, is stored as it
        // stands.
        str_to_field(cfg->LineCodePage, charset_canonical_name(text.c_str()));
    }
}

// ---- colours ----

struct ColourData {
    // The list box's selection decides which colour the three edit boxes and the button work on;
    // no copy of the index is kept here.
    Control *listbox = nullptr, *redit = nullptr, *gedit = nullptr, *bedit = nullptr;
    Control *button = nullptr;
};

// rgb must point to three bytes in the order red, green, blue, as the rows of cfg->Colours hold
// them.
void show_colour(ColourData *cd, DialogHandle *dlg, const unsigned char *rgb) {
    dlg_edit_set(cd->redit, dlg, str_format("%d", rgb[0]).c_str());
    dlg_edit_set(cd->gedit, dlg, str_format("%d", rgb[1]).c_str());
    dlg_edit_set(cd->bedit, dlg, str_format("%d", rgb[2]).c_str());
}

// Serves the list, the three component boxes and the Modify button. The colour picker takes two
// events: the button's activation opens it, and a later callback on the same button brings the
// answer.
void colour_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *cd = static_cast<ColourData *>(ctrl->generic.data.p);
    if (event == EV_REFRESH) {
        // Only the list box does any work on a refresh. The other controls have nothing of their
        // own to show until a colour is selected.
        if (ctrl == cd->listbox) {
            dlg_batch_begin(ctrl, dlg);
            dlg_list_clear(ctrl, dlg);
            for (const char *name : colour_names)
                dlg_list_append(ctrl, dlg, name);
            dlg_batch_end(ctrl, dlg);
            // The refill leaves no colour chosen, so the numbers of the one selected before must
            // not stay in the boxes.
            dlg_edit_set(cd->redit, dlg, "");
            dlg_edit_set(cd->gedit, dlg, "");
            dlg_edit_set(cd->bedit, dlg, "");
        }
        return;
    }
    int i = dlg_list_selected_index(cd->listbox, dlg);
    // Guards every use of i as an index into cfg->Colours below, both when nothing is selected and
    // when the index is out of range.
    bool have = i >= 0 && i < NUM_COLOURS;
    if (event == EV_SELECTION_CHANGED && ctrl == cd->listbox) {
        if (have)
            show_colour(cd, dlg, cfg->Colours[i]);
    } else if (event == EV_VALUE_CHANGED) {
        // The component is the second index into cfg->Colours: 0 red, 1 green, 2 blue. Any other
        // control gives -1 and stores nothing.
        int component = ctrl == cd->redit ? 0 : ctrl == cd->gedit ? 1 : ctrl == cd->bedit ? 2 : -1;
        if (component >= 0 && have)
            cfg->Colours[i][component] = static_cast<unsigned char>(dlg_parse_int(dlg_edit_get(ctrl, dlg, 80)));
    } else if (event == EV_ACTIVATE && ctrl == cd->button) {
        // Without a selected colour the picker would have no starting value and no place for its
        // answer.
        if (!have) {
            dlg_alert_beep(dlg);
            return;
        }
        // Passes the present colour as the starting value. The result isn't available here; it
        // arrives with EV_CALLBACK.
        dlg_colour_ask(ctrl, dlg, cfg->Colours[i][0], cfg->Colours[i][1], cfg->Colours[i][2]);
    } else if (event == EV_CALLBACK && ctrl == cd->button) {
        int r, g, b;
        // The selection was read again for this event, so the answer goes to the colour selected
        // at this moment. When dlg_colour_answer returns false, the colour stays as it was.
        if (have && dlg_colour_answer(ctrl, dlg, &r, &g, &b)) {
            cfg->Colours[i][0] = static_cast<unsigned char>(r);
            cfg->Colours[i][1] = static_cast<unsigned char>(g);
            cfg->Colours[i][2] = static_cast<unsigned char>(b);
            // Changing the record doesn't change the boxes, so the new components are written to
            // them here.
            show_colour(cd, dlg, cfg->Colours[i]);
        }
    }
}

// ---- character classes ----

struct CharClassData {
    // The button applies the number in editbox to every character selected in listbox.
    Control *listbox = nullptr, *editbox = nullptr, *button = nullptr;
};

// The list shows the class of each of the 128 ASCII characters, and Set writes one class to all
// the selected ones. Typing in the edit box has no effect of its own; its text is read when the
// button is pressed.
void charclass_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *cc = static_cast<CharClassData *>(ctrl->generic.data.p);
    if (event == EV_REFRESH && ctrl == cc->listbox) {
        dlg_batch_begin(ctrl, dlg);
        dlg_list_clear(ctrl, dlg);
        for (int i = 0; i < 128; i++) {
            // Control characters, the space and DEL are shown as a blank. A raw tab (9) in
            // particular would be taken for a column separator in the line built below.
            char ch = i < 33 || i == 127 ? ' ' : char(i);
            // Tabs separate the four columns of the list box. Character 65 with class 2 gives
            // "65", "(0x41)", "A" and "2".
            dlg_list_append(ctrl, dlg, str_format("%d\t(0x%02X)\t%c\t%d", i, i, ch, cfg->Wordness[i]).c_str());
        }
        dlg_batch_end(ctrl, dlg);
    } else if (event == EV_ACTIVATE && ctrl == cc->button) {
        // Parsed as an int and clamped before it is narrowed to short: 40000 becomes 32767 instead
        // of wrapping round to a negative class.
        int n = dlg_parse_int(dlg_edit_get(cc->editbox, dlg, 100));
        // Classes are 16-bit in the record.
        n = std::clamp(n, -32768, 32767);
        // The refresh adds the characters in order from 0, so an entry's index is its character
        // code.
        for (int i = 0; i < 128; i++)
            if (dlg_list_entry_selected(cc->listbox, dlg, i))
                cfg->Wordness[i] = short(n);
        // The class is part of each line's text, so the lines have to be built again to show the
        // change.
        dlg_refresh_controls(cc->listbox, dlg);
    }
}

// ---- SSH ciphers and workarounds ----

// The three ordered algorithm lists: each entry's text, by identifier. The
// control's data is the list's field and this table.
struct PrefText {
    // The number kept in the Config list and attached to the list box entry. It must lie between 0
    // and the table's count - 1, because preflist_handler uses it as an index when it looks for
    // duplicates.
    int id;
    const char *text;
};
struct PrefTable {
    int count;  // entries of the field, each identifier once
    // Points to count entries in any order; pref_text searches them by identifier.
    const PrefText *texts;
};

// The order here doesn't affect the dialog, which shows the entries in the order of the record's
// list. The warning line is an entry like the others, so the user can drag it to set the
// threshold.
constexpr PrefText cipher_texts[] = {
    {CIPHER_CHACHA20, "ChaCha20-Poly1305 (SSH 2 only)"}, {CIPHER_AESGCM, "AES-GCM (SSH 2 only)"},
    {CIPHER_AES, "AES (SSH 2 only)"}, {CIPHER_BLOWFISH, "Blowfish"}, {CIPHER_3DES, "3DES"}, {CIPHER_DES, "DES"},
    {CIPHER_WARN, "-- warn below here --"},
};
// The same scheme for key exchange. The group sizes are part of the text alone; nothing is
// computed from them.
constexpr PrefText kex_texts[] = {
    {KEX_CURVE25519, "ECDH on Curve25519"},
    {KEX_ECDH, "ECDH on the NIST curves"},
    {KEX_DHGEX_SHA256, "DH group exchange with SHA-256"},
    {KEX_DHGROUP16, "DH group 16 (4096-bit) with SHA-512"},
    {KEX_DHGROUP18, "DH group 18 (8192-bit) with SHA-512"},
    {KEX_DHGROUP14_SHA256, "DH group 14 (2048-bit) with SHA-256"},
    {KEX_DHGROUP14_SHA1, "DH group 14 (2048-bit) with SHA-1"},
    {KEX_DHGEX_SHA1, "DH group exchange with SHA-1"},
    {KEX_DHGROUP1, "DH group 1 (1024-bit) with SHA-1"},
    {KEX_WARN, "-- warn below here --"},
};
// RSA appears twice, since the SHA-2 and SHA-1 signature forms have identifiers of their own and
// can be ranked apart.
constexpr PrefText hostkey_texts[] = {
    {HK_ED25519, "Ed25519"}, {HK_ECDSA, "ECDSA"},     {HK_RSA_SHA2, "RSA with SHA-2"}, {HK_RSA_SHA1, "RSA with SHA-1"},
    {HK_DSA, "DSA"},         {HK_WARN, "-- warn below here --"},
};
constexpr PrefTable cipher_table = {CIPHER_MAX, cipher_texts};
constexpr PrefTable kex_table = {KEX_MAX, kex_texts};
constexpr PrefTable hostkey_table = {HK_MAX, hostkey_texts};
// Stops the build when an algorithm is added to an enumeration without a text here, or the other
// way round. Only the counts are compared, so the identifiers in each table have to be kept
// distinct by hand.
static_assert(std::size(cipher_texts) == CIPHER_MAX && std::size(kex_texts) == KEX_MAX &&
              std::size(hostkey_texts) == HK_MAX);

// Returns null for an identifier the table doesn't have; the refresh then leaves that entry out of
// the list box.
const char *pref_text(const PrefTable &t, int id) {
    for (int i = 0; i < t.count; i++)
        if (t.texts[i].id == id)
            return t.texts[i].text;
    return nullptr;
}

// Packs the list's offset in Config and its table into one control's data. The const_cast is
// needed only because CtrlData holds a plain pointer: preflist_handler casts it back to const and
// never writes through it.
CtrlData pref_data(intptr_t field, const PrefTable &t) { return CtrlData{field, const_cast<PrefTable *>(&t)}; }

// One handler for the cipher, key exchange and host key lists. The table gives the texts and the
// length, and the offset gives the field, so nothing here depends on which list it is.
void preflist_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    const PrefTable &t = *static_cast<const PrefTable *>(ctrl->generic.data.p);
    // Points to the first of t.count consecutive ints in the record.
    int *list = cfg_int_at(cfg, ctrl->generic.data.i);
    if (event == EV_REFRESH) {
        dlg_batch_begin(ctrl, dlg);
        dlg_list_clear(ctrl, dlg);
        // The entries are added in order of preference, each with its identifier, so that the
        // order can be read back after a drag.
        for (int i = 0; i < t.count; i++)
            if (const char *text = pref_text(t, list[i]))
                dlg_list_append_id(ctrl, dlg, text, list[i]);
        dlg_batch_end(ctrl, dlg);
    } else if (event == EV_VALUE_CHANGED) {
        // The new order is collected here first, so an early return leaves the record's list
        // untouched instead of half rewritten.
        std::vector<int> ids(size_t(t.count));
        // Marks the identifiers met so far. With three entries, 2, 0, 1 passes, while 2, 0, 2 is
        // refused at its third entry. As there are as many places as identifiers, no duplicate
        // also means none missing.
        std::vector<bool> seen(size_t(t.count), false);
        for (int i = 0; i < t.count; i++) {
            ids[size_t(i)] = dlg_list_id_at(ctrl, dlg, i);
            // Only a permutation of the list may reach the record.
            if (ids[size_t(i)] < 0 || ids[size_t(i)] >= t.count || seen[size_t(ids[size_t(i)])])
                return;
            // Reached only after the range test above, which keeps this index within the vector.
            seen[size_t(ids[size_t(i)])] = true;
        }
        std::copy(ids.begin(), ids.end(), list);
    }
}

// Serves every droplist on the Bugs panel; the control's data holds the offset of the field it
// edits.
void workaround_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    int *field = cfg_int_at(cfg, ctrl->generic.data.i);
    if (event == EV_REFRESH) {
        dlg_list_clear(ctrl, dlg);
        dlg_list_append_id(ctrl, dlg, "Auto", AUTO);
        dlg_list_append_id(ctrl, dlg, "Off", FORCE_OFF);
        dlg_list_append_id(ctrl, dlg, "On", FORCE_ON);
        // The positions follow the order in which the three entries were just added, so the two
        // must be changed together. An unknown value selects nothing, and the record keeps it
        // until the user makes a choice.
        int index = *field == AUTO ? 0 : *field == FORCE_OFF ? 1 : *field == FORCE_ON ? 2 : -1;
        if (index >= 0)
            dlg_list_select_index(ctrl, dlg, index);
    } else if (event == EV_SELECTION_CHANGED) {
        // Without a selection the field falls back on automatic detection. Otherwise the entry's
        // identifier is stored, not its position.
        int i = dlg_list_selected_index(ctrl, dlg);
        *field = i < 0 ? AUTO : dlg_list_id_at(ctrl, dlg, i);
    }
}

// The terminal identity, as xterm numbers its terminal IDs.
void identity_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    int *field = cfg_int_at(cfg, ctrl->generic.data.i);
    // The numbers are what the record holds. The loop below has the number of rows written out, so
    // a new terminal needs a change there as well.
    static const struct {
        const char *name;
        int id;
    } ids[] = {{"VT100", 100}, {"VT102", 102}, {"VT220", 220}, {"VT420", 420}, {"VT520", 520}};
    if (event == EV_REFRESH) {
        dlg_list_clear(ctrl, dlg);
        // Position 1 is the VT102, in step with the 102 used below when nothing is selected.
        // Showing the default doesn't write it to the record.
        int index = 1;  // anything unknown is shown as the default
        for (int i = 0; i < 5; i++) {
            dlg_list_append_id(ctrl, dlg, ids[i].name, ids[i].id);
            if (ids[i].id == *field)
                index = i;
        }
        dlg_list_select_index(ctrl, dlg, index);
    } else if (event == EV_SELECTION_CHANGED) {
        // Stores the terminal's number, for example 220 for the third entry, and not its position
        // in the list.
        int i = dlg_list_selected_index(ctrl, dlg);
        *field = i < 0 ? 102 : dlg_list_id_at(ctrl, dlg, i);
    }
}

// ---- environment and port forwarding ----

struct EnvironData {
    // varbox and valbox are only places to type in; their text reaches the record when the Add
    // button is pressed.
    Control *varbox = nullptr, *valbox = nullptr, *addbutton = nullptr, *rembutton = nullptr;
    Control *listbox = nullptr;
};

// Removes the selected entry from both the list box and the field, beeping when there is none. It
// serves the environment list and the forwarding list, which have the same layout.
void remove_list_entry(Control *listbox, DialogHandle *dlg, char *field, size_t size) {
    int i = dlg_list_selected_index(listbox, dlg);
    // The index from the list box is used on these entries. That holds because fill_list and the
    // Add buttons keep the box and the field in the same order.
    auto entries = config_list_entries(field, size);
    if (i < 0 || size_t(i) >= entries.size()) {
        dlg_alert_beep(dlg);
        return;
    }
    dlg_list_remove(listbox, dlg, i);
    entries.erase(entries.begin() + i);
    // The result needs no check: the list has just become shorter, so it fits in the field it came
    // from.
    config_list_store(field, size, entries);
}

// Rebuilds the list box from the field, one line for each entry. A tab within an entry separates
// the columns.
void fill_list(Control *listbox, DialogHandle *dlg, const char *field, size_t size) {
    dlg_batch_begin(listbox, dlg);
    dlg_list_clear(listbox, dlg);
    for (const std::string &e : config_list_entries(field, size))
        dlg_list_append(listbox, dlg, e.c_str());
    dlg_batch_end(listbox, dlg);
}

// Typing in the two boxes does nothing by itself. Add joins them into one entry, stores it in the
// record and only then shows it; Remove works on the selected line.
void environ_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *ed = static_cast<EnvironData *>(ctrl->generic.data.p);
    if (event == EV_REFRESH && ctrl == ed->listbox) {
        fill_list(ctrl, dlg, cfg->Environment, sizeof cfg->Environment);
    } else if (event == EV_ACTIVATE && ctrl == ed->addbutton) {
        std::string var = dlg_edit_get(ed->varbox, dlg, 1023);
        std::string val = dlg_edit_get(ed->valbox, dlg, 1023);
        // Both parts are required, so a variable with an empty value can't be added.
        if (var.empty() || val.empty()) {
            dlg_alert_beep(dlg);
            return;
        }
        // The tab divides the name from the value in the record and also the two columns of the
        // list box.
        std::string entry = var + "\t" + val;
        // The field has no room set aside for additions: it is unpacked, extended by one entry and
        // packed again.
        auto entries = config_list_entries(cfg->Environment, sizeof cfg->Environment);
        entries.push_back(entry);
        // When the list would become too long, the store leaves the field as it was, and returning
        // here keeps the new entry out of the list box as well.
        if (!config_list_store(cfg->Environment, sizeof cfg->Environment, entries)) {
            dlg_error_box(dlg, "Environment too big");
            return;
        }
        // Added at the end, as in the record, so that the indexes remove_list_entry relies on keep
        // matching.
        dlg_list_append(ed->listbox, dlg, entry.c_str());
        // The boxes are emptied only after success; after an error the typed text stays there to
        // be corrected.
        dlg_edit_set(ed->varbox, dlg, "");
        dlg_edit_set(ed->valbox, dlg, "");
    } else if (event == EV_ACTIVATE && ctrl == ed->rembutton) {
        remove_list_entry(ed->listbox, dlg, cfg->Environment, sizeof cfg->Environment);
    }
}

struct PortFwdData {
    // addbutton turns the contents of sourcebox, destbox and direction into one entry of listbox.
    Control *addbutton = nullptr, *rembutton = nullptr, *listbox = nullptr;
    Control *sourcebox = nullptr, *destbox = nullptr, *direction = nullptr;
};

// Works like environ_handler on cfg->PortForwardings, but each entry begins with a letter for its
// direction.
void portfwd_handler(Control *ctrl, DialogHandle *dlg, Config *cfg, int event) {
    auto *pf = static_cast<PortFwdData *>(ctrl->generic.data.p);
    if (event == EV_REFRESH) {
        // The direction buttons belong to the entry being typed and not to the settings, so a
        // refresh sets them back to the first one, Local.
        if (ctrl == pf->listbox)
            fill_list(ctrl, dlg, cfg->PortForwardings, sizeof cfg->PortForwardings);
        else if (ctrl == pf->direction)
            dlg_radio_set(ctrl, dlg, 0);
    } else if (event == EV_ACTIVATE && ctrl == pf->addbutton) {
        int dir = dlg_radio_get(pf->direction, dlg);
        // The letter that begins the stored entry. Position 1 is remote and 2 dynamic; everything
        // else, including no button at all, counts as local.
        char kind = dir == 1 ? 'R' : dir == 2 ? 'D' : 'L';
        std::string src = dlg_edit_get(pf->sourcebox, dlg, 1023);
        if (src.empty()) {
            dlg_error_box(dlg, "You need to specify a source port number");
            return;
        }
        // A local forwarding of port 8080 to web:80 is stored as "L8080", a tab and "web:80"; a
        // dynamic one on port 1080 is just "D1080".
        std::string entry = std::string(1, kind) + src;
        // A dynamic forwarding has no fixed destination, so its entry gets no tab, and text in the
        // destination box is ignored.
        if (kind != 'D') {
            std::string dst = dlg_edit_get(pf->destbox, dlg, 1023);
            // Only the presence of a colon is tested here; the host and port around it are taken
            // as typed.
            if (dst.empty() || dst.find(':') == std::string::npos) {
                dlg_error_box(dlg, "You need to specify a destination address\n"
                                   "in the form \"host.name:port\"");
                return;
            }
            entry += "\t" + dst;
        }
        auto entries = config_list_entries(cfg->PortForwardings, sizeof cfg->PortForwardings);
        entries.push_back(entry);
        // On failure the field is unchanged and the list box must stay so too, hence the return
        // before the append.
        if (!config_list_store(cfg->PortForwardings, sizeof cfg->PortForwardings, entries)) {
            dlg_error_box(dlg, "Too many forwardings");
            return;
        }
        // Goes to the end of the box, as it did in the record, which keeps their indexes equal for
        // a later removal.
        dlg_list_append(pf->listbox, dlg, entry.c_str());
        // Reached only once the entry is stored, so an error never costs the user the typed text.
        // The direction is left as chosen for the next entry.
        dlg_edit_set(pf->sourcebox, dlg, "");
        dlg_edit_set(pf->destbox, dlg, "");
    } else if (event == EV_ACTIVATE && ctrl == pf->rembutton) {
        remove_list_entry(pf->listbox, dlg, cfg->PortForwardings, sizeof cfg->PortForwardings);
    }
}

// File-type filters: pairs of description and pattern, ended by an empty one.
constexpr char key_file_filter[] = "Ravok Private Key Files (*.rvk)\0*.rvk\0All Files (*.*)\0*\0";

// Supplies the standard handler for a box tied to one field. The field's integer may also carry
// CHECKBOX_INVERT, as it does for the separate icon title.
Control *checkbox(ControlSet *s, const char *label, char key, const char *help, CtrlData field) {
    return ctrlset_add_checkbox(s, label, key, help, std_checkbox_handler, field);
}

// ---- the panels ----

void session_panels(ControlBox *b, std::vector<std::string> *sessions, bool mid, int protocol) {
    ControlSet *s = ctrlbox_get_set(b, "", "", nullptr);
    // Columns count from 0, so Open and Cancel, placed in 3 and 4, stand at the right-hand end of
    // the row.
    ctrlset_columns(s, 5, {20, 20, 20, 20, 20});
    // Allocated from the control box and not on the stack, because the handlers use it long after
    // this function has returned.
    auto *ss = ctrlbox_alloc<SessionSaver>(b);
    ss->sessions = sessions;
    ss->midsession = mid;
    // The same button opens a session or applies changes to a running one. Label and shortcut
    // differ, but open_session serves both and goes by the midsession flag.
    ss->okbutton = ctrlset_add_button(s, mid ? "Apply" : "Open", mid ? 'a' : 'o', nullptr,
                                      sessionsaver_handler, ctrl_ptr(ss));
    ss->okbutton->button.is_default = true;
    ss->okbutton->generic.columns = 3;
    ss->cancelbutton = ctrlset_add_button(s, "Cancel", 'c', nullptr, sessionsaver_handler, ctrl_ptr(ss));
    ss->cancelbutton->button.is_cancel = true;
    ss->cancelbutton->generic.columns = 4;

    ctrlbox_set_title(b, "Session", str_format("Basic options for your %s session", appname).c_str());
    // A running session already has its host and protocol, so these controls and the saved
    // sessions are left out. Their SessionSaver pointers stay null.
    if (!mid) {
        s = ctrlbox_get_set(b, "Session", "hostport", "Specify your connection by host name or IP address");
        ctrlset_columns(s, 2, {75, 25});
        auto *hp = ctrlbox_alloc<HostPort>(b);
        hp->host = ctrlset_add_editbox(s, "Host Name (or IP address)", 'n', 100, "session.hostname",
                                       std_editbox_handler, TEXT_FIELD(HostName));
        hp->host->generic.columns = 0;
        // Has its own handler, which shows an empty box for the local shell and otherwise passes
        // on to the standard one.
        hp->port = ctrlset_add_editbox(s, "Port", 'p', 100, "session.hostname", port_editbox_handler,
                                       CFG_FIELD(PortNumber), EDIT_INT);
        hp->port->generic.columns = 1;
        ctrlset_columns(s, 1);
        // Gets the same HostPort as its data, so that protocol_handler can reach the port box.
        // hp->port must therefore be set by the time an event arrives.
        Control *c = ctrlset_add_radio(s, "Protocol:", 0, have_ssh ? 4 : 3, "session.hostname",
                                       protocol_handler, ctrl_ptr(hp),
                                       {{"Cygwin", 0, PROTOCOL_VASHEL},
                                        {"Raw", 'r', PROTOCOL_RAW},
                                        {"Telnet", 't', PROTOCOL_TELNET},
                                        {"Rlogin", 'i', PROTOCOL_RLOGIN}});
        if (have_ssh)
            ctrl_radio_append(c, {{"SSH", 's', PROTOCOL_SSH}});

        s = ctrlbox_get_set(b, "Session", "savedsessions", "Load, save or delete a stored session");
        ctrlset_columns(s, 2, {75, 25});
        // Edits the dialog's name buffer and not a Config field, so it has the session handler and
        // no field size.
        ss->editbox = ctrlset_add_editbox(s, "Saved Sessions", 'e', 100, "session.saved",
                                          sessionsaver_handler, ctrl_ptr(ss), 0);
        ss->editbox->generic.columns = 0;
        // Closing the columns and opening them again starts a new row: the Load button then lines
        // up with the list box and not with the name box above it.
        ctrlset_columns(s, 1);
        ctrlset_columns(s, 2, {75, 25});
        ss->listbox = ctrlset_add_listbox(s, nullptr, 0, "session.saved", sessionsaver_handler, ctrl_ptr(ss));
        ss->listbox->generic.columns = 0;
        ss->listbox->listbox.height = 7;
        ss->loadbutton = ctrlset_add_button(s, "Load", 'l', "session.saved", sessionsaver_handler, ctrl_ptr(ss));
        ss->loadbutton->generic.columns = 1;
        ss->savebutton = ctrlset_add_button(s, "Save", 'v', "session.saved", sessionsaver_handler, ctrl_ptr(ss));
        ss->savebutton->generic.columns = 1;
        ss->delbutton = ctrlset_add_button(s, "Delete", 'd', "session.saved", sessionsaver_handler, ctrl_ptr(ss));
        ss->delbutton->generic.columns = 1;
        // Back to a single column, so that whatever is added to this set next takes the full
        // width.
        ctrlset_columns(s, 1);
    }
    s = ctrlbox_get_set(b, "Session", "otheropts", nullptr);
    ctrlset_add_radio(s, "Close window on exit:", 'w', 4, "session.coe", dlg_stdradiobutton_handler,
                      CFG_FIELD(CloseOnExit),
                      {{"Always", 0, COE_ALWAYS}, {"Never", 0, COE_NEVER}, {"Only on clean exit", 0, COE_NORMAL}});

    // Before a session starts any protocol may still be chosen, so the SSH options are shown.
    // Mid-session the protocol is known: a running Telnet session gets no packet logging options.
    bool ssh_only = mid ? protocol == PROTOCOL_SSH : have_ssh;
    ctrlbox_set_title(b, "Session/Logging", "Options controlling session logging");
    s = ctrlbox_get_set(b, "Session/Logging", "main", nullptr);
    Control *c = ctrlset_add_radio(s, "Session logging:", 0, 1, "logging.main", dlg_stdradiobutton_handler,
                                   CFG_FIELD(LogType),
                                   {{"Logging turned off completely", 't', LGTYP_NONE},
                                    {"Log printable output only", 'p', LGTYP_ASCII},
                                    {"Log all session output", 'l', LGTYP_DEBUG}});
    // Appended separately because the button depends on ssh_only, while the list above is fixed.
    if (ssh_only)
        ctrl_radio_append(c, {{"Log SSH packet data", 's', LGTYP_PACKETS}});
    ctrlset_add_filesel(s, "Log file name:", 'f', nullptr, true, "Select session log file name",
                        "logging.filename", std_filesel_handler, CFG_FIELD(LogFileName));
    ctrlset_add_text(s, "(Log file name can contain &Y, &M, &D for date, &T for time, and &H for host name)",
                     "logging.filename");
    // The last number of each button is the value stored in LogFileClash, not a position; -1 is a
    // proper choice here.
    ctrlset_add_radio(s, "What to do if the log file already exists:", 'e', 1, "logging.exists",
                      dlg_stdradiobutton_handler, CFG_FIELD(LogFileClash),
                      {{"Always overwrite it", 0, 1}, {"Always append to the end of it", 0, 0},
                       {"Ask the user every time", 0, -1}});
    if (ssh_only) {
        s = ctrlbox_get_set(b, "Session/Logging", "ssh", "Options specific to SSH packet logging");
        checkbox(s, "Omit known password fields", 'k', "logging.ssh.omitpassword", CFG_FIELD(SSHLogOmitPasswords));
        checkbox(s, "Omit session data", 'd', "logging.ssh.omitdata", CFG_FIELD(SSHLogOmitData));
    }
}

// Takes no mid-session flag: all of these options are offered both before and during a session.
void terminal_panels(ControlBox *b) {
    ctrlbox_set_title(b, "Terminal", "Options controlling the terminal emulation");
    ControlSet *s = ctrlbox_get_set(b, "Terminal", "general", "Set various terminal options");
    // The character after the label is the shortcut. No two controls of a panel may share one, and
    // a, c and o are taken by the Apply, Cancel and Open buttons.
    checkbox(s, "Auto wrap mode initially on", 'w', "terminal.autowrap", CFG_FIELD(AutoWrapMode));
    checkbox(s, "DEC Origin Mode initially on", 'd', "terminal.decom", CFG_FIELD(DECOriginMode));
    checkbox(s, "Implicit CR in every LF", 'r', "terminal.lfhascr", CFG_FIELD(LFImpliesCR));
    checkbox(s, "Use background colour to erase screen", 'e', "terminal.bce", CFG_FIELD(BCE));
    checkbox(s, "Enable blinking text", 'n', "terminal.blink", CFG_FIELD(BlinkText));
    ctrlset_add_editbox(s, "Answerback to ^E:", 's', 100, "terminal.answerback", std_editbox_handler,
                        TEXT_FIELD(Answerback));
    // Needs a handler of its own because the list shows names while the field holds terminal
    // numbers.
    ctrlset_add_droplist(s, "Terminal identity (answers and functions):", 'i', 30, "terminal.identity",
                         identity_handler, CFG_FIELD(TermIdentity));
    s = ctrlbox_get_set(b, "Terminal", "ldisc", "Line discipline options");
    ctrlset_add_radio(s, "Local echo:", 'l', 3, "terminal.localecho", dlg_stdradiobutton_handler,
                      CFG_FIELD(LocalEcho), {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});
    ctrlset_add_radio(s, "Local line editing:", 't', 3, "terminal.localedit", dlg_stdradiobutton_handler,
                      CFG_FIELD(LocalEdit), {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});
    s = ctrlbox_get_set(b, "Terminal", "printing", "Remote-controlled printing");
    // printer_handler works on cfg->Printer directly and takes the size from the field itself, so
    // 0 is passed where a text field would give its size.
    ctrlset_add_combobox(s, "Printer to send ANSI printer output to:", 'p', 100, "terminal.printing",
                         printer_handler, CFG_FIELD(Printer), 0);

    ctrlbox_set_title(b, "Terminal/Keyboard", "Options controlling the effects of keys");
    s = ctrlbox_get_set(b, "Terminal/Keyboard", "mappings", "Change the sequences sent by:");
    // A yes-or-no setting shown as two named choices; the buttons store 0 and 1.
    ctrlset_add_radio(s, "The Backspace key", 'b', 2, "keyboard.backspace", dlg_stdradiobutton_handler,
                      CFG_FIELD(BackspaceIsDelete), {{"Control-H", 0, 0}, {"Control-? (127)", 0, 1}});
    ctrlset_add_radio(s, "The Home and End keys", 'e', 2, "keyboard.homeend", dlg_stdradiobutton_handler,
                      CFG_FIELD(RXVTHomeEnd), {{"Standard", 0, 0}, {"rxvt", 0, 1}});
    // The field holds one of six numbers from 0 to 5 and isn't a flag for Linux keys, so testing
    // it for non-zero would lump five layouts together.
    ctrlset_add_radio(s, "The Function keys and keypad", 'f', 3, "keyboard.funkeys", dlg_stdradiobutton_handler,
                      CFG_FIELD(LinuxFunctionKeys),
                      {{"ESC[n~", 0, 0}, {"Linux", 0, 1}, {"Xterm R6", 0, 2}, {"VT400", 0, 3},
                       {"VT100+", 0, 4}, {"SCO", 0, 5}});
    checkbox(s, "Modifier codes on cursor and function keys (Ctrl+Left as ESC[1;5D)", 'm',
             "keyboard.modifiers", CFG_FIELD(XtermModifierKeys));
    s = ctrlbox_get_set(b, "Terminal/Keyboard", "appkeypad", "Application keypad settings:");
    // Asks for three columns although it has two buttons, the same as the keypad choice below,
    // which has three.
    ctrlset_add_radio(s, "Initial state of cursor keys:", 'r', 3, "keyboard.appcursor", dlg_stdradiobutton_handler,
                      CFG_FIELD(ApplicationCursorKeys), {{"Normal", 0, 0}, {"Application", 0, 1}});
    // The data names one field, but keypad_handler reads and writes two, NetHackKeypad and
    // ApplicationKeypad.
    ctrlset_add_radio(s, "Initial state of numeric keypad:", 'n', 3, "keyboard.appkeypad", keypad_handler,
                      CFG_FIELD(ApplicationKeypad), {{"Normal", 0, 0}, {"Application", 0, 1}, {"NetHack", 0, 2}});

    ctrlbox_set_title(b, "Terminal/Bell", "Options controlling the terminal bell");
    s = ctrlbox_get_set(b, "Terminal/Bell", "style", "Set the style of bell");
    ctrlset_add_radio(s, "Action to happen when a bell occurs:", 'b', 1, "bell.style", dlg_stdradiobutton_handler,
                      CFG_FIELD(Beep),
                      {{"None (bell disabled)", 0, BELL_DISABLED},
                       {"Make default system alert sound", 0, BELL_DEFAULT},
                       {"Visual bell (flash window)", 0, BELL_VISUAL}});
    s = ctrlbox_get_set(b, "Terminal/Bell", "overload", "Control the bell overload behaviour");
    checkbox(s, "Bell is temporarily disabled when over-used", 'd', "bell.overload", CFG_FIELD(BellOverload));
    ctrlset_add_editbox(s, "Over-use means this many bells...", 'm', 20, "bell.overload", std_editbox_handler,
                        CFG_FIELD(BellOverloadN), EDIT_INT);
    ctrlset_add_editbox(s, "... in this many seconds", 't', 20, "bell.overload", std_editbox_handler,
                        CFG_FIELD(BellOverloadT), EDIT_FIXED_1000);
    ctrlset_add_text(s, "The bell is re-enabled after a few seconds of silence.", "bell.overload");
    ctrlset_add_editbox(s, "Seconds of silence required", 's', 20, "bell.overload", std_editbox_handler,
                        CFG_FIELD(BellOverloadS), EDIT_FIXED_1000);

    ctrlbox_set_title(b, "Terminal/Features", "Enabling and disabling advanced terminal features");
    s = ctrlbox_get_set(b, "Terminal/Features", "main", nullptr);
    // The boxes of this panel with a label in "Disable" set their field when ticked, so an
    // unticked box leaves the feature on.
    checkbox(s, "Disable application cursor keys mode", 'u', "features.application", CFG_FIELD(NoApplicationCursors));
    checkbox(s, "Disable application keypad mode", 'k', "features.application", CFG_FIELD(NoApplicationKeys));
    checkbox(s, "Disable xterm-style mouse reporting", 'x', "features.mouse", CFG_FIELD(NoMouseReporting));
    checkbox(s, "Disable remote-controlled terminal resizing", 's', "features.resize", CFG_FIELD(NoRemoteResize));
    checkbox(s, "Disable switching to alternate terminal screen", 'w', "features.altscreen", CFG_FIELD(NoAltScreen));
    checkbox(s, "Disable remote-controlled window title changing", 't', "features.retitle", CFG_FIELD(NoRemoteWinTitle));
    checkbox(s, "Disable remote window title querying (SECURITY)", 'q', "features.qtitle", CFG_FIELD(NoRemoteQTitle));
    checkbox(s, "Disable remote-controlled character set configuration", 'r', "features.charset", CFG_FIELD(NoRemoteCharset));
    // Works the other way round from the boxes above: a tick here permits something instead of
    // forbidding it.
    checkbox(s, "Allow the remote side to set the clipboard (it can never read it)", 'l', "features.clipboard",
             CFG_FIELD(RemoteClipboard));
}

void window_panels(ControlBox *b) {
    ctrlbox_set_title(b, "Window", str_format("Options controlling %s's window", appname).c_str());
    ControlSet *s = ctrlbox_get_set(b, "Window", "size", "Set the size of the window");
    ctrlset_columns(s, 2, {50, 50});
    // Rows, columns and the scrollback length share size_editbox_handler, which clamps the record
    // after each change.
    Control *c = ctrlset_add_editbox(s, "Rows", 'r', 100, "window.size", size_editbox_handler,
                                     CFG_FIELD(TermHeight), EDIT_INT);
    c->generic.columns = 0;
    c = ctrlset_add_editbox(s, "Columns", 'm', 100, "window.size", size_editbox_handler,
                            CFG_FIELD(TermWidth), EDIT_INT);
    c->generic.columns = 1;
    ctrlset_columns(s, 1);
    s = ctrlbox_get_set(b, "Window", "scrollback", "Control the scrollback in the window");
    // With the standard handler a typed number would reach the record unclamped.
    ctrlset_add_editbox(s, "Lines of scrollback", 's', 50, "window.scrollback", size_editbox_handler,
                        CFG_FIELD(ScrollbackLines), EDIT_INT);
    checkbox(s, "Display scrollbar", 'd', "window.scrollback", CFG_FIELD(ScrollBar));
    checkbox(s, "Reset scrollback on keypress", 'k', "window.scrollback", CFG_FIELD(ScrollOnKey));
    checkbox(s, "Reset scrollback on display activity", 'p', "window.scrollback", CFG_FIELD(ScrollOnDisp));
    checkbox(s, "Push erased text into scrollback", 'e', "window.erased", CFG_FIELD(EraseToScrollback));

    ctrlbox_set_title(b, "Window/Appearance", str_format("Configure the appearance of %s's window", appname).c_str());
    s = ctrlbox_get_set(b, "Window/Appearance", "cursor", "Adjust the use of the cursor");
    ctrlset_add_radio(s, "Cursor appearance:", 0, 3, "appearance.cursor", dlg_stdradiobutton_handler,
                      CFG_FIELD(CurType), {{"Block", 'l', 0}, {"Underline", 'u', 1}, {"Vertical line", 'v', 2}});
    checkbox(s, "Cursor blinks", 'b', "appearance.cursor", CFG_FIELD(BlinkCur));
    s = ctrlbox_get_set(b, "Window/Appearance", "font", "Font settings");
    ctrlset_add_fontsel(s, "Font used in the terminal window", 'n', "appearance.font", std_fontsel_handler,
                        CFG_FIELD(Font));
    s = ctrlbox_get_set(b, "Window/Appearance", "mouse", "Adjust the use of the mouse pointer");
    checkbox(s, "Hide mouse pointer when typing in window", 'p', "appearance.hidemouse", CFG_FIELD(HideMousePtr));
    s = ctrlbox_get_set(b, "Window/Appearance", "border", "Adjust the window border");
    // A shortcut of 0 means that the control has none.
    ctrlset_add_editbox(s, "Gap between text and window edge:", 0, 20, "appearance.border", std_editbox_handler,
                        CFG_FIELD(WindowBorder), EDIT_INT);

    ctrlbox_set_title(b, "Window/Behaviour", str_format("Configure the behaviour of %s's window", appname).c_str());
    s = ctrlbox_get_set(b, "Window/Behaviour", "title", "Adjust the behaviour of the window title");
    ctrlset_add_editbox(s, "Window title:", 't', 100, "appearance.title", std_editbox_handler, TEXT_FIELD(WinTitle));
    // The field has the opposite sense to the label, so the invert flag is added to its offset: a
    // tick clears WinNameAlways.
    checkbox(s, "Separate window and icon titles", 'i', "appearance.title",
             ctrl_int(CFG_FIELD(WinNameAlways).i | CHECKBOX_INVERT));
    s = ctrlbox_get_set(b, "Window/Behaviour", "main", nullptr);
    checkbox(s, "Warn before closing window", 'w', "behaviour.closewarn", CFG_FIELD(WarnOnClose));
    checkbox(s, "Ask before pasting text of more than one line", 'k', "behaviour.pasteconfirm",
             CFG_FIELD(PasteConfirm));

    ctrlbox_set_title(b, "Window/Translation", "Options controlling character set translation");
    s = ctrlbox_get_set(b, "Window/Translation", "trans", "Character set translation on received data");
    // codepage_handler both fills the list and normalises the name, so the standard edit box
    // handler can't take its place.
    ctrlset_add_combobox(s, "Received data assumed to be in which character set:", 'r', 100,
                         "translation.codepage", codepage_handler, CFG_FIELD(LineCodePage), 0);
    s = ctrlbox_get_set(b, "Window/Translation", "linedraw",
                        str_format("Adjust how %s handles line drawing characters", appname).c_str());
    // The numbers 4 and 3 are the values stored in FontVTMode. A record with another value has no
    // button here.
    ctrlset_add_radio(s, "Handling of line drawing characters:", 0, 1, "translation.linedraw",
                      dlg_stdradiobutton_handler, CFG_FIELD(FontVTMode),
                      {{"Use Unicode line drawing code points", 'u', 4},
                       {"Poor man's line drawing (+, - and |)", 'p', 3}});
    checkbox(s, "Copy and paste line drawing characters as lqqqk", 'd', "selection.linedraw", CFG_FIELD(RawCNP));

    ctrlbox_set_title(b, "Window/Selection", "Options controlling copy and paste");
    s = ctrlbox_get_set(b, "Window/Selection", "mouse", "Control use of mouse");
    checkbox(s, "Shift overrides application's use of mouse", 'p', "selection.shiftdrag", CFG_FIELD(MouseOverride));
    ctrlset_add_radio(s, "Default selection mode (Alt+drag does the other one):", 0, 2, "selection.rect",
                      dlg_stdradiobutton_handler, CFG_FIELD(RectSelect),
                      {{"Normal", 'n', 0}, {"Rectangular block", 'r', 1}});
    s = ctrlbox_get_set(b, "Window/Selection", "charclass", "Control the select-one-word-at-a-time mode");
    auto *cc = ctrlbox_alloc<CharClassData>(b);
    cc->listbox = ctrlset_add_listbox(s, "Character classes:", 'e', "selection.charclasses", charclass_handler,
                                      ctrl_ptr(cc));
    // Several characters can be selected at once; charclass_handler asks about each entry and
    // gives them all the same class.
    cc->listbox->listbox.multisel = true;
    // Matches the three tabs in each line built by charclass_handler: decimal code, hexadecimal
    // code, character and class. The percentages below need one number per column and add up to
    // 100.
    cc->listbox->listbox.ncols = 4;
    cc->listbox->listbox.col_percents = {15, 25, 20, 40};
    // Opened after the list box, which keeps the full width, so that the edit box and the Set
    // button share one row beneath it.
    ctrlset_columns(s, 2, {67, 33});
    cc->editbox = ctrlset_add_editbox(s, "Set to class", 't', 50, "selection.charclasses", charclass_handler,
                                      ctrl_ptr(cc), 0);
    cc->editbox->generic.columns = 0;
    cc->button = ctrlset_add_button(s, "Set", 's', "selection.charclasses", charclass_handler, ctrl_ptr(cc));
    cc->button->generic.columns = 1;
    ctrlset_columns(s, 1);

    ctrlbox_set_title(b, "Window/Colours", "Options controlling use of colours");
    s = ctrlbox_get_set(b, "Window/Colours", "general", "General options for colour usage");
    checkbox(s, "Bolded text is a different colour", 'b', "colours.bold", CFG_FIELD(BoldAsColour));
    s = ctrlbox_get_set(b, "Window/Colours", "adjust",
                        str_format("Adjust the precise colours %s displays", appname).c_str());
    ctrlset_add_text(s, "Select a colour from the list, and then click the Modify button to change its appearance.",
                     "colours.config");
    ctrlset_columns(s, 2, {67, 33});
    // All five controls below carry this one struct as their data; each must be assigned to its
    // member, as colour_handler recognises them by pointer.
    auto *cd = ctrlbox_alloc<ColourData>(b);
    cd->listbox = ctrlset_add_listbox(s, "Select a colour to adjust:", 'u', "colours.config", colour_handler,
                                      ctrl_ptr(cd));
    cd->listbox->generic.columns = 0;
    cd->listbox->listbox.height = 7;
    // The heading, the three component boxes and the button all go into column 1 and so stack up
    // beside the list box in column 0.
    c = ctrlset_add_text(s, "RGB value:", "colours.config");
    c->generic.columns = 1;
    // The component boxes don't name a Config field, since the colour they edit changes with the
    // list box's selection.
    cd->redit = ctrlset_add_editbox(s, "Red", 'r', 50, "colours.config", colour_handler, ctrl_ptr(cd), 0);
    cd->redit->generic.columns = 1;
    cd->gedit = ctrlset_add_editbox(s, "Green", 'n', 50, "colours.config", colour_handler, ctrl_ptr(cd), 0);
    cd->gedit->generic.columns = 1;
    cd->bedit = ctrlset_add_editbox(s, "Blue", 'e', 50, "colours.config", colour_handler, ctrl_ptr(cd), 0);
    cd->bedit->generic.columns = 1;
    cd->button = ctrlset_add_button(s, "Modify", 'm', "colours.config", colour_handler, ctrl_ptr(cd));
    cd->button->generic.columns = 1;
    ctrlset_columns(s, 1);
}

// Mid-session most of these panels are left out. What remains is the keepalive interval and, for a
// running Telnet session, two keyboard options.
void connection_panels(ControlBox *b, bool mid, int protocol) {
    ctrlbox_set_title(b, "Connection", "Options controlling the connection");
    ControlSet *s;
    // These values are sent to the server while a session is being set up, so they are offered
    // only beforehand.
    if (!mid) {
        s = ctrlbox_get_set(b, "Connection", "data", "Data to send to the server");
        ctrlset_add_editbox(s, "Terminal-type string", 't', 50, "connection.termtype", std_editbox_handler,
                            TEXT_FIELD(TerminalType));
        ctrlset_add_editbox(s, "Terminal speeds", 's', 50, "connection.termspeed", std_editbox_handler,
                            TEXT_FIELD(TerminalSpeed));
        ctrlset_add_editbox(s, "Auto-login username", 'u', 50, "connection.username", std_editbox_handler,
                            TEXT_FIELD(UserName));
        ctrlset_add_text(s, "Environment variables:", "telnet.environ");
        ctrlset_columns(s, 2, {80, 20});
        auto *ed = ctrlbox_alloc<EnvironData>(b);
        // The Variable and Value boxes use environ_handler, which ignores their changes and reads
        // them when Add is pressed.
        ed->varbox = ctrlset_add_editbox(s, "Variable", 'v', 60, "telnet.environ", environ_handler, ctrl_ptr(ed), 0);
        ed->varbox->generic.columns = 0;
        ed->valbox = ctrlset_add_editbox(s, "Value", 'l', 60, "telnet.environ", environ_handler, ctrl_ptr(ed), 0);
        ed->valbox->generic.columns = 0;
        ed->addbutton = ctrlset_add_button(s, "Add", 'd', "telnet.environ", environ_handler, ctrl_ptr(ed));
        ed->addbutton->generic.columns = 1;
        ed->rembutton = ctrlset_add_button(s, "Remove", 'r', "telnet.environ", environ_handler, ctrl_ptr(ed));
        ed->rembutton->generic.columns = 1;
        ctrlset_columns(s, 1);
        // Created after the columns have been closed, so it spans the whole width beneath the
        // boxes and buttons.
        ed->listbox = ctrlset_add_listbox(s, nullptr, 0, "telnet.environ", environ_handler, ctrl_ptr(ed));
        ed->listbox->listbox.height = 3;
        // Two columns for the name and the value, which each entry separates by a tab.
        ed->listbox->listbox.ncols = 2;
        ed->listbox->listbox.col_percents = {30, 70};
    }
    // Outside the surrounding tests for mid, so the interval can also be changed while a session
    // runs.
    s = ctrlbox_get_set(b, "Connection", "keepalive", "Sending of null packets to keep session active");
    ctrlset_add_editbox(s, "Seconds between keepalives (0 to turn off)", 'k', 20, "connection.keepalive",
                        std_editbox_handler, CFG_FIELD(PingInterval), EDIT_INT);
    if (!mid) {
        s = ctrlbox_get_set(b, "Connection", "tcp", "Low-level TCP connection options");
        checkbox(s, "Disable Nagle's algorithm (TCP_NODELAY option)", 'n', "connection.nodelay", CFG_FIELD(TCPNoDelay));
        checkbox(s, "Enable TCP keepalives (SO_KEEPALIVE option)", 'p', "connection.tcpkeepalive",
                 CFG_FIELD(TCPKeepalives));

        ctrlbox_set_title(b, "Connection/Proxy", "Options controlling proxy usage");
        s = ctrlbox_get_set(b, "Connection/Proxy", "basics", nullptr);
        ctrlset_add_radio(s, "Proxy type:", 't', 3, "proxy.type", dlg_stdradiobutton_handler, CFG_FIELD(ProxyMethod),
                          {{"None", 0, PROXY_NONE}, {"SOCKS 4", 0, PROXY_SOCKS4}, {"SOCKS 5", 0, PROXY_SOCKS5},
                           {"HTTP", 0, PROXY_HTTP}, {"Telnet", 0, PROXY_TELNET}});
        ctrlset_columns(s, 2, {80, 20});
        Control *c = ctrlset_add_editbox(s, "Proxy hostname", 'y', 100, "proxy.main", std_editbox_handler,
                                         TEXT_FIELD(ProxyHost));
        c->generic.columns = 0;
        c = ctrlset_add_editbox(s, "Port", 'p', 100, "proxy.main", std_editbox_handler, CFG_FIELD(ProxyPort), EDIT_INT);
        c->generic.columns = 1;
        ctrlset_columns(s, 1);
        ctrlset_add_editbox(s, "Exclude Hosts/IPs", 'e', 100, "proxy.exclude", std_editbox_handler,
                            TEXT_FIELD(ProxyExcludeList));
        checkbox(s, "Consider proxying local host connections", 'x', "proxy.exclude", CFG_FIELD(ProxyLocalhost));
        // The buttons read No, Auto, Yes, while the values stored are the FORCE_OFF, AUTO and
        // FORCE_ON constants, so their order is only a matter of display.
        ctrlset_add_radio(s, "Do DNS name lookup at proxy end:", 'd', 3, "proxy.dns", dlg_stdradiobutton_handler,
                          CFG_FIELD(ProxyDNS), {{"No", 0, FORCE_OFF}, {"Auto", 0, AUTO}, {"Yes", 0, FORCE_ON}});
        ctrlset_add_editbox(s, "Username", 'u', 60, "proxy.auth", std_editbox_handler, TEXT_FIELD(ProxyUsername));
        c = ctrlset_add_editbox(s, "Password", 'w', 60, "proxy.auth", std_editbox_handler, TEXT_FIELD(ProxyPassword));
        // Masking affects only what the box shows. The record holds the password as plain text,
        // which is why open_session wipes its scratch copy.
        c->editbox.masked = true;
        ctrlset_add_editbox(s, "Telnet command", 'm', 100, "proxy.command", std_editbox_handler,
                            TEXT_FIELD(ProxyTelnetCommand));
    }

    // Before a session the panel is always there, as Telnet may still be chosen; mid-session it
    // appears only when Telnet is in use.
    if (!mid || protocol == PROTOCOL_TELNET) {
        ctrlbox_set_title(b, "Connection/Telnet", "Options controlling Telnet connections");
        s = ctrlbox_get_set(b, "Connection/Telnet", "protocol", "Telnet protocol adjustments");
        // These two govern the negotiation with the server, so they are left out once the session
        // is running. The keyboard options below can still be changed.
        if (!mid) {
            ctrlset_add_radio(s, "Handling of OLD_ENVIRON ambiguity:", 0, 2, "telnet.oldenviron",
                              dlg_stdradiobutton_handler, CFG_FIELD(RFCEnviron),
                              {{"BSD (commonplace)", 'b', 0}, {"RFC 1408 (unusual)", 'f', 1}});
            // Passive comes first on the panel but is stored as 1; the value counts, not the
            // place.
            ctrlset_add_radio(s, "Telnet negotiation mode:", 't', 2, "telnet.passive", dlg_stdradiobutton_handler,
                              CFG_FIELD(PassiveTelnet), {{"Passive", 0, 1}, {"Active", 0, 0}});
        }
        checkbox(s, "Keyboard sends Telnet special commands", 'k', "telnet.specialkeys", CFG_FIELD(TelnetKey));
        checkbox(s, "Return key sends Telnet New Line instead of ^M", 'm', "telnet.newline", CFG_FIELD(TelnetRet));
    }
    // Everything from here on is offered only before a session starts. A panel that should be
    // available mid-session has to be added above this line.
    if (mid)
        return;

    ctrlbox_set_title(b, "Connection/Rlogin", "Options controlling Rlogin connections");
    s = ctrlbox_get_set(b, "Connection/Rlogin", "data", "Data to send to the server");
    ctrlset_add_editbox(s, "Local username:", 'l', 50, "rlogin.localuser", std_editbox_handler,
                        TEXT_FIELD(LocalUserName));

    if (!have_ssh)
        return;
    ctrlbox_set_title(b, "Connection/SSH", "Options controlling SSH connections");
    s = ctrlbox_get_set(b, "Connection/SSH", "data", "Data to send to the server");
    ctrlset_add_editbox(s, "Remote command:", 'r', 100, "ssh.command", std_editbox_handler, TEXT_FIELD(RemoteCommand));
    s = ctrlbox_get_set(b, "Connection/SSH", "protocol", "Protocol options");
    checkbox(s, "Don't allocate a pseudo-terminal", 'p', "ssh.nopty", CFG_FIELD(NoPTY));
    checkbox(s, "Don't start a shell or command at all", 'n', "ssh.noshell", CFG_FIELD(SshNoShell));
    checkbox(s, "Enable compression", 'e', "ssh.compress", CFG_FIELD(Compression));
    // The stored value runs from 0, version 1 only, to 3, version 2 only. The two in between state
    // a preference.
    ctrlset_add_radio(s, "Preferred SSH protocol version:", 0, 4, "ssh.protocol", dlg_stdradiobutton_handler,
                      CFG_FIELD(SshProt), {{"1 only", 'l', 0}, {"1", '1', 1}, {"2", '2', 2}, {"2 only", 'y', 3}});
    s = ctrlbox_get_set(b, "Connection/SSH", "encryption", "Encryption options");
    // The control's data is the offset of the list and its table of texts, which is all
    // preflist_handler needs to serve this list.
    Control *c = ctrlset_add_draglist(s, "Encryption cipher selection policy:", 's', "ssh.ciphers", preflist_handler,
                                      pref_data(offsetof(Config, CipherList), cipher_table));
    c->listbox.height = 6;
    checkbox(s, "Enable legacy use of single-DES in SSH 2", 'i', "ssh.ciphers", CFG_FIELD(SSH2DES));

    // The other two ordered lists have a panel each: a drag list with its Up
    // and Down buttons fills most of one, and their shortcuts must not clash.
    ctrlbox_set_title(b, "Connection/SSH/Kex", "Options controlling SSH key exchange");
    s = ctrlbox_get_set(b, "Connection/SSH/Kex", "main", "Key exchange algorithm options");
    // The same handler as for the ciphers; the field and the table passed here must belong
    // together, since the table's count sets how many ints are read and written.
    c = ctrlset_add_draglist(s, "Key exchange algorithm selection policy:", 's', "ssh.kex.order", preflist_handler,
                             pref_data(offsetof(Config, KexList), kex_table));
    // As many rows as kex_texts has entries, so the whole order can be seen at once; a new
    // algorithm needs one row more.
    c->listbox.height = 10;
    ctrlbox_set_title(b, "Connection/SSH/Host keys", "Options controlling SSH host keys");
    s = ctrlbox_get_set(b, "Connection/SSH/Host keys", "main", "Host key algorithm preference");
    c = ctrlset_add_draglist(s, "Host key algorithm selection policy:", 's', "ssh.hostkey.order", preflist_handler,
                             pref_data(offsetof(Config, HostKeyList), hostkey_table));
    c->listbox.height = 6;

    ctrlbox_set_title(b, "Connection/SSH/Auth", "Options controlling SSH authentication");
    s = ctrlbox_get_set(b, "Connection/SSH/Auth", "methods", "Authentication methods");
    checkbox(s, "Attempt TIS or CryptoCard auth (SSH1)", 'm', "ssh.auth.tis", CFG_FIELD(AuthTIS));
    checkbox(s, "Attempt \"keyboard-interactive\" auth (SSH2)", 'i', "ssh.auth.ki", CFG_FIELD(AuthKI));
    s = ctrlbox_get_set(b, "Connection/SSH/Auth", "params", "Authentication parameters");
    checkbox(s, "Allow agent forwarding", 'f', "ssh.auth.agentfwd", CFG_FIELD(AgentFwd));
    checkbox(s, "Allow attempted changes of username in SSH2", 'u', "ssh.auth.changeuser", CFG_FIELD(ChangeUsername));
    // The filter's last explicit zero byte ends its final pattern, and the one the compiler adds
    // to the literal forms the empty string that ends the list.
    ctrlset_add_filesel(s, "Private key file for authentication:", 'k', key_file_filter, false,
                        "Select private key file", "ssh.auth.privkey", std_filesel_handler, CFG_FIELD(PublicKeyFile));

    ctrlbox_set_title(b, "Connection/SSH/Tunnels", "Options controlling SSH tunnelling");
    s = ctrlbox_get_set(b, "Connection/SSH/Tunnels", "x11", "X11 forwarding");
    checkbox(s, "Enable X11 forwarding", 'e', "ssh.tunnels.x11", CFG_FIELD(X11Forward));
    ctrlset_add_editbox(s, "X display location", 'x', 50, "ssh.tunnels.x11", std_editbox_handler,
                        TEXT_FIELD(X11Display));
    ctrlset_add_radio(s, "Remote X11 authentication protocol", 'u', 2, "ssh.tunnels.x11auth",
                      dlg_stdradiobutton_handler, CFG_FIELD(X11AuthType),
                      {{"MIT-Magic-Cookie-1", 0, 1}, {"XDM-Authorization-1", 0, 2}});
    s = ctrlbox_get_set(b, "Connection/SSH/Tunnels", "portfwd", "Port forwarding");
    checkbox(s, "Local ports accept connections from other hosts", 't', "ssh.tunnels.portfwd.localhost",
             CFG_FIELD(LocalPortAcceptAll));
    checkbox(s, "Remote ports do the same (SSH v2 only)", 'p', "ssh.tunnels.portfwd.localhost",
             CFG_FIELD(RemotePortAcceptAll));
    // The heading spans the first two columns, 55 + 20 = 75 percent, and leaves the last 25 for
    // the Remove button beside it.
    ctrlset_columns(s, 3, {55, 20, 25});
    c = ctrlset_add_text(s, "Forwarded ports:", "ssh.tunnels.portfwd");
    c->generic.columns = COLUMN_SPAN(0, 2);
    auto *pf = ctrlbox_alloc<PortFwdData>(b);
    // Created before the list box so that it stands next to the heading and not below the list.
    pf->rembutton = ctrlset_add_button(s, "Remove", 'r', "ssh.tunnels.portfwd", portfwd_handler, ctrl_ptr(pf));
    pf->rembutton->generic.columns = 2;
    pf->listbox = ctrlset_add_listbox(s, nullptr, 0, "ssh.tunnels.portfwd", portfwd_handler, ctrl_ptr(pf));
    pf->listbox->listbox.height = 3;
    pf->listbox->listbox.ncols = 2;
    pf->listbox->listbox.col_percents = {20, 80};
    // Tab order follows the order of creation, which would put Remove ahead of the list. This
    // moves it behind, so that the user selects an entry first and then reaches the button.
    ctrlset_defer_tab(s, pf->rembutton);
    ctrlset_add_text(s, "Add new forwarded port:", "ssh.tunnels.portfwd");
    // Comes before the boxes it reads for the same reason of layout, and its place in the tab
    // order is put right after them further down.
    pf->addbutton = ctrlset_add_button(s, "Add", 'd', "ssh.tunnels.portfwd", portfwd_handler, ctrl_ptr(pf));
    pf->addbutton->generic.columns = 2;
    pf->sourcebox = ctrlset_add_editbox(s, "Source port", 's', 40, "ssh.tunnels.portfwd", portfwd_handler,
                                        ctrl_ptr(pf), 0);
    pf->sourcebox->generic.columns = 0;
    pf->destbox = ctrlset_add_editbox(s, "Destination", 'i', 67, "ssh.tunnels.portfwd", portfwd_handler,
                                      ctrl_ptr(pf), 0);
    // portfwd_handler goes by the position of the chosen button, so the order Local, Remote,
    // Dynamic must stay in step with its choice of L, R and D.
    pf->direction = ctrlset_add_radio(s, nullptr, 0, 3, "ssh.tunnels.portfwd", portfwd_handler, ctrl_ptr(pf),
                                      {{"Local", 'l', 0}, {"Remote", 'm', 1}, {"Dynamic", 'y', 2}});
    // Puts Add behind the source, destination and direction controls in the tab order.
    ctrlset_defer_tab(s, pf->addbutton);
    ctrlset_columns(s, 1);

    ctrlbox_set_title(b, "Connection/SSH/Bugs", "Workarounds for SSH server bugs");
    s = ctrlbox_get_set(b, "Connection/SSH/Bugs", "main", "Detection of known bugs in SSH servers");
    struct Bug {
        const char *label;
        char key;
        // Names an int field that holds AUTO, FORCE_OFF or FORCE_ON, the three values
        // workaround_handler offers.
        CtrlData field;
        const char *help;
    };
    // A further workaround needs only a row here with a shortcut not yet used on this panel; the
    // loop makes its control. The table may be a local variable, since each control is created
    // with the row's values and not with a pointer to the row.
    const Bug bugs[] = {
        {"Chokes on SSH1 ignore messages", 'i', CFG_FIELD(BugIgnore1), "ssh.bugs.ignore1"},
        {"Refuses all SSH1 password camouflage", 's', CFG_FIELD(BugPlainPW1), "ssh.bugs.plainpw1"},
        {"Chokes on SSH1 RSA authentication", 'r', CFG_FIELD(BugRSA1), "ssh.bugs.rsa1"},
        {"Miscomputes SSH2 HMAC keys", 'm', CFG_FIELD(BugHMAC2), "ssh.bugs.hmac2"},
        {"Miscomputes SSH2 encryption keys", 'e', CFG_FIELD(BugDeriveKey2), "ssh.bugs.derivekey2"},
        {"Requires padding on SSH2 RSA signatures", 'p', CFG_FIELD(BugRSAPad2), "ssh.bugs.rsapad2"},
        {"Chokes on Diffie-Hellman group exchange", 'd', CFG_FIELD(BugDHGEx2), "ssh.bugs.dhgex2"},
        {"Misuses the session ID in PK auth", 'n', CFG_FIELD(BugPKSessID2), "ssh.bugs.pksessid2"},
    };
    for (const Bug &bug : bugs)
        ctrlset_add_droplist(s, bug.label, bug.key, 20, bug.help, workaround_handler, bug.field);
}

}  // namespace

// Builds the whole dialog. The protocol matters only mid-session, when it selects the SSH logging
// and Telnet options. sessions is kept by pointer and changed by the Save and Delete buttons, so
// it must outlive the dialog.
void build_config_panels(ControlBox *box, std::vector<std::string> *sessions, bool midsession,
                         int protocol) {
    session_panels(box, sessions, midsession, protocol);
    terminal_panels(box);
    window_panels(box);
    connection_panels(box, midsession, protocol);
}
