// Known answers for SHA-256 and SHA-384 (FIPS 180-4 examples) on every code
// path, and the hash descriptors over them.
#include <cstring>
#include <string>

#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "cryptotest.h"

namespace {

class Sha256Path : public CodePathTest {
  protected:
    void SetUp() override { select(cpu_has_shani()); }
};

const char *const TWO_BLOCKS_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char *const TWO_BLOCKS_896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                   "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST_P(Sha256Path, Fips180Vectors) {
    struct {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {TWO_BLOCKS_448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {TWO_BLOCKS_896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (auto &c : cases) {
        unsigned char d[32];
        sha256_once(c.msg.data(), c.msg.size(), d);
        EXPECT_EQ(tohex(d, 32), c.digest) << c.msg;
    }
    // A million 'a's fed in pieces that straddle block boundaries, so that
    // the block function sees both single blocks and long runs.
    SHA256Context ctx;
    sha256_init(&ctx);
    std::string chunk(4001, 'a');
    for (size_t left = 1000000, n = 1; left; n = n * 3 % 4001 + 1) {
        size_t take = std::min(left, n);
        sha256_add(&ctx, chunk.data(), take);
        left -= take;
    }
    unsigned char d[32];
    sha256_final(&ctx, d);
    EXPECT_EQ(tohex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Path, BothBlockFunctionsAgreeOnLongRuns) {
    if (GetParam() == CodePath::Portable)
        GTEST_SKIP() << "compares the two paths";
    Bytes data(64 * 50);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 131 + (i >> 7));
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8];
    std::memcpy(b, a, sizeof(a));
    sha256_blocks_portable(a, data.data(), 50);
    sha256_blocks_shani(b, data.data(), 50);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Path, ::testing::Values(CodePath::Portable, CodePath::Hardware),
                         code_path_name);

TEST(Sha384, Fips180Vectors) {
    unsigned char d[48];
    sha384_once("abc", 3, d);
    EXPECT_EQ(tohex(d, 48), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
                            "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    sha384_once(TWO_BLOCKS_896, std::strlen(TWO_BLOCKS_896), d);
    EXPECT_EQ(tohex(d, 48), "09330c33f71147e83d192fc782cd1b4753111b173b3b05d2"
                            "2fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
}

TEST(Sha2, HashDescriptors) {
    struct {
        const ssh_hash *h;
        int len;
        const char *text, *abc;
    } rows[] = {
        {&ssh_sha256, 32, "SHA-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {&ssh_sha384, 48, "SHA-384",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {&ssh_sha512, 64, "SHA-512",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (auto &r : rows) {
        EXPECT_EQ(r.h->hlen, r.len);
        EXPECT_STREQ(r.h->text_name, r.text);
        // A copy taken midway finishes independently of the original.
        void *h = r.h->create();
        r.h->add(h, "ab", 2);
        void *copy = r.h->copy(h);
        r.h->add(h, "c", 1);
        r.h->add(copy, "c", 1);
        unsigned char a[64], b[64];
        r.h->final(h, a);
        r.h->final(copy, b);
        EXPECT_EQ(tohex(a, size_t(r.len)), r.abc) << r.text;
        EXPECT_EQ(tohex(b, size_t(r.len)), r.abc) << r.text;
        void *unused = r.h->create();
        r.h->free(unused);
    }
}

}  // namespace
