// The "ssh-ed25519" signing-key descriptor (RFC 8709).
//
// Forms, as OpenSSH uses them:
//   public blob      string "ssh-ed25519", string A (32 bytes)
//   signature blob   string "ssh-ed25519", string R || S (64 bytes)
//   private blob     string seed || A (64 bytes), the field OpenSSH's key
//                    files keep after the public key
//   agent form       string A, string seed || A (after the key type, which
//                    the agent message's reader takes, as for RSA)
// The host-key cache text is the point's affine coordinates x and y as
// "0x" and lower-case hexadecimal, joined by a comma, like the numbers of
// the RSA and DSA texts.
#include <cstring>
#include <string>

#include "base/misc.h"
#include "crypto/ed25519.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"

namespace {

struct Ed25519Key {
    unsigned char pub[32];
    unsigned char seed[32];
    bool has_private = false;
    ~Ed25519Key() { mem_wipe(seed, sizeof(seed)); }
};

const char NAME[] = "ssh-ed25519";

Ed25519Key *read_public(BlobReader &r) {
    const unsigned char *a;
    int alen;
    if (!r.get_string_equal(NAME) || !r.get_string(&a, &alen) || alen != 32 || !ed25519_decode_point(a, nullptr, nullptr))
        return nullptr;
    Ed25519Key *key = new Ed25519Key;
    std::memcpy(key->pub, a, 32);
    return key;
}

// seed || A: the seed must give A, and A must be the public key's.
bool take_private(Ed25519Key *key, const unsigned char *k, int klen) {
    if (klen != 64 || std::memcmp(k + 32, key->pub, 32) != 0)
        return false;
    unsigned char derived[32];
    ed25519_public_from_seed(derived, k);
    if (std::memcmp(derived, key->pub, 32) != 0)
        return false;
    std::memcpy(key->seed, k, 32);
    key->has_private = true;
    return true;
}

void *ed_new_key(const unsigned char *blob, int len) {
    BlobReader r(blob, len);
    return read_public(r);
}

void ed_free_key(void *key) { delete static_cast<Ed25519Key *>(key); }

Bignum le_number(const unsigned char *le) {
    unsigned char be[32];
    for (int i = 0; i < 32; i++)
        be[i] = le[31 - i];
    return bn_from_bytes(be, 32);
}

std::string ed_format_key(void *k) {
    auto *key = static_cast<Ed25519Key *>(k);
    unsigned char x[32], y[32];
    ed25519_decode_point(key->pub, x, y);  // checked when the key was made
    return bn_to_hex(le_number(x)) + "," + bn_to_hex(le_number(y));
}

std::string ed_public_blob(void *k) {
    auto *key = static_cast<Ed25519Key *>(k);
    std::string out;
    blob_put_string(out, NAME);
    blob_put_string(out, std::string_view(reinterpret_cast<const char *>(key->pub), 32));
    return out;
}

std::string private_field(const Ed25519Key *key) {
    std::string kv(reinterpret_cast<const char *>(key->seed), 32);
    kv.append(reinterpret_cast<const char *>(key->pub), 32);
    return kv;
}

std::string ed_private_blob(void *k) {
    std::string kv = private_field(static_cast<Ed25519Key *>(k)), out;
    blob_put_string(out, kv);
    mem_wipe(kv.data(), kv.size());
    return out;
}

void *ed_create_key(const unsigned char *pub, int publen, const unsigned char *priv, int privlen) {
    BlobReader r(pub, publen);
    Ed25519Key *key = read_public(r);
    if (!key)
        return nullptr;
    BlobReader s(priv, privlen);
    const unsigned char *kv;
    int kvlen;
    if (s.get_string(&kv, &kvlen) && take_private(key, kv, kvlen))
        return key;
    delete key;
    return nullptr;
}

void *ed_create_key_agent(const unsigned char **blob, int *len) {
    BlobReader r(*blob, *len);
    const unsigned char *a, *kv;
    int alen, kvlen;
    if (!r.get_string(&a, &alen) || alen != 32 || !r.get_string(&kv, &kvlen) ||
        !ed25519_decode_point(a, nullptr, nullptr))
        return nullptr;
    Ed25519Key *key = new Ed25519Key;
    std::memcpy(key->pub, a, 32);
    if (!take_private(key, kv, kvlen)) {
        delete key;
        return nullptr;
    }
    *blob = r.p;
    *len = r.len;
    return key;
}

int ed_write_agent(void *k, unsigned char *blob, int len) {
    auto *key = static_cast<Ed25519Key *>(k);
    std::string kv = private_field(key), out;
    blob_put_string(out, std::string_view(reinterpret_cast<const char *>(key->pub), 32));
    blob_put_string(out, kv);
    int need = int(out.size());
    if (need <= len)
        std::memcpy(blob, out.data(), out.size());
    mem_wipe(kv.data(), kv.size());
    mem_wipe(out.data(), out.size());
    return need;
}

int ed_key_bits(const unsigned char *blob, int len) {
    void *key = ed_new_key(blob, len);
    if (!key)
        return -1;
    ed_free_key(key);
    return 256;
}

std::string ed_fingerprint(void *k) { return key_fingerprint(NAME, 256, ed_public_blob(k)); }

int ed_verify(void *k, const unsigned char *sig, int siglen, const unsigned char *data, int datalen) {
    auto *key = static_cast<Ed25519Key *>(k);
    BlobReader r(sig, siglen);
    const unsigned char *s;
    int slen;
    if (!r.get_string_equal(NAME) || !r.get_string(&s, &slen) || slen != 64 || r.len != 0)
        return 0;
    return ed25519_verify(s, key->pub, data, size_t(datalen < 0 ? 0 : datalen)) ? 1 : 0;
}

std::string ed_sign(void *k, const unsigned char *data, int datalen) {
    auto *key = static_cast<Ed25519Key *>(k);
    if (!key->has_private)
        return std::string();
    unsigned char sig[64];
    ed25519_sign(sig, key->seed, key->pub, data, size_t(datalen < 0 ? 0 : datalen));
    std::string out;
    blob_put_string(out, NAME);
    blob_put_string(out, std::string_view(reinterpret_cast<const char *>(sig), 64));
    return out;
}

}  // namespace

const ssh_signkey ssh_ed25519 = {
    .new_key = ed_new_key,
    .free_key = ed_free_key,
    .format_key = ed_format_key,
    .public_blob = ed_public_blob,
    .private_blob = ed_private_blob,
    .create_key = ed_create_key,
    .create_key_agent = ed_create_key_agent,
    .write_agent = ed_write_agent,
    .key_bits = ed_key_bits,
    .fingerprint = ed_fingerprint,
    .verify = ed_verify,
    .sign = ed_sign,
    .name = "ssh-ed25519",
    .keytype = "ssh-ed25519",
    .blob_name = "ssh-ed25519",
};
