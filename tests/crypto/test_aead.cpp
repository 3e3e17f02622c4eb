// Known answers for the authenticated ciphers and their primitives on every
// code path: AES-GCM (the test cases of McGrew and Viega's GCM paper as
// submitted to NIST, with and without additional data), ChaCha20 and
// Poly1305 (RFC 8439, with the appendix's reduction edge cases), RFC 8439's
// AEAD built from the two, and the SSH descriptors' packet contract
// (OpenSSH's chacha20-poly1305 construction).
#include <cstring>
#include <string>

#include "crypto/aesgcm.h"
#include "crypto/chacha20.h"
#include "crypto/ghash.h"
#include "crypto/poly1305.h"
#include "crypto/sha256.h"
#include "crypto/sshalgs.h"
#include "cryptotest.h"

namespace {

// Runs each GCM test on both code paths. The hardware run needs AES-NI for the cipher and
// PCLMULQDQ for the hash; lacking either, the skip raised during SetUp keeps the test body from
// running.
class GcmPath : public CodePathTest {
  protected:
    void SetUp() override { select(cpu_has_aesni() && cpu_has_pclmul()); }
};
class ChaChaPath : public CodePathTest {
  protected:
    // SSSE3 is the least the vector code needs; the wider instruction sets are compared one by one
    // in VectorBlocksMatchPortableBlocks.
    void SetUp() override { select(cpu_has_ssse3()); }
};

// All fields are hex text. ct is as long as pt, since GCM adds no padding, and the tag is a full
// 16 bytes.
struct GcmCase {
    const char *key, *iv, *pt, *aad, *ct, *tag;
};

// The length of the key text picks the AES size: 32 digits for AES-128, 64 for AES-256.
const GcmCase GCM_CASES[] = {
    // 1, 2: zero key, empty and one-block text.
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    // 3: four blocks, no additional data.
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    // 4: a partial last block and 20 bytes of additional data.
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    // 14, 16: the same with AES-256.
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST_P(GcmPath, McGrewViegaTestCases) {
    for (auto &c : GCM_CASES) {
        Bytes key = unhex(c.key), iv = unhex(c.iv), text = unhex(c.pt), aad = unhex(c.aad);
        AESGCMContext *ctx = aesgcm_make_context();
        aesgcm_set_key(ctx, key.data(), int(key.size()));
        unsigned char tag[16];
        // Works in place: text goes in as plaintext and comes out as ciphertext, and the
        // decryption below turns it back.
        aesgcm_encrypt(ctx, iv.data(), aad.data(), aad.size(), text.data(), text.size(), tag);
        EXPECT_EQ(tohex(text), c.ct) << c.key;
        EXPECT_EQ(tohex(tag, 16), c.tag) << c.key;
        EXPECT_TRUE(aesgcm_decrypt(ctx, iv.data(), aad.data(), aad.size(), text.data(), text.size(), tag));
        EXPECT_EQ(tohex(text), c.pt);
        // A changed tag, text or additional data is refused, and the text
        // is left as it came.
        Bytes ct = unhex(c.ct);
        // One flipped bit in the last tag byte must be enough for a refusal, so a comparison that
        // stops short of 16 bytes is caught.
        tag[15] ^= 1;
        EXPECT_FALSE(aesgcm_decrypt(ctx, iv.data(), aad.data(), aad.size(), ct.data(), ct.size(), tag));
        EXPECT_EQ(tohex(ct), c.ct);
        // Flipping the same bit again restores the tag, so the next refusal can only come from the
        // additional data.
        tag[15] ^= 1;
        // The cases without additional data have no byte to change.
        if (!aad.empty()) {
            aad[0] ^= 0x80;
            EXPECT_FALSE(aesgcm_decrypt(ctx, iv.data(), aad.data(), aad.size(), ct.data(), ct.size(), tag));
        }
        aesgcm_free_context(ctx);
    }
}

TEST_P(GcmPath, LongMessagesOnEveryWidth) {
    // 1000 bytes: sixteen-block steps, then eight, four, single blocks and a
    // partial one (expected values from OpenSSL).
    Bytes key(32), iv(12), aad(20), text(1000);
    for (int i = 0; i < 32; i++)
        key[size_t(i)] = uint8_t(i * 3 + 1);
    for (int i = 0; i < 12; i++)
        iv[size_t(i)] = uint8_t(0xa0 + i);
    for (int i = 0; i < 20; i++)
        aad[size_t(i)] = uint8_t(i);
    struct {
        int keylen;
        const char *ct_sha256, *tag;
    } cases[] = {
        {16, "b3d72ee9b19661b586869a2f1323384e2c3901dc3f6d7e2d613bfa5056f1c026", "a7be45e0c170f74ffcc3c28031c9daf7"},
        {32, "51a96ac4cc9827b5798ebc9fa1e03d39e3bab2b7b84fe2d8fdece431ca1bd5ed", "b4d1198f6f1a4abf1ce304f4adc87df7"},
    };
    for (auto &c : cases) {
        // The text is filled afresh for each case, because encryption has overwritten it with the
        // previous ciphertext.
        for (size_t i = 0; i < text.size(); i++)
            text[i] = uint8_t(i * 29 + 7);
        AESGCMContext *ctx = aesgcm_make_context();
        // AES-128 takes only the first 16 bytes of the same 32-byte key.
        aesgcm_set_key(ctx, key.data(), c.keylen);
        unsigned char tag[16], d[32];
        // 1000 bytes are 3 * 256 + 128 + 64 + 2 * 16 + 8, so each step width named above gets
        // used, with 8 bytes left for the partial block.
        aesgcm_encrypt(ctx, iv.data(), aad.data(), aad.size(), text.data(), text.size(), tag);
        // A digest of the ciphertext stands in for a 1000-byte expected value.
        sha256_once(text.data(), text.size(), d);
        EXPECT_EQ(tohex(d, 32), c.ct_sha256) << c.keylen;
        EXPECT_EQ(tohex(tag, 16), c.tag) << c.keylen;
        aesgcm_free_context(ctx);
    }
}

TEST(Ghash, InstructionWidthsAgreeWithPortable) {
    if (!cpu_has_pclmul())
        GTEST_SKIP() << "processor lacks PCLMULQDQ";
    // 45 blocks are 2 * 16 + 8 + 4 + 1, so wide steps leave narrower ones to do, and 7 bytes
    // remain for a partial block.
    Bytes h = unhex("66e94bd4ef8a2c3b884cfa59ca342b2e"), data(16 * 45 + 7);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 131 + 17);
    GHASHKey key;
    ghash_set_key(&key, h.data());
    std::string results[3];
    for (int path = 0; path < 3; path++) {
        // Each path works on a copy with its flags changed. The key material is set up just once,
        // so it has to serve all the paths, and the original keeps the flags that ghash_set_key
        // chose.
        GHASHKey k = key;
        k.hw = path > 0;         // 0: portable
        k.wide = path == 2;      // 1: PCLMULQDQ only, 2: with VPCLMULQDQ
        // Asks the original key, as k.wide has just been overwritten and no longer tells what the
        // processor can do.
        if (path == 2 && !key.wide)
            continue;
        // A nonzero start shows that the update continues from an earlier hash value instead of
        // assuming a fresh one.
        unsigned char y[16] = {1, 2, 3};
        ghash_update(&k, y, data.data(), data.size());
        results[path] = tohex(y, 16);
    }
    EXPECT_EQ(results[1], results[0]);
    // Where the wide path was passed over, results[2] is still empty and must not be compared.
    if (key.wide) {
        EXPECT_EQ(results[2], results[0]);
    }
    ghash_wipe(&key);
}

TEST_P(ChaChaPath, Rfc8439BlockAndStream) {
    Bytes key(32);
    for (int i = 0; i < 32; i++)
        key[i] = uint8_t(i);
    ChaCha20 c;
    Bytes block(64, 0);
    // The nonce is a temporary that is gone after this statement, so the context has to hold its
    // own copy. The last argument is the first block number.
    chacha20_init(&c, key.data(), unhex("000000090000004a00000000").data(), 1);
    // XOR with zeros leaves the bare keystream, which is what the expected value lists.
    chacha20_xor(&c, block.data(), 64);
    EXPECT_EQ(tohex(block), "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // Word 12 of the state is the block counter. It started at 1 and one block was used.
    EXPECT_EQ(c.state[12], 2u);

    Bytes sun = bytes_of("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                         "future, sunscreen would be it.");
    Bytes nonce = unhex("000000000000004a00000000");
    chacha20_init(&c, key.data(), nonce.data(), 1);
    chacha20_xor(&c, sun.data(), sun.size());
    // 114 is 64 + 50: the partly used second block still counts, so the counter goes from 1 to 3.
    EXPECT_EQ(c.state[12], 3u) << "114 bytes use up two blocks";
    EXPECT_EQ(tohex(sun), "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593d"
                          "abcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16cc"
                          "f806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");

    // Streams long enough for the 8-block and 4-block paths, with a
    // partial block at the end (digests of the keystream).
    struct {
        // 837 bytes are 13 blocks and 5 bytes, with 13 = 8 + 4 + 1. 4415 bytes are 68 blocks and
        // 63 bytes, one byte short of another block.
        size_t len;
        const char *sha256;
    } runs[] = {{837, "9370bda3b258597355c0243c764742e18394ac2ed3c1edc5e29c12c91d1cf501"},
                {4415, "72f8d9e3ec70c4eaaf28eb35d90117e8de7a1d763e624d5f06fb893aa569868d"}};
    for (auto &r : runs) {
        Bytes z(r.len, 0);
        // Starting over resets the counter to 1, so each digest is independent of the run before
        // it.
        chacha20_init(&c, key.data(), nonce.data(), 1);
        chacha20_xor(&c, z.data(), z.size());
        unsigned char d[32];
        sha256_once(z.data(), z.size(), d);
        EXPECT_EQ(tohex(d, 32), r.sha256) << r.len;
    }
    chacha20_wipe(&c);
}

TEST(ChaCha20, VectorBlocksMatchPortableBlocks) {
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "processor lacks SSSE3";
    // The block functions take all sixteen words as given, so any state will do. The words all
    // differ, which makes a mixed-up word visible.
    uint32_t s[16];
    for (int i = 0; i < 16; i++)
        s[i] = 0x9e3779b9u * uint32_t(i + 1);
    Bytes plain(64 * 16);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = uint8_t(i);
    Bytes ref = plain;
    uint32_t a[16];
    // The block functions advance the counter in the state they are given, so each path starts
    // from its own copy and s stays as the common start.
    std::memcpy(a, s, sizeof(s));
    chacha20_blocks_portable(a, ref.data(), 16);
    struct {
        const char *name;
        bool present;
        // Lambdas without captures convert to this plain pointer type, which gives functions of
        // different shapes one form: sixteen blocks, in place.
        void (*run)(uint32_t *, unsigned char *);
    } paths[] = {
        {"ssse3 single", true,
         [](uint32_t *st, unsigned char *d) {
             // Only the data pointer moves here. The single-block function has to advance the
             // counter itself, or all sixteen blocks would get the same keystream.
             for (int i = 0; i < 16; i++)
                 chacha20_block1_ssse3(st, d + 64 * i);
         }},
        {"ssse3", true, [](uint32_t *st, unsigned char *d) { chacha20_blocks_ssse3(st, d, 16); }},
        {"avx2", cpu_has_avx2(), [](uint32_t *st, unsigned char *d) { chacha20_blocks_avx2(st, d, 16); }},
        {"avx512 16", cpu_has_avx512vl(), [](uint32_t *st, unsigned char *d) { chacha20_blocks_avx512(st, d, 16); }},
        {"avx512 8", cpu_has_avx512vl(),
         [](uint32_t *st, unsigned char *d) {
             // Two calls of eight blocks, 512 bytes each. The second one is right only if the
             // first left the counter eight higher.
             chacha20_blocks_avx512(st, d, 8);
             chacha20_blocks_avx512(st, d + 512, 8);
         }},
    };
    for (auto &p : paths) {
        // Calling a path whose instructions the processor lacks would crash the whole test
        // program.
        if (!p.present)
            continue;
        Bytes got = plain;
        uint32_t b[16];
        std::memcpy(b, s, sizeof(s));
        p.run(b, got.data());
        EXPECT_EQ(tohex(got), tohex(ref)) << p.name;
        // The output alone does not show a counter left wrong, which would spoil the next call on
        // the same stream.
        EXPECT_EQ(b[12], a[12]) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GcmPath, ::testing::Values(CodePath::Portable, CodePath::Hardware), code_path_name);
INSTANTIATE_TEST_SUITE_P(Paths, ChaChaPath, ::testing::Values(CodePath::Portable, CodePath::Hardware),
                         code_path_name);

// Poly1305 on each limb size this build and this processor have.
std::vector<Poly1305Limbs> available_limbs() {
    // Radix26 is the one size that needs no check. The list feeds ValuesIn below, so a size that
    // is not available gets no tests at all instead of skipped ones.
    std::vector<Poly1305Limbs> v = {Poly1305Limbs::Radix26};
    if (poly1305_has_radix44())
        v.push_back(Poly1305Limbs::Radix44);
    if (cpu_has_avx2())
        v.push_back(Poly1305Limbs::Vector26);
    if (poly1305_can_ifma())
        v.push_back(Poly1305Limbs::Vector44);
    return v;
}

// Runs each test once per limb size, which tag takes from GetParam. All sizes must give identical
// tags, so the expected values are shared.
class Poly1305Limb : public ::testing::TestWithParam<Poly1305Limbs> {
  protected:
    // Computes a whole tag from a fresh state, feeding the message in pieces. With piece 16, a
    // 34-byte message goes in as 16, 16 and 2 bytes.
    std::string tag(const Bytes &key, const Bytes &msg, size_t piece = 0) {
        Poly1305 p;
        poly1305_init(&p, key.data(), GetParam());
        // Zero means all at once. The added one keeps the loop step above zero even for an empty
        // message, which then gets no update call.
        if (!piece)
            piece = msg.size() + 1;
        for (size_t off = 0; off < msg.size(); off += piece)
            poly1305_update(&p, msg.data() + off, std::min(piece, msg.size() - off));
        unsigned char t[16];
        poly1305_final(&p, t);
        return tohex(t, 16);
    }
};

TEST_P(Poly1305Limb, Rfc8439Vectors) {
    Bytes msg = bytes_of("Cryptographic Forum Research Group");
    Bytes key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    EXPECT_EQ(tag(key, msg), "a8061dc1305136c6c22b8baf0c0127a9");
    // Sizes below, at and just above the 16-byte block: 17 leaves one byte over that must be kept
    // for the next call.
    for (size_t piece : {1, 5, 16, 17})
        EXPECT_EQ(tag(key, msg, piece), "a8061dc1305136c6c22b8baf0c0127a9") << piece;

    // The appendix's cases where h reaches or passes 2^130 - 5, or the sum
    // with s wraps: they break a missing carry or a wrong final reduction.
    std::string zero = std::string(32, '0');
    struct {
        // The key is r and then s, both little-endian. In the first case r is 2 and the block,
        // with its added top bit, is 2^129 - 1. The product 2^130 - 2 is 3 more than 2^130 - 5,
        // hence the tag 03. In the last case the product is 2^130 - 6, one below the modulus, and
        // must not be reduced; its low 128 bits begin with fa.
        std::string key, msg, tag;
    } edges[] = {
        {"02" + zero.substr(2) + zero, "ffffffffffffffffffffffffffffffff", "03000000000000000000000000000000"},
        {"02" + zero.substr(2) + "ffffffffffffffffffffffffffffffff", "02000000000000000000000000000000",
         "03000000000000000000000000000000"},
        {"01" + zero.substr(2) + zero,
         "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff11000000000000000000000000000000",
         "05000000000000000000000000000000"},
        {"01" + zero.substr(2) + zero,
         "fffffffffffffffffffffffffffffffffbfefefefefefefefefefefefefefefe01010101010101010101010101010101",
         "00000000000000000000000000000000"},
        {"02" + zero.substr(2) + zero, "fdffffffffffffffffffffffffffffff", "faffffffffffffffffffffffffffffff"},
    };
    for (auto &e : edges)
        EXPECT_EQ(tag(unhex(e.key), unhex(e.msg)), e.tag) << e.msg;

    // Long messages (the vector path's four-block steps and the blocks
    // left over) give the digest of an independent model.
    Bytes big(1000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 29 + 7);
    // 1000 bytes are 62 blocks and 8 bytes: fifteen four-block steps, two blocks over and a
    // partial one.
    EXPECT_EQ(tag(key, big), "b4c780183bee26672e96db1e3bf13296");
    // 100 is 6 * 16 + 4, so successive calls find 0, 4, 8 and then 12 bytes waiting, and whole
    // blocks start at shifting offsets.
    EXPECT_EQ(tag(key, big, 100), "b4c780183bee26672e96db1e3bf13296");
    // Key and message bytes at their highest value push the limbs and carries up over 256 blocks
    // in a row.
    Bytes ones(4096, 0xff);
    EXPECT_EQ(tag(unhex(std::string(64, 'f')), ones), "2827279b4c1d3e6b93286238199e131a");
}

TEST_P(Poly1305Limb, Rfc8439Aead) {
    // RFC 8439's AEAD from the two primitives: the Poly1305 key is the first
    // half of block 0, the text starts at block 1, the MAC covers the padded
    // additional data, the padded ciphertext and both lengths.
    Bytes key(32);
    for (int i = 0; i < 32; i++)
        key[i] = uint8_t(0x80 + i);
    Bytes nonce = unhex("070000004041424344454647"), aad = unhex("50515253c0c1c2c3c4c5c6c7");
    Bytes text = bytes_of("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                          "future, sunscreen would be it.");
    ChaCha20 c;
    Bytes polykey(64, 0);
    chacha20_init(&c, key.data(), nonce.data(), 0);
    // Only 32 of these bytes are needed, but taking all 64 uses up block 0, so the text below
    // starts at block 1 without a second init.
    chacha20_xor(&c, polykey.data(), 64);
    chacha20_xor(&c, text.data(), text.size());
    EXPECT_EQ(tohex(text), "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
                           "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6759"
                           "45585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
    Bytes mac = aad;
    // Rounds up to the next multiple of 16: 12 bytes become 16, and a length that is already a
    // multiple stays.
    mac.resize((mac.size() + 15) & ~size_t(15), 0);
    mac.insert(mac.end(), text.begin(), text.end());
    // The additional data already fills whole blocks, so rounding the total pads just the
    // ciphertext: 16 + 114 = 130 becomes 144.
    mac.resize((mac.size() + 15) & ~size_t(15), 0);
    // Each length is written as eight bytes, least significant first, so 12 becomes 0c and seven
    // zeros. This last block brings the input to 160 bytes.
    for (uint64_t n : {uint64_t(aad.size()), uint64_t(text.size())})
        for (int i = 0; i < 8; i++)
            mac.push_back(uint8_t(n >> (8 * i)));
    // Drops the unused half of block 0, leaving 16 bytes of r and 16 of s.
    polykey.resize(32);
    EXPECT_EQ(tag(polykey, mac), "1ae10b594f09e26a7e902ecbd0600691");
}

INSTANTIATE_TEST_SUITE_P(Limbs, Poly1305Limb,
                         ::testing::ValuesIn(available_limbs()),
                         [](const ::testing::TestParamInfo<Poly1305Limbs> &i) {
                             // GoogleTest puts this text into the test names, so it has to be
                             // unique for each value and free of spaces and punctuation.
                             return std::string(i.param == Poly1305Limbs::Radix26    ? "Radix26"
                                                : i.param == Poly1305Limbs::Radix44  ? "Radix44"
                                                : i.param == Poly1305Limbs::Vector26 ? "Vector26"
                                                                                     : "Vector44");
                         });

// --- the SSH descriptors

class AeadPath : public CodePathTest {
  protected:
    // The suite covers both ciphers, so either extension is reason enough for the hardware run.
    void SetUp() override { select(cpu_has_aesni() || cpu_has_ssse3()); }
};

TEST_P(AeadPath, OpenSshChaChaPoly) {
    // Expected bytes from an independent model of OpenSSH's construction
    // (and checked against OpenSSL's ChaCha20 and Poly1305 in the
    // differential tests).
    Bytes key(64);
    for (int i = 0; i < 64; i++)
        key[i] = uint8_t(i * 7 + 1);
    // The first four bytes are the length field, 0x2c = 44, and 44 bytes follow it.
    const std::string plain = "0000002c077261766f6b796e2074657374207061796c6f61642c203434206279746573206c6f6e672e"
                              "00000000000000";
    struct {
        // This cipher takes no IV; the sequence number makes each packet's keystream unique. The
        // second value has four different bytes, so a wrong byte order shows.
        unsigned long seq;
        const char *sealed;
    } cases[] = {
        {7, "f7b7d633d72e20ca54ba14d3365ff413f82dd7986fb03bcac575835e93c0206f124232d7892121ea996405e6e42d86fc"
            "fc3379a008d26aab3f565d32df7b6270"},
        {0x12345678, "f6002f8c9c07748b65bdb8adc0fc89e71e808af275641f47ced5e9abf65eb9f83f1c499736fc5216a7726182873d"
                     "a24aaf0df3a09300632f85ec4769b8871f0f"},
    };
    const ssh2_aead_cipher &a = ssh_chacha20_poly1305;
    for (auto &c : cases) {
        Bytes pkt = unhex(plain);
        // len covers the length field and the body but not the tag. The buffer then grows by 16
        // bytes, because seal writes the tag right behind the packet.
        int len = int(pkt.size());
        pkt.resize(pkt.size() + 16);
        // Two contexts, as the two ends of a connection would have, so opening cannot lean on
        // anything seal left behind.
        void *enc = a.create(), *dec = a.create();
        a.set_key(enc, key.data());
        a.set_key(dec, key.data());
        a.seal(enc, c.seq, pkt.data(), len);
        EXPECT_EQ(tohex(pkt), c.sealed);

        unsigned char plain_len[4];
        // The length goes to a buffer of its own. The packet has to stay sealed, because the tag
        // that open checks covers the encrypted bytes, length included.
        a.decrypt_length(dec, c.seq, pkt.data(), plain_len);
        EXPECT_EQ(tohex(plain_len, 4), "0000002c");
        Bytes bad = pkt;
        bad[5] ^= 4;
        EXPECT_FALSE(a.open(dec, c.seq, bad.data(), len));
        EXPECT_EQ(bad[5], pkt[5] ^ 4) << "a refused packet stays as it came";
        // The wrong sequence number must be refused and must leave pkt unchanged, as the same
        // buffer is opened next. The sequence number comes with each call, so the refusals do not
        // disturb the open that follows, unlike with GCM below.
        EXPECT_FALSE(a.open(dec, c.seq + 1, pkt.data(), len));
        ASSERT_TRUE(a.open(dec, c.seq, pkt.data(), len));
        // Compares only what follows the length field: four bytes, or eight hex digits.
        EXPECT_EQ(tohex(pkt.data() + 4, size_t(len - 4)), plain.substr(8));
        a.free(enc);
        a.free(dec);
    }
}

TEST_P(AeadPath, GcmPacketsAndInvocationCounter) {
    // The first packet's length field is the additional data, in the clear;
    // the invocation counter (the nonce's last eight bytes) carries from
    // byte to byte but never into the fixed field.
    struct {
        // In the first pair the final ff overflows into f8, giving f900. In the second all eight
        // counter bytes wrap to zero and cafebabe stays as it is.
        const char *iv, *next;
    } nonces[] = {{"cafebabefacedbaddecaf8ff", "cafebabefacedbaddecaf900"},
                  {"cafebabeffffffffffffffff", "cafebabe0000000000000000"}};
    for (const ssh2_aead_cipher *a : {&ssh_aes128_gcm, &ssh_aes256_gcm}) {
        for (auto &n : nonces) {
            // keylen is in bits, so 128 picks the 16-byte key.
            Bytes key = unhex(a->keylen == 128 ? "feffe9928665731c6d6a8f9467308308"
                                               : "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
            Bytes iv = unhex(n.iv), next = unhex(n.next);
            Bytes pkt = unhex("0000002c" + std::string(88, '5'));  // 4 + 44 bytes
            Bytes orig = pkt;
            int len = int(pkt.size());
            pkt.resize(pkt.size() + 16);
            // The same plaintext again, so the two sealed packets can differ only through the
            // nonce.
            Bytes second = pkt;
            void *enc = a->create(), *dec = a->create();
            a->set_key(enc, key.data());
            a->set_iv(enc, iv.data());
            a->set_key(dec, key.data());
            a->set_iv(dec, iv.data());
            a->seal(enc, 3, pkt.data(), len);
            EXPECT_EQ(tohex(pkt.data(), 4), "0000002c");
            // Must come after the first seal, since each seal moves the counter on by one. The
            // sequence numbers play no part: the reference below is computed without them.
            a->seal(enc, 4, second.data(), len);

            // What aesgcm_encrypt makes under the first and the next nonce.
            AESGCMContext *g = aesgcm_make_context();
            aesgcm_set_key(g, key.data(), int(key.size()));
            // Pairs each nonce with the packet it should have sealed: the IV as set with the
            // first, the incremented one with the second.
            for (auto [nonce, sealed] : {std::pair{&iv, &pkt}, std::pair{&next, &second}}) {
                Bytes ref = orig;
                unsigned char tag[16];
                // The four length bytes go in as additional data and stay readable in ref, while
                // the 44 bytes after them are encrypted in place. ref can then be compared with
                // the whole packet.
                aesgcm_encrypt(g, nonce->data(), ref.data(), 4, ref.data() + 4, ref.size() - 4, tag);
                EXPECT_EQ(tohex(sealed->data(), size_t(len)), tohex(ref)) << a->name << " " << tohex(*nonce);
                EXPECT_EQ(tohex(sealed->data() + len, 16), tohex(tag, 16)) << a->name << " " << tohex(*nonce);
            }
            aesgcm_free_context(g);

            unsigned char plain_len[4];
            a->decrypt_length(dec, 3, pkt.data(), plain_len);
            EXPECT_EQ(tohex(plain_len, 4), "0000002c");
            Bytes bad = pkt;
            bad[1] ^= 1;  // the length is authenticated too
            EXPECT_FALSE(a->open(dec, 3, bad.data(), len));
            // That failure used up the first counter value, as a real reader
            // would have dropped the connection; a fresh reader opens both.
            a->free(dec);
            dec = a->create();
            a->set_key(dec, key.data());
            a->set_iv(dec, iv.data());
            // The packets have to be opened in the order they were sealed, because the reader's
            // counter moves in step with the writer's.
            ASSERT_TRUE(a->open(dec, 3, pkt.data(), len));
            EXPECT_EQ(tohex(pkt.data(), size_t(len)), tohex(orig));
            ASSERT_TRUE(a->open(dec, 4, second.data(), len));
            a->free(enc);
            a->free(dec);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AeadPath, ::testing::Values(CodePath::Portable, CodePath::Hardware), code_path_name);

TEST(Aead, DescriptorTable) {
    struct {
        const ssh2_aead_cipher *a;
        const char *name;
        // keylen is in bits but ivlen in bytes: 512 bits are the 64 key bytes used above. An ivlen
        // of 0 means that set_iv is not needed.
        int keylen, ivlen, blksize;
        const char *text;
    } rows[] = {
        {&ssh_chacha20_poly1305, "chacha20-poly1305@openssh.com", 512, 0, 8, "ChaCha20-Poly1305"},
        {&ssh_aes256_gcm, "aes256-gcm@openssh.com", 256, 12, 16, "AES-256-GCM"},
        {&ssh_aes128_gcm, "aes128-gcm@openssh.com", 128, 12, 16, "AES-128-GCM"},
    };
    for (auto &r : rows) {
        EXPECT_STREQ(r.a->name, r.name);
        EXPECT_EQ(r.a->keylen, r.keylen);
        EXPECT_EQ(r.a->ivlen, r.ivlen);
        EXPECT_EQ(r.a->blksize, r.blksize);
        EXPECT_EQ(r.a->taglen, 16);
        EXPECT_STREQ(r.a->text_name, r.text);
        // Compares addresses: the lookup has to return the shared descriptor itself, not an equal
        // copy.
        EXPECT_EQ(ssh2_aead_by_name(r.name), r.a);
    }
    // A cipher name that is not an authenticated one gives null.
    EXPECT_EQ(ssh2_aead_by_name("aes128-ctr"), nullptr);
    ASSERT_EQ(ssh2_aesgcm.nciphers, 2);
    // The position is checked too, because in SSH negotiation the order of the offered names
    // expresses preference.
    EXPECT_EQ(ssh2_aesgcm.list[0], &ssh_aes256_gcm);
    ASSERT_EQ(ssh2_chacha20.nciphers, 1);
    EXPECT_EQ(ssh2_chacha20.list[0], &ssh_chacha20_poly1305);
}

}  // namespace
