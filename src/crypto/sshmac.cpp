// The SSH-2 MAC descriptors over HMAC, and the hash descriptors.
#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sshalgs.h"

namespace {

// The memset clears the object's raw bytes, so Ctx has to be a plain struct; a member with a
// constructor or owned storage would be destroyed by it. No key is in place until set_key runs.
template <class Ctx> void *make() {
    Ctx *c = new Ctx;
    std::memset(c, 0, sizeof(*c));
    return c;
}
// The wipe size and the delete both come from Ctx, so p must have been allocated as that same
// type. The null test guards mem_wipe, as delete alone would accept null.
template <class Ctx> void release(void *p) {
    if (!p)
        return;
    mem_wipe(p, sizeof(Ctx));
    delete static_cast<Ctx *>(p);
}

// One HMAC as the packet layer uses it: over the 32-bit big-endian sequence
// number followed by the packet. KeyUsed is how many of the key bytes given
// to set_key go into the HMAC key.
template <class Ctx, class Run, void (*SetKey)(Ctx *, const void *, size_t), void (*Start)(const Ctx *, Run *),
          void (*Add)(Run *, const void *, size_t), void (*Finish)(const Ctx *, Run *, unsigned char *), int Len,
          int KeyUsed>
struct HmacMac {
    // No length is passed, so the caller's key must hold at least KeyUsed bytes. MacSHA1Buggy
    // simply reads the first 16 bytes and ignores the rest.
    static void set_key(void *p, const unsigned char *key) { SetKey(static_cast<Ctx *>(p), key, KeyUsed); }
    // The running hash lives in a local, and the keyed context is only read through const pointers
    // by Start and Finish. One set_key therefore serves any number of packets.
    static void compute(void *p, const unsigned char *blk, int len, unsigned long seq, unsigned char *out) {
        auto *c = static_cast<Ctx *>(p);
        unsigned char s[4];
        // The cast keeps the low 32 bits where unsigned long is wider: 0x100000002 is hashed as 00
        // 00 00 02, which matches the wrapping SSH-2 sequence number.
        put_uint32_be(s, uint32_t(seq));
        Run run;
        Start(c, &run);
        Add(&run, s, 4);
        Add(&run, blk, size_t(len));
        Finish(c, &run, out);  // wipes run
    }
    // The MAC lands directly behind the data, so blk needs room for len + Len bytes. With
    // HMAC-SHA1 and a len of 32 it fills bytes 32 to 51.
    static void generate(void *p, unsigned char *blk, int len, unsigned long seq) { compute(p, blk, len, seq, blk + len); }
    // The comparison is constant time (crypto_equal), so a forger learns
    // nothing from how long a rejection takes.
    static int verify(void *p, unsigned char *blk, int len, unsigned long seq) {
        // Here len leaves out the received MAC, which is expected at blk + len. The right value is
        // computed into a local buffer, so the packet stays unchanged.
        unsigned char mac[Len];
        compute(p, blk, len, seq, mac);
        bool ok = crypto_equal(mac, blk + len, Len);
        // After a rejection this still holds the correct MAC for the refused packet, so it is not
        // left on the stack.
        mem_wipe(mac, sizeof(mac));
        return ok;
    }
};

using MacSHA1 = HmacMac<HMACSHA1Context, SHA1Context, hmac_sha1_set_key, hmac_sha1_start, sha1_add, hmac_sha1_finish,
                        20, 20>;
// Servers with the key-length bug key HMAC-SHA1 with 16 of the 20 bytes.
using MacSHA1Buggy = HmacMac<HMACSHA1Context, SHA1Context, hmac_sha1_set_key, hmac_sha1_start, sha1_add,
                             hmac_sha1_finish, 20, 16>;
using MacMD5 = HmacMac<HMACMD5Context, MD5Context, hmac_md5_set_key, hmac_md5_start, md5_add, hmac_md5_finish, 16, 16>;
using MacSHA256 = HmacMac<HMACSHA256Context, SHA256Context, hmac_sha256_set_key, hmac_sha256_start, sha256_add,
                          hmac_sha256_finish, 32, 32>;
using MacSHA512 = HmacMac<HMACSHA512Context, SHA512Context, hmac_sha512_set_key, hmac_sha512_start, sha512_add,
                          hmac_sha512_finish, 64, 64>;

// What tells one MAC descriptor from another beyond its operations.
struct MacFields {
    const char *name;
    // Both are in bytes. They repeat Len and the key size as run-time values and must agree with
    // the Ops type, because generate writes Len bytes whatever is stated here.
    int len, keylen;
    // Only carried along as a flag: HmacMac computes the same way for either setting, over
    // whatever bytes it is handed.
    bool etm;
    const char *text_name;
};

// Ctx is named separately from Ops because create and free need it. It must be the context type
// Ops casts to; a mismatch would still compile, since void pointers hide it.
template <class Ops, class Ctx> constexpr ssh_mac mac_descriptor(MacFields f) {
    return {
        .create = make<Ctx>,
        .free = release<Ctx>,
        .set_key = Ops::set_key,
        .generate = Ops::generate,
        .verify = Ops::verify,
        .name = f.name,
        .len = f.len,
        .keylen = f.keylen,
        .etm = f.etm,
        .text_name = f.text_name,
    };
}

// Null stands for the context here, and the other none operations ignore that argument.
void *none_create() { return nullptr; }
void none_free(void *) {}
void none_key(void *, const unsigned char *) {}
void none_generate(void *, unsigned char *, int, unsigned long) {}
// With a MAC length of 0 there is nothing to compare, so each packet is accepted.
int none_verify(void *, unsigned char *, int, unsigned long) { return 1; }

// Hash descriptors: one set of operations per hash function.
template <class Ctx, void (*Init)(Ctx *), void (*Add)(Ctx *, const void *, size_t),
          void (*Final)(Ctx *, unsigned char *), int HashLen>
struct HashOps {
    static constexpr int hlen = HashLen;
    // Init sets the starting state, so unlike make this needs no memset first.
    static void *create() {
        auto *c = new Ctx;
        Init(c);
        return c;
    }
    // Duplicates the running state, so the digest of the data so far can be taken from the copy
    // while the original goes on. The copy is a separate allocation and needs its own final or
    // free.
    static void *copy(const void *p) { return new Ctx(*static_cast<const Ctx *>(p)); }
    // The length becomes a size_t, so a negative len would turn into a huge count; callers must
    // pass zero or more.
    static void add(void *p, const void *data, int len) { Add(static_cast<Ctx *>(p), data, size_t(len)); }
    // Ends the context's life as well as the hash: p is dangling afterwards and must not be passed
    // to free. The out buffer must have room for hlen bytes.
    static void final(void *p, unsigned char *out) {
        Final(static_cast<Ctx *>(p), out);  // wipes the context
        delete static_cast<Ctx *>(p);
    }
};

// The free entry is for a context dropped before final, which has not yet been wiped; release does
// both the wipe and the delete.
template <class Ops, class Ctx> constexpr ssh_hash hash_descriptor(const char *text_name) {
    return {
        .create = Ops::create,
        .copy = Ops::copy,
        .add = Ops::add,
        .final = Ops::final,
        .free = release<Ctx>,
        .hlen = Ops::hlen,
        .text_name = text_name,
    };
}

using SHA1Hash = HashOps<SHA1Context, sha1_init, sha1_add, sha1_final, SHA1_LEN>;
using MD5Hash = HashOps<MD5Context, md5_init, md5_add, md5_final, 16>;
using SHA256Hash = HashOps<SHA256Context, sha256_init, sha256_add, sha256_final, SHA256_LEN>;
using SHA384Hash = HashOps<SHA512Context, sha384_init, sha512_add, sha384_final, SHA384_LEN>;
using SHA512Hash = HashOps<SHA512Context, sha512_init, sha512_add, sha512_final, SHA512_LEN>;

}  // namespace

