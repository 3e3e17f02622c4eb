// PBKDF2 against OpenSSL's on random passphrases, salts, counts and key
// lengths (past one hash block, so the block index counts), for every PRF.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "crypto/pbkdf2.h"
#include "cryptotest.h"

namespace {

TEST(Pbkdf2OpenSsl, RandomInputs) {
    std::mt19937 rng(20);
    struct Prf {
        Pbkdf2Prf ours;
        const EVP_MD *(*theirs)();
    } prfs[] = {{Pbkdf2Prf::HmacSha1, EVP_sha1}, {Pbkdf2Prf::HmacSha256, EVP_sha256},
                {Pbkdf2Prf::HmacSha512, EVP_sha512}};
    for (const Prf &prf : prfs) {
        for (int i = 0; i < 40; i++) {
            // Passphrases beyond the hash's block are hashed first.
            Bytes pass(rng() % 200), salt(rng() % 40 + 1);
            for (auto &b : pass)
                b = uint8_t(rng());
            for (auto &b : salt)
                b = uint8_t(rng());
            uint32_t count = rng() % 50 + 1;
            size_t len = rng() % 150 + 1;
            Bytes ours(len), theirs(len);
            ASSERT_TRUE(pbkdf2(prf.ours, pass.data(), pass.size(), salt.data(), salt.size(), count, ours.data(), len));
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pass.data()), int(pass.size()), salt.data(),
                                        int(salt.size()), int(count), prf.theirs(), int(len), theirs.data()),
                      1);
            EXPECT_EQ(tohex(ours), tohex(theirs)) << i;
        }
    }
}

}  // namespace
