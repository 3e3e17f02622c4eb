// Application bytes into the SOCKS server of dynamic forwarding, in pieces
// of a size the input chooses: whatever the outcome, the reply is one the
// protocol has, a destination is a port and a bounded host, and the bytes
// counted as the request's are within what was fed.
#include <cassert>
#include <string>

#include "ssh/socksserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t piece = size_t(data[0] % 31) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
    SocksServer s;
    std::string reply;
    while (!in.empty()) {
        std::string_view p = in.substr(0, piece);
        size_t used = 0;
        SocksServer::Status st = s.feed(p, &reply, &used);
        assert(used <= p.size());
        in.remove_prefix(p.size());
        if (st == SocksServer::Status::NeedMore)
            continue;
        if (st == SocksServer::Status::Connect) {
            assert(s.port() >= 0 && s.port() <= 65535);
            assert(s.host().size() <= SocksServer::MAX_REQUEST);
        }
        break;
    }
    // The 2-byte method choice, the 8-byte SOCKS 4 and the 10-byte SOCKS 5
    // answers are the only things ever sent.
    assert(reply.size() <= 12);
    return 0;
}
