// The questions as plain message boxes, for builds without the dialogs
// library's own versions.
#include <windows.h>

#include <string>

#include "config/storage.h"
#include "core/frontend.h"
#include "core/misc.h"
#include "core/winsession.h"

// A cached key that matches lets the connection go on without a question. For any other result of
// hostkey_verify the user decides, and the choice shows only in its effects: Yes stores the key,
// No just returns, Cancel ends the program.
void verify_host_key(void *, const char *host, int port, const char *keytype, const char *keystr,
                     const char *fingerprint) {
    int r = hostkey_verify(host, port, keytype, keystr);
    if (r == HOSTKEY_MATCH)
        return;
    // There are only two texts, so any result other than a match or an absent key gets the
    // stronger warning. The formats take their arguments in different orders: the first starts
    // with the key type, the second with the program name.
    std::string text =
        r == HOSTKEY_ABSENT
            ? str_format("The server's host key is not cached in the registry. You\nhave no guarantee "
                         "that the server is the computer you\nthink it is.\nThe server's %s key "
                         "fingerprint is:\n%s\nIf you trust this host, hit Yes to add the key to\n%s's "
                         "cache and carry on connecting.\nIf you want to carry on connecting just once, "
                         "without\nadding the key to the cache, hit No.\nIf you do not trust this host, "
                         "hit Cancel to abandon the\nconnection.\n",
                         keytype, fingerprint, appname)
            : str_format("WARNING - POTENTIAL SECURITY BREACH!\n\nThe server's host key does not match "
                         "the one %s has\ncached in the registry. This means that either the\nserver "
                         "administrator has changed the host key, or you\nhave actually connected to "
                         "another computer pretending\nto be the server.\nThe new %s key fingerprint "
                         "is:\n%s\nIf you were expecting this change and trust the new key,\nhit Yes to "
                         "update %s's cache and continue connecting.\nIf you want to carry on connecting "
                         "but without updating\nthe cache, hit No.\nIf you want to abandon the "
                         "connection completely, hit\nCancel. Hitting Cancel is the ONLY guaranteed "
                         "safe\nchoice.\n",
                         appname, keytype, fingerprint, appname);
    // The box has no owner, so no window is disabled while it is open.
    int answer = MessageBoxA(nullptr, text.c_str(), str_format("%s Security Alert", appname).c_str(),
                             MB_ICONWARNING | MB_YESNOCANCEL);
    // Closing the box or pressing Esc counts as Cancel. No takes neither branch, so the cache
    // stays as it was.
    if (answer == IDYES)
        hostkey_store(host, port, keytype, keystr);
    else if (answer == IDCANCEL)
        exit_program(0);
}

void ask_weak_cipher(void *, const char *ciphername, int direction) {
    // The trailing space belongs to the word because the format has none before "cipher":
    // direction 1 gives "client-to-server cipher", 2 gives "server-to-client cipher", and another
    // value just "cipher".
    const char *dir = direction == 1 ? "client-to-server " : direction == 2 ? "server-to-client " : "";
    std::string text = str_format("The first %.35scipher supported by the server\nis %.64s, which is "
                                  "below the configured\nwarning threshold.\nDo you want to continue "
                                  "with this connection?\n",
                                  dir, ciphername);
    // Anything but Yes ends the program, including the 0 that MessageBoxA returns when it cannot
    // show the box.
    if (MessageBoxA(nullptr, text.c_str(), str_format("%s Security Alert", appname).c_str(),
                    MB_ICONWARNING | MB_YESNO) != IDYES)
        exit_program(0);
}

// The result tells the caller what to do with the existing file: 2 to overwrite it, 1 to append to
// it, 0 to switch logging off. The file itself is not touched here.
int ask_log_clash(void *, const char *filename) {
    std::string text = str_format(
        "The session log file \"%.*s\" already exists.\nYou can overwrite it with a new session log,\n"
        "append your session log to the end of it,\nor disable session logging for this session.\n"
        "Hit Yes to wipe the file, No to append to it,\nor Cancel to disable logging.",
        260, filename);
    int r = MessageBoxA(nullptr, text.c_str(), str_format("%s Log to File", appname).c_str(),
                        MB_ICONQUESTION | MB_YESNOCANCEL);
    // Cancel, closing the box and a box that failed to open all come out as 0, the choice that
    // leaves the file alone.
    return r == IDYES ? 2 : r == IDNO ? 1 : 0;
}

void warn_old_key_file() {
    std::string text = str_format(
        "You are loading an SSH 2 private key which has an\nold version of the file format. This means "
        "your key\nfile is not fully tamperproof. Future versions of\n%s may stop supporting this "
        "private key format,\nso we recommend you convert your key to the new\nformat.\n\nYou can "
        "perform this conversion by loading the key\ninto Vorlane and then saving it again.",
        appname);
    MessageBoxA(nullptr, text.c_str(), str_format("%s Key File Warning", appname).c_str(), MB_OK);
}
