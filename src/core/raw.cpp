// The raw backend: a plain TCP stream, no protocol at all.
#include <memory>

#include "core/backend.h"
#include "core/frontend.h"
#include "net/backendconnect.h"
#include "net/network.h"

namespace {

// Unprocessed output above which reading from the socket pauses: a backlog of 4096 still reads,
// 4097 freezes.
constexpr int RAW_MAX_BACKLOG = 4096;

// State of one raw connection. s is null when there is no connection, and the functions that use
// the socket test it first. bufsize is the unsent byte count last reported by the socket layer.
struct Raw {
    Plug plug;  // first: the socket layer hands this back
    Socket *s = nullptr;
    int bufsize = 0;
    void *frontend = nullptr;
};

// Valid just as long as plug stays the first member, so that both share one address.
Raw *from_plug(Plug *p) { return reinterpret_cast<Raw *>(p); }

int raw_closing(Plug *plug, const char *error_msg, int, int) {
    Raw *raw = from_plug(plug);
    backend_connection_closed(raw->frontend, &raw->s, error_msg);
    return 0;
}

int raw_receive(Plug *plug, int, const char *data, int len) {
    Raw *raw = from_plug(plug);
    // The front end answers with its backlog, which throttles the peer through the frozen socket
    // until raw_unblock reports a smaller one.
    int backlog = session_received(raw->frontend, 0, data, len);
    if (raw->s)
        sk_set_frozen(raw->s, backlog > RAW_MAX_BACKLOG);
    return 1;
}

void raw_sent(Plug *plug, int bufsize) { from_plug(plug)->bufsize = bufsize; }

const PlugVtable raw_plug_vt = {raw_closing, raw_receive, raw_sent, nullptr};

const char *raw_start(void *frontend, void **backend_state, Config *cfg, const char *host, int port,
                      std::string *realhost, int nodelay, int keepalive) {
    // The state is handed out before connecting, so that after a failed start the caller still has
    // an object to pass to raw_destroy.
    auto *raw = new Raw;
    raw->plug.vt = &raw_plug_vt;
    raw->frontend = frontend;
    *backend_state = raw;

    return backend_connect(frontend, host, port, 23, realhost, 0, 1, nodelay, keepalive,
                           &raw->plug, cfg, &raw->s);
}

void raw_destroy(void *be) {
    Raw *raw = static_cast<Raw *>(be);
    if (raw->s)
        sk_close(raw->s);
    delete raw;
}

void raw_reconfigure(void *, Config *) {}

int raw_send(void *be, const char *data, int len) {
    Raw *raw = static_cast<Raw *>(be);
    // Without a socket the data is dropped and no backlog is reported.
    if (!raw->s)
        return 0;
    raw->bufsize = sk_write(raw->s, data, len);
    return raw->bufsize;
}

int raw_queued(void *be) { return static_cast<Raw *>(be)->bufsize; }
void raw_resize(void *, int, int) {}
// A plain stream cannot carry specials, so the codes are ignored, SC_END_OF_FILE included.
void raw_special(void *, int) {}
const SpecialEntry *raw_specials(void *) { return nullptr; }
Socket *raw_socket(void *be) { return static_cast<Raw *>(be)->s; }
// -1 means still connected; once the socket is gone the status is 0.
int raw_exit_status(void *be) { return static_cast<Raw *>(be)->s ? -1 : 0; }
int raw_ready(void *) { return 1; }
// Asks for both local modes, so with the settings on AUTO the line discipline echoes and edits
// lines itself.
int raw_local_mode(void *, int query) { return query == LDISC_EDIT || query == LDISC_ECHO; }
void raw_attach_ldisc(void *, Ldisc *) {}
void raw_attach_log(void *, LogContext *) {}
void raw_unblock(void *be, int backlog) {
    Raw *raw = static_cast<Raw *>(be);
    if (raw->s)
        sk_set_frozen(raw->s, backlog > RAW_MAX_BACKLOG);
}

}  // namespace

// The entries are matched by position, so their order must follow the declaration of Backend.
const Backend raw_backend = {
    raw_start,      raw_destroy,    raw_reconfigure, raw_send,       raw_queued,
    raw_resize,     raw_special,    raw_specials,    raw_socket,     raw_exit_status,
    raw_ready,      raw_local_mode, raw_attach_ldisc, raw_attach_log, raw_unblock,
    1,
};
