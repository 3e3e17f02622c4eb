// The SSH-2 transport layer (RFC 4253 sections 7 to 11): owns the binary
// packet protocol, runs the key exchanges (the first one and every one the
// server starts), checks the host key through the session, switches keys,
// answers the transport's own messages, and passes everything else to the
// layer above.
//
// Interfaces:
// - Ssh2TransportHost, below it: where the bytes go and how the session is
//   reached (the backend implements it; tests implement their own).
// - Ssh2Link, offered to the layer above: packets go out through it, in
//   order; while a key exchange runs they are held back and sent after our
//   NEWKEYS, never dropped.
// - Ssh2Layer, the layer above: started once the first keys are in place,
//   then handed every packet that is not the transport's.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "session/services.h"
#include "ssh/bpp2.h"
#include "ssh/kex.h"
#include "ssh/kexneg.h"
#include "ssh/packet.h"
#include "ssh/pktlog.h"

class Ssh2TransportHost {
  public:
    // Protected packet bytes for the socket.
    virtual void write(std::string_view bytes) = 0;
    virtual void event(std::string_view line) = 0;
    // The connection cannot go on: the host stops using it at once and
    // reports the text. The transport calls nothing else afterwards.
    virtual void fatal(std::string_view text) = 0;
    virtual Verdict verify_host_key(const HostKeyInfo &key) = 0;
    virtual Verdict accept_weak_cipher(std::string_view cipher, CipherDirection direction) = 0;
    // A key exchange or host-key algorithm below its warning threshold.
    virtual Verdict accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) {
        (void)kind;
        return accept_weak_cipher(name, CipherDirection::Both);
    }
    // Whether the host-key cache has a key of this type for the host.
    virtual bool host_key_cached(std::string_view keytype) {
        (void)keytype;
        return false;
    }
    // The user refused to go on (host key or weak algorithm): the session
    // ends; the host stops using the connection without a message.
    virtual void abandoned() = 0;
    // The layer above started the user's shell or command: from now on the
    // server closing the connection is the normal end of the session.
    virtual void session_started() = 0;

  protected:
    ~Ssh2TransportHost() = default;
};

class Ssh2Link {
  public:
    // A packet to fill; its buffer may be one used before.
    virtual PktOut packet(uint8_t type) = 0;
    virtual void send(PktOut &&pkt) = 0;
    // The identifier of the connection (H of the first exchange).
    virtual std::string_view session_id() const = 0;
    virtual uint32_t quirks() const = 0;
    // The CTX_* bits naming ambiguous messages in the packet log.
    virtual uint32_t &name_context() = 0;
    virtual void event(std::string_view line) = 0;
    // A protocol error in the layer above: ends the connection.
    virtual void fatal(std::string_view text) = 0;
    // Bytes of packets held back until a key exchange ends (or, before the
    // delayed compression starts, until a login request is answered).
    virtual size_t held_bytes() const = 0;
    // The shell or command runs (see Ssh2TransportHost::session_started).
    virtual void session_started() = 0;
    // Packets that must leave in one write (a password and the padding
    // that hides its length): defer() frames and protects each at once,
    // flush() writes all of them. Sending anything else flushes first. While
    // a key exchange holds packets back, deferred ones are held as well.
    virtual void defer(PktOut &&pkt) = 0;
    // Bytes on the wire of the packets deferred so far.
    virtual size_t deferred_bytes() const = 0;
    virtual void flush() = 0;
    // The client-to-server cipher's block size; 0 while there is none.
    virtual size_t cipher_block_size() const = 0;
    // The signature algorithms the server accepts for user authentication,
    // comma-separated, from the "server-sig-algs" extension of its
    // SSH_MSG_EXT_INFO (RFC 8308), which arrives right after its first
    // NEWKEYS (and so before the service request is answered). Empty when
    // the server has not named them: then only the key's own algorithm
    // ("ssh-rsa" for RSA) is safe to use.
    virtual std::string_view server_sig_algs() const { return {}; }
    // While packets go compressed: the next one written goes in stored
    // blocks instead, and the result is how many bytes longer than itself
    // that makes it (so a camouflage packet's size can be chosen). 0 when
    // nothing is compressed now.
    virtual int send_next_uncompressed() { return 0; }

  protected:
    ~Ssh2Link() = default;
};

class Ssh2Layer {
  public:
    virtual ~Ssh2Layer() = default;
    // The first keys are in place.
    virtual void start() = 0;
    // A packet for this layer (5 to 19 except the transport's own, and 50
    // onwards, and unknown numbers after the transport answered them);
    // valid only during the call.
    virtual void handle_packet(const PktIn &pkt) = 0;
    // Data the user typed or pasted into the session.
    virtual void user_input(std::string_view data) { (void)data; }
};

