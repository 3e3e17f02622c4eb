// The program's text format for SSH-2 keys: header lines, the public and
// private blobs in Base64 lines, and a MAC (or, in old files, a hash) over
// them. Version 1 files are older: their MAC covers the private blob alone.
#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "keys/keyfile.h"
#include "keys/keyfileio.h"
#include "keys/keyformat2.h"
#include "keys/secretbuf.h"

namespace {

// Header lines and Base64 lines over the file's bytes. A line ends at CR or
// LF; one more CR or LF right after it belongs to the same line end, so CR
// LF and LF CR each end one line.
class KeyText {
  public:
    explicit KeyText(std::span<const uint8_t> data)
        : s_(reinterpret_cast<const char *>(data.data()), data.size()) {}

    // "Name: value". False when the next line is not a header: no colon on
    // it, a name longer than KF2_NAME_MAX, or no space after the colon.
    bool header(std::string_view *name, std::string_view *value) {
        size_t i = pos_;
        for (;;) {
            if (i == s_.size() || s_[i] == '\r' || s_[i] == '\n')
                return false;
            if (s_[i] == ':')
                break;
            if (i - pos_ >= KF2_NAME_MAX)
                return false;
            i++;
        }
        if (i + 1 >= s_.size() || s_[i + 1] != ' ')
            return false;
        *name = s_.substr(pos_, i - pos_);
        pos_ = i + 2;
        *value = rest_of_line();
        return true;
    }
    bool expect(std::string_view want, std::string_view *value) {
        std::string_view name;
        return header(&name, value) && name == want;
    }
    // One line's text; false at the end of the file.
    bool line(std::string_view *text) {
        if (pos_ == s_.size())
            return false;
        *text = rest_of_line();
        return true;
    }
    // Bytes not read yet: every line still to come takes at least one.
    size_t remaining() const { return s_.size() - pos_; }

  private:
    std::string_view rest_of_line() {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '\r' && s_[pos_] != '\n')
            pos_++;
        std::string_view text = s_.substr(start, pos_ - start);
        if (pos_ < s_.size())
            pos_++;
        if (pos_ < s_.size() && (s_[pos_] == '\r' || s_[pos_] == '\n'))
            pos_++;
        return text;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// A decimal line count. Each line needs a byte of the file, so a count
// above what is left cannot be right: refused before anything is sized by it.
bool parse_count(std::string_view text, size_t limit, size_t *count) {
    if (text.empty())
        return false;
    size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + size_t(c - '0');
        if (n > limit)
            return false;
    }
    *count = n;
    return true;
}

bool read_blob(KeyText &t, std::string_view header, SecretBytes &out) {
    std::string_view value;
    size_t count;
    if (!t.expect(header, &value) || !parse_count(value, t.remaining(), &count))
        return false;
    // Base64 gives at most three bytes for four characters: enough room for
    // any lines the rest of the file can hold, so the buffer never moves.
    out.reserve(t.remaining() / 4 * 3 + 3);
    for (size_t i = 0; i < count; i++) {
        std::string_view line;
        if (!t.line(&line) || !base64_decode_line(line, out))
            return false;
    }
    return true;
}

struct Parsed {
    int version = 2;
    const ssh_signkey *alg = nullptr;
    std::string algorithm;
    const KeyFileCipher *cipher = nullptr;
    std::string encryption, comment;
    std::string public_blob;
    SecretBytes private_blob;
    bool hash = false;
    std::string mac;
};

enum class Part { Public, Whole };

// Null on success, else the error text.
const char *parse(std::span<const uint8_t> file, Part part, const KeyFileNotices &notices, Parsed *p) {
    KeyText t(file);
    std::string_view name, value;
    if (!t.header(&name, &value))
        return KEYERR_NOT_SSH2;
    if (name == KF2_HEADER_V2)
        p->version = 2;
    else if (name == KF2_HEADER_V1)
        p->version = 1;
    else
        return KEYERR_NOT_SSH2;
    if (p->version == 1 && notices.old_format)
        notices.old_format();
    if (file.size() > KF2_FILE_MAX)
        return KEYERR_FORMAT;

    p->algorithm.assign(value);
    p->alg = ssh_signkey_by_name(p->algorithm.c_str());
    if (!p->alg)
        return KEYERR_FORMAT;
    if (!t.expect("Encryption", &value) || !(p->cipher = key_file_cipher(value)))
        return KEYERR_FORMAT;
    p->encryption.assign(value);
    if (!t.expect("Comment", &value))
        return KEYERR_FORMAT;
    p->comment.assign(value);
    SecretBytes pub;
    if (!read_blob(t, "Public-Lines", pub))
        return KEYERR_FORMAT;
    p->public_blob.assign(secret_view(pub));
    // The name is the key's type ("ssh-rsa", "ssh-ed25519", ...), which the
    // public blob begins with; a signature's name ("rsa-sha2-512") is not.
    if (key_blob_algorithm(p->public_blob) != p->algorithm)
        return KEYERR_FORMAT;
    if (part == Part::Public)
        return nullptr;

    if (!read_blob(t, "Private-Lines", p->private_blob))
        return KEYERR_FORMAT;
    if (!t.header(&name, &value))
        return KEYERR_FORMAT;
    if (name == "Private-MAC")
        p->hash = false;
    else if (name == "Private-Hash" && p->version == 1 && p->algorithm == "ssh-rsa")
        p->hash = true;
    else
        return KEYERR_FORMAT;
    p->mac.assign(value);
    return nullptr;
}

Ssh2LoadResult failure(const char *error) {
    Ssh2LoadResult out;
    out.error = error;
    return out;
}

KeyFileRead read_ssh2_file(std::string_view path, SecretBytes *data) {
    // One byte beyond the limit, so that a longer file is seen to be one.
    return key_file_read(path, KF2_FILE_MAX + 1, data);
}

}  // namespace

