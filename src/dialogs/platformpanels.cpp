// The controls only the window program has, added to the sets the portable
// builder made.
#include <algorithm>
#include <cassert>

#include "dialogs/panels.h"

namespace {

// The radio group bound to a field, found by kind and binding.
Control *find_radio(ControlSet *s, CtrlData field) {
    // The handler is compared as well as the kind, so a radio group with a handler of its own is
    // passed over even if its data value happens to equal the field's.
    for (auto &c : s->ctrls)
        if (c->type == CTRL_RADIO && c->generic.handler == dlg_stdradiobutton_handler &&
            c->generic.data.i == field.i)
            return c.get();
    // Asking for a group that the set does not hold is a programming error. With asserts compiled
    // out the caller receives null and passes it straight on to ctrl_radio_append, so the portable
    // builder must have made the group first.
    assert(!"radio group not found");
    return nullptr;
}

size_t index_of(ControlSet *s, const Control *c) {
    // Compares addresses, not labels or bindings, so the result is the place of this very control.
    for (size_t i = 0; i < s->ctrls.size(); i++)
        if (s->ctrls[i].get() == c)
            return i;
    assert(!"control not in set");
    return 0;
}

// Moves the control at `from` so that it stands at `to`.
void move_control(ControlSet *s, size_t from, size_t to) {
    // `to` counts positions after the control has been taken out. With A B C D, moving from 3 to 1
    // erases D and inserts it before B, giving A D B C. Ownership passes through `c`, so the
    // control itself stays at its address and pointers to it remain good.
    auto c = std::move(s->ctrls[from]);
    s->ctrls.erase(s->ctrls.begin() + ptrdiff_t(from));
    s->ctrls.insert(s->ctrls.begin() + ptrdiff_t(to), std::move(c));
}

Control *checkbox(ControlSet *s, const char *label, char key, const char *help, CtrlData field) {
    return ctrlset_add_checkbox(s, label, key, help, std_checkbox_handler, field);
}

// Label and pattern pairs, each ended by a NUL. The written \0 at the end plus the literal's own
// terminator form the double NUL that closes the list, so the last \0 must stay.
constexpr char wave_file_filter[] = "Wave Files (*.wav)\0*.wav\0All Files (*.*)\0*\0";

}  // namespace

