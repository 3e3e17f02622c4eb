// bcrypt_pbkdf. Each output block of 32 bytes is the XOR of `rounds` bcrypt
// hashes chained through SHA-512; the blocks' bytes are interleaved into
// the key (byte i of block b goes to i * stride + b), so that every part of
// the key costs all the rounds.
//
// The bcrypt hash runs Blowfish's expensive key schedule ("eksblowfish")
// on the hashed passphrase and salt and encrypts a fixed 32-byte text with
// the result 64 times. Blowfish looks up its S-boxes by data that depends
// on the passphrase: that cannot be made constant time, which is accepted
// here as for every bcrypt (the passphrase is only ever used on this
// machine, against a file, not in answer to a remote party).
#include "crypto/bcryptpbkdf.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/sha512.h"
#include "crypto/sshblowf.h"
#include "crypto/sshblowf_pi.h"

namespace {

constexpr size_t HASH_LEN = 32;
// The text every bcrypt hash encrypts.
constexpr char MAGIC[] = "OxychromaticBlowfishSwatDynamite";
static_assert(sizeof(MAGIC) - 1 == HASH_LEN);

// The next big-endian word of data, taken cyclically.
uint32_t next_word(const uint8_t *data, size_t len, size_t &at) {
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) {
        w = w << 8 | data[at];
        at = at + 1 == len ? 0 : at + 1;
    }
    return w;
}

// Blowfish's key schedule with the key XORed into the P-array and, when
// salt is given, the salt's words XORed into the running block before each
// encryption (the "expandstate" step; without salt, "expand0state").
void expand(BlowfishContext *c, const uint8_t *key, size_t keylen, const uint8_t *salt, size_t saltlen) {
    size_t k = 0, s = 0;
    for (uint32_t &p : c->P)
        p ^= next_word(key, keylen, k);
    uint32_t l = 0, r = 0;
    auto step = [&](uint32_t *out) {
        if (salt) {
            l ^= next_word(salt, saltlen, s);
            r ^= next_word(salt, saltlen, s);
        }
        blowfish_encrypt_block(c, &l, &r);
        out[0] = l;
        out[1] = r;
    };
    for (int i = 0; i < 18; i += 2)
        step(&c->P[i]);
    for (auto &box : c->S)
        for (int i = 0; i < 256; i += 2)
            step(&box[i]);
}

void bcrypt_hash(const uint8_t pass_digest[64], const uint8_t salt_digest[64], uint8_t out[HASH_LEN]) {
    BlowfishContext c;
    std::memcpy(c.P, BLOWFISH_PI_WORDS, sizeof(c.P));
    std::memcpy(c.S, BLOWFISH_PI_WORDS + 18, sizeof(c.S));
    expand(&c, pass_digest, 64, salt_digest, 64);
    for (int i = 0; i < 64; i++) {
        expand(&c, salt_digest, 64, nullptr, 0);
        expand(&c, pass_digest, 64, nullptr, 0);
    }
    uint32_t words[8];
    size_t at = 0;
    for (uint32_t &w : words)
        w = next_word(reinterpret_cast<const uint8_t *>(MAGIC), HASH_LEN, at);
    for (int i = 0; i < 64; i++)
        for (int b = 0; b < 8; b += 2)
            blowfish_encrypt_block(&c, &words[b], &words[b + 1]);
    // The words leave little-endian: that is the construction's output order.
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = uint8_t(words[i] >> (8 * j));
    mem_wipe(words, sizeof(words));
    mem_wipe(&c, sizeof(c));
}

}  // namespace

bool bcrypt_pbkdf(const void *passphrase, size_t passlen, const uint8_t *salt, size_t saltlen, uint8_t *key,
                  size_t keylen, uint32_t rounds) {
    if (rounds < 1 || keylen == 0 || keylen > HASH_LEN * HASH_LEN || saltlen == 0 || saltlen > (1u << 20))
        return false;
    size_t stride = (keylen + HASH_LEN - 1) / HASH_LEN;
    size_t amount = (keylen + stride - 1) / stride;

    uint8_t pass_digest[64], salt_digest[64], block[HASH_LEN], acc[HASH_LEN];
    sha512_once(passphrase, passlen, pass_digest);
    size_t left = keylen;
    for (uint32_t count = 1; left > 0; count++) {
        uint8_t counter[4];
        put_uint32_be(counter, count);
        SHA512Context s;
        sha512_init(&s);
        sha512_add(&s, salt, saltlen);
        sha512_add(&s, counter, 4);
        sha512_final(&s, salt_digest);
        bcrypt_hash(pass_digest, salt_digest, block);
        std::memcpy(acc, block, HASH_LEN);
        for (uint32_t i = 1; i < rounds; i++) {
            sha512_once(block, HASH_LEN, salt_digest);
            bcrypt_hash(pass_digest, salt_digest, block);
            for (size_t j = 0; j < HASH_LEN; j++)
                acc[j] ^= block[j];
        }
        size_t n = amount < left ? amount : left;
        size_t i = 0;
        for (; i < n; i++) {
            size_t dest = i * stride + (count - 1);
            if (dest >= keylen)
                break;
            key[dest] = acc[i];
        }
        left -= i;
    }
    mem_wipe(pass_digest, sizeof(pass_digest));
    mem_wipe(salt_digest, sizeof(salt_digest));
    mem_wipe(block, sizeof(block));
    mem_wipe(acc, sizeof(acc));
    return true;
}
