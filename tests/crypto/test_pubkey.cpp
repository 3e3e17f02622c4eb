// RSA, DSA and Diffie-Hellman: blob and signature formats, texts and
// fingerprints, the consistency checks, and the checks on hostile values.
#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshdh.h"
#include "crypto/sshdss.h"
#include "crypto/sshrand.h"
#include "crypto/sshrsa.h"
#include "cryptotest.h"
#include "testkeys.h"

namespace {

// Pads an odd number of digits with a leading zero so that unhex gets whole pairs: "10001" becomes
// "010001", three bytes.
Bignum hexnum(const std::string &hex) {
    Bytes b = unhex(hex.size() % 2 ? "0" + hex : hex);
    return bn_from_bytes(b.data(), int(b.size()));
}
// The pointer goes straight into the string's own buffer, so the string has to be a named one that
// outlives the call and stays unchanged meanwhile.
const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }
int ilen(const std::string &s) { return int(s.size()); }

// Field order matters here: type name, then e, then n. The fingerprint hashes these bytes as they
// stand.
std::string rsa_pub_blob(const TestRSAKey &k) {
    std::string b;
    blob_put_string(b, "ssh-rsa");
    blob_put_mpint(b, hexnum(k.e));
    blob_put_mpint(b, hexnum(k.n));
    return b;
}
// Holds no type name and no public values. create_key takes those from the public blob passed next
// to this one.
std::string rsa_priv_blob(const TestRSAKey &k) {
    std::string b;
    for (const char *h : {k.d, k.p, k.q, k.iqmp})
        blob_put_mpint(b, hexnum(h));
    return b;
}
std::string dss_pub_blob(const TestDSSKey &k) {
    std::string b;
    blob_put_string(b, "ssh-dss");
    for (const char *h : {k.p, k.q, k.g, k.y})
        blob_put_mpint(b, hexnum(h));
    return b;
}

// Owns a key for one scope and frees it through the algorithm that made it. A null key is allowed,
// so a failed parse can be stored first and then reported by ASSERT_TRUE.
struct KeyHolder {
    const ssh_signkey *alg;
    void *key;
    KeyHolder(const ssh_signkey *a, void *k) : alg(a), key(k) {}
    ~KeyHolder() {
        if (key)
            alg->free_key(key);
    }
};

// --- RSA

TEST(Rsa, BlobTextAndFingerprint) {
    std::string blob = rsa_pub_blob(TEST_RSA_1024);
    KeyHolder k(&ssh_rsa, ssh_rsa.new_key(u(blob), ilen(blob)));
    ASSERT_TRUE(k.key);
    EXPECT_EQ(ssh_rsa.public_blob(k.key), blob);
    // Compared as text against the fixture's own digits, so digit case and leading zeros count as
    // well as the value.
    EXPECT_EQ(ssh_rsa.format_key(k.key), std::string("0x10001,0x") + TEST_RSA_1024.n);
    unsigned char md5[16];
    // The hash covers the whole blob, type name included, unlike the SSH-1 fingerprint further
    // down, which covers only the bytes of the two numbers.
    md5_once(blob.data(), blob.size(), md5);
    EXPECT_EQ(ssh_rsa.fingerprint(k.key), "ssh-rsa 1024 " + md5_colon_hex(md5));
    EXPECT_EQ(ssh_rsa.key_bits(u(blob), ilen(blob)), 1024);
    EXPECT_STREQ(ssh_rsa.keytype, "rsa2");

    // A small exponent: "0x25," then 256 digits.
    RSAKey small;
    small.exponent = Bignum(0x25);
    small.modulus = hexnum(TEST_RSA_1024.n);
    std::string text = rsa1_text(&small);
    EXPECT_EQ(text.substr(0, 7), "0x25,0x");
    // The 7 is "0x25,0x"; a 1024-bit modulus then takes 1024 / 4 = 256 hex digits.
    EXPECT_EQ(text.size(), 7u + 256u);

    std::string dss = dss_pub_blob(TEST_DSS_1024);
    EXPECT_EQ(ssh_rsa.new_key(u(dss), ilen(dss)), nullptr);  // another type
}

