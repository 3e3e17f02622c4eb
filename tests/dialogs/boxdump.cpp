/*
 * Turns a ControlBox into text, with one line for each control set and an indented line for each
 * control below it, in the order the box holds them. dump_box walks the sets, control_line picks
 * the format by control type, and small helpers write the parts that types share. Bindings are
 * shown by field name: binding reads the handler and its data, and config_field_name looks the
 * offset up in a table. Nothing in the box is changed.
 */
#include "boxdump.h"

#include <cstddef>

namespace {
struct FieldName {
    // The offset of the member in Config, the same number a control carries in its data to say
    // which setting it edits.
    intptr_t pos;
    const char *name;
};
#define F(x) {intptr_t(offsetof(Config, x)), #x}
// A Config member that a control is bound to needs an entry here, or its binding prints as "?".
const FieldName fields[] = {
    F(HostName), F(PortNumber), F(Protocol), F(CloseOnExit), F(WarnOnClose), F(PingInterval),
    F(TCPNoDelay), F(TCPKeepalives), F(ProxyExcludeList), F(ProxyDNS), F(ProxyLocalhost),
    F(ProxyMethod), F(ProxyHost), F(ProxyPort), F(ProxyUsername), F(ProxyPassword),
    F(ProxyTelnetCommand), F(RemoteCommand), F(NoPTY), F(Compression), F(AgentFwd),
    F(ChangeUsername), F(CipherList), F(KexList), F(HostKeyList), F(PublicKeyFile), F(SshProt), F(SSH2DES), F(AuthTIS),
    F(AuthKI), F(SshNoShell), F(TerminalType), F(TerminalSpeed), F(Environment), F(UserName),
    F(LocalUserName), F(RFCEnviron), F(PassiveTelnet), F(BackspaceIsDelete), F(RXVTHomeEnd),
    F(LinuxFunctionKeys), F(NoApplicationCursors), F(NoApplicationKeys), F(NoMouseReporting),
    F(NoRemoteResize), F(NoAltScreen), F(NoRemoteWinTitle), F(NoDBackspace), F(NoRemoteCharset),
    F(NoRemoteQTitle), F(ApplicationCursorKeys), F(ApplicationKeypad), F(NetHackKeypad),
    F(TelnetKey), F(TelnetRet), F(AltF4), F(AltSpace), F(AltOnly), F(LocalEcho), F(LocalEdit),
    F(AlwaysOnTop), F(FullScreenOnAltEnter), F(ScrollOnKey), F(ScrollOnDisp),
    F(EraseToScrollback), F(ComposeKey), F(CtrlAltKeys), F(WinTitle), F(ScrollbackLines),
    F(DECOriginMode), F(AutoWrapMode), F(LFImpliesCR), F(CurType), F(BlinkCur), F(Beep),
    F(BeepInd), F(BellOverload), F(BellOverloadN), F(BellOverloadT), F(BellOverloadS),
    F(BellWaveFile), F(ScrollBar), F(ScrollBarFullScreen), F(LockSize), F(BCE), F(BlinkText),
    F(WinNameAlways), F(TermWidth), F(TermHeight), F(Font), F(LogFileName), F(LogType),
    F(LogFileClash), F(SSHLogOmitPasswords), F(SSHLogOmitData), F(HideMousePtr), F(SunkenEdge),
    F(WindowBorder), F(Answerback), F(Printer), F(UseSystemColours), F(TryPalette),
    F(BoldAsColour), F(Colours), F(MouseIsXterm), F(RectSelect), F(RawCNP), F(PasteRTF),
    F(MouseOverride), F(Wordness), F(FontVTMode), F(LineCodePage), F(CapsLockCyr), F(X11Forward),
    F(X11Display), F(X11AuthType), F(LocalPortAcceptAll), F(RemotePortAcceptAll),
    F(PortForwardings), F(BugIgnore1), F(BugPlainPW1), F(BugRSA1), F(BugHMAC2), F(BugDeriveKey2),
    F(BugRSAPad2), F(BugDHGEx2), F(BugPKSessID2), F(TermIdentity), F(XtermModifierKeys),
    F(RemoteClipboard), F(PasteConfirm),
};
#undef F

// A shortcut of 0 means none and prints as "-".
std::string key(char k) { return k ? std::string("key=") + k : std::string("key=-"); }

// Prints the first column and the span, so a control in column 1 that spans 2 gives "@1+2".
std::string cols(const Control &c) {
    return "@" + std::to_string(column_first(c.generic.columns)) + "+" +
           std::to_string(column_span(c.generic.columns));
}

std::string percents(const std::vector<int> &p) {
    std::string s;
    for (size_t i = 0; i < p.size(); i++)
        s += (i ? "/" : "") + std::to_string(p[i]);
    return s;
}

// For these handlers data.i is read as a Config offset. A further standard handler must be added
// here, or its controls print as special.
bool is_std(ctrl_handler h) {
    return h == dlg_stdradiobutton_handler || h == std_checkbox_handler || h == std_editbox_handler ||
           h == std_filesel_handler || h == std_fontsel_handler;
}

std::string binding(const Control &c) {
    ctrl_handler h = c.generic.handler;
    if (!h)
        return "none";
    if (!is_std(h)) {
        // A special handler's own record, unless it names a field as well.
        if (c.generic.data.i == 0)
            return "special";
        return std::string("special:") + config_field_name(c.generic.data.i);
    }
    intptr_t pos = c.generic.data.i;
    std::string s = "std:";
    // The flag shares the integer with the offset, so it must be cleared before the lookup or no
    // field would match. An inverted box shows as "std:!" and the field name.
    if (h == std_checkbox_handler && (pos & CHECKBOX_INVERT)) {
        s += "!";
        pos &= ~CHECKBOX_INVERT;
    }
    s += config_field_name(pos);
    if (h == std_editbox_handler) {
        // data2 tells how the text is stored. A positive value prints as it is, so 64 gives ":64";
        // EDIT_INT gives ":int"; any other prints negated after an x, so -10 would give ":x10".
        intptr_t k = c.editbox.data2;
        s += k > 0 ? ":" + std::to_string(k) : k == EDIT_INT ? ":int" : ":x" + std::to_string(-k);
    }
    return s;
}

std::string help(const Control &c) { return std::string("help=") + (c.generic.help ? c.generic.help : "-"); }

std::string control_line(const Control &c) {
    std::string q = "\"" + c.generic.text + "\"";
    switch (c.type) {
    case CTRL_TEXT:
        return "text " + q + " " + cols(c) + " " + help(c);
    case CTRL_EDITBOX:
        return "edit " + q + " " + key(c.editbox.shortcut) + " " + cols(c) + " w=" +
               std::to_string(c.editbox.width_percent) + (c.editbox.masked ? " masked" : "") +
               (c.editbox.has_list ? " list" : "") + " " + binding(c) + " " + help(c);
    case CTRL_RADIO: {
        std::string s = "radio " + q + " " + key(c.radio.shortcut) + " " + cols(c) + " ncols=" +
                        std::to_string(c.radio.ncols) + " " + binding(c) + " " + help(c) + " :";
        for (int i = 0; i < c.radio.nbuttons; i++) {
            s += " \"" + c.radio.labels[size_t(i)] + "\"";
            // Buttons have keys of their own only when the group has no shortcut; a button without
            // one prints "(-)".
            if (c.radio.shortcut == 0) {
                char k = c.radio.keys[size_t(i)];
                s += std::string("(") + (k ? k : '-') + ")";
            }
            s += "=" + std::to_string(c.radio.values[size_t(i)]);
        }
        return s;
    }
    case CTRL_CHECKBOX:
        return "check " + q + " " + key(c.checkbox.shortcut) + " " + cols(c) + " " + binding(c) + " " + help(c);
    case CTRL_PUSHBUTTON:
        return "button " + q + " " + key(c.button.shortcut) + " " + cols(c) +
               (c.button.is_default ? " default" : "") + (c.button.is_cancel ? " cancel" : "") +
               (c.generic.tabdelay ? " deferred" : "") + " " + binding(c) + " " + help(c);
    case CTRL_LISTBOX: {
        std::string s = "list " + q + " " + key(c.listbox.shortcut) + " " + cols(c) + " h=" +
                        std::to_string(c.listbox.height) + (c.listbox.draggable ? " drag" : "") +
                        (c.listbox.multisel ? " multi" : "") + " w=" + std::to_string(c.listbox.width_percent);
        // Column percentages are printed only for a list that has columns, joined by slashes as in
        // "40/60".
        if (c.listbox.ncols)
            s += " cols=" + percents(c.listbox.col_percents);
        return s + " " + binding(c) + " " + help(c);
    }
    case CTRL_COLUMNSET:
        // A single column needs no percentages, so it prints just "columns 1"; two equal ones give
        // "columns 2 50/50".
        return "columns " + std::to_string(c.columns.ncols) +
               (c.columns.ncols > 1 ? " " + percents(c.columns.percents) : "");
    case CTRL_FILESELECT:
        return "file " + q + " " + key(c.filesel.shortcut) + " " + cols(c) + (c.filesel.for_save ? " save" : " open") +
               " \"" + c.filesel.title + "\" filter=" + (c.filesel.filter ? c.filesel.filter : "-") + " " +
               binding(c) + " " + help(c);
    case CTRL_FONTSELECT:
        return "font " + q + " " + key(c.fontsel.shortcut) + " " + cols(c) + " " + binding(c) + " " + help(c);
    case CTRL_TABDEFER:
        // Names the deferred control by its label. The target is dereferenced, so it must be set.
        return "defer \"" + c.tabdefer.target->generic.text + "\"";
    }
    // Reached only for a type without a case above; a new control type needs its own case to show
    // up properly.
    return "?";
}
}  // namespace

const char *config_field_name(intptr_t pos) {
    // Matches exact offsets only: a position inside a member, such as a later array element, gives
    // "?".
    for (const FieldName &f : fields)
        if (f.pos == pos)
            return f.name;
    return "?";
}

std::string dump_box(const ControlBox &box) {
    std::string out;
    for (auto &s : box.sets) {
        // A set without a name prints "*", which keeps it apart from one whose name is empty.
        out += "set " + s->pathname + "|" + (s->name ? *s->name : "*") + "|" + s->title + "\n";
        for (auto &c : s->ctrls)
            out += "  " + control_line(*c) + "\n";
    }
    return out;
}
