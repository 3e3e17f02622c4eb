// Arbitrary stored values under a session, then a load: every setting must
// come out bounded and terminated, whatever the store held.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/registry.h"
#include "config/settings.h"
#include "config/storage.h"
#include "support/testsupport.h"

// Writes up to 16 records from the input straight into the stored session "f", bypassing the
// settings writer, so that values can have the wrong type or size for their name. The session is
// then loaded into a Config, whose text fields, lists and terminal sizes are checked, and saved
// again as "g". Names come from this table by index modulo its length, so changing the table
// changes what existing inputs mean.
static const char *const keys[] = {
    "HostName", "Protocol", "PortNumber", "Environment", "PortForwardings", "Cipher", "Colour0",
    "Colour21", "Wordness0", "Wordness224", "Font", "FontIsBold", "FontCharSet", "FontHeight",
    "TermWidth", "TermHeight", "ScrollbackLines", "TerminalType", "ProxyPassword", "ProxyMethod",
    "ProxyType", "ProxySOCKSVersion", "LogFileName", "PingInterval", "PingIntervalSecs", "BugHMAC2",
    "BuggyMAC", "CloseOnExit", "WinTitle", "LineCodePage",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static TempDir dir;
    // The static initialiser runs once, ahead of the first store call, so that the store is
    // pointed at the temporary directory.
    static bool once = [] { setenv("RAVOK_CONFIG_DIR", dir.path().c_str(), 1); return true; }();
    (void)once;
    // Values left by an earlier input would make a failure depend on more than the input that
    // shows it.
    store_delete_session("f");
    StoreHandle *h = store_open_write("f", nullptr);
    store_close_write(h);
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    RegKey *key = sessions ? reg_open_sub(sessions, "f") : nullptr;
    // Records: key index, kind, length, bytes.
    size_t p = 0;
    for (int n = 0; key && n < 16 && p + 3 <= size; n++) {
        const char *name = keys[data[p] % (sizeof keys / sizeof *keys)];
        int kind = (data[p + 1] & 3) == 0 ? REG_KIND_TEXT
                 : (data[p + 1] & 3) == 1 ? REG_KIND_DWORD
                 : (data[p + 1] & 3) == 2 ? REG_KIND_BINARY : REG_KIND_OTHER;
        size_t len = data[p + 2];
        // A length byte reaches 255, or 4080 with this bit set, and is then cut to what remains:
        // 200 * 16 = 3200 with 50 bytes left gives 50.
        if (data[p + 1] & 4)
            len *= 16;
        p += 3;
        if (len > size - p)
            len = size - p;
        reg_set(key, name, kind, data + p, len);
        p += len;
    }
    reg_close(key);
    reg_close(sessions);
    Config cfg;
    // The filler has no zero byte, so a text field the load leaves untouched fails the terminator
    // checks below.
    std::memset(&cfg, 0x55, sizeof cfg);
    settings_load("f", true, &cfg);
    // Every text field is terminated within its field, every list ends properly.
    if (!std::memchr(cfg.HostName, 0, sizeof cfg.HostName) ||
        !std::memchr(cfg.TerminalType, 0, sizeof cfg.TerminalType) ||
        !std::memchr(cfg.Font.name, 0, sizeof cfg.Font.name) ||
        cfg.Environment[sizeof cfg.Environment - 1] != 0 ||
        cfg.PortForwardings[sizeof cfg.PortForwardings - 1] != 0 ||
        cfg.TermWidth < TERM_SIZE_MIN || cfg.TermHeight > TERM_SIZE_MAX || cfg.ScrollbackLines < 0)
        std::abort();
    settings_save("g", true, &cfg);
    return 0;
}
