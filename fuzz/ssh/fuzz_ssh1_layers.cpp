// Server packets into the SSH-1 login and session: the public keys, the
// replies of every authentication method (TIS and CryptoCard on, an agent
// with no keys), the set-up's answers and the main loop's messages, with
// agent forwarding on. The input is a list of packets, each a type byte, a
// 16-bit length and that many payload bytes; prompts are answered at once.
#include <deque>
#include <string>

#include "agent/keyring.h"
#include "base/misc.h"
#include "config/settings.h"
#include "fuzzkeys.h"
#include "ssh/proto1.h"

namespace {

class FuzzHost final : public Ssh2TransportHost {
  public:
    void write(std::string_view) override {}
    void event(std::string_view) override {}
    void fatal(std::string_view) override {}
    Verdict verify_host_key(const HostKeyInfo &) override { return Verdict::Continue; }
    Verdict accept_weak_cipher(std::string_view, CipherDirection) override { return Verdict::Continue; }
    void abandoned() override { gone = true; }
    void session_started() override {}
    bool gone = false;
};

// Plays both the link and its socket, so socket() returns the object itself. A fatal error or a
// normal close sets dead_, while giving up through the host sets its own flag; dead() joins the
// two, and that is what stops the packet loop.
class FuzzLink final : public Ssh1Link, public Ssh1Socket {
  public:
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&) override {}
    void defer(PktOut &&) override {}
    void flush_deferred() override {}
    void set_cipher(const ssh_cipher *, const uint8_t *) override {}
    void set_compression(std::unique_ptr<PacketCompressor>, std::unique_ptr<PacketDecompressor>) override {}
    uint32_t quirks() const override { return 0; }
    void event(std::string_view) override {}
    void fatal(std::string_view) override { dead_ = true; }
    void session_started() override {}
    Ssh2TransportHost &host() override { return host_; }
    Ssh1Socket &socket() override { return *this; }
    bool dead() const override { return dead_ || host_.gone; }
    void set_frozen(bool) override {}
    size_t backlog() const override { return 0; }
    void close_normally() override { dead_ = true; }

    FuzzHost host_;
    bool dead_ = false;
};

class FuzzServices final : public BackendServices {
  public:
    // Reports a thousand times the real size, so that short payloads produce large figures: 40
    // bytes give 40000.
    size_t received(bool, std::string_view data) override { return data.size() * 1000; }
    void event(std::string_view) override {}
    void session_up() override {}
    void fatal(std::string_view) override {}
    Verdict verify_host_key(const HostKeyInfo &) override { return Verdict::Continue; }
    Verdict accept_weak_cipher(std::string_view, CipherDirection) override { return Verdict::Continue; }
    void warn_old_key_file() override {}
    // The answer is ready on return, so the callback is dropped without being called.
    PromptStatus prompt(const PromptRequest &, SecretString *answer, std::function<void()>) override {
        answer->assign("answer");
        return PromptStatus::Answered;
    }
    void specials_changed() override {}
    void local_modes_changed() override {}
    // Runs the work inside the call that deferred it, so the layer can be re-entered before that
    // call returns.
    void defer(std::function<void()> fn) override { fn(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_pool_init();
    // Built once and shared by all inputs; the layer is given this same object through the
    // context.
    static Config cfg = [] {
        Config c{};
        settings_load_defaults(&c);
        str_to_field(c.UserName, "fuzz");
        c.AuthTIS = 1;
        c.AgentFwd = 1;
        c.Compression = 1;
        return c;
    }();
    static const std::string host = "fuzz.example";
    AgentKeyring ring;
    FuzzServices services;
    FuzzLink link;
    SshLayerContext ctx{.services = services, .cfg = cfg, .host = host, .port = 22};
    // The keyring, services, link and context are declared before the layer, so they outlive it
    // when the function returns.
    std::unique_ptr<Ssh1Layer> layer = ssh1_protocol_layer(link, ctx, std::make_unique<KeyringTransport>(ring));
    layer->start();
    std::string_view in(reinterpret_cast<const char *>(data), size);
    while (in.size() >= 3 && !link.dead()) {
        uint8_t type = uint8_t(in[0]);
        size_t len = size_t(uint8_t(in[1])) << 8 | uint8_t(in[2]);
        in.remove_prefix(3);
        std::string payload(in.substr(0, len));
        // Removes what was actually taken, not len: a header of 01 02 claims 258 bytes, and with
        // only 10 left, removing 258 would run past the end of the view.
        in.remove_prefix(payload.size());
        PktIn p;
        p.type = type;
        p.payload = payload;
        layer->handle_packet(p);
        // These calls follow every packet whatever stage the login has reached, even when that
        // packet has just killed the link, since dead() is tested only at the top of the loop.
        layer->user_input("typed");
        layer->resize(100, 40);
        layer->unblock(0);
    }
    return 0;
}
