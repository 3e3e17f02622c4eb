// Algorithm descriptors: constant tables of operations that the SSH layers
// drive without knowing the algorithm behind them. Every operation that
// works on per-use state takes that state (made by the descriptor's create)
// first. All descriptors are immutable and shared.
#pragma once

#include <string>

#include "config/config.h"
#include "crypto/sshzlib.h"

// SSH-1 cipher: one context serves both directions, each with its own chain.
struct ssh_cipher {
    void *(*create)();
    void (*free)(void *ctx);
    // Takes the 32-byte SSH-1 session key; every chain starts at zero.
    void (*set_session_key)(void *ctx, const unsigned char *key);
    // Whole blocks, in place.
    void (*encrypt)(void *ctx, unsigned char *blk, int len);
    void (*decrypt)(void *ctx, unsigned char *blk, int len);
    int blksize;
    const char *text_name;
};

// SSH-2 cipher: one context per direction; calls continue one CBC chain, or
// for a CTR cipher one counter (the IV is the first counter block, and
// encrypt and decrypt are the same keystream XOR).
struct ssh2_cipher {
    void *(*create)();
    void (*free)(void *ctx);
    void (*set_iv)(void *ctx, const unsigned char *iv);    // one block
    void (*set_key)(void *ctx, const unsigned char *key);  // keylen / 8 bytes
    void (*encrypt)(void *ctx, unsigned char *blk, int len);
    void (*decrypt)(void *ctx, unsigned char *blk, int len);
    const char *name;
    int blksize;  // bytes
    int keylen;   // bits
    const char *text_name;
};

// The members of one cipher family, in preference order.
struct ssh2_ciphers {
    int nciphers;
    const ssh2_cipher *const *list;
};

// SSH-2 MAC. generate and verify cover the 32-bit big-endian sequence
// number followed by the len bytes of blk; the MAC sits directly after them.
// An encrypt-then-MAC member (etm) has the same operations; the packet layer
// then passes the plain 4-byte length followed by the ciphertext as blk, and
// encrypts only the bytes after the length. verify compares in constant time.
struct ssh_mac {
    void *(*create)();  // null for "none"
    void (*free)(void *ctx);
    void (*set_key)(void *ctx, const unsigned char *key);  // keylen bytes
    void (*generate)(void *ctx, unsigned char *blk, int len, unsigned long seq);
    int (*verify)(void *ctx, unsigned char *blk, int len, unsigned long seq);  // 1 when good
    const char *name;
    int len;     // MAC bytes after the packet
    int keylen;  // key bytes the key exchange derives for set_key
    bool etm;    // encrypt-then-MAC: computed over the ciphertext
    const char *text_name;  // null for "none"
};

// SSH-2 authenticated cipher (AEAD), which replaces both the cipher and the
// MAC of a direction. One context per direction. A packet is handled in
// place as [4-byte length | payload] followed by taglen bytes of tag, len
// counting the length field and the payload but not the tag; seq is the
// packet's sequence number.
//  - set_key takes keylen / 8 bytes; set_iv takes ivlen bytes (GCM's
//    12-byte nonce: a 4-byte fixed part and an 8-byte invocation counter;
//    nothing for chacha20-poly1305, whose nonce is the sequence number).
//  - decrypt_length gives the plain length field of an incoming packet from
//    its first four bytes, so that the reader knows how much to wait for
//    (GCM sends it in the clear; chacha20-poly1305 encrypts it on its own key).
//  - seal encrypts the packet (the length field too where the algorithm
//    does) and writes the tag after it.
//  - open checks the tag in constant time and only then decrypts; on a bad
//    tag it returns false and leaves the packet as it was. The length field
//    stays as received (decrypt_length gives its plain form).
// GCM's invocation counter goes up by one after every seal and open.
// len is at least 4; the payload need not be whole blocks, blksize is only
// the unit the packet layer pads it to.
struct ssh2_aead_cipher {
    void *(*create)();
    void (*free)(void *ctx);  // wipes the keys
    void (*set_key)(void *ctx, const unsigned char *key);
    void (*set_iv)(void *ctx, const unsigned char *iv);
    void (*decrypt_length)(void *ctx, unsigned long seq, const unsigned char *in4, unsigned char *out4);
    void (*seal)(void *ctx, unsigned long seq, unsigned char *packet, int len);
    bool (*open)(void *ctx, unsigned long seq, unsigned char *packet, int len);
    const char *name;
    int keylen;   // bits
    int ivlen;    // bytes
    int blksize;  // bytes: the unit the payload is padded to
    int taglen;   // bytes after the packet
    const char *text_name;
};

