// The descriptor table: names, sizes and the negotiation lists.
#include <cstring>
#include <string>

#include "crypto/sshalgs.h"
#include "cryptotest.h"

namespace {

// Pins down the descriptor tables that drive algorithm negotiation: wire names, sizes, list order
// and lookups by name or number. Lookups are compared by address, because two descriptors can
// share a wire name and still behave differently. The later tests call through the descriptors'
// function pointers, in the order create, key, generate and free for MACs and create, add, copy
// and final for hashes.
TEST(Algorithms, Ssh2CipherTable) {
    struct {
        const ssh2_cipher *c;
        const char *name;
        int blk, bits;
        const char *text;
    } rows[] = {
        {&ssh_aes256_ctr, "aes256-ctr", 16, 256, "AES-256-CTR"},
        {&ssh_aes192_ctr, "aes192-ctr", 16, 192, "AES-192-CTR"},
        {&ssh_aes128_ctr, "aes128-ctr", 16, 128, "AES-128-CTR"},
        {&ssh_aes256, "aes256-cbc", 16, 256, "AES-256"},
        {&ssh_rijndael256, "rijndael256-cbc", 16, 256, "AES-256"},
        {&ssh_rijndael_lysator, "rijndael-cbc@lysator.liu.se", 16, 256, "AES-256"},
        {&ssh_aes192, "aes192-cbc", 16, 192, "AES-192"},
        {&ssh_rijndael192, "rijndael192-cbc", 16, 192, "AES-192"},
        {&ssh_aes128, "aes128-cbc", 16, 128, "AES-128"},
        {&ssh_rijndael128, "rijndael128-cbc", 16, 128, "AES-128"},
        {&ssh_blowfish_cbc, "blowfish-cbc", 8, 128, "Blowfish"},
        {&ssh_3des_cbc, "3des-cbc", 8, 168, "triple-DES"},
        {&ssh_des_cbc, "des-cbc", 8, 56, "single-DES"},
    };
    // Block sizes are in bytes but key lengths in bits. DES counts only the bits that key the
    // cipher: 56 of the 64 in its eight key bytes, hence 3 * 56 = 168 for triple DES.
    for (auto &r : rows) {
        EXPECT_STREQ(r.c->name, r.name);
        EXPECT_EQ(r.c->blksize, r.blk);
        EXPECT_EQ(r.c->keylen, r.bits);
        EXPECT_STREQ(r.c->text_name, r.text);
        EXPECT_EQ(ssh2_cipher_by_name(r.name), r.c);
    }
    // The AES family in its preference order: the counter forms first.
    ASSERT_EQ(ssh2_aes.nciphers, 10);
    // The comparison goes by index, so the first ten rows must stay in the order of ssh2_aes.list.
    // The ASSERT on the count ends the test before this loop could read past a shorter list.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ssh2_aes.list[i], rows[i].c);
    EXPECT_EQ(ssh2_cipher_family(CIPHER_AES), &ssh2_aes);
    EXPECT_EQ(ssh2_cipher_family(CIPHER_BLOWFISH), &ssh2_blowfish);
    EXPECT_EQ(ssh2_cipher_family(CIPHER_3DES), &ssh2_3des);
    EXPECT_EQ(ssh2_cipher_family(CIPHER_DES), &ssh2_des);
    // CIPHER_WARN has no family behind it, so callers that look up a family must be ready for
    // null.
    EXPECT_EQ(ssh2_cipher_family(CIPHER_WARN), nullptr);
    EXPECT_EQ(ssh2_cipher_by_name("aes128-gcm@openssh.com"), nullptr);  // not a block cipher here
}

TEST(Algorithms, Ssh1Ciphers) {
    EXPECT_EQ(ssh1_cipher_by_number(3), &ssh1_3des);
    EXPECT_EQ(ssh1_cipher_by_number(2), &ssh1_des);
    EXPECT_EQ(ssh1_cipher_by_number(6), &ssh1_blowfish);
    EXPECT_EQ(ssh1_cipher_by_number(1), nullptr);
    EXPECT_STREQ(ssh1_3des.text_name, "triple-DES");
    EXPECT_STREQ(ssh1_des.text_name, "single-DES");
    EXPECT_STREQ(ssh1_blowfish.text_name, "Blowfish");
    for (auto *c : {&ssh1_3des, &ssh1_des, &ssh1_blowfish})
        EXPECT_EQ(c->blksize, 8);
}

TEST(Algorithms, MacsAndLists) {
    EXPECT_STREQ(ssh_hmac_sha1.text_name, "HMAC-SHA1");
    EXPECT_STREQ(ssh_hmac_sha1_buggy.name, "hmac-sha1");
    EXPECT_STREQ(ssh_hmac_sha1_buggy.text_name, "bug-compatible HMAC-SHA1");
    EXPECT_EQ(ssh_hmac_md5.len, 16);
    EXPECT_EQ(ssh_hmac_sha1.len, 20);
    EXPECT_EQ(mac_list[0], &ssh_hmac_sha1);
    EXPECT_EQ(buggymac_list[0], &ssh_hmac_sha1_buggy);
    EXPECT_EQ(mac_list[2], &ssh_mac_none);
    // The regular and the bug-compatible descriptor are both named "hmac-sha1". The lookup must
    // give the regular one; the other is reached through buggymac_list.
    EXPECT_EQ(ssh_mac_by_name("hmac-sha1"), &ssh_hmac_sha1);

    // "none": no context, no bytes, every packet accepted.
    EXPECT_EQ(ssh_mac_none.len, 0);
    EXPECT_EQ(ssh_mac_none.text_name, nullptr);
    void *ctx = ssh_mac_none.create();
    EXPECT_EQ(ctx, nullptr);
    unsigned char pkt[4] = {1, 2, 3, 4};
    // A MAC goes directly after the data, and pkt has no room past its four bytes, so generate
    // must write nothing here.
    ssh_mac_none.generate(ctx, pkt, 4, 7);
    EXPECT_EQ(ssh_mac_none.verify(ctx, pkt, 4, 7), 1);
    ssh_mac_none.free(ctx);

    // The short-keyed variant keys with 16 of the 20 bytes.
    unsigned char key20[20], key16[20] = {};
    // The bytes run from 1 to 20, so the four that the short-keyed variant drops are nonzero; with
    // zeros there, both variants would give the same MAC.
    for (int i = 0; i < 20; i++)
        key20[i] = uint8_t(i + 1);
    std::memcpy(key16, key20, 16);
    unsigned char a[8 + 20] = {}, b[8 + 20] = {};
    void *x = ssh_hmac_sha1_buggy.create(), *y = ssh_hmac_sha1.create();
    ssh_hmac_sha1_buggy.set_key(x, key20);
    // HMAC pads a short key with zeros up to the 64-byte SHA-1 block, which is why the added zeros
    // change nothing.
    ssh_hmac_sha1.set_key(y, key16);  // 16 bytes and four zeros: the same HMAC key
    ssh_hmac_sha1_buggy.generate(x, a, 8, 1);
    ssh_hmac_sha1.generate(y, b, 8, 1);
    EXPECT_EQ(tohex(a, 28), tohex(b, 28));
    ssh_hmac_sha1.set_key(y, key20);
    // The first eight bytes of b are still the zero message, so a difference can only come from
    // the 20 MAC bytes.
    ssh_hmac_sha1.generate(y, b, 8, 1);
    EXPECT_NE(tohex(a, 28), tohex(b, 28));
    ssh_hmac_sha1_buggy.free(x);
    ssh_hmac_sha1.free(y);

    EXPECT_STREQ(kex_list[0]->name, "diffie-hellman-group-exchange-sha1");
    EXPECT_STREQ(kex_list[1]->name, "diffie-hellman-group1-sha1");
    EXPECT_EQ(hostkey_list[0], &ssh_rsa);
    EXPECT_EQ(hostkey_list[1], &ssh_dss);
    EXPECT_EQ(ssh_signkey_by_name("ssh-dss"), &ssh_dss);
    EXPECT_STREQ(ssh_dss.keytype, "dss");
}

TEST(Algorithms, HashDescriptors) {
    void *h = ssh_sha1.create();
    ssh_sha1.add(h, "ab", 2);
    // The copy is taken after "ab" and must be independent: if both handles shared one state, the
    // two "c" calls would hash "abcc".
    void *copy = ssh_sha1.copy(h);
    ssh_sha1.add(h, "c", 1);
    ssh_sha1.add(copy, "c", 1);
    unsigned char a[20], b[20];
    ssh_sha1.final(h, a);
    ssh_sha1.final(copy, b);
    EXPECT_EQ(tohex(a, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(tohex(b, 20), tohex(a, 20));
    void *m = ssh_md5.create();
    ssh_md5.add(m, "abc", 3);
    ssh_md5.final(m, a);
    // An MD5 digest fills only the first 16 bytes of a; the last four still hold SHA-1 output.
    EXPECT_EQ(tohex(a, 16), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