TEST(Rsa, SignaturesAreDeterministicAndVerify) {
    for (const TestRSAKey *tk : {&TEST_RSA_1024, &TEST_RSA_1023}) {
        std::string pub = rsa_pub_blob(*tk), priv = rsa_priv_blob(*tk);
        KeyHolder k(&ssh_rsa, ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
        ASSERT_TRUE(k.key);
        std::string data = "exchange hash";
        std::string s1 = ssh_rsa.sign(k.key, u(data), ilen(data));
        // The padding has no random part, so the same key and data must give the same bytes again.
        std::string s2 = ssh_rsa.sign(k.key, u(data), ilen(data));
        ASSERT_FALSE(s1.empty());
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(ssh_rsa.verify(k.key, u(s1), ilen(s1), u(data), ilen(data)), 1);
        std::string other = "exchange hasH";
        EXPECT_EQ(ssh_rsa.verify(k.key, u(s1), ilen(s1), u(other), ilen(other)), 0);
        EXPECT_NE(ssh_rsa.sign(k.key, u(other), ilen(other)), s1);

        // The public half alone verifies too.
        KeyHolder pk(&ssh_rsa, ssh_rsa.new_key(u(pub), ilen(pub)));
        EXPECT_EQ(ssh_rsa.verify(pk.key, u(s1), ilen(s1), u(data), ilen(data)), 1);
        // Without the private exponent, signing reports failure as an empty string. That is why
        // the ASSERT_FALSE on s1 above is a real check and not a formality.
        EXPECT_TRUE(ssh_rsa.sign(pk.key, u(data), ilen(data)).empty());

        // The same value signed raw is what the block promises: 00 01 FF.. 00 DigestInfo H.
        BlobReader r(u(s1), ilen(s1));
        const unsigned char *sv;
        int sl;
        // The type name has to be read first, since the reader moves on past each field. Only then
        // is the next string the signature number.
        ASSERT_TRUE(r.get_string_equal("ssh-rsa") && r.get_string(&sv, &sl));
        // Raising the signature to e modulo n undoes the private operation and gives back the
        // padded block as a number.
        Bignum m = bn_modpow(bn_from_bytes(sv, sl), hexnum(tk->e), hexnum(tk->n));
        // Rounds the bit length up to whole bytes. Any modulus of 1017 to 1024 bits gives 128; for
        // 1023 bits, (1023 + 7) / 8 = 128.
        int L = (bn_bit_length(hexnum(tk->n)) + 7) / 8;
        EXPECT_EQ(L, 128);
        // The explicit length restores the leading 00 byte, which a number cannot carry. Without
        // it the offsets checked below would be off by one.
        std::string block = bn_to_bytes(m, L);
        EXPECT_EQ(block.substr(0, 2), std::string("\x00\x01", 2));
        unsigned char h[20];
        sha1_once(data.data(), data.size(), h);
        EXPECT_EQ(block.substr(L - 20), std::string(reinterpret_cast<char *>(h), 20));
    }
}

// Signatures over hand-made blocks with the private key: only the exact
// PKCS #1 v1.5 layout may pass.
TEST(Rsa, VerifyRequiresTheExactBlock) {
    const TestRSAKey &tk = TEST_RSA_1024;
    std::string pub = rsa_pub_blob(tk);
    KeyHolder k(&ssh_rsa, ssh_rsa.new_key(u(pub), ilen(pub)));
    Bignum n = hexnum(tk.n), d = hexnum(tk.d);
    std::string data = "signed data";
    unsigned char h[20];
    sha1_once(data.data(), data.size(), h);
    std::string H(reinterpret_cast<char *>(h), 20);
    // The length 15 is spelled out because the literal contains a zero byte, where the plain
    // string constructor would stop.
    const std::string info("\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15);
    // Applies the private exponent to whatever block it is given, with no padding of its own, so
    // verify recovers exactly that block. The block has to be below n; the leading 00 in each
    // 128-byte case sees to that.
    auto sig_over = [&](const std::string &block) {
        Bignum s = bn_modpow(bn_from_bytes(u(block), ilen(block)), d, n);
        std::string out;
        blob_put_string(out, "ssh-rsa");
        blob_put_string(out, bn_to_bytes(s));
        return out;
    };
    auto ff = [](int count) { return std::string(size_t(count), '\xff'); };
    std::string head("\x00\x01", 2), zero("\x00", 1);
    // Room left for the FF run: 128 bytes less 3 for 00 01 and the 00 separator, 15 for the digest
    // info and 20 for the hash, which makes 90.
    int fill = 128 - 3 - 15 - 20;
    // Each case moves bytes between the FF run and the other parts so that the total stays 128.
    // The short run, for instance, is 2 + 8 + 1 + 15 + 20 + 82.
    struct {
        const char *what;
        std::string block;
        int expect;
    } cases[] = {
        {"exact", head + ff(fill) + zero + info + H, 1},
        {"garbage after the hash", head + ff(fill - 4) + zero + info + H + "junk", 0},
        {"short FF run, garbage at the end", head + ff(8) + zero + info + H + std::string(size_t(fill - 8), 'x'), 0},
        {"type 2 block", std::string("\x00\x02", 2) + ff(fill) + zero + info + H, 0},
        {"FF run broken", head + ff(10) + "\xfe" + ff(fill - 11) + zero + info + H, 0},
        {"wrong digest info", head + ff(fill) + zero + info.substr(0, 14) + "\x15" + H, 0},
        {"no separator", head + ff(fill + 1) + info + H, 0},
        {"hash alone", head + ff(fill + 15) + zero + H, 0},
    };
    for (auto &c : cases) {
        // A block of another length could be refused for its size alone, and the case would then
        // say nothing about the layout it names.
        ASSERT_EQ(c.block.size(), 128u) << c.what;
        std::string sig = sig_over(c.block);
        EXPECT_EQ(ssh_rsa.verify(k.key, u(sig), ilen(sig), u(data), ilen(data)), c.expect) << c.what;
    }
    // s >= n and a signature of another type never pass.
    std::string big;
    blob_put_string(big, "ssh-rsa");
    blob_put_string(big, bn_to_bytes(bn_add(n, Bignum(5))));
    EXPECT_EQ(ssh_rsa.verify(k.key, u(big), ilen(big), u(data), ilen(data)), 0);
    std::string dsssig;
    blob_put_string(dsssig, "ssh-dss");
    blob_put_string(dsssig, std::string(40, '\1'));
    EXPECT_EQ(ssh_rsa.verify(k.key, u(dsssig), ilen(dsssig), u(data), ilen(data)), 0);
}

TEST(Rsa, CreateKeyChecksConsistency) {
    std::string pub = rsa_pub_blob(TEST_RSA_1024), priv = rsa_priv_blob(TEST_RSA_1024);
    KeyHolder good(&ssh_rsa, ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
    ASSERT_TRUE(good.key);
    // The private blob comes back byte for byte, so the field order d, p, q, iqmp is part of the
    // format.
    EXPECT_EQ(ssh_rsa.private_blob(good.key), priv);

    TestRSAKey swapped = TEST_RSA_1024;  // p < q
    // The product p * q is still n after the swap, so comparing it with the modulus is not enough
    // to catch this one.
    std::swap(swapped.p, swapped.q);
    std::string bad = rsa_priv_blob(swapped);
    EXPECT_EQ(ssh_rsa.create_key(u(pub), ilen(pub), u(bad), ilen(bad)), nullptr);
    TestRSAKey wrongd = TEST_RSA_1024;
    // A well-formed number, but it belongs to another modulus and does not undo e under these
    // primes.
    wrongd.d = TEST_RSA_1023.d;
    bad = rsa_priv_blob(wrongd);
    EXPECT_EQ(ssh_rsa.create_key(u(pub), ilen(pub), u(bad), ilen(bad)), nullptr);
    std::string zeros;
    for (int i = 0; i < 4; i++)
        blob_put_mpint(zeros, Bignum(0));  // p = q = 0 must not divide by zero
    EXPECT_EQ(ssh_rsa.create_key(u(pub), ilen(pub), u(zeros), ilen(zeros)), nullptr);
    // One byte short cuts into the last number, iqmp, while the length in front of it still claims
    // the full size.
    EXPECT_EQ(ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv) - 1), nullptr);
}

TEST(Rsa, AgentFormRoundTrip) {
    std::string pub = rsa_pub_blob(TEST_RSA_1024), priv = rsa_priv_blob(TEST_RSA_1024);
    KeyHolder k(&ssh_rsa, ssh_rsa.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
    // With no buffer and size 0 the call only reports how many bytes the key needs.
    int need = ssh_rsa.write_agent(k.key, nullptr, 0);
    Bytes buf(size_t(need) + 3, 0xAA);
    // The needed size is returned even when the buffer is too small, so a caller has to compare it
    // with its own size to know whether anything was written.
    EXPECT_EQ(ssh_rsa.write_agent(k.key, buf.data(), need - 1), need);
    EXPECT_EQ(buf[0], 0xAA);  // too small: nothing written
    EXPECT_EQ(ssh_rsa.write_agent(k.key, buf.data(), int(buf.size())), need);
    const unsigned char *p = buf.data();
    int left = int(buf.size());
    // Reading moves p past the key and lowers left by the bytes used. From need + 3 bytes exactly
    // the 3 spare ones remain, so several keys can follow one another in a message.
    KeyHolder k2(&ssh_rsa, ssh_rsa.create_key_agent(&p, &left));
    ASSERT_TRUE(k2.key);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(ssh_rsa.public_blob(k2.key), pub);
    std::string data = "x";
    std::string s = ssh_rsa.sign(k2.key, u(data), 1);
    // Equal signatures show that the private exponent survived the trip, which the public blob
    // alone could not.
    EXPECT_EQ(s, ssh_rsa.sign(k.key, u(data), 1));
    // The successful read above moved p, so it is put back to the start before the truncated
    // attempt.
    p = buf.data();
    left = need - 1;
    EXPECT_EQ(ssh_rsa.create_key_agent(&p, &left), nullptr);
}

TEST(Rsa, BlindedPrivateOpWithoutPrimes) {
    // With the primes missing (or wrong) the plain exponentiation is used.
    RSAKey key;
    key.modulus = hexnum(TEST_RSA_1024.n);
    key.exponent = hexnum(TEST_RSA_1024.e);
    key.private_exponent = hexnum(TEST_RSA_1024.d);
    Bignum c = Bignum(123456789);
    Bignum plain = rsa_private_op(c, &key);
    // The expected value comes from a bare exponentiation, so any blinding inside the private
    // operation has to cancel out completely.
    EXPECT_EQ(plain, bn_modpow(c, key.private_exponent, key.modulus));
    key.p = hexnum(TEST_RSA_1024.p);
    key.q = hexnum(TEST_RSA_1024.q);
    key.iqmp = hexnum(TEST_RSA_1024.iqmp);
    EXPECT_EQ(rsa_private_op(c, &key), plain);
    key.iqmp = Bignum(7);
    // A wrong iqmp spoils a result put together from the two primes. The caller must still get the
    // right number and not the spoiled one.
    EXPECT_EQ(rsa_private_op(c, &key), plain);
}

// Tests that may need random bytes. pool_byte aborts before pool_init, so SetUp switches the pool
// on, with null standing for the real noise sources. The seed file member is constructed before
// SetUp runs, so it is in place when pool_init looks for it.
class Rsa1 : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_set_sources_for_tests(nullptr, nullptr);
        pool_init();
    }
    ScopedSeedFile seed_;
};