// The members of one AEAD family, in preference order.
struct ssh2_aead_ciphers {
    int nciphers;
    const ssh2_aead_cipher *const *list;
};

// A hash behind a table, for code that is given a hash to use.
struct ssh_hash {
    void *(*create)();
    void *(*copy)(const void *ctx);
    void (*add)(void *ctx, const void *data, int len);
    // Writes hlen bytes and releases the context.
    void (*final)(void *ctx, unsigned char *out);
    void (*free)(void *ctx);
    int hlen;
    const char *text_name;
};

// A public-key algorithm for host keys and user signatures. Byte strings
// (blobs, signatures) travel as std::string; texts as std::string too.
// Private blobs hold secrets: callers wipe them (mem_wipe) when done.
//
// RSA with SHA-2 signatures (RFC 8332) is two more descriptors,
// ssh_rsa_sha256 and ssh_rsa_sha512 ("rsa-sha2-256", "rsa-sha2-512"): they
// share the RSA key code and key objects with ssh_rsa, read and write the
// same "ssh-rsa" public blob (blob_name), keep the same cache type "rsa2",
// and differ only in the signature: its name and hash (PKCS #1 v1.5 with
// the SHA-256 or SHA-512 DigestInfo). A key made by any of the three may be
// used with the others, so the host-key layer negotiates "rsa-sha2-512"
// and gets its descriptor from ssh_signkey_by_name, and user
// authentication signs a key loaded through ssh_rsa with the descriptor
// ssh_signkey_for_signature gives for the name the server accepts.
struct ssh_signkey {
    // 1: a public key from an SSH-2 public blob; null when malformed or of another type.
    void *(*new_key)(const unsigned char *blob, int len);
    // 2
    void (*free_key)(void *key);
    // 3: the host-key cache text.
    std::string (*format_key)(void *key);
    // 4, 5
    std::string (*public_blob)(void *key);
    std::string (*private_blob)(void *key);
    // 6: a full key from the two blobs; null when malformed or inconsistent.
    void *(*create_key)(const unsigned char *pub, int publen, const unsigned char *priv, int privlen);
    // 7: a full key in the agent's field order (the fields after the key
    // type); *blob and *len are advanced.
    void *(*create_key_agent)(const unsigned char **blob, int *len);
    // 8: writes the agent form when it fits in len bytes; returns the length needed.
    int (*write_agent)(void *key, unsigned char *blob, int len);
    // 9: key size in bits of the key in a public blob (-1 when malformed).
    int (*key_bits)(const unsigned char *blob, int len);
    // 10
    std::string (*fingerprint)(void *key);
    // 11: 1 when sig is a good signature of data.
    int (*verify)(void *key, const unsigned char *sig, int siglen, const unsigned char *data, int datalen);
    // 12: the signature blob.
    std::string (*sign)(void *key, const unsigned char *data, int datalen);
    const char *name;       // the algorithm's name, which signatures carry: "ssh-rsa", "rsa-sha2-512", ...
    const char *keytype;    // host-key cache type: "rsa2", "dss", "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    const char *blob_name;  // the key type in public blobs: name, but "ssh-rsa" for the RSA SHA-2 variants
};

// Compression. The instances ("zlib", "zlib@openssh.com", "none") live with
// the compressor. compress and decompress append their output to *out.
struct ssh_compress {
    const char *name;
    void *(*compress_init)();
    void (*compress_cleanup)(void *ctx);
    int (*compress)(void *ctx, const unsigned char *in, int len, std::string *out);  // nonzero when output
    void *(*decompress_init)();
    void (*decompress_cleanup)(void *ctx);
    // More than max_out bytes of output from this packet give too_large;
    // on anything but ok, *out is left as it was.
    DecompressStatus (*decompress)(void *ctx, const unsigned char *in, int len, std::string *out, size_t max_out);
    // Sends the next packet uncompressed; returns the bytes that costs.
    int (*disable_compression)(void *ctx);
    const char *text_name;  // null for "none"
    // OpenSSH's form: the same stream, started only once the user is authenticated.
    bool delayed;
};

