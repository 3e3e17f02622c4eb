#include "ssh/packet.h"

#include <cassert>

#include "base/misc.h"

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
    size_t from = body_.size();
    body_ += char(v);
    added(from);
    return *this;
}

PktOut &PktOut::u32(uint32_t v) {
    size_t from = body_.size();
    WireWriter(body_).u32(v);
    added(from);
    return *this;
}

PktOut &PktOut::bytes(std::string_view b) {
    size_t from = body_.size();
    body_.append(b);
    added(from);
    return *this;
}

PktOut &PktOut::string(std::string_view s) {
    size_t from = body_.size();
    WireWriter(body_).string(s);
    added(from);
    return *this;
}

PktOut &PktOut::mpint(std::string_view magnitude) {
    size_t from = body_.size();
    WireWriter(body_).mpint(magnitude);
    added(from);
    return *this;
}

PktOut &PktOut::mpint1(std::string_view magnitude) {
    size_t from = body_.size();
    WireWriter(body_).mpint1(magnitude);
    added(from);
    return *this;
}

PktOut &PktOut::name_list(const std::vector<std::string_view> &names) {
    size_t from = body_.size();
    WireWriter(body_).name_list(names);
    added(from);
    return *this;
}

PktOut &PktOut::string_start() {
    open_string_ = body_.size();
    return u32(0);
}

PktOut &PktOut::string_append(std::string_view b) {
    assert(open_string_ != 0 && "string_append without string_start");
    bytes(b);
    put_uint32_be(&body_[open_string_], uint32_t(body_.size() - open_string_ - 4));
    return *this;
}
