// Feeding a byte stream to a hash's compression function, which takes whole
// blocks only: a partial block waits in the context until it fills.
#pragma once

#include <cstddef>
#include <cstring>

// blocks(pointer, count) compresses count whole blocks starting at pointer.
template <size_t BlockSize, typename Blocks>
void hash_feed(unsigned char (&block)[BlockSize], unsigned &fill, const void *data, size_t len,
               Blocks &&blocks) {
    static_assert((BlockSize & (BlockSize - 1)) == 0, "block sizes are powers of two");
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (fill) {
        size_t take = BlockSize - fill;
        if (take > len)
            take = len;
        std::memcpy(block + fill, p, take);
        fill += unsigned(take);
        p += take;
        len -= take;
        if (fill < BlockSize)
            return;
        blocks(block, size_t(1));
        fill = 0;
    }
    if (len >= BlockSize) {
        blocks(p, len / BlockSize);
        p += len & ~(BlockSize - 1);
        len &= BlockSize - 1;
    }
    if (len)
        std::memcpy(block, p, len);
    fill = unsigned(len);
}
