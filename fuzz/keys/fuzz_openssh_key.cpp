// Arbitrary bytes as the binary structure inside OpenSSH's private key
// armour (the fuzzer works on the structure; the harness writes the
// Base64): an error text or a key, never a crash or a read past the bytes.
// The key derivation is bounded to one round so that encrypted inputs
// (seeded from a file made with `ssh-keygen -a 1`) stay fast.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keys/opensshkey.h"
#include "keys/pemtext.h"

static void check(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = pem_wrap("OPENSSH PRIVATE KEY", std::string(reinterpret_cast<const char *>(data), size), 70);
    std::vector<uint8_t> file(text.begin(), text.end());
    std::string comment;
    bool encrypted = openssh_key_data_is_encrypted(file, &comment);
    PublicKeyResult pub = openssh_key_parse_public(file);
    check(pub.ok != !pub.error.empty());
    for (Passphrase p : {Passphrase(std::nullopt), Passphrase("fixture-pass")}) {
        Ssh2LoadResult got = openssh_key_parse(file, p, 1);
        check((got.status == KeyLoadStatus::Loaded) == bool(got.key));
        check(got.status == KeyLoadStatus::Loaded || !got.error.empty());
        if (got.key) {
            // A loaded key is the one the clear part names, and it signs.
            check(pub.ok && got.key->public_blob() == pub.blob);
            check(!encrypted || p);
            std::string sig = got.key->sign("x");
            check(got.key->verify(sig, "x"));
        }
    }
    return 0;
}
