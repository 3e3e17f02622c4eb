/*
 * Reads a PEM file into an SSH key. pem_key_parse takes the armour off, decrypts the body if the
 * label or headers call for it, and picks a DER reader by the label; pkcs8_key picks again by the
 * algorithm's OID and hands RSA and EC on to the same readers the older forms use. The readers
 * return a DerKey that keeps bytes that do not parse apart from keys that parse but are not
 * accepted, because after decryption the former points to a wrong passphrase. pem_rsa_key is a
 * separate, shorter path that yields bare RSA numbers.
 */
#include "keys/pemkey.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/ecnist.h"
#include "keys/der.h"
#include "keys/keyfileio.h"
#include "keys/keyparts.h"
#include "keys/pemarmour.h"
#include "keys/secretbuf.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view OID_RSA = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"sv;
constexpr std::string_view OID_DSA = "\x2a\x86\x48\xce\x38\x04\x01"sv;
constexpr std::string_view OID_EC = "\x2a\x86\x48\xce\x3d\x02\x01"sv;
constexpr std::string_view OID_ED25519 = "\x2b\x65\x70"sv;

struct NamedCurve {
    std::string_view oid;
    const EcCurve *curve;
};
// The sv suffix matters here: two of these strings contain a zero byte, at which a conversion from
// a plain C string would stop.
const NamedCurve CURVES[] = {
    {.oid = "\x2a\x86\x48\xce\x3d\x03\x01\x07"sv, .curve = &ec_p256},
    {.oid = "\x2b\x81\x04\x00\x22"sv, .curve = &ec_p384},
    {.oid = "\x2b\x81\x04\x00\x23"sv, .curve = &ec_p521},
};

// A key read from DER, or why not. A structure that does not parse is
// `malformed`; an encrypted file's caller turns that into a wrong passphrase.
struct DerKey {
    // Set on success; otherwise error holds the text to report.
    std::optional<Ssh2Key> key;
    const char *error = nullptr;
    bool malformed = false;
};

// For bytes that do not have the expected structure. Use refused() when the structure was read but
// its content is not accepted, or a right passphrase may be reported as wrong.
DerKey malformed() { return {.key = std::nullopt, .error = KEYERR_FORMAT, .malformed = true}; }
DerKey refused(const char *error) { return {.key = std::nullopt, .error = error, .malformed = false}; }
// Takes the result of the key builders, where a key that tests false means the numbers were turned
// down.
DerKey made(Ssh2Key key) {
    if (!key)
        return refused(KEYERR_CREATEKEY);
    return {.key = std::move(key), .error = nullptr, .malformed = false};
}

Bignum number(std::string_view magnitude) {
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
}

// PKCS #1 RSAPrivateKey: version 0, n, e, d, p, q, d mod p-1, d mod q-1,
// q^-1 mod p. The CRT values are not used: the inverse is made again for
// the primes in this program's order.
bool rsa_numbers(std::string_view der, RSAKey *key) {
    // The reads run on without a test after each one, and the readers are asked once at the end.
    // The key may therefore be partly filled with useless numbers when this returns false.
    DerReader outer(der);
    DerReader r(outer.element(DER_SEQUENCE));
    std::string_view version = r.integer();
    key->modulus = number(r.integer());
    key->exponent = number(r.integer());
    key->private_exponent = number(r.integer());
    key->p = number(r.integer());
    key->q = number(r.integer());
    r.integer();
    r.integer();
    r.integer();
    // integer() gives the magnitude's bytes, so version 0 is an empty view. at_end() on both
    // readers refuses extra bytes after the sequence as well as inside it.
    return outer.ok() && outer.at_end() && r.ok() && r.at_end() && version.empty();
}

DerKey rsa_key(std::string_view der, const std::string &comment) {
    RSAKey key;
    if (!rsa_numbers(der, &key))
        return malformed();
    // The numbers were read properly but do not make a key, hence refused and not malformed.
    if (!rsa_key_complete(key))
        return refused(KEYERR_CREATEKEY);
    return made(rsa_ssh2_key(key, comment));
}

