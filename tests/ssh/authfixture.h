// The authentication layer on its own: a link that records what the layer
// sends, services that answer prompts as the test says, and helpers that
// play the server's packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/wire.h"
#include "config/settings.h"
#include "crypto/sshrand.h"
#include "support/testsupport.h"
#include "ssh/sshmsg.h"
#include "ssh/userauth2.h"
#include "support/fakeservices.h"

struct SentPacket {
    uint8_t type;
    std::string payload;
    std::vector<PktRegion> regions;
    bool deferred;
    size_t flush;  // how many flushes had happened before it was given
};

class FakeLink final : public Ssh2Link {
  public:
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&p) override { record(p, false); }
    std::string_view session_id() const override { return sid; }
    uint32_t quirks() const override { return quirk_bits; }
    uint32_t &name_context() override { return context; }
    void event(std::string_view line) override { events.emplace_back(line); }
    void fatal(std::string_view text) override {
        fatals++;
        fatal_text = std::string(text);
    }
    size_t held_bytes() const override { return 0; }
    void session_started() override {}
    void defer(PktOut &&p) override {
        deferred += wire_size(p);
        record(p, true);
    }
    size_t deferred_bytes() const override { return deferred; }
    void flush() override {
        flushes++;
        deferred = 0;
    }
    size_t cipher_block_size() const override { return block; }
    std::string_view server_sig_algs() const override { return sig_algs; }

    // What the packet takes on the wire under a cipher of `block` bytes and
    // a 20-byte MAC, as the transport frames it.
    size_t wire_size(const PktOut &p) const {
        size_t bs = block < 8 ? 8 : block, unpadded = 5 + p.body().size(), pad = bs - unpadded % bs;
        if (pad < 4)
            pad += bs;
        return unpadded + pad + 20;
    }
    bool has_event(std::string_view needle) const {
        for (const std::string &e : events)
            if (e.find(needle) != std::string::npos)
                return true;
        return false;
    }
    void record(const PktOut &p, bool d) {
        sent.push_back({p.type(), std::string(p.payload()), p.regions(), d, flushes});
    }

    std::vector<SentPacket> sent;
    std::string sid = std::string(20, '\x5a');
    uint32_t quirk_bits = 0, context = 0;
    std::vector<std::string> events;
    std::string fatal_text;
    int fatals = 0;
    size_t block = 16, deferred = 0, flushes = 0;
    std::string sig_algs;  // the server's server-sig-algs
};

// The strings of a payload after `skip` bytes.
inline std::vector<std::string> payload_strings(std::string_view payload) {
    std::vector<std::string> out;
    WireReader r(payload);
    while (r.remaining() >= 4) {
        WireReader probe = r;
        std::string_view s = probe.string();
        if (!probe.ok())
            break;
        out.emplace_back(s);
        r = probe;
    }
    return out;
}

struct AuthHarness {
    AuthHarness() {
        settings_load_defaults(&cfg);
        if (!pool_state().active)
            pool_init();  // the camouflage's random bytes
    }

    void make(std::unique_ptr<AgentTransport> agent = nullptr) {
        ctx = std::make_unique<SshLayerContext>(SshLayerContext{.services = svc, .cfg = cfg, .host = host, .port = 22});
        auth = std::make_unique<Ssh2UserAuth>(link, *ctx, std::move(agent),
                                              [this](Ssh2Link &, const SshLayerContext &, std::string_view user) {
                                                  handed_over.emplace_back(user);
                                                  return std::unique_ptr<Ssh2Layer>();
                                              });
        auth->start();
    }
    void server(uint8_t type, std::string_view payload = {}) {
        PktIn p{.type = type, .payload = payload, .sequence = 0};
        auth->handle_packet(p);
    }
    void failure(std::string_view methods, bool partial = false) {
        std::string b;
        WireWriter(b).string(methods).boolean(partial);
        server(SSH2_MSG_USERAUTH_FAILURE, b);
    }
    void banner(std::string_view text) {
        std::string b;
        WireWriter(b).string(text).string("en");
        server(SSH2_MSG_USERAUTH_BANNER, b);
    }
    // The user answers the open prompt. The layer asks again to collect
    // the answer; that second asking is not a prompt of its own, so it is
    // taken out of the record.
    void type_answer(const std::string &answer) {
        svc.answers.push_back(answer);
        auto wake = std::move(svc.wake_prompt);
        svc.wake_prompt = nullptr;
        size_t n = svc.prompts.size();
        if (wake)
            wake();
        if (svc.prompts.size() > n) {
            svc.prompts.erase(svc.prompts.begin() + long(n));
            svc.prompt_requests.erase(svc.prompt_requests.begin() + long(n));
        }
    }
    const SentPacket &last() const { return link.sent.back(); }
    // The method of the last USERAUTH_REQUEST sent.
    std::string last_method() const {
        for (auto it = link.sent.rbegin(); it != link.sent.rend(); ++it)
            if (it->type == SSH2_MSG_USERAUTH_REQUEST) {
                auto s = payload_strings(it->payload);
                return s.size() >= 3 ? s[2] : "";
            }
        return "";
    }
    size_t count(uint8_t type) const {
        size_t n = 0;
        for (const SentPacket &p : link.sent)
            n += p.type == type;
        return n;
    }

    ScopedConfigDir dir;
    Config cfg{};
    FakeServices svc;
    FakeLink link;
    std::string host = "example.org";
    std::unique_ptr<SshLayerContext> ctx;
    std::unique_ptr<Ssh2UserAuth> auth;
    std::vector<std::string> handed_over;
};
