// An SSH-2 private key held through its signing-key descriptor: the one
// owner of a key object, freed (and so wiped) with it.
#pragma once

#include <string>
#include <string_view>

#include "crypto/sshalgs.h"

class Ssh2Key {
  public:
    // Takes ownership of key, which alg made.
    Ssh2Key(const ssh_signkey *alg, void *key, std::string comment);
    Ssh2Key(Ssh2Key &&other) noexcept;
    Ssh2Key &operator=(Ssh2Key &&other) noexcept;
    Ssh2Key(const Ssh2Key &) = delete;
    Ssh2Key &operator=(const Ssh2Key &) = delete;
    ~Ssh2Key();

    // Builds a key from its two blobs through the descriptor named by the
    // public blob's algorithm; null key() when unknown or inconsistent.
    static Ssh2Key from_blobs(std::string_view public_blob, std::string_view private_blob, std::string comment);

    explicit operator bool() const { return key_ != nullptr; }
    const ssh_signkey &alg() const { return *alg_; }
    void *handle() const { return key_; }
    const std::string &comment() const { return comment_; }
    void set_comment(std::string comment) { comment_ = std::move(comment); }

    std::string public_blob() const;
    // Holds secrets: the caller wipes it.
    std::string private_blob() const;
    // The signature blob of data; empty when the key cannot sign.
    std::string sign(std::string_view data) const;
    // A signature of another kind the key can make ("rsa-sha2-512" with an
    // RSA key); empty when it cannot.
    std::string sign_as(std::string_view signature_name, std::string_view data) const;
    bool verify(std::string_view signature, std::string_view data) const;
    std::string fingerprint() const;

  private:
    void release();

    const ssh_signkey *alg_;
    void *key_;
    std::string comment_;
};

// The algorithm name at the start of a public blob (empty when malformed).
std::string_view key_blob_algorithm(std::string_view public_blob);
