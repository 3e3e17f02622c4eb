/*
 * Turns a byte stream into SSH-2 packets and back. The reader works in two stages: it gathers a
 * first chunk to learn the length, then the rest and the tag, which open() checks and decrypts
 * before the padding is stripped and the body inflated. The writer compresses, pads, frames and
 * seals. Both reach the cipher only through Ssh2Protection and pass it their own sequence number,
 * which new keys leave running until reset_sequence().
 */
#include "ssh/bpp2.h"

#include <algorithm>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"

// ---- ClassicProtection ----

ClassicProtection::ClassicProtection(const ssh2_cipher *cipher, const uint8_t *key, const uint8_t *iv,
                                     const ssh_mac *mac, const uint8_t *mac_key, bool etm)
    : cipher_(cipher), mac_(mac && mac->len > 0 ? mac : nullptr), etm_(etm && mac_) {
    // etm_ tests mac_, so the class must keep mac_ declared before it. A MAC of length 0 counts as
    // none and turns etm_ off too.
    if (cipher_) {
        cipher_ctx_ = cipher_->create();
        cipher_->set_key(cipher_ctx_, key);  // keys before IVs
        cipher_->set_iv(cipher_ctx_, iv);
    }
    if (mac_) {
        mac_ctx_ = mac_->create();
        mac_->set_key(mac_ctx_, mac_key);
    }
}

ClassicProtection::~ClassicProtection() {
    if (cipher_)
        cipher_->free(cipher_ctx_);
    if (mac_)
        mac_->free(mac_ctx_);
}

size_t ClassicProtection::block_size() const {
    return cipher_ && cipher_->blksize > 8 ? size_t(cipher_->blksize) : 8;
}

size_t ClassicProtection::tag_size() const { return mac_ ? size_t(mac_->len) : 0; }

uint32_t ClassicProtection::read_length(uint8_t *first, uint32_t) {
    // The whole first block is decrypted in place, not just the four length bytes, so open() has
    // to start behind it.
    if (cipher_ && !etm_)
        cipher_->decrypt(cipher_ctx_, first, int(block_size()));
    return get_uint32_be(first);
}

bool ClassicProtection::open(uint8_t *pkt, size_t total, uint32_t seq) {
    if (etm_) {
        // The MAC covers the ciphertext: check it before decrypting anything.
        if (!mac_->verify(mac_ctx_, pkt, int(total), seq))
            return false;
        if (cipher_)
            cipher_->decrypt(cipher_ctx_, pkt + 4, int(total - 4));
        return true;
    }
    // read_length() has already decrypted the first block: with 16-byte blocks and a total of 48,
    // 32 bytes remain, and a one-block packet leaves none.
    size_t bs = block_size();
    if (cipher_ && total > bs)
        cipher_->decrypt(cipher_ctx_, pkt + bs, int(total - bs));
    return !mac_ || mac_->verify(mac_ctx_, pkt, int(total), seq);
}

void ClassicProtection::seal(uint8_t *pkt, size_t total, uint32_t seq) {
    if (etm_) {
        if (cipher_)
            cipher_->encrypt(cipher_ctx_, pkt + 4, int(total - 4));
        mac_->generate(mac_ctx_, pkt, int(total), seq);
        return;
    }
    // The MAC is taken before the in-place encryption replaces the plaintext it covers. The tag
    // lies beyond total and stays unencrypted.
    if (mac_)
        mac_->generate(mac_ctx_, pkt, int(total), seq);
    if (cipher_)
        cipher_->encrypt(cipher_ctx_, pkt, int(total));
}

// ---- AeadProtection ----

AeadProtection::AeadProtection(const ssh2_aead_cipher *cipher, const uint8_t *key, const uint8_t *iv)
    : cipher_(cipher), ctx_(cipher->create()) {
    cipher_->set_key(ctx_, key);
    cipher_->set_iv(ctx_, iv);
}

AeadProtection::~AeadProtection() { cipher_->free(ctx_); }

size_t AeadProtection::block_size() const { return std::max<size_t>(size_t(cipher_->blksize), 8); }

size_t AeadProtection::tag_size() const { return size_t(cipher_->taglen); }

uint32_t AeadProtection::read_length(uint8_t *first, uint32_t seq) {
    uint8_t plain[4];
    cipher_->decrypt_length(ctx_, seq, first, plain);
    return get_uint32_be(plain);
}

bool AeadProtection::open(uint8_t *pkt, size_t total, uint32_t seq) { return cipher_->open(ctx_, seq, pkt, int(total)); }

void AeadProtection::seal(uint8_t *pkt, size_t total, uint32_t seq) { cipher_->seal(ctx_, seq, pkt, int(total)); }

// ---- reader ----

namespace {
constexpr const char *GARBLED = "Incoming packet was garbled on decryption";
}

Ssh2PacketReader::Ssh2PacketReader() : prot_(std::make_unique<ClassicProtection>()) {}

void Ssh2PacketReader::set_protection(std::unique_ptr<Ssh2Protection> p) {
    // Null becomes the plain form, so feed() can use prot_ without a test.
    prot_ = p ? std::move(p) : std::make_unique<ClassicProtection>();
}

Ssh2PacketReader::Status Ssh2PacketReader::fail(const char *text) {
    error_ = text;
    return Status::Error;
}

