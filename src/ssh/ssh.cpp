// The SSH backend: the connection record behind the protocol table's "ssh"
// row. It owns the socket and every layer it makes; the version exchange
// decides which protocol's layers run above the socket.
#include <memory>
#include <optional>
#include <string>

#include "backends/connect.h"
#include "base/misc.h"
#include "crypto/sshrand.h"
#include "net/network.h"
#include "session/backend.h"
#include "session/services.h"
#include "ssh/conn1.h"
#include "ssh/pktlog.h"
#include "ssh/service2.h"
#include "ssh/commandmenu.h"
#include "ssh/ssh.h"
#include "ssh/transport2.h"
#include "ssh/verexch.h"

namespace {

// The session's operations go to the layer that runs the session once it
// has attached itself (SshSessionHost; SSH-2), or to the SSH-1 routine,
// which runs its session itself; before that there is nothing to send to,
// and only the keep-alive is offered.
class SshBackend final : public Backend, public Ssh2TransportHost, public SshSessionHost, public Ssh1Socket {
  public:
    // A negative port stands for none given and becomes 22; zero is kept as it is. The terminal
    // size comes from the configuration until the first resize().
    SshBackend(BackendServices &services, const Config &cfg, const char *host, int port, SshLayerMakers makers)
        : services_(services), cfg_(cfg), host_(host), port_(port < 0 ? 22 : port), makers_(std::move(makers)),
          columns_(cfg.TermWidth), rows_(cfg.TermHeight) {
        log_.set_omissions(cfg_.SSHLogOmitPasswords != 0, cfg_.SSHLogOmitData != 0);
        // The callback captures this, so the object must stay at one address for as long as the
        // exchange lives.
        vx_.emplace(cfg_, [this](std::string_view line) { services_.event(line); });
    }
    // The body runs before the members are destroyed, so the socket is closed while the layers
    // still exist.
    ~SshBackend() override { close_socket(); }

    std::string connect(const BackendStartArgs &a, std::string *realhost) {
        return backend_connect(services_,
                               ConnectRequest{.host = a.host, .port = a.port, .default_port = 22,
                                              .nodelay = a.nodelay, .keepalive = a.keepalive},
                               realhost, &plug_.plug, a.cfg, &s_);
    }

    // ---- Backend ----
    void reconfigure(const Config &cfg) override {
        // Assigned in place: the layers hold a reference to this very object through
        // SshLayerContext and so see the new settings.
        cfg_ = cfg;
        log_.set_omissions(cfg_.SSHLogOmitPasswords != 0, cfg_.SSHLogOmitData != 0);
    }
    size_t send(std::string_view data) override {
        if (dead_)
            return 0;
        // Until a session has attached, typed text goes to whatever layer is on top, such as one
        // asking for a password. With no such layer the data is dropped, and the result is still
        // the backlog.
        if (session_)
            session_->send(data);
        else if (t2_ && t2_->upper())
            t2_->upper()->user_input(data);
        else if (c1_ && c1_->upper())
            c1_->upper()->user_input(data);
        return queued_bytes();
    }
    size_t queued_bytes() const override {
        // Adds what the socket has not sent, what the transport holds back during a key exchange
        // and what the session keeps: 100, 40 and 60 bytes give 200. A dead connection's session
        // is not asked.
        return bufsize_ + (t2_ ? t2_->held_bytes() : 0) + (session_ && !dead_ ? session_->queued() : 0);
    }
    void resize(int columns, int rows) override {
        // The size is kept even when nobody can use it yet, because attach_session() passes it to
        // a session that arrives later.
        columns_ = columns;
        rows_ = rows;
        if (dead_)
            return;
        if (session_)
            session_->resize(columns, rows);
        else if (ssh1())
            ssh1()->resize(columns, rows);
    }
    void special(SpecialCode code) override {
        if (dead_)
            return;
        // Without a session, SSH-2 can still answer a ping or no-op with an ignore message;
        // send_ignore() itself does nothing until the first key exchange is over.
        if (session_)
            session_->special(code);
        else if (ssh1())
            ssh1()->special(code);
        else if ((code == SC_PING || code == SC_NOP) && t2_)
            t2_->send_ignore();
    }
    const SpecialEntry *specials() override {
        if (session_)
            return session_->specials();
        if (ssh1())
            return ssh1()->specials();
        // Null while the version exchange is still running, since neither protocol's connection
        // exists then.
        return t2_ ? ssh2_specials(false) : nullptr;
    }
    Socket *socket() const override { return s_; }
    int exit_status() const override {
        // An open socket means the connection has not ended, which is reported as -1. Once it is
        // gone, a code that was never reported (-1) comes out as 0, so the caller can tell the two
        // apart.
        if (s_)
            return -1;
        int code = session_ ? session_->exit_code() : ssh1() ? ssh1()->exit_code() : exit_code_;
        return code >= 0 ? code : 0;
    }
    bool ready() const override { return !dead_ && (session_ ? session_->ready() : running_); }
    bool local_mode(LocalMode mode) const override {
        if (session_)
            return session_->local_mode(mode);
        return ssh1() && ssh1()->local_mode(mode);
    }
    void attach_log(LogContext *log) override { log_.attach(log); }
    void unblock(size_t backlog) override {
        if (dead_)
            return;
        if (session_)
            session_->unblock(backlog);
        else if (ssh1())
            ssh1()->unblock(backlog);
    }

