// The SSH-2 binary packet protocol (RFC 4253 section 6): framing, padding,
// the cipher and MAC of each direction, sequence numbers and the
// compression hooks. It knows nothing of what the packets mean.
//
// The reader stops after each complete packet, so the layer above can put
// new keys in place exactly at the packet boundary where they start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/sshzlib.h"
#include "ssh/packet.h"

struct ssh2_cipher;
struct ssh2_aead_cipher;
struct ssh_mac;

// How one direction's packets are protected. The plain form (no cipher, no
// MAC) and the cipher-plus-MAC forms are ClassicProtection below; an AEAD
// cipher is another implementation of the same interface.
class Ssh2Protection {
  public:
    virtual ~Ssh2Protection() = default;
    // Padding makes the packet a multiple of this (at least 8).
    virtual size_t block_size() const = 0;
    // Bytes that follow each packet (MAC or tag).
    virtual size_t tag_size() const = 0;
    // True when the length field is outside the cipher's blocks (sent in
    // the clear or encrypted on its own): then only the rest of the packet
    // must be whole blocks.
    virtual bool length_separate() const = 0;
    // Bytes the reader must have before it can know the packet length.
    virtual size_t first_chunk() const = 0;
    // The packet length from the first chunk, decrypting it in place where
    // the cipher covers it.
    virtual uint32_t read_length(uint8_t *first, uint32_t seq) = 0;
    // The whole packet (total bytes from its length field on, the first
    // chunk already processed by read_length) followed directly by its tag:
    // checks and decrypts it in place. False when the MAC or tag does not
    // match.
    virtual bool open(uint8_t *pkt, size_t total, uint32_t seq) = 0;
    // Encrypts a framed packet in place and writes its tag directly behind it.
    virtual void seal(uint8_t *pkt, size_t total, uint32_t seq) = 0;
};

// A block cipher (or none) and a MAC (or none), with the MAC over the
// plaintext (RFC 4253) or, for the -etm MACs, over the ciphertext with the
// length in the clear. Owns the contexts, which hold keys and are wiped by
// the descriptors' free operations.
class ClassicProtection final : public Ssh2Protection {
  public:
    // A null cipher or MAC means none. Keys and IV as the descriptors need them.
    ClassicProtection(const ssh2_cipher *cipher, const uint8_t *key, const uint8_t *iv, const ssh_mac *mac,
                      const uint8_t *mac_key, bool etm);
    ClassicProtection() : ClassicProtection(nullptr, nullptr, nullptr, nullptr, nullptr, false) {}
    ~ClassicProtection() override;
    ClassicProtection(const ClassicProtection &) = delete;
    ClassicProtection &operator=(const ClassicProtection &) = delete;

    size_t block_size() const override;
    size_t tag_size() const override;
    bool length_separate() const override { return etm_; }
    size_t first_chunk() const override { return etm_ ? 4 : block_size(); }
    uint32_t read_length(uint8_t *first, uint32_t seq) override;
    bool open(uint8_t *pkt, size_t total, uint32_t seq) override;
    void seal(uint8_t *pkt, size_t total, uint32_t seq) override;

  private:
    const ssh2_cipher *cipher_;
    void *cipher_ctx_ = nullptr;
    const ssh_mac *mac_;
    void *mac_ctx_ = nullptr;
    bool etm_;
};

// An authenticated cipher (chacha20-poly1305@openssh.com, AES-GCM), which
// stands for both the cipher and the MAC: the length field is its own
// (sent in the clear for GCM, encrypted on its own key for ChaCha20), the
// padding covers what follows it, and the tag follows the packet.
class AeadProtection final : public Ssh2Protection {
  public:
    // key: keylen / 8 bytes, iv: ivlen bytes, as the descriptor needs them.
    AeadProtection(const ssh2_aead_cipher *cipher, const uint8_t *key, const uint8_t *iv);
    ~AeadProtection() override;
    AeadProtection(const AeadProtection &) = delete;
    AeadProtection &operator=(const AeadProtection &) = delete;

    size_t block_size() const override;
    size_t tag_size() const override;
    bool length_separate() const override { return true; }
    size_t first_chunk() const override { return 4; }
    // Leaves the four bytes as received: the tag covers them so.
    uint32_t read_length(uint8_t *first, uint32_t seq) override;
    bool open(uint8_t *pkt, size_t total, uint32_t seq) override;
    void seal(uint8_t *pkt, size_t total, uint32_t seq) override;

