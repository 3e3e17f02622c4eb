// AES-GCM and the SSH descriptors over it (RFC 5647 as OpenSSH uses it: the
// packet length is the additional data and travels in the clear, the nonce
// is a 4-byte fixed field and an 8-byte invocation counter that goes up by
// one per packet).
#include "crypto/aesgcm.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/ghash.h"
#include "crypto/hmac.h"
#include "crypto/sshaes.h"
#include "crypto/sshalgs.h"

// The context owns aes, a separate allocation, while the hash key is held in place. Both are
// derived from the same key, so aesgcm_set_key must run before any message is processed.
struct AESGCMContext {
    AESContext *aes;
    GHASHKey ghash;
};

AESGCMContext *aesgcm_make_context() {
    auto *ctx = new AESGCMContext;
    std::memset(&ctx->ghash, 0, sizeof(ctx->ghash));
    ctx->aes = aes_make_context();
    return ctx;
}

void aesgcm_free_context(AESGCMContext *ctx) {
    if (!ctx)
        return;
    aes_free_context(ctx->aes);
    ghash_wipe(&ctx->ghash);
    delete ctx;
}

// The hash key is the encryption of an all-zero block under the AES key, so the AES key has to be
// set up first. The local copy is wiped because it is enough to compute GHASH.
void aesgcm_set_key(AESGCMContext *ctx, const unsigned char *key, int keylen) {
    aes_setup(ctx->aes, 16, key, keylen);
    unsigned char h[16] = {};
    aes_encrypt_block(ctx->aes, h);
    ghash_set_key(&ctx->ghash, h);
    mem_wipe(h, sizeof(h));
}

namespace {

// The keystream for the text starts at counter 2; counter 1 masks the tag.
// CTR on whole blocks; a partial last block goes through a copy.
void crypt(AESGCMContext *ctx, const unsigned char *nonce, unsigned char *text, size_t len) {
    unsigned char ctr[16];
    std::memcpy(ctr, nonce, 12);
    put_uint32_be(ctr + 12, 2);
    aes_set_iv(ctx->aes, ctr);
    // Rounds down to a multiple of 16: a text of 37 bytes gives 32 whole and 5 left over.
    size_t whole = len & ~size_t(15);
    if (whole)
        aes_ctr(ctx->aes, text, int(whole));
    if (len > whole) {
        // aes_ctr works on full blocks, so the tail is padded with zeros in a buffer of its own
        // and only its real bytes are copied back. Running it on the text directly would write
        // past the end. The counter carries on from the whole blocks.
        unsigned char last[16] = {};
        std::memcpy(last, text + whole, len - whole);
        aes_ctr(ctx->aes, last, 16);
        std::memcpy(text + whole, last, len - whole);
        mem_wipe(last, sizeof(last));
    }
}

// The tag is GHASH over the additional data, the ciphertext and a block of lengths, XORed with the
// encrypted counter-1 block. It must be given ciphertext, so callers run it after encrypting and
// before decrypting.
void compute_tag(AESGCMContext *ctx, const unsigned char *nonce, const unsigned char *aad, size_t aadlen,
                 const unsigned char *ct, size_t len, unsigned char *tag) {
    unsigned char y[16] = {}, lengths[16], mask[16];
    ghash_update(&ctx->ghash, y, aad, aadlen);
    ghash_update(&ctx->ghash, y, ct, len);
    // Lengths count bits, as two 64-bit big-endian numbers. With 4 bytes of additional data and 32
    // of text, the four words are 0, 32, 0 and 256.
    uint64_t abits = uint64_t(aadlen) * 8, cbits = uint64_t(len) * 8;
    put_uint32_be(lengths, uint32_t(abits >> 32));
    put_uint32_be(lengths + 4, uint32_t(abits));
    put_uint32_be(lengths + 8, uint32_t(cbits >> 32));
    put_uint32_be(lengths + 12, uint32_t(cbits));
    ghash_update(&ctx->ghash, y, lengths, 16);
    std::memcpy(mask, nonce, 12);
    put_uint32_be(mask + 12, 1);
    aes_encrypt_block(ctx->aes, mask);
    for (int i = 0; i < 16; i++)
        tag[i] = y[i] ^ mask[i];
    mem_wipe(y, sizeof(y));
    mem_wipe(mask, sizeof(mask));
}

}  // namespace

void aesgcm_encrypt(AESGCMContext *ctx, const unsigned char *nonce, const unsigned char *aad, size_t aadlen,
                    unsigned char *text, size_t len, unsigned char *tag16) {
    crypt(ctx, nonce, text, len);
    compute_tag(ctx, nonce, aad, aadlen, text, len, tag16);
}