    // ---- SshSessionHost ----
    void attach_session(SshSession *session) override {
        // The leaving session's code is saved before the pointer is overwritten, as exit_status()
        // may be asked after the session has gone.
        if (!session && session_)
            exit_code_ = session_->exit_code();
        session_ = session;
        if (session_)
            session_->resize(columns_, rows_);
    }
    // Only sets a flag. on_receive() acts on it after the layers' calls have returned, so the
    // connection is not taken down beneath the layer that asked.
    void close_cleanly() override { closing_ = true; }

    // ---- Ssh2TransportHost ----
    void write(std::string_view bytes) override {
        if (s_ && !dead_) {
            // sk_write's result is the socket's new backlog, and the session hears of it at once
            // so that it can pace itself. Without a live socket the bytes are dropped.
            bufsize_ = size_t(sk_write(s_, bytes.data(), int(bytes.size())));
            if (session_)
                session_->socket_backlog(bufsize_);
        }
    }
    void event(std::string_view line) override { services_.event(line); }
    void fatal(std::string_view text) override {
        if (dead_)
            return;
        // Set before anything else, so that a call back into this object during the teardown finds
        // the connection over and the first error is the one reported. The session and the SSH-1
        // connection are told before the socket goes.
        dead_ = true;
        lost();
        if (c1_)
            c1_->stop();
        close_socket();
        services_.event(text);
        services_.fatal(text);
    }
    Verdict verify_host_key(const HostKeyInfo &key) override { return services_.verify_host_key(key); }
    Verdict accept_weak_cipher(std::string_view cipher, CipherDirection direction) override {
        return services_.accept_weak_cipher(cipher, direction);
    }
    Verdict accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) override {
        return services_.accept_weak_algorithm(kind, name);
    }
    bool host_key_cached(std::string_view keytype) override { return services_.host_key_cached(host_, port_, keytype); }
    void abandoned() override {
        // The same teardown as fatal(), but with no message: the transport comes here when the
        // user has declined to go on.
        dead_ = true;
        lost();
        if (c1_)
            c1_->stop();
        close_socket();
    }
    void session_started() override {
        if (running_)
            return;
        // Besides preventing a second session_up(), this changes how on_closing() reads a close by
        // the server: from an error to the normal end.
        running_ = true;
        services_.session_up();
    }

