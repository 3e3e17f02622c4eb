// P-256, P-384 and P-521 in Jacobian coordinates (X : Y : Z), x = X/Z^2,
// y = Y/Z^3, Z = 0 for the point at infinity, with the a = -3 doubling and
// the addition formulas of the Explicit-Formulas Database (dbl-2001-b,
// add-2007-bl, madd-2007-bl). Their exceptional cases are handled, never
// by a branch: infinity on either side by masks, equal points by a masked
// doubling where two public points are added, and not at all where the
// scalar multiplications can be shown never to meet them (see there).
//
// Constant time where secrets are involved: scalar multiplication runs a
// fixed window of signed 4-bit digits over every digit of a full-length
// scalar, reads every table entry and keeps the wanted one by mask, and
// negates by mask; field and order arithmetic are the masked Montgomery
// operations of ecmont.h; nonces come from RFC 6979.
#include "crypto/ecnist.h"

#include <cstring>
#include <string>

#include "base/misc.h"
#include "crypto/ecmont.h"
#include "crypto/ecp256_table.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"

using namespace ecm;

namespace {

struct P256Def {
    static constexpr int BITS = 256, BYTES = 32, N = limbs_for_bits(BITS);
    static constexpr Modulus<N> p = make_modulus<N>("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    static constexpr Modulus<N> n = make_modulus<N>("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    static constexpr Num<N> b = mont_const<N>("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b", p);
    static constexpr Num<N> gx = mont_const<N>("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", p);
    static constexpr Num<N> gy = mont_const<N>("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", p);
    static constexpr bool HAS_TABLE = true;
};

struct P384Def {
    static constexpr int BITS = 384, BYTES = 48, N = limbs_for_bits(BITS);
    static constexpr Modulus<N> p = make_modulus<N>(
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff");
    static constexpr Modulus<N> n = make_modulus<N>(
        "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973");
    static constexpr Num<N> b = mont_const<N>(
        "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef", p);
    static constexpr Num<N> gx = mont_const<N>(
        "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7", p);
    static constexpr Num<N> gy = mont_const<N>(
        "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f", p);
    static constexpr bool HAS_TABLE = false;
};

struct P521Def {
    static constexpr int BITS = 521, BYTES = 66, N = limbs_for_bits(BITS);
    static constexpr Modulus<N> p = make_modulus<N>(
        "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    static constexpr Modulus<N> n = make_modulus<N>(
        "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b88"
        "99c47aebb6fb71e91386409");
    static constexpr Num<N> b = mont_const<N>(
        "051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df8"
        "83d2c34f1ef451fd46b503f00",
        p);
    static constexpr Num<N> gx = mont_const<N>(
        "0c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c"
        "1856a429bf97e7e31c2e5bd66",
        p);
    static constexpr Num<N> gy = mont_const<N>(
        "11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c708"
        "6a272c24088be94769fd16650",
        p);
    static constexpr bool HAS_TABLE = false;
};

template <class C> struct Ec {
    static constexpr int N = C::N;
    using F = Num<N>;
    struct Pt {
        F X, Y, Z;
    };

    // --- field, in Montgomery form. Multiplication stays out of line, one
    // copy per curve with the modulus folded in.
    [[gnu::noinline, gnu::flatten]] static void mul(F &r, const F &a, const F &b) { mont_mul(r, a, b, C::p); }
    static void sqr(F &r, const F &a) { mul(r, a, a); }
    // a^(p-2), with the field's own multiplication; the exponent is public.
    static void inv(F &r, const F &a) {
        F table[16];
        table[0] = C::p.one;
        table[1] = a;
        for (int i = 2; i < 16; i++)
            mul(table[i], table[i - 1], a);
        F acc = C::p.one;
        int top = (C::p.bits + 3) / 4 * 4;
        for (int pos = top - 4; pos >= 0; pos -= 4) {
            for (int k = 0; k < 4; k++)
                sqr(acc, acc);
            unsigned w = bits_at(C::p.m_minus_2, pos, 4);
            if (w)
                mul(acc, acc, table[w]);
        }
        r = acc;
    }
    static void add(F &r, const F &a, const F &b) { mod_add(r, a, b, C::p); }
    static void sub(F &r, const F &a, const F &b) { mod_sub(r, a, b, C::p); }

    static void infinity(Pt &r) {
        r.X = C::p.one;
        r.Y = C::p.one;
        r.Z = F{};
    }

    static void cmov_point(Pt &r, const Pt &a, Limb mask) {
        cmov(r.X, a.X, mask);
        cmov(r.Y, a.Y, mask);
        cmov(r.Z, a.Z, mask);
    }

    // 2a (dbl-2001-b, a = -3): 3M + 5S. Infinity (Z = 0) stays infinity;
    // no point of these prime-order curves has y = 0.
    static void point_dbl(Pt &r, const Pt &a) {
        F delta, gamma, beta, alpha, t, u;
        sqr(delta, a.Z);
        sqr(gamma, a.Y);
        mul(beta, a.X, gamma);
        sub(t, a.X, delta);
        add(u, a.X, delta);
        mul(alpha, t, u);
        add(t, alpha, alpha);
        add(alpha, alpha, t);  // 3 (X - delta)(X + delta)
        add(t, a.Y, a.Z);
        sqr(t, t);
        sub(t, t, gamma);
        sub(r.Z, t, delta);  // (Y + Z)^2 - gamma - delta = 2YZ
        add(beta, beta, beta);
        add(beta, beta, beta);  // 4 beta
        sqr(t, alpha);
        sub(t, t, beta);
        sub(r.X, t, beta);  // alpha^2 - 8 beta
        sub(t, beta, r.X);
        mul(t, alpha, t);
        sqr(gamma, gamma);
        add(gamma, gamma, gamma);
        add(gamma, gamma, gamma);
        add(gamma, gamma, gamma);  // 8 gamma^2
        sub(r.Y, t, gamma);
    }

    // a + b (add-2007-bl): 11M + 5S. Infinity on either side is taken care
    // of by masks; a = -b gives H = 0 and so Z = 0, infinity, by itself. a =
    // b (H = 0 and r = 0 with neither at infinity) is the one case the
    // formula gets wrong: with_double adds a doubling chosen by mask for
    // it. The scalar multiplications never meet that case (see scalar_mul),
    // so only the sum of two public points pays for it.
    static void point_add(Pt &out, const Pt &a, const Pt &b, bool with_double = false) {
        F z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
        Pt r;
        sqr(z1z1, a.Z);
        sqr(z2z2, b.Z);
        mul(u1, a.X, z2z2);
        mul(u2, b.X, z1z1);
        mul(s1, a.Y, b.Z);
        mul(s1, s1, z2z2);
        mul(s2, b.Y, a.Z);
        mul(s2, s2, z1z1);
        sub(h, u2, u1);
        add(i, h, h);
        sqr(i, i);
        mul(j, h, i);
        sub(rr, s2, s1);
        add(rr, rr, rr);
        mul(v, u1, i);
        sqr(t, rr);
        sub(t, t, j);
        sub(t, t, v);
        sub(r.X, t, v);
        sub(t, v, r.X);
        mul(t, rr, t);
        mul(s1, s1, j);
        add(s1, s1, s1);
        sub(r.Y, t, s1);
        add(t, a.Z, b.Z);
        sqr(t, t);
        sub(t, t, z1z1);
        sub(t, t, z2z2);
        mul(r.Z, t, h);
        Limb a_inf = is_zero_mask(a.Z), b_inf = is_zero_mask(b.Z);
        if (with_double) {
            Pt d;
            point_dbl(d, a);
            cmov_point(r, d, is_zero_mask(h) & is_zero_mask(rr) & ~a_inf & ~b_inf);
        }
        cmov_point(r, b, a_inf);
        cmov_point(r, a, b_inf);
        out = r;
    }

    // a + (x2, y2) for an affine point (madd-2007-bl): 7M + 4S. a at
    // infinity gives the affine point, by mask; a = +-(x2, y2) does not
    // occur in the fixed-base passes (see base_mul).
    static void point_add_affine(Pt &out, const Pt &a, const F &x2, const F &y2) {
        F z1z1, u2, s2, h, hh, i, j, rr, v, t;
        Pt r;
        sqr(z1z1, a.Z);
        mul(u2, x2, z1z1);
        mul(s2, y2, a.Z);
        mul(s2, s2, z1z1);
        sub(h, u2, a.X);
        sqr(hh, h);
        add(i, hh, hh);
        add(i, i, i);
        mul(j, h, i);
        sub(rr, s2, a.Y);
        add(rr, rr, rr);
        mul(v, a.X, i);
        sqr(t, rr);
        sub(t, t, j);
        sub(t, t, v);
        sub(r.X, t, v);
        sub(t, v, r.X);
        mul(t, rr, t);
        mul(j, a.Y, j);
        add(j, j, j);
        sub(r.Y, t, j);
        add(t, a.Z, h);
        sqr(t, t);
        sub(t, t, z1z1);
        sub(r.Z, t, hh);
        Pt p2{x2, y2, C::p.one};
        cmov_point(r, p2, is_zero_mask(a.Z));
        out = r;
    }

    static void cond_negate_y(F &y, Limb mask) {
        F neg;
        mod_neg(neg, y, C::p);
        cmov(y, neg, mask);
    }

    // Signed radix-16 digits of a scalar below 2^BITS, each in [-8, 8):
    // arithmetic only. One digit more than the nibbles takes the last carry.
    static constexpr int DIGITS = C::BITS / 4 + 1;
    static void signed_digits(signed char *e, const F &k) {
        int carry = 0;
        for (int i = 0; i < DIGITS; i++) {
            int v = int(bits_at(k, 4 * i, 4)) + carry;
            carry = (v + 8) >> 4;
            e[i] = (signed char)(v - carry * 16);
        }
    }

    static Limb digit_mask(unsigned a, unsigned b) {
        unsigned diff = a ^ b;
        return Limb(0) - Limb(((diff | (0u - diff)) >> 31) ^ 1);  // all ones when equal
    }

    // [k]P for k below n: four doublings and one addition per digit, the
    // addend read from 0P..8P in constant time. The running sum is [16h]P
    // for the value h of the digits above, and the addend [e]P with |e| <= 8:
    // they could only be equal (and non-zero) if 16h = e, which no digit
    // string gives, so the addition never needs its doubling case.
    static void scalar_mul(Pt &r, const F &k, const Pt &p) {
        Pt table[9];
        infinity(table[0]);
        table[1] = p;
        point_dbl(table[2], p);
        for (int i = 3; i < 9; i++)
            point_add(table[i], table[i - 1], p);
        signed char e[DIGITS];
        signed_digits(e, k);
        Pt acc, t;
        infinity(acc);
        for (int i = DIGITS - 1; i >= 0; i--) {
            for (int j = 0; j < 4; j++)
                point_dbl(acc, acc);
            unsigned neg = unsigned(int(e[i])) >> 31;
            unsigned mag = (unsigned(int(e[i])) ^ (0u - neg)) + neg;
            t = table[0];
            for (unsigned j = 1; j < 9; j++) {
                Limb m = digit_mask(mag, j);
                cmov(t.X, table[j].X, m);
                cmov(t.Y, table[j].Y, m);
                cmov(t.Z, table[j].Z, m);
            }
            cond_negate_y(t.Y, Limb(0) - Limb(neg));
            point_add(acc, acc, t);
        }
        r = acc;
        mem_wipe(e, sizeof(e));
        mem_wipe(table, sizeof(table));
    }

    static void generator(Pt &g) {
        g.X = C::gx;
        g.Y = C::gy;
        g.Z = C::p.one;
    }

    // [k]G. P-256 has a table of (j+1) 256^i G (affine): two passes of
    // additions over even and odd digits, no doubling but four. A partial
    // sum never equals plus or minus the next addend unless it is zero: the
    // digits are below 16 in size, so no digit string sums to zero.
    static void base_mul(Pt &r, const F &k) {
        if constexpr (C::HAS_TABLE) {
            signed char e[DIGITS];
            signed_digits(e, k);
            Pt acc;
            infinity(acc);
            for (int pass = 1; pass >= 0; pass--) {
                if (pass == 0)
                    for (int j = 0; j < 4; j++)
                        point_dbl(acc, acc);
                for (int i = pass; i < DIGITS; i += 2) {
                    unsigned neg = unsigned(int(e[i])) >> 31;
                    unsigned mag = (unsigned(int(e[i])) ^ (0u - neg)) + neg;
                    uint32_t w[16];
                    std::memcpy(w, P256_BASE_TABLE[(i / 2) * 8], sizeof(w));
                    for (unsigned j = 2; j <= 8; j++) {
                        uint32_t m = uint32_t(digit_mask(mag, j));
                        const uint32_t *row = P256_BASE_TABLE[(i / 2) * 8 + int(j) - 1];
                        for (int x = 0; x < 16; x++)
                            w[x] ^= (w[x] ^ row[x]) & m;
                    }
                    F x, y;
                    from_words32(x, w);
                    from_words32(y, w + 8);
                    cond_negate_y(y, Limb(0) - Limb(neg));
                    // A zero digit adds nothing: the sum is computed anyway
                    // and the old value kept by mask.
                    Pt sum;
                    point_add_affine(sum, acc, x, y);
                    Limb keep = digit_mask(mag, 0);
                    cmov(sum.X, acc.X, keep);
                    cmov(sum.Y, acc.Y, keep);
                    cmov(sum.Z, acc.Z, keep);
                    acc = sum;
                    mem_wipe(w, sizeof(w));
                }
            }
            r = acc;
            mem_wipe(e, sizeof(e));
        } else {
            Pt g;
            generator(g);
            scalar_mul(r, k, g);
        }
    }

    // Affine coordinates, out of Montgomery form; false for infinity.
    static bool to_affine(F &x, F &y, const Pt &p) {
        F zi, zi2;
        inv(zi, p.Z);
        sqr(zi2, zi);
        mul(x, p.X, zi2);  // X / Z^2
        mul(zi2, zi2, zi);
        mul(y, p.Y, zi2);  // Y / Z^3
        from_mont(x, x, C::p);
        from_mont(y, y, C::p);
        return !is_zero_mask(p.Z);
    }

    static void encode(unsigned char *out, const F &x, const F &y) {
        out[0] = 4;
        to_bytes_be(out + 1, C::BYTES, x);
        to_bytes_be(out + 1 + C::BYTES, C::BYTES, y);
    }

    // 04 || x || y with x, y < p and y^2 = x^3 - 3x + b: a public point.
    static bool decode(Pt &r, const unsigned char *in, int len) {
        if (len != 1 + 2 * C::BYTES || in[0] != 4)
            return false;
        F x, y;
        from_bytes_be(x, in + 1, C::BYTES);
        from_bytes_be(y, in + 1 + C::BYTES, C::BYTES);
        if (!less_mask(x, C::p.m) || !less_mask(y, C::p.m))
            return false;
        to_mont(x, x, C::p);
        to_mont(y, y, C::p);
        F lhs, rhs, t;
        sqr(lhs, y);
        sqr(rhs, x);
        mul(rhs, rhs, x);
        add(t, x, x);
        add(t, t, x);
        sub(rhs, rhs, t);
        add(rhs, rhs, C::b);
        if (!equal_mask(lhs, rhs))
            return false;
        r.X = x;
        r.Y = y;
        r.Z = C::p.one;
        return true;
    }

    // --- scalars

    static bool scalar_in_range(const F &k) { return !is_zero_mask(k) && less_mask(k, C::n.m); }

    static void load_scalar(F &k, const unsigned char *in) { from_bytes_be(k, in, C::BYTES); }

    // RFC 6979 bits2int: the leftmost BITS bits of a byte string.
    static void bits2int(F &r, const unsigned char *in, int len) {
        int take = len < C::BYTES ? len : C::BYTES;
        from_bytes_be(r, in, take);
        int excess = take * 8 - C::BITS;
        if (excess > 0) {
            for (int i = 0; i < N; i++) {
                Limb hi = i + 1 < N ? r.v[i + 1] : 0;
                r.v[i] = (r.v[i] >> excess) | Limb(hi << (LIMB_BITS - excess));
            }
        }
    }

    // a mod n for a below 2n (masked subtraction).
    static void reduce_once(F &a) {
        F t;
        Limb borrow = sub_raw(t, a, C::n.m);
        cmov(a, t, borrow - 1);
    }

    // --- the operations

    static bool public_key(unsigned char *pub, const unsigned char *priv) {
        F d, x, y;
        load_scalar(d, priv);
        if (!scalar_in_range(d))
            return false;
        Pt q;
        base_mul(q, d);
        to_affine(x, y, q);
        encode(pub, x, y);
        wipe(d);
        return true;
    }

    static bool check_point(const unsigned char *pub, int len) {
        Pt p;
        return decode(p, pub, len);
    }

    static bool check_private(const unsigned char *priv) {
        F d;
        load_scalar(d, priv);
        bool ok = scalar_in_range(d);
        wipe(d);
        return ok;
    }

    static bool ecdh(unsigned char *xout, const unsigned char *priv, const unsigned char *peer, int peerlen) {
        Pt q, s;
        F d, x, y;
        if (!decode(q, peer, peerlen))
            return false;
        load_scalar(d, priv);
        if (!scalar_in_range(d))
            return false;
        scalar_mul(s, d, q);
        bool ok = to_affine(x, y, s);  // never infinity: the group has prime order
        to_bytes_be(xout, C::BYTES, x);
        wipe(d), wipe(x), wipe(y);
        mem_wipe(&s, sizeof(s));
        return ok;
    }

    static bool sign(unsigned char *rout, unsigned char *sout, const unsigned char *priv, const unsigned char *digest,
                     int digestlen, const EcdsaNonceHash &nh);

    static bool verify(const unsigned char *pub, int publen, const unsigned char *digest, int digestlen,
                       const unsigned char *rin, const unsigned char *sin) {
        Pt q;
        F r, s, e;
        if (!decode(q, pub, publen))
            return false;
        load_scalar(r, rin);
        load_scalar(s, sin);
        if (!scalar_in_range(r) || !scalar_in_range(s))
            return false;
        bits2int(e, digest, digestlen);
        reduce_once(e);
        F sm, w, u1, u2;
        to_mont(sm, s, C::n);
        mont_inv(w, sm, C::n);       // s^-1 R
        mont_mul(u1, e, w, C::n);    // e / s
        mont_mul(u2, r, w, C::n);    // r / s
        Pt a, b, sum;
        base_mul(a, u1);
        scalar_mul(b, u2, q);
        point_add(sum, a, b, true);  // public points: they may be equal
        F x, y;
        if (!to_affine(x, y, sum))
            return false;
        reduce_once(x);  // x < p < 2n
        return equal_mask(x, r) != 0;
    }
};

// HMAC (RFC 2104) over a hash descriptor, for RFC 6979. The key is at most
// one block long (it is always one digest).
struct Hmac {
    const EcdsaNonceHash &nh;
    void *ctx = nullptr;
    std::string key;
    explicit Hmac(const EcdsaNonceHash &h) : nh(h) {}
    ~Hmac() { mem_wipe(key.data(), key.size()); }
    void start(const unsigned char *k, int klen) {
        key.assign(reinterpret_cast<const char *>(k), size_t(klen));
        unsigned char pad[128] = {};
        std::memcpy(pad, k, size_t(klen));
        for (int i = 0; i < nh.block_len; i++)
            pad[i] ^= 0x36;
        ctx = nh.hash->create();
        nh.hash->add(ctx, pad, nh.block_len);
        mem_wipe(pad, sizeof(pad));
    }
    void add(const unsigned char *d, int len) { nh.hash->add(ctx, d, len); }
    void finish(unsigned char *out) {
        unsigned char inner[64], pad[128] = {};
        nh.hash->final(ctx, inner);
        ctx = nullptr;
        std::memcpy(pad, key.data(), key.size());
        for (int i = 0; i < nh.block_len; i++)
            pad[i] ^= 0x5c;
        void *o = nh.hash->create();
        nh.hash->add(o, pad, nh.block_len);
        nh.hash->add(o, inner, nh.hash->hlen);
        nh.hash->final(o, out);
        mem_wipe(inner, sizeof(inner));
        mem_wipe(pad, sizeof(pad));
    }
};

template <class C>
bool Ec<C>::sign(unsigned char *rout, unsigned char *sout, const unsigned char *priv, const unsigned char *digest,
                 int digestlen, const EcdsaNonceHash &nh) {
    F d, e, k, r, s;
    load_scalar(d, priv);
    if (!scalar_in_range(d))
        return false;
    bits2int(e, digest, digestlen);
    reduce_once(e);

    // RFC 6979, 3.2: K and V from the private key and the digest.
    const int hlen = nh.hash->hlen;
    unsigned char V[64], K[64], xo[66], ho[66], T[132];
    to_bytes_be(xo, C::BYTES, d);
    to_bytes_be(ho, C::BYTES, e);  // bits2octets: bits2int mod n
    std::memset(V, 1, size_t(hlen));
    std::memset(K, 0, size_t(hlen));
    for (unsigned char sep = 0; sep < 2; sep++) {
        Hmac h(nh);
        h.start(K, hlen);
        h.add(V, hlen);
        h.add(&sep, 1);
        h.add(xo, C::BYTES);
        h.add(ho, C::BYTES);
        h.finish(K);
        Hmac v(nh);
        v.start(K, hlen);
        v.add(V, hlen);
        v.finish(V);
    }
    bool done = false;
    while (!done) {
        int tlen = 0;
        while (tlen < C::BYTES) {
            Hmac v(nh);
            v.start(K, hlen);
            v.add(V, hlen);
            v.finish(V);
            std::memcpy(T + tlen, V, size_t(hlen));
            tlen += hlen;
        }
        bits2int(k, T, tlen);
        // A k out of range (about 2^-32 for P-256, far less for the others)
        // only tells that this k was not used.
        if (scalar_in_range(k)) {
            Pt R;
            base_mul(R, k);
            F x, y;
            to_affine(x, y, R);
            reduce_once(x);
            r = x;
            // s = (e + r d) / k mod n, all masked Montgomery arithmetic.
            F km, kinv, rm, rd, sum;
            to_mont(km, k, C::n);
            mont_inv(kinv, km, C::n);     // k^-1 R
            to_mont(rm, r, C::n);
            mont_mul(rd, d, rm, C::n);    // r d
            mod_add(sum, e, rd, C::n);
            mont_mul(s, sum, kinv, C::n); // (e + r d) / k
            done = !is_zero_mask(r) && !is_zero_mask(s);
            for (F *f : {&x, &y, &km, &kinv, &rd, &sum})
                wipe(*f);
            mem_wipe(&R, sizeof(R));
        }
        if (!done) {
            Hmac h(nh);
            h.start(K, hlen);
            h.add(V, hlen);
            unsigned char zero = 0;
            h.add(&zero, 1);
            h.finish(K);
            Hmac v(nh);
            v.start(K, hlen);
            v.add(V, hlen);
            v.finish(V);
        }
    }
    to_bytes_be(rout, C::BYTES, r);
    to_bytes_be(sout, C::BYTES, s);
    for (F *f : {&d, &e, &k, &r, &s})
        wipe(*f);
    mem_wipe(V, sizeof(V));
    mem_wipe(K, sizeof(K));
    mem_wipe(xo, sizeof(xo));
    mem_wipe(T, sizeof(T));
    return true;
}

template <class C> void generate(unsigned char *priv) {
    // The top byte keeps only the bits the order has; draw until in range.
    int topbits = C::BITS - 8 * (C::BYTES - 1);
    do {
        for (int i = 0; i < C::BYTES; i++)
            priv[i] = (unsigned char)pool_byte();
        priv[0] &= (unsigned char)((1u << topbits) - 1);
    } while (!Ec<C>::check_private(priv));
}

template <class C> constexpr EcCurve make_curve(const char *name) {
    return EcCurve{
        .name = name,
        .bits = C::BITS,
        .bytes = C::BYTES,
        .public_key = Ec<C>::public_key,
        .check_point = Ec<C>::check_point,
        .check_private = Ec<C>::check_private,
        .ecdh = Ec<C>::ecdh,
        .sign = Ec<C>::sign,
        .verify = Ec<C>::verify,
    };
}

}  // namespace

const EcCurve ec_p256 = make_curve<P256Def>("nistp256");
const EcCurve ec_p384 = make_curve<P384Def>("nistp384");
const EcCurve ec_p521 = make_curve<P521Def>("nistp521");

const EcCurve *ec_curve_by_name(std::string_view name) {
    for (const EcCurve *c : {&ec_p256, &ec_p384, &ec_p521})
        if (name == c->name)
            return c;
    return nullptr;
}

void ec_generate_private(const EcCurve *curve, unsigned char *priv) {
    if (curve == &ec_p256)
        generate<P256Def>(priv);
    else if (curve == &ec_p384)
        generate<P384Def>(priv);
    else
        generate<P521Def>(priv);
}
