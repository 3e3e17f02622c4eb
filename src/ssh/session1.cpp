/*
 * Runs the protocol-1 session after the login. Set-up is a chain with one request outstanding at a
 * time: a step sends its request and notes itself in step_, and setup_reply() moves on whether the
 * server agreed or not, through agent, X11, port forwardings, pty and compression to the command.
 * From then on packets are sorted by type into terminal data and channels, which tie a server's
 * channel number to a local socket or the agent. Slow local consumers stop the reading of the SSH
 * socket, and a backed-up SSH socket stops the reading of the local ones.
 */
#include "ssh/session1.h"

#include <algorithm>
#include <cstdio>

#include "base/misc.h"
#include "ssh/packetzlib.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"

namespace {

// The compression level asked of the server.
constexpr uint32_t SSH1_COMPRESSION_LEVEL = 6;
// Terminal-mode codes of the pty request.
constexpr uint8_t TTY_OP_ISPEED = 192, TTY_OP_OSPEED = 193, TTY_OP_END = 0;
// new_channel() counts up from here, and its search for a gap relies on no lower number being in
// the map.
constexpr uint32_t FIRST_CHANNEL_ID = 256;
// Host names in port-open requests are cut to this.
constexpr size_t HOST_MAX = 255;

constexpr SpecialEntry specials_list[] = {
    {.name = "IGNORE message", .code = SC_NOP},
    {.name = nullptr, .code = SC_END_MENU},
};

}  // namespace

Ssh1Session::Ssh1Session(Ssh1Link &link, const SshLayerContext &ctx, AgentTransport &agent)
    : link_(link), ctx_(ctx), agent_(agent), fwd_(ctx.cfg, [this](std::string_view line) { link_.event(line); }),
      columns_(ctx.cfg.TermWidth), rows_(ctx.cfg.TermHeight) {}

// Endpoints are not closed here; the destructor of fwd_ deletes the ones that are left.
Ssh1Session::~Ssh1Session() { channels_.clear(); }

// ---- set-up

void Ssh1Session::start() {
    state_ = State::Setup;
    setup_agent_forwarding();
}

void Ssh1Session::setup_agent_forwarding() {
    // A step that is not wanted calls the next one directly, so no reply is awaited for it.
    if (ctx_.cfg.AgentFwd && agent_.present()) {
        event("Requesting agent forwarding");
        link_.send(link_.packet(SSH1_CMSG_AGENT_REQUEST_FORWARDING));
        step_ = Step::AgentFwd;
        return;
    }
    setup_x11();
}

void Ssh1Session::setup_x11() {
    if (ctx_.cfg.X11Forward) {
        event("Requesting X11 forwarding");
        // A setting other than XDM counts as the magic cookie.
        X11AuthProto proto = ctx_.cfg.X11AuthType == int(X11AuthProto::XdmAuthorization1)
                                 ? X11AuthProto::XdmAuthorization1
                                 : X11AuthProto::MitMagicCookie1;
        // The server is given this made-up cookie, so it does not learn the display's real one.
        x11_auth_ = x11_make_fake_auth(proto);
        x11_display_ = x11_display_name(field_text(ctx_.cfg.X11Display));
        // The display's own cookie, put in place of ours on each connection.
        if (auto e = xauthority_for_display(x11_display_)) {
            // Without an entry the name stays empty, and on_x11_open() then sets no real
            // authorisation.
            x11_real_ = std::move(*e);
            event(str_format("Using %s authorisation for X display %s", x11_real_.name.c_str(), x11_display_.c_str()));
        }
        PktOut out = link_.packet(SSH1_CMSG_X11_REQUEST_FORWARDING);
        // Our protocol flags announce the screen number.
        out.string(x11_auth_name(proto)).string(x11_auth_.hex()).u32(uint32_t(x11_screen_of(x11_display_)));
        link_.send(std::move(out));
        step_ = Step::X11;
        return;
    }
    setup_forwardings();
}

