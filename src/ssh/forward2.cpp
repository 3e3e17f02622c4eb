/*
 * Carries forwarded ports, X11 connections and agent requests over the channels of an SSH-2
 * connection. The constructor registers handlers for server-opened channels, and the set-up steps
 * then ask the server for what the configuration wants. A handler refuses until its flag or its
 * entry in the remote port map allows the channel, then gives the connection a user object that
 * moves the bytes. For sockets, the user and its PortFwd point at each other: data() writes
 * towards the socket, from_local() towards the channel. Whichever end closes first clears the
 * link, and stop() cuts the remaining links before it closes the sockets.
 */
#include "ssh/forward2.h"

#include <cstdio>

#include "base/misc.h"
#include "ssh/agentfwd.h"
#include "ssh/connection2.h"
#include "ssh/sessionreq.h"
#include "ssh/xauthority.h"

namespace {

// The channel type the server opens for an agent connection; the name below is the request the
// client sends to permit such channels. Both are OpenSSH extensions, hence the domain suffix.
constexpr const char *AGENT_CHANNEL = "auth-agent@openssh.com";
constexpr const char *AGENT_REQUEST = "auth-agent-req@openssh.com";

// The originator of a server-opened channel as X11's check needs it: the
// address as 32 bits, 0 and -1 when it is not a dotted quad.
void parse_peer(const std::string &address, int port, uint32_t *peer_address, int *peer_port) {
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a < 256 && b < 256 &&
        c < 256 && d < 256) {
        *peer_address = a << 24 | b << 16 | c << 8 | d;
        *peer_port = port;
    } else {
        *peer_address = 0;
        *peer_port = -1;
    }
}

}  // namespace

// A channel whose local end is a socket (a forwarded port or an X11
// connection): what the socket reads goes on the channel and the other way.
// stop() detaches it before the sockets go.
class FwdUser : public ChannelUser, public FwdChannel {
  public:
    // Does not register itself with fwd: the makers call track(), so a user whose socket could not
    // be opened never enters the set.
    explicit FwdUser(Ssh2Forwarding &fwd) : fwd_(fwd) {}
    ~FwdUser() override {
        // Does nothing for a user that was never tracked or that stop() has already dropped. It
        // goes through a reference, so the forwarding must outlive its users.
        fwd_.forget(this);
        if (PortFwd *e = std::exchange(end_, nullptr))
            e->close(true);
    }
    void set_end(PortFwd *end) { end_ = end; }
    // Unlike close_local() this leaves the socket open, because stop() has the port manager close
    // the sockets itself.
    void detach() { end_ = nullptr; }

    // ---- ChannelUser ----
    void attached(SshChannel &c) override { ch_ = &c; }
    // With no socket the bytes are dropped and 0 is returned, as nothing is left waiting.
    size_t data(std::string_view bytes, bool) override { return end_ ? end_->send(bytes) : 0; }
    void eof() override {
        // What the server sent before its EOF still reaches the socket.
        close_local(true);
        // The server's EOF ends both directions; no half-open channel is kept.
        conn().channel_close(*ch_);
    }
    void closed() override { close_local(true); }
    // The local socket may have closed while the open was still pending, so there may be nothing
    // to confirm to.
    void open_confirmed() override {
        if (end_)
            end_->confirm();
    }
    // No data was exchanged on a channel that never opened, so there is nothing to flush.
    void open_failed(uint32_t, std::string_view) override { close_local(false); }
    void drained() override {
        // Two cases share this call. After the local end has finished, the queue running empty is
        // the signal to close the channel; otherwise it means the socket may be read again.
        if (close_when_drained_) {
            conn().channel_close(*ch_);
            return;
        }
        if (end_)
            end_->unthrottle();
    }
    // Pressure from the connection goes to the port manager and so affects its local sockets
    // together, not just this channel's.
    void throttle(bool on) override { fwd_.throttle(on); }

