/*
 * Holds the state of one Diffie-Hellman exchange and does its arithmetic. dh_kex_by_name turns a
 * negotiated name into a table row, which says whether the context comes from dh_fixed_group or,
 * with the server's numbers, from dh_group_exchange. Both build it through make, which derives the
 * bounds for the private exponent. dh_make_e must run next, because it stores the x that
 * dh_shared_secret raises the server's value to. The context belongs to the caller until dh_free.
 */
#include "crypto/sshdh.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshdh_groups.h"
#include "crypto/sshrand.h"

// make fills p, g, q and qmask, which then stay fixed; x and e are set by dh_make_e, and a second
// call replaces both.
struct DHContext {
    Bignum p, g, q, qmask, x, e;
};

namespace {

// 2^1024 - 2^960 - 1 + 2^64 (floor(2^894 pi) + 129093)
const unsigned char GROUP1_P[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6, 0x62,
    0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13,
    0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD, 0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30,
    0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76,
    0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7,
    0xED, 0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28,
    0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

DHContext *make(const Bignum &p, const Bignum &g) {
    DHContext *ctx = new DHContext;
    ctx->p = p;
    ctx->g = g;
    // p is odd, so the shift gives (p - 1) / 2: p = 23 gives q = 11. Private exponents are kept
    // below this.
    ctx->q = bn_shift_right(p, 1);
    ctx->qmask = bn_mask_of(ctx->q);
    return ctx;
}

}  // namespace

DHContext *dh_group1() { return dh_fixed_group(DHGroup::Group1); }

DHContext *dh_fixed_group(DHGroup group) {
    switch (group) {
    case DHGroup::Group14:
        return make(bn_from_bytes(GROUP14_P, sizeof(GROUP14_P)), Bignum(2));
    case DHGroup::Group16:
        return make(bn_from_bytes(GROUP16_P, sizeof(GROUP16_P)), Bignum(2));
    case DHGroup::Group18:
        return make(bn_from_bytes(GROUP18_P, sizeof(GROUP18_P)), Bignum(2));
    case DHGroup::Group1:
    default:
        return make(bn_from_bytes(GROUP1_P, sizeof(GROUP1_P)), Bignum(2));
    }
}

namespace {

// In the two group-exchange rows the group field is only a filler, so group_exchange has to be
// tested before group is used.
const DHKexMethod DH_METHODS[] = {
    {.name = "diffie-hellman-group-exchange-sha256", .group_exchange = true, .group = DHGroup::Group1, .hash = &ssh_sha256},
    {.name = "diffie-hellman-group-exchange-sha1", .group_exchange = true, .group = DHGroup::Group1, .hash = &ssh_sha1},
    {.name = "diffie-hellman-group18-sha512", .group_exchange = false, .group = DHGroup::Group18, .hash = &ssh_sha512},
    {.name = "diffie-hellman-group16-sha512", .group_exchange = false, .group = DHGroup::Group16, .hash = &ssh_sha512},
    {.name = "diffie-hellman-group14-sha256", .group_exchange = false, .group = DHGroup::Group14, .hash = &ssh_sha256},
    {.name = "diffie-hellman-group14-sha1", .group_exchange = false, .group = DHGroup::Group14, .hash = &ssh_sha1},
    {.name = "diffie-hellman-group1-sha1", .group_exchange = false, .group = DHGroup::Group1, .hash = &ssh_sha1},
};

}  // namespace

// The match is exact and case-sensitive. The result points into the static table and must not be
// freed.
const DHKexMethod *dh_kex_by_name(const char *name) {
    for (const DHKexMethod &m : DH_METHODS)
        if (std::strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

DHContext *dh_group_exchange(const Bignum &p, const Bignum &g, const char **error) {
    const char *why = nullptr;
    // A smaller p would leave dh_make_e without any x in 1 < x < q, and its loop would never end:
    // p = 5 gives q = 2. The smallest p to pass all the tests is 7, where q = 3 and x can only be
    // 2.
    if (bn_compare(p, Bignum(5)) <= 0)
        why = "Diffie-Hellman group prime is too small";
    else if (bn_bit_length(p) > DH_MAX_BITS)
        why = "Diffie-Hellman group prime is too large";
    else if (!(p.limb(0) & 1))
        why = "Diffie-Hellman group prime is even";
    else if (bn_compare(g, Bignum(1)) <= 0 || bn_compare(bn_add(g, Bignum(1)), p) >= 0)
        why = "Diffie-Hellman group generator is out of range";
    // The reason is a string literal, so the caller does not free it; error itself may be null.
    if (why) {
        if (error)
            *error = why;
        return nullptr;
    }
    return make(p, g);
}

// Draws candidates until one satisfies 1 < x < q. The short form fits at the first draw: nbits is
// at most qbits - 2 there, so x is below 2^(qbits-1), which q reaches. With a 1023-bit q, nbits =
// 1021 still takes the short form and 1022 the uniform one.
Bignum dh_make_e(DHContext *ctx, int nbits) {
    int qbits = bn_bit_length(ctx->q);
    Bignum x;
    do {
        // Below the top bit of q the fixed-top-bit form can always land
        // below q; at or above it, draw uniformly under q's mask.
        if (nbits == 0 || nbits >= qbits - 1) {
            int bytes = (bn_bit_length(ctx->qmask) + 7) / 8;
            std::string buf(size_t(bytes), '\0');
            for (int j = 0; j < bytes; j++)  // most significant first, as the bytes lie
                buf[size_t(j)] = char(bn_byte(ctx->qmask, bytes - 1 - j) & pool_byte());
            x = bn_from_bytes(reinterpret_cast<const unsigned char *>(buf.data()), bytes);
            // The buffer holds the candidate exponent in the clear, so it is wiped on each pass,
            // kept or not.
            mem_wipe(buf.data(), buf.size());
        } else {
            x = bn_new((nbits + 32) / 32 + 1);
            bn_set_bit(x, nbits, 1);
            int b = 0;
            // One pool byte serves eight bits, lowest first. For nbits = 20, bytes are drawn at i
            // = 0, 8 and 16, and the upper half of the last goes unused.
            for (int i = 0; i < nbits; i++) {
                if (i % 8 == 0)
                    b = pool_byte();
                bn_set_bit(x, i, (b >> (i % 8)) & 1);
            }
            x.trim();
        }
    } while (!(bn_compare(x, Bignum(1)) > 0 && x < ctx->q));
    // x has been moved from here, so the power below must read ctx->x.
    ctx->x = std::move(x);
    ctx->e = bn_modpow(ctx->g, ctx->x, ctx->p);
    return ctx->e;
}

// The refused values 0, 1 and p - 1 would confine the secret to 0, 1 or p - 1 whatever x is.
// Adding 1 to f avoids a subtraction; with p = 23 the values 2 to 21 pass.
const char *dh_validate_f(const DHContext *ctx, const Bignum &f) {
    if (bn_compare(f, Bignum(1)) <= 0 || bn_compare(bn_add(f, Bignum(1)), ctx->p) >= 0)
        return "Diffie-Hellman public value from the server is out of range";
    return nullptr;
}

// Needs the x of an earlier dh_make_e. With a prime p an accepted f cannot give zero, so a zero
// result marks a refused f.
Bignum dh_shared_secret(DHContext *ctx, const Bignum &f) {
    if (dh_validate_f(ctx, f))
        return Bignum(0);
    return bn_modpow(f, ctx->x, ctx->p);
}

void dh_free(DHContext *ctx) { delete ctx; }

// These accessors return references into the context, which end with dh_free.
const Bignum &dh_prime(const DHContext *ctx) { return ctx->p; }
const Bignum &dh_generator(const DHContext *ctx) { return ctx->g; }
const Bignum &dh_private_exponent(const DHContext *ctx) { return ctx->x; }
