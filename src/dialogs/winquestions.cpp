// The questions other parts put to the user: unknown or changed host keys, a
// weak cipher, an existing log file, an old key file. Each returns the
// user's answer; what it means is the session's decision.
#include <windows.h>

#include <string>

#include "base/misc.h"
#include "dialogs/dialogs.h"

namespace {
// Puts yes/no style questions and one warning to the user through MessageBoxA and turns the button
// pressed into the caller's answer type. Each function formats its text, takes its title from
// caption(), which puts the program name in front, and blocks until the box is closed. The boxes
// have no owner window, so no window of the program is disabled while they are up. No state is
// kept between calls, and nothing is stored or changed here: acting on the answer is left to the
// caller.
std::string caption(const char *what) { return str_format("%s %s", appname, what); }
}  // namespace

// changed selects between two texts: false for a host with no cached key, true for a key that
// differs from the cached one. The buttons and the meaning of the answers are the same for both.
QuestionAnswer ask_host_key_box(const HostKeyInfo &key, bool changed) {
    // Copied into strings because %s needs null-terminated text.
    std::string keytype(key.keytype), fingerprint(key.fingerprint);
    // Today's form first, as other programs show it, then the MD5 form.
    if (!key.fingerprint_sha256.empty())
        fingerprint = std::string(key.fingerprint_sha256) + "\n" + fingerprint;
    // The two formats take different arguments: the first wants key type, fingerprint and program
    // name, the second has the program name in front as well. Changing a text means checking the
    // order of its %s.
    std::string text =
        !changed
            ? str_format("The server's host key is not cached in the registry. You\n"
                         "have no guarantee that the server is the computer you\n"
                         "think it is.\n"
                         "The server's %s key fingerprint is:\n"
                         "%s\n"
                         "If you trust this host, hit Yes to add the key to\n"
                         "%s's cache and carry on connecting.\n"
                         "If you want to carry on connecting just once, without\n"
                         "adding the key to the cache, hit No.\n"
                         "If you do not trust this host, hit Cancel to abandon the\n"
                         "connection.\n",
                         keytype.c_str(), fingerprint.c_str(), appname)
            : str_format("WARNING - POTENTIAL SECURITY BREACH!\n"
                         "\n"
                         "The server's host key does not match the one %s has\n"
                         "cached in the registry. This means that either the\n"
                         "server administrator has changed the host key, or you\n"
                         "have actually connected to another computer pretending\n"
                         "to be the server.\n"
                         "The new %s key fingerprint is:\n"
                         "%s\n"
                         "If you were expecting this change and trust the new key,\n"
                         "hit Yes to update %s's cache and continue connecting.\n"
                         "If you want to carry on connecting but without updating\n"
                         "the cache, hit No.\n"
                         "If you want to abandon the connection completely, hit\n"
                         "Cancel. Hitting Cancel is the ONLY guaranteed safe\n"
                         "choice.\n",
                         appname, keytype.c_str(), fingerprint.c_str(), appname);
    int answer = MessageBoxA(nullptr, text.c_str(), caption("Security Alert").c_str(),
                             MB_ICONWARNING | MB_YESNOCANCEL);
    // Whatever is not Yes or No becomes Cancel. That includes closing the box with Escape and the
    // 0 that MessageBoxA returns when it can't show the box, so a failure never accepts a key.
    return answer == IDYES ? QuestionAnswer::Yes : answer == IDNO ? QuestionAnswer::No : QuestionAnswer::Cancel;
}

bool ask_weak_cipher_box(std::string_view cipher, CipherDirection direction) {
    // Each direction ends in a space because the format joins it straight to "cipher":
    // "client-to-server " gives "The first client-to-server cipher", and the empty string gives
    // "The first cipher".
    const char *dir = direction == CipherDirection::ClientToServer   ? "client-to-server "
                      : direction == CipherDirection::ServerToClient ? "server-to-client "
                                                                     : "";
    std::string ciphername(cipher);
    // The precisions bound the message: a cipher name of 80 characters is shown as its first 64.
    std::string text = str_format("The first %.35scipher supported by the server\n"
                                  "is %.64s, which is below the configured\n"
                                  "warning threshold.\n"
                                  "Do you want to continue with this connection?\n",
                                  dir, ciphername.c_str());
    // Only Yes continues; No and a box that could not be shown both give false.
    return MessageBoxA(nullptr, text.c_str(), caption("Security Alert").c_str(), MB_ICONWARNING | MB_YESNO) == IDYES;
}

// Same question as ask_weak_cipher_box, but without a direction. Any kind other than KeyExchange
// is worded as a host key type.
bool ask_weak_algorithm_box(WeakAlgorithm kind, std::string_view name) {
    const char *what = kind == WeakAlgorithm::KeyExchange ? "key-exchange algorithm" : "host key type";
    std::string algname(name);
    std::string text = str_format("The first %s supported by the server\n"
                                  "is %.64s, which is below the configured\n"
                                  "warning threshold.\n"
                                  "Do you want to continue with this connection?\n",
                                  what, algname.c_str());
    return MessageBoxA(nullptr, text.c_str(), caption("Security Alert").c_str(), MB_ICONWARNING | MB_YESNO) == IDYES;
}

int ask_log_clash_box(const char *filename) {
    // The star takes its precision from the 260 passed ahead of filename, so a longer name is cut
    // in the message only.
    std::string text = str_format("The session log file \"%.*s\" already exists.\n"
                                  "You can overwrite it with a new session log,\n"
                                  "append your session log to the end of it,\n"
                                  "or disable session logging for this session.\n"
                                  "Hit Yes to wipe the file, No to append to it,\n"
                                  "or Cancel to disable logging.",
                                  260, filename);
    int r = MessageBoxA(nullptr, text.c_str(), caption("Log to File").c_str(), MB_ICONQUESTION | MB_YESNOCANCEL);
    // 2 means overwrite, 1 append and 0 no logging. Escape and a box that fails to open also give
    // 0, which leaves the existing file alone.
    return r == IDYES ? 2 : r == IDNO ? 1 : 0;
}

// Only informs: there is a single OK button and the result is not used, so the caller carries on
// either way.
void warn_old_key_file_box() {
    std::string text = str_format("You are loading an SSH 2 private key which has an\n"
                                  "old version of the file format. This means your key\n"
                                  "file is not fully tamperproof. Future versions of\n"
                                  "%s may stop supporting this private key format,\n"
                                  "so we recommend you convert your key to the new\n"
                                  "format.\n"
                                  "\n"
                                  "You can perform this conversion by loading the key\n"
                                  "into Vorlane and then saving it again.",
                                  appname);
    MessageBoxA(nullptr, text.c_str(), caption("Key File Warning").c_str(), MB_OK);
}
