// A server on a loopback port of the test's own event loop: it adopts every
// connection, keeps what each one sends, and lets the test add a greeting
// (on_accept) or an answer (on_data).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/network.h"

// Two kinds of plug are in play: the listener's sits in link and leads to accepting(), which makes
// a Conn with its own plug for each connection. The static callbacks get back from a Plug pointer
// to the enclosing object by a cast.
struct LoopbackServer {
    struct Conn {
        Plug plug;  // first: the socket layer hands this back
        LoopbackServer *server = nullptr;
        Socket *s = nullptr;
        std::string got;
    };
    // Held by pointer so that each Conn keeps its address when the vector grows, as its socket was
    // given the address of the plug inside. Closed connections stay in the list with a null s, so
    // their received bytes can still be read.
    std::vector<std::unique_ptr<Conn>> conns;
    std::function<void(Conn &)> on_accept;
    std::function<void(Conn &, const char *, int)> on_data;

    LoopbackServer() {
        static const PlugVtable vt = {
            .on_closing = closing,
            .on_receive = receive,
            .on_sent = sent,
            .on_accepting = accepting,
        };
        link.plug.vt = &vt;
        link.self = this;
        listener = socket_listen(nullptr, 0, &link.plug, 1);
    }
    ~LoopbackServer() {
        // The sockets are closed here, while the Conn objects and link that hold their plugs still
        // exist; the members are destroyed only after this body.
        close_all();
        sk_close(listener);
    }
    // The listener was given the address of link, and link and every Conn point back to this
    // server, so the object has to stay where it was built.
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() { return socket_local_port(listener); }
    // What the first connection sent.
    std::string got() const { return conns.empty() ? "" : conns[0]->got; }
    void close_all() {
        for (auto &c : conns)
            if (c->s) {
                sk_close(c->s);
                // Clearing the pointer keeps a later close_all(), such as the destructor's, from
                // closing the same socket twice.
                c->s = nullptr;
            }
    }

  private:
    struct Link {
        Plug plug;  // first, as for Conn
        LoopbackServer *self;
    } link{};
    Socket *listener = nullptr;

    static int conn_closing(Plug *p, const char *, int, int) {
        Conn *c = reinterpret_cast<Conn *>(p);
        if (c->s) {
            sk_close(c->s);
            c->s = nullptr;
        }
        return 1;
    }
    static int conn_receive(Plug *p, int, const char *data, int len) {
        Conn *c = reinterpret_cast<Conn *>(p);
        // The bytes are stored before on_data runs, so the handler sees the current chunk in got
        // as well. A message may be spread over several calls.
        c->got.append(data, size_t(len));
        if (c->server->on_data)
            c->server->on_data(*c, data, len);
        return 1;
    }
    static void sent(Plug *, int) {}
    static int accepting(Plug *p, os_socket_t sock) {
        LoopbackServer *srv = reinterpret_cast<Link *>(p)->self;
        static const PlugVtable vt = {
            .on_closing = conn_closing,
            .on_receive = conn_receive,
            .on_sent = sent,
            .on_accepting = nullptr,
        };
        auto c = std::make_unique<Conn>();
        c->plug.vt = &vt;
        c->server = srv;
        c->s = socket_adopt(sock, &c->plug);
        sk_set_frozen(c->s, 0);
        // The reference stays valid after the move below, which hands over the pointer and not the
        // Conn itself. on_accept runs last, so it already finds the connection in conns.
        Conn &conn = *c;
        srv->conns.push_back(std::move(c));
        if (srv->on_accept)
            srv->on_accept(conn);
        return 0;
    }
    static int closing(Plug *, const char *, int, int) { return 1; }
    static int receive(Plug *, int, const char *, int) { return 1; }
};
