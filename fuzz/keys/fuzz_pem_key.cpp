// Arbitrary bytes as the DER inside a PEM private key: the first byte picks
// the label and, for the old encrypted form, the cipher of the DEK-Info
// header; the rest is the structure (the harness writes the armour). An
// error text or a key, never a crash or a read past the bytes. PKCS #8's
// key derivation is bounded to a few iterations to stay fast.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keys/pemkey.h"
#include "keys/pemtext.h"

static void check(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const char *const labels[] = {"RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY",
                                         "ENCRYPTED PRIVATE KEY"};
    static const char *const ciphers[] = {nullptr, "AES-128-CBC,00112233445566778899AABBCCDDEEFF",
                                          "AES-256-CBC,00112233445566778899AABBCCDDEEFF", "DES-EDE3-CBC,0011223344556677"};
    const char *label = labels[data[0] % 5];
    const char *cipher = ciphers[(data[0] / 5) % 4];
    std::string der(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string text = pem_wrap(label, der);
    if (cipher)
        text.insert(text.find('\n') + 1, std::string("Proc-Type: 4,ENCRYPTED\nDEK-Info: ") + cipher + "\n\n");
    std::vector<uint8_t> file(text.begin(), text.end());
    pem_key_data_is_encrypted(file);
    for (Passphrase p : {Passphrase(std::nullopt), Passphrase("fixture-pass")}) {
        Ssh2LoadResult got = pem_key_parse(file, p, "c", 4);
        check((got.status == KeyLoadStatus::Loaded) == bool(got.key));
        check(got.status == KeyLoadStatus::Loaded || !got.error.empty());
        if (got.key) {
            std::string sig = got.key->sign("x");
            check(got.key->verify(sig, "x"));
        }
    }
    return 0;
}
