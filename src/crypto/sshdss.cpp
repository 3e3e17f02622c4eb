// DSA signatures (FIPS 186 with SHA-1) with deterministic nonces, and the
// "ssh-dss" signing-key descriptor.
#include "crypto/sshdss.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"

namespace {

// 29 characters and their terminating NUL are hashed.
const char NONCE_LABEL[] = "DSA deterministic k generator";
// The signer hashes sizeof(NONCE_LABEL) bytes, so a change to the label would change the nonces
// and with them every signature.
static_assert(sizeof(NONCE_LABEL) == 30);

// p, q non-zero and of bounded size, q below p: anything else reaches
// divisions by zero or costs without bound.
bool params_sane(const DSSKey *k) {
    int pbits = bn_bit_length(k->p);
    // q, g and y must lie below p, so the one limit on p bounds the cost of arithmetic with all
    // four. x is not looked at here; the functions that read a private key compare it with q
    // themselves.
    return pbits > 0 && pbits <= DSS_MAX_BITS && !k->q.is_zero() && k->q < k->p && k->g < k->p && k->y < k->p;
}

// Leaves x at zero, which marks the key as public. The caller owns the result; on failure the
// half-filled key is deleted here.
DSSKey *read_public_blob(BlobReader &r) {
    DSSKey *key = new DSSKey;
    if (r.get_string_equal("ssh-dss") && r.get_mpint(&key->p) && r.get_mpint(&key->q) && r.get_mpint(&key->g) &&
        r.get_mpint(&key->y) && params_sane(key))
        return key;
    delete key;
    return nullptr;
}

void *dss_new_key(const unsigned char *blob, int len) {
    BlobReader r(blob, len);
    return read_public_blob(r);
}

void dss_free_key(void *key) { delete static_cast<DSSKey *>(key); }

std::string dss_format_key(void *k) {
    auto *key = static_cast<DSSKey *>(k);
    return bn_to_hex(key->p) + "," + bn_to_hex(key->q) + "," + bn_to_hex(key->g) + "," + bn_to_hex(key->y);
}

// Must keep the field order of read_public_blob, since the fingerprint is taken over this blob
// too.
std::string dss_public_blob(void *k) {
    auto *key = static_cast<DSSKey *>(k);
    std::string out;
    blob_put_string(out, "ssh-dss");
    for (const Bignum *b : {&key->p, &key->q, &key->g, &key->y})
        blob_put_mpint(out, *b);
    return out;
}

std::string dss_private_blob(void *k) {
    std::string out;
    // Growing the string while x is appended could leave a copy of the private number in freed
    // memory, so room is reserved first.
    out.reserve(size_t(ssh2_bn_length(static_cast<DSSKey *>(k)->x)));
    blob_put_mpint(out, static_cast<DSSKey *>(k)->x);
    return out;
}

void *dss_create_key(const unsigned char *pub, int publen, const unsigned char *priv, int privlen) {
    BlobReader r(pub, publen);
    DSSKey *key = read_public_blob(r);
    if (!key)
        return nullptr;
    BlobReader s(priv, privlen);
    // x must lie in [1, q-1].
    bool ok = s.get_mpint(&key->x) && !key->x.is_zero() && key->x < key->q;
    // An optional check hash of the parameters may follow.
    const unsigned char *hash;
    int hashlen;
    // The check hash is enforced only when a 20-byte string follows x. It covers p, q and g but
    // not y, which the power below ties to x.
    if (ok && s.get_string(&hash, &hashlen) && hashlen == 20) {
        SHA1Context h;
        sha1_init(&h);
        for (const Bignum *b : {&key->p, &key->q, &key->g}) {
            std::string m = ssh2_bn_string(*b);
            sha1_add(&h, m.data(), m.size());
        }
        unsigned char digest[20];
        sha1_final(&h, digest);
        ok = std::memcmp(digest, hash, 20) == 0;
    }
    // The private half must produce the public half: p = 23, g = 4, x = 3 needs y = 64 mod 23 =
    // 18. The plain comparison works because params_sane has already required y < p.
    if (ok && bn_modpow(key->g, key->x, key->p) == key->y)
        return key;
    delete key;
    return nullptr;
}

// The agent form has no key type in front and carries x straight after y. The caller's blob and
// len move past the key only on success, so a failed read leaves them as they were.
void *dss_create_key_agent(const unsigned char **blob, int *len) {
    BlobReader r(*blob, *len);
    DSSKey *key = new DSSKey;
    if (r.get_mpint(&key->p) && r.get_mpint(&key->q) && r.get_mpint(&key->g) && r.get_mpint(&key->y) &&
        r.get_mpint(&key->x) && params_sane(key) && key->x < key->q) {
        *blob = r.p;
        *len = r.len;
        return key;
    }
    delete key;
    return nullptr;
}

// Writes the five numbers in the order that dss_create_key_agent reads them.
int dss_write_agent(void *k, unsigned char *blob, int len) {
    auto *key = static_cast<DSSKey *>(k);
    return blob_write_mpints({&key->p, &key->q, &key->g, &key->y, &key->x}, blob, len);
}

int dss_key_bits(const unsigned char *blob, int len) {
    DSSKey *key = static_cast<DSSKey *>(dss_new_key(blob, len));
    if (!key)
        return -1;
    int bits = bn_bit_length(key->p);
    delete key;
    return bits;
}

std::string dss_fingerprint(void *k) {
    auto *key = static_cast<DSSKey *>(k);
    return key_fingerprint("ssh-dss", bn_bit_length(key->p), dss_public_blob(k));
}

Bignum sha1_number(const unsigned char *data, int len) {
    unsigned char h[20];
    sha1_once(data, size_t(len), h);
    return bn_from_bytes(h, 20);
}

int dss_verify(void *k, const unsigned char *sig, int siglen, const unsigned char *data, int datalen) {
    auto *key = static_cast<DSSKey *>(k);
    if (!params_sane(key))
        return 0;
    // Exactly the bare 40 bytes, or string "ssh-dss" and a string of 40.
    const unsigned char *rs;
    // The length alone selects the form. The wrapped one takes 4 + 7 + 4 + 40 = 55 bytes, so the
    // two cannot be confused.
    if (siglen == 40) {
        rs = sig;
    } else {
        BlobReader r(sig, siglen);
        int n;
        if (!r.get_string_equal("ssh-dss") || !r.get_string(&rs, &n) || n != 40 || r.len != 0)
            return 0;
    }
    Bignum rn = bn_from_bytes(rs, 20), sn = bn_from_bytes(rs + 20, 20);
    // Out-of-range values come first: s = 0 has no inverse, and r = 1, s = 0
    // would otherwise pass for any data under any key.
    if (rn.is_zero() || !(rn < key->q) || sn.is_zero() || !(sn < key->q))
        return 0;
    // A zero result means that s has no inverse, which can happen only if q is not prime.
    Bignum w = bn_modinv(sn, key->q);
    if (w.is_zero())
        return 0;
    Bignum h = sha1_number(data, datalen);
    Bignum u1 = bn_modmul(h, w, key->q), u2 = bn_modmul(rn, w, key->q);
    // With w = 1/s, the exponents make g^u1 * y^u2 equal to the signer's g^k. Take p = 23, q = 11,
    // g = 4, y = 18, h = 6 and the signature r = 5, s = 5: w = 9, u1 = 10, u2 = 1, the product is
    // 6 * 18 mod 23 = 16, and 16 mod 11 = 5 matches r.
    Bignum v = bn_mod(bn_modmul(bn_modpow(key->g, u1, key->p), bn_modpow(key->y, u2, key->p), key->p), key->q);
    return v == rn ? 1 : 0;
}

std::string dss_sign(void *k, const unsigned char *data, int datalen) {
    auto *key = static_cast<DSSKey *>(k);
    // r and s are each written as 20 bytes, so a q of more than 160 bits cannot be used. An empty
    // string is the failure result throughout.
    if (!params_sane(key) || key->x.is_zero() || bn_bit_length(key->q) > 160)
        return std::string();
    unsigned char hash[20];
    sha1_once(data, size_t(datalen), hash);
    Bignum h = bn_from_bytes(hash, 20);

    // k from the private key and the digest: the same data always gets the
    // same signature, and no random number is needed.
    unsigned char h1[64], h2[64];
    // h1 hashes the label and x, and h2 hashes h1 and the message digest. h1 thus depends on the
    // key alone, while h2 changes with the data.
    SHA512Context s;
    sha512_init(&s);
    sha512_add(&s, NONCE_LABEL, sizeof(NONCE_LABEL));
    std::string xs = ssh2_bn_string(key->x);
    sha512_add(&s, xs.data(), xs.size());
    mem_wipe(xs.data(), xs.size());
    sha512_final(&s, h1);
    sha512_init(&s);
    sha512_add(&s, h1, 64);
    sha512_add(&s, hash, 20);
    sha512_final(&s, h2);

    // A prime q gives up the first k with probability about 2^-160; the bound
    // only matters for a damaged key whose q is not prime.
    for (int attempt = 0; attempt < 64; attempt++) {
        // Reducing 512 bits by a q of at most 160 leaves a negligible bias in k; a 160-bit hash
        // would not.
        Bignum kn = bn_mod(bn_from_bytes(h2, 64), key->q);
        Bignum r = bn_mod(bn_modpow(key->g, kn, key->p), key->q);
        Bignum kinv = bn_modinv(kn, key->q);
        // s = (h + x * r) / k mod q. With q = 11, x = 3, k = 2, r = 5 and h = 6 this is 6 * 21 mod
        // 11 = 5, as 6 is the inverse of 2.
        Bignum sn = bn_modmul(kinv, bn_add(h, bn_mul(key->x, r)), key->q);
        if (!kn.is_zero() && !r.is_zero() && !sn.is_zero() && !kinv.is_zero()) {
            // Anyone holding k can solve the signature for x, and h1 or h2 is enough to rebuild k,
            // so both are wiped on each way out.
            mem_wipe(h1, sizeof(h1));
            mem_wipe(h2, sizeof(h2));
            std::string out;
            blob_put_string(out, "ssh-dss");
            blob_put_string(out, bn_to_bytes(r, 20) + bn_to_bytes(sn, 20));
            return out;
        }
        // Unusable k: derive the next one.
        sha512_init(&s);
        // The next h2 hashes h1 with the old h2, so a retry is as repeatable as the first attempt.
        sha512_add(&s, h1, 64);
        sha512_add(&s, h2, 64);
        sha512_final(&s, h2);
    }
    mem_wipe(h1, sizeof(h1));
    mem_wipe(h2, sizeof(h2));
    return std::string();
}

}  // namespace

// Callers reach the functions above through this table. The void pointers are cast without a
// check, so a key passed in must be a DSSKey made by new_key, create_key or create_key_agent.
const ssh_signkey ssh_dss = {
    .new_key = dss_new_key,
    .free_key = dss_free_key,
    .format_key = dss_format_key,
    .public_blob = dss_public_blob,
    .private_blob = dss_private_blob,
    .create_key = dss_create_key,
    .create_key_agent = dss_create_key_agent,
    .write_agent = dss_write_agent,
    .key_bits = dss_key_bits,
    .fingerprint = dss_fingerprint,
    .verify = dss_verify,
    .sign = dss_sign,
    .name = "ssh-dss",
    .keytype = "dss",
    .blob_name = "ssh-dss",
};
