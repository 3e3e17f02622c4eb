// The SSH-1 side below the login: the binary packet protocol, the packet
// log, and the messages every SSH-1 phase treats alike (ignore, debug,
// disconnect). The layer above (the login, then the session) is an
// Ssh1Layer talking through Ssh1Link.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ssh/bpp1.h"
#include "ssh/pktlog.h"
#include "ssh/transport2.h"  // Ssh2TransportHost: the same needs below

class Ssh1Link {
  public:
    virtual PktOut packet(uint8_t type) = 0;
    virtual void send(PktOut &&pkt) = 0;
    // Keys for both directions from the next packet on.
    virtual void set_cipher(const ssh_cipher *cipher, const uint8_t *session_key) = 0;
    virtual uint32_t quirks() const = 0;
    virtual void event(std::string_view line) = 0;
    virtual void fatal(std::string_view text) = 0;
    virtual void session_started() = 0;
    // The host for the host-key question.
    virtual Ssh2TransportHost &host() = 0;

  protected:
    ~Ssh1Link() = default;
};

class Ssh1Layer {
  public:
    virtual ~Ssh1Layer() = default;
    virtual void start() = 0;
    virtual void handle_packet(const PktIn &pkt) = 0;
    virtual void user_input(std::string_view data) { (void)data; }
};

class Ssh1Connection final : public Ssh1Link {
  public:
    Ssh1Connection(Ssh2TransportHost &host, uint32_t quirks, PacketLog &log) : host_(host), quirks_(quirks), log_(log) {}

    void set_upper(std::unique_ptr<Ssh1Layer> upper) { upper_ = std::move(upper); }
    Ssh1Layer *upper() const { return upper_.get(); }
    void start();
    void receive(std::string_view data);
    bool dead() const { return dead_; }

    // ---- Ssh1Link ----
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&pkt) override;
    void set_cipher(const ssh_cipher *cipher, const uint8_t *session_key) override {
        bpp_.set_cipher(cipher, session_key);
    }
    uint32_t quirks() const override { return quirks_; }
    void event(std::string_view line) override { host_.event(line); }
    void fatal(std::string_view text) override;
    void session_started() override { host_.session_started(); }
    Ssh2TransportHost &host() override { return host_; }

  private:
    void dispatch(const PktIn &pkt);

    Ssh2TransportHost &host_;
    uint32_t quirks_;
    PacketLog &log_;
    Ssh1Bpp bpp_;
    std::unique_ptr<Ssh1Layer> upper_;
    std::string wire_;
    bool dead_ = false;
};
