// Bignum storage, comparison, schoolbook multiplication, Knuth division,
// the modular inverse and the byte forms. Modular powers live in
// sshbn_modpow.cpp.
#include "crypto/sshbn.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshbn_kernels.h"

using namespace bnk;

namespace {

// Zeroed limbs, or null for a count of zero; release_limbs accepts that null.
Limb *alloc_limbs(int n) {
    Limb *p = n ? new Limb[n] : nullptr;
    if (n)
        std::memset(p, 0, n * sizeof(Limb));
    return p;
}

// n must be the allocated count, not a trimmed one, or the top limbs would be freed without being
// wiped.
void release_limbs(Limb *p, int n) {
    if (p) {
        mem_wipe(p, n * sizeof(Limb));
        delete[] p;
    }
}

// A scratch array that is wiped when it goes.
struct Scratch {
    Limb *p;
    int n;
    explicit Scratch(int count) : p(alloc_limbs(count)), n(count) {}
    ~Scratch() { release_limbs(p, n); }
    // A copy would free the same array twice.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

// q (an - mn + 1 limbs, may be null) and r (mn limbs) of a / m; m's top
// limb is non-zero and an >= mn.
void divmod_limbs(const Limb *a, int an, const Limb *m, int mn, Limb *q, Limb *r) {
    // Single-limb divisors are divided limb by limb from the top. They cannot take the general
    // path, which reads v[mn - 2].
    if (mn == 1) {
        Limb d = m[0], rem = 0;
        for (int i = an - 1; i >= 0; i--) {
            Dbl cur = (Dbl(rem) << B) | a[i];
            if (q)
                q[i] = Limb(cur / d);
            rem = Limb(cur % d);
        }
        r[0] = rem;
        return;
    }
    // Normalise so that the divisor's top bit is set; then every quotient
    // limb estimated from the top two dividend limbs is at most two too big.
    int s = clz(m[mn - 1]);
    // The dividend gets one more limb for the bits that normalising shifts out of its top.
    Scratch vs(mn), us(an + 1);
    Limb *v = vs.p, *u = us.p;
    for (int i = mn - 1; i >= 0; i--)
        v[i] = s ? (m[i] << s) | (i ? m[i - 1] >> (B - s) : 0) : m[i];
    // The s == 0 case is kept apart here and below because shifting a limb by its full width B is
    // undefined.
    u[an] = s ? a[an - 1] >> (B - s) : 0;
    for (int i = an - 1; i >= 0; i--)
        u[i] = s ? (a[i] << s) | (i ? a[i - 1] >> (B - s) : 0) : a[i];

    Limb vtop = v[mn - 1], vnext = v[mn - 2];
    for (int j = an - mn; j >= 0; j--) {
        Dbl num = (Dbl(u[j + mn]) << B) | u[j + mn - 1];
        Dbl qhat = num / vtop, rhat = num % vtop;
        // Refine the estimate with the next limb of each number. With decimal digits as limbs, 300
        // / 59 starts at 30 / 5 = 6 with rhat 0; 6 * 9 exceeds 0, so qhat drops to 5 and rhat
        // rises to 5, and 5 * 9 is within 50. Once rhat outgrows a limb the test can no longer
        // succeed, hence the break.
        while ((qhat >> B) || qhat * vnext > ((rhat << B) | u[j + mn - 2])) {
            qhat--;
            rhat += vtop;
            if (rhat >> B)
                break;
        }
        Limb qd = Limb(qhat);
        // Subtracts qd times the divisor from the current window; the borrow still has to come out
        // of the limb above it.
        Limb borrow = mul_sub_1(u + j, v, mn, qd);
        Limb top = u[j + mn];
        u[j + mn] = top - borrow;
        if (top < borrow) {  // one too big: add the divisor back
            qd--;
            // The carry out of this addition cancels the borrow that made the top limb wrap.
            u[j + mn] += add_n(u + j, u + j, v, mn);
        }
        if (q)
            q[j] = qd;
    }
    // What is left in u is the remainder scaled by 2^s, so shift it back down.
    for (int i = 0; i < mn; i++)
        r[i] = s ? (u[i] >> s) | (u[i + 1] << (B - s)) : u[i];
}

// Limbs up to the highest non-zero one, 0 for the value zero. Numbers may carry leading zero
// limbs, so limbs() alone does not give the size of the value.
int trimmed_limbs(const Bignum &a) {
    int n = a.limbs();
    while (n > 0 && a.limb(n - 1) == 0)
        n--;
    return n;
}

}  // namespace

// --- storage

Bignum::Bignum(uint32_t value) : d_(alloc_limbs(1)), n_(1), cap_(1) { d_[0] = value; }

// Only the limbs in use are copied, so the copy's capacity can be smaller than the source's.
Bignum::Bignum(const Bignum &o) : d_(alloc_limbs(o.n_)), n_(o.n_), cap_(o.n_) {
    if (n_)
        std::memcpy(d_, o.d_, n_ * sizeof(Limb));
}

Bignum::Bignum(Bignum &&o) noexcept : d_(o.d_), n_(o.n_), cap_(o.cap_) {
    // The source is left with no limbs at all, which is why other functions here handle limbs() ==
    // 0 as well as a single zero limb.
    o.d_ = nullptr;
    o.n_ = o.cap_ = 0;
}

Bignum &Bignum::operator=(const Bignum &o) {
    if (this != &o) {
        // The copy is complete before the move releases the old limbs.
        Bignum copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Bignum &Bignum::operator=(Bignum &&o) noexcept {
    if (this != &o) {
        // cap_ rather than n_, since trim() may have lowered n_ below what was allocated.
        release_limbs(d_, cap_);
        d_ = o.d_;
        n_ = o.n_;
        cap_ = o.cap_;
        o.d_ = nullptr;
        o.n_ = o.cap_ = 0;
    }
    return *this;
}

Bignum::~Bignum() { release_limbs(d_, cap_); }

bool Bignum::is_zero() const {
    for (int i = 0; i < n_; i++)
        if (d_[i])
            return false;
    return true;
}

// The old value is wiped and lost, not carried over, so a result must not be resized while its
// operands are still being read from it.
void Bignum::resize_zeroed(int n) {
    release_limbs(d_, cap_);
    d_ = alloc_limbs(n);
    n_ = cap_ = n;
}

// Lowers only n_; the storage and cap_ stay. One limb is kept even for zero.
void Bignum::trim() {
    while (n_ > 1 && d_[n_ - 1] == 0)
        n_--;
}

// --- construction and inspection

Bignum bn_new(int words32) {
    Bignum r;
    int bits = words32 * 32;
    // Rounds up to whole limbs: with 64-bit limbs, 3 words are 96 bits and take 2 limbs. The
    // result stays untrimmed so that bn_set_bit can reach every bit of it.
    r.resize_zeroed(bits ? (bits + B - 1) / B : 1);
    return r;
}

// Big-endian input of any length. For the bytes 01 02 03 the first has position 2 and is shifted
// by 16, giving 0x010203. An empty input gives zero.
Bignum bn_from_bytes(const unsigned char *data, int len) {
    Bignum r;
    r.resize_zeroed(len > 0 ? (len + int(sizeof(Limb)) - 1) / int(sizeof(Limb)) : 1);
    Limb *d = r.data();
    for (int i = 0; i < len; i++) {
        int byte = len - 1 - i;  // position from the least significant end
        d[byte / sizeof(Limb)] |= Limb(data[i]) << (8 * (byte % sizeof(Limb)));
    }
    r.trim();
    return r;
}

Bignum bn_power_of_two(int k) {
    Bignum r;
    r.resize_zeroed(k / B + 1);
    r.data()[k / B] = Limb(1) << (k % B);
    return r;
}

int bn_bit_length(const Bignum &a) {
    int n = trimmed_limbs(a);
    if (n == 0)
        return 0;
    // Full limbs less the leading zeros of the top one: the value 5 in a single limb gives B - (B
    // - 3) = 3.
    return n * B - clz(a.limb(n - 1));
}

// Byte i counted from the least significant end. Callers ask for bytes past the top when padding,
// so limb() has to read as zero there.
int bn_byte(const Bignum &a, int i) {
    if (i < 0)
        return 0;
    return int((a.limb(i / int(sizeof(Limb))) >> (8 * (i % sizeof(Limb)))) & 0xff);
}

// Never grows the number: a bit outside the allocated limbs in use aborts, even when asserts are
// compiled out.
void bn_set_bit(Bignum &a, int i, int value) {
    if (i < 0 || i >= a.limbs() * B)
        std::abort();
    Limb bit = Limb(1) << (i % B);
    if (value)
        a.data()[i / B] |= bit;
    else
        a.data()[i / B] &= ~bit;
}

// Compares values, not sizes: the shorter number is read as if padded with zero limbs, so leading
// zeros make no difference.
int bn_compare(const Bignum &a, const Bignum &b) {
    int n = a.limbs() > b.limbs() ? a.limbs() : b.limbs();
    for (int i = n - 1; i >= 0; i--) {
        Limb x = a.limb(i), y = b.limb(i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void bn_decrement(Bignum &a) {
    assert(!a.is_zero());
    Limb *d = a.data();
    // A limb that was 0 wraps to all ones and passes the borrow on; the first non-zero limb
    // absorbs it. The result is not trimmed.
    for (int i = 0; i < a.limbs(); i++)
        if (d[i]-- != 0)
            break;
}

// --- arithmetic

Bignum bn_add(const Bignum &a, const Bignum &b) {
    // One limb more than the longer operand takes the final carry; trim() drops it when unused.
    int n = (a.limbs() > b.limbs() ? a.limbs() : b.limbs()) + 1;
    Bignum r;
    r.resize_zeroed(n);
    Limb c = 0;
    for (int i = 0; i < n; i++) {
        Dbl s = Dbl(a.limb(i)) + b.limb(i) + c;
        r.data()[i] = Limb(s);
        c = Limb(s >> B);
    }
    r.trim();
    return r;
}

// Values are unsigned, so a must be at least b.
Bignum bn_sub(const Bignum &a, const Bignum &b) {
    assert(bn_compare(a, b) >= 0);
    int n = a.limbs() ? a.limbs() : 1;
    Bignum r;
    r.resize_zeroed(n);
    Limb borrow = 0;
    for (int i = 0; i < n; i++) {
        Limb x = a.limb(i), y = b.limb(i);
        Limb d = x - y;
        Limb b1 = x < y;
        r.data()[i] = d - borrow;
        // The two borrows cannot both occur: when x < y, d has wrapped to at least 1 and can still
        // give up the incoming borrow.
        borrow = b1 | (d < borrow);
    }
    r.trim();
    return r;
}

Bignum bn_shift_right(const Bignum &a, int k) {
    int words = k / B, bits = k % B;
    int n = a.limbs() - words;
    Bignum r;
    if (n <= 0) {
        r.resize_zeroed(1);
        return r;
    }
    r.resize_zeroed(n);
    for (int i = 0; i < n; i++) {
        Limb lo = a.limb(i + words), hi = a.limb(i + words + 1);
        r.data()[i] = bits ? (lo >> bits) | (hi << (B - bits)) : lo;
    }
    r.trim();
    return r;
}

// The lowest pass asks for limb(-1) and the highest for one past the top; both must read as zero.
Bignum bn_shift_left(const Bignum &a, int k) {
    int words = k / B, bits = k % B;
    int n = a.limbs() + words + 1;
    Bignum r;
    r.resize_zeroed(n);
    for (int i = words; i < n; i++) {
        Limb lo = a.limb(i - words - 1), hi = a.limb(i - words);
        r.data()[i] = bits ? (hi << bits) | (lo >> (B - bits)) : hi;
    }
    r.trim();
    return r;
}

// The product is built in a fresh number, so the result may be assigned to either operand. Equal
// values go to the squaring kernel even when they are separate objects.
Bignum bn_mul(const Bignum &a, const Bignum &b) {
    int an = trimmed_limbs(a), bn = trimmed_limbs(b);
    Bignum r;
    if (!an || !bn) {
        r.resize_zeroed(1);
        return r;
    }
    r.resize_zeroed(an + bn);
    if (&a == &b || (an == bn && std::memcmp(a.data(), b.data(), an * sizeof(Limb)) == 0))
        sqr(r.data(), a.data(), an);
    else
        mul(r.data(), a.data(), an, b.data(), bn);
    r.trim();
    return r;
}

Bignum bn_mul_add(const Bignum &a, const Bignum &b, const Bignum &c) { return bn_add(bn_mul(a, b), c); }

// Either output may be null. Results are built in locals and moved out at the end, so rem or quot
// may be the same object as a or m.
void bn_divmod(const Bignum &a, const Bignum &m, Bignum *rem, Bignum *quot) {
    int mn = trimmed_limbs(m), an = trimmed_limbs(a);
    assert(mn > 0);  // division by zero
    // A dividend with fewer limbs is its own remainder, with quotient zero. It must not reach
    // divmod_limbs, which needs an >= mn.
    if (an < mn) {
        if (rem) {
            *rem = a;
            if (rem->limbs() == 0)
                rem->resize_zeroed(1);
            rem->trim();
        }
        if (quot)
            quot->resize_zeroed(1);
        return;
    }
    Bignum r, q;
    r.resize_zeroed(mn);
    if (quot)
        q.resize_zeroed(an - mn + 1);
    divmod_limbs(a.data(), an, m.data(), mn, quot ? q.data() : nullptr, r.data());
    r.trim();
    if (rem)
        *rem = std::move(r);
    if (quot) {
        q.trim();
        *quot = std::move(q);
    }
}

Bignum bn_mod(const Bignum &a, const Bignum &m) {
    Bignum r;
    bn_divmod(a, m, &r, nullptr);
    return r;
}

Bignum bn_modmul(const Bignum &a, const Bignum &b, const Bignum &m) { return bn_mod(bn_mul(a, b), m); }

namespace {

// For an odd modulus, the binary form of the extended algorithm: only
// shifts, subtractions and halvings modulo m, on arrays of m's size. It
// keeps x1 a = u and x2 a = v (mod m) while u and v shrink to the gcd.
Bignum modinv_odd(const Bignum &a, const Bignum &m) {
    int n = trimmed_limbs(m);
    Bignum ub = bn_mod(a, m);
    if (ub.is_zero())
        return Bignum(0);
    // The extra limb catches the carry when divide_pow2 adds a multiple of m.
    Scratch us(n + 1), vs(n + 1), x1s(n + 1), x2s(n + 1);
    Limb *u = us.p, *v = vs.p, *x1 = x1s.p, *x2 = x2s.p;
    const Limb *md = m.data();
    for (int i = 0; i < n; i++) {
        u[i] = ub.limb(i);
        v[i] = md[i];
    }
    x1[0] = 1;

    auto is_one = [n](const Limb *x) {
        if (x[0] != 1)
            return false;
        for (int i = 1; i < n; i++)
            if (x[i])
                return false;
        return true;
    };
    auto is_zero = [n](const Limb *x) {
        for (int i = 0; i < n; i++)
            if (x[i])
                return false;
        return true;
    };
    auto shift_right = [n](Limb *x, int k) {  // 0 < k < B
        for (int i = 0; i < n; i++)
            x[i] = (x[i] >> k) | (i + 1 < n ? x[i + 1] << (B - k) : 0);
    };
    // Dividing x by 2^k modulo m in one step: adding t m with
    // t = -x m^-1 mod 2^k makes the low k bits zero; the quotient is then
    // below 2m and one subtraction brings it under m.
    Limb minv = md[0];
    // Newton's iteration for the inverse of m's low limb. An odd number is its own inverse modulo
    // 8, so the start is right in 3 bits, and every pass doubles that; six passes cover a 64-bit
    // limb.
    for (int i = 0; i < 6; i++)
        minv *= 2 - md[0] * minv;
    minv = Limb(0) - minv;
    auto divide_pow2 = [n, md, minv](Limb *x, int k) {
        Limb t = (x[0] * minv) & ((Limb(1) << k) - 1);
        x[n] = mul_add_1(x, md, n, t);
        for (int i = 0; i <= n; i++)
            x[i] = (x[i] >> k) | (i + 1 <= n ? x[i + 1] << (B - k) : 0);
        if (x[n] || compare(x, md, n) >= 0)
            x[n] -= sub_n(x, x, md, n);
    };
    // Every halving of w is matched by a halving of x modulo m, which preserves x a = w. w must
    // not be zero or the loop would never end.
    auto strip_twos = [&](Limb *w, Limb *x) {
        while (!(w[0] & 1)) {
            // The count of trailing zeros is undefined for 0, so an all-zero low limb is shifted
            // by B - 1 and the loop looks again.
            int k = w[0] ? __builtin_ctzll((unsigned long long)w[0]) : B - 1;
            if (k > B - 1)
                k = B - 1;
            shift_right(w, k);
            divide_pow2(x, k);
        }
    };
    // x = x - y mod m, both below m.
    auto sub_mod = [n, md](Limb *x, const Limb *y) {
        if (sub_n(x, x, y, n))
            add_n(x, x, md, n);
    };

    // For a = 3, m = 7: v becomes 7 - 3 = 4 and x2 becomes -1 = 6; stripping two twos gives v = 1
    // and x2 = 6 / 4 = 5 modulo 7, and 3 * 5 = 15 is indeed 1 modulo 7.
    while (!is_one(u) && !is_one(v)) {
        if (is_zero(u) || is_zero(v))
            return Bignum(0);  // they share a factor
        strip_twos(u, x1);
        strip_twos(v, x2);
        // Both are odd after stripping, so the difference is even and the next round can halve it.
        // Equal values leave a zero, which the check above catches.
        if (compare(u, v, n) >= 0) {
            sub_n(u, u, v, n);
            sub_mod(x1, x2);
        } else {
            sub_n(v, v, u, n);
            sub_mod(x2, x1);
        }
    }
    const Limb *x = is_one(u) ? x1 : x2;
    Bignum r;
    r.resize_zeroed(n);
    std::memcpy(r.data(), x, size_t(n) * sizeof(Limb));
    r.trim();
    return r;
}

}  // namespace

// The extended Euclidean algorithm with the coefficients kept unsigned:
// their signs alternate, so only the parity of the step count is tracked.
// Odd moduli (all that RSA and DSA use) take the faster binary form.
Bignum bn_modinv(const Bignum &a, const Bignum &m) {
    // Returns zero when a has no inverse modulo m. For a = 3, m = 10 the steps leave r0 = 1 and t0
    // = 3 with a negative sign, so the answer is 10 - 3 = 7, and 3 * 7 = 21 is 1 modulo 10.
    assert(!m.is_zero());
    if ((m.limb(0) & 1) && bn_compare(m, Bignum(1)) > 0)
        return modinv_odd(a, m);
    Bignum r0 = m, r1 = bn_mod(a, m);
    Bignum t0(0), t1(1);
    bool t1_negative = false;
    while (!r1.is_zero()) {
        Bignum q, r;
        bn_divmod(r0, r1, &r, &q);
        Bignum t2 = bn_mul_add(q, t1, t0);  // |t(k+1)| = |t(k-1)| + q |t(k)|
        r0 = std::move(r1);
        r1 = std::move(r);
        t0 = std::move(t1);
        t1 = std::move(t2);
        t1_negative = !t1_negative;
    }
    // r0 is the gcd, t0 its coefficient, negative when t1's sign was not.
    if (bn_compare(r0, Bignum(1)) != 0)
        return Bignum(0);
    Bignum inv = bn_mod(t0, m);
    if (!t1_negative && !inv.is_zero())
        inv = bn_sub(m, inv);
    return inv;
}

// All ones up to a's highest set bit, so 5 gives 7. The result keeps a's limb count, leading zero
// limbs included.
Bignum bn_mask_of(const Bignum &a) {
    int bits = bn_bit_length(a);
    Bignum r;
    r.resize_zeroed(a.limbs() ? a.limbs() : 1);
    for (int i = 0; i < bits / B; i++)
        r.data()[i] = ~Limb(0);
    if (bits % B)
        r.data()[bits / B] = (Limb(1) << (bits % B)) - 1;
    return r;
}

// --- byte forms

std::string bn_to_bytes(const Bignum &a, int len) {
    std::string out(len, '\0');
    for (int i = 0; i < len; i++)
        out[len - 1 - i] = char(bn_byte(a, i));
    return out;
}

std::string bn_to_bytes(const Bignum &a) { return bn_to_bytes(a, (bn_bit_length(a) + 7) / 8); }

std::string bn_to_hex(const Bignum &a) {
    static const char digits[] = "0123456789abcdef";
    int nibbles = (bn_bit_length(a) + 3) / 4;
    std::string out = "0x";
    if (nibbles == 0)
        return out + "0";
    // Nibble i is the low half of byte i / 2 when i is even and the high half when odd; zero has
    // no nibbles and is handled above.
    for (int i = nibbles - 1; i >= 0; i--)
        out += digits[(bn_byte(a, i / 2) >> (4 * (i % 2))) & 15];
    return out;
}

// A 16-bit count of bits, then the big-endian bytes: a count of 9 means 2 bytes. Returns the bytes
// consumed or -1 when the data is too short; a null out just measures.
int ssh1_bn_read(const unsigned char *data, int len, Bignum *out) {
    if (len < 2)
        return -1;
    int bits = get_uint16_be(data);
    int bytes = (bits + 7) / 8;
    if (len - 2 < bytes)
        return -1;
    if (out)
        *out = bn_from_bytes(data + 2, bytes);
    return 2 + bytes;
}

int ssh1_bn_length(const Bignum &a) { return 2 + (bn_bit_length(a) + 7) / 8; }

// buf must hold ssh1_bn_length(a) bytes, and the bit length has to fit the 16-bit header.
int ssh1_bn_write(unsigned char *buf, const Bignum &a) {
    int bits = bn_bit_length(a), bytes = (bits + 7) / 8;
    put_uint16_be(buf, uint16_t(bits));
    for (int i = 0; i < bytes; i++)
        buf[2 + i] = uint8_t(bn_byte(a, bytes - 1 - i));
    return 2 + bytes;
}

// Adding 8 rather than 7 reserves a leading zero byte whenever the top bit would be set, as an
// mpint with that bit set is negative: 127 takes one byte, 128 takes two.
int ssh2_bn_length(const Bignum &a) { return 4 + (bn_bit_length(a) + 8) / 8; }

int ssh2_bn_write(unsigned char *buf, const Bignum &a) {
    int bytes = (bn_bit_length(a) + 8) / 8;
    put_uint32_be(buf, uint32_t(bytes));
    for (int i = 0; i < bytes; i++)
        buf[4 + i] = uint8_t(bn_byte(a, bytes - 1 - i));
    return 4 + bytes;
}

std::string ssh2_bn_string(const Bignum &a) {
    std::string out(ssh2_bn_length(a), '\0');
    ssh2_bn_write(reinterpret_cast<unsigned char *>(out.data()), a);
    return out;
}

int ssh2_bn_read(const unsigned char *data, int len, Bignum *out) {
    if (len < 4)
        return -1;
    uint32_t n = get_uint32_be(data);
    // Compared unsigned, before n is narrowed to int, so a huge length cannot turn negative and
    // pass.
    if (n > uint32_t(len - 4))
        return -1;
    // A negative number gets its own code, -2; callers that only test for a result below zero
    // treat it like truncated data.
    if (n > 0 && (data[4] & 0x80))
        return -2;
    if (out)
        *out = bn_from_bytes(data + 4, int(n));
    return 4 + int(n);
}