    // ---- Ssh1Socket ----
    void set_frozen(bool frozen) override {
        if (s_)
            sk_set_frozen(s_, frozen);
    }
    size_t backlog() const override { return bufsize_; }
    void close_normally() override {
        if (dead_)
            return;
        dead_ = true;
        // dead_ alone could also mean a failure; this flag is what makes on_receive() return 0 for
        // the SSH-1 session's end.
        closed_normally_ = true;
        lost();
        if (c1_)
            c1_->stop();
        backend_connection_closed(services_, &s_, nullptr);
    }

  private:
    // Null until the server turns out to speak SSH-1 and a layer has been made, so callers test
    // the result.
    Ssh1Layer *ssh1() const { return c1_ ? c1_->upper() : nullptr; }

    SshLayerContext layer_context() {
        // The configuration and host are passed by reference to members, so a layer may keep the
        // context no longer than the backend lives.
        return SshLayerContext{.services = services_, .cfg = cfg_, .host = host_, .port = port_, .session_host = this};
    }

    // The connection is over: the session's forwardings close at once.
    void lost() {
        if (session_)
            session_->connection_lost();
    }

    void close_socket() {
        if (s_) {
            sk_close(s_);
            // Clearing the pointer makes a second call harmless, as when the destructor follows
            // fatal(), and tells exit_status() that the connection has ended.
            s_ = nullptr;
        }
    }

    void receive(std::string_view data) {
        // Bytes go to the version exchange for as long as it exists. What is left in data after
        // the server's version line belongs to the protocol and is handled further down in the
        // same call.
        if (vx_) {
            switch (vx_->feed(data)) {
            case VersionExchange::Status::NeedMore:
                return;
            case VersionExchange::Status::Error:
                fatal(vx_->error());
                return;
            case VersionExchange::Status::Done:
                start_protocol();
                break;
            }
        }
        // Starting the protocol may already have ended the connection, and a read may stop right
        // after the version line.
        if (dead_ || data.empty())
            return;
        if (t2_)
            t2_->receive(data);
        else if (c1_)
            c1_->receive(data);
        // Tested only now, because the bytes just handled can attach a session, detach it or end
        // the connection.
        if (session_ && !dead_)
            session_->input_done();
    }

    void start_protocol() {
        // A reference into vx_, so it must not be used after the reset below.
        const VersionExchange &v = *vx_;
        std::string line = v.our_wire_line();
        // Our version line has to leave before the first packet, which start() may send.
        write(line);
        log_.set_version(v.version());
        if (v.version() == 2) {
            t2_ = std::make_unique<Ssh2Transport>(
                *this,
                Ssh2TransportParams{.cfg = cfg_, .host = host_, .port = port_, .quirks = v.quirks(),
                                    .client_version = v.our_line(), .server_version = v.server_line()},
                log_);
            // Must be in place before start(): the transport starts its upper layer when the first
            // key exchange ends and skips that step if there is none. The session layers are made
            // later, through the lambda.
            t2_->set_upper(std::make_unique<Ssh2ServiceRequest>(
                *t2_, [this](Ssh2Link &link) { return makers_.ssh2 ? makers_.ssh2(link, layer_context()) : nullptr; }));
            vx_.reset();
            // specials() gives a list from here on where it gave null before, so the menu has to
            // be asked for again.
            services_.specials_changed();
            t2_->start();
        } else {
            c1_ = std::make_unique<Ssh1Connection>(*this, *this, v.quirks(), log_);
            if (makers_.ssh1)
                c1_->set_upper(makers_.ssh1(*c1_, layer_context()));
            vx_.reset();
            services_.specials_changed();
            c1_->start();
        }
    }

    // The socket layer hands this back; it leads to the object.
    struct SshPlug {
        // Must stay the first member: from() turns the address of the plug into the address of the
        // whole SshPlug.
        Plug plug;
        SshBackend *ssh;
    };
    static SshBackend *from(Plug *p) { return reinterpret_cast<SshPlug *>(p)->ssh; }

