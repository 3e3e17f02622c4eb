// Arbitrary bytes read as wire messages of every field type in an order the
// input chooses: every read stays inside the input, a failed read sticks,
// and a string written again reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/wire.h"

namespace {
void check_inside(std::string_view v, const uint8_t *data, size_t size) {
    if (v.empty())
        return;
    auto *p = reinterpret_cast<const uint8_t *>(v.data());
    if (p < data || p + v.size() > data + size)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte is the program: two bits per read, cycled.
    uint8_t program = data[0];
    WireReader r(std::span<const uint8_t>(data + 1, size - 1));
    for (int step = 0; step < 64 && r.ok(); step++) {
        switch ((program >> ((step % 4) * 2)) & 3) {
        case 0:
            r.u32();
            break;
        case 1: {
            std::string_view s = r.string();
            check_inside(s, data, size);
            if (r.ok()) {
                WireWriter w;
                w.string(s);
                WireReader again(w.data());
                if (again.string() != s || !again.at_end())
                    std::abort();
            }
            break;
        }
        case 2: {
            std::string_view m = r.mpint();
            check_inside(m, data, size);
            if (r.ok() && !m.empty() && uint8_t(m[0]) == 0)
                std::abort();  // leading zeros are dropped
            break;
        }
        case 3: {
            auto names = r.name_list();
            for (std::string_view n : names) {
                check_inside(n, data, size);
                if (n.empty())
                    std::abort();
            }
            break;
        }
        }
    }
    if (!r.ok() && (r.remaining() != 0 || r.u8() != 0 || !r.string().empty()))
        std::abort();
    return 0;
}