TEST_F(Rsa1, ReadPublicBothOrders) {
    Bignum n = hexnum(TEST_RSA_1024.n), e = hexnum(TEST_RSA_1024.e);
    // Layout: a 4-byte bit count, then two numbers, each a 2-byte bit count followed by its bytes.
    // The exponent takes 2 + 3 = 5 bytes and the modulus 2 + 128 = 130, well within 200 each.
    Bytes buf(4 + 2 * 200);
    put_uint32_be(buf.data(), 1024);
    int l1 = ssh1_bn_write(buf.data() + 4, e);
    int l2 = ssh1_bn_write(buf.data() + 4 + l1, n);
    RSAKey key;
    const unsigned char *ks = nullptr;
    // Returns the number of bytes used, here 4 + 5 + 130 = 139.
    EXPECT_EQ(rsa1_read_public(buf.data(), 4 + l1 + l2, &key, &ks, RSA1_EXPONENT_FIRST), 4 + l1 + l2);
    EXPECT_EQ(key.bits, 1024);
    EXPECT_EQ(key.bytes, 128);
    EXPECT_EQ(key.modulus, n);
    EXPECT_EQ(key.exponent, e);
    // Points into the caller's buffer at the first byte of the modulus itself, past its 2-byte bit
    // count: offset 4 + 5 + 2 = 11. It is valid only as long as buf is.
    EXPECT_EQ(ks, buf.data() + 4 + l1 + 2);
    EXPECT_EQ(rsa1_read_public(buf.data(), 4 + l1 + l2 - 1, &key, nullptr, RSA1_EXPONENT_FIRST), -1);

    // The failed read just above was given this same key, so this also shows that e and n are
    // still right after it.
    std::string blob = rsa1_public_blob(&key);
    EXPECT_EQ(blob, std::string(reinterpret_cast<char *>(buf.data()), size_t(4 + l1 + l2)));
    RSAKey key2;
    Bytes swapped(4 + l1 + l2);
    put_uint32_be(swapped.data(), 1024);
    // The inner call runs first: it writes n at offset 4 and returns its length, which places e
    // right behind it.
    ssh1_bn_write(swapped.data() + 4 + ssh1_bn_write(swapped.data() + 4, n), e);
    EXPECT_EQ(rsa1_read_public(swapped.data(), int(swapped.size()), &key2, nullptr, RSA1_MODULUS_FIRST),
              int(swapped.size()));
    EXPECT_EQ(key2.modulus, n);
    EXPECT_EQ(rsa1_text(&key2), "0x10001,0x" + std::string(TEST_RSA_1024.n));

    // A zero modulus is refused.
    Bytes zero = unhex("00000400" "0011" "010001" "0000");
    // The blob is well formed: a 17-bit exponent, then a bit count of 0 with no bytes after it.
    // The refusal is therefore about the value, not about running out of input.
    EXPECT_EQ(rsa1_read_public(zero.data(), int(zero.size()), &key2, nullptr, RSA1_EXPONENT_FIRST), -1);
}