// OpenSSL's DSA private key: version 0, p, q, g, y, x.
DerKey dsa_key(std::string_view der, const std::string &comment) {
    DerReader outer(der);
    DerReader r(outer.element(DER_SEQUENCE));
    std::string_view version = r.integer();
    std::string_view p = r.integer(), q = r.integer(), g = r.integer(), y = r.integer(), x = r.integer();
    if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || !version.empty())
        return malformed();
    // pkcs8_key passes an empty y to dsa_ssh2_key because its format has none. A y of zero reads
    // as empty too, and is stopped here so that it is not taken for a missing one.
    if (y.empty())
        return refused(KEYERR_CREATEKEY);
    return made(dsa_ssh2_key(p, q, g, y, x, comment));
}

// Returns a pointer from the table, one object to a curve, so callers may compare curves by
// address.
const EcCurve *curve_of(std::string_view oid) {
    for (const NamedCurve &c : CURVES)
        if (oid == c.oid)
            return c.curve;
    return nullptr;
}

// SEC1 ECPrivateKey: version 1, the scalar as an OCTET STRING, then the
// curve ([0], optional inside PKCS #8, which names it outside) and the
// public point ([1], optional: made from the scalar when absent).
DerKey ec_key(std::string_view der, const EcCurve *outside, const std::string &comment) {
    DerReader outer(der);
    DerReader r(outer.element(DER_SEQUENCE));
    uint32_t version = r.small_integer();
    std::string_view d = r.element(DER_OCTET_STRING);
    bool has_params, has_point;
    DerReader params(r.optional(DER_CONTEXT0, &has_params));
    DerReader point_field(r.optional(DER_CONTEXT1, &has_point));
    // The contents of the two optional fields are not covered by this test; each is checked below
    // if it is present.
    if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || version != 1)
        return malformed();
    const EcCurve *curve = outside;
    if (has_params) {
        // A named curve only; explicit curve parameters are not taken.
        std::string_view oid = params.element(DER_OID);
        // Explicit parameters are no OID and so end here. This is refused and not malformed, so an
        // encrypted key with such parameters reports its curve and not a wrong passphrase.
        if (!params.ok() || !params.at_end())
            return refused(PEM_ERR_CURVE);
        curve = curve_of(oid);
        // When both the PKCS #8 wrapper and the inner structure name a curve, they have to name
        // the same one.
        if (!curve || (outside && curve != outside))
            return refused(PEM_ERR_CURVE);
    }
    // Reached with no curve when an "EC PRIVATE KEY" block leaves it out: pem_key_parse passes
    // null for outside.
    if (!curve)
        return refused(PEM_ERR_CURVE);
    // Stays empty when the file has no point.
    std::string_view point;
    if (has_point) {
        point = point_field.bit_string();
        if (!point_field.ok() || !point_field.at_end())
            return malformed();
    }
    return made(ecdsa_ssh2_key(curve, point, d, comment));
}

