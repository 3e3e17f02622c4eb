// The SSH-2 MAC descriptors over HMAC, and the hash descriptors.
#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "crypto/sshalgs.h"

namespace {

template <class Ctx> void *make() {
    Ctx *c = new Ctx;
    std::memset(c, 0, sizeof(*c));
    return c;
}
template <class Ctx> void release(void *p) {
    if (!p)
        return;
    mem_wipe(p, sizeof(Ctx));
    delete static_cast<Ctx *>(p);
}

void seq_bytes(unsigned char *out, unsigned long seq) { put_uint32_be(out, uint32_t(seq)); }

void sha1_key20(void *p, const unsigned char *key) { hmac_sha1_set_key(static_cast<HMACSHA1Context *>(p), key, 20); }
// Servers with the key-length bug key HMAC-SHA1 with 16 of the 20 bytes.
void sha1_key16(void *p, const unsigned char *key) { hmac_sha1_set_key(static_cast<HMACSHA1Context *>(p), key, 16); }
void md5_key16(void *p, const unsigned char *key) { hmac_md5_set_key(static_cast<HMACMD5Context *>(p), key, 16); }

void sha1_compute(void *p, const unsigned char *blk, int len, unsigned long seq, unsigned char *out) {
    auto *c = static_cast<HMACSHA1Context *>(p);
    unsigned char s[4];
    seq_bytes(s, seq);
    SHA1Context run;
    hmac_sha1_start(c, &run);
    sha1_add(&run, s, 4);
    sha1_add(&run, blk, size_t(len));
    hmac_sha1_finish(c, &run, out);
}
void md5_compute(void *p, const unsigned char *blk, int len, unsigned long seq, unsigned char *out) {
    auto *c = static_cast<HMACMD5Context *>(p);
    unsigned char s[4];
    seq_bytes(s, seq);
    MD5Context run;
    hmac_md5_start(c, &run);
    md5_add(&run, s, 4);
    md5_add(&run, blk, size_t(len));
    hmac_md5_finish(c, &run, out);
}

void sha1_generate(void *p, unsigned char *blk, int len, unsigned long seq) { sha1_compute(p, blk, len, seq, blk + len); }
void md5_generate(void *p, unsigned char *blk, int len, unsigned long seq) { md5_compute(p, blk, len, seq, blk + len); }

int sha1_verify(void *p, unsigned char *blk, int len, unsigned long seq) {
    unsigned char mac[20];
    sha1_compute(p, blk, len, seq, mac);
    bool ok = crypto_equal(mac, blk + len, 20);
    mem_wipe(mac, sizeof(mac));
    return ok;
}
int md5_verify(void *p, unsigned char *blk, int len, unsigned long seq) {
    unsigned char mac[16];
    md5_compute(p, blk, len, seq, mac);
    bool ok = crypto_equal(mac, blk + len, 16);
    mem_wipe(mac, sizeof(mac));
    return ok;
}

void *none_create() { return nullptr; }
void none_free(void *) {}
void none_key(void *, const unsigned char *) {}
void none_generate(void *, unsigned char *, int, unsigned long) {}
int none_verify(void *, unsigned char *, int, unsigned long) { return 1; }

// Hash descriptors.
template <class Ctx> void *hash_copy(const void *p) {
    Ctx *c = new Ctx;
    *c = *static_cast<const Ctx *>(p);
    return c;
}
void *sha1_create() {
    auto *c = new SHA1Context;
    sha1_init(c);
    return c;
}
void sha1_hash_add(void *p, const void *data, int len) { sha1_add(static_cast<SHA1Context *>(p), data, size_t(len)); }
void sha1_hash_final(void *p, unsigned char *out) {
    sha1_final(static_cast<SHA1Context *>(p), out);
    delete static_cast<SHA1Context *>(p);
}
void *md5_create() {
    auto *c = new MD5Context;
    md5_init(c);
    return c;
}
void md5_hash_add(void *p, const void *data, int len) { md5_add(static_cast<MD5Context *>(p), data, size_t(len)); }
void md5_hash_final(void *p, unsigned char *out) {
    md5_final(static_cast<MD5Context *>(p), out);
    delete static_cast<MD5Context *>(p);
}

}  // namespace

const ssh_mac ssh_hmac_sha1 = {make<HMACSHA1Context>, release<HMACSHA1Context>, sha1_key20, sha1_generate,
                               sha1_verify, "hmac-sha1", 20, "HMAC-SHA1"};
const ssh_mac ssh_hmac_sha1_buggy = {make<HMACSHA1Context>, release<HMACSHA1Context>, sha1_key16, sha1_generate,
                                     sha1_verify, "hmac-sha1", 20, "bug-compatible HMAC-SHA1"};
const ssh_mac ssh_hmac_md5 = {make<HMACMD5Context>, release<HMACMD5Context>, md5_key16, md5_generate,
                              md5_verify, "hmac-md5", 16, "HMAC-MD5"};
const ssh_mac ssh_mac_none = {none_create, none_free, none_key, none_generate, none_verify, "none", 0, nullptr};

const ssh_hash ssh_sha1 = {sha1_create, hash_copy<SHA1Context>, sha1_hash_add, sha1_hash_final,
                           release<SHA1Context>, 20, "SHA-1"};
const ssh_hash ssh_md5 = {md5_create, hash_copy<MD5Context>, md5_hash_add, md5_hash_final, release<MD5Context>, 16,
                          "MD5"};
