// The configuration dialog, before a session and during one: the panel tree
// beside the panels, the buttons below, and the modal runner it uses.
#include <windows.h>

#include <commctrl.h>

#include <cassert>
#include <memory>

#include "config/settings.h"
#include "base/misc.h"
#include "dialogs/dialogs.h"
#include "dialogs/panels.h"
#include "dialogs/winctrls.h"

namespace {

// Runs the configuration dialog from control sets built in code rather than from a fixed template.
// do_config and do_reconfig both go through run_config, which builds the box of sets, hangs two
// control indexes on one DialogParams and hands config_proc to run_dialog_box. Selecting a tree
// item makes config_proc destroy the panel's windows and lay out the sets of the new path, while
// the buttons stay. To finish, dp.ended or WM_CLOSE leads to end_dialog_box, which only marks the
// window; the loop in run_dialog_box sees the mark, reads the result and destroys the window.
constexpr int ID_TREE_LABEL = 1007;
constexpr int ID_TREE = 1008;
// Buttons and panel are children of one window and are looked up by identifier, so the buttons
// must fit in the 32 values 1009 to 1040.
constexpr int ID_BUTTONS_FIRST = 1009;
constexpr int ID_PANEL_FIRST = 1041;
constexpr int MAX_TREE_LEVELS = 4;

// Empty means no help: the title bar gets no context-help button, WM_HELP does nothing and
// help_handler returns at once.
std::string help_file;
bool help_contents = false;

// State of one run, owned by run_config and reached from the window through DWLP_USER. box is
// borrowed and must outlive both indexes, whose records point at its controls.
struct ConfigDialog {
    DialogParams dp;
    ControlIndex buttons, panel;
    ControlBox *box = nullptr;
    bool initialised = false;
    // SW_RESTORE sends another WM_SIZE while the first is still being handled; this keeps the
    // restore from nesting.
    bool in_restore = false;
    HWND tree = nullptr;
    std::vector<std::string> paths;  // the tree items' data
};

ConfigDialog *dialog_of(HWND hwnd) { return reinterpret_cast<ConfigDialog *>(GetWindowLongPtrA(hwnd, DWLP_USER)); }

HINSTANCE instance() { return GetModuleHandleA(nullptr); }

// An empty path stands for the button row, any other path for a panel.
void lay_out_path(ConfigDialog *cd, const std::string &path) {
    LayoutPosition pos;
    ControlIndex *index;
    int id;
    if (path.empty()) {
        layout_init(&pos, cd->dp.window, 3, 3, CONFIG_BUTTONS_TOP);
        index = &cd->buttons;
        id = ID_BUTTONS_FIRST;
    } else {
        layout_init(&pos, cd->dp.window, CONFIG_PANEL_LEFT, 3, CONFIG_PANEL_TOP);
        index = &cd->panel;
        id = ID_PANEL_FIRST;
    }
    // Several sets may share a path. pos and id carry over from one to the next, so they stack
    // downwards with consecutive identifiers.
    for (auto &s : cd->box->sets)
        if (s->pathname == path)
            id = layout_controlset(&cd->dp, index, &pos, s.get(), id);
}

void show_panel(ConfigDialog *cd, const std::string &path) {
    HWND hwnd = cd->dp.window;
    SendMessageA(hwnd, WM_SETREDRAW, FALSE, 0);
    // The old windows must go first, because the new panel numbers its controls from
    // ID_PANEL_FIRST again.
    control_index_destroy_all(&cd->dp, &cd->panel);
    lay_out_path(cd, path);
    dlg_refresh_controls(nullptr, &cd->dp.handle);
    SendMessageA(hwnd, WM_SETREDRAW, TRUE, 0);
    // Nothing was painted while redraw was off, so the whole client area is marked for painting.
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Position and size are in dialog units. The two corners are converted to pixels and the size
// taken from their difference: x 3 and w 75 become the edges 3 and 78 before mapping.
HWND create_child(HWND parent, DWORD exstyle, const char *cls, const char *text, DWORD style, int x, int y,
                  int w, int h, int id) {
    RECT r{x, y, x + w, y + h};
    MapDialogRect(parent, &r);
    HWND c = CreateWindowExA(exstyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent, reinterpret_cast<HMENU>(INT_PTR(id)), instance(), nullptr);
    // A new control starts with the system font; this gives it the dialog's own.
    SendMessageA(c, WM_SETFONT, SendMessageA(parent, WM_GETFONT, 0, 0), MAKELPARAM(TRUE, 0));
    return c;
}

void fill_tree(ConfigDialog *cd) {
    // levels[k] is the latest item at depth k + 1, the parent for items one level deeper.
    HTREEITEM levels[MAX_TREE_LEVELS] = {};
    const std::string *previous = nullptr;
    HTREEITEM first = nullptr;
    cd->paths.clear();
    // previous points into paths, so push_back must not reallocate. At most one path is added per
    // set, which makes this capacity enough.
    cd->paths.reserve(cd->box->sets.size());
    for (auto &s : cd->box->sets) {
        const std::string &path = s->pathname;
        if (path.empty() || (previous && *previous == path))
            continue;
        // For "Window/Colours" right after "Window", j must be 1 and depth 2: the parent is
        // levels[0], the leaf is "Colours" and the new item goes into levels[1]. The first path
        // has nothing before it, gets j 0 and so must be a top-level one.
        int j = previous ? ctrl_path_common(previous->c_str(), path.c_str()) : 0;
        int depth = ctrl_path_elements(path.c_str());
        // Every panel follows its parent in the box.
        assert(j == depth - 1 && depth <= MAX_TREE_LEVELS);
        cd->paths.push_back(path);
        previous = &cd->paths.back();
        size_t slash = path.rfind('/');
        std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        TVINSERTSTRUCTA ins{};
        ins.hParent = j == 0 ? TVI_ROOT : levels[j - 1];
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        ins.item.pszText = leaf.data();
        // The item carries an index into paths, which the TVN_SELCHANGEDA case uses to find the
        // panel.
        ins.item.lParam = LPARAM(cd->paths.size() - 1);
        HTREEITEM it = reinterpret_cast<HTREEITEM>(SendMessageA(cd->tree, TVM_INSERTITEMA, 0, LPARAM(&ins)));
        // Expanding has no effect on an item without children, so it waits until the child is in.
        if (j > 0)
            SendMessageA(cd->tree, TVM_EXPAND, TVE_EXPAND, LPARAM(levels[j - 1]));
        levels[j] = it;
        for (int k = j + 1; k < MAX_TREE_LEVELS; k++)
            levels[k] = nullptr;
        if (!first)
            first = it;
    }
    // This sends TVN_SELCHANGEDA before it returns, and that builds the first panel. cd->tree and
    // the DWLP_USER pointer must therefore be set before fill_tree is called.
    SendMessageA(cd->tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(first));
}

void finish_if_ended(ConfigDialog *cd, HWND hwnd) {
    if (cd->dp.ended)
        end_dialog_box(hwnd, cd->dp.end_result ? 1 : 0);
}

INT_PTR CALLBACK config_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto *cd = reinterpret_cast<ConfigDialog *>(lp);
        // Later messages find their state only through this pointer, and the layout below needs
        // dp.window.
        SetWindowLongPtrA(hwnd, DWLP_USER, LONG_PTR(cd));
        cd->dp.window = hwnd;
        lay_out_path(cd, "");
        SetWindowTextA(hwnd, cd->dp.dialog_title.c_str());
        cd->initialised = false;
        if (!help_file.empty())
            SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
        cd->dp.help_started = false;
        SendMessageA(hwnd, WM_SETICON, ICON_BIG,
                     LPARAM(LoadIconA(instance(), MAKEINTRESOURCEA(IDI_DIALOG_ICON))));
        RECT desk, win;
        GetWindowRect(GetDesktopWindow(), &desk);
        GetWindowRect(hwnd, &win);
        // Centres the window: on a desktop 1920 wide, a window 400 wide gets x = (1920 - 400) / 2
        // = 760.
        SetWindowPos(hwnd, nullptr, (desk.right + desk.left - (win.right - win.left)) / 2,
                     (desk.bottom + desk.top - (win.bottom - win.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // The label's mnemonic moves the focus to the control that follows it, so the tree must be
        // created next.
        create_child(hwnd, 0, "STATIC", "Cate&gory:", 0, 3, 3, 75, 10, ID_TREE_LABEL);
        cd->tree = create_child(hwnd, WS_EX_CLIENTEDGE, WC_TREEVIEWA, "",
                                WS_TABSTOP | WS_GROUP | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | TVS_LINESATROOT |
                                    TVS_HASLINES | TVS_HASBUTTONS,
                                3, CONFIG_PANEL_TOP, 75, CONFIG_TREE_HEIGHT, ID_TREE);
        fill_tree(cd);
        // The focus starts on the panel's first control.
        if (!cd->panel.by_id.empty()) {
            // The map runs in identifier order; headings and group boxes have no ctrl and are
            // passed over.
            for (auto &[id, wc] : cd->panel.by_id)
                if (wc->ctrl) {
                    dlg_focus(wc->ctrl, &cd->dp.handle);
                    break;
                }
        }
        cd->initialised = true;
        // FALSE keeps the focus just set; TRUE would let Windows move it to its default control.
        return FALSE;
    }
    ConfigDialog *cd = dialog_of(hwnd);
    // Messages sent before WM_INITDIALOG find no pointer yet.
    if (!cd)
        return 0;
    switch (msg) {
    case WM_NOTIFY: {
        auto *nm = reinterpret_cast<NMHDR *>(lp);
        if (nm->idFrom == ID_TREE && nm->code == TVN_SELCHANGEDA) {
            auto *tv = reinterpret_cast<NMTREEVIEWA *>(lp);
            size_t i = size_t(tv->itemNew.lParam);
            if (i < cd->paths.size()) {
                show_panel(cd, cd->paths[i]);
                // Keeps the keyboard in the tree after the panel was rebuilt, so the arrow keys
                // can go on through the items.
                SetFocus(cd->tree);
            }
            return 0;
        }
        break;
    }
    case WM_HELP:
        if (!help_file.empty()) {
            auto *hi = reinterpret_cast<HELPINFO *>(lp);
            if (dialog_context_help(&cd->dp, hwnd, hi->iCtrlId, help_file))
                cd->dp.help_started = true;
            else
                MessageBeep(0);
        }
        return TRUE;
    case WM_CLOSE:
        if (cd->dp.help_started)
            WinHelpA(hwnd, help_file.c_str(), HELP_QUIT, 0);
        // Result 0 counts as cancelled, and do_reconfig then puts the old settings back.
        end_dialog_box(hwnd, 0);
        return TRUE;
    case WM_LBUTTONUP:
        ReleaseCapture();
        finish_if_ended(cd, hwnd);
        return 0;
    case WM_SIZE:
        if (wp == SIZE_MAXIMIZED && !cd->in_restore) {
            cd->in_restore = true;
            ShowWindow(hwnd, SW_RESTORE);
            cd->in_restore = false;
        }
        return 0;
    default:
        break;
    }
    // Notifications caused by creating and filling the controls must not reach the handlers as if
    // the user had made them.
    if (!cd->initialised)
        return 0;
    INT_PTR r = dialog_handle_message(&cd->dp, msg, wp, lp);
    // While the dialog holds the mouse capture the end is put off; WM_LBUTTONUP releases the
    // capture and finishes then.
    if (cd->dp.ended && GetCapture() != hwnd)
        finish_if_ended(cd, hwnd);
    return r;
}

DialogParams *params_of(DialogHandle *dlg) { return static_cast<DialogParams *>(dlg->state); }

void about_handler(Control *, DialogHandle *dlg, Config *, int event) {
    if (event != EV_ACTIVATE)
        return;
    HWND hwnd = params_of(dlg)->window;
    // The dialog takes no mouse or keyboard input until show_about_box returns, and is then made
    // active again.
    EnableWindow(hwnd, FALSE);
    show_about_box(hwnd);
    EnableWindow(hwnd, TRUE);
    SetActiveWindow(hwnd);
}

void help_handler(Control *, DialogHandle *dlg, Config *, int event) {
    if (event != EV_ACTIVATE || help_file.empty())
        return;
    DialogParams *dp = params_of(dlg);
    WinHelpA(dp->window, help_file.c_str(), help_contents ? HELP_FINDER : HELP_CONTENTS, 0);
    // Tells WM_CLOSE to send HELP_QUIT.
    dp->help_started = true;
}

void init_common_controls() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
}

int run_config(Config *cfg, HWND parent, bool mid, std::vector<std::string> *sessions, const char *caption) {
    // The tree-view class must be registered before config_proc creates the tree.
    init_common_controls();
    auto box = ctrlbox_new();
    build_config_panels(box.get(), sessions, mid, mid ? cfg->Protocol : 0);
    build_windows_panels(box.get(), !help_file.empty(), mid, WindowsPanelHandlers{about_handler, help_handler});
    auto cd = std::make_unique<ConfigDialog>();
    dialog_init(&cd->dp);
    dialog_add_tree(&cd->dp, &cd->buttons);
    dialog_add_tree(&cd->dp, &cd->panel);
    cd->box = box.get();
    cd->dp.dialog_title = str_format(caption, appname);
    cd->dp.error_title = str_format("%s Error", appname);
    cd->dp.config = cfg;
    // create_child makes this label, not the layout code, so its letter has to be entered by hand.
    cd->dp.shortcuts['g'] = true;  // the tree's label
    int result = run_dialog_box(instance(), MAKEINTRESOURCEA(IDD_CONFIG_BOX), parent, config_proc, LPARAM(cd.get()));
    // run_dialog_box has already destroyed the windows, so only the records are dropped, and this
    // comes before the box with their controls is freed.
    control_index_clear(&cd->buttons);
    control_index_clear(&cd->panel);
    dialog_cleanup(&cd->dp);
    ctrlbox_free(std::move(box));
    return result;
}

}  // namespace

void dialogs_set_help_file(const std::string &path, bool contents_exist) {
    help_file = path;
    help_contents = contents_exist;
}

// Edits go into cfg itself and, unlike in do_reconfig, are not undone when the result is false.
bool do_config(Config *cfg) {
    std::vector<std::string> sessions = session_list_build();
    int r = run_config(cfg, nullptr, false, &sessions, "%s Configuration");
    config_clamp_sizes(*cfg);
    return r != 0;
}

bool do_reconfig(HWND parent, Config *cfg) {
    // The dialog works on cfg directly, so cancelling needs this full copy. It is overwritten
    // before it is freed.
    auto backup = std::make_unique<Config>(*cfg);
    int r = run_config(cfg, parent, true, nullptr, "%s Reconfiguration");
    if (!r)
        *cfg = *backup;
    else
        config_clamp_sizes(*cfg);
    mem_wipe(backup.get(), sizeof *backup);
    return r != 0;
}

// ---- the modal runner ----

namespace {
// Two LONGs in the window's extra bytes, behind those the dialog manager uses; cbWndExtra reserves
// the 8 bytes.
constexpr int FLAGS_OFFSET = DLGWINDOWEXTRA;
constexpr int RESULT_OFFSET = DLGWINDOWEXTRA + 4;
constexpr LONG FLAG_ENDED = 2;

// A template run by run_dialog_box must name this class, or its window lacks the bytes at
// FLAGS_OFFSET and RESULT_OFFSET.
void register_dialog_class(HINSTANCE inst) {
    static bool done = false;
    if (done)
        return;
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = DefDlgProcA;
    wc.cbWndExtra = DLGWINDOWEXTRA + 8;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BACKGROUND + 1);
    wc.lpszClassName = "RavokConfigBox";
    RegisterClassA(&wc);
    done = true;
}
}  // namespace

