// The SSH-1 session after the login: agent and X11 forwarding, port
// forwardings, the pseudo-terminal, compression and the shell or command,
// then the main loop that carries the terminal's data and the forwarded
// channels until the server sends the exit status.
//
// Protocol-1 channels have no windows: the only flow control is to stop
// reading the SSH socket while a consumer (the terminal or a channel's local
// socket) is more than SSH1_THROTTLE bytes behind. Each consumer behind
// counts as one reason; the socket is read again when no reason is left.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agentclient.h"
#include "ssh/agentfwd.h"
#include "ssh/conn1.h"
#include "ssh/portfwd.h"
#include "ssh/ssh.h"
#include "ssh/x11fwd.h"
#include "ssh/xauthority.h"

inline constexpr size_t SSH1_THROTTLE = 32768;
// User data leaves in pieces of at most this many bytes.
inline constexpr size_t SSH1_STDIN_CHUNK = 512;

class Ssh1Session final : public FwdOpener {
  public:
    Ssh1Session(Ssh1Link &link, const SshLayerContext &ctx, AgentTransport &agent);
    ~Ssh1Session();
    Ssh1Session(const Ssh1Session &) = delete;
    Ssh1Session &operator=(const Ssh1Session &) = delete;

    // The login is done: the set-up starts.
    void start();
    void handle_packet(const PktIn &pkt);
    void user_input(std::string_view data);
    void resize(int columns, int rows);
    void special(SpecialCode code);
    const SpecialEntry *specials() const;
    bool local_mode(LocalMode mode) const { return mode == LocalMode::Edit ? local_edit_ : local_echo_; }
    void unblock(size_t backlog);
    int exit_code() const { return exit_code_; }
    void socket_backlog(size_t bytes);

    // For tests: how many reasons keep the SSH socket from being read.
    int throttle_count() const { return throttle_count_; }
    size_t channel_count() const { return channels_.size(); }

    // ---- FwdOpener ----
    FwdChannel *open_channel(PortFwd &endpoint, const std::string &host, int port) override;

  private:
    enum class State { Login, Setup, Running, Closed };
    enum class Kind { X11, Agent, Port, PortPending };
    // Bits of a channel's closing handshake.
    enum : unsigned {
        SENT_CLOSE = 1,
        SENT_CONFIRM = 2,
        GOT_CLOSE = 4,
        GOT_CONFIRM = 8,
        CLOSED = 15,
    };
    struct Channel final : FwdChannel {
        Ssh1Session &s;
        uint32_t local_id;
        uint32_t remote_id = 0;
        Kind kind;
        unsigned closes = 0;
        bool throttling = false;
        PortFwd *socket = nullptr;  // X11 and port channels, until closed
        std::optional<X11Setup> x11;
        std::optional<AgentForwarder> agent;

        Channel(Ssh1Session &session, uint32_t id, Kind k) : s(session), local_id(id), kind(k) {}
        size_t from_local(std::string_view data) override;
        void local_closed() override;
        void local_sent(size_t backlog) override;
    };
    // What the set-up waits for.
    enum class Step { None, AgentFwd, X11, RemoteFwd, Pty, Compression };
    struct RemoteFwd {
        std::string host;
        int port;
    };

    void setup_agent_forwarding();
    void setup_x11();
    void setup_forwardings();
    void next_remote_forwarding();
    void setup_pty();
    void setup_compression();
    void start_command();
    void setup_reply(const PktIn &pkt);
    void main_packet(const PktIn &pkt);

    void on_terminal_data(const PktIn &pkt, bool is_stderr);
    void on_exit_status(const PktIn &pkt);
    void on_open_confirmation(const PktIn &pkt);
    void on_open_failure(const PktIn &pkt);
    void on_channel_data(const PktIn &pkt);
    void on_channel_close(const PktIn &pkt, bool confirmation);
    void on_x11_open(const PktIn &pkt);
    void on_port_open(const PktIn &pkt);
    void on_agent_open(const PktIn &pkt);

    Channel *find(uint32_t local_id);
    Channel &new_channel(Kind kind);
    void free_channel(Channel &c);
    // Our side of the channel ends (its local socket closed, or it failed).
    void channel_close(Channel &c);
    void channel_write(Channel &c, std::string_view data);
    void channel_unthrottle(Channel &c, size_t backlog);
    void deliver(Channel &c, std::string_view data);
    void adjust_throttle(int delta);
    void send_channel_message(uint8_t type, uint32_t remote_id);
    void close_all();

    void event(const std::string &line) { link_.event(line); }
    void show(std::string_view text) { ctx_.services.received(true, text); }

    Ssh1Link &link_;
    SshLayerContext ctx_;
    AgentTransport &agent_;
    PortFwdManager fwd_;
    State state_ = State::Login;
    Step step_ = Step::None;
    bool pty_requested_ = false;

    int columns_, rows_;
    bool size_pending_ = false, eof_pending_ = false;
    bool local_echo_ = false, local_edit_ = false;
    int ospeed_ = 38400, ispeed_ = 38400;

    bool agent_forwarding_ = false, x11_enabled_ = false;
    X11FakeAuth x11_auth_;
    std::string x11_display_;
    XAuthEntry x11_real_;  // the display's own cookie, when its authority file has one

    std::vector<FwdSpec> forwardings_;
    size_t next_forwarding_ = 0;
    std::map<std::pair<std::string, int>, RemoteFwd> remote_;

    std::map<uint32_t, std::unique_ptr<Channel>> channels_;
    int throttle_count_ = 0;
    bool stdout_throttled_ = false;
    bool all_throttled_ = false;
    int exit_code_ = -1;
};
