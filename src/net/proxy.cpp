// The proxy-aware connection entry points and the proxy socket. Every
// outgoing connection of the program goes through open_connection, so
// backends never know whether a proxy carries them.
#include "net/proxy.h"

#include <cctype>
#include <cstring>
#include <type_traits>

#include "base/misc.h"

static_assert(std::is_standard_layout_v<ProxySocket>, "ProxySocket starts with its Socket");

// --- The decision -----------------------------------------------------------

bool proxy_uses_dns(const Config *cfg) {
    if (cfg->ProxyDNS == FORCE_ON)
        return true;
    if (cfg->ProxyDNS == AUTO)
        return cfg->ProxyMethod == PROXY_HTTP || cfg->ProxyMethod == PROXY_TELNET;
    return false;
}

static bool ieq(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

static bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (!ieq(text[i], prefix[i]))
            return false;
    return true;
}

static bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size())
        return false;
    return starts_with_ci(text.substr(text.size() - suffix.size()), suffix);
}

static bool exclusion_matches(std::string_view entry, std::string_view text) {
    if (entry.front() == '*')
        return ends_with_ci(text, entry.substr(1));
    if (entry.back() == '*')
        return starts_with_ci(text, entry.substr(0, entry.size() - 1));
    return text.size() == entry.size() && starts_with_ci(text, entry);
}

static bool is_separator(char c) {
    return c == ',' || std::isspace(static_cast<unsigned char>(c));
}

static bool is_entry_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '*';
}

// A strict dotted quad: four decimal numbers of at most 255.
static bool is_dotted_quad(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        int value = 0, digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + (s[i++] - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (++parts < 4) {
            if (i >= s.size() || s[i] != '.')
                return false;
            i++;
        }
    }
    return i == s.size();
}

// A name that is a dotted address is local when that address is, even
// before anything was resolved: asking a proxy to reach 127.0.0.1 would
// reach the proxy's own machine.
static bool host_text_is_local(const std::string &host) {
    if (host_is_local(host.c_str()))
        return true;
    if (!is_dotted_quad(host))
        return false;
    std::string canonical;
    SockAddr *a = addr_lookup(host.c_str(), &canonical);  // no lookup for a dotted address
    bool local = !addr_error(a) && addr_is_local(a);
    addr_free(a);
    return local;
}

bool proxy_applies(SockAddr *addr, const char *hostname, const Config *cfg) {
    std::string_view host = hostname ? hostname : "";
    // An unresolved name has no address of its own to compare.
    if (addr && addr_type(addr) == ADDRTYPE_NAME)
        addr = nullptr;

    if (!cfg->ProxyLocalhost) {
        if (host_text_is_local(std::string(host)))
            return false;
        if (addr && addr_is_local(addr))
            return false;
    }

    char addrbuf[64] = "";
    if (addr)
        addr_text(addr, addrbuf, sizeof(addrbuf));
    std::string_view addrtext = addrbuf;

    std::string_view list = field_text(cfg->ProxyExcludeList);
    size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && is_separator(list[pos]))
            pos++;
        size_t start = pos;
        while (pos < list.size() && is_entry_char(list[pos]))
            pos++;
        std::string_view entry = list.substr(start, pos - start);
        if (!entry.empty()) {
            if (exclusion_matches(entry, host))
                return false;
            if (addr && exclusion_matches(entry, addrtext))
                return false;
        }
        // Whatever follows the entry up to the next separator is ignored.
        while (pos < list.size() && !is_separator(list[pos]))
            pos++;
    }
    return true;
}

// --- The proxy socket -------------------------------------------------------

static ProxySocket *from_socket(Socket *s) { return reinterpret_cast<ProxySocket *>(s); }

static void proxy_free(ProxySocket *ps) {
    mem_wipe(&ps->cfg, sizeof(ps->cfg));  // it holds the proxy password
    delete ps;
}

