// Non-negative multi-precision integers for RSA, DSA and Diffie-Hellman,
// with the byte forms of SSH-1 and SSH-2.
//
// Bignum is an owning value type: copies are deep, moves are cheap, and the
// limbs are overwritten before their memory is released. Operations return
// new values and never change their inputs, except the in-place ones
// (bn_set_bit, bn_decrement).
#pragma once

#include <cstdint>
#include <string>

// 64-bit limbs where the compiler has a 128-bit type; RAVOK_BIGNUM_LIMB32
// forces the 32-bit limbs of the i686 build (tests build both natively).
#if defined(__SIZEOF_INT128__) && !defined(RAVOK_BIGNUM_LIMB32)
#define RAVOK_BIGNUM_LIMB64 1
using BignumInt = uint64_t;
using BignumDblInt = unsigned __int128;
#else
using BignumInt = uint32_t;
using BignumDblInt = uint64_t;
#endif
inline constexpr int BIGNUM_INT_BITS = int(sizeof(BignumInt) * 8);

class Bignum {
  public:
    Bignum() = default;  // zero
    explicit Bignum(uint32_t value);
    Bignum(const Bignum &other);
    Bignum(Bignum &&other) noexcept;
    Bignum &operator=(const Bignum &other);
    Bignum &operator=(Bignum &&other) noexcept;
    ~Bignum();

    // Limbs, least significant first; limb(i) is 0 beyond the stored ones.
    int limbs() const { return n_; }
    BignumInt limb(int i) const { return i >= 0 && i < n_ ? d_[i] : 0; }
    const BignumInt *data() const { return d_; }
    BignumInt *data() { return d_; }
    bool is_zero() const;

    // n zero limbs (replacing the value); then trim() drops leading zero limbs.
    void resize_zeroed(int n);
    void trim();

  private:
    BignumInt *d_ = nullptr;
    int n_ = 0;    // limbs in use
    int cap_ = 0;  // limbs allocated (all wiped on release)
};

// Construction and inspection.
Bignum bn_new(int words32);  // zero with room for that many 32-bit words
Bignum bn_from_bytes(const unsigned char *data, int len);  // big-endian
Bignum bn_power_of_two(int k);
int bn_bit_length(const Bignum &a);  // 0 for zero
int bn_byte(const Bignum &a, int i);  // byte i from the least significant; 0 beyond
// Sets or clears bit i; i outside the number's storage aborts the program.
void bn_set_bit(Bignum &a, int i, int value);
int bn_compare(const Bignum &a, const Bignum &b);  // -1, 0, 1
void bn_decrement(Bignum &a);  // a must not be zero

inline bool operator==(const Bignum &a, const Bignum &b) { return bn_compare(a, b) == 0; }
inline bool operator!=(const Bignum &a, const Bignum &b) { return bn_compare(a, b) != 0; }
inline bool operator<(const Bignum &a, const Bignum &b) { return bn_compare(a, b) < 0; }
inline bool operator>(const Bignum &a, const Bignum &b) { return bn_compare(a, b) > 0; }
inline bool operator<=(const Bignum &a, const Bignum &b) { return bn_compare(a, b) <= 0; }
inline bool operator>=(const Bignum &a, const Bignum &b) { return bn_compare(a, b) >= 0; }

// Arithmetic. A zero modulus or divisor is a programming error (assertion):
// everything taken from the wire is checked before it gets here.
Bignum bn_add(const Bignum &a, const Bignum &b);
Bignum bn_sub(const Bignum &a, const Bignum &b);  // a >= b
Bignum bn_shift_right(const Bignum &a, int k);
Bignum bn_shift_left(const Bignum &a, int k);
Bignum bn_mul(const Bignum &a, const Bignum &b);
Bignum bn_mul_add(const Bignum &a, const Bignum &b, const Bignum &c);  // a*b + c
Bignum bn_mod(const Bignum &a, const Bignum &m);
// Either output may be null.
void bn_divmod(const Bignum &a, const Bignum &m, Bignum *rem, Bignum *quot);
Bignum bn_modmul(const Bignum &a, const Bignum &b, const Bignum &m);
// base^exp mod m; Montgomery arithmetic for odd m.
Bignum bn_modpow(const Bignum &base, const Bignum &exp, const Bignum &m);
// The inverse of a modulo m, or zero when they are not coprime.
Bignum bn_modinv(const Bignum &a, const Bignum &m);
// Every bit up to and including a's highest set bit.
Bignum bn_mask_of(const Bignum &a);

// Byte forms.
// Exactly len big-endian bytes (the value must fit).
std::string bn_to_bytes(const Bignum &a, int len);
// The minimal big-endian bytes ((bits + 7) / 8 of them; none for zero).
std::string bn_to_bytes(const Bignum &a);
// Lower-case hexadecimal with "0x", no leading zeros, at least one digit.
std::string bn_to_hex(const Bignum &a);

// SSH-1: 2-byte bit count, then (bits + 7) / 8 bytes. Returns the bytes
// consumed, or -1 when fewer than 2 or fewer than the announced bytes are
// there. out may be null.
int ssh1_bn_read(const unsigned char *data, int len, Bignum *out);
int ssh1_bn_length(const Bignum &a);
int ssh1_bn_write(unsigned char *buf, const Bignum &a);  // returns the length

// SSH-2 mpint: 4-byte length, then the big-endian bytes with a leading zero
// byte exactly when the bit length is a multiple of 8.
int ssh2_bn_length(const Bignum &a);  // including the length field
int ssh2_bn_write(unsigned char *buf, const Bignum &a);  // returns the length
std::string ssh2_bn_string(const Bignum &a);  // the same bytes
// Reads one mpint: returns the bytes consumed, -1 when the data is short,
// -2 when the number is negative. out may be null.
int ssh2_bn_read(const unsigned char *data, int len, Bignum *out);
