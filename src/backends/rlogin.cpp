// BSD remote login (RFC 1282): a handshake, then bytes unchanged both ways,
// with the window size sent once the server has asked for it.
#include "backends/rlogin.h"

#include <string_view>

#include "core/misc.h"
#include "net/backendconnect.h"

namespace {
constexpr int FREEZE_THRESHOLD = 4096;
constexpr unsigned char WINDOW_SIZE_REQUEST = 0x80;
}  // namespace

// The object is its connection's plug.
struct Rlogin : Plug {
    Socket *s = nullptr;
    int bufsize = 0;
    bool first_byte = true;
    // The server asks with an urgent 0x80; before that a size record would
    // reach the login as typed input.
    bool size_wanted = false;
    int term_width = 80, term_height = 24;
    void *frontend = nullptr;

    void send_size();
};

void Rlogin::send_size() {
    if (!s)
        return;
    unsigned char b[12] = {0xFF, 0xFF, 's', 's'};
    put_uint16_be(b + 4, uint16_t(term_height));
    put_uint16_be(b + 6, uint16_t(term_width));
    bufsize = sk_write(s, reinterpret_cast<const char *>(b), 12);
}

namespace {

Rlogin *from_plug(Plug *p) { return static_cast<Rlogin *>(p); }
Rlogin *as_rlogin(void *be) { return static_cast<Rlogin *>(be); }

int rl_closing(Plug *p, const char *error_msg, int, int) {
    Rlogin *r = from_plug(p);
    backend_connection_closed(r->frontend, &r->s, error_msg);
    return 0;
}

int rl_receive(Plug *p, int urgent, const char *data, int len) {
    Rlogin *r = from_plug(p);
    if (urgent == 2) {
        if (len > 0 && static_cast<unsigned char>(data[0]) == WINDOW_SIZE_REQUEST) {
            r->size_wanted = true;
            r->send_size();
        }
        return 1;
    }
    if (r->first_byte && len > 0) {
        // The server acknowledges the handshake with one zero byte.
        if (data[0] == 0) {
            data++;
            len--;
        }
        r->first_byte = false;
    }
    if (len > 0) {
        int backlog = session_received(r->frontend, 0, data, len);
        if (r->s)
            sk_set_frozen(r->s, backlog > FREEZE_THRESHOLD);
    }
    return 1;
}

void rl_sent(Plug *p, int bufsize) { from_plug(p)->bufsize = bufsize; }

const PlugVtable rlogin_plug_vt = {rl_closing, rl_receive, rl_sent, nullptr};

const char *rl_start(void *frontend, void **backend_state, Config *cfg, const char *host,
                     int port, std::string *realhost, int nodelay, int keepalive) {
    Rlogin *r = rlogin_new(frontend, cfg);
    *backend_state = r;

    Socket *s = nullptr;
    const char *err = backend_connect(frontend, host, port, 513, realhost, 1, 0, nodelay,
                                      keepalive, r, cfg, &s);
    if (err) {
        r->s = s;  // closed with the backend; it holds the error text
        return err;
    }
    rlogin_begin(r, s, cfg);
    return nullptr;
}

void rl_destroy(void *be) {
    Rlogin *r = as_rlogin(be);
    if (!r)
        return;
    if (r->s)
        sk_close(r->s);
    delete r;
}

void rl_reconfigure(void *, Config *) {}

int rl_send(void *be, const char *data, int len) {
    Rlogin *r = as_rlogin(be);
    if (!r->s)
        return 0;
    r->bufsize = sk_write(r->s, data, len);
    return r->bufsize;
}

int rl_queued(void *be) { return as_rlogin(be)->bufsize; }

void rl_resize(void *be, int width, int height) {
    Rlogin *r = as_rlogin(be);
    r->term_width = width;
    r->term_height = height;
    if (r->size_wanted)
        r->send_size();
}

void rl_special(void *, int) {}
const SpecialEntry *rl_specials(void *) { return nullptr; }
Socket *rl_socket(void *be) { return as_rlogin(be)->s; }
int rl_exit_status(void *be) { return as_rlogin(be)->s ? -1 : 0; }
int rl_ready(void *) { return 1; }
int rl_local_mode(void *, int) { return 0; }
void rl_attach_ldisc(void *, Ldisc *) {}
void rl_attach_log(void *, LogContext *) {}

void rl_unblock(void *be, int backlog) {
    Rlogin *r = as_rlogin(be);
    if (r->s)
        sk_set_frozen(r->s, backlog > FREEZE_THRESHOLD);
}

}  // namespace

Rlogin *rlogin_new(void *frontend, const Config *cfg) {
    Rlogin *r = new Rlogin{};
    r->vt = &rlogin_plug_vt;
    r->frontend = frontend;
    r->term_width = cfg->TermWidth;
    r->term_height = cfg->TermHeight;
    return r;
}

void rlogin_begin(Rlogin *r, Socket *s, const Config *cfg) {
    r->s = s;
    auto put = [r](std::string_view text) {
        r->bufsize = sk_write(r->s, text.data(), int(text.size()));
    };
    std::string_view speed = field_text(cfg->TerminalSpeed);
    size_t digits = 0;
    while (digits < speed.size() && speed[digits] >= '0' && speed[digits] <= '9')
        digits++;
    const std::string_view zero("\0", 1);
    put(zero);
    put(field_text(cfg->LocalUserName));
    put(zero);
    put(field_text(cfg->UserName));
    put(zero);
    put(field_text(cfg->TerminalType));
    put("/");
    put(speed.substr(0, digits));
    put(zero);
}

Plug *rlogin_plug(Rlogin *r) { return r; }

const Backend rlogin_backend = {
    rl_start,   rl_destroy,  rl_reconfigure, rl_send,         rl_queued,
    rl_resize,  rl_special,  rl_specials,    rl_socket,       rl_exit_status,
    rl_ready,   rl_local_mode, rl_attach_ldisc, rl_attach_log, rl_unblock,
    1,
};
