// Arbitrary bytes as a key file of every kind this program reads: an error
// text or a key, never a crash or a read past the bytes (each input sits in
// a heap block of exactly its size). Whatever loads must be a working key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keys/keyfile.h"
#include "keys/opensshkey.h"
#include "keys/pemkey.h"

static void check(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    std::span<const uint8_t> f(file);
    key_file_kind_of(f);
    std::string comment;

    ssh2_key_data_is_encrypted(f, &comment);
    ssh2_key_parse_public(f);
    for (Passphrase p : {Passphrase(std::nullopt), Passphrase("fixture-pass")}) {
        Ssh2LoadResult got = ssh2_key_parse(f, p);
        check((got.status == KeyLoadStatus::Loaded) == bool(got.key));
        check(got.status == KeyLoadStatus::Loaded || !got.error.empty());
        if (got.key) {
            std::string sig = got.key->sign("x");
            check(got.key->verify(sig, "x"));
        }
    }

    ssh1_key_data_is_encrypted(f, &comment);
    ssh1_key_parse_public(f);
    Ssh1LoadResult one = ssh1_key_parse(f, "fixture-pass");
    check((one.status == KeyLoadStatus::Loaded) == bool(one.key));
    if (one.key)
        check(rsa_check_key(&*one.key));

    // Other programs' formats, with their key derivations bounded.
    for (Passphrase p : {Passphrase(std::nullopt), Passphrase("fixture-pass")}) {
        Ssh2LoadResult pem = pem_key_parse(f, p, {}, 4);
        check(bool(pem.key) != !pem.error.empty());
        Ssh2LoadResult openssh = openssh_key_parse(f, p, 1);
        check(bool(openssh.key) != !openssh.error.empty());
    }
    pem_key_data_is_encrypted(f);
    openssh_key_data_is_encrypted(f, &comment);
    openssh_key_parse_public(f);
    return 0;
}
