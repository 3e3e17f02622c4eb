/*
 * Drives an SSH-2 session as a state machine fed by packets. start() runs the set-up steps until
 * one leaves an entry in expected_; each awaited reply then runs its stored function and lets the
 * steps go on, until step_running() switches handle_packet() from setup_packet() to main_packet().
 * Channel records in channels_ carry the windows and queues in both directions, and main_id_ says
 * which of them is the terminal's. Terminal output is gathered over several packets and handed
 * over by flush_output(), so input_done() has to follow each read. Once dead_ is set, packets and
 * user operations are ignored.
 */
#include "ssh/connection2.h"

#include <algorithm>

#include "base/misc.h"
#include "ssh/sessionreq.h"
#include "ssh/commandmenu.h"
#include "ssh/sshmsg.h"

namespace {

constexpr uint32_t SSH_EXTENDED_DATA_STDERR = 1;
constexpr uint32_t SSH_OPEN_CONNECT_FAILED = 2;
constexpr uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;
constexpr uint32_t WINDOW_MAX = 0xFFFFFFFFu;

// The session channel's local end: the terminal, through the session.
class TerminalUser final : public ChannelUser {
  public:
    explicit TerminalUser(BackendServices &services) : services_(services) {}
    // The return value is the terminal's backlog, which flush_output() turns into the window
    // offered to the server. received() takes the stderr flag first, the reverse of this method's
    // order.
    size_t data(std::string_view bytes, bool is_stderr) override { return services_.received(is_stderr, bytes); }

  private:
    BackendServices &services_;
};

// The codes are those of CHANNEL_OPEN_FAILURE. The text serves the event log alone; the channel's
// user is given the number itself.
const char *open_failure_reason(uint32_t code) {
    switch (code) {
    case 1:
        return "Administratively prohibited";
    case 2:
        return "Connect failed";
    case 3:
        return "Unknown channel type";
    case 4:
        return "Resource shortage";
    default:
        return "<unknown reason code>";
    }
}

}  // namespace

// Nothing is sent until start() is called. The layer keeps its own copies of ctx and the user name
// but refers to link, which must outlive it.
std::unique_ptr<Ssh2Layer> ssh2_connection_layer(Ssh2Link &link, const SshLayerContext &ctx,
                                                 std::string_view username) {
    return std::make_unique<Ssh2Connection>(link, ctx, std::string(username));
}

// The set-up, in order; each step sends its requests and says what it
// waits for: X11 once the session channel is open, then the port
// forwardings, then the agent before the pseudo-terminal.
const Ssh2Connection::Step Ssh2Connection::setup_steps[] = {
    &Ssh2Connection::step_open_session,
    &Ssh2Connection::step_x11,
    &Ssh2Connection::step_ports,
    &Ssh2Connection::step_agent,
    &Ssh2Connection::step_pty,
    &Ssh2Connection::step_environment,
    &Ssh2Connection::step_command,
    &Ssh2Connection::step_running,
};

Ssh2Connection::Ssh2Connection(Ssh2Link &link, const SshLayerContext &ctx, std::string username)
    : link_(link), ctx_(ctx), username_(std::move(username)), columns_(ctx.cfg.TermWidth),
      rows_(ctx.cfg.TermHeight) {
    // It is handed the member ctx_, which lives as long as this object, and not the caller's ctx,
    // which may be gone after the constructor returns.
    forwarding_ = std::make_unique<Ssh2Forwarding>(*this, ctx_);
    if (ctx_.session_host)
        ctx_.session_host->attach_session(this);
}

Ssh2Connection::~Ssh2Connection() {
    // The local sockets go first, so that none calls into a channel being
    // taken down.
    forwarding_->stop();
    // Emptied by hand and not left to member destruction, so that the channel users are destroyed
    // while every member they might call into still exists.
    channels_.clear();
    if (ctx_.session_host)
        ctx_.session_host->attach_session(nullptr);
}

// dead_ is set before the link is told, so a call that comes back here from link_.fatal() returns
// at once and just the first error is reported.
void Ssh2Connection::fatal(const std::string &text) {
    if (dead_)
        return;
    dead_ = true;
    link_.fatal(text);
}

// ---- set-up ----

void Ssh2Connection::start() { run_setup(); }

// Runs steps back to back until one has queued an expected reply; a step with nothing to ask falls
// straight through to the next. step_ is raised before the call, so during a step and its reply it
// already names the following one, which step_command() relies on to repeat itself.
void Ssh2Connection::run_setup() {
    while (!dead_ && state_ != State::Running && expected_.empty() && step_ < std::size(setup_steps))
        (this->*setup_steps[step_++])();
}

