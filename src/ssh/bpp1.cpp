/*
 * Cuts the incoming byte stream into SSH-1 packets and frames outgoing ones. Reading runs in two
 * phases held in need_, have_ and got_length_: four clear length bytes, then padding, body and
 * CRC, which are checked, decrypted and inflated in place or into a reused buffer. Writing mirrors
 * this in the opposite order. Both directions share one cipher context, so set_cipher switches
 * them together.
 */
#include "ssh/bpp1.h"

#include <algorithm>
#include <cstring>

#include "base/misc.h"
#include "crypto/crc32.h"
#include "crypto/sshalgs.h"
#include "crypto/sshcrcda.h"
#include "crypto/sshrand.h"
#include "ssh/sshmsg.h"

Ssh1Bpp::Ssh1Bpp() = default;

Ssh1Bpp::~Ssh1Bpp() {
    if (cipher_)
        cipher_->free(cipher_ctx_);
    if (crcda_)
        crcda_free_context(crcda_);
}

void Ssh1Bpp::set_cipher(const ssh_cipher *cipher, const uint8_t *session_key) {
    // The old context must be freed by the cipher that made it, so this comes before cipher_ is
    // replaced. The attack detector is kept across changes, and a null cipher turns encryption
    // off.
    if (cipher_)
        cipher_->free(cipher_ctx_);
    cipher_ = cipher;
    cipher_ctx_ = nullptr;
    if (cipher_) {
        cipher_ctx_ = cipher_->create();
        cipher_->set_session_key(cipher_ctx_, session_key);
        if (!crcda_)
            crcda_ = crcda_make_context();
    }
}

Ssh1Bpp::Status Ssh1Bpp::fail(const char *text) {
    error_ = text;
    return Status::Error;
}

// Consumes from data only what the current packet needs and leaves the rest for the next call. An
// error is final: later calls return it without reading.
Ssh1Bpp::Status Ssh1Bpp::feed(std::string_view &data) {
    if (!error_.empty())
        return Status::Error;
    if (buf_.size() < need_)
        buf_.resize(need_);
    size_t n = std::min(need_ - have_, data.size());
    std::memcpy(&buf_[have_], data.data(), n);
    have_ += n;
    data.remove_prefix(n);
    if (have_ < need_)
        return Status::NeedMore;
    if (!got_length_) {
        length_ = get_uint32_be(buf_.data());
        // Type and CRC at least; bounded before anything is allocated.
        if (length_ < 5 || length_ > SSH1_MAX_PACKET_LENGTH)
            return fail("Extremely large packet length from server suggests data stream corruption");
        got_length_ = true;
        // Padding is 1 to 8 bytes, never 0: length 5 gets 3, length 8 gets 8. Padding plus length
        // is thus a multiple of 8, as the block cipher needs.
        uint32_t pad = 8 - length_ % 8;
        need_ = 4 + size_t(length_) + pad;
        have_ = 4;
        // Goes on with the body phase in the same call; if data is used up, this returns NeedMore.
        return feed(data);
    }
    uint8_t *p = reinterpret_cast<uint8_t *>(&buf_[4]);
    size_t total = need_ - 4;
    size_t pad = 8 - length_ % 8;
    if (cipher_) {
        // The detector examines ciphertext, so it must run before the in-place decryption.
        if (crc_attack_check(crcda_, p, uint32_t(total), nullptr))
            return fail("Network attack (CRC compensation) detected!");
        cipher_->decrypt(cipher_ctx_, p, int(total));
    }
    // The CRC covers the padding, type and payload, but neither the length field nor itself.
    if (crc32_of(p, total - 4) != get_uint32_be(p + total - 4))
        return fail("Incorrect CRC received on packet");
    // Drops the padding and the CRC. Since length_ is at least 5, the type byte is there.
    std::string_view body(reinterpret_cast<const char *>(p + pad), length_ - 4);
    if (decomp_) {
        inflated_.clear();
        DecompressStatus st = decomp_->decompress(body, inflated_, SSH1_MAX_PACKET_LENGTH);
        if (st == DecompressStatus::too_large)
            return fail(ZLIB_TOO_LARGE);
        if (st != DecompressStatus::ok || inflated_.empty())
            return fail(ZLIB_INVALID);
        body = inflated_;
    }
    pkt_.type = uint8_t(body[0]);
    // The payload is a view into buf_ or inflated_, so it holds only until the next feed.
    pkt_.payload = body.substr(1);
    pkt_.sequence = 0;
    got_length_ = false;
    have_ = 0;
    need_ = 4;
    switch (pkt_.type) {
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA:
    case SSH1_MSG_DEBUG:
    case SSH1_SMSG_AUTH_TIS_CHALLENGE:
    case SSH1_SMSG_AUTH_CCARD_CHALLENGE:
        // These carry exactly one string.
        if (pkt_.payload.size() < 4 || get_uint32_be(pkt_.payload.data()) != pkt_.payload.size() - 4)
            return fail("Received data packet with bogus string length");
        break;
    default:
        break;
    }
    return Status::Packet;
}

void Ssh1Bpp::write(const PktOut &pkt, std::string &out) {
    std::string_view body = pkt.body();
    if (comp_) {
        deflated_.clear();
        comp_->compress(body, deflated_);
        body = deflated_;
    }
    // The length counts body and CRC, not the padding. A 10-byte body gives length 14 and 2 bytes
    // of padding, so 16 bytes are encrypted and out grows by 20.
    uint32_t length = uint32_t(body.size() + 4);
    size_t pad = 8 - length % 8;
    size_t start = out.size();
    out.resize(start + 4 + pad + length);
    uint8_t *p = reinterpret_cast<uint8_t *>(&out[start]);
    put_uint32_be(p, length);
    pool_bytes(p + 4, int(pad));
    std::memcpy(p + 4 + pad, body.data(), body.size());
    // Computed over the plaintext, so it must precede encryption; the length field stays in the
    // clear.
    put_uint32_be(p + 4 + pad + body.size(), crc32_of(p + 4, pad + body.size()));
    if (cipher_)
        cipher_->encrypt(cipher_ctx_, p + 4, int(pad + length));
}
