#include "keys/keyparts.h"

#include <cstring>
#include <utility>

#include "base/misc.h"
#include "base/wire.h"
#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/sshalgs.h"
#include "crypto/sshdss.h"
#include "keys/secretbuf.h"

namespace {

Bignum number(std::string_view magnitude) {
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
}

std::string_view strip(std::string_view m) {
    while (!m.empty() && m[0] == 0)
        m.remove_prefix(1);
    return m;
}

void secret_put_mpint(SecretBytes &out, std::string_view magnitude) {
    magnitude = strip(magnitude);
    bool pad = !magnitude.empty() && (uint8_t(magnitude[0]) & 0x80);
    secret_put_u32(out, uint32_t(magnitude.size() + (pad ? 1 : 0)));
    if (pad)
        out.push_back(0);
    secret_append(out, magnitude);
}

void secret_put_number(SecretBytes &out, const Bignum &b) {
    std::string m = bn_to_bytes(b);
    secret_put_mpint(out, m);
    mem_wipe(m.data(), m.size());
}

Ssh2Key from_blobs(const std::string &pub, const SecretBytes &priv, std::string comment) {
    return Ssh2Key::from_blobs(pub, secret_view(priv), std::move(comment));
}

}  // namespace

bool rsa_key_complete(RSAKey &key) {
    if (key.p.is_zero() || key.q.is_zero() || key.modulus.is_zero())
        return false;
    if (key.p < key.q)
        std::swap(key.p, key.q);
    key.iqmp = bn_modinv(key.q, key.p);
    key.bits = bn_bit_length(key.modulus);
    key.bytes = (key.bits + 7) / 8;
    return key.bits <= RSA_MAX_BITS && rsa_check_key(&key);
}

Ssh2Key rsa_ssh2_key(const RSAKey &key, std::string comment) {
    std::string pub;
    WireWriter(pub).string("ssh-rsa").mpint(bn_to_bytes(key.exponent)).mpint(bn_to_bytes(key.modulus));
    SecretBytes priv;
    for (const Bignum *b : {&key.private_exponent, &key.p, &key.q, &key.iqmp})
        secret_put_number(priv, *b);
    return from_blobs(pub, priv, std::move(comment));
}

// The domain parameters can make signatures: q (of a size FIPS 186 allows
// at most) divides p - 1, and g generates a subgroup of order q (1 < g < p
// and g^q = 1 mod p). Other files' keys are checked so, since y alone
// (which a file may even leave out) says nothing about them.
bool dsa_parameters_sane(const Bignum &P, const Bignum &Q, const Bignum &G) {
    if (P.is_zero() || Q.is_zero() || bn_bit_length(P) > DSS_MAX_BITS || bn_bit_length(Q) > 256 ||
        bn_bit_length(G) < 2 || !(G < P))
        return false;
    Bignum pm1 = P;
    bn_decrement(pm1);
    return bn_mod(pm1, Q).is_zero() && bn_modpow(G, Q, P) == Bignum(1);
}

Ssh2Key dsa_ssh2_key(std::string_view p, std::string_view q, std::string_view g, std::string_view y,
                     std::string_view x, std::string comment) {
    Bignum P = number(p), Q = number(q), G = number(g);
    if (!dsa_parameters_sane(P, Q, G))
        return Ssh2Key(&ssh_dss, nullptr, std::move(comment));
    std::string computed;
    if (strip(y).empty()) {
        Bignum X = number(x);
        if (X.is_zero())
            return Ssh2Key(&ssh_dss, nullptr, std::move(comment));
        computed = bn_to_bytes(bn_modpow(G, X, P));
        y = computed;
    }
    std::string pub;
    WireWriter(pub).string("ssh-dss").mpint(p).mpint(q).mpint(g).mpint(y);
    SecretBytes priv;
    secret_put_mpint(priv, x);
    return from_blobs(pub, priv, std::move(comment));
}

const ssh_signkey *ecdsa_signkey_of(const EcCurve *curve) {
    for (const ssh_signkey *k : {&ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521})
        if (std::strcmp(k->name + std::strlen("ecdsa-sha2-"), curve->name) == 0)
            return k;
    return nullptr;
}

Ssh2Key ecdsa_ssh2_key(const EcCurve *curve, std::string_view point, std::string_view d, std::string comment) {
    const ssh_signkey *alg = curve ? ecdsa_signkey_of(curve) : nullptr;
    d = strip(d);
    if (!alg || d.size() > size_t(curve->bytes))
        return Ssh2Key(&ssh_ecdsa_nistp256, nullptr, std::move(comment));
    std::string computed;
    if (point.empty()) {
        SecretBytes scalar(size_t(curve->bytes) - d.size(), 0);
        secret_append(scalar, d);
        computed.assign(size_t(curve->point_len()), '\0');
        if (!curve->public_key(reinterpret_cast<unsigned char *>(computed.data()), scalar.data()))
            return Ssh2Key(alg, nullptr, std::move(comment));
        point = computed;
    }
    std::string pub;
    WireWriter(pub).string(alg->name).string(curve->name).string(point);
    SecretBytes priv;
    secret_put_mpint(priv, d);
    return from_blobs(pub, priv, std::move(comment));
}

Ssh2Key ed25519_ssh2_key(std::string_view seed, std::string_view pub_key, std::string comment) {
    if (seed.size() != ED25519_SEED_LEN || (!pub_key.empty() && pub_key.size() != ED25519_PUBLIC_LEN))
        return Ssh2Key(&ssh_ed25519, nullptr, std::move(comment));
    unsigned char derived[ED25519_PUBLIC_LEN];
    if (pub_key.empty()) {
        ed25519_public_from_seed(derived, reinterpret_cast<const unsigned char *>(seed.data()));
        pub_key = std::string_view(reinterpret_cast<const char *>(derived), sizeof(derived));
    }
    std::string pub;
    WireWriter(pub).string("ssh-ed25519").string(pub_key);
    SecretBytes both;
    secret_append(both, seed);
    secret_append(both, pub_key);
    SecretBytes priv;
    secret_put_string(priv, secret_span(both));
    return from_blobs(pub, priv, std::move(comment));
}