TEST_F(Rsa1, FingerprintWithComment) {
    RSAKey key;
    key.modulus = hexnum(TEST_RSA_1024.n);
    key.exponent = hexnum(TEST_RSA_1024.e);
    key.comment = "user@host";
    // SSH-1 hashes the bare bytes of n and then e, with no lengths and no type name between them.
    std::string nb = bn_to_bytes(key.modulus), eb = bn_to_bytes(key.exponent), both = nb + eb;
    unsigned char md5[16];
    md5_once(both.data(), both.size(), md5);
    std::string base = "1024 " + md5_colon_hex(md5);
    // This form leaves the comment out even though the key has one; the form with a buffer adds it
    // when there is room.
    EXPECT_EQ(rsa1_fingerprint(&key), base);
    char buf[128];
    rsa1_fingerprint(buf, sizeof(buf), &key);
    EXPECT_EQ(std::string(buf), base + " user@host");
    char small[60];  // no room for the comment: left out, text cut to fit
    // The base text is 5 + 47 = 52 characters. With " user@host" it would be 62 and a terminator,
    // more than the 60 available, so the comment goes; substr(0, 59) then yields all 52.
    rsa1_fingerprint(small, sizeof(small), &key);
    EXPECT_EQ(std::string(small), base.substr(0, 59));
}

