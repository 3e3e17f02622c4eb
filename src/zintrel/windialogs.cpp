// Zintrel's dialogs: the passphrase question, the key list and the file
// chooser for Add Key.
#include <windows.h>
#include <commdlg.h>

#include <optional>

#include "agent/keyload.h"
#include "agent/keytext.h"
#include "base/misc.h"
#include "keys/keyfile.h"
#include "zintrel/winzintrel.h"
#include "zintrel/zintrelres.h"

namespace {

// Lives on ask_passphrase's stack and is filled in by the dialog procedure through a pointer. The
// answer stays empty unless OK is pressed, which tells a cancelled dialog from an empty
// passphrase.
struct PassphraseQuestion {
    std::string comment;
    bool retry;
    std::optional<SecretString> answer;
};

INT_PTR CALLBACK passphrase_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto *q = reinterpret_cast<PassphraseQuestion *>(lp);
        // WM_COMMAND does not carry this pointer, so it is kept with the window for later.
        SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
        if (q->retry)
            SetDlgItemTextA(dlg, IDC_PP_PROMPT, "Wrong passphrase. Enter passphrase for key");
        SetDlgItemTextA(dlg, IDC_PP_COMMENT, visible_text(q->comment).c_str());
        SetForegroundWindow(dlg);
        SetFocus(GetDlgItem(dlg, IDC_PP_EDIT));
        return FALSE;  // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            auto *q = reinterpret_cast<PassphraseQuestion *>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
            if (LOWORD(wp) == IDOK) {
                char buf[512];
                int n = GetDlgItemTextA(dlg, IDC_PP_EDIT, buf, sizeof(buf));
                // The count leaves out the terminator. An empty field gives 0 and still sets an
                // answer, of no characters.
                q->answer.emplace(std::string_view(buf, size_t(n > 0 ? n : 0)));
                mem_wipe(buf, sizeof(buf));
            }
            // The edit control's own copy goes too.
            SetDlgItemTextA(dlg, IDC_PP_EDIT, "");
            EndDialog(dlg, LOWORD(wp));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

std::optional<SecretString> ask_passphrase(HINSTANCE inst, HWND owner, const std::string &comment, bool retry) {
    PassphraseQuestion q{comment, retry, std::nullopt};
    // This blocks until EndDialog, so the address of the local stays valid throughout. The return
    // value is not needed: if the dialog cannot be created, the answer is still empty, as after
    // Cancel.
    DialogBoxParamA(inst, MAKEINTRESOURCEA(IDD_PASSPHRASE), owner, passphrase_proc, reinterpret_cast<LPARAM>(&q));
    return std::move(q.answer);
}

void old_format_notice() {
    std::string text = str_format("You are loading an SSH 2 private key which has an\n"
                                  "old version of the file format. This means your key\n"
                                  "file is not fully tamperproof. Future versions of\n"
                                  "%s may stop supporting this private key format,\n"
                                  "so we recommend you convert your key to the new\n"
                                  "format.\n"
                                  "\n"
                                  "You can perform this conversion by loading the key\n"
                                  "into Vorlane and then saving it again.",
                                  ZINTREL_NAME);
    MessageBoxA(nullptr, text.c_str(), "Zintrel Key File Warning", MB_OK);
}

INT_PTR CALLBACK key_list_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG has stored it, so code for messages that come earlier must not use
    // it.
    auto *app = reinterpret_cast<ZintrelApp *>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
    switch (msg) {
    case WM_INITDIALOG: {
        app = reinterpret_cast<ZintrelApp *>(lp);
        SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
        // Set before the refresh below, which does nothing while this handle is null.
        app->key_list = dlg;
        // The fingerprint column is wide: "ssh-rsa 2048 " and 47 digits.
        int tabs[] = {230};
        SendDlgItemMessageA(dlg, IDC_KL_LIST, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(tabs));
        SendDlgItemMessageA(dlg, IDC_KL_LIST, LB_SETHORIZONTALEXTENT, 1200, 0);
        refresh_key_list(*app);
        SetForegroundWindow(dlg);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_KL_ADD: {
            std::string path = choose_key_file(dlg);
            if (!path.empty())
                add_key_files(*app, {path}, dlg);
            return TRUE;
        }
        case IDC_KL_REMOVE: {
            LRESULT sel = SendDlgItemMessageA(dlg, IDC_KL_LIST, LB_GETCURSEL, 0, 0);
            // The selected row serves as the index into the keyring. That holds only while the
            // list box keeps the order in which refresh_key_list added the entries, so it must not
            // be sorted.
            if (sel != LB_ERR && app->ring.remove(size_t(sel)))
                refresh_key_list(*app);
            return TRUE;
        }
        case IDOK:
        case IDCANCEL:
            // Forgotten before the window goes, so that refresh_key_list and show_key_list do not
            // use a dead handle.
            app->key_list = nullptr;
            EndDialog(dlg, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

void refresh_key_list(ZintrelApp &app) {
    // add_key_files calls this whether or not the list is open.
    if (!app.key_list)
        return;
    HWND list = GetDlgItem(app.key_list, IDC_KL_LIST);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (const AgentKeyring::Entry &e : app.ring.entries())
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(key_list_line(e).c_str()));
}

void show_key_list(ZintrelApp &app) {
    // The dialog has no owner, so the tray menu still works while it is open and can ask for it
    // again; the existing one then comes to the front.
    if (app.key_list) {
        SetForegroundWindow(app.key_list);
        return;
    }
    DialogBoxParamA(app.instance, MAKEINTRESOURCEA(IDD_KEYLIST), nullptr, key_list_proc,
                    reinterpret_cast<LPARAM>(&app));
}

std::string choose_key_file(HWND owner) {
    // The chooser reads this buffer as the initial file name, so it has to start out empty.
    char path[MAX_PATH] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    // Pairs of label and patterns, each ended by a null; the literal's own terminator adds the
    // second null that closes the list.
    ofn.lpstrFilter = "Private key files (*.rvk, *.key, *.pem, id_*)\0*.rvk;*.key;*.pem;id_*\0"
                      "All files (*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof(path);
    ofn.lpstrTitle = "Select Private Key File";
    // Without OFN_NOCHANGEDIR, browsing could change the program's current directory and so the
    // meaning of relative paths.
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    return GetOpenFileNameA(&ofn) ? std::string(path) : std::string();
}

void add_key_files(ZintrelApp &app, const std::vector<std::string> &paths, HWND owner) {
    // One loader serves the whole batch, so a passphrase given for one file can open later ones.
    KeyFileLoader loader(app.ring, [&](const std::string &comment, bool retry) {
        return ask_passphrase(app.instance, owner, comment, retry);
    });
    KeyFileNotices notices{.old_format = old_format_notice};
    for (const std::string &path : paths) {
        KeyFileLoader::Result r = loader.add_file(path, notices);
        // Only failures are reported. A cancelled question or a key already held passes silently,
        // and the loop goes on to the next file.
        if (r.outcome == KeyFileLoader::Outcome::Failed) {
            std::string text = str_format("Couldn't load private key from %s (%s)", path.c_str(), r.error.c_str());
            MessageBoxA(owner, text.c_str(), "Zintrel Error", MB_OK | MB_ICONERROR);
        }
    }
    refresh_key_list(app);
}