    // ---- FwdChannel ----
    size_t from_local(std::string_view data) override { return conn().channel_write(*ch_, data); }
    void local_closed() override {
        // The socket is closing by itself, so the link is only cleared; calling close() on it here
        // would go back into a socket already on its way out.
        end_ = nullptr;
        // The bytes the socket gave before it closed still go, then EOF,
        // then the close.
        if (ch_->out.empty()) {
            // Nothing is queued, so there is no later drained() to wait for.
            conn().channel_close(*ch_);
        } else {
            // Set before the EOF is sent, so that drained() finds it whenever it comes. With 500
            // bytes still in out, the EOF follows them and drained() then closes the channel.
            close_when_drained_ = true;
            conn().channel_eof(*ch_);
        }
    }
    void local_sent(size_t backlog) override { conn().channel_unthrottle(*ch_, backlog); }

  protected:
    Ssh2Connection &conn() { return fwd_.connection(); }
    void close_local(bool flush) {
        // end_ is cleared before close() runs, so a callback made during it finds no socket. It
        // also makes repeated calls harmless: eof(), closed() and the destructor may each come
        // here for the same user.
        if (PortFwd *e = std::exchange(end_, nullptr))
            e->close(flush);
    }
    Ssh2Forwarding &fwd_;
    // Null until attached() is called; the channel methods use it without a check.
    SshChannel *ch_ = nullptr;
    // Null means the local socket is gone or not yet set. The user closes it but never deletes it.
    PortFwd *end_ = nullptr;
    bool close_when_drained_ = false;
};

namespace {

// An X connection: its setup is checked for the fake cookie and passed on
// with the real one; then bytes go through unchanged.
class X11User final : public FwdUser {
  public:
    X11User(Ssh2Forwarding &fwd, const X11FakeAuth &auth, uint32_t peer_address, int peer_port)
        : FwdUser(fwd), setup_(auth, peer_address, peer_port) {}
    X11Setup &setup() { return setup_; }

    size_t data(std::string_view bytes, bool) override {
        // The display's socket may have gone already: the bytes are dropped.
        if (!end_ || refused_)
            return 0;
        // The check may hold bytes back or rewrite them, so the display gets to_display and not
        // the bytes as they arrived. Only a Verified result sends to the display.
        std::string to_display, to_client;
        switch (setup_.feed(bytes, &to_display, &to_client)) {
        case X11Setup::Result::NeedMore:
            return 0;
        case X11Setup::Result::Verified:
            return end_->send(to_display);
        case X11Setup::Result::Refused:
            break;
        }
        // From here on further bytes from the client are ignored, even while the answer to it is
        // still going out.
        refused_ = true;
        close_local(false);
        // The X client is told why through to_client, so the channel has to stay open until that
        // text has left.
        conn().channel_write(*ch_, to_client);
        conn().channel_eof(*ch_);
        close_when_drained_ = true;
        // If the answer went out whole at once, the close is done here; otherwise drained() does
        // it through the flag above.
        if (ch_->out.empty())
            conn().channel_close(*ch_);
        return 0;
    }

  private:
    X11Setup setup_;
    bool refused_ = false;
};

// Requests from programs on the server for our agent.
class AgentUser final : public ChannelUser {
  public:
    // Has no local socket, so it is not a FwdUser and stop() has nothing to detach. It keeps a
    // reference to the transport, which must outlive the channel.
    AgentUser(Ssh2Connection &conn, AgentTransport &agent) : conn_(conn), fwd_(agent) {}
    void attached(SshChannel &c) override { ch_ = &c; }
    size_t data(std::string_view bytes, bool) override {
        // A piece of data may hold only part of a request; answers then stays empty and nothing is
        // written. The forwarder belongs to this channel, so partial requests of two channels do
        // not mix.
        std::string answers;
        fwd_.feed(bytes, &answers);
        if (!answers.empty())
            conn_.channel_write(*ch_, answers);
        return 0;
    }
    void eof() override { conn_.channel_close(*ch_); }

