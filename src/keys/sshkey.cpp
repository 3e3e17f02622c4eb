#include "keys/sshkey.h"

#include <string>
#include <utility>

#include "base/misc.h"
#include "base/wire.h"

namespace {
const unsigned char *bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }
}  // namespace

Ssh2Key::Ssh2Key(const ssh_signkey *alg, void *key, std::string comment)
    : alg_(alg), key_(key), comment_(std::move(comment)) {}

Ssh2Key::Ssh2Key(Ssh2Key &&other) noexcept
    : alg_(other.alg_), key_(std::exchange(other.key_, nullptr)), comment_(std::move(other.comment_)) {}

Ssh2Key &Ssh2Key::operator=(Ssh2Key &&other) noexcept {
    if (this != &other) {
        release();
        alg_ = other.alg_;
        key_ = std::exchange(other.key_, nullptr);
        comment_ = std::move(other.comment_);
    }
    return *this;
}

Ssh2Key::~Ssh2Key() { release(); }

void Ssh2Key::release() {
    if (key_)
        alg_->free_key(key_);
    key_ = nullptr;
}

Ssh2Key Ssh2Key::from_blobs(std::string_view public_blob, std::string_view private_blob, std::string comment) {
    std::string name(key_blob_algorithm(public_blob));
    const ssh_signkey *alg = name.empty() ? nullptr : ssh_signkey_by_name(name.c_str());
    if (!alg)
        return Ssh2Key(&ssh_rsa, nullptr, std::move(comment));
    void *key = alg->create_key(bytes_of(public_blob), int(public_blob.size()), bytes_of(private_blob),
                                int(private_blob.size()));
    return Ssh2Key(alg, key, std::move(comment));
}

std::string Ssh2Key::public_blob() const { return key_ ? alg_->public_blob(key_) : std::string(); }

std::string Ssh2Key::private_blob() const { return key_ ? alg_->private_blob(key_) : std::string(); }

std::string Ssh2Key::sign(std::string_view data) const {
    return key_ ? alg_->sign(key_, bytes_of(data), int(data.size())) : std::string();
}

std::string Ssh2Key::sign_as(std::string_view signature_name, std::string_view data) const {
    if (!key_)
        return std::string();
    const ssh_signkey *sig = ssh_signkey_for_signature(alg_, std::string(signature_name).c_str());
    return sig ? sig->sign(key_, bytes_of(data), int(data.size())) : std::string();
}

bool Ssh2Key::verify(std::string_view signature, std::string_view data) const {
    return key_ && alg_->verify(key_, bytes_of(signature), int(signature.size()), bytes_of(data), int(data.size())) == 1;
}

std::string Ssh2Key::fingerprint() const { return key_ ? alg_->fingerprint(key_) : std::string(); }

std::string_view key_blob_algorithm(std::string_view public_blob) {
    WireReader r(public_blob);
    std::string_view name = r.string();
    return r.ok() ? name : std::string_view();
}
