// Server packets into the SSH-2 connection layer, from the first packet
// after authentication on, with the user's operations (typing, resizes,
// specials, a consumer that stops and drains) interleaved. The first byte
// picks the settings (pty or not, a shell or none, environment, a command
// with a fallback).
//
// Input: a settings byte, then records: an operation byte; for a packet
// (operations below 0x80) the type is the byte itself, then a 2-byte
// length and the payload.
#include <cstring>
#include <memory>
#include <string>

#include "config/settings.h"
#include "ssh/connection2.h"
#include "ssh/sshmsg.h"
#include "support/fakeservices.h"

namespace {

struct QuietLink final : Ssh2Link {
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&) override {}
    std::string_view session_id() const override { return "id"; }
    uint32_t quirks() const override { return 0; }
    uint32_t &name_context() override { return context; }
    void event(std::string_view) override {}
    void fatal(std::string_view) override {}
    size_t held_bytes() const override { return 0; }
    void session_started() override {}
    void defer(PktOut &&) override {}
    size_t deferred_bytes() const override { return 0; }
    void flush() override {}
    size_t cipher_block_size() const override { return 16; }
    uint32_t context = 0;
};

struct QuietHost final : SshSessionHost {
    void attach_session(SshSession *s) override { session = s; }
    void close_cleanly() override {}
    SshSession *session = nullptr;
};

// A channel kind the server may open: echoes, and closes on EOF.
struct EchoUser final : ChannelUser {
    EchoUser(ChannelServices &s, Ssh2Connection &c) : services(s), conn(c) {}
    size_t data(std::string_view bytes, bool) override {
        if (SshChannel *c = find())
            return services.channel_write(*c, bytes);
        return 0;
    }
    void eof() override {
        if (SshChannel *c = find())
            services.channel_close(*c);
    }
    SshChannel *find() {
        SshChannel *found = nullptr;
        conn.channels().for_each([&](SshChannel &c) {
            if (c.user.get() == this)
                found = &c;
        });
        return found;
    }
    ChannelServices &services;
    Ssh2Connection &conn;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static Config base = [] {
        Config c{};
        settings_load_defaults(&c);
        return c;
    }();
    Config cfg = base;
    uint8_t settings = data[0];
    cfg.NoPTY = settings & 1;
    cfg.SshNoShell = (settings >> 1) & 1;
    if (settings & 4) {
        static const char env[] = "A\t1\0B\0C\t3\0";
        memcpy(cfg.Environment, env, sizeof env);
    }
    if (settings & 8) {
        cfg.PrimaryCommand = "primary";
        cfg.PrimaryIsSubsystem = 1;
        cfg.FallbackCommand = "fallback";
    }
    FakeServices svc;
    QuietLink link;
    QuietHost host;
    std::string name = "fuzz";
    auto layer = std::make_unique<Ssh2Connection>(
        link, SshLayerContext{.services = svc, .cfg = cfg, .host = name, .port = 22, .session_host = &host}, "user");
    layer->add_channel_type("fuzz", [&](ChannelOpenOffer &) {
        return ChannelOpenAnswer{.user = std::make_unique<EchoUser>(*layer, *layer), .kind = ChannelKind::Port};
    });
    layer->start();
    size_t i = 1;
    while (i < size) {
        uint8_t op = data[i++];
        if (op >= 0x80) {
            switch (op & 7) {
            case 0: layer->send(std::string(size_t(op & 0x78) * 64, 'k')); break;
            case 1: layer->resize(op & 0x7F, 24); break;
            case 2: layer->special(SpecialCode((op >> 3) & 31)); break;
            case 3: svc.backlog = size_t(op & 0x78) << 16; break;
            case 4: layer->unblock(svc.backlog); break;
            case 5: layer->socket_backlog(size_t(op & 0x78) << 10); break;
            default: layer->specials(); break;
            }
            continue;
        }
        if (size - i < 2)
            break;
        size_t len = size_t(data[i]) << 8 | data[i + 1];
        i += 2;
        len = std::min(len, size - i);
        PktIn pkt;
        pkt.type = uint8_t(op + 20);  // 20 to 147: every layer message and more
        pkt.payload = std::string_view(reinterpret_cast<const char *>(data + i), len);
        i += len;
        layer->handle_packet(pkt);
        // A read often holds several packets: the output is given at its end.
        if (op & 1)
            layer->input_done();
    }
    return 0;
}
