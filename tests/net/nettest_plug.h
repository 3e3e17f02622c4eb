// A plug that records what the socket layer tells it, shared by the native
// and the Windows socket tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/network.h"

struct RecordingPlug {
    Plug plug{&vtable};
    Socket *sock = nullptr;

    std::string data;               // every byte received, in order
    std::vector<int> urgency;       // urgency of each on_receive call
    std::vector<std::string> blocks;
    std::vector<int> sent;          // each on_sent backlog
    int closings = 0;
    std::string close_msg;          // "" for an orderly close
    int close_code = -1;
    std::vector<os_socket_t> accepted;
    int connects = 0;               // on_connected calls

    // What the owner does; the defaults behave like a backend.
    std::function<int(int urgent, const char *d, int n)> on_receive;
    std::function<int(os_socket_t)> on_accept;  // default: keep the handle
    bool close_on_closing = true;

    RecordingPlug() = default;
    RecordingPlug(const RecordingPlug &) = delete;
    RecordingPlug &operator=(const RecordingPlug &) = delete;
    ~RecordingPlug() { close(); }
    void close() {
        if (sock)
            sk_close(sock);
        sock = nullptr;
    }
    bool closed() const { return closings > 0; }

    static RecordingPlug *of(Plug *p) { return reinterpret_cast<RecordingPlug *>(p); }

    static int closing(Plug *p, const char *msg, int code, int) {
        RecordingPlug *r = of(p);
        r->closings++;
        r->close_msg = msg ? msg : "";
        r->close_code = code;
        if (r->close_on_closing && r->sock) {
            sk_close(r->sock);
            r->sock = nullptr;
        }
        return 1;
    }
    static int receive(Plug *p, int urgent, const char *d, int n) {
        RecordingPlug *r = of(p);
        r->data.append(d, size_t(n));
        r->blocks.emplace_back(d, size_t(n));
        r->urgency.push_back(urgent);
        return r->on_receive ? r->on_receive(urgent, d, n) : 1;
    }
    static void sent_cb(Plug *p, int backlog) { of(p)->sent.push_back(backlog); }
    static void connected(Plug *p) { of(p)->connects++; }
    static int accepting(Plug *p, os_socket_t s) {
        RecordingPlug *r = of(p);
        r->accepted.push_back(s);
        return r->on_accept ? r->on_accept(s) : 0;
    }
    static inline const PlugVtable vtable = {
        .on_closing = closing,
        .on_receive = receive,
        .on_sent = sent_cb,
        .on_accepting = accepting,
        .on_connected = connected,
    };
};

// A deterministic byte pattern, so that a lost or reordered block shows.
inline std::string pattern(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}
