// The client's SSH-2 transport wired to the in-process server: bytes are
// passed back and forth until both sides are quiet.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "crypto/sshrand.h"
#include "miniserver.h"
#include "ssh/service2.h"
#include "ssh/transport2.h"
#include "support/testsupport.h"

// Stands in for the client around the transport: it collects outgoing bytes, logs and questions,
// and answers those questions with verdicts a test sets beforehand.
struct RecordingHost : Ssh2TransportHost {
    std::string to_server;
    // `weak` holds bare names for ciphers, but puts `kex ` or `hostkey ` in front of the other
    // algorithms.
    std::vector<std::string> events, weak;
    std::string fatal_text;
    // Counters, so a test can tell one call from several.
    int fatals = 0, host_key_checks = 0;
    std::string keytype, keystr, fingerprint, fingerprint_sha256;
    std::vector<std::string> cached;  // key types the "cache" holds
    bool abandon_flag = false, running = false;
    Verdict host_key_verdict = Verdict::Continue, weak_verdict = Verdict::Continue;

    void write(std::string_view b) override { to_server.append(b); }
    void event(std::string_view l) override { events.emplace_back(l); }
    void fatal(std::string_view t) override {
        fatals++;
        fatal_text = std::string(t);
    }
    Verdict verify_host_key(const HostKeyInfo &k) override {
        // The views in `k` are copied into strings, so a test can still read them after the call
        // has returned.
        host_key_checks++;
        keytype = std::string(k.keytype);
        keystr = std::string(k.keystr);
        fingerprint = std::string(k.fingerprint);
        fingerprint_sha256 = std::string(k.fingerprint_sha256);
        return host_key_verdict;
    }
    Verdict accept_weak_cipher(std::string_view c, CipherDirection) override {
        weak.emplace_back(c);
        return weak_verdict;
    }
    Verdict accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) override {
        weak.push_back((kind == WeakAlgorithm::KeyExchange ? "kex " : "hostkey ") + std::string(name));
        return weak_verdict;
    }
    bool host_key_cached(std::string_view type) override {
        return std::find(cached.begin(), cached.end(), type) != cached.end();
    }
    void abandoned() override { abandon_flag = true; }
    void session_started() override { running = true; }
    bool has_event(std::string_view needle) const {
        for (const std::string &e : events)
            if (e.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

// A layer above that records what reaches it and can send.
struct RecordingLayer : Ssh2Layer {
    // Keeps a reference to the link; in the fixture that is the transport, which also owns this
    // layer.
    explicit RecordingLayer(Ssh2Link &l) : link(l) {}
    Ssh2Link &link;
    bool started = false;
    // Runs parallel to `payloads`: the same index is the same packet.
    std::vector<uint8_t> types;
    std::vector<std::string> payloads;
    std::function<void(const PktIn &)> on_packet;  // called after recording
    void start() override { started = true; }
    void handle_packet(const PktIn &pkt) override {
        types.push_back(pkt.type);
        payloads.emplace_back(pkt.payload);
        if (on_packet)
            on_packet(pkt);
    }
};

class TransportTest : public ::testing::Test {
  public:
    void SetUp() override {
        settings_load_defaults(&cfg);
        pool_init();
    }
    void TearDown() override { pool_reset_for_tests(); }

    // Makes the server and the client; the client's upper layer is a
    // RecordingLayer (upper()).
    void make(MiniServerOptions o = {}) {
        // Replaces the server and then the client, so cfg, `quirks` and the verdicts in `host`
        // have to be set before make(), which already pumps the first exchange.
        server = std::make_unique<MiniServer>(o);
        std::string sv = o.version;
        t = std::make_unique<Ssh2Transport>(
            host, Ssh2TransportParams{.cfg = cfg, .host = "example", .port = 22, .quirks = quirks,
                                      .client_version = "SSH-2.0-Client", .server_version = sv},
            log);
        auto up = std::make_unique<RecordingLayer>(*t);
        // Taken before the move, after which `up` is empty and the transport owns the layer.
        layer = up.get();
        t->set_upper(std::move(up));
        // The transport is started after the version exchange, so the server gets our version line
        // from here, ahead of the first packets.
        host.to_server = "SSH-2.0-Client\r\n";
        std::string first = server->take();
        first.erase(0, first.find('\n') + 1);  // the backend consumes the version line
        t->start();
        t->receive(first);
        pump();
    }
    void pump() {
        // The bound ends an exchange that never falls quiet; pump() then returns without reporting
        // it.
        for (int i = 0; i < 100; i++) {
            std::string c;
            // Takes the bytes out first, so what the client writes while it handles the reply is
            // left for the next round.
            c.swap(host.to_server);
            if (!c.empty())
                server->from_client(c);
            std::string s = server->take();
            // A dead transport is given nothing more, but the server's output is still drained, so
            // the loop can end.
            if (!s.empty() && !t->dead())
                t->receive(s);
            if (c.empty() && s.empty())
                return;
        }
    }

    ScopedConfigDir dir;
    Config cfg{};
    uint32_t quirks = 0;
    // Declared before `t` and so destroyed after it, since the transport calls back into it.
    RecordingHost host;
    PacketLog log{2};
    std::unique_ptr<MiniServer> server;
    std::unique_ptr<Ssh2Transport> t;
    RecordingLayer *layer = nullptr;
};
