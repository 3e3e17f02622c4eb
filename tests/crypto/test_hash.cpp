// Known answers for MD5 (RFC 1321), SHA-1 (FIPS 180), and HMAC (RFC 2202),
// on every code path.
#include <cstring>
#include <string>

#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "cryptotest.h"

namespace {

// Checks MD5, SHA-1 and HMAC output against published digests, comparing them as lower-case hex
// text. Tests built on Sha1Path run once for each CodePath value in the instantiation, and SetUp
// passes the CPU check to select before the body hashes anything. The MD5 suite and the
// crypto_equal test are plain tests and run once. The HMAC test walks a table whose rows may leave
// out one of the two hashes.
class Sha1Path : public CodePathTest {
  protected:
    void SetUp() override { select(cpu_has_shani()); }
};

TEST(Md5, Rfc1321Suite) {
    struct {
        const char *msg, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &c : cases) {
        unsigned char d[16];
        // The 62-character message has no room left in its 64-byte block for the 0x80 byte and the
        // 8-byte length, so its padding spills into a second block. The 80-character one fills a
        // block and leaves 16 bytes over.
        md5_once(c.msg, std::strlen(c.msg), d);
        EXPECT_EQ(tohex(d, 16), c.digest) << c.msg;
    }
}

TEST_P(Sha1Path, Fips180Vectors) {
    unsigned char d[20];
    sha1_once("abc", 3, d);
    EXPECT_EQ(tohex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This message is 56 bytes long, and 56 + 1 + 8 = 65 exceeds a 64-byte block, so the padding
    // needs a second block.
    const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    sha1_once(two, std::strlen(two), d);
    EXPECT_EQ(tohex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million 'a's fed in pieces that straddle block boundaries.
    SHA1Context ctx;
    sha1_init(&ctx);
    // 997 is not a multiple of 64: the first piece fills 15 blocks and leaves 37 bytes buffered
    // for the next call. In all there are 1003 full pieces and a last one of 9 bytes.
    std::string chunk(997, 'a');
    size_t left = 1000000;
    while (left) {
        size_t n = left < chunk.size() ? left : chunk.size();
        sha1_add(&ctx, chunk.data(), n);
        left -= n;
    }
    sha1_final(&ctx, d);
    EXPECT_EQ(tohex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1Path, CompressTakesWordsAsNumbers) {
    // The padded block of "abc" given as words gives the standard digest.
    uint32_t w[16] = {0x61626380};
    // The last word holds the message length in bits, 3 * 8 = 24. The first word is "abc" followed
    // by the 0x80 padding byte.
    w[15] = 24;
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    sha1_compress(h, w);
    // The first and last state words are the two ends of the digest expected for "abc" above,
    // a9993e36 and 9cd0d89d.
    EXPECT_EQ(h[0], 0xa9993e36u);
    EXPECT_EQ(h[4], 0x9cd0d89du);
}

// A null md5 or sha1 means the row has no expected value for that hash, and the test skips it.
// Rows come in such pairs where the key length follows the digest length, 16 bytes for MD5 and 20
// for SHA-1.
struct HmacCase {
    Bytes key, data;
    const char *md5, *sha1;
};

std::vector<HmacCase> rfc2202_cases() {
    return {
        {Bytes(16, 0x0b), bytes_of("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {Bytes(20, 0x0b), bytes_of("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(16, 0x0c), bytes_of("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c", nullptr},
        {Bytes(20, 0x0c), bytes_of("Test With Truncation"), nullptr, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

TEST_P(Sha1Path, HmacRfc2202) {
    for (auto &c : rfc2202_cases()) {
        // Sized for SHA-1; the MD5 checks read only the first 16 bytes.
        unsigned char out[20];
        if (c.md5) {
            hmac_md5_simple(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
            EXPECT_EQ(tohex(out, 16), c.md5);
            HMACMD5Context ctx;
            hmac_md5_set_key(&ctx, c.key.data(), c.key.size());
            hmac_md5_once(&ctx, c.data.data(), c.data.size(), out);
            hmac_md5_once(&ctx, c.data.data(), c.data.size(), out);  // the context is reusable
            EXPECT_EQ(tohex(out, 16), c.md5);
        }
        if (c.sha1) {
            hmac_sha1_once(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
            EXPECT_EQ(tohex(out, 20), c.sha1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Path, ::testing::Values(CodePath::Portable, CodePath::Hardware),
                         code_path_name);

TEST(CryptoEqual, ComparesEveryByte) {
    unsigned char a[20] = {}, b[20] = {};
    EXPECT_TRUE(crypto_equal(a, b, 20));
    b[19] = 1;
    EXPECT_FALSE(crypto_equal(a, b, 20));
    // The buffers differ only in byte 19, so a length of 19 must stop just short of it.
    EXPECT_TRUE(crypto_equal(a, b, 19));
}

}  // namespace
