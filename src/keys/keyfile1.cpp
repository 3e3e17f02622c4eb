// The SSH-1 RSA key file: a signature line, a fixed header, the public key
// and comment in the clear, then check bytes and the private numbers,
// encrypted with triple DES keyed by MD5 of the passphrase when the cipher
// byte says 3.
#include <cstring>

#include "base/misc.h"
#include "base/wire.h"
#include "crypto/md5.h"
#include "crypto/sshdes.h"
#include "keys/keyfile.h"
#include "keys/keyfileio.h"
#include "keys/secretbuf.h"

namespace {

constexpr std::string_view SIGNATURE = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
// Everything after the signature is shorter than this.
constexpr size_t REST_MAX = 16384;
constexpr uint8_t FILE_CIPHER_NONE = 0, FILE_CIPHER_3DES = 3;

// One SSH-1 number; *bytes gets the length its bit count declares.
bool read_number(WireReader &r, Bignum *out, int *bytes = nullptr) {
    size_t before = r.position();
    std::string_view magnitude = r.mpint1();
    if (!r.ok())
        return false;
    if (bytes)
        *bytes = int(r.position() - before - 2);
    *out = bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
    return true;
}

// The parts in the clear.
struct Head {
    uint8_t cipher = 0;
    RSAKey key;
    std::string comment;
    std::span<const uint8_t> sealed;  // from the check bytes to the end
};

enum class HeadError { None, NotSsh1, Reading, Format };

// Reads up to the public key, and the comment when asked to.
HeadError read_head(std::span<const uint8_t> file, bool with_comment, Head *head) {
    if (file.size() < SIGNATURE.size() || std::memcmp(file.data(), SIGNATURE.data(), SIGNATURE.size()) != 0)
        return HeadError::NotSsh1;
    std::span<const uint8_t> rest = file.subspan(SIGNATURE.size());
    if (rest.size() >= REST_MAX)
        return HeadError::Reading;
    WireReader r(rest);
    uint8_t zero = r.u8();
    head->cipher = r.u8();
    uint32_t reserved = r.u32();
    if (!r.ok() || zero != 0 || (head->cipher != FILE_CIPHER_NONE && head->cipher != FILE_CIPHER_3DES) || reserved != 0)
        return HeadError::Format;
    head->key.bits = int(r.u32() & 0x7fffffff);
    if (!read_number(r, &head->key.modulus, &head->key.bytes) || !read_number(r, &head->key.exponent))
        return HeadError::Format;
    int nbits = bn_bit_length(head->key.modulus);
    if (nbits == 0 || nbits > RSA_MAX_BITS)
        return HeadError::Format;
    if (!with_comment)
        return HeadError::None;
    std::string_view comment = r.string();
    if (!r.ok())
        return HeadError::Format;
    head->comment.assign(comment);
    head->sealed = rest.subspan(r.position());
    return HeadError::None;
}

const char *head_error_text(HeadError e) {
    switch (e) {
    case HeadError::NotSsh1:
        return KEYERR_NOT_SSH1;
    case HeadError::Reading:
        return KEYERR_READING;
    default:
        return KEYERR_FORMAT;
    }
}

// The bytes of a file given by path, bounded so that a file at the limit
// is still seen to be too long.
KeyFileRead read_ssh1_file(std::string_view path, SecretBytes *data) {
    return key_file_read(path, SIGNATURE.size() + REST_MAX, data);
}

Ssh1LoadResult failure(const char *error) {
    Ssh1LoadResult out;
    out.error = error;
    return out;
}

}  // namespace

