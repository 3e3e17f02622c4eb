// Bignum conversions and the edge cases of the arithmetic. The arithmetic
// itself is checked against OpenSSL in test_crypto_openssl (native only).
#include <string>

#include "crypto/sshbn.h"
#include "cryptotest.h"

namespace {

// Checks how big numbers are built, inspected, calculated with and encoded, mostly at the edges:
// zero, leading zeros, carries, and bad or short input. Inputs too large for a literal go through
// hexnum, which puts a zero before an odd number of digits so that they pair up into big-endian
// bytes. Results are checked against small hand-worked values or through identities such as q * m
// + r = a, so many cases lean on several functions at once.
Bignum hexnum(const std::string &hex) {
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    Bytes b = unhex(h);
    return bn_from_bytes(b.data(), int(b.size()));
}

TEST(Bignum, FromBytesAndInspection) {
    unsigned char b[] = {0, 0, 1};
    Bignum one = bn_from_bytes(b, 3);
    // Leading zero bytes must not count towards the size, or equal values could differ in length.
    EXPECT_EQ(one.limbs(), 1);
    EXPECT_EQ(one, Bignum(1));
    EXPECT_EQ(bn_from_bytes(b, 0), Bignum(0));
    EXPECT_EQ(bn_bit_length(Bignum(0)), 0);
    EXPECT_EQ(bn_bit_length(Bignum()), 0);
    EXPECT_EQ(bn_bit_length(bn_power_of_two(200)), 201);
    Bignum x = hexnum("0102030405060708090a0b");
    // Byte 0 is the least significant. Indexes past the top read as zero, so callers may ask for
    // more bytes than the number has.
    EXPECT_EQ(bn_byte(x, 0), 0x0b);
    EXPECT_EQ(bn_byte(x, 10), 0x01);
    EXPECT_EQ(bn_byte(x, 11), 0);
    EXPECT_EQ(bn_byte(x, 1000), 0);
    EXPECT_EQ(bn_to_hex(x), "0x102030405060708090a0b");
    EXPECT_EQ(bn_to_hex(Bignum(0)), "0x0");
    // The mask has as many one bits as the value is long: 0x1234 has 13 bits, giving 0x1FFF. A
    // power of two is the tight case, as 2^64 already needs 65 bits.
    EXPECT_EQ(bn_mask_of(Bignum(0x1234)), Bignum(0x1FFF));
    EXPECT_EQ(bn_mask_of(bn_power_of_two(64)), bn_sub(bn_power_of_two(65), Bignum(1)));
}

TEST(Bignum, SetBitDecrementAndShifts) {
    Bignum a = bn_new(4);
    bn_set_bit(a, 127, 1);
    bn_set_bit(a, 0, 1);
    EXPECT_EQ(a, bn_add(bn_power_of_two(127), Bignum(1)));
    bn_set_bit(a, 0, 0);
    bn_decrement(a);  // borrows through every zero limb
    EXPECT_EQ(a, bn_sub(bn_power_of_two(127), Bignum(1)));
    // Setting a bit far outside the allocated size must end the process rather than grow the
    // number. The empty pattern accepts whatever message is printed.
    EXPECT_DEATH(bn_set_bit(a, 4096, 1), "");
    EXPECT_EQ(bn_shift_right(bn_power_of_two(100), 37), bn_power_of_two(63));
    EXPECT_EQ(bn_shift_right(Bignum(5), 64), Bignum(0));
    EXPECT_EQ(bn_shift_left(Bignum(3), 130), bn_mul(Bignum(3), bn_power_of_two(130)));
}

TEST(Bignum, DivisionCorrectionPaths) {
    // Divisors whose second limb makes the first quotient estimate too big,
    // and a case that needs the add-back step.
    Bignum m = hexnum("8000000000000000000000000000000000000000000000000000000000000001");
    // a = m * (2^128 - 1) - 1, so the true quotient is 2^128 - 2 and the remainder m - 1, the
    // largest possible.
    Bignum a = bn_sub(bn_mul(m, hexnum("ffffffffffffffffffffffffffffffff")), Bignum(1));
    Bignum q, r;
    // The remainder pointer comes before the quotient pointer. The identity together with r < m
    // fixes both results uniquely.
    bn_divmod(a, m, &r, &q);
    EXPECT_EQ(bn_add(bn_mul(q, m), r), a);
    EXPECT_LT(r, m);
    Bignum m2 = hexnum("7fffffffffffffffffffffffffffffffffffffffffffffff");
    Bignum a2 = hexnum("7ffffffffffffffffffffffffffffffffffffffffffffffe00000000000000000000000000000000");
    bn_divmod(a2, m2, &r, &q);
    EXPECT_EQ(bn_add(bn_mul(q, m2), r), a2);
    EXPECT_LT(r, m2);
    bn_divmod(Bignum(5), Bignum(7), &r, &q);
    EXPECT_EQ(r, Bignum(5));
    EXPECT_EQ(q, Bignum(0));
}

TEST(Bignum, ModpowAndModinvEdges) {
    Bignum p = hexnum("ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd1");  // odd
    EXPECT_EQ(bn_modpow(Bignum(12345), Bignum(0), p), Bignum(1));
    EXPECT_EQ(bn_modpow(Bignum(0), Bignum(5), p), Bignum(0));
    EXPECT_EQ(bn_modpow(Bignum(7), Bignum(5), Bignum(1)), Bignum(0));
    // 3^5 = 243, which leaves 43. Montgomery reduction needs an odd modulus, so even ones deserve
    // a case of their own.
    EXPECT_EQ(bn_modpow(Bignum(3), Bignum(5), Bignum(100)), Bignum(43));  // even modulus
    EXPECT_EQ(bn_modpow(Bignum(3), Bignum(200), Bignum(1000000007)), Bignum(136318165));
    Bignum pm1 = bn_sub(p, Bignum(1));
    EXPECT_EQ(bn_modpow(pm1, Bignum(2), p), Bignum(1));
    // The pattern is a regular expression, hence the escaped brackets, and it ties this test to
    // the wording of the assertion.
    EXPECT_DEATH(bn_modpow(Bignum(2), Bignum(3), Bignum(0)), "mod\\[mod\\[0\\]\\] != 0");

    EXPECT_EQ(bn_modinv(Bignum(3), Bignum(7)), Bignum(5));
    // Zero signals that no inverse exists; it cannot be mistaken for a real inverse when the
    // modulus is above 1.
    EXPECT_EQ(bn_modinv(Bignum(6), Bignum(9)), Bignum(0));  // not coprime
    EXPECT_EQ(bn_modinv(Bignum(0), Bignum(9)), Bignum(0));
    Bignum inv = bn_modinv(pm1, p);
    EXPECT_EQ(bn_modmul(inv, pm1, p), Bignum(1));
}

TEST(Bignum, Ssh1Form) {
    unsigned char b[] = {0x00, 0x09, 0x01, 0xFF};
    Bignum x;
    // The form is a 16-bit count of bits, then the bytes: 9 bits take two bytes, 01 ff = 511, so
    // four bytes are consumed.
    EXPECT_EQ(ssh1_bn_read(b, 4, &x), 4);
    EXPECT_EQ(x, Bignum(511));
    EXPECT_EQ(ssh1_bn_read(b, 3, &x), -1);
    EXPECT_EQ(ssh1_bn_read(b, 1, nullptr), -1);
    unsigned char out[8];
    // x must still be 511 here, so the failed read above may not have changed it.
    EXPECT_EQ(ssh1_bn_length(x), 4);
    EXPECT_EQ(ssh1_bn_write(out, x), 4);
    EXPECT_EQ(tohex(out, 4), "000901ff");
    EXPECT_EQ(ssh1_bn_length(Bignum(0)), 2);
}

TEST(Bignum, Ssh2Form) {
    // After a 32-bit byte count, a value whose top bit is set gets a zero byte in front, since the
    // format is signed: 0x80 takes 4 + 2 bytes and 0x7F takes 4 + 1.
    EXPECT_EQ(ssh2_bn_length(Bignum(0x80)), 6);
    EXPECT_EQ(ssh2_bn_length(Bignum(0x7F)), 5);
    EXPECT_EQ(tohex(bytes_of(ssh2_bn_string(Bignum(0x80)))), "000000020080");
    EXPECT_EQ(tohex(bytes_of(ssh2_bn_string(Bignum(0x1234)))), "000000021234");
    Bytes in = unhex("000000020080ff");
    Bignum x;
    // The result is the number of bytes consumed, so the trailing ff is left alone.
    EXPECT_EQ(ssh2_bn_read(in.data(), int(in.size()), &x), 6);
    EXPECT_EQ(x, Bignum(0x80));
    EXPECT_EQ(ssh2_bn_read(in.data(), 5, &x), -1);
    Bytes neg = unhex("0000000180");
    // A negative number is reported as -2, apart from the -1 for truncated input.
    EXPECT_EQ(ssh2_bn_read(neg.data(), 5, &x), -2);
    // Read as a signed 32-bit value this count would be -1, which a plain "count > remaining" test
    // would let through.
    Bytes huge = unhex("ffffffff00");
    EXPECT_EQ(ssh2_bn_read(huge.data(), 5, &x), -1);
    Bytes empty = unhex("00000000");
    EXPECT_EQ(ssh2_bn_read(empty.data(), 4, &x), 4);
    EXPECT_EQ(x, Bignum(0));
}

TEST(Bignum, CopiesAreDeep) {
    Bignum a = bn_power_of_two(300);
    Bignum b = a;
    bn_set_bit(b, 0, 1);
    EXPECT_NE(a, b);
    Bignum c = std::move(b);
    // Only b had its low bit set, so a difference of exactly 1 shows that a kept its value and
    // that the move carried b's over.
    EXPECT_EQ(bn_sub(c, a), Bignum(1));
    a = c;
    EXPECT_EQ(a, c);
}

}  // namespace
