// Windows rendering of control sets (see winctrls.h).
#include "dialogs/winctrls.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// Windows assigns this message number at run time, so it cannot be a case label and is compared
// with `==` wherever it is needed. The static keeps it after the first call.
UINT draglist_message() {
    static UINT msg = RegisterWindowMessageA(DRAGLISTMSGSTRING);
    return msg;
}

// Custom colours of the colour chooser, kept for the whole run.
COLORREF custom_colours[16];

// `st` is the pointer that dialog_init stored in the handle beside win_ops; every operation below
// gets back to its dialog through it.
DialogParams &dp_of(void *st) { return *static_cast<DialogParams *>(st); }

WinControl &record(void *st, Control *c) {
    // The control must already have been laid out into an index that dialog_add_tree gave to this
    // dialog. Otherwise there is no record and the assert fires.
    WinControl *wc = control_find_by_ctrl(&dp_of(st), c);
    assert(wc && "control is not laid out");
    return *wc;
}

// A control owns a run of ids starting at base_id. Offset 1 is the field or list of an edit box,
// list, file or font control; the buttons beside a list, file or font control start at offset 2.
HWND item(void *st, Control *c, int offset) { return GetDlgItem(dp_of(st).window, record(st, c).base_id + offset); }

// List operations go to the list box, or to the combo box of a drop-down
// list or of an edit box with a list.
bool uses_combo(Control *c) {
    // A list box of height 0 stands for a drop-down list. The choice matters because combo boxes
    // and list boxes use different message numbers for the same operation.
    return (c->type == CTRL_LISTBOX && c->listbox.height == 0) || (c->type == CTRL_EDITBOX && c->editbox.has_list);
}

void assert_list(Control *c) { assert(c->type == CTRL_LISTBOX || (c->type == CTRL_EDITBOX && c->editbox.has_list)); }

// Marks a stretch in which the program itself changes a control. While the count is above zero,
// dialog_handle_message does not pass change notices on, so a handler that fills its control is
// not called again for its own edit. It is a count rather than a flag so that nested guards do not
// end the outer one early.
struct Setting {
    DialogParams &dp;
    explicit Setting(void *st) : dp(dp_of(st)) { dp.setting++; }
    ~Setting() { dp.setting--; }
};

std::string window_text(HWND h) {
    // The length excludes the terminator, hence the extra character. The string is then cut to the
    // count really copied, which can be smaller than the announced length.
    int n = GetWindowTextLengthA(h);
    std::string s(size_t(std::max(n, 0)) + 1, '\0');
    int got = GetWindowTextA(h, s.data(), n + 1);
    s.resize(size_t(std::max(got, 0)));
    return s;
}

std::string font_description(const FontSpec &f) {
    const char *bold = f.isbold ? "bold, " : "";
    // Height 0 means the default size. A positive height is in points and a negative one in
    // pixels: 10 with bold gives "bold, 10-point", and -16 gives "16-pixel".
    if (f.height == 0)
        return str_format("Font: %s, %sdefault height", f.name, bold);
    return str_format("Font: %s, %s%d-%s", f.name, bold, std::abs(f.height), f.height < 0 ? "pixel" : "point");
}

void op_radio_set(void *st, Control *c, int which) {
    assert(c->type == CTRL_RADIO);
    WinControl &wc = record(st, c);
    // The caption has base_id itself, so button i is at base_id + 1 + i. Every button is written,
    // which means that a `which` outside the range, such as -1, leaves them all unchecked.
    for (int i = 0; i < c->radio.nbuttons; i++)
        CheckDlgButton(dp_of(st).window, wc.base_id + 1 + i, i == which ? BST_CHECKED : BST_UNCHECKED);
}

int op_radio_get(void *st, Control *c) {
    assert(c->type == CTRL_RADIO);
    WinControl &wc = record(st, c);
    for (int i = 0; i < c->radio.nbuttons; i++)
        if (IsDlgButtonChecked(dp_of(st).window, wc.base_id + 1 + i) == BST_CHECKED)
            return i;
    // No button is checked; callers must be ready for -1.
    return -1;
}

void op_check_set(void *st, Control *c, bool on) {
    assert(c->type == CTRL_CHECKBOX);
    CheckDlgButton(dp_of(st).window, record(st, c).base_id, on ? BST_CHECKED : BST_UNCHECKED);
}

bool op_check_get(void *st, Control *c) {
    assert(c->type == CTRL_CHECKBOX);
    return IsDlgButtonChecked(dp_of(st).window, record(st, c).base_id) == BST_CHECKED;
}

void op_edit_set(void *st, Control *c, const char *text) {
    assert(c->type == CTRL_EDITBOX);
    // Setting the text sends EN_CHANGE before SetWindowTextA returns, so the guard is still alive
    // when the notice arrives.
    Setting guard(st);
    SetWindowTextA(item(st, c, 1), text);
}

std::string op_edit_get(void *st, Control *c) {
    assert(c->type == CTRL_EDITBOX);
    HWND h = item(st, c, 1);
    int n = GetWindowTextLengthA(h);
    std::vector<char> buf(size_t(std::max(n, 0)) + 1);
    GetWindowTextA(h, buf.data(), int(buf.size()));
    std::string s(buf.data());
    // Wipes the working buffer of a masked field. The returned string is a separate copy and
    // belongs to the caller.
    if (c->editbox.masked)
        mem_wipe(buf.data(), buf.size());
    return s;
}

