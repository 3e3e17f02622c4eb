// chacha20-poly1305@openssh.com: two ChaCha20 keys from the 64-byte key,
// the second half (K_1) for the 4-byte length field alone and the first
// half (K_2) for the rest; the nonce is the sequence number as a 64-bit
// big-endian number. The first K_2 block (counter 0) gives the Poly1305
// key, the payload is encrypted from counter 1, and the tag covers the
// encrypted length and the encrypted payload.
#include <cstring>

#include "base/misc.h"
#include "crypto/chacha20.h"
#include "crypto/hmac.h"
#include "crypto/poly1305.h"
#include "crypto/sshalgs.h"

namespace {

struct ChaChaPoly {
    unsigned char main_key[32];    // K_2
    unsigned char header_key[32];  // K_1
};

void nonce_of(unsigned long seq, unsigned char *nonce8) {
    put_uint32_be(nonce8, 0);
    put_uint32_be(nonce8 + 4, uint32_t(seq));
}

void *cp_create() {
    auto *c = new ChaChaPoly;
    std::memset(c, 0, sizeof(*c));
    return c;
}
void cp_free(void *p) {
    if (!p)
        return;
    mem_wipe(p, sizeof(ChaChaPoly));
    delete static_cast<ChaChaPoly *>(p);
}
void cp_key(void *p, const unsigned char *key) {
    auto *c = static_cast<ChaChaPoly *>(p);
    std::memcpy(c->main_key, key, 32);
    std::memcpy(c->header_key, key + 32, 32);
}
void cp_iv(void *, const unsigned char *) {}

void cp_length(void *p, unsigned long seq, const unsigned char *in4, unsigned char *out4) {
    auto *c = static_cast<ChaChaPoly *>(p);
    unsigned char nonce[8], buf[4];
    nonce_of(seq, nonce);
    ChaCha20 cc;
    chacha20_init_nonce64(&cc, c->header_key, nonce, 0);
    std::memcpy(buf, in4, 4);
    chacha20_xor(&cc, buf, 4);
    std::memcpy(out4, buf, 4);
    chacha20_wipe(&cc);
}

// The payload cipher at counter 1 and the Poly1305 key from counter 0.
void payload_cipher(ChaChaPoly *c, unsigned long seq, ChaCha20 *cc, unsigned char *polykey) {
    unsigned char nonce[8], block0[64] = {};
    nonce_of(seq, nonce);
    chacha20_init_nonce64(cc, c->main_key, nonce, 0);
    chacha20_xor(cc, block0, 64);  // leaves the counter at 1
    std::memcpy(polykey, block0, 32);
    mem_wipe(block0, sizeof(block0));
}

void tag_of(const unsigned char *polykey, const unsigned char *packet, int len, unsigned char *tag) {
    Poly1305 mac;
    poly1305_init(&mac, polykey);
    poly1305_update(&mac, packet, size_t(len));
    poly1305_final(&mac, tag);
}

void cp_seal(void *p, unsigned long seq, unsigned char *packet, int len) {
    auto *c = static_cast<ChaChaPoly *>(p);
    cp_length(p, seq, packet, packet);
    ChaCha20 cc;
    unsigned char polykey[32];
    payload_cipher(c, seq, &cc, polykey);
    chacha20_xor(&cc, packet + 4, size_t(len - 4));
    tag_of(polykey, packet, len, packet + len);
    chacha20_wipe(&cc);
    mem_wipe(polykey, sizeof(polykey));
}

bool cp_open(void *p, unsigned long seq, unsigned char *packet, int len) {
    auto *c = static_cast<ChaChaPoly *>(p);
    ChaCha20 cc;
    unsigned char polykey[32], tag[16];
    payload_cipher(c, seq, &cc, polykey);
    tag_of(polykey, packet, len, tag);
    bool ok = crypto_equal(tag, packet + len, 16);  // constant time
    if (ok)
        chacha20_xor(&cc, packet + 4, size_t(len - 4));
    chacha20_wipe(&cc);
    mem_wipe(polykey, sizeof(polykey));
    mem_wipe(tag, sizeof(tag));
    return ok;
}

}  // namespace

const ssh2_aead_cipher ssh_chacha20_poly1305 = {
    .create = cp_create,
    .free = cp_free,
    .set_key = cp_key,
    .set_iv = cp_iv,
    .decrypt_length = cp_length,
    .seal = cp_seal,
    .open = cp_open,
    .name = "chacha20-poly1305@openssh.com",
    .keylen = 512,
    .ivlen = 0,
    .blksize = 8,
    .taglen = 16,
    .text_name = "ChaCha20-Poly1305",
};

namespace {
const ssh2_aead_cipher *const chacha_list[] = {&ssh_chacha20_poly1305};
}
const ssh2_aead_ciphers ssh2_chacha20 = {.nciphers = 1, .list = chacha_list};
