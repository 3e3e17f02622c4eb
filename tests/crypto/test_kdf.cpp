// The passphrase-to-key functions of private key files: bcrypt_pbkdf with
// the construction's published vectors (which also cover bytes after a NUL
// in passphrase and salt, and keys longer than one block, whose bytes are
// spread over the blocks), and PBKDF2 with RFC 6070's and RFC 7914's.
#include <gtest/gtest.h>

#include <string>

#include "crypto/bcryptpbkdf.h"
#include "crypto/pbkdf2.h"
#include "cryptotest.h"

namespace {

// Runs bcrypt_pbkdf and PBKDF2 on known inputs and compares the derived bytes with published hex.
// KdfVector serves both functions; the PBKDF2 table pairs it with the hash to use. The expected
// hex is decoded first, and its size becomes the output length requested, so a longer key is
// tested just by writing a longer string. The tests also pin down which parameters must be
// refused, with a false return.
struct KdfVector {
    std::string passphrase, salt;
    uint32_t rounds;
    const char *key;  // hex; its length is the key length asked for
};

// The s suffix matters where a literal contains a NUL. Without it the string would be built from a
// char pointer and end at the first NUL, so "pass\0wor" would shrink from 8 bytes to 4 and the
// vector would test another input.
TEST(BcryptPbkdf, PublishedVectors) {
    using namespace std::string_literals;
    const KdfVector vectors[] = {
        {"password", "salt", 4, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
        {"password", "\0"s, 4, "c17159386d1658d139fb21d3b876506d"},
        {"\0"s, "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {"password\0"s, "salt\0"s, 4, "741a47e91be6f926980f21d5f6d695a378a8156dabd7d612516a58fe85860fbf"},
        {"pass\0wor"s, "sa\0l"s, 4, "c2bffd9db38f6569efef4372f4de83c0"},
        {"pass\0word"s, "sa\0lt"s, 4, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
        {"password", "salt", 8,
         "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec7"
         "6227ea66088b849b20ab7aa478010246e74bba51723fefa9f9474d6508845e8d"},
        {"password", "salt", 42, "83b115e55c3b400895828ae572cc603e"},
    };
    for (const KdfVector &v : vectors) {
        // Only the size of want is used in the call: 64 hex digits ask for 32 bytes, and the 128
        // digits of the 8-round vector ask for 64.
        Bytes want = unhex(v.key), got(want.size());
        ASSERT_TRUE(bcrypt_pbkdf(v.passphrase.data(), v.passphrase.size(),
                                 reinterpret_cast<const uint8_t *>(v.salt.data()), v.salt.size(), got.data(),
                                 got.size(), v.rounds));
        EXPECT_EQ(tohex(got), v.key) << v.rounds << " rounds, " << want.size() << " bytes";
    }
}

TEST(BcryptPbkdf, RefusesWhatTheConstructionCannotDo) {
    // One byte more than the longest key accepted below, so the request for 1025 bytes still has a
    // real buffer behind it.
    uint8_t key[1025];
    const uint8_t salt[4] = {1, 2, 3, 4};
    // Each refused call departs from a valid one in a single argument: here zero rounds, then a
    // key that is too long, an empty salt and an empty key.
    EXPECT_FALSE(bcrypt_pbkdf("p", 1, salt, 4, key, 16, 0));
    EXPECT_FALSE(bcrypt_pbkdf("p", 1, salt, 4, key, 1025, 1));
    EXPECT_FALSE(bcrypt_pbkdf("p", 1, salt, 0, key, 16, 1));
    EXPECT_FALSE(bcrypt_pbkdf("p", 1, salt, 4, key, 0, 1));
    // The upper limit itself is allowed, which places the boundary exactly between 1024 and 1025
    // bytes.
    EXPECT_TRUE(bcrypt_pbkdf("p", 1, salt, 4, key, 1024, 1));
}

TEST(Pbkdf2, RfcVectors) {
    using namespace std::string_literals;
    // The key lengths cover whole and partial output blocks. The 50-digit SHA-1 key is 25 bytes,
    // one 20-byte block and 5 bytes of a second; the 32-digit one cuts a single block to 16 bytes.
    // The SHA-256 keys are 64 bytes, two full blocks.
    struct Case {
        Pbkdf2Prf prf;
        KdfVector v;
    } cases[] = {
        // RFC 6070 (HMAC-SHA-1).
        {Pbkdf2Prf::HmacSha1, {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"}},
        {Pbkdf2Prf::HmacSha1, {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"}},
        {Pbkdf2Prf::HmacSha1, {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"}},
        {Pbkdf2Prf::HmacSha1,
         {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
          "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"}},
        {Pbkdf2Prf::HmacSha1, {"pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3"}},
        // RFC 7914 section 11 (HMAC-SHA-256).
        {Pbkdf2Prf::HmacSha256,
         {"passwd", "salt", 1,
          "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
          "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"}},
        {Pbkdf2Prf::HmacSha256,
         {"Password", "NaCl", 80000,
          "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
          "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"}},
    };
    for (const Case &c : cases) {
        Bytes want = unhex(c.v.key), got(want.size());
        ASSERT_TRUE(pbkdf2(c.prf, c.v.passphrase.data(), c.v.passphrase.size(),
                           reinterpret_cast<const uint8_t *>(c.v.salt.data()), c.v.salt.size(), c.v.rounds,
                           got.data(), got.size()));
        EXPECT_EQ(tohex(got), c.v.key) << c.v.passphrase << " " << c.v.rounds;
    }
    uint8_t key[4];
    // The 0 stands in the rounds position. Zero iterations must be refused here just as
    // bcrypt_pbkdf refuses them.
    EXPECT_FALSE(pbkdf2(Pbkdf2Prf::HmacSha1, "p", 1, key, 1, 0, key, 4));
}

}  // namespace