// Without a shell no session channel exists and main_id_ stays empty. The later steps see a null
// main_channel() and skip their requests, while the port forwardings are still set up.
void Ssh2Connection::step_open_session() {
    if (ctx_.cfg.SshNoShell)
        return;
    SshChannel &c = channel_open(ChannelKind::Session, "session", {}, std::make_unique<TerminalUser>(ctx_.services));
    uint32_t id = c.local_id;
    // The text is complete without a packet type, hence with_type is false: an out-of-place packet
    // and a plain refusal end with the same message.
    expected_.push_back(Expected{
        .to = ReplyTo::Open,
        .channel = id,
        .unexpected = "Server refused to open a session",
        .with_type = false,
        .done =
            [this, id](const PktIn &, bool success, WireReader &r) {
                if (!success) {
                    channels_.remove(id);
                    fatal("Server refused to open a session");
                    return;
                }
                // Looked up again by id, since a captured reference would depend on the record
                // staying put until the reply. take_reply() skips the recipient field for channel
                // replies but not for opens, so it is read here, ahead of the sender's number,
                // window and packet size.
                SshChannel *ch = channels_.find(id);
                if (r.u32() != id || !ch) {
                    fatal("Server's channel confirmation cited wrong channel");
                    return;
                }
                ch->remote_id = r.u32();
                ch->remote_window = r.u32();
                ch->remote_max_packet = r.u32();
                ch->confirmed = true;
                // From here main_channel() finds the session. It has to be set before
                // specials_changed(), because the list that specials() returns depends on it.
                main_id_ = id;
                ctx_.services.specials_changed();
                link_.event("Opened channel for session");
            },
    });
}

void Ssh2Connection::step_x11() {
    if (SshChannel *c = main_channel())
        forwarding_->request_x11(*c);
}

void Ssh2Connection::step_ports() { forwarding_->set_up_ports(); }

void Ssh2Connection::step_agent() {
    if (SshChannel *c = main_channel())
        forwarding_->request_agent(*c);
}

void Ssh2Connection::connection_lost() {
    // Nothing may reach this connection any more: no listener stays open
    // and no forwarded socket keeps a channel that cannot carry it.
    dead_ = true;
    forwarding_->stop();
}

// Only the flags change here; step_running() tells the terminal about them once set-up is over.
void Ssh2Connection::set_local_modes() {
    local_echo_ = true;
    local_edit_ = true;
}

void Ssh2Connection::step_pty() {
    SshChannel *c = main_channel();
    // With no remote terminal nobody at the far end echoes or edits lines, so both are done
    // locally.
    if (!c || ctx_.cfg.NoPTY) {
        set_local_modes();
        return;
    }
    TerminalSpeeds speeds = parse_terminal_speeds(ctx_.cfg.TerminalSpeed);
    PktOut p = channel_request(*c, "pty-req", true);
    // The two zeros are the width and height in pixels, which leaves the size in characters to
    // count.
    p.string(ctx_.cfg.TerminalType).u32(uint32_t(columns_)).u32(uint32_t(rows_)).u32(0).u32(0);
    p.string(pty_modes(speeds));
    // Divides the resizes in two. One that came earlier has already changed columns_ and rows_ and
    // is in this request; a later one sets pending_size_ and is sent by step_running(). The state
    // stays like this through the environment and command steps.
    state_ = State::PtyRequested;
    send_channel_request(*c, std::move(p), "Unexpected response to pty request", [this, speeds](bool ok, WireReader &) {
        if (ok) {
            link_.event(str_format("Allocated pty (ospeed %dbps, ispeed %dbps)", speeds.output, speeds.input));
        } else {
            // A refusal does not end the session: it goes on without a terminal, with local echo
            // and editing.
            ctx_.services.received(true, "Server refused to allocate pty\r\n");
            set_local_modes();
        }
    });
}

void Ssh2Connection::step_environment() {
    SshChannel *c = main_channel();
    if (!c)
        return;
    std::vector<EnvVar> vars = environment_entries(ctx_.cfg.Environment, sizeof ctx_.cfg.Environment);
    if (vars.empty())
        return;
    env_sent_ = int(vars.size());
    // The counters are shared by all the replies below, so they have to be zeroed before the first
    // request goes out.
    env_replies_ = env_accepted_ = 0;
    // All at once; the replies come back in order.
    for (const EnvVar &v : vars) {
        PktOut p = channel_request(*c, "env", true);
        p.string(v.name).string(v.value);
        send_channel_request(*c, std::move(p), "Unexpected response to environment request", [this](bool ok, WireReader &) {
            env_accepted_ += ok ? 1 : 0;
            // Every request queues its own entry, so set-up waits for all of them, and the last
            // reply alone reports. With 3 sent and 2 accepted, the third reply finds 3 - 2 = 1
            // refused and takes the partly refused branch.
            if (++env_replies_ < env_sent_)
                return;
            int refused = env_sent_ - env_accepted_;
            if (refused == 0) {
                link_.event("All environment variables successfully set");
            } else if (env_accepted_ > 0) {
                link_.event(str_format("%d environment variables refused", refused));
                ctx_.services.received(true, "Server refused to set all environment variables\r\n");
            } else {
                link_.event("All environment variables refused");
                ctx_.services.received(true, "Server refused to set environment variables\r\n");
            }
        });
    }
    link_.event(str_format("Sent %d environment variables", env_sent_));
}