  private:
    Ssh2Connection &conn_;
    SshChannel *ch_ = nullptr;
    AgentForwarder fwd_;
};

}  // namespace

Ssh2Forwarding::Ssh2Forwarding(Ssh2Connection &conn, const SshLayerContext &ctx)
    : conn_(conn), ctx_(ctx), ports_(ctx.cfg, [this](std::string_view line) { conn_.event(line); }) {
    // Registered before anything has been requested, so an early or unwanted open still gets a
    // refusal with its own reason. The lambdas hold this, so the connection must not call them
    // after the forwarding is gone.
    conn_.add_channel_type("forwarded-tcpip", [this](ChannelOpenOffer &o) { return open_forwarded_tcpip(o); });
    conn_.add_channel_type("x11", [this](ChannelOpenOffer &o) { return open_x11(o); });
    conn_.add_channel_type(AGENT_CHANNEL, [this](ChannelOpenOffer &o) { return open_agent(o); });
}

Ssh2Forwarding::~Ssh2Forwarding() {
    // stop() may have run already; a second pass finds no users left to detach.
    stop();
    // The cookies grant access to a display, so they are overwritten before their memory is
    // released.
    mem_wipe(x11_auth_.data.data(), x11_auth_.data.size());
    mem_wipe(x11_real_.data.data(), x11_real_.data.size());
}

void Ssh2Forwarding::stop() {
    // Set first, so that an open arriving from now on is refused instead of making a new socket.
    stopped_ = true;
    for (FwdUser *u : users_)
        u->detach();
    // Users can live on until their channels go. Detached, they drop incoming data, and their
    // destructors do not touch the closed sockets.
    users_.clear();
    ports_.close_all();
}

// ---- X11 ----

void Ssh2Forwarding::request_x11(SshChannel &main) {
    if (!ctx_.cfg.X11Forward)
        return;
    conn_.event("Requesting X11 forwarding");
    // A setting of 2 picks XDM; any other value falls back to the magic cookie.
    X11AuthProto proto =
        ctx_.cfg.X11AuthType == 2 ? X11AuthProto::XdmAuthorization1 : X11AuthProto::MitMagicCookie1;
    // The server only learns this invented cookie. Each X connection must present it, and the real
    // one stays on this side.
    x11_auth_ = x11_make_fake_auth(proto);
    x11_display_ = x11_display_name(field_text(ctx_.cfg.X11Display));
    // The display's own cookie, put in place of ours on each connection.
    if (auto e = xauthority_for_display(x11_display_)) {
        x11_real_ = std::move(*e);
        conn_.event(str_format("Using %s authorisation for X display %s", x11_real_.name.c_str(), x11_display_.c_str()));
    }
    PktOut p = conn_.channel_request(main, "x11-req", true);
    // In order: the single-connection flag (false, so more than one X client may connect), the
    // authorisation name, the fake cookie in hex and, below, the screen number.
    p.boolean(false).string(x11_auth_name(proto)).string(x11_auth_.hex());
    p.u32(uint32_t(x11_screen_of(x11_display_)));
    conn_.send_channel_request(main, std::move(p), "Unexpected response to X11 forwarding request",
                               [this](bool ok, WireReader &) {
                                   x11_enabled_ = ok;
                                   conn_.event(ok ? "X11 forwarding enabled" : "X11 forwarding refused");
                               });
}

