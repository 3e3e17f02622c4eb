// An SSH-2 server of the test's own, in process, built from the product's
// packet layer and primitives: it runs real key exchanges (the fixed
// Diffie-Hellman groups, group exchange, Curve25519, the NIST curves) with
// RSA, Ed25519 or ECDSA host keys and every cipher and MAC, so that the
// client's transport can be driven packet by packet, re-exchanges started
// at chosen moments, strict key exchange followed or broken, and packets
// inspected in the clear on the server's side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ssh/bpp2.h"
#include "ssh/packet.h"

struct ssh_hash;
struct ssh_signkey;

struct MiniServerOptions {
    std::string version = "SSH-2.0-MiniServer_1.0";
    // One algorithm each: the server offers only these.
    std::string kex = "curve25519-sha256";
    std::string hostkey = "ssh-ed25519";
    std::string ciphers = "aes128-ctr";
    std::string macs = "hmac-sha2-256";
    std::string compression = "none";  // offered both ways
    bool accept_service = true;  // answer SERVICE_REQUEST
    // Answers each USERAUTH_REQUEST and INFO_RESPONSE at once with this (51
    // or 52), as soon as it is read; 0: the test answers.
    uint8_t login_answer = 0;
    bool wrong_host_key = false;  // sign with one key, send another
    bool strict = false;          // offer strict key exchange (and keep to it)
    // Send SSH_MSG_EXT_INFO with this "server-sig-algs" after the first
    // NEWKEYS when the client asked for it; empty: none.
    std::string sig_algs;
    // Send an IGNORE between the key-exchange reply and the first NEWKEYS,
    // or before the first KEXINIT.
    bool ignore_before_newkeys = false;
    bool ignore_before_kexinit = false;
};

struct MiniPacket {
    uint8_t type;
    std::string payload;
    bool during_kex;  // between the server's KEXINIT and the client's NEWKEYS
    uint32_t sequence;
    bool compressed;  // it came compressed
    std::string wire;  // type and payload as they came, compressed or not
};

class MiniServer {
  public:
    explicit MiniServer(MiniServerOptions o = {});
    ~MiniServer();

    // Bytes from the client; the answers collect for take().
    void from_client(std::string_view bytes);
    std::string take();
    // Starts a re-exchange with the server's KEXINIT.
    void rekey();
    // A packet to the client with the current keys, compressed when the
    // server compresses now. After USERAUTH_SUCCESS a delayed method
    // starts both ways, as OpenSSH's server does.
    void send(const PktOut &pkt);
    // A packet whose type and payload on the wire are body, as it is,
    // whatever compression is in force.
    void send_body(std::string_view body);
    // Raw bytes to the client, past the packet layer.
    void send_raw(std::string_view bytes) { out_.append(bytes); }
    // The sequence number the next packet to the client gets.
    uint32_t out_sequence() const { return writer_.sequence(); }
    // Whether the server compresses what it sends, and expects compressed
    // packets, now.
    bool compressing() const { return comp_ != nullptr; }
    bool decompressing() const { return decomp_ != nullptr; }
    // The methods agreed for the keys in force (out: server to client).
    std::string method_out, method_in;

    std::vector<MiniPacket> got;  // every packet from the client
    int exchanges = 0;
    std::string session_id;
    std::string error;
    int gex_request_type = 0;  // 30 or 34, once asked
    bool strict_agreed = false;
    uint32_t newkeys_sequence = 0;  // of the server's last NEWKEYS

  private:
    void packet(const PktIn &pkt);
    void send_kexinit();
    void send_group();
    // Signs H, sends the reply, NEWKEYS and switches keys.
    void finish(uint8_t reply_type, std::string_view kex_fields, std::string_view k_mpint);
    void dh_reply(const PktIn &init, bool gex);
    void ecdh_reply(const PktIn &init);
    void switch_out();
    void start_compression(bool out);

    MiniServerOptions o_;
    const ssh_hash *hash_ = nullptr;
    std::string out_;
    bool have_version_ = false;
    std::string client_version_, line_;
    Ssh2PacketReader reader_;
    Ssh2PacketWriter writer_;
    bool in_kex_ = false;
    bool client_ext_info_ = false;
    std::string i_c_, i_s_, gex_part_;
    std::string k_, h_;
    const ssh_signkey *alg_ = nullptr;  // signs with key_
    void *key_ = nullptr;
    std::unique_ptr<Ssh2Protection> in_next_;
    std::string next_out_, next_in_;  // agreed for the keys being made
    bool authenticated_ = false;
    std::unique_ptr<PacketCompressor> comp_;
    std::unique_ptr<PacketDecompressor> decomp_;
};
