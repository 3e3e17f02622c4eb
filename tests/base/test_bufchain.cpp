/*
 * Checks the byte queue through its public calls: how appends are split into granules, that bytes
 * leave in the order they came, that a move takes the content along, and that dropping too much
 * dies. The tests append, look at the front through bufchain_head or a copy, then drop. Copying
 * out consumes nothing, so a separate drop has to follow it.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/bufchain.h"

namespace {

std::string contents(const bufchain &bc) {
    std::string s(size_t(bufchain_length(&bc)), '\0');
    bufchain_copy_out(&bc, s.data(), int(s.size()));
    return s;
}

TEST(Bufchain, GranuleBoundaries) {
    bufchain bc;
    void *p;
    int len;
    // Small appends share 512-byte granules.
    std::string a(500, 'a');
    bufchain_append(&bc, a.data(), 500);
    bufchain_append(&bc, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 30);
    EXPECT_EQ(bufchain_length(&bc), 530);
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 512);  // 500 + 12 filled the first granule
    bufchain_drop(&bc, 512);
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 18);
    EXPECT_EQ(contents(bc), std::string(18, 'b'));
    bufchain_drop(&bc, 18);
    EXPECT_EQ(bc.head, nullptr);
    EXPECT_EQ(bc.last, nullptr);
    // An empty append must not create a granule, since a null head is how the emptied queue shows.
    bufchain_append(&bc, "x", 0);
    EXPECT_EQ(bc.head, nullptr);
    // A large append is one piece, up to the largest granule: a socket sends
    // it in one call.
    std::string big(200 * 1024, 'c');
    bufchain_append(&bc, big.data(), int(big.size()));
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, BUFFER_GRANULE_MAX);
    // One drop may span several granules; the shorter remainder then becomes the head piece.
    bufchain_drop(&bc, BUFFER_GRANULE_MAX * 3);
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 200 * 1024 - 3 * BUFFER_GRANULE_MAX);
    EXPECT_EQ(contents(bc), std::string(size_t(len), 'c'));
}

TEST(Bufchain, OrderAcrossManyAppendsAndDrops) {
    bufchain bc;
    std::string expect;
    unsigned seed = 7;
    size_t consumed = 0;
    std::string all;
    for (int i = 0; i < 2000; i++) {
        seed = seed * 1103515245 + 12345;
        int n = int(seed >> 16) % 1500;
        std::string chunk(size_t(n), '\0');
        // Each letter follows from its position in the whole stream, so lost or swapped bytes show
        // up.
        for (int j = 0; j < n; j++)
            chunk[size_t(j)] = char('A' + (all.size() + size_t(j)) % 26);
        all += chunk;
        bufchain_append(&bc, chunk.data(), n);
        // The shift keeps the int non-negative; the + 1 avoids a modulo by zero and lets a drop
        // empty the queue.
        int drop = int(seed >> 8) % (bufchain_length(&bc) + 1);
        std::string front(size_t(drop), '\0');
        bufchain_copy_out(&bc, front.data(), drop);
        ASSERT_EQ(front, all.substr(consumed, size_t(drop)));
        bufchain_drop(&bc, drop);
        consumed += size_t(drop);
        ASSERT_EQ(size_t(bufchain_length(&bc)), all.size() - consumed);
    }
    EXPECT_EQ(contents(bc), all.substr(consumed));
    bufchain moved(std::move(bc));
    EXPECT_EQ(bufchain_length(&bc), 0);
    EXPECT_EQ(contents(moved), all.substr(consumed));
}

TEST(BufchainDeathTest, DropMoreThanHeld) {
    bufchain bc;
    bufchain_append(&bc, "abc", 3);
    EXPECT_DEATH(bufchain_drop(&bc, 4), "buffersize >= len");
}

}  // namespace
