// A Socket that records what the backend writes, for driving a backend's
// plug callbacks with byte strings (unit tests and the fuzz target).
#pragma once

#include <string>
#include <vector>

#include "net/network.h"

struct FakeSocket : Socket {
    std::string out;                  // every ordinary byte written, in order
    std::vector<std::string> writes;  // one entry per write call
    std::string urgent;
    Plug *plug = nullptr;
    void *owner = nullptr;
    bool frozen = false;
    bool closed = false;
    int backlog = 0;  // what write reports as still queued

    FakeSocket() {
        static const SocketVtable vtable = {
            .set_plug = [](Socket *s, Plug *p) {
                FakeSocket *f = static_cast<FakeSocket *>(s);
                Plug *old = f->plug;
                if (p)
                    f->plug = p;
                return old;
            },
            .close = [](Socket *s) { static_cast<FakeSocket *>(s)->closed = true; },
            .write = [](Socket *s, const char *d, int n) {
                FakeSocket *f = static_cast<FakeSocket *>(s);
                f->out.append(d, size_t(n));
                f->writes.emplace_back(d, size_t(n));
                return f->backlog;
            },
            .write_urgent = [](Socket *s, const char *d, int n) {
                FakeSocket *f = static_cast<FakeSocket *>(s);
                f->urgent.append(d, size_t(n));
                return 0;
            },
            .flush = [](Socket *) {},
            .set_owner_data = [](Socket *s, void *d) { static_cast<FakeSocket *>(s)->owner = d; },
            .get_owner_data = [](Socket *s) { return static_cast<FakeSocket *>(s)->owner; },
            .set_frozen = [](Socket *s, int fr) { static_cast<FakeSocket *>(s)->frozen = fr != 0; },
            .error_text = [](Socket *) -> const char * { return nullptr; },
        };
        vt = &vtable;
    }
    // Everything written since the last call.
    std::string take() {
        std::string t;
        t.swap(out);
        writes.clear();
        return t;
    }
};

// Byte strings from numbers, for protocol bytes in tests.
inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += char(c);
    return s;
}
