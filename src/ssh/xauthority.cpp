#include "ssh/xauthority.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/misc.h"
#include "ssh/x11fwd.h"

namespace {

// The address families of an authority entry (X11's Xauth.h).
constexpr uint16_t FAMILY_INTERNET = 0;
constexpr uint16_t FAMILY_LOCAL = 256;
constexpr uint16_t FAMILY_WILD = 65535;

// A display on this machine: its local entries apply (xauth names them by
// the machine's host name; any local entry for the display number is ours).
bool is_this_machine(std::string_view host) {
    return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "unix";
}

// A counted field of the file: a 16-bit big-endian length, then the bytes.
bool field(std::string_view &in, std::string_view *out) {
    if (in.size() < 2)
        return false;
    size_t n = size_t(uint8_t(in[0])) << 8 | uint8_t(in[1]);
    if (in.size() < 2 + n)
        return false;
    *out = in.substr(2, n);
    in.remove_prefix(2 + n);
    return true;
}

}  // namespace

std::string xauthority_path() {
    if (const char *p = std::getenv("XAUTHORITY"); p && *p)
        return p;
    const char *home = std::getenv("HOME");
#ifdef _WIN32
    if (!home || !*home)
        home = std::getenv("USERPROFILE");
#endif
    if (!home || !*home)
        return {};
    return std::string(home) + "/.Xauthority";
}

std::optional<XAuthEntry> xauthority_find(std::string_view file, std::string_view host, int display) {
    bool local = is_this_machine(host);
    std::string number = std::to_string(display);
    std::string_view in = file;
    while (in.size() >= 2) {
        uint16_t family = uint16_t(uint8_t(in[0]) << 8 | uint8_t(in[1]));
        in.remove_prefix(2);
        std::string_view address, num, name, data;
        if (!field(in, &address) || !field(in, &num) || !field(in, &name) || !field(in, &data))
            return std::nullopt;  // a damaged file: no authorisation rather than a wrong one
        if (name != "MIT-MAGIC-COOKIE-1" || (!num.empty() && num != number))
            continue;
        bool match = family == FAMILY_WILD;
        if (family == FAMILY_LOCAL)
            match = local || address == host;
        if (family == FAMILY_INTERNET && address.size() == 4) {
            std::string text = str_format("%d.%d.%d.%d", uint8_t(address[0]), uint8_t(address[1]),
                                          uint8_t(address[2]), uint8_t(address[3]));
            match = text == host || (local && text == "127.0.0.1");
        }
        if (match)
            return XAuthEntry{.name = std::string(name), .data = std::string(data)};
    }
    return std::nullopt;
}

std::optional<XAuthEntry> xauthority_for_display(std::string_view display) {
    std::string host;
    int port = 0;
    if (!x11_display_address(display, &host, &port))
        return std::nullopt;
    std::ifstream in(xauthority_path(), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<XAuthEntry> e = xauthority_find(file, host, port - 6000);
    mem_wipe(file.data(), file.size());
    return e;
}