    static int on_closing(Plug *p, const char *error_msg, int, int) {
        SshBackend *ssh = from(p);
        // An end that was already handled here must not be reported a second time.
        if (ssh->dead_)
            return 0;
        if (error_msg) {
            ssh->fatal(error_msg);
        } else if (!ssh->running_) {
            // Before the session runs, a close is never the normal end: a
            // server that found no common algorithm closes without a word.
            ssh->fatal("Server unexpectedly closed network connection");
        } else {
            ssh->dead_ = true;
            ssh->lost();
            if (ssh->c1_)
                ssh->c1_->stop();
            backend_connection_closed(ssh->services_, &ssh->s_, nullptr);
        }
        return 0;
    }
    // Returns 0 for a normal end and 1 otherwise, even when the bytes led to a fatal error, which
    // fatal() has reported by itself.
    static int on_receive(Plug *p, int, const char *data, int len) {
        SshBackend *ssh = from(p);
        if (!ssh->dead_)
            ssh->receive(std::string_view(data, size_t(len)));
        // The SSH-1 session's normal end came in these bytes.
        if (ssh->closed_normally_)
            return 0;
        if (ssh->closing_ && !ssh->dead_) {
            // The session layer has nothing left to carry: this is the
            // normal end, and the loop hears it from our 0.
            ssh->dead_ = true;
            ssh->lost();
            backend_connection_closed(ssh->services_, &ssh->s_, nullptr);
            return 0;
        }
        return 1;
    }
    static void on_sent(Plug *p, int bufsize) {
        SshBackend *ssh = from(p);
        // Recorded even for a dead connection, since queued_bytes() still counts it.
        ssh->bufsize_ = size_t(bufsize);
        if (ssh->dead_)
            return;
        if (ssh->session_)
            ssh->session_->socket_backlog(ssh->bufsize_);
        else if (ssh->c1_)
            ssh->c1_->sent(ssh->bufsize_);
    }

    static constexpr PlugVtable plug_vt = {
        .on_closing = on_closing,
        .on_receive = on_receive,
        .on_sent = on_sent,
        .on_accepting = nullptr,
    };

    BackendServices &services_;
    Config cfg_;
    std::string host_;
    int port_;
    SshLayerMakers makers_;
    SshPlug plug_{{&plug_vt}, this};
    Socket *s_ = nullptr;
    size_t bufsize_ = 0;
    // Never cleared once set; the calls that would touch the layers or the socket test it first.
    bool dead_ = false;
    bool running_ = false;
    bool closing_ = false;
    bool closed_normally_ = false;
    int columns_, rows_;
    int exit_code_ = -1;
    // Declared before the layers, which detach from it as they go.
    SshSession *session_ = nullptr;
    // Assumes SSH-2 until start_protocol() sets the version agreed on. The layers keep a reference
    // to the log, so it is declared before them and destroyed after them.
    PacketLog log_{2};
    // Holds a value only until the protocol is chosen; after that exactly one of t2_ and c1_ is
    // set.
    std::optional<VersionExchange> vx_;
    std::unique_ptr<Ssh2Transport> t2_;
    std::unique_ptr<Ssh1Connection> c1_;
};

}  // namespace

BackendStart ssh_start(const BackendStartArgs &args) {
    return ssh_start_with(args, SshLayerMakers{.ssh2 = ssh2_userauth_layer, .ssh1 = ssh1_login_layer});
}

BackendStart ssh_start_with(const BackendStartArgs &args, SshLayerMakers makers) {
    pool_init();
    // Made on the heap because the plug and the callbacks keep its address; moving the unique_ptr
    // below leaves the object where it is.
    auto ssh = std::make_unique<SshBackend>(args.services, args.cfg, args.host, args.port, std::move(makers));
    BackendStart out;
    out.error = ssh->connect(args, &out.realhost);
    // The backend is handed over even when error is set, so the caller must look at error first.
    out.backend = std::move(ssh);
    return out;
}
