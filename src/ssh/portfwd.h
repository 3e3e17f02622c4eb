// The local end of port forwarding, shared by both protocol versions: the
// PortForwardings setting read into entries, listeners for local
// forwardings, and one endpoint per forwarded TCP connection with its
// throttling. What the SSH side of a connection is (a channel of either
// protocol) is behind FwdChannel; the protocol layer opens channels for
// accepted connections through FwdOpener.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "net/network.h"

class PortFwd;

// The SSH side of one forwarded connection, as its local socket sees it.
class FwdChannel {
  public:
    // Bytes read from the local socket. Returns the bytes the SSH side holds
    // back; above 0 the socket stops being read until unthrottle(). It must
    // not close the endpoint.
    virtual size_t from_local(std::string_view data) = 0;
    // The local socket closed or failed; the endpoint is gone after this.
    virtual void local_closed() = 0;
    // The local socket's output queue fell to backlog bytes.
    virtual void local_sent(size_t backlog) = 0;

  protected:
    ~FwdChannel() = default;
};

// Opens the SSH side for a connection a listener accepted.
class FwdOpener {
  public:
    // A new connection for host:port: its channel, waiting for the server
    // (the endpoint is not ready until confirm()), or null to refuse it.
    virtual FwdChannel *open_channel(PortFwd &endpoint, const std::string &host, int port) = 0;

  protected:
    ~FwdOpener() = default;
};

// One entry of PortForwardings, with the texts the event log shows.
struct FwdSpec {
    char type = 0;  // 'L', 'R' or 'D'
    std::string source_address;  // empty when the entry has none
    int source_port = 0;
    std::string host;  // destination ('L', 'R')
    int port = 0;
    // "8080", "127.0.0.2:8080", "ftp(21)": the source; "localhost:80" and
    // "localhost:http(80)": the destination; the ports alone with their
    // service names.
    std::string source_text, dest_text, source_port_text, dest_port_text;
};

// The entries to set up, in order; entries whose ports do not resolve are
// left out after their "Service lookup failed" line.
std::vector<FwdSpec> portfwd_parse(const char *setting, size_t size,
                                   const std::function<void(std::string_view)> &event);

class PortFwdManager;

// One forwarded connection: the local socket and the channel it belongs to.
class PortFwd {
  public:
    // The server confirmed the channel: data flows from now on.
    void confirm();
    // Bytes from the server for the local socket; returns its backlog.
    size_t send(std::string_view data);
    // The SSH side has room again.
    void unthrottle();
    // The channel is gone: the socket closes once it has sent what it
    // holds (so nothing the server sent before its close is lost), or at
    // once with flush false.
    void close(bool flush);
    size_t backlog() const { return backlog_; }

  private:
    friend class PortFwdManager;
    PortFwd(PortFwdManager &owner, FwdChannel *channel, bool ready);
    ~PortFwd();
    void update_frozen();
    void receive(std::string_view data);
    void closing(const char *error);
    void sent(size_t backlog);

    struct EndPlug {
        Plug plug;
        PortFwd *self;
    };
    static int on_closing(Plug *p, const char *error_msg, int error_code, int calling_back);
    static int on_receive(Plug *p, int urgent, const char *data, int len);
    static void on_sent(Plug *p, int bufsize);

    PortFwdManager &owner_;
    EndPlug plug_;
    Socket *s_ = nullptr;
    FwdChannel *channel_;
    bool ready_;
    bool throttled_ = false;
    bool flushing_ = false;  // closing once the output has gone
    size_t backlog_ = 0;
};

// Every listener and forwarded connection of one SSH connection; all of
// them close when it goes.
class PortFwdManager {
  public:
    PortFwdManager(const Config &cfg, std::function<void(std::string_view)> event);
    ~PortFwdManager();
    PortFwdManager(const PortFwdManager &) = delete;
    PortFwdManager &operator=(const PortFwdManager &) = delete;

    // Listens on source_address (empty: the loopback or every address, as
    // LocalPortAcceptAll says) and source_port; accepted connections are
    // for host:port through opener. Empty, or why it failed.
    std::string listen(const std::string &source_address, int source_port, const std::string &host, int port,
                       FwdOpener &opener);
    // A connection to host:port for a channel the server opened; ready at
    // once. Null with *error set when it cannot be made.
    PortFwd *connect(const std::string &host, int port, FwdChannel &channel, std::string *error);
    // While the SSH socket is backed up no local socket is read.
    void override_throttle(bool on);
    bool throttle_overridden() const { return override_; }
    size_t connections() const { return endpoints_.size(); }

  private:
    friend class PortFwd;
    struct Listener;
    void adopt(os_socket_t sock, Listener &l);
    void remove(PortFwd *endpoint);

    const Config &cfg_;
    std::function<void(std::string_view)> event_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<PortFwd *> endpoints_;
    bool override_ = false;
};