// On a bad tag the text is left as it came, still encrypted, and the result is false.
bool aesgcm_decrypt(AESGCMContext *ctx, const unsigned char *nonce, const unsigned char *aad, size_t aadlen,
                    unsigned char *text, size_t len, const unsigned char *tag16) {
    unsigned char tag[16];
    compute_tag(ctx, nonce, aad, aadlen, text, len, tag);
    bool ok = crypto_equal(tag, tag16, 16);  // constant time
    mem_wipe(tag, sizeof(tag));
    if (ok)
        crypt(ctx, nonce, text, len);
    return ok;
}

// The SSH descriptors.
namespace {

// State for one direction of a connection: the nonce belongs to the next packet and moves on after
// each one, so packets must be handled in order.
struct SshGcm {
    AESGCMContext *gcm;
    unsigned char nonce[12];
};

void *gcm_create() {
    auto *c = new SshGcm;
    c->gcm = aesgcm_make_context();
    std::memset(c->nonce, 0, sizeof(c->nonce));
    return c;
}
void gcm_free(void *p) {
    if (!p)
        return;
    // The inner context goes first, because the wipe also clears the pointer to it.
    auto *c = static_cast<SshGcm *>(p);
    aesgcm_free_context(c->gcm);
    mem_wipe(c, sizeof(*c));
    delete c;
}
void gcm_key128(void *p, const unsigned char *key) { aesgcm_set_key(static_cast<SshGcm *>(p)->gcm, key, 16); }
void gcm_key256(void *p, const unsigned char *key) { aesgcm_set_key(static_cast<SshGcm *>(p)->gcm, key, 32); }
void gcm_iv(void *p, const unsigned char *iv) { std::memcpy(static_cast<SshGcm *>(p)->nonce, iv, 12); }
// The length travels in the clear, so "decrypting" it is a plain copy and leaves the nonce alone.
void gcm_length(void *, unsigned long, const unsigned char *in4, unsigned char *out4) { std::memcpy(out4, in4, 4); }

// The invocation counter: the nonce's last eight bytes as a big-endian number.
void next_nonce(SshGcm *c) {
    // Adds one from the last byte and carries on only while a byte wraps to 0: an ending of 00 ff
    // becomes 01 00. Stopping at index 4 keeps a carry out of the fixed field.
    for (int i = 11; i >= 4 && ++c->nonce[i] == 0; i--) {
    }
}

// len counts the 4-byte length field but not the tag, so it must be at least 4 and the buffer
// needs 16 bytes more. With len 36, bytes 4 to 35 are encrypted and the tag fills 36 to 51.
void gcm_seal(void *p, unsigned long, unsigned char *packet, int len) {
    auto *c = static_cast<SshGcm *>(p);
    aesgcm_encrypt(c->gcm, c->nonce, packet, 4, packet + 4, size_t(len - 4), packet + len);
    next_nonce(c);
}
bool gcm_open(void *p, unsigned long, unsigned char *packet, int len) {
    auto *c = static_cast<SshGcm *>(p);
    bool ok = aesgcm_decrypt(c->gcm, c->nonce, packet, 4, packet + 4, size_t(len - 4), packet + len);
    // The nonce advances even when the tag is bad, as the packet has used up its number.
    next_nonce(c);
    return ok;
}

// keylen is in bits here, while aesgcm_set_key takes bytes; any value other than 128 selects the
// 256-bit setter.
constexpr ssh2_aead_cipher gcm_descriptor(const char *name, int keylen, const char *text_name) {
    return {
        .create = gcm_create,
        .free = gcm_free,
        .set_key = keylen == 128 ? gcm_key128 : gcm_key256,
        .set_iv = gcm_iv,
        .decrypt_length = gcm_length,
        .seal = gcm_seal,
        .open = gcm_open,
        .name = name,
        .keylen = keylen,
        .ivlen = 12,
        .blksize = 16,
        .taglen = 16,
        .text_name = text_name,
    };
}

}  // namespace

const ssh2_aead_cipher ssh_aes256_gcm = gcm_descriptor("aes256-gcm@openssh.com", 256, "AES-256-GCM");
const ssh2_aead_cipher ssh_aes128_gcm = gcm_descriptor("aes128-gcm@openssh.com", 128, "AES-128-GCM");

namespace {
// nciphers below must equal the number of entries here.
const ssh2_aead_cipher *const gcm_list[] = {&ssh_aes256_gcm, &ssh_aes128_gcm};
}
const ssh2_aead_ciphers ssh2_aesgcm = {.nciphers = 2, .list = gcm_list};
