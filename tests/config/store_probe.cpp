// Saves a session and host keys through the registry store, checks the
// host-key answers, and leaves the values for the calling script to read
// from outside the program.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "config/storage.h"

int main() {
    store_cleanup_all();
    Config cfg{};
    settings_load_defaults(&cfg);
    str_to_field(cfg.HostName, "example.host");
    cfg.Protocol = PROTOCOL_SSH;
    cfg.PortNumber = 2222;
    cfg.TermWidth = 132;
    cfg.CloseOnExit = COE_NEVER;
    str_to_field(cfg.ProxyPassword, "secret-pw");
    // The list holds zero bytes, so a string copy would stop after "A". The 11 bytes are 4 for the
    // first entry, 6 for the second and the literal's own zero, which ends the list.
    std::memcpy(cfg.Environment, "A\t1\0B\t2=x\0", 11);
    // The leading dot and the space make the name one that has to survive the store's escaping;
    // the session list below must give it back unchanged.
    if (auto err = settings_save(".x y", true, &cfg)) {
        std::printf("FAIL save: %s\n", err->c_str());
        return 1;
    }
    hostkey_store("my.host", 22, "ssh-rsa", "0x23,0xabc");
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
        failures += !ok;
    };
    check(hostkey_verify("my.host", 22, "ssh-rsa", "0x23,0xabc") == HOSTKEY_MATCH, "host key known");
    check(hostkey_verify("other.host", 22, "ssh-rsa", "0x23,0xabc") == HOSTKEY_ABSENT, "host key unknown");
    // Only the last digit of the key differs, and host, port and type are the same, so this is a
    // changed key and not an absent one.
    check(hostkey_verify("my.host", 22, "ssh-rsa", "0x23,0xabd") == HOSTKEY_DIFFERS, "host key changed");
    Config back{};
    settings_load(".x y", true, &back);
    check(std::strcmp(back.ProxyPassword, "secret-pw") == 0, "protected password reads back");
    check(back.TermWidth == 132 && back.PortNumber == 2222 && back.Protocol == PROTOCOL_SSH,
          "session reads back");
    auto list = session_list_build();
    // The other entry is "Default Settings", which is listed even when it was not saved.
    check(list.size() == 2 && list[1] == ".x y", "session listed by its decoded name");
    return failures ? 1 : 0;
}
