// The local shell: a relay process runs the command on a pseudo-terminal
// and connects back to a loopback listener of ours; window sizes go to it
// through its private control pipe.
#include "backends/vashel.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/relayproc.h"
#include "backends/relayproto.h"
#include "base/misc.h"
#include "net/network.h"
#include "session/backend.h"
#include "session/services.h"

struct Vashel;

namespace {
constexpr size_t FREEZE_THRESHOLD = 16384;
constexpr int RELAY_WAIT_MS = 2000;
const char *const run_failed = "Failed to run ptyshim";

const PlugVtable *main_plug_vt();
const PlugVtable *pending_plug_vt();

struct StopTimer {
    void operator()(RelayTimer *t) const { relay_timer_stop(t); }
};

// A connection to our port that has not shown the token yet. Its object
// outlives its socket, since it may be given up from inside one of its own
// callbacks or its timer's; turned-away objects are freed at the next accept.
// It is judged only once all of the token's length has arrived, or closed when
// its time is up, so that when it is closed tells nothing about how much of
// the token it had right.
struct PendingRelay : Plug {
    Vashel *owner = nullptr;
    Socket *s = nullptr;
    RelayToken got{};
    size_t have = 0;
    bool rejected = false;
    bool adopted = false;  // became the data connection; callbacks go to the owner
    std::unique_ptr<RelayTimer, StopTimer> time_limit;
    ~PendingRelay() { mem_wipe(got.data(), got.size()); }
};

void pending_time_up(void *ctx);
}  // namespace

struct Vashel final : Backend, Plug {
    Vashel(BackendServices &srv, const Config &c) : Plug{main_plug_vt()}, services(srv), cfg(c) {
        config_forget_secrets(cfg);
    }
    ~Vashel() override;

    void reconfigure(const Config &c) override {
        cfg = c;
        config_forget_secrets(cfg);
    }
    size_t send(std::string_view d) override {
        if (!data)
            return bufsize;
        bufsize = size_t(sk_write(data, d.data(), int(d.size())));
        return bufsize;
    }
    size_t queued_bytes() const override { return bufsize; }
    void resize(int width, int height) override {
        if (!data || !relay)
            return;
        auto msg = relay_size_message(width, height);
        (void)relay_process_write(relay, msg.data(), msg.size());
    }
    void special(SpecialCode) override {}
    const SpecialEntry *specials() override { return nullptr; }
    Socket *socket() const override { return data; }
    // The command's exit code once the relay has gone with it.
    int exit_status() const override { return data ? -1 : relay_exit; }
    bool ready() const override { return true; }
    bool local_mode(LocalMode mode) const override { return mode == LocalMode::Edit ? editing : echoing; }
    void unblock(size_t backlog) override {
        if (data)
            sk_set_frozen(data, backlog > FREEZE_THRESHOLD);
    }

    std::string start(const char *command);

    BackendServices &services;
    Socket *listener = nullptr;
    Socket *data = nullptr;
    RelayProcess *relay = nullptr;
    Config cfg;
    size_t bufsize = 0;
    bool editing = false;
    bool echoing = false;
    bool relay_seen = false;  // once the relay has connected, nobody else may
    bool relay_ended = false;
    int relay_exit = 0;
    RelayToken token{};
    std::vector<std::unique_ptr<PendingRelay>> pending;

    int receive(const char *buf, int len);
    int closing();
    void note_relay_end(int timeout_ms);
    int accepting(os_socket_t handle);
    void adopt(PendingRelay *p);
    void drop_pending(PendingRelay *p);
    void sweep_pending();
};

namespace {

Vashel *from_plug(Plug *p) { return static_cast<Vashel *>(p); }

}  // namespace

int Vashel::receive(const char *buf, int len) {
    size_t backlog = services.received(false, std::string_view(buf, size_t(len)));
    if (data)
        sk_set_frozen(data, backlog > FREEZE_THRESHOLD);
    return 1;
}

int Vashel::closing() {
    if (data) {
        sk_close(data);
        data = nullptr;
        // The relay closes its connection when the command has ended and
        // goes right after it: its exit code tells a clean exit from a
        // failure (a command that could not run ends with 127).
        note_relay_end(RELAY_WAIT_MS);
    }
    return 0;
}

