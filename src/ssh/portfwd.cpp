/*
 * Reads the forwarding setting into entries and runs the local sockets of forwarded connections. A
 * listener passes an accepted socket to the manager, which wraps it in an endpoint and asks the
 * opener for a channel; connect() builds an endpoint the other way round, for a channel that
 * exists already. The endpoint then moves bytes between socket and channel and stops reading while
 * the far side cannot take more. Closing ends in the manager's remove(), which deletes the
 * endpoint, so its pointer must not be used afterwards.
 */
#include "ssh/portfwd.h"

#include <algorithm>
#include <cstdlib>

#include "base/misc.h"

namespace {

// Each field of an entry keeps this much; the rest of it is skipped.
constexpr size_t FIELD_MAX = 255;

void append_capped(std::string &field, char c) {
    if (field.size() < FIELD_MAX)
        field += c;
}

// A port given as a number, or as a service name; 0 when it is neither.
int port_of(const std::string &text, bool *by_name) {
    int n = std::atoi(text.c_str());
    *by_name = false;
    // A number wins over a name: "80" gives 80 without a lookup, "http" gives 0 from atoi and is
    // looked up. Empty text returns 0 here, and the callers treat 0 as a failure.
    if (n != 0 || text.empty())
        return n;
    *by_name = true;
    return service_port_lookup(text.c_str());
}

// "21", or "ftp(21)" for a port given by its service name.
std::string port_text(const std::string &given, int port, bool by_name) {
    return by_name ? str_format("%s(%d)", given.c_str(), port) : str_format("%d", port);
}

}  // namespace

