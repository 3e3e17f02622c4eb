#include "keys/pemkey.h"

#include <cstring>

#include "base/misc.h"
#include "keys/der.h"
#include "keys/keyfileio.h"
#include "keys/keyformat2.h"
#include "keys/secretbuf.h"

namespace {

constexpr const char *PEM_NOT_PEM = "not a PEM private key";
constexpr const char *PEM_ENCRYPTED = "encrypted PEM keys are not supported";
constexpr const char *PEM_UNKNOWN = "unsupported PEM key type";
constexpr const char *PEM_FORMAT = "file format error";
constexpr size_t PEM_FILE_MAX = 256 * 1024;

struct Pem {
    std::string label;
    bool encrypted = false;
    SecretBytes der;
};

// The lines of a file; CR LF and LF both end one.
class Lines {
  public:
    explicit Lines(std::span<const uint8_t> data) : s_(reinterpret_cast<const char *>(data.data()), data.size()) {}
    bool next(std::string_view *line) {
        if (pos_ >= s_.size())
            return false;
        size_t end = s_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = s_.size();
        std::string_view l = s_.substr(pos_, end - pos_);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        pos_ = end + 1;
        *line = l;
        return true;
    }

  private:
    std::string_view s_;
    size_t pos_ = 0;
};

const char *pem_decode(std::span<const uint8_t> file, Pem *out) {
    if (file.size() > PEM_FILE_MAX)
        return PEM_FORMAT;
    Lines lines(file);
    std::string_view line;
    constexpr std::string_view BEGIN = "-----BEGIN ", END = "-----END ", DASHES = "-----";
    for (;;) {
        if (!lines.next(&line))
            return PEM_NOT_PEM;
        if (line.starts_with(BEGIN) && line.ends_with(DASHES) && line.size() > BEGIN.size() + DASHES.size())
            break;
    }
    out->label.assign(line.substr(BEGIN.size(), line.size() - BEGIN.size() - DASHES.size()));
    std::string end_line = std::string(END) + out->label + std::string(DASHES);

    SecretBytes text;
    bool in_headers = true;
    for (;;) {
        if (!lines.next(&line))
            return PEM_FORMAT;
        if (line == end_line)
            break;
        if (in_headers && line.find(':') != std::string_view::npos) {
            if (line.starts_with("Proc-Type:") && line.find("ENCRYPTED") != std::string_view::npos)
                out->encrypted = true;
            continue;
        }
        in_headers = false;
        if (line.empty())
            continue;
        secret_append(text, line);
    }
    if (out->encrypted)
        return PEM_ENCRYPTED;
    // The Base64 runs across lines of any length: decode it in pieces of
    // whole groups.
    if (text.size() % 4 != 0)
        return PEM_FORMAT;
    out->der.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += KF2_LINE_CHARS) {
        size_t n = text.size() - at < KF2_LINE_CHARS ? text.size() - at : KF2_LINE_CHARS;
        std::string_view piece(reinterpret_cast<const char *>(text.data()) + at, n);
        if (!base64_decode_line(piece, out->der))
            return PEM_FORMAT;
    }
    return nullptr;
}

void secret_put_mpint(SecretBytes &out, std::string_view magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0)
        magnitude.remove_prefix(1);
    bool pad = !magnitude.empty() && (uint8_t(magnitude[0]) & 0x80);
    secret_put_u32(out, uint32_t(magnitude.size() + (pad ? 1 : 0)));
    if (pad)
        out.push_back(0);
    secret_append(out, magnitude);
}

Bignum number(std::string_view magnitude) {
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
}

