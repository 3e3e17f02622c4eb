// BSD remote login (RFC 1282): a handshake, then bytes unchanged both ways,
// with the window size sent once the server has asked for it.
#include "backends/rlogin.h"

#include <string_view>

#include "backends/connect.h"
#include "base/misc.h"

namespace {
constexpr size_t FREEZE_THRESHOLD = 4096;
constexpr unsigned char WINDOW_SIZE_REQUEST = 0x80;

// Declared ahead because the table needs them before Rlogin exists, while their bodies need the
// complete type.
int rl_closing(Plug *p, const char *error_msg, int, int);
int rl_receive(Plug *p, int urgent, const char *data, int len);
void rl_sent(Plug *p, int bufsize);

const PlugVtable rlogin_plug_vt = {
    .on_closing = rl_closing,
    .on_receive = rl_receive,
    .on_sent = rl_sent,
    .on_accepting = nullptr,
};
}  // namespace

// The object is its connection's plug.
struct Rlogin final : Backend, Plug {
    Rlogin(BackendServices &srv, const Config &cfg)
        : Plug{&rlogin_plug_vt}, services(srv), term_width(cfg.TermWidth), term_height(cfg.TermHeight) {}
    ~Rlogin() override {
        if (s)
            sk_close(s);
    }

    void reconfigure(const Config &) override {}
    size_t send(std::string_view data) override {
        if (!s)
            return 0;
        bufsize = size_t(sk_write(s, data.data(), int(data.size())));
        return bufsize;
    }
    size_t queued_bytes() const override { return bufsize; }
    void resize(int width, int height) override {
        term_width = width;
        term_height = height;
        // A size that comes earlier is only stored, and goes out when the request arrives.
        if (size_wanted)
            send_size();
    }
    void special(SpecialCode) override {}
    const SpecialEntry *specials() override { return nullptr; }
    Socket *socket() const override { return s; }
    int exit_status() const override { return s ? -1 : 0; }
    bool ready() const override { return true; }
    bool local_mode(LocalMode) const override { return false; }
    void unblock(size_t backlog) override {
        if (s)
            sk_set_frozen(s, backlog > FREEZE_THRESHOLD);
    }

    void send_size();

    BackendServices &services;
    Socket *s = nullptr;
    size_t bufsize = 0;
    bool first_byte = true;
    // The server asks with an urgent 0x80; before that a size record would
    // reach the login as typed input.
    bool size_wanted = false;
    int term_width, term_height;
};

// Sends the 12-byte window record in the middle of the data stream, big-endian. For 80 columns by
// 24 rows it is FF FF 73 73 00 18 00 50 and four zero bytes: rows first, then columns, then the
// pixel sizes left at zero.
void Rlogin::send_size() {
    if (!s)
        return;
    unsigned char b[12] = {0xFF, 0xFF, 's', 's'};
    put_uint16_be(b + 4, uint16_t(term_height));
    put_uint16_be(b + 6, uint16_t(term_width));
    bufsize = size_t(sk_write(s, reinterpret_cast<const char *>(b), 12));
}

namespace {

// Plug is the second base, so static_cast may have to shift the pointer; a reinterpret_cast would
// not.
Rlogin *from_plug(Plug *p) { return static_cast<Rlogin *>(p); }
Rlogin *as_rlogin(Backend *b) { return static_cast<Rlogin *>(b); }

int rl_closing(Plug *p, const char *error_msg, int, int) {
    Rlogin *r = from_plug(p);
    backend_connection_closed(r->services, &r->s, error_msg);
    return 0;
}

int rl_receive(Plug *p, int urgent, const char *data, int len) {
    Rlogin *r = from_plug(p);
    // Urgent data is a control message, not text: it is consumed here, never shown, and leaves
    // first_byte alone.
    if (urgent == 2) {
        if (len > 0 && static_cast<unsigned char>(data[0]) == WINDOW_SIZE_REQUEST) {
            r->size_wanted = true;
            r->send_size();
        }
        return 1;
    }
    // An empty read leaves the check pending. A zero byte followed by "login:" starts the session
    // and shows "login:"; a first chunk of "denied" is shown whole and starts no session.
    if (r->first_byte && len > 0) {
        // The server acknowledges the handshake with one zero byte; anything
        // else is its refusal, shown as it comes.
        if (data[0] == 0) {
            data++;
            len--;
            r->services.session_up();
        }
        r->first_byte = false;
    }
    if (len > 0) {
        size_t backlog = r->services.received(false, std::string_view(data, size_t(len)));
        if (r->s)
            sk_set_frozen(r->s, backlog > FREEZE_THRESHOLD);
    }
    return 1;
}

void rl_sent(Plug *p, int bufsize) { from_plug(p)->bufsize = size_t(bufsize); }

}  // namespace

std::unique_ptr<Backend> rlogin_new(BackendServices &services, const Config &cfg) {
    return std::make_unique<Rlogin>(services, cfg);
}

// Writes the handshake: a zero byte, the local user, a zero byte, the remote user, a zero byte,
// then terminal type, slash and speed, as in xterm/38400, and a last zero byte.
void rlogin_begin(Backend *b, Socket *s, const Config &cfg) {
    Rlogin *r = as_rlogin(b);
    r->s = s;
    auto put = [r](std::string_view text) {
        r->bufsize = size_t(sk_write(r->s, text.data(), int(text.size())));
    };
    std::string_view speed = field_text(cfg.TerminalSpeed);
    size_t digits = 0;
    // Keeps the leading digits alone: 38400,38400 gives 38400, and a text with no leading digit
    // gives an empty speed.
    while (digits < speed.size() && speed[digits] >= '0' && speed[digits] <= '9')
        digits++;
    // The length is given because a string_view made from the bare literal would stop at the NUL
    // and be empty.
    const std::string_view zero("\0", 1);
    put(zero);
    put(field_text(cfg.LocalUserName));
    put(zero);
    put(field_text(cfg.UserName));
    put(zero);
    put(field_text(cfg.TerminalType));
    put("/");
    put(speed.substr(0, digits));
    put(zero);
}

Plug *rlogin_plug(Backend *b) { return as_rlogin(b); }

BackendStart rlogin_start(const BackendStartArgs &a) {
    std::unique_ptr<Backend> r = rlogin_new(a.services, a.cfg);
    BackendStart out;
    Socket *s = nullptr;
    // The backend exists before the connection because it is the plug. oob_inline is off so that
    // the server's urgent byte arrives apart from the data, as rl_receive expects.
    out.error = backend_connect(a.services,
                                ConnectRequest{.host = a.host, .port = a.port, .default_port = 513,
                                               .privileged_port = true, .oob_inline = false,
                                               .nodelay = a.nodelay, .keepalive = a.keepalive},
                                &out.realhost, rlogin_plug(r.get()), a.cfg, &s);
    if (out.error.empty())
        rlogin_begin(r.get(), s, a.cfg);
    else
        as_rlogin(r.get())->s = s;  // closed with the backend; it holds the error text
    out.backend = std::move(r);
    return out;
}