ChannelOpenAnswer Ssh2Forwarding::open_x11(ChannelOpenOffer &offer) {
    std::string address(offer.fields.string());
    int port = int(offer.fields.u32());
    conn_.event(str_format("Received X11 connect request from %s:%d", server_text(address).c_str(), port));
    ChannelOpenAnswer a;
    a.kind = ChannelKind::X11;
    if (!x11_enabled_ || stopped_) {
        a.failure = "X11 forwarding is not enabled";
        return a;
    }
    uint32_t peer_address;
    int peer_port;
    parse_peer(address, port, &peer_address, &peer_port);
    auto user = std::make_unique<X11User>(*this, x11_auth_, peer_address, peer_port);
    if (!x11_real_.name.empty())
        user->setup().set_real_auth(x11_real_.name, x11_real_.data);
    std::string host, error;
    int display_port = 0;
    PortFwd *e = nullptr;
    // e stays null both when the display name gives no address and when the connection fails, so
    // one check covers the two.
    if (x11_display_address(x11_display_, &host, &display_port))
        e = ports_.connect(host, display_port, *user, &error);
    if (!e) {
        a.failure = "Unable to open an X11 connection";
        return a;
    }
    conn_.event("Opening X11 forward connection succeeded");
    user->set_end(e);
    // Tracked only once a socket exists, and before ownership moves into the answer. On the
    // earlier returns the user is simply destroyed.
    track(user.get());
    a.user = std::move(user);
    return a;
}

// ---- ports ----

void Ssh2Forwarding::set_up_ports() {
    // Kept in a member because set-up can go on in a reply callback long after this function has
    // returned. The sizeof needs PortForwardings to be an array, not a pointer.
    specs_ = portfwd_parse(ctx_.cfg.PortForwardings, sizeof ctx_.cfg.PortForwardings,
                           [this](std::string_view line) { conn_.event(line); });
    set_up_from(0);
}

// Entries in order; a remote one waits for the server's answer before the
// next is set up.
void Ssh2Forwarding::set_up_from(size_t i) {
    for (; i < specs_.size(); i++) {
        const FwdSpec &f = specs_[i];
        if (f.type == 'L') {
            std::string err = ports_.listen(f.source_address, f.source_port, f.host, f.port, *this);
            conn_.event(err.empty() ? str_format("Local port %s forwarding to %s", f.source_text.c_str(),
                                                 f.dest_text.c_str())
                                    : str_format("Local port %s forward to %s failed: %s", f.source_text.c_str(),
                                                 f.dest_text.c_str(), err.c_str()));
        } else if (f.type == 'D') {
            std::string err = ports_.listen_dynamic(f.source_address, f.source_port, *this);
            conn_.event(err.empty()
                            ? str_format("Local port %s doing SOCKS dynamic forwarding", f.source_text.c_str())
                            : str_format("Local port %s SOCKS dynamic forward setup failed: %s", f.source_text.c_str(),
                                         err.c_str()));
        } else if (f.type == 'R') {
            // The key is the port alone, since that is how an incoming open is matched. Two
            // entries for port 8080 with different bind addresses therefore count as duplicates,
            // and the later one is skipped.
            if (remotes_.count(f.source_port)) {
                conn_.event(str_format("Duplicate remote port forwarding to %s:%d", f.host.c_str(), f.port));
                continue;
            }
            // Entered before the request goes out, so the target is known as soon as the server
            // starts listening; a refusal takes it out again.
            remotes_[f.source_port] = Remote{.host = f.host, .port = f.port};
            conn_.event(str_format("Requesting remote port %s forward to %s", f.source_text.c_str(),
                                   f.dest_text.c_str()));
            // An address in the entry wins; without one the accept-all setting chooses between all
            // interfaces and loopback only.
            std::string bind = !f.source_address.empty() ? f.source_address
                               : ctx_.cfg.RemotePortAcceptAll ? "0.0.0.0"
                                                              : "127.0.0.1";
            PktOut p = conn_.global_request("tcpip-forward");
            p.string(bind).u32(uint32_t(f.source_port));
            int source_port = f.source_port;
            conn_.send_global_request(std::move(p), "Unexpected response to port forwarding request",
                                      [this, i, source_port](bool ok, WireReader &) {
                                          if (ok) {
                                              conn_.event("Remote port forwarding enabled");
                                          } else {
                                              conn_.event("Server refused this port forwarding");
                                              remotes_.erase(source_port);
                                          }
                                          set_up_from(i + 1);
                                      });
            // The reply callback carries on from here. With entries L, R, L the first call sets up
            // 0, requests 1 and returns; the reply, whether yes or no, calls set_up_from(2).
            return;
        }
    }
}