// PKCS #1 RSAPrivateKey: version 0, n, e, d, p, q, d mod p-1, d mod q-1,
// q^-1 mod p. The primes are put in this program's order (p > q) and the
// inverse made to match.
std::optional<RSAKey> rsa_from_der(const SecretBytes &der) {
    DerReader outer(secret_view(der));
    DerReader r(outer.element(DER_SEQUENCE));
    std::string_view version = r.integer();
    RSAKey key;
    key.modulus = number(r.integer());
    key.exponent = number(r.integer());
    key.private_exponent = number(r.integer());
    key.p = number(r.integer());
    key.q = number(r.integer());
    r.integer();
    r.integer();
    r.integer();
    if (!outer.ok() || !r.ok() || !r.at_end() || !version.empty())
        return std::nullopt;
    if (key.p < key.q)
        std::swap(key.p, key.q);
    key.iqmp = bn_modinv(key.q, key.p);
    key.bits = bn_bit_length(key.modulus);
    key.bytes = (key.bits + 7) / 8;
    if (!rsa_check_key(&key))
        return std::nullopt;
    return key;
}

// OpenSSL's DSA private key: version 0, p, q, g, y, x.
bool dsa_blobs_from_der(const SecretBytes &der, std::string *pub, SecretBytes *priv) {
    DerReader outer(secret_view(der));
    DerReader r(outer.element(DER_SEQUENCE));
    std::string_view version = r.integer();
    std::string_view p = r.integer(), q = r.integer(), g = r.integer(), y = r.integer(), x = r.integer();
    if (!outer.ok() || !r.ok() || !r.at_end() || !version.empty())
        return false;
    WireWriter w(*pub);
    w.string("ssh-dss").mpint(p).mpint(q).mpint(g).mpint(y);
    secret_put_mpint(*priv, x);
    return true;
}

void rsa_blobs(const RSAKey &key, std::string *pub, SecretBytes *priv) {
    WireWriter w(*pub);
    w.string("ssh-rsa").mpint(bn_to_bytes(key.exponent)).mpint(bn_to_bytes(key.modulus));
    for (const Bignum *b : {&key.private_exponent, &key.p, &key.q, &key.iqmp}) {
        std::string m = bn_to_bytes(*b);
        secret_put_mpint(*priv, m);
        mem_wipe(m.data(), m.size());
    }
}

}  // namespace

std::optional<RSAKey> pem_rsa_key(std::span<const uint8_t> file, std::string comment, std::string *error) {
    Pem pem;
    if (const char *e = pem_decode(file, &pem)) {
        *error = e;
        return std::nullopt;
    }
    if (pem.label != "RSA PRIVATE KEY") {
        *error = PEM_UNKNOWN;
        return std::nullopt;
    }
    std::optional<RSAKey> key = rsa_from_der(pem.der);
    if (!key)
        *error = PEM_FORMAT;
    else
        key->comment = std::move(comment);
    return key;
}

PemKeyResult pem_key_parse(std::span<const uint8_t> file, std::string comment) {
    PemKeyResult out;
    Pem pem;
    if (const char *e = pem_decode(file, &pem)) {
        out.error = e;
        return out;
    }
    std::string pub;
    SecretBytes priv;
    if (pem.label == "RSA PRIVATE KEY") {
        std::optional<RSAKey> key = rsa_from_der(pem.der);
        if (key)
            rsa_blobs(*key, &pub, &priv);
    } else if (pem.label == "DSA PRIVATE KEY") {
        if (!dsa_blobs_from_der(pem.der, &pub, &priv))
            pub.clear();
    } else {
        out.error = PEM_UNKNOWN;
        return out;
    }
    Ssh2Key key = Ssh2Key::from_blobs(pub, secret_view(priv), std::move(comment));
    if (!key) {
        out.error = PEM_FORMAT;
        return out;
    }
    out.key.emplace(std::move(key));
    return out;
}

PemKeyResult pem_key_load(std::string_view path, std::string comment) {
    SecretBytes data;
    if (key_file_read(path, PEM_FILE_MAX + 1, &data) == KeyFileRead::CannotOpen) {
        PemKeyResult out;
        out.error = "can't open file";
        return out;
    }
    return pem_key_parse(secret_span(data), std::move(comment));
}
