/*
 * Builds outgoing packets in one string, with the type byte at offset 0 and the payload behind it.
 * Each append method makes room first, writes its bytes, then calls added, which records them as a
 * region if a mark is set. Making room first matters: the string must not reallocate by itself, as
 * that would free the old buffer unwiped.
 */
#include "ssh/packet.h"

#include <algorithm>
#include <cassert>

#include "base/misc.h"

PktOut::~PktOut() { mem_wipe(body_.data(), body_.size()); }

PktOut &PktOut::operator=(const PktOut &other) {
    if (this != &other) {
        reset(0);
        room(other.body_.size());
        body_.assign(other.body_);
        regions_ = other.regions_;
        mark_ = other.mark_;
        open_string_ = other.open_string_;
    }
    return *this;
}

PktOut &PktOut::operator=(PktOut &&other) noexcept {
    if (this != &other) {
        mem_wipe(body_.data(), body_.size());
        body_ = std::move(other.body_);
        regions_ = std::move(other.regions_);
        mark_ = other.mark_;
        open_string_ = other.open_string_;
    }
    return *this;
}

void PktOut::room(size_t more) {
    if (body_.capacity() - body_.size() >= more)
        return;
    // Doubling keeps repeated appends cheap. The old bytes are wiped before the swap, because
    // bigger then frees that buffer on return.
    std::string bigger;
    bigger.reserve(std::max(body_.capacity() * 2, body_.size() + more));
    bigger.assign(body_);
    mem_wipe(body_.data(), body_.size());
    body_.swap(bigger);
}

void PktOut::reset(uint8_t type) {
    mem_wipe(body_.data(), body_.size());  // it may have held a password
    body_.assign(1, char(type));
    regions_.clear();
    mark_ = PktMark::Normal;
    open_string_ = 0;
}

void PktOut::added(size_t from) {
    if (mark_ == PktMark::Normal || from == body_.size())
        return;
    // Regions count from the payload, hence the minus one for the type byte. A marked 3-byte
    // string right after the type has offset 0 and length 7, its length field included; a marked
    // byte after it joins that region, making 8.
    size_t off = from - 1, len = body_.size() - from;
    if (!regions_.empty()) {
        PktRegion &last = regions_.back();
        if (last.kind == mark_ && last.offset + last.length == off) {
            last.length += len;
            return;
        }
    }
    regions_.push_back({off, len, mark_});
}

PktOut &PktOut::u8(uint8_t v) {
    room(1);
    size_t from = body_.size();
    body_ += char(v);
    added(from);
    return *this;
}

PktOut &PktOut::u32(uint32_t v) {
    room(4);
    size_t from = body_.size();
    WireWriter(body_).u32(v);
    added(from);
    return *this;
}

PktOut &PktOut::bytes(std::string_view b) {
    room(b.size());
    size_t from = body_.size();
    body_.append(b);
    added(from);
    return *this;
}

PktOut &PktOut::string(std::string_view s) {
    room(4 + s.size());
    size_t from = body_.size();
    WireWriter(body_).string(s);
    added(from);
    return *this;
}

PktOut &PktOut::mpint(std::string_view magnitude) {
    room(5 + magnitude.size());
    size_t from = body_.size();
    WireWriter(body_).mpint(magnitude);
    added(from);
    return *this;
}

PktOut &PktOut::mpint1(std::string_view magnitude) {
    room(2 + magnitude.size());
    size_t from = body_.size();
    WireWriter(body_).mpint1(magnitude);
    added(from);
    return *this;
}

PktOut &PktOut::name_list(const std::vector<std::string_view> &names) {
    size_t need = 4;
    for (std::string_view n : names)
        need += n.size() + 1;
    room(need);
    size_t from = body_.size();
    WireWriter(body_).name_list(names);
    added(from);
    return *this;
}

PktOut &PktOut::string_start() {
    // Kept as an offset, since later appends may move the buffer.
    open_string_ = body_.size();
    return u32(0);
}

PktOut &PktOut::string_append(std::string_view b) {
    assert(open_string_ != 0 && "string_append without string_start");
    bytes(b);
    // With the field at offset 1 and 5 bytes added, the size is 10 and the length 10 - 1 - 4 = 5.
    put_uint32_be(&body_[open_string_], uint32_t(body_.size() - open_string_ - 4));
    return *this;
}
