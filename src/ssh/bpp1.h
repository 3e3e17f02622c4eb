// The SSH-1 binary packet protocol: length, random padding to 8 bytes, the
// CRC-32, the session cipher (one context for both directions) and the
// CRC-compensation attack detector, plus the compression hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ssh/bpp2.h"  // PacketCompressor, PacketDecompressor
#include "ssh/packet.h"

struct ssh_cipher;
struct CrcAttackDetector;

// Longest packet accepted (type, payload and CRC).
inline constexpr uint32_t SSH1_MAX_PACKET_LENGTH = 256 * 1024;

class Ssh1Bpp {
  public:
    enum class Status { NeedMore, Packet, Error };

    Ssh1Bpp();
    ~Ssh1Bpp();
    Ssh1Bpp(const Ssh1Bpp &) = delete;
    Ssh1Bpp &operator=(const Ssh1Bpp &) = delete;

    // Reading: as for SSH-2, one packet at a time.
    Status feed(std::string_view &data);
    const PktIn &packet() const { return pkt_; }
    const std::string &error() const { return error_; }

    // Frames, pads, checksums, encrypts and appends to out.
    void write(const PktOut &pkt, std::string &out);

    // Both directions start encrypting with the next packet.
    void set_cipher(const ssh_cipher *cipher, const uint8_t *session_key);
    void set_compression(std::unique_ptr<PacketCompressor> c, std::unique_ptr<PacketDecompressor> d) {
        comp_ = std::move(c);
        decomp_ = std::move(d);
    }

  private:
    Status fail(const char *text);

    const ssh_cipher *cipher_ = nullptr;
    void *cipher_ctx_ = nullptr;
    CrcAttackDetector *crcda_ = nullptr;
    std::unique_ptr<PacketCompressor> comp_;
    std::unique_ptr<PacketDecompressor> decomp_;
    std::string buf_, inflated_, deflated_;
    size_t have_ = 0, need_ = 4;
    bool got_length_ = false;
    uint32_t length_ = 0;
    PktIn pkt_;
    std::string error_;
};
