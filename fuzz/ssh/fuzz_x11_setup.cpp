// Bytes a forwarded X client sends into the check of its connection setup,
// in pieces the input chooses, against both cookie kinds: the check either
// waits, passes the setup on with the real cookie in place, or refuses with
// an X failure reply; it never reads past what it was given.
#include <cassert>
#include <cstring>
#include <string>

#include "ssh/x11fwd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    X11FakeAuth auth;
    auth.proto = (data[0] & 1) ? X11AuthProto::XdmAuthorization1 : X11AuthProto::MitMagicCookie1;
    for (size_t i = 0; i < auth.data.size(); i++)
        auth.data[i] = uint8_t(i * 37);
    if (auth.proto == X11AuthProto::XdmAuthorization1)
        auth.data[8] = 0;
    size_t piece = size_t(data[1] % 29) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
    X11Setup setup(auth, 0x7f000001, (data[0] & 2) ? 4242 : -1, [](time_t *) { return time_t(1700000000); });
    if (data[0] & 4)
        setup.set_real_auth("MIT-MAGIC-COOKIE-1", std::string(16, 'r'));
    std::string to_display, to_client;
    while (!in.empty()) {
        std::string_view p = in.substr(0, piece);
        in.remove_prefix(p.size());
        X11Setup::Result r = setup.feed(p, &to_display, &to_client);
        if (r == X11Setup::Result::Refused) {
            assert(to_display.empty());
            assert(to_client.size() >= 8 && to_client[0] == 0);
            break;
        }
        if (r == X11Setup::Result::NeedMore)
            assert(to_display.empty() && to_client.empty());
    }
    return 0;
}
