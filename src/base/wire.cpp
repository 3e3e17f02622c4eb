/*
 * Decodes and encodes binary fields, multi-byte numbers being big-endian except in u16_le(). On
 * the reading side every field goes through take(), the one place that advances pos_, and the
 * composite reads are built from the simpler ones. The views returned point into the caller's
 * buffer, so that buffer must outlive them. On the writing side each call appends to the string
 * behind out_ and returns the writer, so calls can be chained.
 */
#include "base/wire.h"

namespace {
std::string_view as_view(const uint8_t *p, size_t n) {
    return std::string_view(reinterpret_cast<const char *>(p), n);
}

std::string_view strip_zeros(std::string_view m) {
    size_t i = 0;
    while (i < m.size() && m[i] == '\0')
        i++;
    return m.substr(i);
}

// Counts significant bits: whole bytes below the top one, plus the bits of the top byte. The bytes
// 01 00 give 8 + 1 = 9.
int bit_length(std::string_view m) {
    m = strip_zeros(m);
    if (m.empty())
        return 0;
    int bits = int(m.size() - 1) * 8;
    for (unsigned top = uint8_t(m[0]); top; top >>= 1)
        bits++;
    return bits;
}
}  // namespace

const uint8_t *WireReader::take(size_t n) {
    if (error_ != WireError::None)
        return nullptr;
    // pos_ never exceeds n_, so this subtraction cannot wrap, whereas pos_ + n could for a huge n.
    if (n > n_ - pos_) {
        error_ = WireError::Truncated;
        return nullptr;
    }
    const uint8_t *p = p_ + pos_;
    pos_ += n;
    return p;
}

uint8_t WireReader::u8() {
    const uint8_t *p = take(1);
    return p ? p[0] : 0;
}

bool WireReader::boolean() { return u8() != 0; }

uint16_t WireReader::u16() {
    const uint8_t *p = take(2);
    return p ? uint16_t(p[0] << 8 | p[1]) : 0;
}

uint16_t WireReader::u16_le() {
    const uint8_t *p = take(2);
    return p ? uint16_t(p[0] | p[1] << 8) : 0;
}

uint32_t WireReader::u32() {
    const uint8_t *p = take(4);
    return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
}

uint64_t WireReader::u64() {
    uint64_t hi = u32();
    uint64_t lo = u32();
    // If only the first half fitted, this returns zero rather than half a number.
    return ok() ? hi << 32 | lo : 0;
}

std::string_view WireReader::bytes(size_t n) {
    const uint8_t *p = take(n);
    return p ? as_view(p, n) : std::string_view();
}

std::string_view WireReader::string() {
    uint32_t n = u32();
    return ok() ? bytes(n) : std::string_view();
}

std::string_view WireReader::mpint() {
    std::string_view s = string();
    if (!ok())
        return {};
    // A set top bit means a negative number in two's complement.
    if (!s.empty() && (uint8_t(s[0]) & 0x80)) {
        fail();
        return {};
    }
    return strip_zeros(s);
}

std::string_view WireReader::mpint1() {
    uint16_t bits = u16();
    // Rounds the bit count up to whole bytes: 9 bits take 2 bytes. A first byte of 03 would then
    // make 10 bits and be refused below.
    std::string_view s = bytes((size_t(bits) + 7) / 8);
    if (!ok())
        return {};
    if (bit_length(s) > bits) {
        fail();
        return {};
    }
    return strip_zeros(s);
}

std::vector<std::string_view> WireReader::name_list() {
    std::string_view s = string();
    std::vector<std::string_view> names;
    if (!ok() || s.empty())
        return names;
    size_t start = 0;
    // Runs one step past the last character so that the final name is closed by the same branch as
    // the others. For "a," the step at i = 2 finds start = 2, an empty name, and fails.
    for (size_t i = 0; i <= s.size(); i++) {
        if (i == s.size() || s[i] == ',') {
            if (i == start) {
                fail();
                return {};
            }
            names.push_back(s.substr(start, i - start));
            start = i + 1;
        } else if (uint8_t(s[i]) <= 0x20 || uint8_t(s[i]) >= 0x7F) {
            fail();
            return {};
        }
    }
    return names;
}

std::string_view WireReader::rest() {
    if (!ok())
        return {};
    return bytes(n_ - pos_);
}

WireWriter &WireWriter::u8(uint8_t v) {
    out_->push_back(char(v));
    return *this;
}

WireWriter &WireWriter::u16(uint16_t v) {
    char b[2] = {char(v >> 8), char(v)};
    out_->append(b, 2);
    return *this;
}

WireWriter &WireWriter::u32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out_->append(b, 4);
    return *this;
}

WireWriter &WireWriter::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
}

WireWriter &WireWriter::bytes(std::string_view b) {
    out_->append(b);
    return *this;
}

WireWriter &WireWriter::string(std::string_view s) {
    u32(uint32_t(s.size()));
    return bytes(s);
}

WireWriter &WireWriter::mpint(std::string_view magnitude) {
    magnitude = strip_zeros(magnitude);
    // A leading zero byte keeps a magnitude with its top bit set positive: 80 is written as length
    // 2, then 00 80. Zero becomes length 0 with no bytes.
    bool pad = !magnitude.empty() && (uint8_t(magnitude[0]) & 0x80);
    u32(uint32_t(magnitude.size() + (pad ? 1 : 0)));
    if (pad)
        u8(0);
    return bytes(magnitude);
}

WireWriter &WireWriter::mpint1(std::string_view magnitude) {
    magnitude = strip_zeros(magnitude);
    u16(uint16_t(bit_length(magnitude)));
    return bytes(magnitude);
}

WireWriter &WireWriter::name_list(const std::vector<std::string_view> &names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); i++) {
        if (i)
            joined += ',';
        joined.append(names[i]);
    }
    return string(joined);
}