// Keeps the proxy socket alive while one of its callbacks runs: an owner
// may close it from inside on_receive or on_closing.
class ProxyHold {
  public:
    explicit ProxyHold(ProxySocket *ps) : ps_(ps) { ps_->depth++; }
    ~ProxyHold() {
        if (--ps_->depth == 0 && ps_->closed)
            proxy_free(ps_);
    }
    ProxyHold(const ProxyHold &) = delete;
    ProxyHold &operator=(const ProxyHold &) = delete;

  private:
    ProxySocket *ps_;
};

static Plug *ps_set_plug(Socket *s, Plug *p) {
    ProxySocket *ps = from_socket(s);
    Plug *old = ps->plug;
    if (p)
        ps->plug = p;
    return old;
}

static void ps_close(Socket *s) {
    ProxySocket *ps = from_socket(s);
    if (ps->sub) {
        sk_close(ps->sub);
        ps->sub = nullptr;
    }
    if (ps->remote_addr) {
        addr_free(ps->remote_addr);
        ps->remote_addr = nullptr;
    }
    ps->closed = true;
    if (ps->depth == 0)
        proxy_free(ps);
}

static int ps_write(Socket *s, const char *data, int len) {
    ProxySocket *ps = from_socket(s);
    if (ps->state != PROXY_STATE_ACTIVE) {
        bufchain_append(&ps->pending_output, data, len);
        return bufchain_length(&ps->pending_output);
    }
    return sk_write(ps->sub, data, len);
}

static int ps_write_urgent(Socket *s, const char *data, int len) {
    ProxySocket *ps = from_socket(s);
    if (ps->state != PROXY_STATE_ACTIVE) {
        // Urgent data overtakes whatever was queued, as on a direct socket.
        bufchain_discard_all(&ps->pending_output);
        bufchain_discard_all(&ps->pending_oob_output);
        bufchain_append(&ps->pending_oob_output, data, len);
        return len;
    }
    return sk_write_urgent(ps->sub, data, len);
}

static void ps_flush(Socket *s) {
    ProxySocket *ps = from_socket(s);
    if (ps->state != PROXY_STATE_ACTIVE) {
        ps->pending_flush = true;
        return;
    }
    sk_flush(ps->sub);
}

static void ps_set_owner_data(Socket *s, void *data) {
    ProxySocket *ps = from_socket(s);
    if (ps->sub)
        sk_set_owner_data(ps->sub, data);
    else
        ps->owner_data = data;
}

static void *ps_get_owner_data(Socket *s) {
    ProxySocket *ps = from_socket(s);
    return ps->sub ? sk_get_owner_data(ps->sub) : ps->owner_data;
}

// Hands pending input to the owner in granules while it is not frozen.
// Returns 0 when the owner said the session is over.
static int deliver_pending_input(ProxySocket *ps) {
    int ret = 1;
    char buf[BUFFER_GRANULE];
    while (!ps->closed && !ps->freeze && bufchain_length(&ps->pending_input) > 0) {
        int n = bufchain_length(&ps->pending_input);
        if (n > int(sizeof(buf)))
            n = sizeof(buf);
        bufchain_copy_out(&ps->pending_input, buf, n);
        bufchain_drop(&ps->pending_input, n);
        if (!plug_receive(ps->plug, 0, buf, n))
            ret = 0;
    }
    return ret;
}

static int set_frozen_active(ProxySocket *ps, int frozen) {
    ProxyHold hold(ps);
    ps->freeze = frozen;
    // Owners adjust freezing from inside on_receive; the loop already
    // running picks the new state up, rather than recursing per granule.
    if (ps->delivering)
        return 1;
    ps->delivering = true;
    int ret = deliver_pending_input(ps);
    ps->delivering = false;
    // The owner may have frozen again (or closed) while taking the data; the
    // sub-socket follows the latest request.
    if (!ps->closed && ps->sub)
        sk_set_frozen(ps->sub, ps->freeze || bufchain_length(&ps->pending_input) > 0);
    return ret;
}

