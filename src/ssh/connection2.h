// The SSH-2 connection layer (RFC 4254), above a successful login: it opens
// the session channel, asks for the pseudo-terminal, the environment and
// the shell or command, and then carries the session: data both ways within
// the windows, EOF, close, exit status and signals, the special commands,
// and every request the server makes of us.
//
// The authentication layer makes it with ssh2_connection_layer() once the
// server has said USERAUTH_SUCCESS, calls start() at once and passes it
// every packet from then on. The layer attaches itself to the backend
// (SshLayerContext::session_host), which routes the session's Backend
// operations here; keys typed before the shell runs are kept and sent once
// it does.
//
// Channels are records in a ChannelTable with a ChannelUser at their local
// end; the session channel is one kind. A forwarding kind (X11, agent,
// ports) plugs in without changes to the channel machinery:
// - its local end is a ChannelUser (channels.h): data() takes what the
//   server sends and returns the local consumer's backlog; eof() and
//   closed() end it; drained() says our buffered output went out (read the
//   local socket again), throttle() that the SSH socket backs up (stop
//   reading it) or has drained;
// - what it sends goes through ChannelServices: channel_write() (queued
//   within the server's window; returns what waits), channel_eof(),
//   channel_close(), channel_unthrottle() when the local consumer drains;
// - channels we open (direct-tcpip): channel_open(kind, type, fields, user)
//   with the type's own fields; the user hears open_confirmed() or
//   open_failed(), and a channel closed before the confirmation is closed
//   when it comes;
// - channels the server opens (x11, forwarded-tcpip, the agent):
//   add_channel_type(name, opener); the opener reads the type's fields and
//   returns a user and a kind, or the refusal's text;
// - requests made while the session is set up (x11-req, tcpip-forward,
//   auth-agent-req): a step in setup_steps at its place, sending with
//   channel_request()/send_channel_request() or global_request()/
//   send_global_request(); the reply comes to its function, anything else
//   is the fatal error whose text the step gives.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/channels.h"
#include "ssh/forward2.h"
#include "ssh/ssh.h"
#include "ssh/sshsession.h"
#include "ssh/transport2.h"

std::unique_ptr<Ssh2Layer> ssh2_connection_layer(Ssh2Link &link, const SshLayerContext &ctx,
                                                 std::string_view username);

class Ssh2Connection final : public Ssh2Layer, public SshSession, public ChannelServices {
  public:
    // The window we offer on every channel; the consumer's backlog is
    // measured against the same figure. A server may send this much before
    // it has to wait for us: it has to cover the round trip at full speed.
    // Each top-up is a socket write, which under Wine costs about a
    // millisecond; at 4 MB a flood needs one per 2 MB drawn.
    static constexpr uint32_t LOCAL_WINDOW = 4u << 20;
    // The largest data packet we announce: the 32768 bytes every
    // implementation must take (RFC 4253 section 6.1). A server's cost is
    // per packet, so sshd streams a third faster than with 16 KB packets.
    static constexpr uint32_t LOCAL_MAX_PACKET = 32768;
    // Our own cap on a data packet, whatever the server allows: the whole
    // payload stays within the 32768 bytes RFC 4253 section 6.1 promises.
    static constexpr uint32_t SEND_MAX_DATA = 32768 - 256;
    // The SSH socket's backlog above which the forwarded sockets stop.
    static constexpr size_t SOCKET_THROTTLE = 256 * 1024;

    enum class State { SettingUp, PtyRequested, Running };

    Ssh2Connection(Ssh2Link &link, const SshLayerContext &ctx, std::string username);
    ~Ssh2Connection() override;
    Ssh2Connection(const Ssh2Connection &) = delete;
    Ssh2Connection &operator=(const Ssh2Connection &) = delete;

    // ---- Ssh2Layer ----
    void start() override;
    void handle_packet(const PktIn &pkt) override;
    void user_input(std::string_view data) override { send(data); }

    // ---- SshSession ----
    size_t send(std::string_view data) override;
    size_t queued() const override;
    void resize(int columns, int rows) override;
    void special(SpecialCode code) override;
    const SpecialEntry *specials() override;
    int exit_code() const override { return exit_code_; }
    bool ready() const override { return send_allowed_; }
    bool local_mode(LocalMode mode) const override;
    void unblock(size_t backlog) override;
    void socket_backlog(size_t bytes) override;
    void input_done() override { flush_output(); }
    void connection_lost() override;

