// Server bytes into the Telnet backend over a fake socket. The first byte
// picks the settings and how the rest is cut into reads (some urgent); the
// backend must never fault, and its subnegotiation buffer must stay bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backends/fakesocket.h"
#include "backends/telnet.h"
#include "support/fakeservices.h"
#include "base/misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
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
    FakeServices services;
    std::unique_ptr<Backend> t = telnet_new(services, cfg);
    telnet_begin(t.get(), &sock);
    size_t chunk = 1 + ((mode >> 4) & 7) * 37;
    bool urgent = false;
    for (size_t i = 0; i < size; i += chunk) {
        size_t n = size - i < chunk ? size - i : chunk;
        plug_receive(telnet_plug(t.get()), urgent ? 1 : 0, reinterpret_cast<const char *>(data + i),
                     int(n));
        urgent = (mode & 0x40) && (data[i] & 1);
        if (telnet_sb_capacity(t.get()) > TELNET_SB_LIMIT)
            std::abort();
        if (i % 7 == 0)
            t->resize(255, 300);
        sock.take();
    }
    t->send("\xff\r\n");
    t->special(SC_SYNCH);
    t->special(SC_LOCAL_ECHO);
    t->special(SC_REMOTE_ECHO);
    t->special(SC_PING);
    plug_closing(telnet_plug(t.get()), nullptr, 0, 0);
    t.reset();
    return 0;
}