TEST_F(Rsa1, EncryptPadsFromThePool) {
    RSAKey key;
    key.modulus = hexnum(TEST_RSA_1024.n);
    key.exponent = hexnum(TEST_RSA_1024.e);
    key.private_exponent = hexnum(TEST_RSA_1024.d);
    // Set by hand, because no blob was read that would have filled it in.
    key.bytes = 128;
    Bytes buf(128);
    for (int i = 0; i < 32; i++)
        buf[i] = uint8_t(i + 1);
    // 125 + 4 = 129 exceeds the 128 bytes of the key, so 124 is the longest message. The refused
    // call must leave buf alone, as the next one encrypts the same bytes.
    EXPECT_EQ(rsa1_encrypt(buf.data(), 125, &key), 0);  // needs len + 4 bytes
    // Works in place: the first 32 bytes are the message on entry, and all 128 hold the ciphertext
    // on return, so the buffer must have the size of the modulus.
    ASSERT_EQ(rsa1_encrypt(buf.data(), 32, &key), 1);
    Bignum m = rsa_private_op(bn_from_bytes(buf.data(), 128), &key);
    std::string block = bn_to_bytes(m, 128);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    // The block is 00 02, padding, 00, message: 2 + 93 + 1 + 32 = 128. A zero within the padding
    // would be taken for the separator and shift the start of the message.
    for (int i = 2; i < 2 + 93; i++)
        EXPECT_NE(block[size_t(i)], 0) << i;  // 93 non-zero padding bytes
    EXPECT_EQ(block[95], 0);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(uint8_t(block[size_t(96 + i)]), i + 1);
}

TEST(Rsa, CheckKeyTable) {
    RSAKey key;
    key.modulus = hexnum(TEST_RSA_1024.n);
    key.exponent = hexnum(TEST_RSA_1024.e);
    key.private_exponent = hexnum(TEST_RSA_1024.d);
    key.p = hexnum(TEST_RSA_1024.p);
    key.q = hexnum(TEST_RSA_1024.q);
    key.iqmp = hexnum(TEST_RSA_1024.iqmp);
    // The untouched key has to pass first; otherwise the refusals below could come from something
    // other than the one field each changes.
    EXPECT_TRUE(rsa_check_key(&key));
    RSAKey bad = key;
    bad.iqmp = bn_add(bad.iqmp, Bignum(1));
    EXPECT_FALSE(rsa_check_key(&bad));
    bad = key;
    // Adding 2 keeps the modulus odd, so it is the mismatch with p * q that has to be noticed.
    bad.modulus = bn_add(bad.modulus, Bignum(2));
    EXPECT_FALSE(rsa_check_key(&bad));
    bad = key;
    bad.modulus = Bignum(0);
    EXPECT_FALSE(rsa_check_key(&bad));
}

// --- DSA

std::string dss_priv_blob(const TestDSSKey &k) {
    // Only x is stored; p, q, g and y come from the public blob.
    std::string b;
    blob_put_mpint(b, hexnum(k.x));
    return b;
}

