// Signature blobs from arbitrary bytes against fixed RSA and DSA keys. No
// input can be a good signature of the data checked here, so every one must
// be refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../tests/crypto/testkeys.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"

static Bignum hexnum(const char *hex) {
    std::string h = hex;
    if (h.size() % 2)
        h = "0" + h;
    std::string bytes;
    for (size_t i = 0; i < h.size(); i += 2)
        bytes += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return bn_from_bytes(blob_bytes(bytes), int(bytes.size()));
}

static void *make(const ssh_signkey *alg) {
    std::string blob;
    blob_put_string(blob, alg->name);
    if (alg == &ssh_rsa) {
        blob_put_mpint(blob, hexnum(TEST_RSA_1024.e));
        blob_put_mpint(blob, hexnum(TEST_RSA_1024.n));
    } else {
        for (const char *h : {TEST_DSS_1024.p, TEST_DSS_1024.q, TEST_DSS_1024.g, TEST_DSS_1024.y})
            blob_put_mpint(blob, hexnum(h));
    }
    return alg->new_key(blob_bytes(blob), int(blob.size()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *rsa = make(&ssh_rsa), *dss = make(&ssh_dss);
    static const unsigned char signed_data[] = "the data the fuzzer cannot have signed";
    if (!rsa || !dss)
        std::abort();
    if (ssh_rsa.verify(rsa, data, int(size), signed_data, int(sizeof(signed_data))) != 0)
        std::abort();
    if (ssh_dss.verify(dss, data, int(size), signed_data, int(sizeof(signed_data))) != 0)
        std::abort();
    return 0;
}
