#include "keys/opensshkey.h"

#include <cstring>

#include "base/misc.h"
#include "base/wire.h"
#include "crypto/bcryptpbkdf.h"
#include "crypto/ecnist.h"
#include "crypto/sshaes.h"
#include "keys/keyparts.h"
#include "keys/pemarmour.h"
#include "keys/secretbuf.h"

namespace {

constexpr std::string_view MAGIC{"openssh-key-v1\0", 15};
constexpr std::string_view LABEL = "OPENSSH PRIVATE KEY";

// The ciphers a file may name: AES in CTR mode (ssh-keygen's choice) and in
// CBC mode. The private section is a whole number of blocks.
struct FileCipher {
    const char *name;
    int keylen;  // bytes
    bool ctr;
};
constexpr FileCipher CIPHERS[] = {
    {.name = "aes256-ctr", .keylen = 32, .ctr = true},  {.name = "aes192-ctr", .keylen = 24, .ctr = true},
    {.name = "aes128-ctr", .keylen = 16, .ctr = true},  {.name = "aes256-cbc", .keylen = 32, .ctr = false},
    {.name = "aes192-cbc", .keylen = 24, .ctr = false}, {.name = "aes128-cbc", .keylen = 16, .ctr = false},
};
constexpr size_t AES_BLOCK = 16, CLEAR_BLOCK = 8;

const FileCipher *file_cipher(std::string_view name) {
    for (const FileCipher &c : CIPHERS)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The structure around the private section, all views into the decoded
// Base64 (which outlives them).
struct Outer {
    std::string_view cipher, kdf, salt;
    uint32_t rounds = 0;
    std::string_view public_blob, private_section;
    const FileCipher *file_cipher = nullptr;  // null for "none"
};

// Null on success, else the error text.
const char *read_outer(const PemBlock &pem, Outer *o) {
    WireReader r(secret_span(pem.data));
    if (r.bytes(MAGIC.size()) != MAGIC || !r.ok())
        return KEYERR_FORMAT;
    o->cipher = r.string();
    o->kdf = r.string();
    std::string_view options = r.string();
    uint32_t count = r.u32();
    o->public_blob = r.string();
    o->private_section = r.string();
    if (!r.at_end() || count != 1)
        return KEYERR_FORMAT;
    if (o->cipher == "none") {
        if (o->kdf != "none" || !options.empty())
            return KEYERR_FORMAT;
        return o->private_section.size() % CLEAR_BLOCK == 0 ? nullptr : KEYERR_FORMAT;
    }
    if (!(o->file_cipher = file_cipher(o->cipher)))
        return OPENSSH_ERR_CIPHER;
    if (o->kdf != "bcrypt")
        return o->kdf == "none" ? KEYERR_FORMAT : OPENSSH_ERR_KDF;
    WireReader k(options);
    o->salt = k.string();
    o->rounds = k.u32();
    if (!k.at_end() || o->salt.empty() || o->rounds == 0)
        return KEYERR_FORMAT;
    if (o->private_section.empty() || o->private_section.size() % AES_BLOCK != 0)
        return KEYERR_FORMAT;
    return nullptr;
}

const char *decode(std::span<const uint8_t> file, PemBlock *pem, Outer *o) {
    if (const char *e = pem_armour_decode(file, pem))
        return std::string_view(e) == PEM_ERR_NOT_PEM ? OPENSSH_ERR_NOT_OPENSSH : e;
    if (pem->label != LABEL)
        return OPENSSH_ERR_NOT_OPENSSH;
    return read_outer(*pem, o);
}

// Decrypts in place with the key and IV bcrypt_pbkdf makes of the passphrase.
bool decrypt(const Outer &o, std::string_view passphrase, uint32_t max_rounds, SecretBytes &section) {
    const FileCipher &c = *o.file_cipher;
    if (o.rounds > max_rounds)
        return false;
    uint8_t material[32 + AES_BLOCK];
    size_t need = size_t(c.keylen) + AES_BLOCK;
    if (!bcrypt_pbkdf(passphrase.data(), passphrase.size(), reinterpret_cast<const uint8_t *>(o.salt.data()),
                      o.salt.size(), material, need, o.rounds)) {
        mem_wipe(material, sizeof(material));
        return false;
    }
    AESContext *aes = aes_make_context();
    aes_setup(aes, int(AES_BLOCK), material, c.keylen);
    aes_set_iv(aes, material + c.keylen);
    if (c.ctr)
        aes_ctr(aes, section.data(), int(section.size()));
    else
        aes_decrypt_cbc(aes, section.data(), int(section.size()));
    aes_free_context(aes);
    mem_wipe(material, sizeof(material));
    return true;
}

// The key fields after the type name, which are the agent protocol's order
// of each algorithm's numbers.
Ssh2Key read_key(std::string_view type, WireReader &r) {
    Ssh2Key none(&ssh_rsa, nullptr, {});
    if (type == "ssh-rsa") {
        RSAKey key;
        auto num = [&] {
            std::string_view m = r.mpint();
            return bn_from_bytes(reinterpret_cast<const unsigned char *>(m.data()), int(m.size()));
        };
        key.modulus = num();
        key.exponent = num();
        key.private_exponent = num();
        num();  // q^-1 mod p, made again for the primes in this program's order
        key.p = num();
        key.q = num();
        if (!r.ok() || !rsa_key_complete(key))
            return none;
        return rsa_ssh2_key(key, {});
    }
    if (type == "ssh-dss") {
        std::string_view p = r.mpint(), q = r.mpint(), g = r.mpint(), y = r.mpint(), x = r.mpint();
        if (!r.ok() || y.empty())
            return none;
        return dsa_ssh2_key(p, q, g, y, x, {});
    }
    if (type == "ssh-ed25519") {
        std::string_view pub = r.string(), both = r.string();
        if (!r.ok() || pub.size() != 32 || both.size() != 64 || both.substr(32) != pub)
            return none;
        return ed25519_ssh2_key(both.substr(0, 32), pub, {});
    }
    // ECDSA: the curve's name, the point, the scalar.
    std::string_view curve_name = r.string(), point = r.string(), d = r.mpint();
    const EcCurve *curve = ec_curve_by_name(curve_name);
    if (!r.ok() || !curve || point.empty() || type != ecdsa_signkey_of(curve)->name)
        return none;
    return ecdsa_ssh2_key(curve, point, d, {});
}

bool known_type(std::string_view type) {
    for (const char *t : {"ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                          "ecdsa-sha2-nistp521"})
        if (type == t)
            return true;
    return false;
}

Ssh2LoadResult failure(const char *error, KeyLoadStatus status = KeyLoadStatus::Failed) {
    Ssh2LoadResult out;
    out.status = status;
    out.error = error;
    return out;
}

}  // namespace

PublicKeyResult openssh_key_parse_public(std::span<const uint8_t> file) {
    PublicKeyResult out;
    PemBlock pem;
    Outer o;
    if (const char *e = decode(file, &pem, &o)) {
        out.error = e;
        return out;
    }
    std::string_view type = key_blob_algorithm(o.public_blob);
    if (!known_type(type)) {
        out.error = type.empty() ? KEYERR_FORMAT : OPENSSH_ERR_KEY_TYPE;
        return out;
    }
    out.ok = true;
    out.blob.assign(o.public_blob);
    out.algorithm.assign(type);
    if (!o.file_cipher) {
        // The comment lies in the clear section: a whole parse finds it.
        Ssh2LoadResult whole = openssh_key_parse(file, std::nullopt);
        if (whole.key)
            out.comment = whole.key->comment();
    }
    return out;
}

bool openssh_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment) {
    comment->clear();
    PemBlock pem;
    Outer o;
    const char *e = decode(file, &pem, &o);
    if (e && (std::string_view(e) == OPENSSH_ERR_NOT_OPENSSH || pem.label != LABEL))
        return false;
    if (!e && !o.file_cipher) {
        Ssh2LoadResult whole = openssh_key_parse(file, std::nullopt);
        if (whole.key)
            *comment = whole.key->comment();
        return false;
    }
    // A damaged file is said to be encrypted unless it says "none": the
    // caller then asks for a passphrase and the load reports the damage.
    return e ? true : o.file_cipher != nullptr;
}

Ssh2LoadResult openssh_key_parse(std::span<const uint8_t> file, Passphrase passphrase, uint32_t max_rounds) {
    PemBlock pem;
    Outer o;
    if (const char *e = decode(file, &pem, &o))
        return failure(e);
    std::string_view type = key_blob_algorithm(o.public_blob);
    if (type.empty())
        return failure(KEYERR_FORMAT);
    if (!known_type(type))
        return failure(OPENSSH_ERR_KEY_TYPE);

    SecretBytes section;
    secret_append(section, o.private_section);
    bool encrypted = o.file_cipher != nullptr;
    if (encrypted) {
        if (!passphrase)
            return failure(KEYERR_FORMAT);
        if (!decrypt(o, *passphrase, max_rounds, section))
            return failure(KEYERR_FORMAT);
    }

    WireReader r(secret_span(section));
    uint32_t check1 = r.u32(), check2 = r.u32();
    if (!r.ok())
        return failure(KEYERR_FORMAT);
    // Compared without a branch on which bits differ; a mismatch after
    // decryption means the passphrase was wrong.
    if ((check1 ^ check2) != 0)
        return encrypted ? failure(KEYERR_WRONG_PASSPHRASE, KeyLoadStatus::WrongPassphrase) : failure(KEYERR_FORMAT);

    std::string_view private_type = r.string();
    if (!r.ok() || private_type != type)
        return failure(r.ok() ? OPENSSH_ERR_MISMATCH : KEYERR_FORMAT);
    Ssh2Key key = read_key(type, r);
    std::string_view comment = r.string();
    // Then the padding 1, 2, 3 ... up to the block size.
    std::string_view padding = r.rest();
    size_t block = encrypted ? AES_BLOCK : CLEAR_BLOCK;
    if (!r.ok() || padding.size() >= block)
        return failure(KEYERR_FORMAT);
    for (size_t i = 0; i < padding.size(); i++)
        if (uint8_t(padding[i]) != i + 1)
            return failure(KEYERR_FORMAT);
    if (!key)
        return failure(KEYERR_CREATEKEY);
    if (key.public_blob() != o.public_blob)
        return failure(OPENSSH_ERR_MISMATCH);
    key.set_comment(std::string(comment));
    Ssh2LoadResult out;
    out.status = KeyLoadStatus::Loaded;
    out.key.emplace(std::move(key));
    return out;
}
