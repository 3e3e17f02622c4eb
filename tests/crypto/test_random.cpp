// The random pool: off until switched on, the mixing rules, the seed file
// read at the start and written at the end, and fresh material every run.
#include <cstring>
#include <string>

#include "crypto/sshrand.h"
#include "cryptotest.h"

namespace {

// Reproducible sources: the heavy noise is the seed file alone, no light noise.
void seed_only(noise_consumer consume) { seed_file_read(consume); }
void no_noise(noise_consumer) {}

class Pool : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_reset_for_tests();
        pool_set_sources_for_tests(seed_only, no_noise);
    }
    void TearDown() override {
        pool_set_sources_for_tests(nullptr, nullptr);
        pool_reset_for_tests();
    }
    static std::string bytes() { return std::string(reinterpret_cast<const char *>(pool_state().pool), POOL_SIZE); }
    ScopedSeedFile seed_;
};

TEST_F(Pool, NothingHappensBeforeItIsSwitchedOn) {
    seed_.write(std::string(600, 'S'));
    std::string before = bytes();
    pool_add_noise("some noise that fills more than one block of sixty-four bytes.......", 68);
    noise_event(1234);
    gather_periodic_noise();
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(pool_state().incomingpos, 0);
    EXPECT_FALSE(pool_state().active);
    pool_save_seed();
    EXPECT_EQ(seed_.contents(), std::string(600, 'S'));  // neither read nor rewritten
    EXPECT_DEATH(pool_byte(), "random pool read before pool_init");
}

TEST_F(Pool, SeedFileIsReadAtTheStartAndRewritten) {
    std::string seed(600, '\0');
    for (int i = 0; i < 600; i++)
        seed[size_t(i)] = char(i * 37 + 11);
    seed_.write(seed);
    pool_init();
    std::string first = bytes();
    std::string rewritten = seed_.contents();
    EXPECT_EQ(rewritten.size(), 600u);
    EXPECT_NE(rewritten, seed);

    // The same seed file gives the same pool (the sources here are the file
    // alone); another file gives another pool.
    seed_.write(seed);
    pool_init();
    EXPECT_EQ(bytes(), first);
    seed[0] ^= 1;
    seed_.write(seed);
    pool_init();
    EXPECT_NE(bytes(), first);

    // The seed written at the end is 600 fresh bytes, and the pool moves on.
    std::string at_start = seed_.contents();
    pool_save_seed();
    EXPECT_EQ(seed_.contents().size(), 600u);
    EXPECT_NE(seed_.contents(), at_start);
}

TEST_F(Pool, ReadingAndStirring) {
    pool_init();
    pool_stir();
    EXPECT_EQ(pool_state().position, 20);
    std::string pool = bytes();
    // After a stir, bytes 20 .. 1199 are handed out in order, then it stirs again.
    for (int i = 20; i < POOL_SIZE; i++)
        ASSERT_EQ(pool_byte(), uint8_t(pool[size_t(i)])) << i;
    int next = pool_byte();
    EXPECT_EQ(pool_state().position, 21);
    EXPECT_EQ(next, pool_state().pool[20]);
    EXPECT_NE(bytes(), pool);

    std::string saved = pool_save_data();
    EXPECT_EQ(saved.size(), size_t(POOL_SEED_LEN));
    EXPECT_EQ(pool_state().position, 20);
}

TEST_F(Pool, NoiseEntersTwentyBytesPerBlock) {
    pool_init();
    std::string before = bytes();
    int pos = pool_state().position;
    unsigned char noise[64];
    for (int i = 0; i < 64; i++)
        noise[i] = uint8_t(0xA0 + i);
    pool_add_noise(noise, 63);
    EXPECT_EQ(bytes(), before);  // nothing yet: waiting for a whole block
    EXPECT_EQ(pool_state().incomingpos, 63);
    pool_add_noise(noise + 63, 1);
    std::string after = bytes();
    int changed = 0;
    for (int i = 0; i < POOL_SIZE; i++)
        if (after[size_t(i)] != before[size_t(i)]) {
            changed++;
            EXPECT_GE(i, pos);
            EXPECT_LT(i, pos + 20);
            EXPECT_EQ(uint8_t(after[size_t(i)] ^ before[size_t(i)]), noise[i - pos]);  // the raw noise
        }
    EXPECT_EQ(changed, 20);
    EXPECT_EQ(pool_state().position, pos + 20);
    EXPECT_EQ(pool_state().incomingpos, 0);
}

TEST_F(Pool, BulkNoiseWrapsWithoutSkipping) {
    // Two runs that differ only in the bytes after the wrap: the difference
    // shows up, byte for byte, from position 0.
    std::string a(1500, 'x'), b = a;
    for (size_t i = 1200 - 20; i < 1500; i++)
        b[i] = char(a[i] ^ (i * 7));
    auto run = [](const std::string &data) {
        pool_init();
        pool_add_bulk_noise_at_position(data.data(), int(data.size()));
        return std::make_pair(bytes(), pool_state().position);
    };
    std::string base(600, '\1');
    seed_.write(base);
    auto ra = run(a);
    seed_.write(base);
    auto rb = run(b);
    EXPECT_EQ(ra.second, 20 + 1500 - 1200);
    EXPECT_EQ(rb.second, ra.second);
    for (int i = 0; i < ra.second; i++)
        EXPECT_EQ(uint8_t(ra.first[size_t(i)] ^ rb.first[size_t(i)]), uint8_t((1180 + i) * 7))
            << i;
    EXPECT_EQ(ra.first.substr(size_t(ra.second)), rb.first.substr(size_t(ra.second)));
}

TEST(PoolRuns, TwoRunsNeverShareKeyMaterial) {
    ScopedSeedFile seed;
    pool_reset_for_tests();
    pool_set_sources_for_tests(nullptr, nullptr);  // the real noise sources
    seed.write(std::string(600, 'z'));
    pool_init();
    unsigned char a[64], b[64], c[64];
    pool_bytes(a, 64);
    // A second run from the very same seed file still differs.
    seed.write(std::string(600, 'z'));
    pool_init();
    pool_bytes(b, 64);
    // And a third run from the file the second one left.
    pool_init();
    pool_bytes(c, 64);
    EXPECT_NE(tohex(a, 64), tohex(b, 64));
    EXPECT_NE(tohex(b, 64), tohex(c, 64));
    EXPECT_NE(tohex(a, 64), tohex(c, 64));
    pool_reset_for_tests();
}

}  // namespace