// PKCS #8 PrivateKeyInfo (and its version 2, OneAsymmetricKey): version,
// the algorithm with its parameters, the key as an OCTET STRING holding the
// algorithm's own structure, then optional attributes and public key.
DerKey pkcs8_key(std::string_view der, const std::string &comment) {
    DerReader outer(der);
    DerReader r(outer.element(DER_SEQUENCE));
    uint32_t version = r.small_integer();
    DerReader alg(r.element(DER_SEQUENCE));
    std::string_view inner = r.element(DER_OCTET_STRING);
    bool has_attributes, has_public;
    r.optional(DER_CONTEXT0, &has_attributes);
    std::string_view public_key = r.optional(DER_CONTEXT1_PRIMITIVE, &has_public);
    std::string_view oid = alg.element(DER_OID);
    // The outer frame is checked before the OID is looked at. alg may still have parameters left,
    // and each branch below finishes reading it in its own way.
    if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || !alg.ok() || version > 1)
        return malformed();

    if (oid == OID_RSA) {
        bool null_params;
        // RSA's parameters are a NULL; a file that leaves it out is taken as well.
        alg.optional(DER_NULL, &null_params);
        if (!alg.ok() || !alg.at_end())
            return malformed();
        return rsa_key(inner, comment);
    }
    // The group p, q, g comes from the algorithm's parameters, and the inner OCTET STRING holds a
    // single INTEGER, x.
    if (oid == OID_DSA) {
        DerReader params(alg.element(DER_SEQUENCE));
        std::string_view p = params.integer(), q = params.integer(), g = params.integer();
        DerReader x_field(inner);
        std::string_view x = x_field.integer();
        if (!alg.ok() || !alg.at_end() || !params.ok() || !params.at_end() || !x_field.ok() || !x_field.at_end())
            return malformed();
        return made(dsa_ssh2_key(p, q, g, {}, x, comment));
    }
    if (oid == OID_EC) {
        std::string_view curve_oid = alg.element(DER_OID);
        if (!alg.ok() || !alg.at_end())
            return refused(PEM_ERR_CURVE);
        const EcCurve *curve = curve_of(curve_oid);
        if (!curve)
            return refused(PEM_ERR_CURVE);
        return ec_key(inner, curve, comment);
    }
    if (oid == OID_ED25519) {
        // CurvePrivateKey: the 32-byte seed as an OCTET STRING; the public
        // key, when the file has one, is a BIT STRING's bytes.
        DerReader seed_field(inner);
        std::string_view seed = seed_field.element(DER_OCTET_STRING);
        // alg must be at its end: Ed25519 has no parameters.
        if (!alg.ok() || !alg.at_end() || !seed_field.ok() || !seed_field.at_end())
            return malformed();
        std::string_view pub;
        if (has_public) {
            // The tag is an implicit one, so the content is the raw BIT STRING: a count of unused
            // bits, which must be 0 for whole bytes, then the key. A 33-byte field gives a 32-byte
            // key.
            if (public_key.empty() || public_key[0] != 0)
                return malformed();
            pub = public_key.substr(1);
        }
        return made(ed25519_ssh2_key(seed, pub, comment));
    }
    return refused(PEM_ERR_UNKNOWN);
}

bool traditional_encrypted(const PemBlock &pem) { return pem.proc_type == "4,ENCRYPTED"; }

Ssh2LoadResult failure(const char *error, KeyLoadStatus status = KeyLoadStatus::Failed) {
    Ssh2LoadResult out;
    out.status = status;
    out.error = error;
    return out;
}

Ssh2LoadResult wrong_passphrase() { return failure(KEYERR_WRONG_PASSPHRASE, KeyLoadStatus::WrongPassphrase); }

}  // namespace

// Looks at the label and headers alone, with no decryption. A non-null return from
// pem_armour_decode is an error, so it gives false.
bool pem_key_data_is_encrypted(std::span<const uint8_t> file) {
    PemBlock pem;
    if (pem_armour_decode(file, &pem))
        return false;
    return pem.label == "ENCRYPTED PRIVATE KEY" || traditional_encrypted(pem);
}

