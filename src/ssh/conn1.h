// The SSH-1 side below the login: the binary packet protocol, the packet
// log, and the messages every SSH-1 phase treats alike (ignore, debug,
// disconnect). The layer above (the login, then the session) is an
// Ssh1Layer talking through Ssh1Link.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "session/backend.h"
#include "ssh/bpp1.h"
#include "ssh/pktlog.h"
#include "ssh/transport2.h"  // Ssh2TransportHost: the same needs below

// What the SSH-1 session needs of the backend's socket beyond writing to it.
class Ssh1Socket {
  public:
    // Stops (or resumes) reading from the server: the SSH-1 flow control.
    virtual void set_frozen(bool frozen) = 0;
    // Bytes written to the socket and not sent yet.
    virtual size_t backlog() const = 0;
    // The server reported the end of the session: the connection closes
    // without an error.
    virtual void close_normally() = 0;

  protected:
    ~Ssh1Socket() = default;
};

class Ssh1Link {
  public:
    virtual PktOut packet(uint8_t type) = 0;
    virtual void send(PktOut &&pkt) = 0;
    // Built now, written together by flush_deferred() in one socket write
    // (a password and its camouflage leave as one).
    virtual void defer(PktOut &&pkt) = 0;
    virtual void flush_deferred() = 0;
    // Keys for both directions from the next packet on.
    virtual void set_cipher(const ssh_cipher *cipher, const uint8_t *session_key) = 0;
    // Both directions compressed from the next packet on.
    virtual void set_compression(std::unique_ptr<PacketCompressor> c, std::unique_ptr<PacketDecompressor> d) = 0;
    virtual uint32_t quirks() const = 0;
    virtual void event(std::string_view line) = 0;
    virtual void fatal(std::string_view text) = 0;
    virtual void session_started() = 0;
    // The host for the host-key and weak-cipher questions.
    virtual Ssh2TransportHost &host() = 0;
    virtual Ssh1Socket &socket() = 0;
    // True once the connection is over (fatal, abandoned or closed).
    virtual bool dead() const = 0;

  protected:
    ~Ssh1Link() = default;
};

// The protocol-1 routine above the packet layer. Besides the packets it is
// given the backend operations that belong to the session.
class Ssh1Layer {
  public:
    virtual ~Ssh1Layer() = default;
    virtual void start() = 0;
    virtual void handle_packet(const PktIn &pkt) = 0;
    virtual void user_input(std::string_view data) { (void)data; }
    virtual void resize(int columns, int rows) { (void)columns, (void)rows; }
    virtual void special(SpecialCode code) { (void)code; }
    virtual const SpecialEntry *specials() { return nullptr; }
    virtual bool local_mode(LocalMode mode) const { return (void)mode, false; }
    // The terminal has drained to `backlog` bytes.
    virtual void unblock(size_t backlog) { (void)backlog; }
    // The server's exit code, -1 until it sent one.
    virtual int exit_code() const { return -1; }
    // The SSH socket's backlog after a write or a sent report.
    virtual void socket_backlog(size_t bytes) { (void)bytes; }
};

class Ssh1Connection final : public Ssh1Link {
  public:
    Ssh1Connection(Ssh2TransportHost &host, Ssh1Socket &socket, uint32_t quirks, PacketLog &log)
        : host_(host), socket_(socket), quirks_(quirks), log_(log) {}

    void set_upper(std::unique_ptr<Ssh1Layer> upper) { upper_ = std::move(upper); }
    Ssh1Layer *upper() const { return upper_.get(); }
    void start();
    void receive(std::string_view data);
    // The socket's backlog fell to bytes.
    void sent(size_t bytes);
    // The connection ends here (the backend closed it).
    void stop() { dead_ = true; }

    // ---- Ssh1Link ----
    PktOut packet(uint8_t type) override { return PktOut(type); }
    void send(PktOut &&pkt) override;
    void defer(PktOut &&pkt) override;
    void flush_deferred() override;
    void set_cipher(const ssh_cipher *cipher, const uint8_t *session_key) override {
        bpp_.set_cipher(cipher, session_key);
    }
    void set_compression(std::unique_ptr<PacketCompressor> c, std::unique_ptr<PacketDecompressor> d) override {
        bpp_.set_compression(std::move(c), std::move(d));
    }
    uint32_t quirks() const override { return quirks_; }
    void event(std::string_view line) override { host_.event(line); }
    void fatal(std::string_view text) override;
    void session_started() override { host_.session_started(); }
    Ssh2TransportHost &host() override { return host_; }
    Ssh1Socket &socket() override { return socket_; }
    bool dead() const override { return dead_; }

  private:
    void dispatch(const PktIn &pkt);
    void frame(PktOut &pkt, std::string &out);
    void write(std::string &bytes);

    Ssh2TransportHost &host_;
    Ssh1Socket &socket_;
    uint32_t quirks_;
    PacketLog &log_;
    Ssh1Bpp bpp_;
    std::unique_ptr<Ssh1Layer> upper_;
    std::string wire_, deferred_;
    bool dead_ = false;
};