static void ps_set_frozen(Socket *s, int frozen) {
    ProxySocket *ps = from_socket(s);
    if (ps->state != PROXY_STATE_ACTIVE) {
        ps->freeze = frozen;
        return;
    }
    set_frozen_active(ps, frozen);
}

static const char *ps_error_text(Socket *s) {
    ProxySocket *ps = from_socket(s);
    if (ps->error)
        return ps->error;
    if (ps->sub)
        return sk_error_text(ps->sub);
    return nullptr;
}

static const SocketVtable proxy_socket_vtable = {
    .set_plug = ps_set_plug,
    .close = ps_close,
    .write = ps_write,
    .write_urgent = ps_write_urgent,
    .flush = ps_flush,
    .set_owner_data = ps_set_owner_data,
    .get_owner_data = ps_get_owner_data,
    .set_frozen = ps_set_frozen,
    .error_text = ps_error_text,
};

// --- The proxy plug (events from the sub-socket) ---------------------------

static ProxySocket *from_plug(Plug *p) { return reinterpret_cast<ProxyPlug *>(p)->ps; }

static int pp_closing(Plug *p, const char *error_msg, int error_code, int calling_back) {
    ProxySocket *ps = from_plug(p);
    ProxyHold hold(ps);
    if (ps->state == PROXY_STATE_ACTIVE)
        return plug_closing(ps->plug, error_msg, error_code, calling_back);
    if (ps->failed)
        return 1;
    ps->closing_error_msg = error_msg;
    ps->closing_error_code = error_code;
    ps->closing_calling_back = calling_back;
    return ps->negotiate(ps, PROXY_CHANGE_CLOSING);
}

static int pp_receive(Plug *p, int urgent, const char *data, int len) {
    ProxySocket *ps = from_plug(p);
    ProxyHold hold(ps);
    if (ps->state == PROXY_STATE_ACTIVE) {
        // Input still held back (owner frozen) must come out first.
        if (bufchain_length(&ps->pending_input) == 0)
            return plug_receive(ps->plug, urgent, data, len);
        bufchain_append(&ps->pending_input, data, len);
        return ps->delivering ? 1 : set_frozen_active(ps, ps->freeze);
    }
    if (ps->failed)
        return 1;
    ps->receive_urgent = urgent;
    ps->receive_data = data;
    ps->receive_len = len;
    bufchain_append(&ps->pending_input, data, len);
    return ps->negotiate(ps, PROXY_CHANGE_RECEIVE);
}

static void pp_sent(Plug *p, int bufsize) {
    ProxySocket *ps = from_plug(p);
    ProxyHold hold(ps);
    if (ps->state == PROXY_STATE_ACTIVE) {
        plug_sent(ps->plug, bufsize);
        return;
    }
    if (ps->failed)
        return;
    ps->sent_bufsize = bufsize;
    ps->negotiate(ps, PROXY_CHANGE_SENT);
}

static int pp_accepting(Plug *p, os_socket_t sock) {
    ProxySocket *ps = from_plug(p);
    ProxyHold hold(ps);
    if (ps->state == PROXY_STATE_ACTIVE)
        return ps->plug->vt->on_accepting ? plug_accepting(ps->plug, sock) : 1;
    if (ps->failed)
        return 1;
    ps->accepting_sock = sock;
    return ps->negotiate(ps, PROXY_CHANGE_ACCEPTING);
}

static const PlugVtable proxy_plug_vtable = {
    .on_closing = pp_closing,
    .on_receive = pp_receive,
    .on_sent = pp_sent,
    .on_accepting = pp_accepting,
};

// --- Helpers for the negotiators -------------------------------------------

void proxy_send(ProxySocket *ps, const void *data, int len) {
    if (ps->sub && len > 0)
        sk_write(ps->sub, static_cast<const char *>(data), len);
}

