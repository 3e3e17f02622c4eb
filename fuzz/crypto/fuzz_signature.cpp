// Signature blobs from arbitrary bytes against fixed keys of every signing
// algorithm. No input can be a good signature of the data checked here, so
// every one must be refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../tests/crypto/testkeys.h"
#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"

// Builds one public key per signing algorithm, once per process, and offers every input to each of
// them as a signature over one fixed text. A key is assembled as a blob, from test numbers, a
// fixed seed or a curve point, and then parsed by the algorithm's own new_key. A verify result
// other than 0 aborts the run.
static Bignum hexnum(const char *hex) {
    std::string h = hex;
    // Two digits make a byte, so an odd count gets a leading zero: "abc" is read as 0a bc.
    if (h.size() % 2)
        h = "0" + h;
    std::string bytes;
    for (size_t i = 0; i < h.size(); i += 2)
        bytes += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return bn_from_bytes(blob_bytes(bytes), int(bytes.size()));
}

// A point of each curve: [7]G, from the curve code itself.
static std::string ec_point(const EcCurve *c) {
    std::string d(size_t(c->bytes), '\0'), q(size_t(c->point_len()), '\0');
    d.back() = 7;
    c->public_key(reinterpret_cast<unsigned char *>(q.data()), blob_bytes(d));
    return q;
}

// Whatever is not Ed25519, ECDSA or RSA falls through to the DSA numbers, so a new kind of key
// needs its own branch ahead of the last. RSA is matched by blob name because its SHA-2 variants
// share the ssh-rsa key format.
static void *make(const ssh_signkey *alg) {
    std::string blob;
    blob_put_string(blob, alg->blob_name);
    if (alg == &ssh_ed25519) {
        unsigned char seed[32] = {1}, pub[32];
        ed25519_public_from_seed(pub, seed);
        blob_put_string(blob, std::string(reinterpret_cast<char *>(pub), 32));
    } else if (const EcCurve *c = std::string(alg->name).rfind("ecdsa-", 0) == 0
                                      ? ec_curve_by_name(std::string(alg->name).substr(11))
                                      : nullptr) {
        blob_put_string(blob, c->name);
        blob_put_string(blob, ec_point(c));
    } else if (std::string(alg->blob_name) == "ssh-rsa") {
        blob_put_mpint(blob, hexnum(TEST_RSA_1024.e));
        blob_put_mpint(blob, hexnum(TEST_RSA_1024.n));
    } else {
        for (const char *h : {TEST_DSS_1024.p, TEST_DSS_1024.q, TEST_DSS_1024.g, TEST_DSS_1024.y})
            blob_put_mpint(blob, hexnum(h));
    }
    return alg->new_key(blob_bytes(blob), int(blob.size()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *keys[SIGNKEY_COUNT];
    static const unsigned char signed_data[] = "the data the fuzzer cannot have signed";
    for (int i = 0; i < SIGNKEY_COUNT; i++) {
        // A key that cannot be built aborts, as skipping it would silently leave its algorithm
        // untested.
        if (!keys[i] && !(keys[i] = make(signkey_all[i])))
            std::abort();
        if (signkey_all[i]->verify(keys[i], data, int(size), signed_data, int(sizeof(signed_data))) != 0)
            std::abort();
    }
    return 0;
}
