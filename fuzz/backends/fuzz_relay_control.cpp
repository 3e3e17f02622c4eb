// Arbitrary bytes on the relay's control stream, cut at arbitrary points:
// the parser must never fault, and it keeps no more than a message's worth.
#include <cstdint>
#include <cstdlib>

#include "ptyshim/ptyopts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ControlParser p;
    size_t chunk = size ? 1 + data[0] % 64 : 1;
    for (size_t i = 0; i < size; i += chunk) {
        size_t n = size - i < chunk ? size - i : chunk;
        p.feed(reinterpret_cast<const char *>(data + i), n);
        ControlEvent ev;
        while (p.next(ev)) {
            if (ev.kind == ControlEvent::SIZE && (ev.cols > 65535 || ev.rows > 65535))
                std::abort();
        }
    }
    return 0;
}
