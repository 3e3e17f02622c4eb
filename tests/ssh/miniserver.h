// An SSH-2 server of the test's own, in process, built from the product's
// packet layer and primitives: it runs real key exchanges (fixed group or
// group exchange, RSA host key) so that the client's transport can be
// driven packet by packet, re-exchanges started at chosen moments, and
// packets inspected in the clear on the server's side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ssh/bpp2.h"
#include "ssh/packet.h"

struct MiniServerOptions {
    std::string version = "SSH-2.0-MiniServer_1.0";
    std::string kex = "diffie-hellman-group1-sha1";
    std::string hostkey = "ssh-rsa";
    std::string ciphers = "aes128-cbc";
    std::string macs = "hmac-sha1";
    bool accept_service = true;  // answer SERVICE_REQUEST
    bool wrong_host_key = false;  // sign with one key, send another
};

struct MiniPacket {
    uint8_t type;
    std::string payload;
    bool during_kex;  // between the server's KEXINIT and the client's NEWKEYS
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
    // A packet to the client with the current keys.
    void send(const PktOut &pkt);
    // Raw bytes to the client, past the packet layer.
    void send_raw(std::string_view bytes) { out_.append(bytes); }

    std::vector<MiniPacket> got;  // every packet from the client
    int exchanges = 0;
    std::string session_id;
    std::string error;
    int gex_request_type = 0;  // 30 or 34, once asked

  private:
    void packet(const PktIn &pkt);
    void send_kexinit();
    void send_group();
    void reply(const PktIn &init, bool gex);
    void switch_out();

    MiniServerOptions o_;
    std::string out_;
    bool have_version_ = false;
    std::string client_version_, line_;
    Ssh2PacketReader reader_;
    Ssh2PacketWriter writer_;
    bool in_kex_ = false;
    std::string i_c_, i_s_, gex_part_;
    std::string k_, h_;
    void *key_ = nullptr;    // the RSA host key
    std::unique_ptr<Ssh2Protection> in_next_;
};
