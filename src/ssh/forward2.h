// The forwardings of one SSH-2 connection: local, remote and dynamic ports,
// X11 to the local display and the agent. The connection layer owns one;
// its set-up asks for X11, the ports and the agent in their places, and the
// channels the server opens for them ("forwarded-tcpip", "x11", the agent's)
// are made here. Every listener and forwarded socket closes when the
// connection ends (stop()), not only when the layer goes.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/agentclient.h"
#include "ssh/channels.h"
#include "ssh/portfwd.h"
#include "ssh/ssh.h"
#include "ssh/x11fwd.h"
#include "ssh/xauthority.h"

class Ssh2Connection;
class FwdUser;

class Ssh2Forwarding final : public FwdOpener {
  public:
    Ssh2Forwarding(Ssh2Connection &conn, const SshLayerContext &ctx);
    ~Ssh2Forwarding();
    Ssh2Forwarding(const Ssh2Forwarding &) = delete;
    Ssh2Forwarding &operator=(const Ssh2Forwarding &) = delete;

    // Set-up steps: each sends its requests and queues the replies it
    // waits for with the connection.
    void request_x11(SshChannel &main);
    void set_up_ports();
    void request_agent(SshChannel &main);

    // The connection has ended: every listener and local socket closes now.
    void stop();
    // The SSH socket backs up or drains: the local sockets stop or resume.
    void throttle(bool on) { ports_.override_throttle(on); }

    PortFwdManager &ports() { return ports_; }
    Ssh2Connection &connection() { return conn_; }
    void forget(FwdUser *user) { users_.erase(user); }

    // ---- FwdOpener: a connection a local or dynamic listener accepted ----
    FwdChannel *open_channel(PortFwd &endpoint, const std::string &host, int port) override;

  private:
    struct Remote {
        std::string host;
        int port;
    };
    ChannelOpenAnswer open_forwarded_tcpip(ChannelOpenOffer &offer);
    ChannelOpenAnswer open_x11(ChannelOpenOffer &offer);
    ChannelOpenAnswer open_agent(ChannelOpenOffer &offer);
    void set_up_from(size_t index);
    void track(FwdUser *user) { users_.insert(user); }

    Ssh2Connection &conn_;
    SshLayerContext ctx_;
    PortFwdManager ports_;
    std::set<FwdUser *> users_;  // channels with a local socket, detached by stop()
    std::vector<FwdSpec> specs_;
    std::map<int, Remote> remotes_;  // by the port the server listens on
    bool x11_enabled_ = false;
    X11FakeAuth x11_auth_;
    XAuthEntry x11_real_;  // the local display's own cookie, when it has one
    std::string x11_display_;
    bool agent_enabled_ = false;
    std::unique_ptr<AgentTransport> agent_;
    bool stopped_ = false;
};
