/*
 * Opens a private key file and puts its key in the agent's keyring. add_file picks the format from
 * the file's kind, add_ssh1 and add_ssh2 supply a loader and an adder for it, and
 * load_with_passphrases runs the attempts they share. The known_ list is carried from file to
 * file, so one loader object has to serve them all for remembered passphrases to help.
 */
#include "agent/keyload.h"

#include "keys/keyfile.h"
#include "keys/userkey.h"

KeyFileLoader::Result KeyFileLoader::added(AgentKeyring::Added a) {
    switch (a) {
    case AgentKeyring::Added::Yes:
        return {Outcome::Added, {}};
    case AgentKeyring::Added::AlreadyHeld:
        return {Outcome::AlreadyHeld, {}};
    default:
        return {Outcome::Failed, "the key is not usable"};
    }
}

KeyFileLoader::Result KeyFileLoader::add_file(std::string_view path, const KeyFileNotices &notices) {
    KeyFileKind kind = key_file_kind(path);
    switch (kind) {
    case KeyFileKind::Ssh1:
        return add_ssh1(path);
    default:
        if (user_key_kind_is_ssh2(kind))
            return add_ssh2(path, notices);
        return {Outcome::Failed, key_file_kind_name(kind)};
    }
}

// Both formats the same way: the known passphrases first, then the user's,
// until one opens the file, the user gives up, or the file is bad.
namespace {
template <class Load, class Add>
KeyFileLoader::Result load_with_passphrases(bool encrypted, const std::string &comment,
                                            std::vector<SecretString> &known, const KeyFileLoader::AskPassphrase &ask,
                                            Load load, Add add) {
    using Outcome = KeyFileLoader::Outcome;
    // An unencrypted file gets one try with an empty passphrase, and anything but Loaded is final,
    // since there is nothing to ask the user.
    if (!encrypted) {
        auto got = load(std::string_view());
        if (got.status != KeyLoadStatus::Loaded)
            return {Outcome::Failed, got.error};
        return add(std::move(got));
    }
    // A status that is neither Loaded nor Failed means this passphrase did not fit, so the next is
    // tried; Failed ends the search at once.
    for (const SecretString &p : known) {
        auto got = load(p.view());
        if (got.status == KeyLoadStatus::Loaded)
            return add(std::move(got));
        if (got.status == KeyLoadStatus::Failed)
            return {Outcome::Failed, got.error};
    }
    // The first question has retry false even when remembered passphrases were tried, because the
    // user has not typed a wrong one yet.
    for (bool retry = false;; retry = true) {
        std::optional<SecretString> typed = ask(comment, retry);
        if (!typed)
            return {Outcome::Cancelled, {}};
        auto got = load(typed->view());
        if (got.status == KeyLoadStatus::Failed)
            return {Outcome::Failed, got.error};
        if (got.status == KeyLoadStatus::Loaded) {
            // Kept before add runs, so it is remembered even if the keyring already holds the key.
            known.push_back(std::move(*typed));
            return add(std::move(got));
        }
    }
}
}  // namespace

KeyFileLoader::Result KeyFileLoader::add_ssh1(std::string_view path) {
    std::string comment;
    bool encrypted = ssh1_key_is_encrypted(path, &comment);
    return load_with_passphrases(
        encrypted, comment, known_, ask_, [&](std::string_view pass) { return ssh1_key_load(path, pass); },
        [&](Ssh1LoadResult got) { return added(ring_.add(std::move(*got.key))); });
}

// Every SSH-2 kind: this program's files, OpenSSH's, PEM and PKCS #8.
KeyFileLoader::Result KeyFileLoader::add_ssh2(std::string_view path, const KeyFileNotices &notices) {
    std::string comment;
    bool encrypted = user_key_is_encrypted(path, &comment);
    return load_with_passphrases(
        encrypted, comment, known_, ask_,
        [&](std::string_view pass) {
            // An unencrypted file is loaded with no passphrase at all, instead of the empty one
            // passed in.
            return user_key_load(path, encrypted ? Passphrase(pass) : std::nullopt, notices);
        },
        [&](Ssh2LoadResult got) { return added(ring_.add(std::move(*got.key))); });
}