void Ssh1Session::setup_forwardings() {
    // The size of the whole array is passed because the entries are separated by NULs, and a
    // string length would end at the first.
    forwardings_ = portfwd_parse(ctx_.cfg.PortForwardings, sizeof ctx_.cfg.PortForwardings,
                                 [this](std::string_view line) { link_.event(line); });
    next_forwarding_ = 0;
    next_remote_forwarding();
}

// Local entries are set up on the spot, but a remote one needs an answer, so the loop returns
// after sending it and setup_reply() calls again. With the entries L, R, L, R the first call
// handles L and sends R, the second handles L and sends R, and the third goes on to the pty. The
// index moves before the entry is handled, so a skipped or refused entry is not tried twice.
void Ssh1Session::next_remote_forwarding() {
    while (next_forwarding_ < forwardings_.size()) {
        const FwdSpec &f = forwardings_[next_forwarding_++];
        if (f.type == 'L') {
            // The listener is live from here on, but open_channel() refuses its connections until
            // the session runs.
            std::string err = fwd_.listen(f.source_address, f.source_port, f.host, f.port, *this);
            if (err.empty())
                event(str_format("Local port %s forwarding to %s", f.source_text.c_str(), f.dest_text.c_str()));
            else
                event(str_format("Local port %s forward to %s failed: %s", f.source_text.c_str(),
                                 f.dest_text.c_str(), err.c_str()));
            continue;
        }
        if (f.type == 'D') {
            event(str_format("Local port %s SOCKS dynamic forward setup failed: %s", f.source_text.c_str(),
                             "SOCKS forwarding is not available in SSH1"));
            continue;
        }
        // Remote: a port-open from the server names the destination, so
        // that is what identifies the forwarding.
        if (!f.source_address.empty())
            event(str_format("SSH1 cannot handle the source address \"%s:%d\"; ignoring", f.source_address.c_str(),
                             f.source_port));
        auto key = std::make_pair(f.host, f.port);
        // Two source ports leading to the same host and port could not be told apart when the
        // server opens a connection, so the second request is not sent.
        if (remote_.count(key)) {
            event(str_format("Duplicate remote port forwarding to %s:%d", f.host.c_str(), f.port));
            continue;
        }
        remote_[key] = RemoteFwd{.host = f.host, .port = f.port};
        event(str_format("Requesting remote port %s forward to %s:%s", f.source_port_text.c_str(), f.host.c_str(),
                         f.dest_port_text.c_str()));
        PktOut out = link_.packet(SSH1_CMSG_PORT_FORWARD_REQUEST);
        out.u32(uint32_t(f.source_port)).string(f.host).u32(uint32_t(f.port));
        link_.send(std::move(out));
        step_ = Step::RemoteFwd;
        return;
    }
    setup_pty();
}

void Ssh1Session::setup_pty() {
    if (ctx_.cfg.NoPTY) {
        // With no pty there is no terminal on the server to echo or edit lines, so both are done
        // locally.
        local_echo_ = local_edit_ = true;
        setup_compression();
        return;
    }
    ospeed_ = ispeed_ = 38400;
    // The output speed comes first in the setting, and a missing value keeps its default: "9600"
    // gives 9600 out and 38400 in.
    std::sscanf(ctx_.cfg.TerminalSpeed, "%d,%d", &ospeed_, &ispeed_);
    PktOut out = link_.packet(SSH1_CMSG_REQUEST_PTY);
    // Rows go before columns, and the two zeros are the pixel sizes, which are not given.
    out.string(field_text(ctx_.cfg.TerminalType)).u32(uint32_t(rows_)).u32(uint32_t(columns_)).u32(0).u32(0);
    out.u8(TTY_OP_ISPEED).u32(uint32_t(ispeed_)).u8(TTY_OP_OSPEED).u32(uint32_t(ospeed_)).u8(TTY_OP_END);
    link_.send(std::move(out));
    // Until now a resize just changes the numbers this request carries; after it, resize() has to
    // note that the server was told an old size.
    pty_requested_ = true;
    step_ = Step::Pty;
}

