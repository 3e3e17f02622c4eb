// Arbitrary command lines: split into words and applied as start-up does.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/cmdline.h"
#include "config/settings.h"
#include "base/fatal.h"

static std::jmp_buf bail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // the command line ends at a NUL
    auto words = split_command_line(text.c_str());
    // Word splitting never invents characters: only quotes and backslashes vanish.
    size_t kept = 0;
    for (auto &w : words)
        kept += w.size();
    if (kept > text.size())
        __builtin_trap();
    fatal_set_handler([](FatalKind, const char *) { std::longjmp(bail, 1); });
    Config cfg{};
    cmdline_reset();
    if (setjmp(bail) == 0) {
        for (size_t i = 0; i < words.size(); i++) {
            // Options that read files or the store are not what this target is about.
            if (words[i] == "-m" || words[i] == "-load")
                continue;
            const char *next = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
            int r = cmdline_process_option(words[i].c_str(), next, 1, &cfg);
            if (r == 2)
                i++;
        }
        cmdline_replay_saved(&cfg);
    }
    if (cfg.PortForwardings[sizeof cfg.PortForwardings - 1] != 0 ||
        cfg.PortForwardings[sizeof cfg.PortForwardings - 2] != 0 ||
        !std::memchr(cfg.UserName, 0, sizeof cfg.UserName))
        __builtin_trap();
    return 0;
}