  private:
    const ssh2_aead_cipher *cipher_;
    void *ctx_;
};

// Compression of one direction; the methods live with the compressor
// (packetzlib.h). Each packet is a flushed piece of one continuing stream.
class PacketCompressor {
  public:
    virtual ~PacketCompressor() = default;
    // Appends the compressed form of in to out.
    virtual void compress(std::string_view in, std::string &out) = 0;
    // The next packet goes uncompressed (in stored blocks); returns how many
    // bytes its compressed form will be longer than the packet itself.
    virtual int disable_next() = 0;
};
class PacketDecompressor {
  public:
    virtual ~PacketDecompressor() = default;
    // Appends the decompressed form of in to out, refusing (too_large) to
    // make more than max_out bytes; on anything but ok out is as it was and
    // the stream cannot go on.
    virtual DecompressStatus decompress(std::string_view in, std::string &out, size_t max_out) = 0;
};

// Longest packet accepted: 256 KiB of payload and its padding. A length
// above it, one that leaves no room for the type byte, or one that is not
// whole cipher blocks is refused before anything is allocated for it.
inline constexpr uint32_t SSH2_MAX_PACKET_LENGTH = 256 * 1024 + 256;
// Longest payload (type byte on) a compressed packet may inflate to: no
// more than an uncompressed packet could carry, so a small packet cannot
// make us allocate without bound.
inline constexpr uint32_t SSH2_MAX_PAYLOAD = SSH2_MAX_PACKET_LENGTH - 5;

// The fatal texts of a compressed packet that cannot be read (both versions).
inline constexpr const char *ZLIB_INVALID = "Zlib decompression encountered invalid data";
inline constexpr const char *ZLIB_TOO_LARGE = "Compressed packet from server inflates beyond the maximum packet size";

class Ssh2PacketReader {
  public:
    enum class Status { NeedMore, Packet, Error };

    Ssh2PacketReader();
    // Takes bytes from the front of data (advancing it) until a packet is
    // complete or the bytes run out.
    Status feed(std::string_view &data);
    // The packet after Status::Packet, valid until the next feed.
    const PktIn &packet() const { return pkt_; }
    // The reason after Status::Error (the fatal text).
    const std::string &error() const { return error_; }

    // New keys for the packets that follow; null means none.
    void set_protection(std::unique_ptr<Ssh2Protection> p);
    void set_decompressor(std::unique_ptr<PacketDecompressor> d) { decomp_ = std::move(d); }
    bool decompressing() const { return decomp_ != nullptr; }
    // The sequence number of the next packet.
    uint32_t sequence() const { return seq_; }
    // Strict key exchange numbers packets from 0 again after each NEWKEYS.
    void reset_sequence() { seq_ = 0; }
    // For the packet log: the size the last packet's type and payload had
    // on the wire before decompression (0 when it was not compressed).
    size_t compressed_size() const { return compressed_size_; }

  private:
    Status fail(const char *text);

    std::unique_ptr<Ssh2Protection> prot_;
    std::unique_ptr<PacketDecompressor> decomp_;
    std::string buf_;       // grown to the largest packet, never shrunk
    std::string inflated_;  // decompressed payloads
    size_t have_ = 0;       // bytes of the current packet in buf_
    size_t need_ = 0;       // bytes the current stage needs in buf_
    bool got_length_ = false;
    uint32_t packet_length_ = 0;
    uint32_t seq_ = 0;
    size_t compressed_size_ = 0;
    PktIn pkt_;
    std::string error_;
};

class Ssh2PacketWriter {
  public:
    Ssh2PacketWriter();
    // Frames, pads, protects the packet and appends the bytes to out.
    void write(const PktOut &pkt, std::string &out);
    void set_protection(std::unique_ptr<Ssh2Protection> p);
    void set_compressor(std::unique_ptr<PacketCompressor> c) { comp_ = std::move(c); }
    // The compressor in use, or null.
    PacketCompressor *compressor() const { return comp_.get(); }
    uint32_t sequence() const { return seq_; }
    void reset_sequence() { seq_ = 0; }
    // For the packet log: the size of the last packet's type and payload
    // after compression (0 when it was not compressed).
    size_t compressed_size() const { return compressed_size_; }

  private:
    std::unique_ptr<Ssh2Protection> prot_;
    std::unique_ptr<PacketCompressor> comp_;
    std::string deflated_;
    uint32_t seq_ = 0;
    size_t compressed_size_ = 0;
};
