// Putting key files into the agent's keyring: the file's kind decides the
// format (SSH-1 files; this program's SSH-2 files, OpenSSH's own, PEM and
// PKCS #8), and an encrypted file's passphrase is asked for once. Passphrases
// that opened a file are tried on the next files first, so keys that share
// one are asked for once in all; they are wiped with the loader.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/keyring.h"
#include "base/wipe.h"
#include "keys/keyfile.h"

class KeyFileLoader {
  public:
    // Asks the user for the passphrase of a key (its comment, and whether
    // the last one typed was wrong); none when the user gives up.
    using AskPassphrase = std::function<std::optional<SecretString>(const std::string &comment, bool retry)>;

    KeyFileLoader(AgentKeyring &ring, AskPassphrase ask) : ring_(ring), ask_(std::move(ask)) {}

    enum class Outcome { Added, AlreadyHeld, Cancelled, Failed };
    struct Result {
        Outcome outcome;
        std::string error;  // for Failed: the reader's text, or the file kind's
    };
    Result add_file(std::string_view path, const KeyFileNotices &notices = {});

  private:
    Result add_ssh1(std::string_view path);
    Result add_ssh2(std::string_view path, const KeyFileNotices &notices);
    Result added(AgentKeyring::Added a);

    AgentKeyring &ring_;
    AskPassphrase ask_;
    std::vector<SecretString> known_;
};