void Vashel::note_relay_end(int timeout_ms) {
    if (!relay || relay_ended)
        return;
    int code = 0;
    if (!relay_process_wait(relay, timeout_ms, &code))
        return;
    relay_ended = true;
    relay_exit = code;
    services.event(str_format("ptyshim ended with exit code %d", code));
}

void Vashel::drop_pending(PendingRelay *p) {
    if (p->s) {
        sk_close(p->s);
        p->s = nullptr;
    }
    p->rejected = true;
}

// Frees the objects of connections turned away earlier; this runs from the
// listener's callback, never from theirs.
void Vashel::sweep_pending() {
    for (auto it = pending.begin(); it != pending.end();) {
        PendingRelay *p = it->get();
        if (p->rejected && !p->adopted) {
            drop_pending(p);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

int Vashel::accepting(os_socket_t handle) {
    if (relay_seen)
        return 1;  // only one relay is ever adopted
    sweep_pending();
    size_t waiting = 0;
    for (auto &p : pending)
        if (!p->adopted)
            waiting++;
    if (waiting >= size_t(VASHEL_MAX_PENDING)) {
        // Idle connections must not lock the relay out: the oldest goes.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (!(*it)->adopted) {
                drop_pending(it->get());
                pending.erase(it);
                break;
            }
        }
    }
    auto p = std::make_unique<PendingRelay>();
    p->vt = pending_plug_vt();
    p->owner = this;
    Socket *s = socket_adopt(handle, p.get());
    if (sk_error_text(s)) {
        sk_close(s);
        return 0;
    }
    p->s = s;
    p->time_limit.reset(relay_timer_start(VASHEL_TOKEN_WAIT_MS, pending_time_up, p.get()));
    if (!p->time_limit) {
        sk_close(s);  // not kept without a time limit
        return 0;
    }
    sk_set_frozen(s, 0);
    pending.push_back(std::move(p));
    return 0;
}

void Vashel::adopt(PendingRelay *p) {
    p->time_limit.reset();
    p->adopted = true;
    relay_seen = true;
    data = p->s;
    p->s = nullptr;
    sk_set_plug(data, this);
    for (auto &other : pending)
        if (other.get() != p && !other->adopted)
            drop_pending(other.get());
    sk_set_frozen(data, 0);
    services.event("ptyshim connected");
    services.session_up();
}

namespace {

// Listener and data connection.

int vs_closing(Plug *p, const char *, int, int) { return from_plug(p)->closing(); }

int vs_receive(Plug *p, int, const char *data, int len) { return from_plug(p)->receive(data, len); }

void vs_sent(Plug *p, int bufsize) { from_plug(p)->bufsize = size_t(bufsize); }

int vs_accepting(Plug *p, os_socket_t handle) { return from_plug(p)->accepting(handle); }

const PlugVtable vashel_plug_vt = {
    .on_closing = vs_closing,
    .on_receive = vs_receive,
    .on_sent = vs_sent,
    .on_accepting = vs_accepting,
};
const PlugVtable *main_plug_vt() { return &vashel_plug_vt; }

// Connections still to show the token.

PendingRelay *as_pending(Plug *p) { return static_cast<PendingRelay *>(p); }

int pd_closing(Plug *p, const char *msg, int code, int cb) {
    PendingRelay *pr = as_pending(p);
    if (pr->adopted)
        return pr->owner->closing();
    if (pr->s) {
        sk_close(pr->s);
        pr->s = nullptr;
    }
    pr->rejected = true;
    return 1;  // a stranger going away is no concern of the session
}

int pd_receive(Plug *p, int urgent, const char *buf, int len) {
    PendingRelay *pr = as_pending(p);
    Vashel *v = pr->owner;
    if (pr->adopted)
        return v->receive(buf, len);
    if (pr->rejected || !pr->s || len <= 0)
        return 1;
    size_t want = RELAY_TOKEN_LEN - pr->have;
    size_t take = size_t(len) < want ? size_t(len) : want;
    std::memcpy(pr->got.data() + pr->have, buf, take);
    pr->have += take;
    if (pr->have < RELAY_TOKEN_LEN)
        return 1;  // nothing is judged on part of the token
    // One comparison of all the bytes, in constant time (no early exit, no
    // branch on a byte), so neither timing nor when the socket goes tells
    // how much was right.
    unsigned char diff = 0;
    for (size_t i = 0; i < RELAY_TOKEN_LEN; i++)
        diff |= pr->got[i] ^ v->token[i];
    mem_wipe(pr->got.data(), pr->got.size());
    if (diff) {
        // The object stays until a later sweep; only the socket goes now.
        v->drop_pending(pr);
        return 1;
    }
    v->adopt(pr);
    if (size_t(len) > take)
        return v->receive(buf + take, len - int(take));
    return 1;
}

void pd_sent(Plug *p, int bufsize) {
    PendingRelay *pr = as_pending(p);
    if (pr->adopted)
        pr->owner->bufsize = size_t(bufsize);
}

int pd_accepting(Plug *, os_socket_t) { return 1; }

// The timer runs from the event loop, never from the connection's callbacks,
// so the socket may go at once; the object waits for a sweep.
void pending_time_up(void *ctx) {
    PendingRelay *pr = static_cast<PendingRelay *>(ctx);
    if (!pr->adopted && !pr->rejected)
        pr->owner->drop_pending(pr);
}

const PlugVtable pending_vt = {
    .on_closing = pd_closing,
    .on_receive = pd_receive,
    .on_sent = pd_sent,
    .on_accepting = pd_accepting,
};
const PlugVtable *pending_plug_vt() { return &pending_vt; }

bool needs_quoting(std::string_view text) {
    return text.empty() || text.find_first_of(" \t\"") != std::string_view::npos;
}

}  // namespace

std::string vashel_settings_text(const Config &cfg) {
    return str_format(":erase=%s:size=%d,%d", cfg.BackspaceIsDelete ? "^?" : "^H",
                      cfg.TermHeight, cfg.TermWidth);
}

std::string vashel_command_line(int port, const Config &cfg, const char *command) {
    // An empty or blank terminal type would shift every later argument.
    std::string type(field_text(cfg.TerminalType));
    if (needs_quoting(type))
        type = relay_quote_arg(type);
    std::string line = str_format("ptyshim.exe %u %s %s", unsigned(port), type.c_str(),
                                  vashel_settings_text(cfg).c_str());
    // "-", "." or nothing at all: the user's login shell.
    std::string_view cmd(command);
    bool blank = cmd.find_first_not_of(" \t") == std::string_view::npos;
    if (!blank && cmd != "-" && cmd != ".") {
        line += ' ';
        line += command;
    }
    return line;
}

Vashel::~Vashel() {
    for (auto &p : pending)
        if (p->s)
            sk_close(p->s);
    pending.clear();
    if (data)
        sk_close(data);
    if (listener)
        sk_close(listener);
    if (relay) {
        bool was_running = !relay_ended;
        relay_process_finish(relay, RELAY_WAIT_MS);
        if (was_running)
            services.event("ptyshim stopped");
    }
}

std::string Vashel::start(const char *command) {
    listener = open_listener(nullptr, 0, this, 1, &cfg);
    if (const char *err = sk_error_text(listener))
        return err;
    int port = socket_local_port(listener);
    if (port < 0)
        return "Failed to get port number for ptyshim";
    std::string cmdline = vashel_command_line(port, cfg, command);
    if (!relay_random_bytes(token.data(), token.size()))
        return run_failed;
    services.event("Starting ptyshim: " + cmdline);
    relay = relay_process_start(cmdline);
    if (!relay) {
        services.event("ptyshim could not be started");
        return run_failed;
    }
    services.event(str_format("ptyshim started as process %lu: %s", relay_process_id(relay),
                              relay_process_program(relay).c_str()));
    auto hello = relay_token_message(token);
    if (!relay_process_write(relay, hello.data(), hello.size()))
        return run_failed;
    return {};
}

int vashel_listener_port(const Backend *b) {
    const Vashel *v = static_cast<const Vashel *>(b);
    return v && v->listener ? socket_local_port(v->listener) : -1;
}

BackendStart vashel_start(const BackendStartArgs &a) {
    auto v = std::make_unique<Vashel>(a.services, a.cfg);
    BackendStart out;
    out.error = v->start(a.host);
    if (out.error.empty())
        out.realhost = "Vashel";
    out.backend = std::move(v);
    return out;
}