Ssh2LoadResult ssh2_key_parse(std::span<const uint8_t> file, Passphrase passphrase,
                              const KeyFileNotices &notices) {
    Parsed p;
    if (const char *error = parse(file, Part::Whole, notices, &p))
        return failure(error);

    bool encrypted = p.cipher != &key_file_cipher_none();
    if (encrypted) {
        if (!passphrase || p.private_blob.size() % p.cipher->block != 0)
            return failure(KEYERR_FORMAT);
        p.cipher->decrypt(*passphrase, p.private_blob.data(), p.private_blob.size());
    }

    std::string want = key_file_check_text({
        .version = p.version,
        .hash = p.hash,
        .algorithm = p.algorithm,
        .encryption = p.encryption,
        .comment = p.comment,
        .public_blob = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(p.public_blob.data()),
                                                p.public_blob.size()),
        .private_blob = secret_span(p.private_blob),
        .passphrase = encrypted ? passphrase : std::nullopt,
    });
    // Compared as text: an upper-case MAC does not match.
    if (p.mac.size() != want.size() || !crypto_equal(p.mac.data(), want.data(), want.size())) {
        if (!encrypted)
            return failure(KEYERR_MAC);
        Ssh2LoadResult out = failure(KEYERR_WRONG_PASSPHRASE);
        out.status = KeyLoadStatus::WrongPassphrase;
        return out;
    }

    void *key = p.alg->create_key(reinterpret_cast<const unsigned char *>(p.public_blob.data()),
                                  int(p.public_blob.size()), p.private_blob.data(), int(p.private_blob.size()));
    if (!key)
        return failure(KEYERR_CREATEKEY);
    Ssh2LoadResult out;
    out.status = KeyLoadStatus::Loaded;
    out.key.emplace(p.alg, key, std::move(p.comment));
    return out;
}

Ssh2LoadResult ssh2_key_load(std::string_view path, Passphrase passphrase, const KeyFileNotices &notices) {
    SecretBytes data;
    if (read_ssh2_file(path, &data) == KeyFileRead::CannotOpen)
        return failure(KEYERR_CANT_OPEN);
    return ssh2_key_parse(secret_span(data), passphrase, notices);
}