int proxy_fail(ProxySocket *ps, const char *msg, int code) {
    if (ps->failed)
        return 1;
    ps->failed = true;
    if (ps->state == PROXY_STATE_NEW) {
        // Still inside open_connection: the owner has no socket to close
        // yet, so the failure becomes the start-up error.
        ps->error = msg;
        return 1;
    }
    return plug_closing(ps->plug, msg, code, 0);
}

int proxy_fail_owned(ProxySocket *ps, std::string msg, int code) {
    if (ps->failed)
        return 1;
    ps->message = std::move(msg);
    return proxy_fail(ps, ps->message.c_str(), code);
}

int proxy_activate(ProxySocket *ps) {
    ProxyHold hold(ps);
    ps->state = PROXY_STATE_ACTIVE;
    // Negotiation is over: the password has no further use.
    config_forget_secrets(ps->cfg);
    sk_set_frozen(ps->sub, 1);

    int total = bufchain_length(&ps->pending_oob_output) + bufchain_length(&ps->pending_output);
    // Each write reports what is still queued in total, so the last result
    // of each kind is what counts.
    int urgent_queued = 0, queued = 0;
    while (bufchain_length(&ps->pending_oob_output) > 0) {
        void *data;
        int len;
        bufchain_head(&ps->pending_oob_output, &data, &len);
        urgent_queued = sk_write_urgent(ps->sub, static_cast<const char *>(data), len);
        bufchain_drop(&ps->pending_oob_output, len);
    }
    while (bufchain_length(&ps->pending_output) > 0) {
        void *data;
        int len;
        bufchain_head(&ps->pending_output, &data, &len);
        queued = sk_write(ps->sub, static_cast<const char *>(data), len);
        bufchain_drop(&ps->pending_output, len);
    }
    queued += urgent_queued;
    if (queued < total)
        plug_sent(ps->plug, queued);
    if (ps->closed)
        return 1;

    if (ps->pending_flush)
        sk_flush(ps->sub);
    // For the owner the connection is made now, not when the proxy answered.
    plug_connected(ps->plug);
    if (ps->closed)
        return 1;
    if (!ps->freeze)
        return set_frozen_active(ps, 0);
    return 1;
}

int proxy_common_change(ProxySocket *ps, int change, const char *unexpected) {
    switch (change) {
    case PROXY_CHANGE_CLOSING:
        if (!ps->closing_error_msg) {
            // A proxy that hangs up before the tunnel is up has refused us;
            // passing it on as a clean close would end the session silently.
            return proxy_fail_owned(ps,
                                    str_format("Proxy error: %s proxy closed the connection during "
                                               "negotiation",
                                               ps->method_name),
                                    PROXY_ERROR_GENERAL);
        }
        ps->failed = true;
        return plug_closing(ps->plug, ps->closing_error_msg, ps->closing_error_code,
                            ps->closing_calling_back);
    case PROXY_CHANGE_SENT:
        return 1;
    case PROXY_CHANGE_ACCEPTING:
        return ps->plug->vt->on_accepting ? plug_accepting(ps->plug, ps->accepting_sock) : 1;
    default:
        return proxy_fail(ps, unexpected, PROXY_ERROR_UNEXPECTED);
    }
}