// Sends one of three requests: a subsystem if so configured, else exec for a non-empty command,
// else a plain shell. A missing command counts as an empty one and so asks for the shell.
void Ssh2Connection::step_command() {
    SshChannel *c = main_channel();
    if (!c)
        return;
    const Config &cfg = ctx_.cfg;
    const char *command = fallback_ ? cfg.FallbackCommand : config_primary_command(cfg);
    bool subsystem = (fallback_ ? cfg.FallbackIsSubsystem : cfg.PrimaryIsSubsystem) != 0;
    if (!command)
        command = "";
    PktOut p;
    if (subsystem)
        p = std::move(channel_request(*c, "subsystem", true).string(command));
    else if (*command)
        p = std::move(channel_request(*c, "exec", true).string(command));
    else
        p = channel_request(*c, "shell", true);
    send_channel_request(*c, std::move(p), "Unexpected response to shell/command request", [this](bool ok, WireReader &) {
        if (ok) {
            link_.event("Started a shell/command");
            return;
        }
        // fallback_ is set on the first refusal, so there are at most two attempts; a second
        // refusal, or no fallback configured, is fatal.
        if (fallback_ || !ctx_.cfg.FallbackCommand) {
            fatal("Server refused to start a shell/command");
            return;
        }
        link_.event("Primary command failed; attempting fallback");
        fallback_ = true;
        // This step has index 6 and step_ was already 7 when it ran. Going back to 6 makes the
        // run_setup() call that follows this reply enter it again.
        step_--;  // this step again, with the fallback
    });
}

void Ssh2Connection::step_running() {
    // Has to come first: resize() and special() below look at the state and would merely note
    // their requests again.
    state_ = State::Running;
    SshChannel *c = main_channel();
    if (pending_size_) {
        // However many resizes came during the wait, one window-change goes out with the latest
        // size. A change from 80x24 to 100x30 to 132x43 sends just 132x43.
        pending_size_ = false;
        resize(columns_, rows_);
    }
    // What was typed meanwhile goes first, then an EOF asked for meanwhile.
    if (c && !early_input_.empty())
        channel_write(*c, early_input_);
    // Cleared even without a session channel, since there is then nowhere to send it and queued()
    // would go on counting it.
    early_input_.clear();
    if (pending_eof_) {
        pending_eof_ = false;
        special(SC_END_OF_FILE);
    }
    ctx_.services.local_modes_changed();
    // ready() reports this flag, so a connection that carries forwardings alone does not claim to
    // take input.
    if (c)
        send_allowed_ = true;
    link_.session_started();
}

// ---- requests that want replies ----

PktOut Ssh2Connection::channel_request(const SshChannel &c, std::string_view type, bool want_reply) {
    // The caller appends the type's own fields. A request made with want_reply must go through
    // send_channel_request(), or its reply finds no entry in expected_ and ends the connection as
    // a strange packet.
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_REQUEST);
    p.u32(c.remote_id).string(type).boolean(want_reply);
    return p;
}

// The entry is queued in the same call that sends the request, which keeps expected_ in sending
// order; replies carry no request number and are matched by that order.
void Ssh2Connection::send_channel_request(SshChannel &c, PktOut &&request, const char *what, ReplyFn done) {
    expected_.push_back(Expected{
        .to = ReplyTo::Channel,
        .channel = c.local_id,
        .unexpected = std::string(what) + ": packet type ",
        .with_type = true,
        .done = [done = std::move(done)](const PktIn &, bool success, WireReader &r) { done(success, r); },
    });
    link_.send(std::move(request));
}

PktOut Ssh2Connection::global_request(std::string_view name) {
    PktOut p = link_.packet(SSH2_MSG_GLOBAL_REQUEST);
    p.string(name).boolean(true);
    return p;
}

void Ssh2Connection::send_global_request(PktOut &&request, const char *what, ReplyFn done) {
    expected_.push_back(Expected{
        .to = ReplyTo::Global,
        .channel = 0,
        .unexpected = std::string(what) + ": packet type ",
        .with_type = true,
        .done = [done = std::move(done)](const PktIn &, bool success, WireReader &r) { done(success, r); },
    });
    link_.send(std::move(request));
}