std::vector<FwdSpec> portfwd_parse(const char *setting, size_t size,
                                   const std::function<void(std::string_view)> &event) {
    std::vector<FwdSpec> out;
    size_t i = 0;
    // Entries are separated by NULs and an empty one ends the list. The size bound stops the scan
    // if that last NUL is missing.
    while (i < size && setting[i]) {
        size_t end = i;
        while (end < size && setting[end])
            end++;
        std::string_view e(setting + i, end - i);
        i = end + 1;

        // For "L8080", a TAB and "localhost:80", the type is 'L', the source text "8080", the host
        // "localhost" and the destination port text "80".
        FwdSpec f;
        f.type = e[0];
        size_t k = 1;
        // The source: a port, or an address (the text before the last ':')
        // and a port.
        size_t src_end = e.find('\t', k);
        std::string_view src = e.substr(k, src_end == std::string_view::npos ? std::string_view::npos : src_end - k);
        k += src.size();
        // Splitting at the last colon keeps an IPv6 source whole: "::1:8080" gives the address
        // "::1" and the port "8080".
        size_t colon = src.rfind(':');
        std::string sport;
        if (colon != std::string_view::npos) {
            f.source_address = std::string(src.substr(0, std::min(colon, FIELD_MAX)));
            src.remove_prefix(colon + 1);
        }
        sport = std::string(src.substr(0, FIELD_MAX));
        std::string dport;
        if (f.type == 'L' || f.type == 'R') {
            if (k < e.size())
                k++;  // the TAB
            for (; k < e.size() && e[k] != ':'; k++)
                append_capped(f.host, e[k]);
            // An entry without a TAB or colon leaves k at the end and dport empty, so port_of()
            // gives 0 and the entry is dropped below.
            if (k < e.size())
                k++;  // the ':'
            for (; k < e.size(); k++)
                append_capped(dport, e[k]);
        } else if (f.type != 'D') {
            continue;
        }

        bool dport_named = false, sport_named = false;
        if (f.type != 'D') {
            f.port = port_of(dport, &dport_named);
            if (f.port == 0)
                event(str_format("Service lookup failed for destination port \"%s\"", dport.c_str()));
        }
        f.source_port = port_of(sport, &sport_named);
        if (f.source_port == 0)
            event(str_format("Service lookup failed for source port \"%s\"", sport.c_str()));
        // Both ports are looked up before this test, so an entry with two unknown names logs a
        // line for each.
        if (f.source_port == 0 || (f.type != 'D' && f.port == 0))
            continue;

        f.source_port_text = port_text(sport, f.source_port, sport_named);
        f.source_text = f.source_address.empty() ? f.source_port_text : f.source_address + ":" + f.source_port_text;
        if (f.type != 'D') {
            f.dest_port_text = port_text(dport, f.port, dport_named);
            f.dest_text = f.host + ":" + f.dest_port_text;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// ---- one forwarded connection

PortFwd::PortFwd(PortFwdManager &owner, FwdChannel *channel, bool ready)
    : owner_(owner), plug_{{nullptr}, this}, channel_(channel), ready_(ready) {
    static constexpr PlugVtable vt = {
        .on_closing = on_closing,
        .on_receive = on_receive,
        .on_sent = on_sent,
        .on_accepting = nullptr,
    };
    // The callbacks get a bare Plug pointer and cast it back to EndPlug, which works because the
    // Plug is the first member there.
    plug_.plug.vt = &vt;
}

PortFwd::~PortFwd() {
    if (s_)
        sk_close(s_);
}

// Works the state out afresh from all four reasons not to read, so lifting one cannot restart a
// socket that another still holds: after unthrottle() it stays frozen while the manager's override
// is on. Call this after changing any of the four.
void PortFwd::update_frozen() {
    if (s_)
        sk_set_frozen(s_, !ready_ || flushing_ || throttled_ || owner_.override_);
}

void PortFwd::confirm() {
    ready_ = true;
    update_frozen();
}

size_t PortFwd::send(std::string_view data) {
    // With nothing to write, the last known backlog is the answer.
    if (!s_ || data.empty())
        return backlog_;
    backlog_ = size_t(sk_write(s_, data.data(), int(data.size())));
    return backlog_;
}

void PortFwd::unthrottle() {
    throttled_ = false;
    update_frozen();
}

// The channel pointer goes first, since the channel may be freed right after this call and later
// socket events must not reach it. Without a flush the endpoint is deleted before this returns;
// with one it lives on until sent() reports an empty queue.
void PortFwd::close(bool flush) {
    channel_ = nullptr;
    if (flush && s_ && backlog_ > 0) {
        flushing_ = true;
        update_frozen();
        return;
    }
    owner_.remove(this);
}

void PortFwd::receive(std::string_view data) {
    if (!channel_ || !ready_)
        return;
    // The endpoint is still used after this call, which is why from_local() may not close it.
    if (channel_->from_local(data) > 0) {
        throttled_ = true;
        update_frozen();
    }
}

void PortFwd::closing(const char *error) {
    (void)error;
    // channel_ is cleared before the call so nothing that happens inside it can lead back to the
    // channel. remove() deletes this object and has to stay last.
    if (FwdChannel *c = channel_) {
        channel_ = nullptr;
        c->local_closed();
    }
    owner_.remove(this);
}

void PortFwd::sent(size_t backlog) {
    backlog_ = backlog;
    // While flushing there is no channel left to tell. If 5000 bytes were queued at the close, a
    // report of 2000 changes nothing more and a report of 0 deletes the endpoint.
    if (flushing_) {
        if (backlog == 0)
            owner_.remove(this);
        return;
    }
    if (channel_)
        channel_->local_sent(backlog);
}

int PortFwd::on_closing(Plug *p, const char *error_msg, int, int) {
    reinterpret_cast<EndPlug *>(p)->self->closing(error_msg);
    return 1;  // a forwarded connection ending is not the session ending
}

int PortFwd::on_receive(Plug *p, int, const char *data, int len) {
    reinterpret_cast<EndPlug *>(p)->self->receive(std::string_view(data, size_t(len)));
    return 1;
}

void PortFwd::on_sent(Plug *p, int bufsize) { reinterpret_cast<EndPlug *>(p)->self->sent(size_t(bufsize)); }

// ---- listeners and the set of connections

struct PortFwdManager::Listener {
    struct ListenPlug {
        // Has to stay the first member, as the callbacks cast a Plug pointer to ListenPlug.
        Plug plug;
        Listener *self;
    };
    PortFwdManager &owner;
    std::string host;
    int port;
    FwdOpener &opener;
    ListenPlug plug{{nullptr}, this};
    Socket *s = nullptr;

    // The plug keeps the address of this object, so a listener must not move; the manager holds it
    // through a unique_ptr, which lets the vector grow without moving it.
    Listener(PortFwdManager &o, std::string h, int p, FwdOpener &op) : owner(o), host(std::move(h)), port(p), opener(op) {
        static constexpr PlugVtable vt = {
            .on_closing = [](Plug *, const char *, int, int) { return 1; },
            .on_receive = [](Plug *, int, const char *, int) { return 1; },
            .on_sent = [](Plug *, int) {},
            .on_accepting = [](Plug *p, os_socket_t sock) {
                Listener *l = reinterpret_cast<ListenPlug *>(p)->self;
                l->owner.adopt(sock, *l);
                return 0;
            },
        };
        plug.plug.vt = &vt;
    }
    ~Listener() {
        if (s)
            sk_close(s);
    }
};

PortFwdManager::PortFwdManager(const Config &cfg, std::function<void(std::string_view)> event)
    : cfg_(cfg), event_(std::move(event)) {}

PortFwdManager::~PortFwdManager() {
    // Listeners go first so that no new connection is adopted while the endpoints are being
    // deleted.
    listeners_.clear();
    std::vector<PortFwd *> left;
    // The list is emptied before the loop, so a remove() during it could not disturb the
    // iteration.
    left.swap(endpoints_);
    for (PortFwd *e : left)
        delete e;
}

std::string PortFwdManager::listen(const std::string &source_address, int source_port, const std::string &host,
                                   int port, FwdOpener &opener) {
    auto l = std::make_unique<Listener>(*this, host, port, opener);
    l->s = open_listener(source_address.empty() ? nullptr : source_address.c_str(), source_port, &l->plug.plug,
                         !cfg_.LocalPortAcceptAll, &cfg_);
    // On failure the text is copied into the result before the listener is destroyed, which also
    // closes its socket. Listeners that work are the only ones kept.
    if (const char *err = sk_error_text(l->s))
        return err;
    listeners_.push_back(std::move(l));
    return {};
}

void PortFwdManager::adopt(os_socket_t sock, Listener &l) {
    // The socket is ours from here on, also when it fails: closing the
    // endpoint closes it.
    PortFwd *e = new PortFwd(*this, nullptr, false);
    e->s_ = socket_adopt(sock, &e->plug_.plug);
    endpoints_.push_back(e);
    if (sk_error_text(e->s_)) {
        remove(e);
        return;
    }
    // The endpoint is not ready yet, so this stops reading until confirm(). Bytes the client sends
    // early wait in the socket, where receive() would have dropped them.
    e->update_frozen();
    FwdChannel *c = l.opener.open_channel(*e, l.host, l.port);
    if (!c) {
        remove(e);
        return;
    }
    e->channel_ = c;
}

PortFwd *PortFwdManager::connect(const std::string &host, int port, FwdChannel &channel, std::string *error) {
    std::string canonical;
    SockAddr *addr = resolve_destination(host.c_str(), port, &canonical, &cfg_);
    if (const char *err = addr_error(addr)) {
        *error = err;
        addr_free(addr);
        return nullptr;
    }
    PortFwd *e = new PortFwd(*this, &channel, true);
    e->s_ = open_connection(addr, host.c_str(), port, 0, 1, 0, 0, &e->plug_.plug, &cfg_);
    // The endpoint is not in the list yet, so a plain delete is enough and its destructor closes
    // the failed socket. The channel gets no callback; the null result tells the caller.
    if (const char *err = sk_error_text(e->s_)) {
        *error = err;
        addr_free(addr);
        delete e;
        return nullptr;
    }
    endpoints_.push_back(e);
    e->update_frozen();
    return e;
}

void PortFwdManager::override_throttle(bool on) {
    if (override_ == on)
        return;
    // Has to be set before the loop, because update_frozen() reads it.
    override_ = on;
    for (PortFwd *e : endpoints_)
        e->update_frozen();
}

// Often called from a method of the very endpoint it deletes, so that method must return without
// touching its members.
void PortFwdManager::remove(PortFwd *endpoint) {
    auto it = std::find(endpoints_.begin(), endpoints_.end(), endpoint);
    if (it != endpoints_.end())
        endpoints_.erase(it);
    delete endpoint;
}