TEST(Dss, SignVerifyAndForms) {
    std::string pub = dss_pub_blob(TEST_DSS_1024), priv = dss_priv_blob(TEST_DSS_1024);
    KeyHolder k(&ssh_dss, ssh_dss.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
    ASSERT_TRUE(k.key);
    EXPECT_EQ(ssh_dss.public_blob(k.key), pub);
    EXPECT_EQ(ssh_dss.private_blob(k.key), priv);
    EXPECT_EQ(ssh_dss.format_key(k.key), std::string("0x") + TEST_DSS_1024.p + ",0x" + TEST_DSS_1024.q + ",0x" +
                                             TEST_DSS_1024.g + ",0x" + TEST_DSS_1024.y);
    unsigned char md5[16];
    md5_once(pub.data(), pub.size(), md5);
    EXPECT_EQ(ssh_dss.fingerprint(k.key), "ssh-dss 1024 " + md5_colon_hex(md5));
    EXPECT_EQ(ssh_dss.key_bits(u(pub), ilen(pub)), 1024);

    std::string data = "exchange hash";
    std::string sig = ssh_dss.sign(k.key, u(data), ilen(data));
    // Wrapped form: 4 + 7 bytes for the type name, 4 for a length, then r and s of 20 bytes each,
    // 55 in all. Cutting off the first 15 leaves the bare 40-byte form.
    ASSERT_EQ(sig.size(), 55u);
    // Equal signatures mean an equal r, so the per-signature number must follow from the key and
    // the data and not from fresh random bytes.
    EXPECT_EQ(ssh_dss.sign(k.key, u(data), ilen(data)), sig);
    EXPECT_EQ(ssh_dss.verify(k.key, u(sig), ilen(sig), u(data), ilen(data)), 1);
    std::string bare = sig.substr(15);
    EXPECT_EQ(ssh_dss.verify(k.key, u(bare), 40, u(data), ilen(data)), 1);
    std::string other = "Exchange hash";
    EXPECT_EQ(ssh_dss.verify(k.key, u(sig), ilen(sig), u(other), ilen(other)), 0);

    // Layouts other than the exact two are refused, never read past.
    std::string longer = sig + "x";
    EXPECT_EQ(ssh_dss.verify(k.key, u(longer), ilen(longer), u(data), ilen(data)), 0);
    for (int cut = 0; cut < 55; cut++) {
        // A length of 40 is how the bare form is recognised, so that prefix would be read as r and
        // s and is not a layout error.
        if (cut != 40) {
            EXPECT_EQ(ssh_dss.verify(k.key, u(sig), cut, u(data), ilen(data)), 0) << cut;
        }
    }
    std::string inner39;
    blob_put_string(inner39, "ssh-dss");
    // The lengths agree with each other here; only the inner string is one byte short of r and s.
    blob_put_string(inner39, bare.substr(0, 39));
    EXPECT_EQ(ssh_dss.verify(k.key, u(inner39), ilen(inner39), u(data), ilen(data)), 0);
}

TEST(Dss, OutOfRangeSignaturesNeverVerify) {
    std::string pub = dss_pub_blob(TEST_DSS_1024);
    KeyHolder k(&ssh_dss, ssh_dss.new_key(u(pub), ilen(pub)));
    Bignum q = hexnum(TEST_DSS_1024.q);
    // Pads both numbers to 20 bytes, so small values such as 1 still land in the right half.
    auto rs = [](const Bignum &r, const Bignum &s) { return bn_to_bytes(r, 20) + bn_to_bytes(s, 20); };
    std::string data = "anything at all";
    std::string cases[] = {
        rs(Bignum(1), Bignum(0)),  // would verify for any data under any key without the range check
        rs(Bignum(0), Bignum(1)),
        rs(q, Bignum(1)),
        rs(Bignum(1), q),
        rs(bn_sub(bn_power_of_two(160), Bignum(1)), Bignum(5)),
    };
    for (auto &c : cases) {
        EXPECT_EQ(ssh_dss.verify(k.key, u(c), 40, u(data), ilen(data)), 0) << tohex(bytes_of(c));
        // The same r and s again in the wrapped form, since the range check has to hold for both
        // layouts.
        std::string wrapped;
        blob_put_string(wrapped, "ssh-dss");
        blob_put_string(wrapped, c);
        EXPECT_EQ(ssh_dss.verify(k.key, u(wrapped), ilen(wrapped), u(data), ilen(data)), 0);
    }
}

// s enters the check only through its inverse mod q, so a valid signature
// with s + q in place of s still satisfies the equation: only the range check
// refuses it.
TEST(Dss, ValidSignatureWithSPlusQIsRefused) {
    std::string pub = dss_pub_blob(TEST_DSS_1024), priv = dss_priv_blob(TEST_DSS_1024);
    KeyHolder k(&ssh_dss, ssh_dss.create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
    ASSERT_TRUE(k.key);
    Bignum q = hexnum(TEST_DSS_1024.q);
    // Signatures are deterministic: look for data whose s + q still fits in 20 bytes.
    for (int i = 0;; i++) {
        // Each i gives new data and so a new s. The sum fits only when s is below 2^160 - q, and
        // the cap turns bad luck into a failure instead of an endless loop.
        ASSERT_LT(i, 64) << "no signature with s + q below 2^160";
        std::string data = "exchange hash " + std::to_string(i);
        std::string bare = ssh_dss.sign(k.key, u(data), ilen(data)).substr(15);
        ASSERT_EQ(bare.size(), 40u);
        Bignum r = bn_from_bytes(u(bare), 20), sq = bn_add(bn_from_bytes(u(bare) + 20, 20), q);
        if (bn_bit_length(sq) > 160)
            continue;
        // The unchanged signature must verify first, so that the refusal below can only be due to
        // the moved s.
        ASSERT_EQ(ssh_dss.verify(k.key, u(bare), 40, u(data), ilen(data)), 1);
        std::string moved = bn_to_bytes(r, 20) + bn_to_bytes(sq, 20);
        EXPECT_EQ(ssh_dss.verify(k.key, u(moved), 40, u(data), ilen(data)), 0) << data;
        break;
    }
}

TEST(Dss, PrivateBlobChecks) {
    std::string pub = dss_pub_blob(TEST_DSS_1024), priv = dss_priv_blob(TEST_DSS_1024);
    // The private blob may end with an optional SHA-1 over p, q and g, each hashed in the form
    // ssh2_bn_string gives. It is rebuilt here to try a matching and a damaged one.
    SHA1Context h;
    sha1_init(&h);
    for (const char *v : {TEST_DSS_1024.p, TEST_DSS_1024.q, TEST_DSS_1024.g}) {
        std::string m = ssh2_bn_string(hexnum(v));
        sha1_add(&h, m.data(), m.size());
    }
    unsigned char digest[20];
    sha1_final(&h, digest);
    std::string good = priv, bad = priv;
    blob_put_string(good, std::string(reinterpret_cast<char *>(digest), 20));
    // Flips one bit only after the good blob has taken its copy of the digest.
    digest[0] ^= 1;
    blob_put_string(bad, std::string(reinterpret_cast<char *>(digest), 20));
    KeyHolder ok(&ssh_dss, ssh_dss.create_key(u(pub), ilen(pub), u(good), ilen(good)));
    EXPECT_TRUE(ok.key);
    EXPECT_EQ(ssh_dss.create_key(u(pub), ilen(pub), u(bad), ilen(bad)), nullptr);
    std::string wrongx;
    // x + 1 is a valid number, but g raised to it no longer gives y.
    blob_put_mpint(wrongx, bn_add(hexnum(TEST_DSS_1024.x), Bignum(1)));
    EXPECT_EQ(ssh_dss.create_key(u(pub), ilen(pub), u(wrongx), ilen(wrongx)), nullptr);

    int need = ssh_dss.write_agent(ok.key, nullptr, 0);
    Bytes buf(static_cast<size_t>(need));
    ssh_dss.write_agent(ok.key, buf.data(), need);
    const unsigned char *p = buf.data();
    int left = need;
    KeyHolder again(&ssh_dss, ssh_dss.create_key_agent(&p, &left));
    ASSERT_TRUE(again.key);
    EXPECT_EQ(left, 0);
    // This key was made from a blob with the optional hash, yet the result equals the blob with x
    // alone: the hash is checked on the way in and not written out again.
    EXPECT_EQ(ssh_dss.private_blob(again.key), priv);
}

TEST(Dss, DegenerateParametersRefused) {
    Bignum p = hexnum(TEST_DSS_1024.p), q = hexnum(TEST_DSS_1024.q), g = hexnum(TEST_DSS_1024.g),
           y = hexnum(TEST_DSS_1024.y);
    auto blob = [](const Bignum &a, const Bignum &b, const Bignum &c, const Bignum &d) {
        std::string s;
        blob_put_string(s, "ssh-dss");
        for (const Bignum *x : {&a, &b, &c, &d})
            blob_put_mpint(s, *x);
        return s;
    };
    // In turn: p zero, q zero, q larger than p, and a p of 9001 bits. Each blob parses well, so
    // the values themselves have to be refused.
    std::string cases[] = {blob(Bignum(0), q, g, y), blob(p, Bignum(0), g, y), blob(p, bn_add(p, Bignum(1)), g, y),
                           blob(bn_power_of_two(9000), q, g, y)};
    for (auto &c : cases)
        EXPECT_EQ(ssh_dss.new_key(u(c), ilen(c)), nullptr);
}

// Every truncation and many bit flips of valid blobs and signatures: an
// error or some key, never a crash or a read past the end (run under ASan).
TEST(PublicKeyParsers, TruncationsAndFlips) {
    for (const ssh_signkey *alg : {&ssh_rsa, &ssh_dss}) {
        std::string pub = alg == &ssh_rsa ? rsa_pub_blob(TEST_RSA_1024) : dss_pub_blob(TEST_DSS_1024);
        KeyHolder k(alg, alg->new_key(u(pub), ilen(pub)));
        ASSERT_TRUE(k.key);
        std::string priv = alg == &ssh_rsa ? rsa_priv_blob(TEST_RSA_1024) : dss_priv_blob(TEST_DSS_1024);
        KeyHolder full(alg, alg->create_key(u(pub), ilen(pub), u(priv), ilen(priv)));
        std::string data = "d";
        std::string sig = alg->sign(full.key, u(data), 1);
        for (int cut = 0; cut < ilen(pub); cut++) {
            // A copy cut to size, so that reading beyond the cut leaves the string's contents
            // instead of quietly finding the rest of the full blob.
            std::string t = pub.substr(0, size_t(cut));
            void *key = alg->new_key(u(t), cut);
            EXPECT_EQ(key, nullptr) << alg->name << " cut " << cut;
            EXPECT_EQ(alg->key_bits(u(t), cut), -1);
        }
        for (int cut = 0; cut < ilen(sig); cut++) {
            std::string t = sig.substr(0, size_t(cut));
            EXPECT_EQ(alg->verify(k.key, u(t), cut, u(data), 1), 0) << alg->name << " sig cut " << cut;
        }
        for (size_t i = 0; i < sig.size(); i++) {
            std::string t = sig;
            // The flipped bit moves with the position: bit 0 in byte 0, bit 1 in byte 1, and bit 0
            // again in byte 8.
            t[i] ^= char(1 << (i % 8));
            EXPECT_EQ(alg->verify(k.key, u(t), ilen(t), u(data), 1), 0) << alg->name << " sig flip " << i;
        }
        for (size_t i = 0; i < 40; i++) {  // flips in the lengths and type
            std::string t = pub;
            // Starts from the top bit, so the first flip turns the length 7 into 0x80000007, which
            // is negative as a 32-bit int. Later flips may only alter a number, so both a key and
            // null are accepted.
            t[i] ^= char(0x80 >> (i % 8));
            void *key = alg->new_key(u(t), ilen(t));
            if (key)
                alg->free_key(key);
        }
    }
}

// --- Diffie-Hellman

class Dh : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_set_sources_for_tests(nullptr, nullptr);
        pool_init();
    }
    ScopedSeedFile seed_;
};