// The body moves from pem.data to der, in the clear by the time the readers see it, and both are
// wiping buffers. The readers get views into der, which has to live until the key is built.
Ssh2LoadResult pem_key_parse(std::span<const uint8_t> file, Passphrase passphrase, std::string comment,
                             uint32_t max_iterations) {
    PemBlock pem;
    if (const char *e = pem_armour_decode(file, &pem))
        return failure(e);
    bool encrypted = false;
    std::string label = pem.label;
    SecretBytes der;
    if (label == "ENCRYPTED PRIVATE KEY") {
        encrypted = true;
        if (!passphrase)
            return failure(KEYERR_FORMAT);
        switch (pkcs8_decrypt(secret_view(pem.data), *passphrase, &der, max_iterations)) {
        case PemDecrypt::Ok:
            break;
        case PemDecrypt::WrongPassphrase:
            return wrong_passphrase();
        case PemDecrypt::Unsupported:
            return failure(PEM_ERR_ENCRYPTION);
        case PemDecrypt::Malformed:
            return failure(KEYERR_FORMAT);
        }
        // What was inside is a plain PrivateKeyInfo, so from here on it goes the way of a clear
        // "PRIVATE KEY" block.
        label = "PRIVATE KEY";
    } else if (traditional_encrypted(pem)) {
        encrypted = true;
        if (!passphrase)
            return failure(KEYERR_FORMAT);
        // The old form encrypts the body alone and keeps its label, so the label still picks the
        // reader after decryption.
        der = std::move(pem.data);
        switch (pem_decrypt_traditional(pem.dek_info, *passphrase, der)) {
        case PemDecrypt::Ok:
            break;
        case PemDecrypt::WrongPassphrase:
            return wrong_passphrase();
        case PemDecrypt::Unsupported:
            return failure(PEM_ERR_ENCRYPTION);
        case PemDecrypt::Malformed:
            return failure(KEYERR_FORMAT);
        }
    } else if (!pem.proc_type.empty()) {
        // A Proc-Type other than "4,ENCRYPTED" is refused rather than having its body read as
        // clear DER.
        return failure(KEYERR_FORMAT);
    } else {
        der = std::move(pem.data);
    }

    DerKey got;
    std::string_view d = secret_view(der);
    if (label == "RSA PRIVATE KEY")
        got = rsa_key(d, comment);
    else if (label == "DSA PRIVATE KEY")
        got = dsa_key(d, comment);
    else if (label == "EC PRIVATE KEY")
        got = ec_key(d, nullptr, comment);
    else if (label == "PRIVATE KEY")
        got = pkcs8_key(d, comment);
    else
        return failure(PEM_ERR_UNKNOWN);
    if (!got.key) {
        // Good padding by chance under a wrong key still leaves no DER.
        if (encrypted && got.malformed)
            return wrong_passphrase();
        // Here a clear file did not parse, or a key was read but refused; the reader's own text
        // says which.
        return failure(got.error);
    }
    Ssh2LoadResult out;
    out.status = KeyLoadStatus::Loaded;
    out.key = std::move(got.key);
    return out;
}

Ssh2LoadResult pem_key_load(std::string_view path, Passphrase passphrase, std::string comment) {
    SecretBytes data;
    // The limit is one byte above PEM_FILE_MAX so that a file too big still arrives too big, and
    // pem_armour_decode turns it down instead of reading a cut-off key.
    if (key_file_read(path, PEM_FILE_MAX + 1, &data) == KeyFileRead::CannotOpen)
        return failure(KEYERR_CANT_OPEN);
    return pem_key_parse(secret_span(data), passphrase, std::move(comment));
}

// *error is written on failure and left alone on success.
std::optional<RSAKey> pem_rsa_key(std::span<const uint8_t> file, std::string comment, std::string *error) {
    PemBlock pem;
    if (const char *e = pem_armour_decode(file, &pem)) {
        *error = e;
        return std::nullopt;
    }
    // Encrypted keys and PKCS #8 wrapped RSA keys are turned away too, as no passphrase is taken
    // here.
    if (pem.label != "RSA PRIVATE KEY" || !pem.proc_type.empty()) {
        *error = PEM_ERR_UNKNOWN;
        return std::nullopt;
    }
    RSAKey key;
    // Bytes that do not parse and numbers that do not fit together get the same error here, unlike
    // in rsa_key.
    if (!rsa_numbers(secret_view(pem.data), &key) || !rsa_key_complete(key)) {
        *error = KEYERR_FORMAT;
        return std::nullopt;
    }
    key.comment = std::move(comment);
    return key;
}
