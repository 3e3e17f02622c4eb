// Server bytes into the version exchange under each SshProt, and the
// quirk table's wildcard matcher on patterns and texts from the input.
#include <string>

#include "config/settings.h"
#include "ssh/verexch.h"
#include "ssh/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static Config base = [] {
        Config c{};
        settings_load_defaults(&c);
        return c;
    }();
    Config cfg = base;
    cfg.SshProt = data[0] & 3;
    cfg.BugHMAC2 = (data[0] >> 2) % 3;
    size_t piece = size_t(data[1] % 61) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
    VersionExchange vx(cfg, [](std::string_view) {});
    std::string_view rest = in;
    while (!rest.empty()) {
        std::string_view p = rest.substr(0, piece);
        rest.remove_prefix(p.size());
        auto st = vx.feed(p);
        if (st != VersionExchange::Status::NeedMore)
            break;
    }
    size_t cut = in.find('\n');
    if (cut != std::string_view::npos)
        pattern_matches(in.substr(0, cut), in.substr(cut + 1));
    ssh_version_compare(in.substr(0, in.size() / 2), in.substr(in.size() / 2));
    return 0;
}