TEST_F(Dh, Group1AgreesAndHonoursTheBitLimit) {
    DHContext *a = dh_group1(), *b = dh_group1();
    EXPECT_EQ(bn_bit_length(dh_prime(a)), 1024);
    EXPECT_EQ(dh_generator(a), Bignum(2));
    // Each context keeps the x chosen here, and dh_shared_secret uses it later, so this call has
    // to come first. One side has a bit limit and the other none, and both must still reach the
    // same secret.
    Bignum ea = dh_make_e(a, 512), eb = dh_make_e(b, 0);
    EXPECT_EQ(dh_shared_secret(a, eb), dh_shared_secret(b, ea));
    // A 512-bit limit: x = 2^512 plus 512 random bits.
    for (int i = 0; i < 4; i++) {
        Bignum e = dh_make_e(a, 512);
        // The bit 2^512 is set whatever the random bits are, so the length is exactly 513. Calling
        // dh_make_e again replaces the earlier x.
        EXPECT_EQ(bn_bit_length(dh_private_exponent(a)), 513);
        EXPECT_EQ(e, bn_modpow(Bignum(2), dh_private_exponent(a), dh_prime(a)));
    }
    // Without a limit, x is below q = (p - 1) / 2.
    dh_make_e(b, 0);
    // p is odd, so shifting right by one gives exactly (p - 1) / 2.
    EXPECT_LT(dh_private_exponent(b), bn_shift_right(dh_prime(b), 1));
    // An x picked evenly below about 2^1023 has 900 bits or fewer with a chance near 2^-123, so a
    // failure here points to a poor choice of x.
    EXPECT_GT(bn_bit_length(dh_private_exponent(b)), 900);
    dh_free(a);
    dh_free(b);
}

