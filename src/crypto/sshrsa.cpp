// RSA: SSH-1 operations, PKCS #1 v1.5 signatures with SHA-1, deterministic
// blinding, and the "ssh-rsa" signing-key descriptor.
#include "crypto/sshrsa.h"

#include <cstdio>
#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshrand.h"

namespace {

// DER DigestInfo prefix of SHA-1.
const unsigned char SHA1_DIGESTINFO[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// With the three fixed bytes, the prefix and the digest, this makes the shortest block 46 bytes
// for SHA-1, 62 for SHA-256 and 94 for SHA-512.
constexpr int PKCS1_MIN_FF = 8;

// Hashed without its terminator. The assertion ties the text to the literal 26 in refill. Another
// label would change the blinding factors but not the results, because the blinding cancels out.
const char BLINDING_LABEL[] = "RSA deterministic blinding";
static_assert(sizeof(BLINDING_LABEL) - 1 == 26);

// Caps the size of both numbers, and with it the cost of a bn_modpow on a key from outside. The
// exponent is compared by bit length, not by value.
bool public_parts_sane(const RSAKey *key) {
    int nbits = bn_bit_length(key->modulus);
    return nbits > 0 && nbits <= RSA_MAX_BITS && !key->exponent.is_zero() && bn_bit_length(key->exponent) <= nbits;
}

// d below n's size keeps every private power bounded.
bool private_exponent_sane(const RSAKey *key) {
    return !key->private_exponent.is_zero() && bn_bit_length(key->private_exponent) <= bn_bit_length(key->modulus);
}

// The blinding factors: SHA-512 of the private exponent and the input, in
// 64-byte blocks, read bit by bit.
struct BlindingStream {
    // Both numbers are encoded once here because each refill hashes them again.
    std::string dstr, cstr;
    // Goes into each block's hash; without it all blocks would be the same.
    uint32_t counter = 0;
    unsigned char block[64];
    // These values mean that block and cur are used up, so the first next_bit call triggers a
    // refill.
    int used = 64, bit = 8;
    unsigned char cur = 0;

    BlindingStream(const Bignum &d, const Bignum &c) : dstr(ssh2_bn_string(d)), cstr(ssh2_bn_string(c)) {}
    // dstr is the private exponent itself, and block holds bits of the blinding factor, which
    // would undo the blinding if known.
    ~BlindingStream() {
        mem_wipe(dstr.data(), dstr.size());
        mem_wipe(block, sizeof(block));
        cur = 0;
    }

    // Computes block = SHA-512(SHA-512(label, counter, d), c), with the counter as four big-endian
    // bytes starting at 0. The same key and input give the same stream, so no random pool is
    // needed, while d keeps the stream unpredictable to others.
    void refill() {
        unsigned char h1[64], cb[4];
        SHA512Context s;
        sha512_init(&s);
        sha512_add(&s, BLINDING_LABEL, 26);
        put_uint32_be(cb, counter++);
        sha512_add(&s, cb, 4);
        sha512_add(&s, dstr.data(), dstr.size());
        sha512_final(&s, h1);
        sha512_init(&s);
        sha512_add(&s, h1, 64);
        sha512_add(&s, cstr.data(), cstr.size());
        sha512_final(&s, block);
        mem_wipe(h1, sizeof(h1));
        used = 0;
    }
    int next_bit() {
        if (bit == 8) {
            if (used == 64)
                refill();
            cur = block[used++];
            bit = 0;
        }
        // Bits leave each byte lowest first: 0x06 yields 0, 1, 1, 0, 0, 0, 0, 0.
        return (cur >> bit++) & 1;
    }
};

// Whether the key carries what the CRT needs (its primes may still be wrong).
bool have_primes(const RSAKey *key) {
    // Primes above 1 keep p - 1 and q - 1 from being zero when they serve as moduli. The 64-bit
    // limit on the exponent keeps the check in private_power cheap, as that raises the result to e
    // again.
    return bn_compare(key->p, Bignum(1)) > 0 && bn_compare(key->q, Bignum(1)) > 0 &&
           !key->iqmp.is_zero() && bn_bit_length(key->exponent) <= 64;
}

// The number that is a mod p and b mod q (both reduced), by the CRT.
Bignum crt_join(const Bignum &a, const Bignum &b, const RSAKey *key) {
    // Finds h = (a - b) * iqmp mod p and returns b + h * q. With p = 5, q = 3, iqmp = 2, a = 2 and
    // b = 1, h is 2 and the result 7, which is 2 mod 5 and 1 mod 3. Reducing b first lets this
    // work even when q is larger than p.
    Bignum bp = bn_mod(b, key->p);
    // When a is below bp, p is added first so the subtraction cannot go under zero: a = 1, bp = 4,
    // p = 5 gives 2.
    Bignum diff = a >= bp ? bn_sub(a, bp) : bn_sub(bn_add(a, key->p), bp);
    Bignum h = bn_modmul(diff, key->iqmp, key->p);
    return bn_mul_add(h, key->q, b);
}

// x^d mod n, by the Chinese remainder theorem when the primes are there.
// The result is checked against e, so a key with wrong primes (the agent
// form is not checked on the way in) still gets the plain computation.
Bignum private_power(const Bignum &x, const RSAKey *key) {
    const Bignum &n = key->modulus, &d = key->private_exponent;
    if (have_primes(key)) {
        Bignum pm1 = key->p, qm1 = key->q;
        bn_decrement(pm1);
        bn_decrement(qm1);
        // For a prime p, powers repeat with period p - 1, so d can be cut to half size before each
        // half-size power.
        Bignum m1 = bn_modpow(x, bn_mod(d, pm1), key->p);
        Bignum m2 = bn_modpow(x, bn_mod(d, qm1), key->q);
        Bignum m = crt_join(m1, m2, key);
        // Wrong primes can give an m of n or more, hence the range test before the comparison. The
        // check also catches a slip in one half, where the faulty result would give away a factor
        // of n.
        if (m < n && bn_modpow(m, key->exponent, n) == bn_mod(x, n))
            return m;
    }
    // Needs only n and d, so it does not depend on the primes at all.
    return bn_modpow(x, d, n);
}

// r^-1 mod n. With the primes, two half-size inverses joined by the CRT
// take half the time of one full-size inverse; the result is checked, so a
// key with wrong primes still gets the plain inverse. Zero when r shares a
// factor with n.
Bignum blinding_inverse(const Bignum &r, const RSAKey *key) {
    const Bignum &n = key->modulus;
    if (have_primes(key)) {
        Bignum ip = bn_modinv(bn_mod(r, key->p), key->p);
        Bignum iq = bn_modinv(bn_mod(r, key->q), key->q);
        // A zero means that r has no inverse modulo that prime. The full-size inverse below then
        // decides, and returns zero if r really shares a factor with n.
        if (!ip.is_zero() && !iq.is_zero()) {
            Bignum inv = crt_join(ip, iq, key);
            if (inv < n && bn_modmul(inv, r, n) == Bignum(1))
                return inv;
        }
    }
    return bn_modinv(r, n);
}

}  // namespace

// Computes input^d mod n without raising the input itself to d: (input * r^e)^d * r^-1 equals
// input^d because r^(ed) is r. With n = 33, e = 3, d = 7, input 2 and r = 5, blinded is 19, its
// power 13, and 13 * 20 mod 33 = 29, the same as 2^7 mod 33.
Bignum rsa_private_op(const Bignum &input, const RSAKey *key) {
    const Bignum &n = key->modulus;
    int nbits = bn_bit_length(n);
    // Made once, outside the loop, so a rejected draw is followed by fresh bits. A new stream in
    // each round would repeat the same r and never end.
    BlindingStream stream(key->private_exponent, input);
    for (;;) {
        // Room in 32-bit words, rounded up: 1025 bits need 33.
        Bignum r = bn_new((nbits + 31) / 32);
        for (int i = nbits - 1; i >= 0; i--)
            bn_set_bit(r, i, stream.next_bit());
        r.trim();
        // Zero has no inverse and 1 would hide nothing. A value of n or more is drawn again rather
        // than reduced, which would favour small values. As n has its top bit set, at least half
        // of all nbits-long values lie below it.
        if (!(bn_compare(r, Bignum(1)) > 0 && r < n))
            continue;
        Bignum rinv = blinding_inverse(r, key);
        if (rinv.is_zero())
            continue;  // r shares a factor with n: draw again
        Bignum blinded = bn_modmul(input, bn_modpow(r, key->exponent, n), n);
        Bignum result = bn_modmul(private_power(blinded, key), rinv, n);
        return result;
    }
}

// Reads a 32-bit bit count and two SSH-1 numbers, whose sequence is given by order. Returns the
// bytes taken, or -1 with key and keystr untouched. Either pointer may be null when the caller
// only wants the length or the checks.
int rsa1_read_public(const unsigned char *data, int len, RSAKey *key, const unsigned char **keystr, RSA1Order order) {
    if (len < 4)
        return -1;
    // Clearing the top bit keeps the int from going negative. This is the count as stated in the
    // data; the fingerprint and the public blob measure the modulus instead.
    int bits = int(get_uint32_be(data) & 0x7fffffff);
    const unsigned char *p = data + 4;
    int left = len - 4;
    Bignum first, second;
    int l1 = ssh1_bn_read(p, left, &first);
    if (l1 < 0)
        return -1;
    const unsigned char *second_at = p + l1;
    int l2 = ssh1_bn_read(second_at, left - l1, &second);
    if (l2 < 0)
        return -1;
    const Bignum &modulus = order == RSA1_EXPONENT_FIRST ? second : first;
    const unsigned char *modpos = order == RSA1_EXPONENT_FIRST ? second_at : p;
    int modlen = order == RSA1_EXPONENT_FIRST ? l2 : l1;
    if (modulus.is_zero() || bn_bit_length(modulus) > RSA_MAX_BITS)
        return -1;
    if (key) {
        key->bits = bits;
        // An SSH-1 number starts with a two-byte bit count, which is not part of the modulus: a
        // 1024-bit modulus takes 130 bytes here and gives 128.
        key->bytes = modlen - 2;
        key->modulus = modulus;
        key->exponent = order == RSA1_EXPONENT_FIRST ? first : second;
    }
    // Points into data rather than at a copy, so it is good only as long as that buffer is.
    if (keystr)
        *keystr = modpos + 2;
    return 4 + l1 + l2;
}

// Fills in only the private exponent and passes on the reader's result, which is negative on
// failure.
int rsa1_read_private_exponent(const unsigned char *data, int len, RSAKey *key) {
    return ssh1_bn_read(data, len, &key->private_exponent);
}

// Works in place: buf supplies len bytes and receives key->bytes, so it must be large enough for
// the latter. The block is 00 02, nonzero random bytes, 00, then the data. For k = 128 and len =
// 32 the random part is bytes 2 to 94, the zero is at 95 and the data starts at 96. Returns 0 with
// buf unchanged if the data does not fit.
int rsa1_encrypt(unsigned char *buf, int len, const RSAKey *key) {
    int k = key->bytes;
    if (k < len + 4 || key->modulus.is_zero())
        return 0;
    std::string block(size_t(k), '\0');
    block[1] = 2;
    for (int i = 2; i < k - len - 1; i++) {
        // Zeros are drawn again because the first zero after the 02 marks the end of the padding.
        // pool_byte asserts that the pool is on, so pool_init must have run.
        int b;
        do
            b = pool_byte();
        while (b == 0);
        block[i] = char(b);
    }
    block[k - len - 1] = 0;
    std::memcpy(&block[k - len], buf, size_t(len));
    Bignum m = bn_from_bytes(blob_bytes(block), k);
    // The block contains the plaintext, often a session key, and is no longer needed once it is a
    // number.
    mem_wipe(block.data(), block.size());
    Bignum c = bn_modpow(m, key->exponent, key->modulus);
    // The width k keeps leading zero bytes, so the copy below always has k bytes to take.
    std::string out = bn_to_bytes(c, k);
    std::memcpy(buf, out.data(), size_t(k));
    return 1;
}

// The exponent comes first. rsa2_format_key uses the same text, so a change here changes the form
// for both protocols.
std::string rsa1_text(const RSAKey *key) { return bn_to_hex(key->exponent) + "," + bn_to_hex(key->modulus); }

// Hashes the bare bytes of the modulus and then the exponent, without lengths; this is the reverse
// of the order in rsa1_text.
std::string rsa1_fingerprint(const RSAKey *key) {
    std::string nb = bn_to_bytes(key->modulus), eb = bn_to_bytes(key->exponent);
    MD5Context ctx;
    md5_init(&ctx);
    md5_add(&ctx, nb.data(), nb.size());
    md5_add(&ctx, eb.data(), eb.size());
    unsigned char digest[16];
    md5_final(&ctx, digest);
    return std::to_string(bn_bit_length(key->modulus)) + " " + md5_colon_hex(digest);
}

void rsa1_fingerprint(char *buf, int size, const RSAKey *key) {
    if (size <= 0)
        return;
    std::string text = rsa1_fingerprint(key);
    // The comment is added whole or not at all, and the strict comparison leaves a byte for the
    // terminator. A 52-character text in a 60-byte field has room for a comment of up to 6
    // characters.
    if (!key->comment.empty() && text.size() + 1 + key->comment.size() < size_t(size))
        text += " " + key->comment;
    str_to_field(buf, size_t(size), text);
}

// Writes the form that rsa1_read_public reads with RSA1_EXPONENT_FIRST. The buffer is sized
// beforehand, so ssh1_bn_length must agree with what ssh1_bn_write stores.
std::string rsa1_public_blob(const RSAKey *key) {
    std::string out(4 + ssh1_bn_length(key->exponent) + ssh1_bn_length(key->modulus), '\0');
    unsigned char *p = reinterpret_cast<unsigned char *>(out.data());
    put_uint32_be(p, uint32_t(bn_bit_length(key->modulus)));
    p += 4;
    p += ssh1_bn_write(p, key->exponent);
    p += ssh1_bn_write(p, key->modulus);
    return out;
}

// Checks that all the parts belong together. The size tests come first, so the multiplications
// below work on a modulus and exponents of limited length.
bool rsa_check_key(const RSAKey *key) {
    if (!public_parts_sane(key) || !private_exponent_sane(key))
        return false;
    if (bn_compare(key->p, Bignum(1)) <= 0 || bn_compare(key->q, Bignum(1)) <= 0)
        return false;
    if (bn_mul(key->p, key->q) != key->modulus)
        return false;
    Bignum ed = bn_mul(key->exponent, key->private_exponent);
    Bignum pm1 = key->p, qm1 = key->q;
    bn_decrement(pm1);
    bn_decrement(qm1);
    // Being 1 modulo both p - 1 and q - 1 is enough for d to undo e, so this accepts d whether it
    // was derived from (p - 1)(q - 1) or from their least common multiple. For p = 11, q = 3, e =
    // 3, d = 7, the product 21 leaves 1 modulo both 10 and 2.
    if (bn_mod(ed, pm1) != Bignum(1) || bn_mod(ed, qm1) != Bignum(1))
        return false;
    // Being strict, this also excludes p equal to q, where q would have no inverse modulo p.
    if (!(key->p > key->q))
        return false;
    return bn_modmul(key->iqmp, key->q, key->p) == Bignum(1);
}

// --- the "ssh-rsa" descriptor

namespace {

// The exponent precedes the modulus in this form. The caller owns the returned key; a malformed
// blob or a number outside the limits gives null and nothing to free.
RSAKey *read_public_blob(BlobReader &r) {
    RSAKey *key = new RSAKey;
    if (r.get_string_equal("ssh-rsa") && r.get_mpint(&key->exponent) && r.get_mpint(&key->modulus) &&
        public_parts_sane(key))
        return key;
    delete key;
    return nullptr;
}

void *rsa2_new_key(const unsigned char *blob, int len) {
    BlobReader r(blob, len);
    return read_public_blob(r);
}

void rsa2_free_key(void *key) { delete static_cast<RSAKey *>(key); }

std::string rsa2_format_key(void *key) { return rsa1_text(static_cast<RSAKey *>(key)); }

std::string rsa2_public_blob(void *k) {
    auto *key = static_cast<RSAKey *>(k);
    std::string out;
    blob_put_string(out, "ssh-rsa");
    blob_put_mpint(out, key->exponent);
    blob_put_mpint(out, key->modulus);
    return out;
}

std::string rsa2_private_blob(void *k) {
    auto *key = static_cast<RSAKey *>(k);
    // Room for all of it at once: growing would leave parts of the key in
    // memory given back.
    std::string out;
    // This prevents reallocation only while ssh2_bn_length covers all that blob_put_mpint appends
    // for each number.
    out.reserve(size_t(ssh2_bn_length(key->private_exponent) + ssh2_bn_length(key->p) + ssh2_bn_length(key->q) +
                       ssh2_bn_length(key->iqmp)));
    // The order d, p, q, iqmp is the one rsa2_create_key reads back.
    blob_put_mpint(out, key->private_exponent);
    blob_put_mpint(out, key->p);
    blob_put_mpint(out, key->q);
    blob_put_mpint(out, key->iqmp);
    return out;
}

void *rsa2_create_key(const unsigned char *pub, int publen, const unsigned char *priv, int privlen) {
    BlobReader r(pub, publen);
    RSAKey *key = read_public_blob(r);
    if (!key)
        return nullptr;
    BlobReader s(priv, privlen);
    // rsa_check_key ties the private numbers to the public blob, so a private half from another
    // key is refused here and not at the first signature.
    if (s.get_mpint(&key->private_exponent) && s.get_mpint(&key->p) && s.get_mpint(&key->q) &&
        s.get_mpint(&key->iqmp) && rsa_check_key(key))
        return key;
    delete key;
    return nullptr;
}

void *rsa2_create_key_agent(const unsigned char **blob, int *len) {
    BlobReader r(*blob, *len);
    RSAKey *key = new RSAKey;
    // The agent's order differs from the other two blobs: the modulus comes before the exponent,
    // and iqmp before the primes. rsa2_write_agent must keep to the same order. Only the sizes are
    // checked here. On success blob and len move past the key, leaving whatever follows for the
    // caller; on failure they stay as they were.
    if (r.get_mpint(&key->modulus) && r.get_mpint(&key->exponent) && r.get_mpint(&key->private_exponent) &&
        r.get_mpint(&key->iqmp) && r.get_mpint(&key->p) && r.get_mpint(&key->q) && public_parts_sane(key) &&
        private_exponent_sane(key)) {
        *blob = r.p;
        *len = r.len;
        return key;
    }
    delete key;
    return nullptr;
}

int rsa2_write_agent(void *k, unsigned char *blob, int len) {
    auto *key = static_cast<RSAKey *>(k);
    return blob_write_mpints({&key->modulus, &key->exponent, &key->private_exponent, &key->iqmp,
                              &key->p, &key->q},
                             blob, len);
}

// Parses the blob into a temporary key just to measure the modulus; -1 means that the blob was not
// a usable key.
int rsa2_key_bits(const unsigned char *blob, int len) {
    RSAKey *key = static_cast<RSAKey *>(rsa2_new_key(blob, len));
    if (!key)
        return -1;
    int bits = bn_bit_length(key->modulus);
    delete key;
    return bits;
}

std::string rsa2_fingerprint(void *k) {
    auto *key = static_cast<RSAKey *>(k);
    return key_fingerprint("ssh-rsa", bn_bit_length(key->modulus), rsa2_public_blob(k));
}

// One PKCS #1 v1.5 signature scheme: the name signatures carry, the hash
// and its DER DigestInfo prefix.
struct RsaSigScheme {
    // The name inside the signature blob. It can differ from the key blob's name, which is
    // "ssh-rsa" under all three schemes.
    const char *name;
    void (*digest)(const void *data, size_t len, unsigned char *out);
    const unsigned char *digestinfo;
    // Sizes in bytes of the prefix and the digest. pkcs1_block derives its offsets from them, so
    // they must match the array and what digest writes.
    int infolen, hlen;
};

const unsigned char SHA256_DIGESTINFO[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char SHA512_DIGESTINFO[19] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// These sit at namespace scope because the templates below take them by reference, which calls for
// objects with static storage.
constexpr RsaSigScheme SCHEME_SHA1 = {"ssh-rsa", sha1_once, SHA1_DIGESTINFO, 15, 20};
constexpr RsaSigScheme SCHEME_SHA256 = {"rsa-sha2-256", sha256_once, SHA256_DIGESTINFO, 19, 32};
constexpr RsaSigScheme SCHEME_SHA512 = {"rsa-sha2-512", sha512_once, SHA512_DIGESTINFO, 19, 64};

// The PKCS #1 v1.5 encoding of the digest of data in len bytes, leading 00
// and 01 included; false when len leaves fewer than eight FF bytes.
bool pkcs1_block(const RsaSigScheme &sc, const unsigned char *data, int datalen, int len, std::string *out) {
    // For SHA-256 and a 256-byte block, fill is 256 - 3 - 19 - 32 = 202: the FF bytes are 2 to
    // 203, the zero is at 204, the prefix starts at 205 and the digest at 224.
    int fill = len - 3 - sc.infolen - sc.hlen;
    if (fill < PKCS1_MIN_FF)
        return false;
    out->assign(size_t(len), char(0xff));
    (*out)[0] = 0;
    (*out)[1] = 1;
    (*out)[2 + fill] = 0;
    std::memcpy(&(*out)[3 + fill], sc.digestinfo, size_t(sc.infolen));
    sc.digest(data, size_t(datalen), reinterpret_cast<unsigned char *>(&(*out)[len - sc.hlen]));
    return true;
}

// Rebuilds the block the signer must have used and compares it with sig^e mod n. Returns 1 for a
// match and 0 for anything else, including a signature made under another scheme's name.
template <const RsaSigScheme &SC>
int rsa2_verify(void *k, const unsigned char *sig, int siglen, const unsigned char *data, int datalen) {
    auto *key = static_cast<RSAKey *>(k);
    if (!public_parts_sane(key))
        return 0;
    BlobReader r(sig, siglen);
    const unsigned char *s;
    int slen;
    if (!r.get_string_equal(SC.name) || !r.get_string(&s, &slen))
        return 0;
    Bignum sn = bn_from_bytes(s, slen);
    // Without this, s + n would pass as a second signature for the same data, since both have the
    // same power modulo n.
    if (!(sn < key->modulus))
        return 0;
    Bignum m = bn_modpow(sn, key->exponent, key->modulus);
    int len = (bn_bit_length(key->modulus) + 7) / 8;
    // Every byte of the block must be exactly as the signer had to make it:
    // a looser parse lets small-exponent forgeries through.
    std::string want;
    if (!pkcs1_block(SC, data, datalen, len, &want))
        return 0;
    // Written at the full width, because the block's leading 00 vanishes when it is held as a
    // number.
    std::string got = bn_to_bytes(m, len);
    return crypto_equal(got.data(), want.data(), size_t(len)) ? 1 : 0;
}

// Returns an empty string when the key has no usable private exponent or its modulus is too short
// for the scheme. Neither the padding nor the blinding draws on the random pool, so the same key
// and data give the same signature.
template <const RsaSigScheme &SC> std::string rsa2_sign(void *k, const unsigned char *data, int datalen) {
    auto *key = static_cast<RSAKey *>(k);
    if (!public_parts_sane(key) || !private_exponent_sane(key))
        return std::string();
    // len + 1 is the modulus size in bytes, the same as in rsa2_verify: 2048 bits give 255 + 1 =
    // 256, and 2049 give 256 + 1 = 257.
    int len = (bn_bit_length(key->modulus) - 1) / 8;  // the top 00 is implied
    std::string block;
    if (!pkcs1_block(SC, data, datalen, len + 1, &block))
        return std::string();
    Bignum m = bn_from_bytes(blob_bytes(block), len + 1);
    Bignum s = rsa_private_op(m, key);
    std::string out;
    blob_put_string(out, SC.name);
    blob_put_string(out, bn_to_bytes(s));
    return out;
}

// The three RSA descriptors differ only in the signature scheme.
template <const RsaSigScheme &SC> constexpr ssh_signkey rsa_descriptor(const char *keytype) {
    return ssh_signkey{
        .new_key = rsa2_new_key,
        .free_key = rsa2_free_key,
        .format_key = rsa2_format_key,
        .public_blob = rsa2_public_blob,
        .private_blob = rsa2_private_blob,
        .create_key = rsa2_create_key,
        .create_key_agent = rsa2_create_key_agent,
        .write_agent = rsa2_write_agent,
        .key_bits = rsa2_key_bits,
        .fingerprint = rsa2_fingerprint,
        .verify = rsa2_verify<SC>,
        .sign = rsa2_sign<SC>,
        .name = SC.name,
        .keytype = keytype,
        .blob_name = "ssh-rsa",
    };
}

}  // namespace

// All three share the key functions, the key type and the "ssh-rsa" blob name, so a key made
// through one descriptor can be used with another; only the signature's name and hash change.
const ssh_signkey ssh_rsa = rsa_descriptor<SCHEME_SHA1>("rsa2");
const ssh_signkey ssh_rsa_sha256 = rsa_descriptor<SCHEME_SHA256>("rsa2");
const ssh_signkey ssh_rsa_sha512 = rsa_descriptor<SCHEME_SHA512>("rsa2");
