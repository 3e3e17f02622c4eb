// The packets the SSH layers pass to each other, in both protocol versions.
//
// PktIn is a received packet as the binary packet protocol hands it up: its
// bytes live in the reader's buffer and stay valid only during the call
// that delivers it. PktOut is a packet under construction: the type byte and
// the payload, plus the stretches the packet log must blank (passwords) or
// may omit (session data). The binary packet protocol adds length, padding,
// MAC and encryption when it sends it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire.h"

struct PktIn {
    uint8_t type = 0;
    std::string_view payload;  // the bytes after the type
    uint32_t sequence = 0;     // SSH-2: the packet's sequence number

    WireReader reader() const { return WireReader(payload); }
};

// What a stretch of an outgoing packet is, for the packet log.
enum class PktMark { Normal, Password, Data };

struct PktRegion {
    size_t offset;  // in the payload (after the type byte)
    size_t length;
    PktMark kind;
};

class PktOut {
  public:
    explicit PktOut(uint8_t type = 0) { reset(type); }
    // A packet may hold a password: its bytes are wiped whenever its buffer
    // is given up (destruction, reuse, growth, being moved over).
    ~PktOut();
    PktOut(const PktOut &other) = default;
    PktOut(PktOut &&other) noexcept = default;
    PktOut &operator=(const PktOut &other);
    PktOut &operator=(PktOut &&other) noexcept;

    // Starts again with a new type; the buffer's memory is kept.
    void reset(uint8_t type);
    uint8_t type() const { return uint8_t(body_[0]); }
    // The type byte and the payload.
    std::string_view body() const { return body_; }
    std::string_view payload() const { return std::string_view(body_).substr(1); }
    const std::vector<PktRegion> &regions() const { return regions_; }

    PktOut &u8(uint8_t v);
    PktOut &boolean(bool v) { return u8(v ? 1 : 0); }
    PktOut &u32(uint32_t v);
    PktOut &bytes(std::string_view b);
    PktOut &string(std::string_view s);
    // A non-negative magnitude (big-endian bytes) in the SSH-2 or SSH-1 form.
    PktOut &mpint(std::string_view magnitude);
    PktOut &mpint1(std::string_view magnitude);
    PktOut &name_list(const std::vector<std::string_view> &names);
    // A string whose contents are added in pieces: string_start writes the
    // length field, each string_append adds bytes and rewrites it.
    PktOut &string_start();
    PktOut &string_append(std::string_view b);

    // What follows (until the next mark) is a password, or session data, or
    // ordinary again.
    PktOut &mark(PktMark kind) {
        mark_ = kind;
        return *this;
    }

  private:
    // Makes room for `more` bytes, moving to a larger buffer (and wiping the
    // old one) when needed, so no copy of the packet is left behind in freed
    // memory.
    void room(size_t more);
    void added(size_t from);

    std::string body_;
    std::vector<PktRegion> regions_;
    PktMark mark_ = PktMark::Normal;
    size_t open_string_ = 0;  // offset of the open string's length field, 0 for none
};