FwdChannel *Ssh2Forwarding::open_channel(PortFwd &endpoint, const std::string &host, int port) {
    if (stopped_)
        return nullptr;
    auto user = std::make_unique<FwdUser>(*this);
    // Taken before the unique_ptr is moved into channel_open(), because the endpoint needs the
    // pointer as its way to the channel.
    FwdUser *u = user.get();
    u->set_end(&endpoint);
    track(u);
    conn_.event(str_format("Opening forwarded connection to %s:%d", host.c_str(), port));
    std::string fields;
    WireWriter w(fields);
    // Target host and port, then the originator, for which a fixed text and port 0 stand in place
    // of the real local peer.
    w.string(host).u32(uint32_t(port)).string("client-side-connection").u32(0);
    conn_.channel_open(ChannelKind::PortPending, "direct-tcpip", fields, std::move(user));
    return u;
}

ChannelOpenAnswer Ssh2Forwarding::open_forwarded_tcpip(ChannelOpenOffer &offer) {
    offer.fields.string();  // the address the server listens on
    int listen_port = int(offer.fields.u32());
    std::string origin(offer.fields.string());
    int origin_port = int(offer.fields.u32());
    conn_.event(str_format("Received remote port %d open request from %s:%d", listen_port,
                           server_text(origin).c_str(), origin_port));
    ChannelOpenAnswer a;
    a.kind = ChannelKind::Port;
    // The target comes from our own table, so the server can only reach hosts the configuration
    // named for that port.
    auto it = remotes_.find(listen_port);
    if (it == remotes_.end() || stopped_) {
        a.failure = "Remote port is not recognised";
        return a;
    }
    auto user = std::make_unique<FwdUser>(*this);
    std::string error;
    // The user must exist before the connection, as the socket reports to it; the link back is set
    // only on success.
    PortFwd *e = ports_.connect(it->second.host, it->second.port, *user, &error);
    conn_.event(str_format("Attempting to forward remote port to %s:%d", it->second.host.c_str(), it->second.port));
    if (!e) {
        conn_.event("Port open failed: " + error);
        a.failure = "Port open failed";
        return a;
    }
    conn_.event("Forwarded port opened successfully");
    user->set_end(e);
    track(user.get());
    a.user = std::move(user);
    return a;
}

// ---- the agent ----

void Ssh2Forwarding::request_agent(SshChannel &main) {
    if (!ctx_.cfg.AgentFwd)
        return;
    // Without a running agent no request is sent, agent_enabled_ stays false and open_agent()
    // refuses.
    agent_ = agent_platform_transport();
    if (!agent_ || !agent_->present())
        return;
    conn_.event("Requesting OpenSSH-style agent forwarding");
    PktOut p = conn_.channel_request(main, AGENT_REQUEST, true);
    conn_.send_channel_request(main, std::move(p), "Unexpected response to agent forwarding request",
                               [this](bool ok, WireReader &) {
                                   agent_enabled_ = ok;
                                   conn_.event(ok ? "Agent forwarding enabled" : "Agent forwarding refused");
                               });
}

ChannelOpenAnswer Ssh2Forwarding::open_agent(ChannelOpenOffer &) {
    ChannelOpenAnswer a;
    a.kind = ChannelKind::Agent;
    if (!agent_enabled_ || !agent_ || stopped_) {
        a.failure = "Agent forwarding is not enabled";
        return a;
    }
    // Each channel gets its own user, while the one transport in agent_ is shared between them.
    a.user = std::make_unique<AgentUser>(conn_, *agent_);
    return a;
}