Ssh1LoadResult ssh1_key_parse(std::span<const uint8_t> file, std::string_view passphrase) {
    Head head;
    if (HeadError e = read_head(file, true, &head); e != HeadError::None)
        return failure(head_error_text(e));

    // Only whole cipher blocks are decrypted: a tail that is not one is a
    // damaged file, never a reason to read past it.
    if (head.cipher == FILE_CIPHER_3DES && head.sealed.size() % 8 != 0)
        return failure(KEYERR_FORMAT);
    SecretBytes plain(head.sealed.begin(), head.sealed.end());
    if (head.cipher == FILE_CIPHER_3DES) {
        uint8_t key[16];
        md5_once(passphrase.data(), passphrase.size(), key);
        ssh1_3des_decrypt_key16(key, plain.data(), int(plain.size()));
        mem_wipe(key, sizeof(key));
    }

    WireReader r(secret_span(plain));
    std::string_view check = r.bytes(4);
    if (!r.ok())
        return failure(KEYERR_FORMAT);
    if (check[0] != check[2] || check[1] != check[3]) {
        // Without a cipher no passphrase could have made them wrong: the
        // file is damaged, and asking again would get the same answer.
        if (head.cipher == FILE_CIPHER_NONE)
            return failure(KEYERR_FORMAT);
        Ssh1LoadResult out = failure(KEYERR_WRONG_PASSPHRASE);
        out.status = KeyLoadStatus::WrongPassphrase;
        return out;
    }
    RSAKey &key = head.key;
    if (!read_number(r, &key.private_exponent) || !read_number(r, &key.iqmp) || !read_number(r, &key.q) ||
        !read_number(r, &key.p))
        return failure(KEYERR_FORMAT);
    if (!rsa_check_key(&key))
        return failure(KEYERR_RSA_VERIFY);  // the numbers go, wiped, with head
    key.comment = std::move(head.comment);
    Ssh1LoadResult out;
    out.status = KeyLoadStatus::Loaded;
    out.key = std::move(key);
    return out;
}

Ssh1LoadResult ssh1_key_load(std::string_view path, std::string_view passphrase) {
    SecretBytes data;
    switch (read_ssh1_file(path, &data)) {
    case KeyFileRead::CannotOpen:
        return failure(KEYERR_CANT_OPEN);
    case KeyFileRead::ReadError:
        return failure(KEYERR_READING);
    case KeyFileRead::Ok:
        break;
    }
    return ssh1_key_parse(secret_span(data), passphrase);
}

PublicKeyResult ssh1_key_parse_public(std::span<const uint8_t> file) {
    PublicKeyResult out;
    Head head;
    if (HeadError e = read_head(file, false, &head); e != HeadError::None) {
        out.error = head_error_text(e);
        return out;
    }
    out.ok = true;
    out.blob = rsa1_public_blob(&head.key);
    // The comment, when the file has a readable one.
    Head with_comment;
    if (read_head(file, true, &with_comment) == HeadError::None)
        out.comment = std::move(with_comment.comment);
    return out;
}

PublicKeyResult ssh1_key_load_public(std::string_view path) {
    SecretBytes data;
    KeyFileRead got = read_ssh1_file(path, &data);
    if (got != KeyFileRead::Ok) {
        PublicKeyResult out;
        out.error = got == KeyFileRead::CannotOpen ? KEYERR_CANT_OPEN : KEYERR_READING;
        return out;
    }
    return ssh1_key_parse_public(secret_span(data));
}

bool ssh1_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment) {
    comment->clear();
    Head head;
    if (read_head(file, true, &head) != HeadError::None)
        return false;
    *comment = std::move(head.comment);
    return head.cipher != FILE_CIPHER_NONE;
}

bool ssh1_key_is_encrypted(std::string_view path, std::string *comment) {
    comment->clear();
    SecretBytes data;
    if (read_ssh1_file(path, &data) != KeyFileRead::Ok)
        return false;
    return ssh1_key_data_is_encrypted(secret_span(data), comment);
}

SecretBytes ssh1_key_format(const RSAKey &key, std::string_view passphrase, const uint8_t check[2]) {
    bool encrypt = !passphrase.empty();
    std::string head(SIGNATURE);
    WireWriter w(head);
    w.u8(0).u8(encrypt ? FILE_CIPHER_3DES : FILE_CIPHER_NONE).u32(0).u32(uint32_t(bn_bit_length(key.modulus)));
    w.mpint1(bn_to_bytes(key.modulus)).mpint1(bn_to_bytes(key.exponent)).string(key.comment);

    SecretBytes sealed;
    const uint8_t checks[4] = {check[0], check[1], check[0], check[1]};
    secret_append(sealed, std::span<const uint8_t>(checks, 4));
    for (const Bignum *b : {&key.private_exponent, &key.iqmp, &key.q, &key.p}) {
        int n = ssh1_bn_length(*b);
        size_t at = sealed.size();
        sealed.resize(at + size_t(n));
        ssh1_bn_write(sealed.data() + at, *b);
    }
    while (sealed.size() % 8 != 0)
        sealed.push_back(0);
    if (encrypt) {
        uint8_t k[16];
        md5_once(passphrase.data(), passphrase.size(), k);
        ssh1_3des_encrypt_key16(k, sealed.data(), int(sealed.size()));
        mem_wipe(k, sizeof(k));
    }
    SecretBytes out;
    out.reserve(head.size() + sealed.size());
    secret_append(out, head);
    secret_append(out, secret_span(sealed));
    return out;
}
