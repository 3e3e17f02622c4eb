// Known answers for SHA-256 and SHA-384 (FIPS 180-4 examples) and for
// HMAC-SHA-256/512 (RFC 4231) on every code path, and the hash and MAC
// descriptors over them.
#include <cstring>
#include <string>

#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "cryptotest.h"

namespace {

// Tests written on this fixture run once for each value listed in the instantiation below. SetUp
// runs before each test body and hands select the result of the processor check, so the choice of
// path is made before any hashing starts.
class Sha256Path : public CodePathTest {
  protected:
    void SetUp() override { select(cpu_has_shani()); }
};

// 56 bytes, or 448 bits. The 0x80 byte and the 8-byte length bring it to 65, one more than a
// 64-byte block, so the padding spills into a second block.
const char *const TWO_BLOCKS_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits. SHA-384 adds a 0x80 byte and a 16-byte length, giving 129, just past its
// 128-byte block. For SHA-256 the padded message also fills two blocks, with data in both.
const char *const TWO_BLOCKS_896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                   "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST_P(Sha256Path, Fips180Vectors) {
    struct {
        // A std::string, so that size() gives the length to hash; the empty message then passes a
        // length of 0 and its digest comes from padding alone.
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
    // The sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1839 and so on. The remainder plus one
    // stays within 1 to 4001, so each pass makes progress and never reads beyond the 4001-byte
    // chunk; the min trims the last piece so the total is exactly a million.
    for (size_t left = 1000000, n = 1; left; n = n * 3 % 4001 + 1) {
        size_t take = std::min(left, n);
        sha256_add(&ctx, chunk.data(), take);
        left -= take;
    }
    unsigned char d[32];
    sha256_final(&ctx, d);
    EXPECT_EQ(tohex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, BothBlockFunctionsAgreeOnLongRuns) {
    // Calling the SHA-NI function on a processor without those instructions would crash the test
    // program, so the test is skipped first.
    if (!cpu_has_shani())
        GTEST_SKIP() << "processor lacks the SHA extensions";
    Bytes data(64 * 50);
    // 131 * i alone repeats every 256 bytes, which would make every fourth block identical. Adding
    // i >> 7 changes the pattern every two blocks, so a block read from the wrong offset is more
    // likely to show.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 131 + (i >> 7));
    // The starting state is arbitrary, since the block functions accept any eight words. Both
    // update their state in place, so b must be a copy of a taken before either runs.
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8];
    std::memcpy(b, a, sizeof(a));
    // The last argument counts 64-byte blocks, not bytes: 50 for the 3200 bytes of data.
    sha256_blocks_portable(a, data.data(), 50);
    sha256_blocks_shani(b, data.data(), 50);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
}

TEST_P(Sha256Path, HmacRfc4231) {
    // 131 bytes exceeds both the 64-byte block of SHA-256 and the 128-byte block of SHA-512.
    const std::string long_key(131, '\xaa');
    struct {
        Bytes key, data;
        // Expected MACs in hex; the string's length also decides how many bytes are compared.
        const char *sha256, *sha512;
    } cases[] = {
        {Bytes(20, 0x0b), bytes_of("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        // Case 5 is the truncated one: the RFC gives the first 16 bytes.
        {Bytes(20, 0x0c), bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6"},
        // Keys longer than either block size are hashed first.
        {bytes_of(long_key), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {bytes_of(long_key),
         bytes_of("This is a test using a larger than block-size key and a larger than block-size data. The key "
                  "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (auto &c : cases) {
        // Sized for the larger MAC, SHA-512's 64 bytes; the SHA-256 results use the first 32.
        unsigned char out[64];
        hmac_sha256_once(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        // Two hex digits make a byte: 64 digits compare all 32 bytes, while the 32 digits of case
        // 5 compare just the first 16.
        EXPECT_EQ(tohex(out, std::strlen(c.sha256) / 2), c.sha256);
        hmac_sha512_once(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(tohex(out, std::strlen(c.sha512) / 2), c.sha512);
        // A keyed context serves many MACs unchanged.
        HMACSHA256Context k;
        hmac_sha256_set_key(&k, c.key.data(), c.key.size());
        hmac_sha256_mac(&k, c.data.data(), c.data.size(), out);
        // The second result overwrites the first and is the one checked, so a context changed by
        // its first MAC would fail here.
        hmac_sha256_mac(&k, c.data.data(), c.data.size(), out);
        EXPECT_EQ(tohex(out, std::strlen(c.sha256) / 2), c.sha256);
        hmac_sha256_wipe(&k);
    }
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
        // Both contexts share "ab" and then each receives its own "c". If the copy shared state
        // with the original, one "c" would leak into the other and the digests would not be that
        // of "abc".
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
        // This context is given up without a digest, so it goes to free; h and copy above end with
        // final instead.
        r.h->free(unused);
    }
}

TEST(Sha2, MacDescriptors) {
    struct {
        const ssh_mac *m;
        const char *name;
        int len, keylen;
        bool etm;
        // For an encrypt-then-MAC row, the plain MAC whose functions it must share; null skips
        // that check.
        const ssh_mac *same_ops;
    } rows[] = {
        {&ssh_hmac_sha256, "hmac-sha2-256", 32, 32, false, nullptr},
        {&ssh_hmac_sha512, "hmac-sha2-512", 64, 64, false, nullptr},
        {&ssh_hmac_sha256_etm, "hmac-sha2-256-etm@openssh.com", 32, 32, true, &ssh_hmac_sha256},
        {&ssh_hmac_sha512_etm, "hmac-sha2-512-etm@openssh.com", 64, 64, true, &ssh_hmac_sha512},
        {&ssh_hmac_sha1_etm, "hmac-sha1-etm@openssh.com", 20, 20, true, &ssh_hmac_sha1},
        {&ssh_hmac_sha1, "hmac-sha1", 20, 20, false, nullptr},
        {&ssh_hmac_sha1_buggy, "hmac-sha1", 20, 20, false, nullptr},
        {&ssh_hmac_md5, "hmac-md5", 16, 16, false, nullptr},
        {&ssh_mac_none, "none", 0, 0, false, nullptr},
    };
    for (auto &r : rows) {
        EXPECT_STREQ(r.m->name, r.name);
        EXPECT_EQ(r.m->len, r.len) << r.name;
        EXPECT_EQ(r.m->keylen, r.keylen) << r.name;
        EXPECT_EQ(r.m->etm, r.etm) << r.name;
        // This entry has the same name as ssh_hmac_sha1, and a lookup by name can return just one
        // of them; the ssh_hmac_sha1 row requires it to be the normal one.
        if (r.m != &ssh_hmac_sha1_buggy) {
            EXPECT_EQ(ssh_mac_by_name(r.name), r.m);
        }
        // Encrypt-then-MAC differs only in where the packet layer applies it.
        if (r.same_ops) {
            EXPECT_EQ(r.m->generate, r.same_ops->generate) << r.name;
            EXPECT_EQ(r.m->set_key, r.same_ops->set_key) << r.name;
        }
    }
    EXPECT_EQ(ssh_mac_by_name("hmac-sha2-384"), nullptr);

    // generate and verify: over the sequence number and the packet, the MAC
    // written after the packet (RFC 4231 case 2 with the first four packet
    // bytes standing in for the sequence number).
    unsigned char key[64] = {};
    // set_key takes no length, so the buffer has the full 64-byte key size. HMAC pads short keys
    // with zeros up to the block size, so "Jefe" followed by zeros gives the same MAC as the
    // 4-byte key of the RFC.
    std::memcpy(key, "Jefe", 4);
    Bytes pkt = bytes_of("what do ya want for nothing?");
    // Reads "what" as 0x77686174. It must be read before the erase; feeding it back as four
    // big-endian bytes ahead of the packet rebuilds the RFC message.
    unsigned long seq = get_uint32_be(pkt.data());
    pkt.erase(pkt.begin(), pkt.begin() + 4);
    // The 28-byte message less 4 leaves n = 24, taken before the resize so that it counts packet
    // bytes alone; the MAC then occupies offsets 24 to 87.
    size_t n = pkt.size();
    pkt.resize(n + 64);
    void *ctx = ssh_hmac_sha512.create();
    ssh_hmac_sha512.set_key(ctx, key);
    ssh_hmac_sha512.generate(ctx, pkt.data(), int(n), seq);
    EXPECT_EQ(tohex(pkt.data() + n, 64), "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
                                         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    EXPECT_EQ(ssh_hmac_sha512.verify(ctx, pkt.data(), int(n), seq), 1);
    // Flips one bit in the very last MAC byte, so a comparison that stopped short of 64 bytes
    // would still accept it and fail the test.
    pkt[n + 63] ^= 0x80;
    EXPECT_EQ(ssh_hmac_sha512.verify(ctx, pkt.data(), int(n), seq), 0);
    ssh_hmac_sha512.free(ctx);
}

}  // namespace