// Must run after build_config_panels on the same box, with the same `midsession` value. Each block
// below picks a set by panel path and set name and adds to it; the two find_radio calls rely on
// groups that are already there.
void build_windows_panels(ControlBox *b, bool help_available, bool mid, const WindowsPanelHandlers &h) {
    ControlSet *s = ctrlbox_get_set(b, "", "", nullptr);
    // The About button is left out in mid-session. The columns are fixed, so Help keeps column 1
    // even when About is absent.
    if (!mid) {
        Control *c = ctrlset_add_button(s, "About", 'a', nullptr, h.about, {});
        c->generic.columns = 0;
    }
    if (help_available) {
        Control *c = ctrlset_add_button(s, "Help", 'h', nullptr, h.help, {});
        c->generic.columns = 1;
    }

    s = ctrlbox_get_set(b, "Terminal/Keyboard", "features", "Enable extra keyboard features:");
    checkbox(s, "AltGr acts as Compose key", 't', "keyboard.compose", CFG_FIELD(ComposeKey));
    checkbox(s, "Control-Alt is different from AltGr", 'd', "keyboard.ctrlalt", CFG_FIELD(CtrlAltKeys));

    s = ctrlbox_get_set(b, "Terminal/Bell", "style", "Set the style of bell");
    // The number in each entry is the value stored in the Beep field when that button is chosen,
    // so the new buttons extend the range of values this field can take from the dialog.
    ctrl_radio_append(find_radio(s, CFG_FIELD(Beep)),
                      {{"Play a custom sound file", 0, BELL_WAVEFILE}, {"Beep using the PC speaker", 0, BELL_PCSPEAKER}});
    ctrlset_add_filesel(s, "Custom sound file to play as a bell:", 0, wave_file_filter, false,
                        "Select bell sound file", "bell.style", std_filesel_handler, CFG_FIELD(BellWaveFile));
    ctrlset_add_radio(s, "Taskbar/caption indication on bell:", 'i', 3, "bell.taskbar", dlg_stdradiobutton_handler,
                      CFG_FIELD(BeepInd), {{"Disabled", 0, 0}, {"Flashing", 0, 1}, {"Steady", 0, 2}});

    s = ctrlbox_get_set(b, "Window", "size", "Set the size of the window");
    ctrlset_add_radio(s, "When window is resized:", 'z', 1, "window.resize", dlg_stdradiobutton_handler,
                      CFG_FIELD(LockSize),
                      {{"Change the number of rows and columns", 0, RESIZE_TERM},
                       {"Change the size of the font", 0, RESIZE_FONT},
                       {"Change font size only when maximised", 0, RESIZE_EITHER},
                       {"Forbid resizing completely", 0, RESIZE_DISABLED}});

    s = ctrlbox_get_set(b, "Window", "scrollback", "Control the scrollback in the window");
    // The checkbox is created first and moved afterwards; `fs` stays usable because moving it
    // within the set does not relocate the control itself.
    Control *fs = checkbox(s, "Display scrollbar in full screen mode", 'i', "window.scrollback",
                           CFG_FIELD(ScrollBarFullScreen));
    // Puts the new checkbox right below the plain scrollbar one. If that stands at 1 and the new
    // one at 4, the new one moves to 2. The loop must stop after the move, since the set it walks
    // has been reordered. When no such checkbox is found, the new one stays where it was added.
    for (size_t i = 0; i < s->ctrls.size(); i++) {
        Control *c = s->ctrls[i].get();
        if (c->type == CTRL_CHECKBOX && c->generic.data.i == CFG_FIELD(ScrollBar).i) {
            move_control(s, index_of(s, fs), i + 1);
            break;
        }
    }

    s = ctrlbox_get_set(b, "Window/Appearance", "border", "Adjust the window border");
    checkbox(s, "Sunken-edge border (slightly thicker)", 's', "appearance.border", CFG_FIELD(SunkenEdge));

    s = ctrlbox_get_set(b, "Window/Behaviour", "main", nullptr);
    checkbox(s, "Window closes on ALT-F4", '4', "behaviour.altf4", CFG_FIELD(AltF4));
    checkbox(s, "System menu appears on ALT-Space", 'y', "behaviour.altspace", CFG_FIELD(AltSpace));
    checkbox(s, "System menu appears on ALT alone", 'l', "behaviour.altonly", CFG_FIELD(AltOnly));
    checkbox(s, "Ensure window is always on top", 'e', "behaviour.alwaysontop", CFG_FIELD(AlwaysOnTop));
    checkbox(s, "Full screen on Alt-Enter", 'f', "behaviour.altenter", CFG_FIELD(FullScreenOnAltEnter));

    s = ctrlbox_get_set(b, "Window/Translation", "linedraw", nullptr);
    // These continue the FontVTMode group; 0, 1 and 2 are the stored values, and a saved
    // configuration depends on them rather than on the order shown.
    ctrl_radio_append(find_radio(s, CFG_FIELD(FontVTMode)),
                      {{"Font has XWindows encoding", 'x', 0},
                       {"Use font in both ANSI and OEM modes", 'b', 1},
                       {"Use font in OEM mode only", 'e', 2}});
    s = ctrlbox_get_set(b, "Window/Translation", "input", "Enable character set translation on input data");
    checkbox(s, "Caps Lock acts as Cyrillic switch", 's', "translation.cyrillic", CFG_FIELD(CapsLockCyr));

    s = ctrlbox_get_set(b, "Window/Selection", "mouse", "Control use of mouse");
    // The buttons are listed in reading order, not value order: the first one stores 2, the second
    // 0 and the third 1. Reordering the lines is harmless, but changing the numbers alters what
    // the setting means.
    Control *mb = ctrlset_add_radio(s, "Action of mouse buttons:", 'm', 1, "selection.buttons",
                                    dlg_stdradiobutton_handler, CFG_FIELD(MouseIsXterm),
                                    {{"Windows (Middle extends, Right brings up menu)", 0, 2},
                                     {"Compromise (Middle extends, Right pastes)", 0, 0},
                                     {"xterm (Right extends, Middle pastes)", 0, 1}});
    // Brings the group to the top of the set, above the controls the portable builder placed
    // there.
    move_control(s, index_of(s, mb), 0);
    s = ctrlbox_get_set(b, "Window/Selection", "format", "Formatting of pasted characters");
    checkbox(s, "Paste to clipboard in RTF as well as plain text", 'f', "selection.rtf", CFG_FIELD(PasteRTF));

    s = ctrlbox_get_set(b, "Window/Colours", "general", "General options for colour usage");
    checkbox(s, "Attempt to use logical palettes", 'l', "colours.logpal", CFG_FIELD(TryPalette));
    checkbox(s, "Use system colours", 's', "colours.system", CFG_FIELD(UseSystemColours));
}