// Key exchange: the name for negotiation; the procedure is the SSH layer's.
struct ssh_kex {
    const char *name;
};

// The instances.
extern const ssh_cipher ssh1_3des, ssh1_des, ssh1_blowfish;
extern const ssh2_cipher ssh_aes256_ctr, ssh_aes192_ctr, ssh_aes128_ctr;
extern const ssh2_cipher ssh_aes256, ssh_rijndael256, ssh_rijndael_lysator, ssh_aes192, ssh_rijndael192,
    ssh_aes128, ssh_rijndael128, ssh_blowfish_cbc, ssh_3des_cbc, ssh_des_cbc;
extern const ssh2_ciphers ssh2_aes, ssh2_blowfish, ssh2_3des, ssh2_des;
extern const ssh2_aead_cipher ssh_chacha20_poly1305, ssh_aes256_gcm, ssh_aes128_gcm;
extern const ssh2_aead_ciphers ssh2_chacha20, ssh2_aesgcm;
extern const ssh_mac ssh_hmac_sha1, ssh_hmac_sha1_buggy, ssh_hmac_md5, ssh_mac_none, ssh_hmac_sha256, ssh_hmac_sha512,
    ssh_hmac_sha256_etm, ssh_hmac_sha512_etm, ssh_hmac_sha1_etm;
extern const ssh_hash ssh_sha1, ssh_md5, ssh_sha256, ssh_sha384, ssh_sha512;
extern const ssh_signkey ssh_rsa, ssh_dss, ssh_rsa_sha256, ssh_rsa_sha512, ssh_ed25519, ssh_ecdsa_nistp256,
    ssh_ecdsa_nistp384, ssh_ecdsa_nistp521;
// Every signing key, for lookups by name.
inline constexpr int SIGNKEY_COUNT = 8;
extern const ssh_signkey *const signkey_all[SIGNKEY_COUNT];
extern const ssh_kex ssh_diffiehellman_gex, ssh_diffiehellman_group1;
extern const ssh_compress ssh_zlib, ssh_zlib_openssh, ssh_comp_none;

// Negotiation lists, in preference order.
inline constexpr int KEX_LIST_LEN = 2, HOSTKEY_LIST_LEN = 2, MAC_LIST_LEN = 3;
extern const ssh_kex *const kex_list[KEX_LIST_LEN];
extern const ssh_signkey *const hostkey_list[HOSTKEY_LIST_LEN];
extern const ssh_mac *const mac_list[MAC_LIST_LEN];
// For servers that key HMAC-SHA1 with only 16 bytes.
extern const ssh_mac *const buggymac_list[MAC_LIST_LEN];

// The SSH-2 family of a CipherList code (CIPHER_AES and so on); null for
// CIPHER_WARN and unknown codes.
const ssh2_ciphers *ssh2_cipher_family(int code);
// The SSH-2 cipher of a protocol name, the signing key of an algorithm
// name ("ssh-rsa", "rsa-sha2-512", "ssh-ed25519", ...), a MAC of a protocol
// name (the standard HMAC-SHA1 for "hmac-sha1"); null when unknown.
const ssh2_cipher *ssh2_cipher_by_name(const char *name);
const ssh_signkey *ssh_signkey_by_name(const char *name);
// The descriptor that makes signatures named sig_name with keys of
// key_alg (whose key objects it shares): key_alg itself for its own name,
// the RSA SHA-2 variants for ssh_rsa keys; null when they do not fit.
const ssh_signkey *ssh_signkey_for_signature(const ssh_signkey *key_alg, const char *sig_name);
const ssh_mac *ssh_mac_by_name(const char *name);
// The authenticated cipher of a protocol name; null when unknown.
const ssh2_aead_cipher *ssh2_aead_by_name(const char *name);
// The SSH-1 cipher of an SSH-1 cipher number (2 DES, 3 triple DES, 6 Blowfish).
const ssh_cipher *ssh1_cipher_by_number(int type);
