/*
 * Holds a first-in, first-out byte queue as a singly linked list of heap blocks: appends fill the
 * spare room of the last block and then link new ones, while reads and drops work from the head. A
 * consumer takes the first run from bufchain_head, uses it, then calls bufchain_drop, which frees
 * used-up blocks and so ends the life of pointers into them. Between calls buffersize equals the
 * sum of write_end - read_pos over the list, and head and last are null together.
 */
#include "base/bufchain.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "base/misc.h"

// The bytes follow the header; a granule holds at least BUFFER_GRANULE and,
// for a large append, up to BUFFER_GRANULE_MAX, so that a sender hands one
// large piece to each system call rather than many small ones.
struct bufchain_granule {
    bufchain_granule *next;
    // Live bytes run from read_pos up to, not including, write_end. Between calls read_pos <
    // write_end <= capacity; capacity counts the payload without the header.
    int read_pos, write_end, capacity;
    char *data() { return reinterpret_cast<char *>(this + 1); }
    const char *data() const { return reinterpret_cast<const char *>(this + 1); }
};

// The source is left as a valid empty chain, so its destructor frees nothing that now belongs
// here.
bufchain::bufchain(bufchain &&other) noexcept
    : head(std::exchange(other.head, nullptr)), last(std::exchange(other.last, nullptr)),
      buffersize(std::exchange(other.buffersize, 0)) {}

bufchain &bufchain::operator=(bufchain &&other) noexcept {
    if (this != &other) {
        bufchain_discard_all(this);
        head = std::exchange(other.head, nullptr);
        last = std::exchange(other.last, nullptr);
        buffersize = std::exchange(other.buffersize, 0);
    }
    return *this;
}

bufchain::~bufchain() { bufchain_discard_all(this); }

// Forgets the old pointers without freeing them, so the chain must own no granules;
// bufchain_discard_all is the call that empties one.
void bufchain_start(bufchain *ch) {
    ch->head = ch->last = nullptr;
    ch->buffersize = 0;
}

int bufchain_length(const bufchain *ch) { return ch->buffersize; }

void bufchain_append(bufchain *ch, const void *data, int len) {
    const char *src = static_cast<const char *>(data);
    if (len <= 0)
        return;
    ch->buffersize += len;
    if (ch->last && ch->last->write_end < ch->last->capacity) {
        int room = ch->last->capacity - ch->last->write_end;
        int n = len < room ? len : room;
        std::memcpy(ch->last->data() + ch->last->write_end, src, n);
        ch->last->write_end += n;
        src += n;
        len -= n;
    }
    while (len > 0) {
        // With no spare room at the tail, 10 bytes get a 512-byte granule with 502 left over,
        // while 100000 bytes become two full granules of 65536 and 34464.
        int capacity = len < BUFFER_GRANULE ? BUFFER_GRANULE : len < BUFFER_GRANULE_MAX ? len : BUFFER_GRANULE_MAX;
        int n = len < capacity ? len : capacity;
        auto *g = static_cast<bufchain_granule *>(mem_new(1, sizeof(bufchain_granule) + size_t(capacity)));
        g->next = nullptr;
        g->read_pos = 0;
        g->write_end = n;
        g->capacity = capacity;
        std::memcpy(g->data(), src, n);
        if (ch->last)
            ch->last->next = g;
        else
            ch->head = g;
        ch->last = g;
        src += n;
        len -= n;
    }
}

void bufchain_head(const bufchain *ch, void **data, int *len) {
    assert(ch->head);
    *data = ch->head->data() + ch->head->read_pos;
    *len = ch->head->write_end - ch->head->read_pos;
}

void bufchain_drop(bufchain *ch, int len) {
    assert(ch->buffersize >= len);
    while (len > 0) {
        assert(ch->head != nullptr);
        bufchain_granule *g = ch->head;
        int live = g->write_end - g->read_pos;
        // Equality frees the granule too, so bufchain_head is not left with an empty run at the
        // front. Dropping 600 from a first granule of 512 frees it and moves read_pos of the next
        // by 88.
        if (len >= live) {
            ch->head = g->next;
            // Otherwise the next append would look for room in the freed granule.
            if (!ch->head)
                ch->last = nullptr;
            mem_free(g);
            ch->buffersize -= live;
            len -= live;
        } else {
            g->read_pos += len;
            ch->buffersize -= len;
            len = 0;
        }
    }
}

// Copies across granule boundaries but consumes nothing; a matching bufchain_drop removes the
// bytes.
void bufchain_copy_out(const bufchain *ch, void *data, int len) {
    assert(ch->buffersize >= len);
    char *dst = static_cast<char *>(data);
    const bufchain_granule *g = ch->head;
    while (len > 0) {
        assert(g != nullptr);
        int live = g->write_end - g->read_pos;
        int n = len < live ? len : live;
        std::memcpy(dst, g->data() + g->read_pos, n);
        dst += n;
        len -= n;
        g = g->next;
    }
}

void bufchain_discard_all(bufchain *ch) {
    while (ch->head) {
        bufchain_granule *g = ch->head;
        ch->head = g->next;
        mem_free(g);
    }
    ch->last = nullptr;
    ch->buffersize = 0;
}