// The len of 20 has to equal the Len argument of MacSHA1, as nothing checks one against the other.
const ssh_mac ssh_hmac_sha1 = mac_descriptor<MacSHA1, HMACSHA1Context>(
    {.name = "hmac-sha1", .len = 20, .keylen = 20, .etm = false, .text_name = "HMAC-SHA1"});
// Shares its name with ssh_hmac_sha1, so only text_name and the operations tell the two apart. The
// keylen stays 20 although set_key uses 16 bytes of it.
const ssh_mac ssh_hmac_sha1_buggy = mac_descriptor<MacSHA1Buggy, HMACSHA1Context>(
    {.name = "hmac-sha1", .len = 20, .keylen = 20, .etm = false, .text_name = "bug-compatible HMAC-SHA1"});
const ssh_mac ssh_hmac_md5 = mac_descriptor<MacMD5, HMACMD5Context>(
    {.name = "hmac-md5", .len = 16, .keylen = 16, .etm = false, .text_name = "HMAC-MD5"});
const ssh_mac ssh_hmac_sha256 = mac_descriptor<MacSHA256, HMACSHA256Context>(
    {.name = "hmac-sha2-256", .len = 32, .keylen = 32, .etm = false, .text_name = "HMAC-SHA-256"});
const ssh_mac ssh_hmac_sha512 = mac_descriptor<MacSHA512, HMACSHA512Context>(
    {.name = "hmac-sha2-512", .len = 64, .keylen = 64, .etm = false, .text_name = "HMAC-SHA-512"});