void Ssh1Session::setup_compression() {
    if (ctx_.cfg.Compression) {
        PktOut out = link_.packet(SSH1_CMSG_REQUEST_COMPRESSION);
        out.u32(SSH1_COMPRESSION_LEVEL);
        link_.send(std::move(out));
        step_ = Step::Compression;
        return;
    }
    start_command();
}

void Ssh1Session::start_command() {
    // No reply is awaited for the command, so this is the end of the set-up chain.
    step_ = Step::None;
    const char *cmd = config_primary_command(ctx_.cfg);
    // Protocol 1 has no subsystems: the fallback command is the one to run.
    if (ctx_.cfg.PrimaryIsSubsystem && ctx_.cfg.FallbackCommand)
        cmd = ctx_.cfg.FallbackCommand;
    if (cmd && *cmd) {
        PktOut out = link_.packet(SSH1_CMSG_EXEC_CMD);
        out.string(cmd);
        link_.send(std::move(out));
    } else {
        link_.send(link_.packet(SSH1_CMSG_EXEC_SHELL));
    }
    event("Started session");
    // Has to come before the two replays below, since resize() and special() send nothing until
    // the state is Running.
    state_ = State::Running;
    link_.session_started();
    // The window changed after the pty request went out, so the server still has the old size.
    if (size_pending_) {
        size_pending_ = false;
        resize(columns_, rows_);
    }
    // The user asked for end-of-file before there was a session to end.
    if (eof_pending_) {
        eof_pending_ = false;
        special(SC_END_OF_FILE);
    }
    // Local echo and editing may have been switched on during set-up.
    ctx_.services.local_modes_changed();
}

void Ssh1Session::setup_reply(const PktIn &pkt) {
    // While a request is open, nothing but a yes or no is expected, and other packets end the
    // connection.
    if (pkt.type != SSH1_SMSG_SUCCESS && pkt.type != SSH1_SMSG_FAILURE) {
        link_.fatal("Protocol confusion");
        return;
    }
    bool ok = pkt.type == SSH1_SMSG_SUCCESS;
    switch (step_) {
    case Step::AgentFwd:
        event(ok ? "Agent forwarding enabled" : "Agent forwarding refused");
        // Remembered because on_agent_open() turns the server away unless it had agreed to this.
        agent_forwarding_ = ok;
        setup_x11();
        return;
    case Step::X11:
        event(ok ? "X11 forwarding enabled" : "X11 forwarding refused");
        x11_enabled_ = ok;
        setup_forwardings();
        return;
    case Step::RemoteFwd:
        if (ok)
            event("Remote port forwarding enabled");
        else
            show("Server refused port forwarding\r\n");
        // A refusal costs this one forwarding; the remaining entries are still tried.
        next_remote_forwarding();
        return;
    case Step::Pty:
        if (ok) {
            event(str_format("Allocated pty (ospeed %dbps, ispeed %dbps)", ospeed_, ispeed_));
        } else {
            show("Server refused to allocate pty\r\n");
            // A refused pty leaves the same situation as NoPTY: the server will not echo, so it is
            // done here.
            local_echo_ = local_edit_ = true;
        }
        setup_compression();
        return;
    case Step::Compression:
        if (!ok) {
            show("Server refused to compress\r\n");
        } else {
            event("Started compression");
            // Both directions switch over at this point, after the server's plain reply was read
            // and before start_command() sends anything. The exec request is therefore the first
            // packet we compress.
            link_.set_compression(zlib_packet_compressor(), zlib_packet_decompressor());
            event("Initialised zlib (RFC1950) compression");
            event("Initialised zlib (RFC1950) decompression");
        }
        start_command();
        return;
    case Step::None:
        return;
    }
}

// ---- the running session

void Ssh1Session::handle_packet(const PktIn &pkt) {
    switch (state_) {
    case State::Setup:
        setup_reply(pkt);
        return;
    case State::Running:
        main_packet(pkt);
        return;
    // Packets that still arrive after close_all() are dropped here, when the channels they name
    // are gone.
    case State::Login:
    case State::Closed:
        return;
    }
}