TEST_F(Dh, HostileGroupsAndValuesRefused) {
    const char *err = nullptr;
    // For p = 23 the generators 0, 1 and 22 = p - 1 are refused because their powers take at most
    // two values. For p = 5, x would have to lie above 1 and below (5 - 1) / 2 = 2.
    struct {
        Bignum p, g;
    } bad[] = {
        {Bignum(0), Bignum(2)},
        {Bignum(5), Bignum(2)},  // x could never be chosen
        {Bignum(3), Bignum(2)},
        {bn_power_of_two(100), Bignum(2)},  // even
        {bn_add(bn_power_of_two(8192), Bignum(1)), Bignum(2)},  // too big
        {Bignum(23), Bignum(1)},
        {Bignum(23), Bignum(22)},
        {Bignum(23), Bignum(0)},
    };
    for (auto &c : bad) {
        // Cleared each round so that a message left by the previous case cannot pass for this
        // one's.
        err = nullptr;
        EXPECT_EQ(dh_group_exchange(c.p, c.g, &err), nullptr) << bn_to_hex(c.p);
        EXPECT_NE(err, nullptr);
    }
    // The smallest group that works still terminates.
    DHContext *tiny = dh_group_exchange(Bignum(7), Bignum(3), &err);
    ASSERT_TRUE(tiny);
    // No limit, limits too small for a valid x and one far larger than the group: all must settle
    // on x = 2, the only value above 1 and below (7 - 1) / 2 = 3. That makes e = 9 mod 7 = 2.
    for (int bits : {0, 1, 2, 100}) {
        Bignum e = dh_make_e(tiny, bits);
        EXPECT_EQ(e, bn_modpow(Bignum(3), Bignum(2), Bignum(7)));  // x can only be 2
    }
    // A null result means the value is accepted, and a message means it is refused. For p = 7 the
    // refused ones are 0, 1 and p - 1 = 6.
    EXPECT_NE(dh_validate_f(tiny, Bignum(1)), nullptr);
    EXPECT_NE(dh_validate_f(tiny, Bignum(6)), nullptr);
    EXPECT_NE(dh_validate_f(tiny, Bignum(0)), nullptr);
    EXPECT_EQ(dh_validate_f(tiny, Bignum(2)), nullptr);
    // The plain power would be 6^2 mod 7 = 1, so the 0 is a refusal and not a computed secret.
    // Callers can tell it apart because no power of a valid f is 0 modulo a prime.
    EXPECT_EQ(dh_shared_secret(tiny, Bignum(6)), Bignum(0));
    dh_free(tiny);
}

}  // namespace