    // ---- ChannelServices ----
    size_t channel_write(SshChannel &c, std::string_view data) override;
    void channel_close(SshChannel &c) override;
    void channel_eof(SshChannel &c) override;
    void channel_unthrottle(SshChannel &c, size_t backlog) override;
    SshChannel &channel_open(ChannelKind kind, std::string_view type, std::string_view type_fields,
                             std::unique_ptr<ChannelUser> user) override;
    void event(std::string_view line) override { link_.event(line); }

    // Channels the server may open, by exact type name.
    void add_channel_type(std::string type, ChannelOpener opener) { openers_[std::move(type)] = std::move(opener); }

    // A request that wants a reply. Replies come in the order the requests
    // went (RFC 4254 sections 4 and 5.4), per channel and for the
    // connection. `done` hears success or failure and the reply's fields.
    using ReplyFn = std::function<void(bool success, WireReader &fields)>;
    PktOut channel_request(const SshChannel &c, std::string_view type, bool want_reply);
    void send_channel_request(SshChannel &c, PktOut &&request, const char *what, ReplyFn done);
    PktOut global_request(std::string_view name);
    void send_global_request(PktOut &&request, const char *what, ReplyFn done);

    State state() const { return state_; }
    const ChannelTable &channels() const { return channels_; }
    Ssh2Forwarding &forwarding() { return *forwarding_; }
    SshChannel *main_channel() const { return main_id_ ? channels_.find(*main_id_) : nullptr; }

  private:
    // What a set-up step waits for. During set-up only the reply at the
    // front may come next (besides the messages every wait absorbs); any
    // other packet is the step's fatal error.
    enum class ReplyTo { Open, Channel, Global };
    struct Expected {
        ReplyTo to;
        uint32_t channel;          // local id (Open, Channel)
        std::string unexpected;    // the fatal error's text, or its prefix
        bool with_type;            // the packet type follows the text
        std::function<void(const PktIn &pkt, bool success, WireReader &fields)> done;
    };

    using Step = void (Ssh2Connection::*)();
    static const Step setup_steps[];
    void run_setup();
    void step_open_session();
    void step_x11();
    void step_ports();
    void step_agent();
    void step_pty();
    void step_environment();
    void step_command();
    void step_running();

    void setup_packet(const PktIn &pkt);
    void main_packet(const PktIn &pkt);
    bool take_reply(const PktIn &pkt, bool in_setup);
    void strange(uint8_t type);

    void on_global_request(const PktIn &pkt);
    void on_channel_open(const PktIn &pkt);
    void on_open_confirmation(const PktIn &pkt);
    void on_open_failure(const PktIn &pkt);
    void on_window_adjust(const PktIn &pkt);
    void on_data(const PktIn &pkt, bool extended);
    void on_eof(const PktIn &pkt);
    void on_close(const PktIn &pkt);
    void on_channel_request(const PktIn &pkt);

    void hold_output(SshChannel &c, std::string_view data, bool is_stderr);
    void flush_output();
    void send_on(SshChannel &c);
    void send_on_all();
    void set_window(SshChannel &c, uint32_t window);
    void send_close(SshChannel &c);
    void send_eof_now(SshChannel &c);
    void set_local_modes();
    void fatal(const std::string &text);

    Ssh2Link &link_;
    SshLayerContext ctx_;
    std::string username_;
    bool dead_ = false;

    State state_ = State::SettingUp;
    size_t step_ = 0;
    std::deque<Expected> expected_;

    // Before the channels: their users reach it as they go.
    std::unique_ptr<Ssh2Forwarding> forwarding_;
    ChannelTable channels_;
    std::optional<uint32_t> main_id_;
    std::map<std::string, ChannelOpener, std::less<>> openers_;
    // Typed before the shell runs; sent once it does.
    std::string early_input_;
    // The session channel's output from the packets of one read, given to
    // the terminal together (one call per read, as other backends make).
    std::string held_output_;
    bool held_stderr_ = false;
    bool output_pending_ = false;
    size_t last_backlog_ = 0;  // what the terminal last said it holds

    int columns_, rows_;
    bool pending_size_ = false, pending_eof_ = false;
    int exit_code_ = -1;
    bool send_allowed_ = false;
    bool local_echo_ = false, local_edit_ = false;
    bool fallback_ = false;
    bool throttled_ = false;
    int env_sent_ = 0, env_replies_ = 0, env_accepted_ = 0;
};