// Turns the packet type into a kind of reply and an outcome, finds the entry it answers and runs
// that entry's function. False means the packet is no reply, or none that is awaited, and the
// caller treats that as an error.
bool Ssh2Connection::take_reply(const PktIn &pkt, bool in_setup) {
    ReplyTo to;
    bool success;
    switch (pkt.type) {
    case SSH2_MSG_CHANNEL_OPEN_CONFIRMATION:
        to = ReplyTo::Open, success = true;
        break;
    case SSH2_MSG_CHANNEL_OPEN_FAILURE:
        to = ReplyTo::Open, success = false;
        break;
    case SSH2_MSG_CHANNEL_SUCCESS:
        to = ReplyTo::Channel, success = true;
        break;
    case SSH2_MSG_CHANNEL_FAILURE:
        to = ReplyTo::Channel, success = false;
        break;
    case SSH2_MSG_REQUEST_SUCCESS:
        to = ReplyTo::Global, success = true;
        break;
    case SSH2_MSG_REQUEST_FAILURE:
        to = ReplyTo::Global, success = false;
        break;
    default:
        return false;
    }
    WireReader r = pkt.reader();
    auto it = expected_.begin();
    if (in_setup) {
        // Only the awaited reply may come now.
        if (it == expected_.end() || it->to != to)
            return false;
    } else {
        // The reply to the oldest request of its kind; a channel reply names
        // the channel.
        uint32_t channel = to == ReplyTo::Channel ? WireReader(pkt.payload).u32() : 0;
        it = std::find_if(expected_.begin(), expected_.end(), [&](const Expected &e) {
            return e.to == to && (to != ReplyTo::Channel || e.channel == channel);
        });
        if (it == expected_.end())
            return false;
    }
    if (to == ReplyTo::Channel)
        r.u32();  // the recipient channel, ours
    // Moved out and erased before the call, because the function may queue new requests, and
    // adding to a deque invalidates the iterator.
    auto done = std::move(it->done);
    expected_.erase(it);
    done(pkt, success, r);
    return true;
}

// ---- packets ----

void Ssh2Connection::handle_packet(const PktIn &pkt) {
    if (dead_)
        return;
    // Output stays in order with whatever else this packet brings.
    if (pkt.type != SSH2_MSG_CHANNEL_DATA && pkt.type != SSH2_MSG_CHANNEL_EXTENDED_DATA)
        flush_output();
    if (state_ == State::Running)
        main_packet(pkt);
    else
        setup_packet(pkt);
}

void Ssh2Connection::setup_packet(const PktIn &pkt) {
    // What every wait absorbs: the server may send these at any time (OpenSSH
    // sends a global request before it confirms the session channel).
    switch (pkt.type) {
    case SSH2_MSG_IGNORE:
    case SSH2_MSG_DEBUG:
        return;  // the transport handles them; nothing to wait for
    case SSH2_MSG_GLOBAL_REQUEST:
        on_global_request(pkt);
        return;
    case SSH2_MSG_CHANNEL_WINDOW_ADJUST:
        on_window_adjust(pkt);
        return;
    case SSH2_MSG_CHANNEL_DATA:
    case SSH2_MSG_CHANNEL_EXTENDED_DATA:
        on_data(pkt, pkt.type == SSH2_MSG_CHANNEL_EXTENDED_DATA);
        return;
    case SSH2_MSG_CHANNEL_REQUEST:
        on_channel_request(pkt);
        return;
    default:
        break;
    }
    // With several replies outstanding, as after the environment requests, run_setup() returns
    // without a step until the last one is in.
    if (take_reply(pkt, true)) {
        run_setup();
        return;
    }
    if (expected_.empty()) {
        strange(pkt.type);
        return;
    }
    // The oldest awaited reply supplies the message. A channel close (type 97) during the terminal
    // request gives "Unexpected response to pty request: packet type 97".
    const Expected &e = expected_.front();
    fatal(e.with_type ? e.unexpected + std::to_string(pkt.type) : e.unexpected);
}

void Ssh2Connection::main_packet(const PktIn &pkt) {
    switch (pkt.type) {
    case SSH2_MSG_IGNORE:
    case SSH2_MSG_DEBUG:
        return;
    case SSH2_MSG_GLOBAL_REQUEST:
        on_global_request(pkt);
        return;
    case SSH2_MSG_CHANNEL_OPEN:
        on_channel_open(pkt);
        return;
    case SSH2_MSG_CHANNEL_OPEN_CONFIRMATION:
        on_open_confirmation(pkt);
        return;
    case SSH2_MSG_CHANNEL_OPEN_FAILURE:
        on_open_failure(pkt);
        return;
    case SSH2_MSG_CHANNEL_WINDOW_ADJUST:
        on_window_adjust(pkt);
        return;
    case SSH2_MSG_CHANNEL_DATA:
    case SSH2_MSG_CHANNEL_EXTENDED_DATA:
        on_data(pkt, pkt.type == SSH2_MSG_CHANNEL_EXTENDED_DATA);
        return;
    case SSH2_MSG_CHANNEL_EOF:
        on_eof(pkt);
        return;
    case SSH2_MSG_CHANNEL_CLOSE:
        on_close(pkt);
        return;
    case SSH2_MSG_CHANNEL_REQUEST:
        on_channel_request(pkt);
        return;
    // Open confirmations and failures have their own cases above, so what can match here are the
    // replies to channel and global requests.
    default:
        if (!take_reply(pkt, false))
            strange(pkt.type);
        return;
    }
}

