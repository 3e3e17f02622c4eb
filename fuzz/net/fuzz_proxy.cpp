// Feeds arbitrary bytes, as the proxy's replies, to each negotiator through a
// stand-in connection. The first byte chooses the method, the credentials,
// the destination's form and whether the owner freezes; the second seeds the
// sizes of the receive events. Any input must end in an error text, a
// tunnel, or waiting: never a crash or an over-read.
#include <cstdint>
#include <cstring>
#include <string>

#include "net/proxy.h"
#include "net/proxy_fake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static const int methods[] = {PROXY_HTTP, PROXY_SOCKS4, PROXY_SOCKS5, PROXY_TELNET};
    uint8_t mode = data[0];
    unsigned step = data[1] | 1u;
    data += 2;
    size -= 2;

    Config cfg{};
    cfg.ProxyMethod = methods[mode & 3];
    if (mode & 4) {
        str_to_field(cfg.ProxyUsername, "fuzzuser");
        str_to_field(cfg.ProxyPassword, "fuzzpass");
    }
    str_to_field(cfg.ProxyTelnetCommand, "connect %host %port\\n");

    SockAddr *dest;
    if (mode & 8) {
        dest = addr_unresolved("destination.example");
    } else {
        std::string canonical;
        dest = addr_lookup("192.0.2.7", &canonical);
    }

    FakeSubSocket sub;
    RecordingOwner owner;
    owner.freeze_after = (mode & 16) ? 1 : 0;
    owner.sock = proxy_socket_over(dest, 22, &owner.plug, &cfg, &sub.sock);
    sk_write(owner.sock, "early", 5);

    size_t pos = 0;
    while (pos < size && owner.sock) {
        size_t n = 1 + (step % 97);
        step = step * 1103515245u + 12345u;
        if (n > size - pos)
            n = size - pos;
        sub.receive(std::string(reinterpret_cast<const char *>(data + pos), n));
        pos += n;
        if (owner.sock && (mode & 16))
            sk_set_frozen(owner.sock, 0);
    }
    if (owner.sock)
        sub.closing();
    return 0;
}
