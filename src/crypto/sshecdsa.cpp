// The "ecdsa-sha2-nistp256/384/521" signing-key descriptors (RFC 5656).
//
// Forms:
//   public blob      string name, string curve ("nistp256"...), string Q
//                    (uncompressed: 04 || x || y)
//   signature blob   string name, string (mpint r, mpint s)
//   private blob     mpint d (as OpenSSH keeps it after Q in its key files)
//   agent form       string curve, string Q, mpint d (after the key type)
// The host-key cache text is Q's x and y as "0x" and lower-case
// hexadecimal, joined by a comma. The digest is SHA-256, SHA-384 or
// SHA-512 by curve, and the same hash drives the RFC 6979 nonces.
#include <cstring>
#include <string>

#include "base/misc.h"
#include "crypto/ecnist.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshecdsa.h"

namespace {


// One key of any of the three curves. alg supplies the curve, hash and names, so functions that
// receive a key need no curve argument.
struct EcdsaKey {
    const EcdsaAlg *alg;
    std::string q;                // 04 || x || y
    // 66 bytes hold the 521 bits of the largest curve. Shorter curves use the front of the array:
    // P-256 fills 32 bytes and leaves the rest zero.
    unsigned char d[66] = {};     // big-endian, curve length; zero in public keys
    bool has_private = false;
    // Every delete of a key wipes the private number, including the deletes on error paths.
    ~EcdsaKey() { mem_wipe(d, sizeof(d)); }
};

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// The curve name must be the one that belongs to A, and the point must pass check_point before a
// key exists. Allocation comes last, so the early returns have nothing to free. The agent form
// passes with_name as false, its key type having been read already.
EcdsaKey *read_public(const EcdsaAlg &A, BlobReader &r, bool with_name) {
    const unsigned char *q;
    int qlen;
    if (with_name && !r.get_string_equal(A.name))
        return nullptr;
    if (!r.get_string_equal(A.curve->name) || !r.get_string(&q, &qlen) || !A.curve->check_point(q, qlen))
        return nullptr;
    EcdsaKey *key = new EcdsaKey;
    key->alg = &A;
    // The key takes its own copy of the point, so the blob need not outlive it.
    key->q.assign(reinterpret_cast<const char *>(q), size_t(qlen));
    return key;
}

// d must be in [1, n-1] and give Q.
bool take_private(EcdsaKey *key, BlobReader &r) {
    const EcCurve *c = key->alg->curve;
    Bignum d;
    // The length limit guarantees that d fits the c->bytes bytes it is written to below, and so
    // the array in the key.
    if (!r.get_mpint(&d) || bn_bit_length(d) > c->bits)
        return false;
    std::string db = bn_to_bytes(d, c->bytes);
    std::string q(size_t(c->point_len()), '\0');
    // Recomputes Q from d and compares it with the point already read, so a private number from
    // another key is refused. The key changes only after this succeeds; until then has_private
    // stays false.
    bool ok = c->public_key(reinterpret_cast<unsigned char *>(q.data()), bytes(db)) && q == key->q;
    if (ok) {
        std::memcpy(key->d, db.data(), db.size());
        key->has_private = true;
    }
    // db is a plain copy of d and is wiped whether or not it was accepted.
    mem_wipe(db.data(), db.size());
    return ok;
}

// A blob arrives without a key to name its curve, so the curve is a template argument. Each
// instance then has the plain signature that the descriptor's function pointer needs.
template <const EcdsaAlg &A> void *new_key(const unsigned char *blob, int len) {
    BlobReader r(blob, len);
    return read_public(A, r, true);
}

void free_key(void *key) { delete static_cast<EcdsaKey *>(key); }

std::string format_key(void *k) {
    auto *key = static_cast<EcdsaKey *>(k);
    int n = key->alg->curve->bytes;
    // Skips the 04 byte and splits the rest in half: for P-256, x is bytes 1 to 32 and y is bytes
    // 33 to 64.
    return bn_to_hex(bn_from_bytes(bytes(key->q) + 1, n)) + "," + bn_to_hex(bn_from_bytes(bytes(key->q) + 1 + n, n));
}

// Gives the layout that read_public accepts with with_name set; the fingerprint is computed over
// it.
std::string public_blob(void *k) {
    auto *key = static_cast<EcdsaKey *>(k);
    std::string out;
    blob_put_string(out, key->alg->name);
    blob_put_string(out, key->alg->curve->name);
    blob_put_string(out, key->q);
    return out;
}

// Going through a number drops the leading zeros of the fixed-length d, as the mpint form
// requires.
Bignum private_number(const EcdsaKey *key) { return bn_from_bytes(key->d, key->alg->curve->bytes); }

std::string private_blob(void *k) {
    std::string out;
    blob_put_mpint(out, private_number(static_cast<EcdsaKey *>(k)));
    return out;
}

// The public and private halves come in separate blobs, so each has its own reader. A key whose
// private half fails is deleted, not returned as a public one.
template <const EcdsaAlg &A>
void *create_key(const unsigned char *pub, int publen, const unsigned char *priv, int privlen) {
    BlobReader r(pub, publen);
    EcdsaKey *key = read_public(A, r, true);
    if (!key)
        return nullptr;
    BlobReader s(priv, privlen);
    if (take_private(key, s))
        return key;
    delete key;
    return nullptr;
}

template <const EcdsaAlg &A> void *create_key_agent(const unsigned char **blob, int *len) {
    BlobReader r(*blob, *len);
    // Both reads share one reader, so d is taken from just after Q. The caller's pointer and
    // length advance only once both have succeeded.
    EcdsaKey *key = read_public(A, r, false);
    if (!key)
        return nullptr;
    if (!take_private(key, r)) {
        delete key;
        return nullptr;
    }
    *blob = r.p;
    *len = r.len;
    return key;
}

int write_agent(void *k, unsigned char *blob, int len) {
    auto *key = static_cast<EcdsaKey *>(k);
    std::string out;
    blob_put_string(out, key->alg->curve->name);
    blob_put_string(out, key->q);
    blob_put_mpint(out, private_number(key));
    // The size needed is returned even if the buffer is too small, in which case nothing is
    // written. A caller can pass a len of 0 to learn the size.
    int need = int(out.size());
    if (need <= len)
        std::memcpy(blob, out.data(), out.size());
    // The assembled text contains d, so it is wiped after the copy.
    mem_wipe(out.data(), out.size());
    return need;
}

// Parses the whole blob, so a bad point gives -1 and not a size. The size is that of the curve:
// 521 for P-521, although its numbers take 66 bytes.
template <const EcdsaAlg &A> int key_bits(const unsigned char *blob, int len) {
    void *key = new_key<A>(blob, len);
    if (!key)
        return -1;
    free_key(key);
    return A.curve->bits;
}

std::string fingerprint(void *k) {
    auto *key = static_cast<EcdsaKey *>(k);
    return key_fingerprint(key->alg->name, key->alg->curve->bits, public_blob(k));
}

// out must have room for the hash's hlen bytes; the callers' 64 fit SHA-512, the longest used
// here.
bool digest_of(const EcdsaAlg &A, const unsigned char *data, int datalen, unsigned char *out) {
    void *h = A.hash->create();
    A.hash->add(h, data, datalen);
    A.hash->final(h, out);
    return true;
}

// An mpint in [1, n-1] as the curve's fixed-length bytes.
bool read_scalar(BlobReader &r, const EcCurve *c, unsigned char *out) {
    Bignum v;
    // Zero is refused, and the length limit keeps the copy within c->bytes, at most the 66 bytes
    // that callers provide.
    if (!r.get_mpint(&v) || v.is_zero() || bn_bit_length(v) > c->bits)
        return false;
    std::string b = bn_to_bytes(v, c->bytes);
    std::memcpy(out, b.data(), b.size());
    return true;
}

int verify(void *k, const unsigned char *sig, int siglen, const unsigned char *data, int datalen) {
    auto *key = static_cast<EcdsaKey *>(k);
    const EcdsaAlg &A = *key->alg;
    BlobReader r(sig, siglen);
    const unsigned char *inner;
    int innerlen;
    // Both layers must be used up exactly: bytes left after the inner string, or after s inside
    // it, make the signature invalid.
    if (!r.get_string_equal(A.name) || !r.get_string(&inner, &innerlen) || r.len != 0)
        return 0;
    BlobReader rs(inner, innerlen);
    unsigned char rb[66], sb[66], digest[64];
    if (!read_scalar(rs, A.curve, rb) || !read_scalar(rs, A.curve, sb) || rs.len != 0)
        return 0;
    if (!digest_of(A, data, datalen, digest))
        return 0;
    return A.curve->verify(bytes(key->q), int(key->q.size()), digest, A.hash->hlen, rb, sb) ? 1 : 0;
}

std::string sign(void *k, const unsigned char *data, int datalen) {
    auto *key = static_cast<EcdsaKey *>(k);
    const EcdsaAlg &A = *key->alg;
    unsigned char digest[64], rb[66], sb[66];
    // A public key holds an all-zero d, so has_private is tested before anything is signed. As
    // with a failing curve operation, the result is then an empty string.
    if (!key->has_private || !digest_of(A, data, datalen, digest))
        return std::string();
    // The nonce hash needs its block size as well as the function, because RFC 6979 builds on
    // HMAC, which pads its key to a whole block.
    if (!A.curve->sign(rb, sb, key->d, digest, A.hash->hlen, EcdsaNonceHash{A.hash, A.hash_block}))
        return std::string();
    std::string inner, out;
    // As mpints r and s vary in length: leading zeros go, and a zero byte is put in front when the
    // top bit is set. A 32-byte r may thus take 33 bytes, and signatures by one key differ in
    // size.
    blob_put_mpint(inner, bn_from_bytes(rb, A.curve->bytes));
    blob_put_mpint(inner, bn_from_bytes(sb, A.curve->bytes));
    blob_put_string(out, A.name);
    blob_put_string(out, inner);
    return out;
}

// Only the functions that start from a blob are instantiated per curve; the others are shared and
// find the curve through key->alg.
template <const EcdsaAlg &A> constexpr ssh_signkey descriptor() {
    return ssh_signkey{
        .new_key = new_key<A>,
        .free_key = free_key,
        .format_key = format_key,
        .public_blob = public_blob,
        .private_blob = private_blob,
        .create_key = create_key<A>,
        .create_key_agent = create_key_agent<A>,
        .write_agent = write_agent,
        .key_bits = key_bits<A>,
        .fingerprint = fingerprint,
        .verify = verify,
        .sign = sign,
        .name = A.name,
        .keytype = A.name,
        .blob_name = A.name,
    };
}

}  // namespace

// The last value is the hash's block size in bytes: 64 for SHA-256, 128 for SHA-384 and SHA-512.
// Keys point at these objects, so they must last as long as any key.
constexpr EcdsaAlg ecdsa_nistp256 = {&ec_p256, "ecdsa-sha2-nistp256", &ssh_sha256, 64};
constexpr EcdsaAlg ecdsa_nistp384 = {&ec_p384, "ecdsa-sha2-nistp384", &ssh_sha384, 128};
constexpr EcdsaAlg ecdsa_nistp521 = {&ec_p521, "ecdsa-sha2-nistp521", &ssh_sha512, 128};

// Each descriptor accepts only blobs of its own name and curve, so a P-384 blob given to this one
// yields null.
const ssh_signkey ssh_ecdsa_nistp256 = descriptor<ecdsa_nistp256>();
const ssh_signkey ssh_ecdsa_nistp384 = descriptor<ecdsa_nistp384>();
const ssh_signkey ssh_ecdsa_nistp521 = descriptor<ecdsa_nistp521>();