void Ssh2Connection::strange(uint8_t type) { fatal(str_format("Strange packet received: type %d", type)); }

void Ssh2Connection::on_global_request(const PktIn &pkt) {
    WireReader r = pkt.reader();
    // The name is read only to move on to the want-reply flag.
    r.string();
    bool want_reply = r.boolean();
    // We accept none of them (OpenSSH's "hostkeys-00@openssh.com" among them).
    if (want_reply)
        link_.send(link_.packet(SSH2_MSG_REQUEST_FAILURE));
}

void Ssh2Connection::on_channel_open(const PktIn &pkt) {
    WireReader r = pkt.reader();
    std::string_view type = r.string();
    uint32_t sender = r.u32();
    uint32_t window = r.u32();
    uint32_t max_packet = r.u32();
    ChannelOpenAnswer answer;
    auto it = openers_.find(type);
    if (it == openers_.end()) {
        answer.failure = "Unsupported channel type requested";
    } else {
        // The reader is already past the four fields common to all opens, so the opener starts at
        // those of its own type.
        ChannelOpenOffer offer{.type = type, .fields = r};
        answer = it->second(offer);
    }
    // A missing user is how an opener refuses; the server gets its text with the reason code for a
    // failed connect.
    if (!answer.user) {
        PktOut f = link_.packet(SSH2_MSG_CHANNEL_OPEN_FAILURE);
        f.u32(sender).u32(SSH_OPEN_CONNECT_FAILED).string(answer.failure).string("en");
        link_.send(std::move(f));
        link_.event("Rejected channel open: " + answer.failure);
        return;
    }
    SshChannel &c = channels_.add(answer.kind, std::move(answer.user));
    // The server's number and limits came with the open itself, so data can flow without a further
    // wait.
    c.confirmed = true;
    c.remote_id = sender;
    c.remote_window = window;
    c.remote_max_packet = max_packet;
    // Must equal the window announced in the confirmation below, as on_data() counts down from it.
    c.local_window = LOCAL_WINDOW;
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    p.u32(sender).u32(c.local_id).u32(LOCAL_WINDOW).u32(LOCAL_MAX_PACKET);
    link_.send(std::move(p));
}

void Ssh2Connection::on_open_confirmation(const PktIn &pkt) {
    WireReader r = pkt.reader();
    SshChannel *c = channels_.find(r.u32());
    // A confirmation for an unknown channel, or a second one for the same channel, is ignored and
    // leaves the recorded limits alone.
    if (!c || c->confirmed)
        return;
    c->remote_id = r.u32();
    c->remote_window = r.u32();
    c->remote_max_packet = r.u32();
    c->confirmed = true;
    // socket_backlog() throttles Port channels but not pending ones, so the change brings the
    // channel under that control.
    if (c->kind == ChannelKind::PortPending)
        c->kind = ChannelKind::Port;
    if (c->closed_by_us) {
        // Given up on before the server answered: the close goes now.
        c->closed_by_us = false;
        send_close(*c);
        return;
    }
    c->user->open_confirmed();
    // Sends what was written before the server's channel number and window were known.
    send_on(*c);
}

void Ssh2Connection::on_open_failure(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t id = r.u32();
    SshChannel *c = channels_.find(id);
    if (!c || c->confirmed)
        return;
    uint32_t reason = r.u32();
    std::string_view message = r.string();
    link_.event(str_format("Forwarded connection refused by server: %s [%s]", open_failure_reason(reason),
                           server_text(message).c_str()));
    // The user hears of the failure while the record still exists; remove() comes last because c
    // is not valid after it.
    c->user->open_failed(reason, message);
    channels_.remove(id);
}

void Ssh2Connection::on_window_adjust(const PktIn &pkt) {
    WireReader r = pkt.reader();
    SshChannel *c = channels_.find(r.u32());
    uint32_t add = r.u32();
    if (!c || c->closed_by_us)
        return;
    // Unsigned throughout; a window never exceeds 2^32 - 1 (RFC 4254 5.2).
    c->remote_window = uint32_t(std::min<uint64_t>(uint64_t(c->remote_window) + add, WINDOW_MAX));
    send_on_all();
}

