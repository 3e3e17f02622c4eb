// The raw backend: a plain TCP stream, no protocol at all.
#include <memory>

#include "backends/connect.h"
#include "net/network.h"
#include "session/backend.h"
#include "session/services.h"

namespace {

// A backlog of exactly 4096 still flows; 4097 freezes reading until unblock reports a smaller one.
constexpr size_t RAW_MAX_BACKLOG = 4096;

// Bytes pass unchanged both ways: send writes to the socket, and the static plug callbacks find
// the object again through RawPlug and hand data to the session.
class Raw final : public Backend {
  public:
    explicit Raw(BackendServices &services) : services_(services) {}
    ~Raw() override {
        if (s_)
            sk_close(s_);
    }

    // A socket that failed to start is still stored in s_, and the destructor closes it.
    std::string connect(const BackendStartArgs &a, std::string *realhost) {
        return backend_connect(services_,
                               ConnectRequest{.host = a.host, .port = a.port, .default_port = 23,
                                              .nodelay = a.nodelay, .keepalive = a.keepalive},
                               realhost, &plug_.plug, a.cfg, &s_);
    }

    void reconfigure(const Config &) override {}
    size_t send(std::string_view data) override {
        if (!s_)
            return 0;
        // The socket layer's count of bytes still waiting, kept so that queued_bytes can answer
        // later; on_sent refreshes it as they drain.
        bufsize_ = size_t(sk_write(s_, data.data(), int(data.size())));
        return bufsize_;
    }
    size_t queued_bytes() const override { return bufsize_; }
    void resize(int, int) override {}
    void special(SpecialCode) override {}
    const SpecialEntry *specials() override { return nullptr; }
    Socket *socket() const override { return s_; }
    int exit_status() const override { return s_ ? -1 : 0; }
    bool ready() const override { return true; }
    bool local_mode(LocalMode) const override { return true; }
    void unblock(size_t backlog) override {
        if (s_)
            sk_set_frozen(s_, backlog > RAW_MAX_BACKLOG);
    }

  private:
    // The socket layer hands this back; it leads to the object.
    struct RawPlug {
        Plug plug;
        Raw *raw;
    };
    // The cast holds because plug is the first member of the standard-layout RawPlug, so both
    // share one address; a member placed before it would break this.
    static Raw *from(Plug *p) { return reinterpret_cast<RawPlug *>(p)->raw; }

    static int on_closing(Plug *p, const char *error_msg, int, int) {
        Raw *raw = from(p);
        // Clears s_ too, so the destructor does not close the socket a second time.
        backend_connection_closed(raw->services_, &raw->s_, error_msg);
        return 0;
    }
    static int on_receive(Plug *p, int, const char *data, int len) {
        Raw *raw = from(p);
        size_t backlog = raw->services_.received(false, std::string_view(data, size_t(len)));
        if (raw->s_)
            sk_set_frozen(raw->s_, backlog > RAW_MAX_BACKLOG);
        return 1;
    }
    static void on_sent(Plug *p, int bufsize) { from(p)->bufsize_ = size_t(bufsize); }
    // A raw stream has nothing to begin with: connected is up.
    static void on_connected(Plug *p) { from(p)->services_.session_up(); }

    static constexpr PlugVtable plug_vt = {
        .on_closing = on_closing,
        .on_receive = on_receive,
        .on_sent = on_sent,
        .on_accepting = nullptr,
        .on_connected = on_connected,
    };

    BackendServices &services_;
    // Holds the address of this object, so a Raw must stay where it was built; raw_start moves the
    // unique_ptr, not the object.
    RawPlug plug_{{&plug_vt}, this};
    Socket *s_ = nullptr;
    size_t bufsize_ = 0;
};

}  // namespace

BackendStart raw_start(const BackendStartArgs &args) {
    auto raw = std::make_unique<Raw>(args.services);
    BackendStart out;
    out.error = raw->connect(args, &out.realhost);
    out.backend = std::move(raw);
    return out;
}