// Encrypt-then-MAC: the same HMAC, which the packet layer computes over the
// plain length and the ciphertext instead of over the plaintext.
const ssh_mac ssh_hmac_sha256_etm = mac_descriptor<MacSHA256, HMACSHA256Context>({.name = "hmac-sha2-256-etm@openssh.com",
                                                                                 .len = 32,
                                                                                 .keylen = 32,
                                                                                 .etm = true,
                                                                                 .text_name = "HMAC-SHA-256 (encrypt-then-MAC)"});
const ssh_mac ssh_hmac_sha512_etm = mac_descriptor<MacSHA512, HMACSHA512Context>({.name = "hmac-sha2-512-etm@openssh.com",
                                                                                 .len = 64,
                                                                                 .keylen = 64,
                                                                                 .etm = true,
                                                                                 .text_name = "HMAC-SHA-512 (encrypt-then-MAC)"});
// Built on MacSHA1, so the full 20-byte key is used; there is no 16-byte-key form with etm set.
const ssh_mac ssh_hmac_sha1_etm = mac_descriptor<MacSHA1, HMACSHA1Context>({.name = "hmac-sha1-etm@openssh.com",
                                                                           .len = 20,
                                                                           .keylen = 20,
                                                                           .etm = true,
                                                                           .text_name = "HMAC-SHA1 (encrypt-then-MAC)"});
// The operations are real functions rather than null pointers, so this descriptor can be called
// like the others. Its text_name is null, which code that prints it has to allow for.
const ssh_mac ssh_mac_none = {
    .create = none_create,
    .free = none_free,
    .set_key = none_key,
    .generate = none_generate,
    .verify = none_verify,
    .name = "none",
    .len = 0,
    .keylen = 0,
    .etm = false,
    .text_name = nullptr,
};

const ssh_hash ssh_sha1 = hash_descriptor<SHA1Hash, SHA1Context>("SHA-1");
const ssh_hash ssh_md5 = hash_descriptor<MD5Hash, MD5Context>("MD5");
const ssh_hash ssh_sha256 = hash_descriptor<SHA256Hash, SHA256Context>("SHA-256");
// SHA-384 is SHA-512 with other starting values and a shortened output, so it shares SHA512Context
// and sha512_add and differs in init and final.
const ssh_hash ssh_sha384 = hash_descriptor<SHA384Hash, SHA512Context>("SHA-384");
const ssh_hash ssh_sha512 = hash_descriptor<SHA512Hash, SHA512Context>("SHA-512");