// Runs a modeless dialog with its own message loop until end_dialog_box marks it. The parent is
// not disabled, and a dialog that can't be created gives 0, the same as cancel.
int run_dialog_box(HINSTANCE inst, LPCSTR tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    register_dialog_class(inst);
    HWND hwnd = CreateDialogParamA(inst, tmpl, parent, proc, param);
    if (!hwnd)
        return 0;
    // Clears the mark after WM_INITDIALOG has run, so proc must not end the dialog from there.
    SetWindowLongA(hwnd, FLAGS_OFFSET, 0);
    SetWindowLongA(hwnd, RESULT_OFFSET, 0);
    ShowWindow(hwnd, SW_SHOW);
    MSG msg;
    while (!(GetWindowLongA(hwnd, FLAGS_OFFSET) & FLAG_ENDED)) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is quitting: let the outer loop see it too.
            PostQuitMessage(int(msg.wParam));
            break;
        }
        // The event log may be open at the same time, and its keyboard handling depends on this
        // loop offering it the messages.
        if (IsDialogMessageA(hwnd, &msg) || event_log_is_dialog_message(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // The extra bytes vanish with the window, so the result is read first.
    int result = int(GetWindowLongA(hwnd, RESULT_OFFSET));
    DestroyWindow(hwnd);
    return result;
}

// Safe to repeat, as the window lives on until the loop tests the flag, which happens between
// messages. The last result given before that counts.
void end_dialog_box(HWND dialog, int result) {
    SetWindowLongA(dialog, RESULT_OFFSET, result);
    SetWindowLongA(dialog, FLAGS_OFFSET, GetWindowLongA(dialog, FLAGS_OFFSET) | FLAG_ENDED);
}