Ssh2PacketReader::Status Ssh2PacketReader::feed(std::string_view &data) {
    // An error is final: the text stays set and later calls consume nothing.
    if (!error_.empty())
        return Status::Error;
    if (!got_length_) {
        need_ = prot_->first_chunk();
        if (buf_.size() < need_)
            buf_.resize(need_);
        size_t n = std::min(need_ - have_, data.size());
        std::memcpy(&buf_[have_], data.data(), n);
        have_ += n;
        data.remove_prefix(n);
        if (have_ < need_)
            return Status::NeedMore;
        // Runs once per packet, guarded by got_length_, because a second call could decrypt the
        // same bytes again.
        packet_length_ = prot_->read_length(reinterpret_cast<uint8_t *>(&buf_[0]), seq_);
        // Checked before anything is allocated: a hostile length must not
        // make us reserve memory or hand a partial block to the cipher.
        size_t bs = prot_->block_size();
        // With 16-byte blocks, a length of 28 passes when the cipher covers the length field (28 +
        // 4 = 32) but is refused when the field is separate, where 32 would pass.
        size_t aligned = prot_->length_separate() ? packet_length_ : size_t(packet_length_) + 4;
        if (packet_length_ > SSH2_MAX_PACKET_LENGTH || packet_length_ < 2 || aligned % bs != 0 ||
            size_t(packet_length_) + 4 < need_)
            return fail(GARBLED);
        got_length_ = true;
        need_ = size_t(packet_length_) + 4 + prot_->tag_size();
        if (buf_.size() < need_)
            buf_.resize(need_);
    }
    size_t n = std::min(need_ - have_, data.size());
    std::memcpy(&buf_[have_], data.data(), n);
    have_ += n;
    data.remove_prefix(n);
    if (have_ < need_)
        return Status::NeedMore;

    uint8_t *p = reinterpret_cast<uint8_t *>(&buf_[0]);
    if (!prot_->open(p, size_t(packet_length_) + 4, seq_))
        return fail("Incorrect MAC received on packet");
    uint32_t padding = p[4];
    // The length counts the padding-length byte, the body and the padding, and the body needs its
    // type byte: for length 12, padding 10 leaves one byte and padding 11 is refused.
    if (padding + 2 > packet_length_)
        return fail(GARBLED);
    std::string_view body(reinterpret_cast<const char *>(p + 5), packet_length_ - padding - 1);
    compressed_size_ = 0;
    if (decomp_) {
        // Data that does not decompress is fatal: read as a message it would
        // be the server's bytes taken at random.
        inflated_.clear();
        switch (decomp_->decompress(body, inflated_, SSH2_MAX_PAYLOAD)) {
        case DecompressStatus::ok:
            break;
        case DecompressStatus::invalid:
            return fail(ZLIB_INVALID);
        case DecompressStatus::too_large:
            return fail(ZLIB_TOO_LARGE);
        }
        // body[0] is read below, so an empty result cannot go on.
        if (inflated_.empty())
            return fail(ZLIB_INVALID);
        compressed_size_ = body.size();
        body = inflated_;
    }
    pkt_.type = uint8_t(body[0]);
    // A view into buf_ or inflated_, both of which the next packet overwrites.
    pkt_.payload = body.substr(1);
    pkt_.sequence = seq_++;
    // Bytes beyond this packet are still in the caller's data, since copying stopped at need_.
    got_length_ = false;
    have_ = 0;
    return Status::Packet;
}

// ---- writer ----

Ssh2PacketWriter::Ssh2PacketWriter() : prot_(std::make_unique<ClassicProtection>()) {}

void Ssh2PacketWriter::set_protection(std::unique_ptr<Ssh2Protection> p) {
    prot_ = p ? std::move(p) : std::make_unique<ClassicProtection>();
}

void Ssh2PacketWriter::write(const PktOut &pkt, std::string &out) {
    std::string_view body = pkt.body();
    compressed_size_ = 0;
    if (comp_) {
        deflated_.clear();
        comp_->compress(body, deflated_);
        body = deflated_;
        compressed_size_ = body.size();
    }
    size_t bs = prot_->block_size();
    size_t unpadded = (prot_->length_separate() ? 0 : 4) + 1 + body.size();
    // At least 4 bytes of padding, at most a block more.
    size_t pad = bs - unpadded % bs;
    // With 16-byte blocks, a 10-byte body and the length field covered, unpadded is 15 and pad 1,
    // raised to 17: the packet is 4 + 1 + 10 + 17 = 32 bytes. With a separate length field,
    // unpadded is 11 and pad stays 5.
    if (pad < 4)
        pad += bs;
    uint32_t packet_length = uint32_t(1 + body.size() + pad);
    size_t total = size_t(packet_length) + 4;
    // out may already hold earlier packets, so this one starts at its end. p is taken after
    // resize(), which can move the buffer.
    size_t start = out.size();
    out.resize(start + total + prot_->tag_size());
    uint8_t *p = reinterpret_cast<uint8_t *>(&out[start]);
    put_uint32_be(p, packet_length);
    p[4] = uint8_t(pad);
    std::memcpy(p + 5, body.data(), body.size());
    pool_bytes(p + 5 + body.size(), int(pad));
    prot_->seal(p, total, seq_++);
}
