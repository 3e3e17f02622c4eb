// The SSH-1 CRC compensation attack detector: crafted attacks are found,
// ordinary traffic passes, and wire lengths never reach an assertion.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/crc32.h"
#include "crypto/sshcrcda.h"
#include "cryptotest.h"

namespace {

std::mt19937 &rng() {
    static std::mt19937 r(4242);
    return r;
}

Bytes random_blocks(int n) {
    Bytes b(size_t(n) * 8);
    for (auto &x : b)
        x = uint8_t(rng()());
    return b;
}

// The CRC contribution of a block equal to the suspect at position k of n
// (position -1 stands for the chaining value): linear, so a set of
// positions whose contributions XOR to zero is a compensation pattern.
uint32_t contribution(int k, int n) {
    static const unsigned char one[4] = {1, 0, 0, 0}, zero[4] = {};
    uint32_t crc = 0;
    if (k == -1) {
        crc = crc32_extend(crc, one, 4);
        crc = crc32_extend(crc, zero, 4);
    }
    for (int j = 0; j < n; j++) {
        crc = crc32_extend(crc, j == k ? one : zero, 4);
        crc = crc32_extend(crc, zero, 4);
    }
    return crc;
}

// Positions from `from` .. n-1 whose contributions cancel, including
// `must` when it is not -2; found by elimination over GF(2), each basis
// vector kept under its leading bit together with the positions it sums.
std::vector<int> cancelling_positions(int n, int from, int must) {
    struct Row {
        uint32_t v = 0;
        std::vector<bool> set;
    };
    int span = n + 1;  // slot 0 is position -1
    std::vector<Row> basis(32);
    std::vector<bool> present(32, false);
    auto insert = [&](int k) -> std::vector<int> {
        Row r;
        r.v = contribution(k, n);
        r.set.assign(size_t(span), false);
        r.set[size_t(k + 1)] = true;
        for (int bit = 31; bit >= 0; bit--) {
            if (!(r.v >> bit & 1))
                continue;
            if (!present[size_t(bit)]) {
                basis[size_t(bit)] = r;
                present[size_t(bit)] = true;
                return {};
            }
            r.v ^= basis[size_t(bit)].v;
            for (int i = 0; i < span; i++)
                r.set[size_t(i)] = r.set[size_t(i)] != basis[size_t(bit)].set[size_t(i)];
        }
        std::vector<int> out;  // reduced to zero: a dependency
        for (int i = 0; i < span; i++)
            if (r.set[size_t(i)])
                out.push_back(i - 1);
        return out;
    };
    for (int k = from; k < n; k++) {
        if (k == must)
            continue;
        std::vector<int> dep = insert(k);
        if (!dep.empty() && must == -2)
            return dep;
    }
    return must == -2 ? std::vector<int>() : insert(must);
}

// The property itself, checked the slow way.
int reference_check(const Bytes &buf, const unsigned char *iv) {
    int n = int(buf.size() / 8);
    auto same = [](const unsigned char *a, const unsigned char *b) { return std::memcmp(a, b, 8) == 0; };
    for (int i = 0; i < n; i++) {
        const unsigned char *s = &buf[size_t(i) * 8];
        bool repeated = iv && same(s, iv);
        for (int j = 0; j < i && !repeated; j++)
            repeated = same(s, &buf[size_t(j) * 8]);
        if (!repeated)
            continue;
        uint32_t crc = 0;
        if (iv && same(s, iv))
            crc ^= contribution(-1, n);
        for (int j = 0; j < n; j++)
            if (same(s, &buf[size_t(j) * 8]))
                crc ^= contribution(j, n);
        if (crc == 0)
            return 1;
    }
    return 0;
}

struct Detector {
    CrcAttackDetector *d = crcda_make_context();
    ~Detector() { crcda_free_context(d); }
};

TEST(CrcAttack, CraftedCompensationIsFound) {
    Detector det;
    for (int n : {40, 300, 5000}) {
        std::vector<int> pos = cancelling_positions(n, n - 40, -2);
        ASSERT_GE(pos.size(), 2u);
        Bytes buf = random_blocks(n);
        Bytes s = random_blocks(1);
        for (int k : pos)
            std::memcpy(&buf[size_t(k) * 8], s.data(), 8);
        EXPECT_EQ(crc_attack_check(det.d, buf.data(), uint32_t(buf.size()), nullptr), 1) << n;
        EXPECT_EQ(reference_check(buf, nullptr), 1);
        // One block of the pattern changed: no longer an attack.
        buf[size_t(pos[0]) * 8] ^= 0x40;
        EXPECT_EQ(crc_attack_check(det.d, buf.data(), uint32_t(buf.size()), nullptr), 0) << n;
    }
}

TEST(CrcAttack, PatternThroughTheChainingValue) {
    Detector det;
    int n = 64;
    std::vector<int> pos = cancelling_positions(n, 0, -1);
    ASSERT_FALSE(pos.empty());
    ASSERT_NE(std::find(pos.begin(), pos.end(), -1), pos.end());
    Bytes buf = random_blocks(n), iv = random_blocks(1);
    for (int k : pos)
        if (k >= 0)
            std::memcpy(&buf[size_t(k) * 8], iv.data(), 8);
    EXPECT_EQ(crc_attack_check(det.d, buf.data(), uint32_t(buf.size()), iv.data()), 1);
    EXPECT_EQ(crc_attack_check(det.d, buf.data(), uint32_t(buf.size()), nullptr), 0);
}

TEST(CrcAttack, OrdinaryTrafficPasses) {
    Detector det;
    for (int round = 0; round < 300; round++) {
        int n = 1 + int(rng()() % (round < 200 ? 64 : 4000));
        Bytes buf = random_blocks(n), iv = random_blocks(1);
        // Now and then a repeated block (as a quirk of a peer might cause).
        if (n > 2 && round % 3 == 0)
            std::memcpy(&buf[8], &buf[0], 8);
        const unsigned char *ivp = round % 2 ? iv.data() : nullptr;
        int got = crc_attack_check(det.d, buf.data(), uint32_t(buf.size()), ivp);
        ASSERT_EQ(got, reference_check(buf, ivp)) << n;
        EXPECT_EQ(got, 0);
    }
}

TEST(CrcAttack, WireLengthsNeverAssert) {
    Detector det;
    Bytes big = random_blocks(SSH_MAXBLOCKS + 1);
    EXPECT_EQ(crc_attack_check(det.d, big.data(), uint32_t(big.size()), nullptr), 1);
    EXPECT_EQ(crc_attack_check(det.d, big.data(), 0xfffffff8u, nullptr), 1);
    EXPECT_EQ(crc_attack_check(det.d, big.data(), 13, nullptr), 1);
    // The largest allowed packet is checked normally.
    EXPECT_EQ(crc_attack_check(det.d, big.data(), uint32_t(SSH_MAXBLOCKS) * 8, nullptr), 0);
    EXPECT_EQ(crc_attack_check(det.d, big.data(), 0, nullptr), 0);
}

}  // namespace
