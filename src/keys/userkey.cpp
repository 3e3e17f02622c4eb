#include "keys/userkey.h"

#include <optional>

#include "keys/keyfileio.h"
#include "keys/opensshkey.h"
#include "keys/pemarmour.h"
#include "keys/pemkey.h"
#include "keys/secretbuf.h"

namespace {

// Public-key lines are short; anything longer is not one.
constexpr size_t PUBLIC_LINE_MAX = 16 * 1024;

struct PubFile {
    bool ok = false;
    std::string blob, comment;
};

PubFile read_pub_file(std::string_view path) {
    PubFile out;
    SecretBytes data;
    if (key_file_read(std::string(path) + ".pub", PUBLIC_LINE_MAX + 1, &data) != KeyFileRead::Ok ||
        data.size() > PUBLIC_LINE_MAX)
        return out;
    out.ok = openssh_public_line(secret_view(data), &out.blob, &out.comment);
    return out;
}

// The comment for a key whose file has none: PATH.pub's, when that holds
// the same key (or the key's blob is not known yet), else the path.
std::string outside_comment(std::string_view path, std::optional<std::string_view> blob) {
    PubFile pub = read_pub_file(path);
    if (pub.ok && !pub.comment.empty() && (!blob || *blob == pub.blob))
        return pub.comment;
    return std::string(path);
}

Ssh2LoadResult cannot_open() {
    Ssh2LoadResult out;
    out.error = KEYERR_CANT_OPEN;
    return out;
}

bool read_whole(std::string_view path, SecretBytes *data) {
    return key_file_read(path, PEM_FILE_MAX + 1, data) != KeyFileRead::CannotOpen;
}

}  // namespace

bool openssh_public_line(std::string_view text, std::string *blob, std::string *comment) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return false;
    size_t a = text.find(' ');
    if (a == std::string_view::npos || a == 0)
        return false;
    size_t b = text.find(' ', a + 1);
    std::string_view type = text.substr(0, a);
    std::string_view base64 = text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    SecretBytes decoded;
    if (!base64_decode_text(base64, decoded))
        return false;
    blob->assign(secret_view(decoded));
    if (key_blob_algorithm(*blob) != type)
        return false;
    comment->assign(b == std::string_view::npos ? std::string_view() : text.substr(b + 1));
    return true;
}

bool user_key_kind_is_ssh2(KeyFileKind kind) {
    return kind == KeyFileKind::Ssh2 || kind == KeyFileKind::OpenSsh || kind == KeyFileKind::OpenSshNew ||
           kind == KeyFileKind::Pkcs8;
}

bool user_key_is_encrypted(std::string_view path, std::string *comment) {
    comment->clear();
    KeyFileKind kind = key_file_kind(path);
    if (kind == KeyFileKind::Ssh2)
        return ssh2_key_is_encrypted(path, comment);
    if (!user_key_kind_is_ssh2(kind))
        return false;
    SecretBytes data;
    if (!read_whole(path, &data))
        return false;
    if (kind == KeyFileKind::OpenSshNew) {
        bool encrypted = openssh_key_data_is_encrypted(secret_span(data), comment);
        if (comment->empty()) {
            PublicKeyResult pub = openssh_key_parse_public(secret_span(data));
            *comment = outside_comment(path, std::string_view(pub.blob));
        }
        return encrypted;
    }
    bool encrypted = pem_key_data_is_encrypted(secret_span(data));
    if (encrypted) {
        *comment = outside_comment(path, std::nullopt);
    } else {
        Ssh2LoadResult got = pem_key_parse(secret_span(data), std::nullopt);
        *comment = outside_comment(path, got.key ? got.key->public_blob() : std::string());
    }
    return encrypted;
}

PublicKeyResult user_key_load_public(std::string_view path, const KeyFileNotices &notices) {
    KeyFileKind kind = key_file_kind(path);
    PublicKeyResult out;
    if (kind == KeyFileKind::Ssh2 || kind == KeyFileKind::CannotOpen)
        return ssh2_key_load_public(path, notices);
    if (!user_key_kind_is_ssh2(kind)) {
        out.error = key_file_kind_name(kind);
        return out;
    }
    SecretBytes data;
    if (!read_whole(path, &data)) {
        out.error = KEYERR_CANT_OPEN;
        return out;
    }
    if (kind == KeyFileKind::OpenSshNew) {
        out = openssh_key_parse_public(secret_span(data));
        if (out.ok && out.comment.empty())
            out.comment = outside_comment(path, std::string_view(out.blob));
        return out;
    }
    if (pem_key_data_is_encrypted(secret_span(data))) {
        PubFile pub = read_pub_file(path);
        if (!pub.ok) {
            out.error = USERKEY_ERR_NO_PUBLIC;
            return out;
        }
        out.ok = true;
        out.blob = pub.blob;
        out.algorithm.assign(key_blob_algorithm(pub.blob));
        out.comment = pub.comment.empty() ? std::string(path) : pub.comment;
        return out;
    }
    Ssh2LoadResult got = pem_key_parse(secret_span(data), std::nullopt);
    if (!got.key) {
        out.error = got.error;
        return out;
    }
    out.ok = true;
    out.blob = got.key->public_blob();
    out.algorithm = got.key->alg().name;
    out.comment = outside_comment(path, std::string_view(out.blob));
    return out;
}

Ssh2LoadResult user_key_load(std::string_view path, Passphrase passphrase, const KeyFileNotices &notices) {
    KeyFileKind kind = key_file_kind(path);
    if (kind == KeyFileKind::Ssh2 || kind == KeyFileKind::CannotOpen)
        return ssh2_key_load(path, passphrase, notices);
    if (!user_key_kind_is_ssh2(kind)) {
        Ssh2LoadResult out;
        out.error = key_file_kind_name(kind);
        return out;
    }
    SecretBytes data;
    if (!read_whole(path, &data))
        return cannot_open();
    Ssh2LoadResult got = kind == KeyFileKind::OpenSshNew ? openssh_key_parse(secret_span(data), passphrase)
                                                         : pem_key_parse(secret_span(data), passphrase);
    if (got.key && got.key->comment().empty())
        got.key->set_comment(outside_comment(path, got.key->public_blob()));
    return got;
}
