// Public-key blobs, private blobs, agent forms and SSH-1 keys from
// arbitrary bytes, for every signing key (RSA with its SHA-2 variants, DSA,
// Ed25519, ECDSA on the three curves). The first two bytes split the input
// into a public and a private part.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/sshalgs.h"
#include "crypto/sshrsa.h"

static void check(bool ok) {
    if (!ok)
        std::abort();
}

static void exercise(const ssh_signkey *alg, void *key) {
    if (!key)
        return;
    std::string blob = alg->public_blob(key);
    // A key that parsed writes back a blob that parses to the same key.
    void *again = alg->new_key(reinterpret_cast<const unsigned char *>(blob.data()), int(blob.size()));
    check(again != nullptr);
    check(alg->public_blob(again) == blob);
    check(alg->format_key(again) == alg->format_key(key));
    check(!alg->fingerprint(key).empty());
    check(alg->key_bits(reinterpret_cast<const unsigned char *>(blob.data()), int(blob.size())) > 0);
    alg->free_key(again);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    const unsigned char *pub = data + 2, *priv = data + 2 + split;
    int publen = int(split), privlen = int(size - 2 - split);

    for (const ssh_signkey *alg : signkey_all) {
        void *k = alg->new_key(data + 2, int(size - 2));
        exercise(alg, k);
        if (k)
            alg->free_key(k);
        alg->key_bits(data + 2, int(size - 2));

        void *full = alg->create_key(pub, publen, priv, privlen);
        exercise(alg, full);
        if (full) {
            int need = alg->write_agent(full, nullptr, 0);
            std::string buf(size_t(need), '\0');
            check(alg->write_agent(full, reinterpret_cast<unsigned char *>(buf.data()), need) == need);
            alg->free_key(full);
        }

        const unsigned char *q = data + 2;
        int left = int(size - 2);
        void *agent = alg->create_key_agent(&q, &left);
        check(left >= 0 && q >= data + 2 && q <= data + size);
        if (agent)
            alg->free_key(agent);
    }

    for (RSA1Order order : {RSA1_EXPONENT_FIRST, RSA1_MODULUS_FIRST}) {
        RSAKey key;
        const unsigned char *ks = nullptr;
        int used = rsa1_read_public(data, int(size), &key, &ks, order);
        check(used == -1 || (used > 0 && size_t(used) <= size));
        if (used > 0) {
            check(ks >= data && ks <= data + size);
            char fp[128];
            rsa1_fingerprint(fp, sizeof(fp), &key);
            rsa1_text(&key);
            rsa1_public_blob(&key);
            int more = rsa1_read_private_exponent(data + used, int(size) - used, &key);
            check(more <= int(size) - used);
        }
    }
    return 0;
}