PublicKeyResult ssh2_key_parse_public(std::span<const uint8_t> file, const KeyFileNotices &notices) {
    PublicKeyResult out;
    Parsed p;
    if (const char *error = parse(file, Part::Public, notices, &p)) {
        out.error = error;
        return out;
    }
    out.ok = true;
    out.blob = std::move(p.public_blob);
    out.algorithm = std::move(p.algorithm);
    out.comment = std::move(p.comment);
    return out;
}

PublicKeyResult ssh2_key_load_public(std::string_view path, const KeyFileNotices &notices) {
    SecretBytes data;
    if (read_ssh2_file(path, &data) == KeyFileRead::CannotOpen) {
        PublicKeyResult out;
        out.error = KEYERR_CANT_OPEN;
        return out;
    }
    return ssh2_key_parse_public(secret_span(data), notices);
}

bool ssh2_key_data_is_encrypted(std::span<const uint8_t> file, std::string *comment) {
    comment->clear();
    KeyText t(file);
    std::string_view name, value;
    if (!t.header(&name, &value) || (name != KF2_HEADER_V2 && name != KF2_HEADER_V1))
        return false;
    if (!t.expect("Encryption", &value))
        return false;
    const KeyFileCipher *cipher = key_file_cipher(value);
    bool encrypted = cipher && cipher != &key_file_cipher_none();
    // Without a readable comment, say encrypted: the caller then asks for a
    // passphrase and the load reports what is wrong with the file.
    if (!t.expect("Comment", &value))
        return true;
    comment->assign(value);
    return encrypted;
}

bool ssh2_key_is_encrypted(std::string_view path, std::string *comment) {
    comment->clear();
    SecretBytes data;
    if (read_ssh2_file(path, &data) != KeyFileRead::Ok)
        return false;
    return ssh2_key_data_is_encrypted(secret_span(data), comment);
}

SecretBytes ssh2_key_format(const Ssh2Key &key, Passphrase passphrase, int version, bool hash) {
    bool encrypt = passphrase && !passphrase->empty();
    const KeyFileCipher &cipher = encrypt ? key_file_cipher_default() : key_file_cipher_none();
    std::string algorithm = key.alg().name;
    std::string public_blob = key.public_blob();

    SecretBytes priv;
    {
        std::string blob = key.private_blob();
        secret_append(priv, blob);
        mem_wipe(blob.data(), blob.size());
    }
    // Padding to the cipher's block: the start of SHA-1 of the blob, so the
    // file is the same every time and the padding tells nothing new.
    if (priv.size() % cipher.block != 0) {
        uint8_t digest[20];
        sha1_once(priv.data(), priv.size(), digest);
        size_t pad = cipher.block - priv.size() % cipher.block;
        secret_append(priv, std::span<const uint8_t>(digest, pad));
        mem_wipe(digest, sizeof(digest));
    }
    std::string mac = key_file_check_text({
        .version = version,
        .hash = hash,
        .algorithm = algorithm,
        .encryption = cipher.name,
        .comment = key.comment(),
        .public_blob = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(public_blob.data()),
                                                public_blob.size()),
        .private_blob = secret_span(priv),
        .passphrase = encrypt ? passphrase : std::nullopt,
    });
    if (encrypt)
        cipher.encrypt(*passphrase, priv.data(), priv.size());

    SecretBytes out;
    auto line = [&](std::string_view name, std::string_view value) {
        secret_append(out, name);
        secret_append(out, ": ");
        secret_append(out, value);
        secret_append(out, "\n");
    };
    auto blob_lines = [&](std::string_view name, std::span<const uint8_t> blob) {
        SecretBytes lines;
        size_t n = base64_encode_lines(blob, lines);
        line(name, std::to_string(n));
        secret_append(out, secret_span(lines));
    };
    line(version >= 2 ? KF2_HEADER_V2 : KF2_HEADER_V1, algorithm);
    line("Encryption", cipher.name);
    line("Comment", key.comment());
    blob_lines("Public-Lines",
               std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(public_blob.data()), public_blob.size()));
    blob_lines("Private-Lines", secret_span(priv));
    line(hash ? "Private-Hash" : "Private-MAC", mac);
    return out;
}
