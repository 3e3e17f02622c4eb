// The SSH-2 connection layer alone, against a scripted server: the test
// plays an authenticated server packet by packet and reads what the layer
// sent, with the session's services and the backend's side recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "ssh/connection2.h"
#include "ssh/sshmsg.h"
#include "support/fakeservices.h"

// One packet copied out of the layer's PktOut, so it can be read after the original is gone. The
// payload starts after the type byte, so a WireReader over it begins at the packet's first field.
struct SentPacket {
    uint8_t type;
    std::string payload;
    std::vector<PktRegion> regions;
};

class ScriptLink final : public Ssh2Link {
  public:
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&pkt) override { sent.push_back({pkt.type(), std::string(pkt.payload()), pkt.regions()}); }
    std::string_view session_id() const override { return "session-id"; }
    uint32_t quirks() const override { return 0; }
    uint32_t &name_context() override { return context; }
    void event(std::string_view line) override { events.emplace_back(line); }
    void fatal(std::string_view text) override { fatals.emplace_back(text); }
    size_t held_bytes() const override { return 0; }
    void session_started() override { started = true; }
    // Deferred packets join the same list at once, in the order given. Nothing is ever held back,
    // which is why deferred_bytes() is 0 and flush() has nothing to do.
    void defer(PktOut &&pkt) override { send(std::move(pkt)); }
    size_t deferred_bytes() const override { return 0; }
    void flush() override {}
    size_t cipher_block_size() const override { return 16; }

    std::vector<SentPacket> sent;
    std::vector<std::string> events, fatals;
    uint32_t context = 0;
    bool started = false;
};

class ScriptHost final : public SshSessionHost {
  public:
    void attach_session(SshSession *s) override { session = s; }
    void close_cleanly() override { closed = true; }
    SshSession *session = nullptr;
    bool closed = false;
};

// A channel request as the layer sent it.
struct SentRequest {
    uint32_t channel;
    std::string type;
    bool want_reply;
    std::string rest;
};

class ConnectionTest : public ::testing::Test {
  public:
    static constexpr uint32_t OURS = 256;    // the session channel's local id
    static constexpr uint32_t THEIRS = 7;    // the server's id for it

    void SetUp() override {
        settings_load_defaults(&cfg);
        // A known terminal size, whatever the defaults hold.
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
    }

    // Builds and starts the layer from cfg, so a test changes its settings after SetUp() and
    // before this call.
    void make() {
        layer = ssh2_connection_layer(link, SshLayerContext{.services = svc, .cfg = cfg, .host = hostname, .port = 22,
                                                            .session_host = &host},
                                      "peertest");
        // The cast holds only while the factory returns an Ssh2Connection. The next check compares
        // it with the session that the layer attached to the host while it was being built, before
        // start() runs.
        conn = static_cast<Ssh2Connection *>(layer.get());
        ASSERT_EQ(host.session, static_cast<SshSession *>(conn));
        layer->start();
    }

    // The server sends a packet; fill() writes its payload.
    template <typename Fill>
    void server(uint8_t type, Fill fill) {
        // The packet must outlive handle_packet(), because in.payload is a view into it.
        PktOut p(type);
        fill(p);
        PktIn in;
        in.type = type;
        in.payload = p.payload();
        layer->handle_packet(in);
        // As the backend says once a read is handled.
        if (host.session && !in_one_read)
            host.session->input_done();
    }
    void server(uint8_t type) {
        server(type, [](PktOut &) {});
    }
    // Opens the session channel from the server's side, by default with a window of 1 MiB (1 << 20
    // = 1048576 bytes). Another recipient makes it answer for a channel other than OURS.
    void confirm(uint32_t window = 1 << 20, uint32_t max_packet = 32768, uint32_t recipient = OURS) {
        server(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION,
               [&](PktOut &p) { p.u32(recipient).u32(THEIRS).u32(window).u32(max_packet); });
    }
    // The answer names only the channel, not the request, so calls must follow the order in which
    // the layer's requests asked for replies.
    void reply(bool ok) {
        server(ok ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE, [](PktOut &p) { p.u32(OURS); });
    }
    void data(std::string_view bytes) {
        server(SSH2_MSG_CHANNEL_DATA, [&](PktOut &p) { p.u32(OURS).string(bytes); });
    }
    // The body goes in as it stands after want_reply, so the caller encodes the fields of that
    // request type, with length prefixes where they are strings.
    void request(std::string_view type, bool want_reply, std::string_view body, uint32_t channel = OURS) {
        server(SSH2_MSG_CHANNEL_REQUEST, [&](PktOut &p) { p.u32(channel).string(type).boolean(want_reply).bytes(body); });
    }
    // Confirms the channel, grants pty and shell: the session runs.
    void run_session(uint32_t window = 1 << 20, uint32_t max_packet = 32768) {
        make();
        confirm(window, max_packet);
        if (!cfg.NoPTY)
            reply(true);
        reply(true);
        ASSERT_EQ(conn->state(), Ssh2Connection::State::Running) << fatals();
    }

