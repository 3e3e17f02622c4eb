#include "ssh/channels.h"

namespace {

// Dropped bytes are given back once they are most of the buffer, so that a
// long paste does not copy the rest after every packet.
constexpr size_t COMPACT_AT = 64 * 1024;

}  // namespace

void ChannelOutput::drop(size_t n) {
    head_ += n < size() ? n : size();
    if (head_ == buf_.size()) {
        clear();
    } else if (head_ >= COMPACT_AT && head_ * 2 >= buf_.size()) {
        buf_.erase(0, head_);
        head_ = 0;
    }
}

SshChannel &ChannelTable::add(ChannelKind kind, std::unique_ptr<ChannelUser> user) {
    // The map is in id order: the first gap from FIRST_ID up is free.
    uint32_t id = FIRST_ID;
    for (auto it = map_.lower_bound(FIRST_ID); it != map_.end() && it->first == id; ++it)
        id++;
    auto c = std::make_unique<SshChannel>();
    c->local_id = id;
    c->kind = kind;
    c->user = std::move(user);
    SshChannel &ref = *c;
    map_.emplace(id, std::move(c));
    return ref;
}

SshChannel *ChannelTable::find(uint32_t local_id) const {
    auto it = map_.find(local_id);
    return it == map_.end() ? nullptr : it->second.get();
}

void ChannelTable::remove(uint32_t local_id) { map_.erase(local_id); }
