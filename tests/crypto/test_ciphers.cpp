// Known answers for AES (FIPS 197, SP 800-38A CBC and CTR), DES, triple DES,
// Blowfish, SHA-512 and CRC-32, and the SSH modes built on them.
#include <cstring>
#include <string>

#include "crypto/crc32.h"
#include "crypto/sha512.h"
#include "crypto/sshaes.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblowf.h"
#include "crypto/sshdes.h"
#include "cryptotest.h"

namespace {

// Runs the ciphers, SHA-512 and CRC-32 against known answers, then checks the chaining and
// byte-order rules that the SSH modes add. Tests based on this fixture are repeated for the
// portable and the hardware AES code, with SetUp passing on whether the processor has AES-NI. The
// other tests run once. Buffers are transformed in place, and the chain or counter lives in the
// context, so a test must reset it or take a fresh context before starting a message again.
class AesPath : public CodePathTest {
  protected:
    void SetUp() override { select(cpu_has_aesni()); }
};

TEST_P(AesPath, Fips197Blocks) {
    struct {
        const char *key, *ct;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (auto &c : cases) {
        Bytes key = unhex(c.key), blk = unhex("00112233445566778899aabbccddeeff");
        AESContext *ctx = aes_make_context();
        aes_setup(ctx, 16, key.data(), int(key.size()));
        // Without this check both parameter runs could quietly go through the same code and the
        // suite would still pass.
        EXPECT_EQ(aes_context_uses_hardware(ctx), GetParam() == CodePath::Hardware);
        aes_encrypt_block(ctx, blk.data());
        EXPECT_EQ(tohex(blk), c.ct) << c.key;
        aes_decrypt_block(ctx, blk.data());
        EXPECT_EQ(tohex(blk), "00112233445566778899aabbccddeeff");
        aes_free_context(ctx);
    }
}

TEST_P(AesPath, Sp800_38aCbcThroughDescriptors) {
    const std::string pt = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    struct {
        const ssh2_cipher *alg;
        const char *key, *ct;
    } cases[] = {
        {&ssh_aes128, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {&ssh_aes192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {&ssh_aes256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    Bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
    for (auto &c : cases) {
        Bytes key = unhex(c.key), buf = unhex(pt);
        void *e = c.alg->create();
        // No key length is passed, so set_key has to know it from the descriptor: 16, 24 or 32
        // bytes in these cases.
        c.alg->set_key(e, key.data());
        c.alg->set_iv(e, iv.data());
        // Two calls continue one chain.
        c.alg->encrypt(e, buf.data(), 16);
        // This call must start from the last ciphertext block of the call before; starting from
        // the IV again would break the result from the second block on.
        c.alg->encrypt(e, buf.data() + 16, 48);
        EXPECT_EQ(tohex(buf), c.ct) << c.alg->name;
        void *d = c.alg->create();
        c.alg->set_key(d, key.data());
        c.alg->set_iv(d, iv.data());
        // Decryption uses its own context because the chain in e has moved on. It is split 48 + 16
        // instead of 16 + 48, so the hand-over falls on another block. Working in place, it must
        // save the last ciphertext block before overwriting it, as the next call needs it.
        c.alg->decrypt(d, buf.data(), 48);
        c.alg->decrypt(d, buf.data() + 48, 16);
        EXPECT_EQ(tohex(buf), pt);
        c.alg->free(e);
        c.alg->free(d);
    }
}

TEST_P(AesPath, LongBuffersMatchBlockByBlock) {
    // The eight-block decryption path against one block at a time.
    Bytes key(32), iv(16), buf(16 * 37);
    // The buffer holds 37 blocks, that is four groups of eight and five left over, so a grouped
    // path must also finish a remainder correctly.
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = uint8_t(i * 7 + 3);
    for (int i = 0; i < 32; i++)
        key[i] = uint8_t(i * 13);
    Bytes ref = buf;
    AESContext *a = aes_make_context(), *b = aes_make_context();
    aes_setup(a, 16, key.data(), 32);
    aes_setup(b, 16, key.data(), 32);
    // Neither context is given an IV, so the round trip relies on aes_setup leaving both with the
    // same chain value. Encryption covers the buffer in one call, while decryption below makes 37
    // calls of one block.
    aes_encrypt_cbc(a, buf.data(), int(buf.size()));
    for (size_t off = 0; off < buf.size(); off += 16)
        aes_decrypt_cbc(b, buf.data() + off, 16);
    EXPECT_EQ(buf, ref);
    aes_free_context(a);
    aes_free_context(b);

    Bytes z = ref;
    aes256_cbc_encrypt_zero_iv(key.data(), z.data(), int(z.size()));
    // Without this, two helpers that did nothing would pass the round trip.
    EXPECT_NE(z, ref);
    // Here the 37 blocks are decrypted in a single call.
    aes256_cbc_decrypt_zero_iv(key.data(), z.data(), int(z.size()));
    EXPECT_EQ(z, ref);
}

TEST_P(AesPath, Sp800_38aCtrThroughDescriptors) {
    const std::string pt = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    struct {
        const ssh2_cipher *alg;
        const char *key, *ct;
    } cases[] = {
        {&ssh_aes128_ctr, "2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {&ssh_aes192_ctr, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {&ssh_aes256_ctr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    // The first counter ends in ff, so the step to the second block already carries: ...fe ff
    // becomes ...ff 00.
    Bytes iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    for (auto &c : cases) {
        Bytes key = unhex(c.key), buf = unhex(pt);
        void *e = c.alg->create();
        c.alg->set_key(e, key.data());
        c.alg->set_iv(e, iv.data());
        // Two calls continue one counter.
        c.alg->encrypt(e, buf.data(), 16);
        c.alg->encrypt(e, buf.data() + 16, 48);
        EXPECT_EQ(tohex(buf), c.ct) << c.alg->name;
        // Decryption XORs the same keystream as encryption, so one context is enough once its
        // counter is put back to the start.
        c.alg->set_iv(e, iv.data());
        c.alg->decrypt(e, buf.data(), 64);
        EXPECT_EQ(tohex(buf), pt) << c.alg->name;
        c.alg->free(e);
    }
}

TEST_P(AesPath, CtrCounterCarriesAcrossWords) {
    // Keystream blocks are AES(counter), counter + 1, ...; start points just
    // below a 32-bit, a 64-bit and the full 128-bit wrap, over runs long
    // enough for the many-blocks-at-once paths and for a hand-over from the
    // sixteen-block one to the eight-block one at the wrap.
    const char *starts[] = {"000102030405060708090a0bfffffffd", "0001020304050607fffffffffffffffa",
                            "0001020304050607ffffffffffffffe0", "fffffffffffffffffffffffffffffff9",
                            "00000000000000000000000000000000"};
    Bytes key(16);
    for (int i = 0; i < 16; i++)
        key[i] = uint8_t(0x11 * i);
    for (const char *start : starts) {
        for (int blocks : {1, 8, 19, 61}) {
            // The data is zero, so the output of aes_ctr is the bare keystream and can be compared
            // with encrypted counters directly.
            Bytes ctr = unhex(start), buf(16 * size_t(blocks), 0);
            AESContext *a = aes_make_context();
            aes_setup(a, 16, key.data(), 16);
            aes_set_iv(a, ctr.data());
            // The run is split at a third: 1 gives 0 + 1 blocks, 8 gives 2 + 6, 19 gives 6 + 13
            // and 61 gives 20 + 41. The first case checks that an empty call leaves the counter as
            // it was, the others that the second call resumes at the right block.
            aes_ctr(a, buf.data(), 16 * (blocks / 3));
            aes_ctr(a, buf.data() + 16 * (blocks / 3), 16 * (blocks - blocks / 3));
            for (int b = 0; b < blocks; b++) {
                Bytes expect = ctr;
                aes_encrypt_block(a, expect.data());
                ASSERT_EQ(tohex(buf.data() + 16 * b, 16), tohex(expect)) << start << " block " << b;
                // Adds one to the big-endian counter; the work is in the loop condition. A byte
                // that wraps to zero carries into the one before it, and the first that does not
                // ends the loop. From ...fffffffd, block 3 is the first after the 32-bit wrap.
                // From sixteen ff bytes, i runs down to -1 and the counter is zero again.
                for (int i = 15; i >= 0 && ++ctr[size_t(i)] == 0; i--) {
                }
            }
            aes_free_context(a);
        }
    }
}

// The TEST_P cases run only for the values listed here, so a further code path has to be added to
// this list.
INSTANTIATE_TEST_SUITE_P(Paths, AesPath, ::testing::Values(CodePath::Portable, CodePath::Hardware), code_path_name);

TEST(Aes, RijndaelNamesShareTheCipher) {
    // Equal function pointers show that the alias names run the same key setup, so the vectors
    // need not be repeated for them.
    EXPECT_EQ(ssh_rijndael128.set_key, ssh_aes128.set_key);
    EXPECT_EQ(ssh_rijndael_lysator.set_key, ssh_aes256.set_key);
    EXPECT_STREQ(ssh_rijndael_lysator.name, "rijndael-cbc@lysator.liu.se");
    EXPECT_STREQ(ssh_rijndael192.text_name, "AES-192");
}

TEST(Des, KnownAnswers) {
    struct {
        const char *key, *pt, *ct;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},  // parity bits ignored
    };
    for (auto &c : cases) {
        Bytes key = unhex(c.key), blk = unhex(c.pt);
        DESContext ctx;
        // DES uses the upper seven bits of each key byte and ignores the lowest, so keys of 01
        // bytes and of 00 bytes give the same schedule.
        des_set_key(&ctx, key.data());
        des_encrypt_block(&ctx, blk.data());
        EXPECT_EQ(tohex(blk), c.ct) << c.key;
        des_decrypt_block(&ctx, blk.data());
        EXPECT_EQ(tohex(blk), c.pt);
    }
}

TEST(Des, TripleDesEde) {
    // Three-key EDE; the chain is reset per block to get the plain block cipher.
    Bytes key = unhex("0123456789abcdef23456789abcdef01456789abcdef0123");
    // The odd spelling belongs to the test vector; correcting it would change the ciphertext.
    Bytes pt = bytes_of("The qufck brown fox jump");
    const char *ct = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
    void *e = ssh_3des_cbc.create();
    ssh_3des_cbc.set_key(e, key.data());
    Bytes zero(8), buf = pt;
    for (int i = 0; i < 3; i++) {
        // CBC XORs the chain into the plaintext before encrypting. With a zero chain that changes
        // nothing, so each call acts on its block alone.
        ssh_3des_cbc.set_iv(e, zero.data());
        ssh_3des_cbc.encrypt(e, buf.data() + 8 * i, 8);
    }
    EXPECT_EQ(tohex(buf), ct);
    for (int i = 0; i < 3; i++) {
        ssh_3des_cbc.set_iv(e, zero.data());
        ssh_3des_cbc.decrypt(e, buf.data() + 8 * i, 8);
    }
    EXPECT_EQ(buf, pt);
    ssh_3des_cbc.free(e);
}

TEST(Des, Ssh1TripleDesIsThreeCbcLayers) {
    Bytes sesskey(32);
    for (int i = 0; i < 32; i++)
        sesskey[i] = uint8_t(0x11 * i + 1);
    Bytes data(64);
    for (int i = 0; i < 64; i++)
        data[i] = uint8_t(i);
    // By hand: CBC-encrypt K1, CBC-decrypt K2, CBC-encrypt K3, each with its own zero chain.
    Bytes ref = data;
    DESContext k[3];
    // Each layer takes eight bytes of the session key: 0 to 7, 8 to 15 and 16 to 23. The last
    // eight of the 32 play no part in the reference. No IV is set, so des_set_key has to leave the
    // chain at zero.
    for (int i = 0; i < 3; i++)
        des_set_key(&k[i], sesskey.data() + 8 * i);
    // Each layer runs over the whole buffer before the next starts, so there are three inner
    // chains. A single chain around the three DES steps would agree on the first block only.
    des_cbc_encrypt(&k[0], ref.data(), 64);
    des_cbc_decrypt(&k[1], ref.data(), 64);
    des_cbc_encrypt(&k[2], ref.data(), 64);

    void *c = ssh1_3des.create();
    ssh1_3des.set_session_key(c, sesskey.data());
    Bytes buf = data;
    ssh1_3des.encrypt(c, buf.data(), 24);
    // Three chains must survive the break between these calls, not just one.
    ssh1_3des.encrypt(c, buf.data() + 24, 40);
    EXPECT_EQ(buf, ref);
    ssh1_3des.decrypt(c, buf.data(), 64);  // the other direction has its own chains
    EXPECT_EQ(buf, data);
    ssh1_3des.free(c);

    // The key-file form: K3 = K1, 16-byte key.
    Bytes f = data;
    ssh1_3des_encrypt_key16(sesskey.data(), f.data(), 64);
    Bytes g = data;
    DESContext j[3];
    // The first and third layers share a key but not a context, because each keeps its own chain.
    // One context for both would start the third layer from the chain the first one left.
    des_set_key(&j[0], sesskey.data());
    des_set_key(&j[1], sesskey.data() + 8);
    des_set_key(&j[2], sesskey.data());
    des_cbc_encrypt(&j[0], g.data(), 64);
    des_cbc_decrypt(&j[1], g.data(), 64);
    des_cbc_encrypt(&j[2], g.data(), 64);
    EXPECT_EQ(f, g);
    ssh1_3des_decrypt_key16(sesskey.data(), f.data(), 64);
    EXPECT_EQ(f, data);
}

TEST(Des, XdmKeySpreading) {
    // Key bits 1111111 0000000 ... spread into bytes fe 00 fe 00 ...
    Bytes key7 = unhex("fe03f80fe03f80");
    // Each group of seven key bits goes into the top of one byte, above the unused parity bit:
    // 1111111 becomes fe and 0000000 becomes 00. Seven packed bytes hold eight such groups.
    Bytes key8 = unhex("fe00fe00fe00fe00");
    Bytes blk(24);
    for (int i = 0; i < 24; i++)
        blk[i] = uint8_t(i * 5);
    Bytes ref = blk;
    DESContext k;
    des_set_key(&k, key8.data());
    des_cbc_decrypt(&k, ref.data(), 24);
    // No length is passed: the call works on a fixed 24 bytes, three DES blocks in CBC mode from a
    // zero chain.
    xdm_des_decrypt(key7.data(), blk.data());
    EXPECT_EQ(blk, ref);
}

TEST(Blowfish, KnownAnswers) {
    struct {
        const char *key, *pt, *ct;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (auto &c : cases) {
        Bytes key = unhex(c.key), pt = unhex(c.pt);
        BlowfishContext ctx;
        blowfish_set_key(&ctx, key.data(), 8);
        // The block functions take two 32-bit halves in host form, so the test does the big-endian
        // conversion. Loading the halves in the other byte order would give different ciphertext.
        uint32_t l = get_uint32_be(pt.data()), r = get_uint32_be(pt.data() + 4);
        blowfish_encrypt_block(&ctx, &l, &r);
        unsigned char out[8];
        put_uint32_be(out, l);
        put_uint32_be(out + 4, r);
        EXPECT_EQ(tohex(out, 8), c.ct) << c.key;
        blowfish_decrypt_block(&ctx, &l, &r);
        put_uint32_be(out, l);
        put_uint32_be(out + 4, r);
        EXPECT_EQ(tohex(out, 8), c.pt);
    }
}

TEST(Blowfish, Ssh1ByteOrderDiffersFromSsh2) {
    Bytes key(32, 0x42), blk(8, 0x17);
    void *one = ssh1_blowfish.create();
    ssh1_blowfish.set_session_key(one, key.data());
    void *two = ssh_blowfish_cbc.create();
    // Blowfish repeats its key cyclically to fill the key schedule, so 16 and 32 bytes of one
    // value give the same schedule. The results can therefore differ only through byte order.
    ssh_blowfish_cbc.set_key(two, key.data());  // 16 bytes; the 32 bytes above repeat anyway
    Bytes zero(8);
    ssh_blowfish_cbc.set_iv(two, zero.data());
    Bytes a = blk, b = blk;
    ssh1_blowfish.encrypt(one, a.data(), 8);
    ssh_blowfish_cbc.encrypt(two, b.data(), 8);
    EXPECT_NE(a, b);
    // SSH-1 is the same cipher with each half byte-reversed around it.
    auto reverse_halves = [](Bytes &x) {
        // Turns each four-byte half around on its own, so 01 02 03 04 becomes 04 03 02 01; the two
        // halves keep their places.
        std::swap(x[0], x[3]);
        std::swap(x[1], x[2]);
        std::swap(x[4], x[7]);
        std::swap(x[5], x[6]);
    };
    reverse_halves(b);
    Bytes c = blk;
    reverse_halves(c);
    // A fresh context is needed because the chain in two has already moved past its zero IV.
    void *three = ssh_blowfish_cbc.create();
    ssh_blowfish_cbc.set_key(three, key.data());
    ssh_blowfish_cbc.set_iv(three, zero.data());
    ssh_blowfish_cbc.encrypt(three, c.data(), 8);
    reverse_halves(c);
    EXPECT_EQ(a, c);
    // The context has already encrypted a block, so this works only if decryption keeps a chain of
    // its own that is still at its start.
    ssh1_blowfish.decrypt(one, a.data(), 8);
    EXPECT_EQ(a, blk);
    ssh1_blowfish.free(one);
    ssh_blowfish_cbc.free(two);
    ssh_blowfish_cbc.free(three);
}

TEST(Sha512, Fips180Vectors) {
    unsigned char d[64];
    // The message and its padding fit in one 128-byte block.
    sha512_once("abc", 3, d);
    EXPECT_EQ(tohex(d, 64), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    const char *two = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                      "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    // This message has 112 bytes. With the 0x80 marker and the 16-byte length field it needs 129,
    // one more than a block, so the padding spills into a second block.
    sha512_once(two, std::strlen(two), d);
    EXPECT_EQ(tohex(d, 64), "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
                            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(Crc32, SshFormAndStandardForm) {
    // The SSH form starts at zero and does not invert at the end, so a result can be passed
    // straight back to crc32_extend as the running state.
    EXPECT_EQ(crc32_of("123456789", 9), 0x2DFD2D88u);
    // The common CRC-32 starts at all ones and inverts at the end.
    EXPECT_EQ(~crc32_extend(0xffffffffu, "123456789", 9), 0xCBF43926u);
    // Extending in pieces (crossing the 8-byte steps) equals one call.
    std::string s = "The quick brown fox jumps over the lazy dog";
    uint32_t a = crc32_of(s.data(), s.size());
    // 43 bytes are split 13 + 30. Neither piece is a multiple of eight, so both need the handling
    // of leftover bytes.
    uint32_t b = crc32_extend(crc32_of(s.data(), 13), s.data() + 13, s.size() - 13);
    EXPECT_EQ(a, b);
    EXPECT_EQ(~crc32_extend(0xffffffffu, s.data(), s.size()), 0x414FA339u);
}

}  // namespace