    // Swapping empties the link's record, so each call returns only what was sent since the one
    // before.
    std::vector<SentPacket> take() {
        std::vector<SentPacket> out;
        out.swap(link.sent);
        return out;
    }
    std::vector<uint8_t> types(const std::vector<SentPacket> &pkts) {
        std::vector<uint8_t> t;
        for (const SentPacket &p : pkts)
            t.push_back(p.type);
        return t;
    }
    // A packet of another type fails the test but is still parsed. What follows want_reply stays
    // undecoded in rest, since its layout depends on the request type.
    static SentRequest as_request(const SentPacket &p) {
        EXPECT_EQ(p.type, SSH2_MSG_CHANNEL_REQUEST);
        WireReader r(p.payload);
        SentRequest q;
        q.channel = r.u32();
        q.type = std::string(r.string());
        q.want_reply = r.boolean();
        q.rest = std::string(r.rest());
        return q;
    }
    // The data bytes of every CHANNEL_DATA sent, and the packets' sizes.
    static std::string sent_data(const std::vector<SentPacket> &pkts, std::vector<size_t> *sizes = nullptr) {
        std::string out;
        for (const SentPacket &p : pkts) {
            if (p.type != SSH2_MSG_CHANNEL_DATA)
                continue;
            WireReader r(p.payload);
            // Packets to the server carry the server's number for the channel, 7, and not our 256.
            EXPECT_EQ(r.u32(), THEIRS);
            std::string_view d = r.string();
            out.append(d);
            if (sizes)
                sizes->push_back(d.size());
        }
        return out;
    }
    // The sum of the window adjustments sent.
    static uint64_t adjusted(const std::vector<SentPacket> &pkts) {
        // Wider than the 32-bit field of each packet, so that the sum of many adjustments does not
        // wrap.
        uint64_t n = 0;
        for (const SentPacket &p : pkts) {
            if (p.type != SSH2_MSG_CHANNEL_WINDOW_ADJUST)
                continue;
            WireReader r(p.payload);
            EXPECT_EQ(r.u32(), THEIRS);
            n += r.u32();
        }
        return n;
    }
    // The whole line must match; a part of it is not enough.
    bool has_event(std::string_view needle) const {
        for (const std::string &e : link.events)
            if (e == needle)
                return true;
        return false;
    }
    // One message to a line, empty if there were none; run_session() prints it when the session
    // does not reach Running.
    std::string fatals() const {
        std::string out;
        for (const std::string &f : link.fatals)
            out += f + "\n";
        return out;
    }

    // Members are destroyed in reverse order, so the layer goes before the host, link, services
    // and settings it was built with. Keep layer below them. conn points into layer and owns
    // nothing.
    Config cfg{};
    FakeServices svc;
    ScriptLink link;
    ScriptHost host;
    std::string hostname = "example";
    std::unique_ptr<Ssh2Layer> layer;
    Ssh2Connection *conn = nullptr;
    // Packets come as from one read until input_done() is called by hand.
    bool in_one_read = false;
};