void Ssh2Connection::on_data(const PktIn &pkt, bool extended) {
    WireReader r = pkt.reader();
    SshChannel *c = channels_.find(r.u32());
    if (!c)
        return;
    uint32_t code = extended ? r.u32() : 0;
    std::string_view data = r.string();
    // A packet cut short is dropped before it touches the window or the consumer.
    if (!r.ok())
        return;
    // The server counts every byte against the window, whether we use it or not.
    c->local_window = data.size() >= c->local_window ? 0 : c->local_window - uint32_t(data.size());
    bool used = !extended || code == SSH_EXTENDED_DATA_STDERR;
    // Terminal output is held until flush_output(), which also sees to the window. Other channels
    // get their data at once.
    if (main_id_ && *main_id_ == c->local_id) {
        hold_output(*c, used ? data : std::string_view(), extended);
        return;
    }
    // The window offered is what the consumer has room for: a backlog of 1 MB leaves 3 MB of the 4
    // MB. At a full 4 MB or more nothing is offered until channel_unthrottle() reports a smaller
    // backlog. Extended data of an unknown kind is discarded and adds no backlog.
    size_t backlog = used ? c->user->data(data, extended) : 0;
    if (backlog < LOCAL_WINDOW)
        set_window(*c, LOCAL_WINDOW - uint32_t(backlog));
}

// One buffer serves both streams, so held output goes out before the stream changes. Empty data
// leaves the stream flag alone, as it still describes the bytes already held.
void Ssh2Connection::hold_output(SshChannel &c, std::string_view data, bool is_stderr) {
    if (output_pending_ && held_stderr_ != is_stderr && !data.empty())
        flush_output();
    if (!data.empty())
        held_stderr_ = is_stderr;
    held_output_.append(data);
    output_pending_ = true;  // the window is looked at even when nothing was used
    (void)c;
}

void Ssh2Connection::flush_output() {
    if (!output_pending_)
        return;
    // Cleared before the terminal is called, so that a nested call does not deliver again and
    // output arriving meanwhile can mark itself pending.
    output_pending_ = false;
    SshChannel *c = main_channel();
    if (!c || dead_) {
        held_output_.clear();
        return;
    }
    if (!held_output_.empty()) {
        // Swapped out first: the consumer may run code that sends or closes.
        std::string out;
        out.swap(held_output_);
        last_backlog_ = c->user->data(out, held_stderr_);
        out.clear();
        // If output was added during the call, the buffer is in use and must not be overwritten.
        if (held_output_.empty())
            held_output_.swap(out);  // its memory serves the next read
        // Fetched again, since the terminal's code may have ended the channel or the connection.
        c = main_channel();
        if (!c || dead_)
            return;
    }
    // When nothing was delivered this time, the backlog is the one the terminal last reported,
    // here or through unblock().
    if (last_backlog_ < LOCAL_WINDOW)
        set_window(*c, LOCAL_WINDOW - uint32_t(last_backlog_));
}

void Ssh2Connection::on_eof(const PktIn &pkt) {
    WireReader r = pkt.reader();
    SshChannel *c = channels_.find(r.u32());
    if (c)
        c->user->eof();
}

void Ssh2Connection::on_close(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t id = r.u32();
    SshChannel *c = channels_.find(id);
    if (!c || !c->confirmed) {
        fatal(str_format("Received CHANNEL_CLOSE for %s channel %d\n", c ? "half-open" : "nonexistent", int(id)));
        return;
    }
    if (main_id_ && *main_id_ == id) {
        // Reset before the user and the services are told, so that main_channel() is already null
        // for whatever they call.
        main_id_.reset();
        ctx_.services.specials_changed();
    }
    c->user->closed();
    // A close is answered with a close unless ours went first. Then both sides are done with the
    // number and the record can go.
    if (!c->closed_by_us)
        send_close(*c);
    channels_.remove(id);
    // A forwarding still open keeps the connection up after the shell has ended. Without a shell
    // an empty table is normal, and the connection waits for the next forwarded channel.
    if (!ctx_.cfg.SshNoShell && channels_.empty()) {
        link_.event("All channels closed. Disconnecting");
        if (ctx_.session_host)
            ctx_.session_host->close_cleanly();
    }
}