void op_list_clear(void *st, Control *c) {
    assert_list(c);
    Setting guard(st);
    SendMessageA(item(st, c, 1), uses_combo(c) ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
}

void op_list_remove(void *st, Control *c, int index) {
    assert_list(c);
    SendMessageA(item(st, c, 1), uses_combo(c) ? CB_DELETESTRING : LB_DELETESTRING, WPARAM(index), 0);
}

void op_list_append(void *st, Control *c, const char *text) {
    assert_list(c);
    SendMessageA(item(st, c, 1), uses_combo(c) ? CB_ADDSTRING : LB_ADDSTRING, 0, LPARAM(text));
}

void op_list_append_id(void *st, Control *c, const char *text, int id) {
    assert_list(c);
    HWND h = item(st, c, 1);
    bool combo = uses_combo(c);
    // The add message returns the index of the new entry, and that index is used to attach the id
    // to the same entry. op_list_id_at reads it back later.
    LRESULT index = SendMessageA(h, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, LPARAM(text));
    SendMessageA(h, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(index), LPARAM(id));
}

int op_list_id_at(void *st, Control *c, int index) {
    assert(c->type == CTRL_LISTBOX);
    return int(SendMessageA(item(st, c, 1), uses_combo(c) ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(index), 0));
}

int op_list_selected_index(void *st, Control *c) {
    assert(c->type == CTRL_LISTBOX && !c->listbox.multisel);
    LRESULT r = SendMessageA(item(st, c, 1), uses_combo(c) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
    // Both kinds of list report a missing selection as a negative number, which becomes -1 here.
    return r < 0 ? -1 : int(r);
}

bool op_list_entry_selected(void *st, Control *c, int index) {
    // A combo box has no multiple selection, so the height must be above 0 and LB_GETSEL needs no
    // combo counterpart. An invalid index yields a negative result and so counts as not selected.
    assert(c->type == CTRL_LISTBOX && c->listbox.multisel && c->listbox.height > 0);
    return SendMessageA(item(st, c, 1), LB_GETSEL, WPARAM(index), 0) > 0;
}

void op_list_select_index(void *st, Control *c, int index) {
    assert(c->type == CTRL_LISTBOX && !c->listbox.multisel);
    // An index of -1 clears the selection.
    Setting guard(st);
    SendMessageA(item(st, c, 1), uses_combo(c) ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0);
}

void op_file_set(void *st, Control *c, const Filename &f) {
    assert(c->type == CTRL_FILESELECT);
    Setting guard(st);
    SetWindowTextA(item(st, c, 1), f.path);
}

Filename op_file_get(void *st, Control *c) {
    assert(c->type == CTRL_FILESELECT);
    return filename_from_text(window_text(item(st, c, 1)));
}

void op_font_set(void *st, Control *c, const FontSpec &f) {
    assert(c->type == CTRL_FONTSELECT);
    WinControl &wc = record(st, c);
    // The window shows only a description, from which the font cannot be rebuilt, so the record
    // keeps the full value and op_font_get answers from there.
    wc.font = f;
    // Guarantees a terminator before the name is formatted with %s.
    wc.font.name[sizeof wc.font.name - 1] = '\0';
    SetWindowTextA(item(st, c, 1), font_description(wc.font).c_str());
}

FontSpec op_font_get(void *st, Control *c) {
    assert(c->type == CTRL_FONTSELECT);
    return record(st, c).font;
}

void op_batch_begin(void *st, Control *c) {
    // Stops repainting while many entries change. Each call needs a matching op_batch_end, or the
    // list stays unpainted. Other kinds of control are ignored by both.
    if (c->type == CTRL_LISTBOX)
        SendMessageA(item(st, c, 1), WM_SETREDRAW, FALSE, 0);
}

void op_batch_end(void *st, Control *c) {
    if (c->type != CTRL_LISTBOX)
        return;
    HWND h = item(st, c, 1);
    SendMessageA(h, WM_SETREDRAW, TRUE, 0);
    // Changes made while redrawing was off were not painted, so the whole list is marked for
    // repainting.
    InvalidateRect(h, nullptr, TRUE);
}

void op_focus(void *st, Control *c) {
    HWND dlg = dp_of(st).window;
    WinControl &wc = record(st, c);
    HWND target = nullptr;
    switch (c->type) {
    case CTRL_EDITBOX:
    case CTRL_LISTBOX:
    case CTRL_FILESELECT:
        target = GetDlgItem(dlg, wc.base_id + 1);
        break;
    // Offset 1 is only the description, so the focus goes to the button that opens the chooser.
    case CTRL_FONTSELECT:
        target = GetDlgItem(dlg, wc.base_id + 2);
        break;
    case CTRL_RADIO: {
        // The checked button, or the first when none is.
        int which = std::max(0, op_radio_get(st, c));
        target = GetDlgItem(dlg, wc.base_id + 1 + which);
        break;
    }
    // Checkboxes and push buttons consist of a single window, which has base_id itself.
    default:
        target = GetDlgItem(dlg, wc.base_id);
        break;
    }
    if (target)
        SetFocus(target);
}

Control *op_previous_focus(void *st, Control *c) {
    DialogParams &dp = dp_of(st);
    return dp.focus_current == c ? dp.focus_previous : dp.focus_current;
}

void op_alert_beep(void *) { MessageBeep(0); }

void op_error_box(void *st, const char *text) {
    DialogParams &dp = dp_of(st);
    MessageBoxA(dp.window, text, dp.error_title.c_str(), MB_OK | MB_ICONERROR);
}

void op_finish(void *st, int value) {
    // Only notes the result. The window is not closed here, so the handler that called this can
    // still use the dialog until it returns; whoever runs the dialog must look at `ended`.
    DialogParams &dp = dp_of(st);
    dp.ended = true;
    dp.end_result = value;
}

void op_refresh_controls(void *st, Control *c) {
    DialogParams &dp = dp_of(st);
    // With a control, just that one is refreshed. With null, every control in all the trees that
    // has a handler is, and no handler may destroy controls of these trees meanwhile, as the
    // records are being walked.
    if (c) {
        if (c->generic.handler)
            c->generic.handler(c, &dp.handle, dp.config, EV_REFRESH);
        return;
    }
    for (ControlIndex *index : dp.trees)
        for (auto &[id, wc] : index->by_id)
            if (wc->ctrl && wc->ctrl->generic.handler)
                wc->ctrl->generic.handler(wc->ctrl, &dp.handle, dp.config, EV_REFRESH);
}

void op_colour_ask(void *st, Control *, int r, int g, int b) {
    // Only files a request. dialog_handle_message opens the chooser after the handler has returned
    // and then calls the handler again with EV_CALLBACK, which is the time to read the result with
    // op_colour_answer.
    DialogParams &dp = dp_of(st);
    dp.colour_wanted = true;
    dp.colour_rgb[0] = r;
    dp.colour_rgb[1] = g;
    dp.colour_rgb[2] = b;
}

bool op_colour_answer(void *st, Control *, int *r, int *g, int *b) {
    DialogParams &dp = dp_of(st);
    // After a cancelled chooser the output values are left untouched.
    if (!dp.colour_ok)
        return false;
    *r = dp.colour_rgb[0];
    *g = dp.colour_rgb[1];
    *b = dp.colour_rgb[2];
    return true;
}

void *op_private_get(void *st, Control *c) {
    auto &p = dp_of(st).private_data;
    auto it = p.find(c);
    // Null means that op_private_new has not been called for this control. A returned block stays
    // owned by the dialog and lasts until dialog_cleanup.
    return it == p.end() ? nullptr : it->second.data();
}

void *op_private_new(void *st, Control *c, size_t size) {
    auto &p = dp_of(st).private_data;
    // One block per control: a second call would refill the block and lose what the handler keeps
    // there, so check op_private_get first.
    assert(p.find(c) == p.end() && "private data made twice");
    auto &block = p[c];
    block.assign(size, 0);
    return block.data();
}

// The entries are matched to the members of DialogOps by position, so their order must follow the
// declaration there.
const DialogOps win_ops = {
    op_radio_set, op_radio_get, op_check_set, op_check_get, op_edit_set, op_edit_get,
    op_list_clear, op_list_remove, op_list_append, op_list_append_id, op_list_id_at,
    op_list_selected_index, op_list_entry_selected, op_list_select_index, op_file_set, op_file_get,
    op_font_set, op_font_get, op_batch_begin, op_batch_end, op_focus, op_previous_focus,
    op_alert_beep, op_error_box, op_finish, op_refresh_controls, op_colour_ask, op_colour_answer,
    op_private_get, op_private_new,
};

// ---- creating windows ----

int dlu4_pixels(HWND dialog) {
    // Four horizontal dialog units are about one average character of the dialog font, so the
    // pixel width depends on the font. The lower limit of 1 keeps the result usable as a divisor
    // in layout_init.
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    return std::max(1, int(r.right));
}

struct FitContext {
    HWND dialog;
    HFONT font;
};

// Callback through which the portable layout code measures text: it returns how many characters of
// `text` fit into `width` dialog units. `ctx` must point to a FitContext.
int fit_text(void *ctx, std::string_view text, int width) {
    auto *fc = static_cast<FitContext *>(ctx);
    RECT r{0, 0, width, 8};
    MapDialogRect(fc->dialog, &r);
    HDC dc = GetDC(fc->dialog);
    // Without the dialog's font the text would be measured in the default font of the device
    // context. The old font goes back before the context is released.
    HGDIOBJ old = SelectObject(dc, fc->font);
    int fit = 0;
    SIZE size;
    GetTextExtentExPointA(dc, text.data(), int(text.size()), r.right, &fit, nullptr, &size);
    SelectObject(dc, old);
    ReleaseDC(fc->dialog, dc);
    return fit;
}

// Turns one placed window of the portable layout, given in dialog units, into a real child window.
// Returns null when Windows refuses to create it.
HWND create_window(HWND dialog, HFONT font, const LaidWindow &w) {
    const char *cls = "STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exstyle = 0;
    switch (w.kind) {
    case LW_STATIC:
        style |= SS_LEFTNOWORDWRAP;
        break;
    case LW_HEADING:
        // Being owner-drawn, a heading makes Windows send WM_DRAWITEM, which dialog_handle_message
        // passes to paint_heading.
        style |= SS_OWNERDRAW;
        break;
    case LW_EDIT:
        cls = "EDIT";
        style |= WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL | ((w.flags & LWF_PASSWORD) ? ES_PASSWORD : 0);
        exstyle = WS_EX_CLIENTEDGE;
        break;
    case LW_COMBO_EDIT:
        cls = "COMBOBOX";
        style |= WS_TABSTOP | WS_GROUP | WS_VSCROLL | CBS_DROPDOWN | CBS_HASSTRINGS | CBS_AUTOHSCROLL;
        exstyle = WS_EX_CLIENTEDGE;
        break;
    case LW_COMBO_LIST:
        cls = "COMBOBOX";
        style |= WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST | CBS_HASSTRINGS;
        exstyle = WS_EX_CLIENTEDGE;
        break;
    case LW_LISTBOX:
        cls = "LISTBOX";
        style |= WS_TABSTOP | WS_GROUP | WS_VSCROLL | LBS_HASSTRINGS | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT;
        // A drag list reports through the registered drag message instead, so it gets no ordinary
        // click and selection notices.
        if (!(w.flags & LWF_DRAGLIST))
            style |= LBS_NOTIFY;
        if (w.flags & LWF_MULTISEL)
            style |= LBS_EXTENDEDSEL;
        exstyle = WS_EX_CLIENTEDGE;
        break;
    case LW_RADIO:
        cls = "BUTTON";
        // WS_GROUP goes only on buttons flagged for it. It marks where a group starts, and an
        // automatic radio button clears the others of its own group; the WS_GROUP on other kinds
        // of control ends the group before them.
        style |= BS_AUTORADIOBUTTON | BS_NOTIFY | WS_TABSTOP | ((w.flags & LWF_GROUP) ? WS_GROUP : 0);
        break;
    case LW_CHECKBOX:
        cls = "BUTTON";
        style |= BS_AUTOCHECKBOX | BS_NOTIFY | WS_TABSTOP | WS_GROUP | ((w.flags & LWF_MULTILINE) ? BS_MULTILINE : 0);
        break;
    case LW_BUTTON:
        cls = "BUTTON";
        style |= WS_TABSTOP | WS_GROUP | BS_NOTIFY | ((w.flags & LWF_DEFAULT) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
    case LW_GROUPBOX:
        cls = "BUTTON";
        style |= BS_GROUPBOX;
        break;
    }
    // Converts the corners rather than the width and height, so windows that touch in dialog units
    // also touch in pixels after rounding.
    RECT r{w.x, w.y, w.x + w.w, w.y + w.h};
    MapDialogRect(dialog, &r);
    HWND h = CreateWindowExA(exstyle, cls, w.text.c_str(), style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, dialog, reinterpret_cast<HMENU>(INT_PTR(w.id)),
                             GetModuleHandleA(nullptr), nullptr);
    if (!h)
        return nullptr;
    // A window made with CreateWindowExA starts with the system font, not the font of the dialog.
    SendMessageA(h, WM_SETFONT, WPARAM(font), MAKELPARAM(TRUE, 0));
    if (w.kind == LW_LISTBOX) {
        // List boxes shrink to whole lines unless told their size again.
        SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        if (!w.tabstops.empty()) {
            std::vector<INT> stops(w.tabstops.begin(), w.tabstops.end());
            SendMessageA(h, LB_SETTABSTOPS, WPARAM(stops.size()), LPARAM(stops.data()));
        }
        if (w.flags & LWF_DRAGLIST)
            MakeDragList(h);
    }
    // Tells the dialog which button Enter presses; the button style alone changes only the look.
    if (w.kind == LW_BUTTON && (w.flags & LWF_DEFAULT))
        SendMessageA(dialog, DM_SETDEFID, WPARAM(w.id), 0);
    return h;
}

// ---- notifications ----

void deliver(DialogParams *dp, Control *c, int event) {
    // Calls the handler without a null test. dialog_handle_message has ruled out controls without
    // one before any path leads here.
    c->generic.handler(c, &dp->handle, dp->config, event);
}

void focus_gained(DialogParams *dp, Control *c) {
    if (dp->focus_current == c)
        return;
    dp->focus_previous = dp->focus_current;
    dp->focus_current = c;
}

void focus_lost(DialogParams *dp, Control *c) {
    if (dp->focus_current == c) {
        dp->focus_previous = c;
        dp->focus_current = nullptr;
    }
}

// Where a point would insert into a list: the entry under it, or the one
// after when the point is nearer that entry's lower edge.
int insertion_point(HWND list, POINT screen_pt) {
    // The TRUE lets the list scroll when the point is above or below it.
    int e = LBItemFromPt(list, screen_pt, TRUE);
    if (e < 0)
        return -1;
    RECT r;
    if (SendMessageA(list, LB_GETITEMRECT, WPARAM(e), LPARAM(&r)) == LB_ERR)
        return e;
    POINT pt = screen_pt;
    ScreenToClient(list, &pt);
    // Distances to the two edges. For an entry from 0 to 16, y = 7 gives 8 up and 9 down, so the
    // insertion goes before it; y = 8 gives 9 and 8, so it goes after.
    int up = std::min(4095L, pt.y - r.top + 1);
    int down = std::min(4095L, r.bottom - pt.y);
    return down < up ? e + 1 : e;
}

// `to` is the position once the entry has been removed. With A B C, moving 0 to 1 leaves B C and
// inserts A at 1, giving B A C.
void move_entry(HWND list, int from, int to) {
    int len = int(SendMessageA(list, LB_GETTEXTLEN, WPARAM(from), 0));
    std::string text(size_t(std::max(len, 0)) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, WPARAM(from), LPARAM(text.data()));
    // The attached data must be read before the delete, since a deleted entry takes it along. It
    // is put back on the new entry so that op_list_id_at still returns the right id.
    LRESULT data = SendMessageA(list, LB_GETITEMDATA, WPARAM(from), 0);
    SendMessageA(list, LB_DELETESTRING, WPARAM(from), 0);
    LRESULT at = SendMessageA(list, LB_INSERTSTRING, WPARAM(to), LPARAM(text.c_str()));
    SendMessageA(list, LB_SETITEMDATA, WPARAM(at), data);
    SendMessageA(list, LB_SETCURSEL, WPARAM(at), 0);
}

// A dialog procedure cannot return such values directly. They go in this slot, and Windows reads
// it only if the procedure itself returns nonzero, which is why the callers report the message as
// handled.
void set_result(DialogParams *dp, LONG_PTR value) { SetWindowLongPtrA(dp->window, DWLP_MSGRESULT, value); }

// The drag-list logic; sets *changed when the order may have changed.
bool draglist_message_handled(DialogParams *dp, WinControl *wc, UINT msg, WPARAM wp, LPARAM lp, bool *changed) {
    HWND dlg = dp->window;
    HWND list = GetDlgItem(dlg, wc->base_id + 1);
    DragState &ds = wc->drag;
    if (msg == draglist_message()) {
        auto *info = reinterpret_cast<DRAGLISTINFO *>(lp);
        switch (info->uNotification) {
        case DL_BEGINDRAG:
            // A blank entry at the end gives the space below the last real entry something to hit.
            // Its index equals the number of real entries: with three of them it is 3, which is
            // also the last allowed insertion point.
            ds.dummy = int(SendMessageA(list, LB_ADDSTRING, 0, LPARAM("")));
            ds.source = LBItemFromPt(list, info->ptCursor, TRUE);
            ds.dragging = false;
            set_result(dp, ds.source >= 0 && ds.source < ds.dummy);
            return true;
        case DL_DRAGGING: {
            ds.dragging = true;
            // The clamp keeps the insertion point from going past the blank entry, while -1, for
            // no entry, passes through and clears the mark.
            int dest = std::min(insertion_point(list, info->ptCursor), ds.dummy);
            DrawInsert(dlg, list, dest);
            set_result(dp, dest >= 0 ? DL_MOVECURSOR : DL_STOPCURSOR);
            return true;
        }
        case DL_DROPPED: {
            // The target must be worked out while the blank entry is still in the list. A press
            // and release without movement never sets `dragging`, so nothing is moved then and no
            // change is reported.
            int dest = ds.dragging ? std::min(insertion_point(list, info->ptCursor), ds.dummy) : -1;
            DrawInsert(dlg, list, -1);
            SendMessageA(list, LB_DELETESTRING, WPARAM(ds.dummy), 0);
            if (ds.dragging) {
                ds.dragging = false;
                // `dest` is a gap counted with the dragged entry still in place, whereas
                // move_entry wants the position after its removal, hence the conversion.
                if (dest >= 0 && ds.source >= 0 && ds.source < ds.dummy)
                    move_entry(list, ds.source, draglist_target(ds.source, dest));
                *changed = true;
            }
            return true;
        }
        case DL_CANCELDRAG:
            // A cancelled drag removes the mark and the blank entry and leaves the order as it
            // was.
            DrawInsert(dlg, list, -1);
            SendMessageA(list, LB_DELETESTRING, WPARAM(ds.dummy), 0);
            ds.dragging = false;
            return true;
        }
        return false;
    }
    if (msg != WM_COMMAND)
        return false;
    int offset = LOWORD(wp) - wc->base_id;
    int note = HIWORD(wp);
    // Offset 2 moves the selected entry up and offset 3 moves it down. Double clicks count too, so
    // quick repeated presses each move the entry one place.
    if ((offset == 2 || offset == 3) && (note == BN_CLICKED || note == BN_DOUBLECLICKED)) {
        int sel = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        if (sel < 0) {
            MessageBeep(0);
            return true;
        }
        int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
        int to = offset == 2 ? sel - 1 : sel + 1;
        // At either end of the list there is nowhere to go and the entry stays.
        if (to >= 0 && to < count)
            move_entry(list, sel, to);
        *changed = true;
        return true;
    }
    return false;
}

void run_file_chooser(DialogParams *dp, WinControl *wc) {
    Control *c = wc->ctrl;
    HWND field = GetDlgItem(dp->window, wc->base_id + 1);
    // The buffer serves both ways: the chooser starts from the name now in the field and writes
    // the chosen one back.
    char file[260] = {};
    str_to_field(file, window_text(field));
    OPENFILENAMEA of{};
    of.lStructSize = sizeof of;
    of.hwndOwner = dp->window;
    of.lpstrFilter = c->filesel.filter ? c->filesel.filter : "All Files (*.*)\0*\0";
    of.nFilterIndex = 1;
    of.lpstrFile = file;
    of.nMaxFile = sizeof file;
    of.lpstrTitle = c->filesel.title.c_str();
    BOOL ok = c->filesel.for_save ? GetSaveFileNameA(&of) : GetOpenFileNameA(&of);
    // When the user cancels, the field and the configuration keep their values.
    if (!ok)
        return;
    {
        // The count silences the notice caused by SetWindowTextA, and the single explicit delivery
        // at the end replaces it.
        dp->setting++;
        SetWindowTextA(field, file);
        dp->setting--;
    }
    deliver(dp, c, EV_VALUE_CHANGED);
}

void run_font_chooser(DialogParams *dp, WinControl *wc) {
    const FontSpec &fs = wc->font;
    HDC dc = GetDC(nullptr);
    LOGFONTA lf{};
    // A negative lfHeight asks for a character height rather than a cell height. At 96 dots per
    // inch, 10 points become -13.
    lf.lfHeight = -MulDiv(fs.height, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    lf.lfWeight = fs.isbold ? FW_BOLD : 0;
    lf.lfCharSet = BYTE(fs.charset);
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_DONTCARE;
    // Copies at most one byte less than the field holds; since the structure was zeroed, the name
    // is always terminated.
    std::memcpy(lf.lfFaceName, fs.name, std::min(sizeof lf.lfFaceName - 1, std::strlen(fs.name)));
    CHOOSEFONTA cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = dp->window;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_FIXEDPITCHONLY | CF_FORCEFONTEXIST;
    if (!ChooseFontA(&cf))
        return;
    FontSpec chosen{};
    str_to_field(chosen.name, lf.lfFaceName);
    // Only the exact bold weight counts, so a semi-bold choice is stored as not bold.
    chosen.isbold = lf.lfWeight == FW_BOLD;
    chosen.charset = lf.lfCharSet;
    // The chooser reports tenths of a point, and the division drops the fraction: 105 becomes 10.
    chosen.height = cf.iPointSize / 10;
    DialogHandle *h = &dp->handle;
    // Stores the font in the record and updates the description before the handler is told, so
    // that the handler reads the new value.
    dlg_font_set(wc->ctrl, h, chosen);
    deliver(dp, wc->ctrl, EV_VALUE_CHANGED);
}

void run_colour_chooser(DialogParams *dp) {
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = dp->window;
    // colour_rgb carries the requested colour in and the chosen one out. colour_ok tells
    // op_colour_answer whether there is a choice to read.
    cc.rgbResult = RGB(dp->colour_rgb[0], dp->colour_rgb[1], dp->colour_rgb[2]);
    cc.lpCustColors = custom_colours;
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (ChooseColorA(&cc)) {
        dp->colour_rgb[0] = GetRValue(cc.rgbResult);
        dp->colour_rgb[1] = GetGValue(cc.rgbResult);
        dp->colour_rgb[2] = GetBValue(cc.rgbResult);
        dp->colour_ok = true;
    } else {
        dp->colour_ok = false;
    }
}

void paint_heading(WinControl *wc, const DRAWITEMSTRUCT *dis) {
    HDC dc = dis->hDC;
    RECT r = dis->rcItem;
    SetMapMode(dc, MM_TEXT);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    // BF_ADJUST shrinks `r` to the inside of the edge, so the text below is centred within the
    // frame.
    DrawEdge(dc, &r, EDGE_ETCHED, BF_ADJUST | BF_RECT);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dis->hwndItem, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // DT_NOPREFIX shows an ampersand in a heading as itself.
    DrawTextA(dc, wc->heading.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (old)
        SelectObject(dc, old);
}

}  // namespace

void dialog_init(DialogParams *dp) {
    *dp = DialogParams{};
    // The handle points back at `dp`, so the structure must stay at this address afterwards; a
    // copy would still lead to the original.
    dp->handle = DialogHandle{&win_ops, dp};
}

void dialog_add_tree(DialogParams *dp, ControlIndex *index) {
    // Only the pointer is kept. The index belongs to the caller and must outlive its use by this
    // dialog.
    assert(dp->trees.size() < MAX_CONTROL_TREES);
    dp->trees.push_back(index);
}

void dialog_cleanup(DialogParams *dp) {
    // The blocks have to be wiped before the clear that frees them. The trees are merely forgotten
    // here; their records and windows are left to control_index_destroy_all or
    // control_index_clear.
    for (auto &[c, block] : dp->private_data)
        mem_wipe(block.data(), block.size());
    dp->private_data.clear();
    dp->trees.clear();
    dp->dialog_title.clear();
    dp->error_title.clear();
}

void layout_init(LayoutPosition *pos, HWND dialog, int left, int right, int top) {
    RECT client;
    GetClientRect(dialog, &client);
    // Converts the client width from pixels to dialog units. With 6 pixels to 4 units, a width of
    // 600 pixels gives 400 units.
    layout_init(pos, int(client.right) * 4 / dlu4_pixels(dialog), left, right, top);
}

// Lays out one set and creates its windows. Returns the first unused id, which the caller should
// pass in for the next set so that id ranges do not overlap.
int layout_controlset(DialogParams *dp, ControlIndex *index, LayoutPosition *pos, ControlSet *s, int next_id) {
    FitContext fc{dp->window, reinterpret_cast<HFONT>(SendMessageA(dp->window, WM_GETFONT, 0, 0))};
    TextMeasure m{fit_text, &fc};
    std::vector<LaidControl> laid;
    // The portable overload fills `laid` with positions and ids and advances next_id; the loop
    // below then creates windows and records from that.
    layout_controlset(pos, s, &next_id, m, laid);
    for (LaidControl &lc : laid) {
        auto wc = std::make_unique<WinControl>();
        wc->ctrl = lc.ctrl;
        wc->base_id = lc.base_id;
        wc->num_ids = lc.num_ids;
        wc->shortcuts = lc.shortcuts;
        wc->heading = lc.heading;
        for (LaidWindow &w : lc.windows) {
            if (w.kind == LW_STATIC && lc.ctrl && lc.ctrl->type == CTRL_TEXT) {
                // Plain text shows "&" as itself.
                HWND h = create_window(dp->window, fc.font, w);
                if (h)
                    SetWindowLongA(h, GWL_STYLE, GetWindowLongA(h, GWL_STYLE) | SS_NOPREFIX);
                continue;
            }
            create_window(dp->window, fc.font, w);
        }
        // One table serves the whole dialog, so a letter may be used only once among all the
        // controls present. The mask keeps the index within the table even when asserts are
        // compiled out.
        for (char k : wc->shortcuts) {
            if (!k)
                continue;
            unsigned char u = static_cast<unsigned char>(k);
            assert(u < 128 && !dp->shortcuts[u] && "shortcut letter used twice");
            dp->shortcuts[u & 127] = true;
        }
        // by_id owns the record and by_ctrl only points to it. The pointer must be taken before
        // the move empties `wc`; the record itself does not move. Headings have no control and are
        // reachable by id alone.
        if (wc->ctrl)
            index->by_ctrl[wc->ctrl] = wc.get();
        index->by_id[wc->base_id] = std::move(wc);
    }
    return next_id;
}

WinControl *control_find_by_ctrl(DialogParams *dp, Control *c) {
    for (ControlIndex *index : dp->trees) {
        auto it = index->by_ctrl.find(c);
        if (it != index->by_ctrl.end())
            return it->second;
    }
    return nullptr;
}

WinControl *control_find_by_id(DialogParams *dp, int id) {
    for (ControlIndex *index : dp->trees) {
        // Finds the last record whose base_id is not above `id`. With bases 100 (3 ids) and 103 (2
        // ids), 102 leads to the record at 100, while 110 leads to the one at 103 and is then
        // rejected by the range test.
        auto it = index->by_id.upper_bound(id);
        if (it == index->by_id.begin())
            continue;
        --it;
        WinControl *wc = it->second.get();
        if (id >= wc->base_id && id < wc->base_id + wc->num_ids)
            return wc;
    }
    return nullptr;
}

void control_index_destroy_all(DialogParams *dp, ControlIndex *index) {
    for (auto &[id, wc] : index->by_id) {
        // Not every id in the range need have a window, so missing ones are skipped.
        for (int i = 0; i < wc->num_ids; i++)
            if (HWND h = GetDlgItem(dp->window, wc->base_id + i))
                DestroyWindow(h);
        // Frees the letters, so that the next panel laid out in this dialog can use them again.
        for (char k : wc->shortcuts)
            if (k)
                dp->shortcuts[static_cast<unsigned char>(k) & 127] = false;
    }
    control_index_clear(index);
}

void control_index_clear(ControlIndex *index) {
    // The plain pointers go before the records they point to. Windows are not touched, so this
    // alone suits a dialog whose windows are already gone.
    index->by_ctrl.clear();
    index->by_id.clear();
}

INT_PTR dialog_handle_message(DialogParams *dp, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND && msg != WM_DRAWITEM && msg != draglist_message())
        return 0;
    // WM_COMMAND has the id in the low word of wp; for the drag and drawing messages wp is the id
    // itself.
    int id = msg == WM_COMMAND ? LOWORD(wp) : int(wp);
    WinControl *wc = control_find_by_id(dp, id);
    if (!wc)
        return 0;
    // Has to come before the control test below, because a heading record has no control.
    if (msg == WM_DRAWITEM) {
        paint_heading(wc, reinterpret_cast<const DRAWITEMSTRUCT *>(lp));
        return 1;
    }
    Control *c = wc->ctrl;
    if (!c || !c->generic.handler)
        return 0;
    // Drops an old request, so only a handler called for this message can open the colour chooser.
    dp->colour_wanted = false;
    int offset = id - wc->base_id;
    int note = msg == WM_COMMAND ? HIWORD(wp) : 0;
    INT_PTR result = 0;
    // A quick second click on a button arrives as a double click and would be lost if only
    // BN_CLICKED counted.
    bool clicked = note == BN_CLICKED || note == BN_DOUBLECLICKED;

    switch (c->type) {
    case CTRL_EDITBOX:
        if (!c->editbox.has_list) {
            if (note == EN_SETFOCUS)
                focus_gained(dp, c);
            else if (note == EN_KILLFOCUS)
                focus_lost(dp, c);
            else if (note == EN_CHANGE && !dp->setting)
                deliver(dp, c, EV_VALUE_CHANGED);
        } else {
            HWND combo = GetDlgItem(dp->window, wc->base_id + 1);
            if (note == CBN_SETFOCUS) {
                focus_gained(dp, c);
            } else if (note == CBN_KILLFOCUS) {
                focus_lost(dp, c);
                // Leaving the box gives the handler a chance to write the text anew from the
                // configuration.
                deliver(dp, c, EV_REFRESH);
            } else if (note == CBN_SELCHANGE && !dp->setting) {
                // At this notice the edit part still shows the old text. The chosen entry is
                // copied into it first, so that a handler reading the text gets the new one.
                int sel = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
                if (sel >= 0) {
                    int len = int(SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(sel), 0));
                    std::string text(size_t(std::max(len, 0)) + 1, '\0');
                    SendMessageA(combo, CB_GETLBTEXT, WPARAM(sel), LPARAM(text.data()));
                    dp->setting++;
                    SetWindowTextA(combo, text.c_str());
                    dp->setting--;
                }
                deliver(dp, c, EV_VALUE_CHANGED);
            } else if (note == CBN_EDITCHANGE && !dp->setting) {
                deliver(dp, c, EV_VALUE_CHANGED);
            }
        }
        break;
    case CTRL_RADIO:
        // Offset 0 is the caption. Of the buttons, only the one now checked reports a change.
        if (note == BN_SETFOCUS)
            focus_gained(dp, c);
        else if (note == BN_KILLFOCUS)
            focus_lost(dp, c);
        else if (clicked && offset >= 1 && IsDlgButtonChecked(dp->window, id) == BST_CHECKED)
            deliver(dp, c, EV_VALUE_CHANGED);
        break;
    case CTRL_CHECKBOX:
        if (note == BN_SETFOCUS)
            focus_gained(dp, c);
        else if (note == BN_KILLFOCUS)
            focus_lost(dp, c);
        else if (clicked)
            deliver(dp, c, EV_VALUE_CHANGED);
        break;
    case CTRL_PUSHBUTTON:
        if (note == BN_SETFOCUS)
            focus_gained(dp, c);
        else if (note == BN_KILLFOCUS)
            focus_lost(dp, c);
        else if (clicked)
            deliver(dp, c, EV_ACTIVATE);
        break;
    case CTRL_LISTBOX:
        if (c->listbox.draggable) {
            // Offsets from 2 on are the buttons beside the list; focus on them counts as focus on
            // the whole control.
            if (msg == WM_COMMAND && offset >= 2 && note == BN_SETFOCUS) {
                focus_gained(dp, c);
                break;
            }
            if (msg == WM_COMMAND && offset >= 2 && note == BN_KILLFOCUS) {
                focus_lost(dp, c);
                break;
            }
            bool changed = false;
            if (draglist_message_handled(dp, wc, msg, wp, lp, &changed))
                result = 1;
            // The handler is called after the entries have moved, so it reads the list in its new
            // order.
            if (changed)
                deliver(dp, c, EV_VALUE_CHANGED);
            break;
        }
        // The two kinds must be told apart because the numbers overlap: 4 means focus gained for a
        // list box but focus lost for a combo box.
        if (c->listbox.height > 0) {
            if (note == LBN_SETFOCUS) {
                focus_gained(dp, c);
                break;
            }
            if (note == LBN_KILLFOCUS) {
                focus_lost(dp, c);
                break;
            }
        } else {
            if (note == CBN_SETFOCUS) {
                focus_gained(dp, c);
                break;
            }
            if (note == CBN_KILLFOCUS) {
                focus_lost(dp, c);
                break;
            }
        }
        // The numbers 1 and 2 have the same meaning for list boxes and combo boxes, so one test
        // serves both.
        if (note == 2) {  // double click
            // Sends the button release that follows to the dialog window instead of the list, even
            // when the handler has just ended the dialog.
            SetCapture(dp->window);
            deliver(dp, c, EV_ACTIVATE);
        } else if (note == 1 && !dp->setting) {  // selection change
            deliver(dp, c, EV_SELECTION_CHANGED);
        }
        break;
    case CTRL_FILESELECT:
        // Offset 1 is the text field and offset 2 the browse button. The offset is tested along
        // with the notice because the two kinds of window use separate sets of notice numbers.
        if (offset == 1 && note == EN_SETFOCUS)
            focus_gained(dp, c);
        else if (offset == 1 && note == EN_KILLFOCUS)
            focus_lost(dp, c);
        else if (offset == 2 && note == BN_SETFOCUS)
            focus_gained(dp, c);
        else if (offset == 2 && note == BN_KILLFOCUS)
            focus_lost(dp, c);
        else if (offset == 1 && note == EN_CHANGE && !dp->setting)
            deliver(dp, c, EV_VALUE_CHANGED);
        else if (offset == 2 && clicked)
            run_file_chooser(dp, wc);
        break;
    case CTRL_FONTSELECT:
        if (offset == 2 && note == BN_SETFOCUS)
            focus_gained(dp, c);
        else if (offset == 2 && note == BN_KILLFOCUS)
            focus_lost(dp, c);
        else if (offset == 2 && clicked)
            run_font_chooser(dp, wc);
        break;
    default:
        break;
    }

    // The chooser runs here, after the handler has returned. The request is cleared first because
    // the chooser has its own message loop, and the handler is told even after a cancel.
    if (dp->colour_wanted) {
        dp->colour_wanted = false;
        run_colour_chooser(dp);
        deliver(dp, c, EV_CALLBACK);
    }
    return result;
}

int dialog_context_help(DialogParams *dp, HWND hwnd, int id, const std::string &help_file) {
    WinControl *wc = control_find_by_id(dp, id);
    // 0 means that no help was shown: the id belongs to no control, the control has no topic, or
    // there is no help file.
    if (!wc || !wc->ctrl || !wc->ctrl->generic.help || help_file.empty())
        return 0;
    // Builds a WinHelp macro that jumps to a topic, with WinHelp's own quotes, a backtick to open
    // and an apostrophe to close. For the topic window.resize it reads JI(`',`window.resize').
    std::string cmd = str_format("JI(`',`%s')", wc->ctrl->generic.help);
    WinHelpA(hwnd, help_file.c_str(), HELP_COMMAND, reinterpret_cast<ULONG_PTR>(cmd.c_str()));
    return 1;
}