struct Ssh2TransportParams {
    const Config &cfg;
    std::string host;  // for the host-key cache
    int port;
    uint32_t quirks;
    std::string client_version, server_version;  // without line ends
};

class Ssh2Transport final : public Ssh2Link {
  public:
    Ssh2Transport(Ssh2TransportHost &host, const Ssh2TransportParams &params, PacketLog &log);
    ~Ssh2Transport();
    Ssh2Transport(const Ssh2Transport &) = delete;
    Ssh2Transport &operator=(const Ssh2Transport &) = delete;

    void set_upper(std::unique_ptr<Ssh2Layer> upper) { upper_ = std::move(upper); }
    Ssh2Layer *upper() const { return upper_.get(); }
    // Sends our KEXINIT; the first exchange begins.
    void start();
    // Bytes from the server (everything after its version line).
    void receive(std::string_view data);
    // An SSH_MSG_IGNORE, as a keep-alive.
    void send_ignore();
    // After a fatal error or an abandoned exchange nothing happens any more.
    bool dead() const { return dead_; }
    // True between our KEXINIT and our NEWKEYS (upper packets are held).
    bool exchanging() const { return state_ != State::Running; }
    // Completed key exchanges.
    int exchanges() const { return exchanges_; }
    // Whether packets are compressed now, each way.
    bool compressing() const { return writer_.compressor() != nullptr; }
    bool decompressing() const { return reader_.decompressing(); }

    // ---- Ssh2Link ----
    PktOut packet(uint8_t type) override;
    void send(PktOut &&pkt) override;
    std::string_view session_id() const override { return session_id_; }
    uint32_t quirks() const override { return params_.quirks; }
    uint32_t &name_context() override { return log_.context(); }
    void event(std::string_view line) override { host_.event(line); }
    void fatal(std::string_view text) override;
    size_t held_bytes() const override { return held_bytes_; }
    void session_started() override { host_.session_started(); }
    void defer(PktOut &&pkt) override;
    size_t deferred_bytes() const override { return deferred_.size(); }
    void flush() override;
    size_t cipher_block_size() const override { return cipher_block_; }
    std::string_view server_sig_algs() const override { return server_sig_algs_; }

    // Strict key exchange was agreed in the first exchange.
    bool strict() const { return strict_; }
    int send_next_uncompressed() override;

  private:
    enum class State { AwaitKexinit, InKex, AwaitNewKeys, Running };

    void dispatch(const PktIn &pkt);
    void send_now(PktOut &&pkt);
    void send_kexinit();
    void handle_kexinit(const PktIn &pkt);
    void handle_ext_info(const PktIn &pkt);
    bool ask_weak(const Ssh2Choice &c);
    void kex_done();
    void switch_incoming();
    void start_compression(int direction);
    void user_authenticated();
    bool delayed_waiting() const;
    void note_login_request(uint8_t type);
    bool holding() const { return sent_kexinit_ || awaiting_login_answer_; }
    void release_held();
    void recycle(PktOut &&pkt);
    const char *unexpected_text() const;

    Ssh2TransportHost &host_;
    Ssh2TransportParams params_;
    PacketLog &log_;
    std::unique_ptr<Ssh2Layer> upper_;
    Ssh2PacketReader reader_;
    Ssh2PacketWriter writer_;
    std::string wire_;  // reused buffer for outgoing bytes
    std::string deferred_;  // protected packets waiting for flush()
    size_t cipher_block_ = 0;
    std::vector<PktOut> spare_;
    std::deque<PktOut> held_;
    size_t held_bytes_ = 0;

    State state_ = State::AwaitKexinit;
    bool sent_kexinit_ = false;
    bool dead_ = false;
    int exchanges_ = 0;
    Ssh2Preferences prefs_;
    Ssh2Choice choice_;
    std::string our_kexinit_, server_kexinit_;  // payloads with their type byte
    std::unique_ptr<KexRun> run_;
    std::unique_ptr<Ssh2Protection> incoming_next_;
    std::string session_id_;
    bool strict_ = false;
    std::string server_sig_algs_;
    // The compression in force each way ([0] ours, [1] the server's), which
    // for the delayed form may not have started yet.
    const CompressionMethod *compression_[2] = {};
    bool authenticated_ = false;  // the server sent USERAUTH_SUCCESS
    // A login request went while the delayed form waits: the layer's
    // packets are held until the server answers it.
    bool awaiting_login_answer_ = false;
};
