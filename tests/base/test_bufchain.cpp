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
    std::string a(1000, 'a');
    bufchain_append(&bc, a.data(), 1000);
    void *p;
    int len;
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 512);
    std::string b(30, 'b');
    bufchain_append(&bc, b.data(), 30);
    EXPECT_EQ(bufchain_length(&bc), 1030);
    bufchain_drop(&bc, 512);
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 512);  // 488 + 24 filled the second granule
    bufchain_drop(&bc, 512);
    bufchain_head(&bc, &p, &len);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(contents(bc), "bbbbbb");
    bufchain_drop(&bc, 6);
    EXPECT_EQ(bc.head, nullptr);
    EXPECT_EQ(bc.last, nullptr);
    bufchain_append(&bc, "x", 0);
    EXPECT_EQ(bc.head, nullptr);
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
        for (int j = 0; j < n; j++)
            chunk[size_t(j)] = char('A' + (all.size() + size_t(j)) % 26);
        all += chunk;
        bufchain_append(&bc, chunk.data(), n);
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