void Ssh2Connection::on_channel_request(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t id = r.u32();
    std::string_view type = r.string();
    bool want_reply = r.boolean();
    SshChannel *c = channels_.find(id);
    if (!c) {
        std::string text = str_format("Received channel request for nonexistent channel %d", int(id));
        PktOut d = link_.packet(SSH2_MSG_DISCONNECT);
        d.u32(SSH_DISCONNECT_BY_APPLICATION).string(text).string("en");
        // The disconnect message has to be sent before fatal(), which shuts this layer down.
        link_.send(std::move(d));
        fatal(text);
        return;
    }
    bool accepted = false;
    // On the session channel just the two exit reports are accepted and other types are refused.
    // On the rest the user decides, with r standing at the type's own fields.
    if (main_id_ && *main_id_ == id) {
        if (type == "exit-status") {
            exit_code_ = int(r.u32());
            link_.event(str_format("Server sent command exit status %d", exit_code_));
            accepted = true;
        } else if (type == "exit-signal") {
            link_.event(exit_signal_text(r.rest()));
            accepted = true;
        }
    } else {
        accepted = c->user->request(type, r);
    }
    if (want_reply && c->confirmed) {
        PktOut p = link_.packet(accepted ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
        p.u32(c->remote_id);
        link_.send(std::move(p));
    }
}

// ---- channels ----

SshChannel &Ssh2Connection::channel_open(ChannelKind kind, std::string_view type, std::string_view type_fields,
                                         std::unique_ptr<ChannelUser> user) {
    // The record comes first because its local id goes into the message. The server's id and
    // limits are unknown until the confirmation, so writes wait in the queue until then.
    SshChannel &c = channels_.add(kind, std::move(user));
    c.local_window = LOCAL_WINDOW;
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_OPEN);
    p.string(type).u32(c.local_id).u32(LOCAL_WINDOW).u32(LOCAL_MAX_PACKET).bytes(type_fields);
    link_.send(std::move(p));
    return c;
}

// The result is what could not be sent yet, by which the caller can tell when to stop reading its
// source; drained() later reports that the queue is empty.
size_t Ssh2Connection::channel_write(SshChannel &c, std::string_view data) {
    c.out.append(data);
    send_on(c);
    return c.out.size();
}

void Ssh2Connection::send_on(SshChannel &c) {
    if (dead_ || !c.confirmed || c.closed_by_us)
        return;
    bool had_output = !c.out.empty();
    while (!c.out.empty() && c.remote_window > 0) {
        // Each packet is bounded by the queue, the server's window, its packet limit and our own
        // cap of 32512. With 100000 bytes queued, a window of 50000 and a limit of 32768, packets
        // of 32512 and 17488 go out and 50000 bytes wait for an adjustment.
        size_t n = std::min({c.out.size(), size_t(c.remote_window), size_t(c.remote_max_packet), size_t(SEND_MAX_DATA)});
        if (n == 0)
            break;  // a maximum packet of 0 lets nothing through: wait, never spin
        PktOut p = link_.packet(SSH2_MSG_CHANNEL_DATA);
        p.u32(c.remote_id).mark(PktMark::Data).string(c.out.front(n)).mark(PktMark::Normal);
        link_.send(std::move(p));
        c.out.drop(n);
        c.remote_window -= uint32_t(n);
    }
    // A delayed EOF goes out once the last byte has. drained() is called only if this call emptied
    // the queue, not each time it is found empty.
    if (c.out.empty()) {
        if (c.eof_wanted)
            send_eof_now(c);
        if (had_output)
            c.user->drained();
    }
}

void Ssh2Connection::send_on_all() {
    channels_.for_each([this](SshChannel &c) { send_on(c); });
}

void Ssh2Connection::set_window(SshChannel &c, uint32_t window) {
    // A window once granted cannot be taken back, so a target at or below the present one sends
    // nothing.
    if (c.closed_by_us || !c.confirmed || window <= c.local_window)
        return;
    // While the server may still send half a window it is not held up: one
    // adjustment per half window, not one per packet.
    if (c.local_window > LOCAL_WINDOW / 2)
        return;
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    // The message carries the increase, not the new total: with 1 MB left and a target of 4 MB it
    // says 3 MB.
    p.u32(c.remote_id).u32(window - c.local_window);
    link_.send(std::move(p));
    c.local_window = window;
}

void Ssh2Connection::channel_unthrottle(SshChannel &c, size_t backlog) {
    if (backlog < LOCAL_WINDOW)
        set_window(c, LOCAL_WINDOW - uint32_t(backlog));
}

void Ssh2Connection::send_close(SshChannel &c) {
    if (c.closed_by_us)
        return;
    // Stops further data, EOF and window messages on this channel. The record stays until the
    // server's own close arrives, for its number is in use until then.
    c.closed_by_us = true;
    if (!c.confirmed)
        return;  // sent when the confirmation comes
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_CLOSE);
    p.u32(c.remote_id);
    link_.send(std::move(p));
}

