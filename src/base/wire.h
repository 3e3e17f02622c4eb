// The one bounded reader and writer of the binary encodings that come from
// outside: SSH packets (both versions), key blobs, agent messages, the
// local-shell relay's control stream.
//
// The reader never reads past its span. Every read that does not fit, or
// finds a malformed value, sets a sticky error and returns an empty or zero
// value; later reads return empty values too, so a parser can read a whole
// message and check ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class WireError {
    None,
    Truncated,   // a length or field runs past the end
    Malformed,   // a value that the encoding does not allow
};

class WireReader {
  public:
    explicit WireReader(std::span<const uint8_t> data) : p_(data.data()), n_(data.size()) {}
    explicit WireReader(std::string_view data)
        : p_(reinterpret_cast<const uint8_t *>(data.data())), n_(data.size()) {}

    uint8_t u8();
    bool boolean();  // any non-zero byte is true
    uint16_t u16();
    // Little-endian, for the local-shell relay's own messages.
    uint16_t u16_le();
    uint32_t u32();
    uint64_t u64();
    // Exactly n bytes.
    std::string_view bytes(size_t n);
    // A uint32 length and that many bytes.
    std::string_view string();
    // An SSH-2 multiple-precision integer: its magnitude, big-endian, without
    // leading zero bytes (empty for zero). Negative values are malformed.
    std::string_view mpint();
    // An SSH-1 multiple-precision integer: a uint16 bit count and the bytes
    // it needs; its magnitude as for mpint(). Bits above the count are
    // malformed.
    std::string_view mpint1();
    // A string of comma-separated names; empty names (",," or a leading or
    // trailing comma) are malformed, as are bytes outside printable ASCII.
    std::vector<std::string_view> name_list();
    // Everything not read yet.
    std::string_view rest();

    size_t remaining() const { return ok() ? n_ - pos_ : 0; }
    bool at_end() const { return ok() && pos_ == n_; }
    bool ok() const { return error_ == WireError::None; }
    WireError error() const { return error_; }
    size_t position() const { return pos_; }
    // Marks the message malformed from outside (a value the caller refuses).
    void fail(WireError e = WireError::Malformed) {
        if (error_ == WireError::None)
            error_ = e;
    }

  private:
    const uint8_t *take(size_t n);

    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
    WireError error_ = WireError::None;
};

// Appends to a byte string; the writer cannot fail.
class WireWriter {
  public:
    WireWriter() = default;
    explicit WireWriter(std::string &out) : out_(&out) {}

    WireWriter &u8(uint8_t v);
    WireWriter &boolean(bool v) { return u8(v ? 1 : 0); }
    WireWriter &u16(uint16_t v);
    WireWriter &u32(uint32_t v);
    WireWriter &u64(uint64_t v);
    WireWriter &bytes(std::string_view b);
    WireWriter &bytes(std::span<const uint8_t> b) {
        return bytes(std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
    }
    WireWriter &string(std::string_view s);
    // A non-negative magnitude (big-endian, leading zeros allowed) as an
    // SSH-2 mpint, or as an SSH-1 one with its bit count.
    WireWriter &mpint(std::string_view magnitude);
    WireWriter &mpint1(std::string_view magnitude);
    WireWriter &name_list(const std::vector<std::string_view> &names);

    std::string &data() { return *out_; }
    size_t size() const { return out_->size(); }

  private:
    std::string own_;
    std::string *out_ = &own_;
};