std::string proxy_remote_text(ProxySocket *ps, int size) {
    std::string buf(size_t(size), '\0');
    addr_text(ps->remote_addr, buf.data(), size);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// --- Creation ---------------------------------------------------------------

static ProxySocket *proxy_socket_new(SockAddr *dest, int port, Plug *plug, const Config *cfg) {
    ProxySocket *ps = new ProxySocket;
    ps->sock.vt = &proxy_socket_vtable;
    ps->pplug.plug.vt = &proxy_plug_vtable;
    ps->pplug.ps = ps;
    ps->plug = plug;
    ps->remote_addr = dest;
    ps->remote_port = port;
    ps->cfg = *cfg;

    switch (cfg->ProxyMethod) {
    case PROXY_HTTP:
        ps->negotiate = proxy_negotiate_http;
        ps->method_name = "HTTP";
        break;
    case PROXY_SOCKS4:
        ps->negotiate = proxy_negotiate_socks4;
        ps->method_name = "SOCKS 4";
        break;
    case PROXY_SOCKS5:
        ps->negotiate = proxy_negotiate_socks5;
        ps->method_name = "SOCKS 5";
        break;
    case PROXY_TELNET:
        ps->negotiate = proxy_negotiate_telnet;
        ps->method_name = "Telnet";
        break;
    default:
        ps->error = "Proxy error: Unknown proxy method";
        ps->failed = true;  // no negotiator: events from a sub-socket go nowhere
        break;
    }
    return ps;
}

static void proxy_start(ProxySocket *ps) {
    ProxyHold hold(ps);
    sk_set_frozen(ps->sub, 0);
    ps->negotiate(ps, PROXY_CHANGE_NEW);
    // A method that needs an answer first moves on to state 1; a start-up
    // failure has set the error text instead.
}

Socket *proxy_socket_over(SockAddr *dest, int port, Plug *plug, const Config *cfg, Socket *sub) {
    ProxySocket *ps = proxy_socket_new(dest, port, plug, cfg);
    ps->sub = sub;
    sk_set_plug(sub, &ps->pplug.plug);
    if (!ps->error)
        proxy_start(ps);
    return &ps->sock;
}

// --- The entry points -------------------------------------------------------

// As with socket_connect, a socket that failed to start leaves the
// destination address with the caller, which frees it.
static Socket *failed_start(ProxySocket *ps) {
    ps->remote_addr = nullptr;
    return &ps->sock;
}

SockAddr *resolve_destination(const char *host, int port, std::string *canonical,
                              const Config *cfg) {
    (void)port;
    if (cfg && cfg->ProxyMethod != PROXY_NONE && proxy_uses_dns(cfg) &&
        proxy_applies(nullptr, host, cfg)) {
        *canonical = host;
        return addr_unresolved(host);
    }
    return addr_lookup(host, canonical);
}

Socket *open_connection(SockAddr *addr, const char *hostname, int port, int privport,
                        int oobinline, int nodelay, int keepalive, Plug *plug,
                        const Config *cfg) {
    if (!cfg || cfg->ProxyMethod == PROXY_NONE || !proxy_applies(addr, hostname, cfg))
        return socket_connect(addr, port, privport, oobinline, nodelay, keepalive, plug);

    ProxySocket *ps = proxy_socket_new(addr, port, plug, cfg);
    if (ps->error)
        return failed_start(ps);

    // The proxy's own name is always looked up here.
    std::string canonical;
    std::string proxy_host(field_text(cfg->ProxyHost));
    SockAddr *proxy_addr = addr_lookup(proxy_host.c_str(), &canonical);
    if (addr_error(proxy_addr)) {
        addr_free(proxy_addr);
        ps->error = "Proxy error: Unable to resolve proxy host name";
        return failed_start(ps);
    }

    ps->sub = socket_connect(proxy_addr, cfg->ProxyPort, privport, oobinline, nodelay, keepalive,
                             &ps->pplug.plug);
    if (sk_error_text(ps->sub)) {
        // A connection that never started leaves the address with us.
        addr_free(proxy_addr);
        return failed_start(ps);  // the owner reads the sub-socket's error through ours
    }

    proxy_start(ps);
    if (ps->error)
        return failed_start(ps);
    return &ps->sock;
}

Socket *open_listener(const char *srcaddr, int port, Plug *plug, int local_host_only,
                      const Config *cfg) {
    (void)cfg;  // listeners are never proxied
    return socket_listen(srcaddr, port, plug, local_host_only);
}