void Ssh2Connection::channel_close(SshChannel &c) {
    if (c.closed_by_us)
        return;
    send_close(c);
    if (c.kind == ChannelKind::X11)
        link_.event("Forwarded X11 connection terminated");
    else if (c.kind == ChannelKind::Port || c.kind == ChannelKind::PortPending)
        link_.event("Forwarded port closed");
}

void Ssh2Connection::send_eof_now(SshChannel &c) {
    c.eof_wanted = false;
    if (c.eof_sent || c.closed_by_us || !c.confirmed)
        return;
    // Keeps it to one EOF per channel, however often it is asked for.
    c.eof_sent = true;
    PktOut p = link_.packet(SSH2_MSG_CHANNEL_EOF);
    p.u32(c.remote_id);
    link_.send(std::move(p));
}

void Ssh2Connection::channel_eof(SshChannel &c) {
    // After the data still waiting, never before it.
    if (c.out.empty())
        send_eof_now(c);
    else
        c.eof_wanted = true;
}

// ---- the session's operations ----

size_t Ssh2Connection::send(std::string_view data) {
    if (dead_)
        return 0;
    // Kept back even if the channel is open, since the shell or command that is to read it has not
    // started.
    if (state_ != State::Running) {
        early_input_.append(data);
    } else if (SshChannel *c = main_channel(); c && !c->closed_by_us) {
        channel_write(*c, data);
    }
    return queued();
}

size_t Ssh2Connection::queued() const {
    size_t n = early_input_.size();
    // What waits on a channel we have closed is left out, as send_on() will not send it any more.
    if (SshChannel *c = main_channel(); c && !c->closed_by_us)
        n += c->out.size();
    return n;
}

void Ssh2Connection::resize(int columns, int rows) {
    // Stored in every state, because step_pty() and step_running() read the size from here.
    columns_ = columns;
    rows_ = rows;
    if (dead_)
        return;
    if (state_ == State::PtyRequested) {
        pending_size_ = true;
        return;
    }
    SshChannel *c = main_channel();
    if (state_ != State::Running || ctx_.cfg.NoPTY || !c)
        return;
    PktOut p = channel_request(*c, "window-change", false);
    p.u32(uint32_t(columns)).u32(uint32_t(rows)).u32(0).u32(0);
    link_.send(std::move(p));
}

void Ssh2Connection::special(SpecialCode code) {
    if (dead_)
        return;
    SshChannel *c = main_channel();
    switch (code) {
    case SC_END_OF_FILE:
        if (state_ != State::Running) {
            // Kept for step_running(), which sends it after the early input so that none of that
            // is cut off.
            pending_eof_ = true;
            return;
        }
        if (c)
            channel_eof(*c);
        link_.event("Sent EOF message");
        return;
    case SC_PING:
    case SC_NOP: {
        // The other side must discard this message, so it makes traffic without touching the
        // session, and it works without a channel.
        PktOut p = link_.packet(SSH2_MSG_IGNORE);
        p.string("");
        link_.send(std::move(p));
        return;
    }
    case SC_BREAK:
        if (c) {
            PktOut p = channel_request(*c, "break", false);
            p.u32(0);  // the server's default length
            link_.send(std::move(p));
        }
        return;
    default:
        break;
    }
    // Codes that are not signals give an empty name and end here without sending anything.
    std::string_view name = ssh_signal_name(code);
    if (name.empty() || !c)
        return;
    PktOut p = channel_request(*c, "signal", false);
    p.string(name);
    link_.send(std::move(p));
    link_.event("Sent signal SIG" + std::string(name));
}

const SpecialEntry *Ssh2Connection::specials() { return ssh2_specials(main_channel() != nullptr); }

bool Ssh2Connection::local_mode(LocalMode mode) const {
    return mode == LocalMode::Echo ? local_echo_ : local_edit_;
}

void Ssh2Connection::unblock(size_t backlog) {
    // Recorded even when no window can be sent, because flush_output() uses it when a packet
    // brought no output.
    last_backlog_ = backlog;
    SshChannel *c = main_channel();
    if (!dead_ && c && !c->closed_by_us)
        channel_unthrottle(*c, backlog);
}

void Ssh2Connection::socket_backlog(size_t bytes) {
    // Exactly the threshold changes nothing either way.
    bool on = throttled_;
    // The threshold is 262144 bytes: 262145 stops the forwarded sockets, 262143 starts them again,
    // and 262144 leaves them as they are.
    if (bytes > SOCKET_THROTTLE)
        on = true;
    else if (bytes < SOCKET_THROTTLE)
        on = false;
    // The calls below are made on a change and not on each report of the backlog.
    if (on == throttled_)
        return;
    throttled_ = on;
    forwarding_->throttle(on);
    channels_.for_each([on](SshChannel &c) {
        if (c.kind == ChannelKind::X11 || c.kind == ChannelKind::Port)
            c.user->throttle(on);
    });
}
