// Server bytes into the Telnet backend over a fake socket. The first byte
// picks the settings and how the rest is cut into reads (some urgent); the
// backend must never fault, and its subnegotiation buffer must stay bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backends/fakesocket.h"
#include "backends/telnet.h"
#include "core/headless.h"
#include "core/misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    static bool hooked = false;
    if (!hooked) {
        headless_hooks().received = [](int, const char *, int) { return 0; };
        headless_hooks().event = [](const char *) {};
        headless_hooks().fatal = [](const std::string &) {};
        hooked = true;
    }
    uint8_t mode = data[0];
    data++;
    size--;

    Config cfg{};
    cfg.TermWidth = 80 + (mode & 0x80 ? 175 : 0);  // 255 exercises the doubling
    cfg.TermHeight = 24;
    cfg.PassiveTelnet = mode & 1;
    cfg.RFCEnviron = (mode >> 1) & 1;
    str_to_field(cfg.TerminalType, "xterm");
    str_to_field(cfg.TerminalSpeed, "38400,38400");
    if (mode & 4)
        str_to_field(cfg.UserName, "user");
    if (mode & 8) {
        const char env[] = "A\tb\0C\0";
        std::memcpy(cfg.Environment, env, sizeof env);
    }

    FakeSocket sock;
    Telnet *t = telnet_new(nullptr, &cfg);
    telnet_begin(t, &sock);
    size_t chunk = 1 + ((mode >> 4) & 7) * 37;
    bool urgent = false;
    for (size_t i = 0; i < size; i += chunk) {
        size_t n = size - i < chunk ? size - i : chunk;
        plug_receive(telnet_plug(t), urgent ? 1 : 0, reinterpret_cast<const char *>(data + i),
                     int(n));
        urgent = (mode & 0x40) && (data[i] & 1);
        if (telnet_sb_capacity(t) > TELNET_SB_LIMIT)
            std::abort();
        if (i % 7 == 0)
            telnet_backend.resize(t, 255, 300);
        sock.take();
    }
    telnet_backend.send_data(t, "\xff\r\n", 3);
    telnet_backend.send_special(t, SC_SYNCH);
    telnet_backend.send_special(t, SC_LOCAL_ECHO);
    telnet_backend.send_special(t, SC_REMOTE_ECHO);
    telnet_backend.send_special(t, SC_PING);
    plug_closing(telnet_plug(t), nullptr, 0, 0);
    telnet_backend.destroy(t);
    return 0;
}