void Ssh1Session::main_packet(const PktIn &pkt) {
    switch (pkt.type) {
    // No step waits for an answer any more, so late replies are ignored.
    case SSH1_SMSG_SUCCESS:
    case SSH1_SMSG_FAILURE:
        return;
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA:
        on_terminal_data(pkt, pkt.type == SSH1_SMSG_STDERR_DATA);
        return;
    case SSH1_SMSG_EXIT_STATUS:
        on_exit_status(pkt);
        return;
    case SSH1_MSG_CHANNEL_OPEN_CONFIRMATION:
        on_open_confirmation(pkt);
        return;
    case SSH1_MSG_CHANNEL_OPEN_FAILURE:
        on_open_failure(pkt);
        return;
    case SSH1_MSG_CHANNEL_DATA:
        on_channel_data(pkt);
        return;
    case SSH1_MSG_CHANNEL_CLOSE:
    case SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION:
        on_channel_close(pkt, pkt.type == SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
        return;
    case SSH1_SMSG_X11_OPEN:
        on_x11_open(pkt);
        return;
    case SSH1_MSG_PORT_OPEN:
        on_port_open(pkt);
        return;
    case SSH1_SMSG_AGENT_OPEN:
        on_agent_open(pkt);
        return;
    default:
        link_.fatal(str_format("Strange packet received: type %d", pkt.type));
        return;
    }
}

void Ssh1Session::user_input(std::string_view data) {
    if (state_ != State::Running)
        return;
    while (!data.empty()) {
        // Long input is cut into packets of at most SSH1_STDIN_CHUNK bytes, the last one taking
        // what remains. Empty input sends nothing.
        std::string_view piece = data.substr(0, SSH1_STDIN_CHUNK);
        data.remove_prefix(piece.size());
        PktOut out = link_.packet(SSH1_CMSG_STDIN_DATA);
        // The mark covers the string with its length, so the packet log can leave out what was
        // typed.
        out.mark(PktMark::Data).string(piece).mark(PktMark::Normal);
        link_.send(std::move(out));
    }
}

void Ssh1Session::resize(int columns, int rows) {
    // Stored in any state, so that a pty request sent later already has the current size.
    columns_ = columns;
    rows_ = rows;
    if (state_ == State::Setup && pty_requested_) {
        size_pending_ = true;
    } else if (state_ == State::Running && !ctx_.cfg.NoPTY) {
        PktOut out = link_.packet(SSH1_CMSG_WINDOW_SIZE);
        out.u32(uint32_t(rows)).u32(uint32_t(columns)).u32(0).u32(0);
        link_.send(std::move(out));
    }
}

void Ssh1Session::special(SpecialCode code) {
    if (state_ == State::Closed)
        return;
    switch (code) {
    case SC_END_OF_FILE:
        // Also covers the login; start_command() sends the EOF once the session runs.
        if (state_ != State::Running) {
            eof_pending_ = true;
            return;
        }
        link_.send(link_.packet(SSH1_CMSG_EOF));
        event("Sent EOF message");
        return;
    case SC_PING:
    case SC_NOP:
        // An ignore message has no effect on the server's side, which makes it fit for a
        // keepalive. Servers marked with this quirk are not sent one.
        if (!(link_.quirks() & QUIRK_IGNORE1)) {
            PktOut out = link_.packet(SSH1_MSG_IGNORE);
            out.string("");
            link_.send(std::move(out));
        }
        return;
    case SC_BREAK:
        event("Unable to send BREAK signal in SSH1");
        return;
    default:
        return;
    }
}

const SpecialEntry *Ssh1Session::specials() const {
    // A server with the ignore bug has nothing to offer here.
    return (link_.quirks() & QUIRK_IGNORE1) ? nullptr : specials_list;
}

void Ssh1Session::on_terminal_data(const PktIn &pkt, bool is_stderr) {
    WireReader r = pkt.reader();
    std::string_view data = r.string();
    if (!r.ok()) {
        link_.fatal("Incoming terminal data packet was badly formed");
        return;
    }
    size_t backlog = ctx_.services.received(is_stderr, data);
    // Reading stops above the limit and starts again in unblock() below it; at exactly the limit
    // nothing changes. The flag makes the terminal count as a single reason however many packets
    // arrive meanwhile.
    if (backlog > SSH1_THROTTLE && !stdout_throttled_) {
        stdout_throttled_ = true;
        adjust_throttle(+1);
    }
}

void Ssh1Session::on_exit_status(const PktIn &pkt) {
    WireReader r = pkt.reader();
    exit_code_ = int(r.u32());
    event(str_format("Server sent command exit status %d", exit_code_));
    // Sent while the session is still open; close_all() itself sends the server nothing about the
    // channels.
    link_.send(link_.packet(SSH1_CMSG_EXIT_CONFIRMATION));
    // The session is over, forwarded channels or not.
    close_all();
    link_.socket().close_normally();
}

// ---- throttling

void Ssh1Session::adjust_throttle(int delta) {
    // The count is the number of consumers that are behind, and the socket is touched only on the
    // way from or to zero. If the terminal and then a channel fall behind, the count goes 0, 1, 2
    // and the first step freezes; as they catch up it goes 1, 0 and the last step thaws.
    int before = throttle_count_;
    // The floor matters after close_all() has reset the count: a late unblock() may still
    // subtract, and the count must not go negative.
    throttle_count_ = std::max(0, throttle_count_ + delta);
    if (before == 0 && throttle_count_ > 0)
        link_.socket().set_frozen(true);
    else if (before > 0 && throttle_count_ == 0)
        link_.socket().set_frozen(false);
}

void Ssh1Session::unblock(size_t backlog) {
    if (stdout_throttled_ && backlog < SSH1_THROTTLE) {
        stdout_throttled_ = false;
        adjust_throttle(-1);
    }
}

void Ssh1Session::socket_backlog(size_t bytes) {
    // While the server does not take our bytes, no local socket is read.
    if (bytes > SSH1_THROTTLE && !all_throttled_) {
        // Works against the other direction from adjust_throttle(): here the server is the slow
        // side, and the forwarded sockets are what must stop producing.
        all_throttled_ = true;
        fwd_.override_throttle(true);
    } else if (bytes < SSH1_THROTTLE && all_throttled_) {
        all_throttled_ = false;
        fwd_.override_throttle(false);
    }
}

void Ssh1Session::channel_unthrottle(Channel &c, size_t backlog) {
    if (state_ != State::Running)
        return;
    // The flag is cleared along with the count, so a channel gives back its one reason once.
    if (c.throttling && backlog < SSH1_THROTTLE) {
        c.throttling = false;
        adjust_throttle(-1);
    }
}

// ---- channels

Ssh1Session::Channel *Ssh1Session::find(uint32_t local_id) {
    auto it = channels_.find(local_id);
    return it == channels_.end() ? nullptr : it->second.get();
}

Ssh1Session::Channel &Ssh1Session::new_channel(Kind kind) {
    // The lowest free number: the first gap in the sorted ids.
    uint32_t id = FIRST_CHANNEL_ID;
    // Relies on the map being sorted. With 256, 257 and 259 in use the loop stops at 259 with id
    // at 258. A number can be used again as soon as its channel is freed.
    for (const auto &entry : channels_) {
        if (entry.first != id)
            break;
        id++;
    }
    // Endpoints keep a pointer to the channel, so it lives on the heap at a fixed address.
    auto c = std::make_unique<Channel>(*this, id, kind);
    Channel &ref = *c;
    channels_[id] = std::move(c);
    return ref;
}

void Ssh1Session::free_channel(Channel &c) {
    // A channel that goes while its consumer is behind takes its reason to
    // stop reading with it.
    if (c.throttling) {
        c.throttling = false;
        adjust_throttle(-1);
    }
    // Drops unsent output at once. The endpoint forgets its channel before it goes, so it does not
    // call back into the one being freed.
    if (c.socket)
        c.socket->close(false);
    // The reference is dead after this line, so callers must not use the channel again.
    channels_.erase(c.local_id);
}

void Ssh1Session::send_channel_message(uint8_t type, uint32_t remote_id) {
    PktOut out = link_.packet(type);
    out.u32(remote_id);
    link_.send(std::move(out));
}

void Ssh1Session::channel_write(Channel &c, std::string_view data) {
    if (state_ != State::Running)
        return;
    PktOut out = link_.packet(SSH1_MSG_CHANNEL_DATA);
    // The channel number stays outside the mark and remains readable in the packet log, while the
    // data can be left out.
    out.u32(c.remote_id).mark(PktMark::Data).string(data).mark(PktMark::Normal);
    link_.send(std::move(out));
}

void Ssh1Session::channel_close(Channel &c) {
    // Closing twice does nothing, so the server gets a single close from us.
    if (state_ != State::Running || (c.closes & SENT_CLOSE))
        return;
    // A channel still waiting for the server is closed when it is confirmed.
    if (c.kind != Kind::PortPending)
        send_channel_message(SSH1_MSG_CHANNEL_CLOSE, c.remote_id);
    // The channel stays in the map until the server's side of the close has arrived, which keeps
    // its number from being reused too early. A channel that is still pending has this flag as its
    // reminder for on_open_confirmation().
    c.closes |= SENT_CLOSE;
    if (c.kind == Kind::X11)
        event("Forwarded X11 connection terminated");
    else if (c.kind == Kind::Port || c.kind == Kind::PortPending)
        event("Forwarded port closed");
    // The endpoint is not closed here: either it is the caller and deletes itself afterwards, or
    // deliver() has kept its pointer and closes it.
    c.socket = nullptr;
    if (c.throttling) {
        c.throttling = false;
        adjust_throttle(-1);
    }
}

size_t Ssh1Session::Channel::from_local(std::string_view data) {
    s.channel_write(*this, data);
    return 0;  // only the whole connection backs up
}

void Ssh1Session::Channel::local_closed() {
    // The endpoint deletes itself as soon as this returns.
    socket = nullptr;
    s.channel_close(*this);
}

void Ssh1Session::Channel::local_sent(size_t backlog) { s.channel_unthrottle(*this, backlog); }

FwdChannel *Ssh1Session::open_channel(PortFwd &endpoint, const std::string &host, int port) {
    // Channels exist only while the session runs.
    if (state_ != State::Running)
        return nullptr;
    // The server's number for the channel is unknown until it confirms, so no channel message may
    // be sent yet.
    Channel &c = new_channel(Kind::PortPending);
    c.socket = &endpoint;
    event(str_format("Opening forwarded connection to %s:%d", host.c_str(), port));
    PktOut out = link_.packet(SSH1_MSG_PORT_OPEN);
    out.u32(c.local_id).string(host).u32(uint32_t(port));
    link_.send(std::move(out));
    return &c;
}

void Ssh1Session::on_open_confirmation(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t local = r.u32(), remote = r.u32();
    Channel *c = find(local);
    // An answer for an unknown channel, or for one that is not waiting, is ignored.
    if (!r.ok() || !c || c->kind != Kind::PortPending)
        return;
    c->remote_id = remote;
    c->kind = Kind::Port;
    c->throttling = false;
    // The local client left while the server was still deciding. The close can go out now that the
    // remote number is known, and the normal closing exchange then frees the channel.
    if (c->closes & SENT_CLOSE)
        send_channel_message(SSH1_MSG_CHANNEL_CLOSE, remote);
    else if (c->socket)
        c->socket->confirm();
}

void Ssh1Session::on_open_failure(const PktIn &pkt) {
    WireReader r = pkt.reader();
    Channel *c = find(r.u32());
    if (!r.ok() || !c || c->kind != Kind::PortPending)
        return;
    event("Forwarded connection refused by server");
    // Also closes the local client's socket, if that is still there.
    free_channel(*c);
}

void Ssh1Session::deliver(Channel &c, std::string_view data) {
    // Stays 0 when the local socket has gone, so late data for a closing channel is discarded
    // without slowing the connection.
    size_t backlog = 0;
    switch (c.kind) {
    case Kind::Agent: {
        std::string answers;
        bool ok = c.agent->feed(data, &answers);
        // Answers are sent even when feed() failed, as requests before the bad one may have been
        // served; the channel closes after them.
        if (!answers.empty())
            channel_write(c, answers);
        if (!ok)
            channel_close(c);
        return;
    }
    case Kind::X11:
        // x11 exists just until the client's opening message is complete. Up to then data is
        // collected in it, and afterwards it falls through and is passed on like that of a
        // forwarded port.
        if (c.x11) {
            std::string to_display, to_client;
            X11Setup::Result res = c.x11->feed(data, &to_display, &to_client);
            if (res == X11Setup::Result::NeedMore)
                return;
            if (res == X11Setup::Result::Refused) {
                channel_write(c, to_client);
                // channel_close() clears c.socket, so the pointer is saved first in order to close
                // the display connection afterwards.
                PortFwd *sock = c.socket;
                channel_close(c);
                if (sock)
                    sock->close(false);
                return;
            }
            // The opening message has been accepted, and removing the checker switches the channel
            // to plain forwarding.
            c.x11.reset();
            if (c.socket)
                backlog = c.socket->send(to_display);
            break;
        }
        [[fallthrough]];
    case Kind::Port:
        if (c.socket)
            backlog = c.socket->send(data);
        break;
    case Kind::PortPending:
        return;
    }
    // The channel counts as one reason to stop reading, and local_sent() withdraws it when the
    // socket has caught up. This freezes the whole SSH connection, since protocol 1 has no window
    // per channel.
    if (backlog > SSH1_THROTTLE && !c.throttling) {
        c.throttling = true;
        adjust_throttle(+1);
    }
}

void Ssh1Session::on_channel_data(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t local = r.u32();
    std::string_view data = r.string();
    Channel *c = find(local);
    // A data string that runs past the packet is dropped.
    if (!r.ok() || !c)
        return;
    deliver(*c, data);
}

// Closing takes a close and a confirmation in each direction, noted as flags. If the server closes
// first, its CLOSE sets GOT_CLOSE and we answer with our own, setting SENT_CLOSE; its CONFIRMATION
// then sets GOT_CONFIRM, ours sets SENT_CONFIRM, and the channel is freed. If we closed first,
// SENT_CLOSE is already set and the server's CLOSE is not answered with a second one.
void Ssh1Session::on_channel_close(const PktIn &pkt, bool confirmation) {
    WireReader r = pkt.reader();
    uint32_t local = r.u32();
    Channel *c = find(local);
    // A pending channel has no number on the server's side yet, so a close for it is as wrong as
    // one for an unknown channel.
    if (!c || c->kind == Kind::PortPending) {
        link_.fatal(str_format("Received CHANNEL_CLOSE%s for %s channel %d\n", confirmation ? "_CONFIRMATION" : "",
                               c ? "half-open" : "nonexistent", int(local)));
        return;
    }
    // The first sign of an end, so the local side is shut down here. When we closed first,
    // channel_close() has done this already.
    if (c->closes == 0) {
        if (c->kind == Kind::X11)
            event("Forwarded X11 connection terminated");
        else if (c->kind == Kind::Port)
            event("Forwarded port closed");
        // What the server sent before its close still reaches the socket.
        if (c->socket)
            c->socket->close(true);
        // After close(true) the endpoint is either deleted or flushing on its own, and the channel
        // has no more business with it.
        c->socket = nullptr;
        if (c->throttling) {
            c->throttling = false;
            adjust_throttle(-1);
        }
    }
    c->closes |= confirmation ? GOT_CONFIRM : GOT_CLOSE;
    unsigned ours = confirmation ? SENT_CONFIRM : SENT_CLOSE;
    if (!(c->closes & ours)) {
        send_channel_message(confirmation ? SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION : SSH1_MSG_CHANNEL_CLOSE,
                             c->remote_id);
        c->closes |= ours;
    }
    if (c->closes == CLOSED)
        free_channel(*c);
}

void Ssh1Session::on_x11_open(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t remote = r.u32();
    event("Received X11 connect request");
    if (!x11_enabled_) {
        send_channel_message(SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
        event("Rejected X11 connect request");
        return;
    }
    Channel &c = new_channel(Kind::X11);
    c.remote_id = remote;
    // Protocol 1 does not say where the X client connected from.
    c.x11.emplace(x11_auth_, 0, -1);
    // Set before any data arrives, because the first data from the client is checked against our
    // cookie and passed on with this one.
    if (!x11_real_.name.empty())
        c.x11->set_real_auth(x11_real_.name, x11_real_.data);
    std::string host, err;
    int port = 0;
    // A display name that gives no address leaves the socket null and takes the same path as a
    // failed connection.
    if (x11_display_address(x11_display_, &host, &port))
        c.socket = fwd_.connect(host, port, c, &err);
    if (!c.socket) {
        event("Opening X11 forward connection failed");
        // A plain erase is enough: a failed connect() leaves no endpoint to close and no
        // throttling to undo.
        channels_.erase(c.local_id);
        send_channel_message(SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
        return;
    }
    event("Opening X11 forward connection succeeded");
    PktOut out = link_.packet(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    out.u32(remote).u32(c.local_id);
    link_.send(std::move(out));
    event("Opened X11 forward channel");
}

void Ssh1Session::on_port_open(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t remote = r.u32();
    // The parser cuts the host of an entry to the same 255 characters, so a long name still
    // matches its key in remote_.
    std::string host(r.string().substr(0, HOST_MAX));
    int port = int(r.u32());
    // The server may open connections only to destinations that we asked it to forward; others are
    // refused before a connection is tried.
    if (!r.ok() || !remote_.count({host, port})) {
        event(str_format("Rejected remote port open request for %s:%d", host.c_str(), port));
        send_channel_message(SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
        return;
    }
    event(str_format("Received remote port open request for %s:%d", host.c_str(), port));
    // Made before the connection, because the endpoint needs the channel it belongs to from the
    // start.
    Channel &c = new_channel(Kind::Port);
    c.remote_id = remote;
    std::string err;
    c.socket = fwd_.connect(host, port, c, &err);
    if (!c.socket) {
        event(str_format("Port open failed: %s", err.c_str()));
        channels_.erase(c.local_id);
        send_channel_message(SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
        return;
    }
    PktOut out = link_.packet(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    out.u32(remote).u32(c.local_id);
    link_.send(std::move(out));
    event("Forwarded port opened successfully");
}

void Ssh1Session::on_agent_open(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t remote = r.u32();
    if (!agent_forwarding_) {
        send_channel_message(SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
        return;
    }
    Channel &c = new_channel(Kind::Agent);
    c.remote_id = remote;
    // An agent channel has no socket: deliver() feeds requests to this object and writes its
    // answers straight back.
    c.agent.emplace(agent_);
    PktOut out = link_.packet(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    out.u32(remote).u32(c.local_id);
    link_.send(std::move(out));
}

void Ssh1Session::close_all() {
    // Comes first, since channel_write(), channel_close() and open_channel() refuse to work
    // outside Running, so nothing set off by the closing below can send a packet or add a channel.
    state_ = State::Closed;
    for (auto &entry : channels_)
        if (entry.second->socket)
            entry.second->socket->close(false);
    channels_.clear();
    // The consumers that were behind are gone, so the freeze they caused is lifted in one step
    // instead of being counted down.
    if (throttle_count_ > 0) {
        throttle_count_ = 0;
        link_.socket().set_frozen(false);
    }
}
