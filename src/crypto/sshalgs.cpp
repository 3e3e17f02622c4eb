// The negotiation lists and the lookups over the descriptors.
#include "crypto/sshalgs.h"

#include <cstring>
#include <initializer_list>

// Arranges pointers to shared descriptors into negotiation lists and finds single descriptors by
// linear search or by number. Names are compared exactly, including case, and have to be valid
// strings. A failed lookup gives null, which the caller has to check before using the result. The
// results point to constant objects, so nobody frees them.
const ssh_kex ssh_diffiehellman_gex = {"diffie-hellman-group-exchange-sha1"};
const ssh_kex ssh_diffiehellman_group1 = {"diffie-hellman-group1-sha1"};

const ssh_kex *const kex_list[KEX_LIST_LEN] = {&ssh_diffiehellman_gex, &ssh_diffiehellman_group1};
const ssh_signkey *const hostkey_list[HOSTKEY_LIST_LEN] = {&ssh_rsa, &ssh_dss};
// The array has to hold exactly SIGNKEY_COUNT entries: a missing one would become a null pointer,
// which ssh_signkey_by_name would dereference.
const ssh_signkey *const signkey_all[SIGNKEY_COUNT] = {
    &ssh_rsa,     &ssh_dss,           &ssh_rsa_sha256,    &ssh_rsa_sha512,
    &ssh_ed25519, &ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521,
};
const ssh_mac *const mac_list[MAC_LIST_LEN] = {&ssh_hmac_sha1, &ssh_hmac_md5, &ssh_mac_none};
// Differs from mac_list only in its first entry, the HMAC-SHA1 variant with the short key.
const ssh_mac *const buggymac_list[MAC_LIST_LEN] = {&ssh_hmac_sha1_buggy, &ssh_hmac_md5, &ssh_mac_none};

const ssh2_ciphers *ssh2_cipher_family(int code) {
    switch (code) {
    case CIPHER_3DES:
        return &ssh2_3des;
    case CIPHER_BLOWFISH:
        return &ssh2_blowfish;
    case CIPHER_AES:
        return &ssh2_aes;
    case CIPHER_DES:
        return &ssh2_des;
    default:
        return nullptr;
    }
}

const ssh2_cipher *ssh2_cipher_by_name(const char *name) {
    // Goes through the families by code. Codes without a family give null, which the inner loop's
    // condition skips.
    for (int code = 1; code < CIPHER_MAX; code++) {
        const ssh2_ciphers *f = ssh2_cipher_family(code);
        for (int i = 0; f && i < f->nciphers; i++)
            if (std::strcmp(f->list[i]->name, name) == 0)
                return f->list[i];
    }
    return nullptr;
}

const ssh_signkey *ssh_signkey_by_name(const char *name) {
    for (auto *k : signkey_all)
        if (std::strcmp(k->name, name) == 0)
            return k;
    return nullptr;
}

const ssh_signkey *ssh_signkey_for_signature(const ssh_signkey *key_alg, const char *sig_name) {
    const ssh_signkey *k = ssh_signkey_by_name(sig_name);
    // Equal blob names mean the two algorithms share a key format. An ssh_rsa key with
    // "rsa-sha2-512" matches, since both use "ssh-rsa"; with "ssh-ed25519" the result is null.
    return k && std::strcmp(k->blob_name, key_alg->blob_name) == 0 ? k : nullptr;
}

const ssh_mac *ssh_mac_by_name(const char *name) {
    // Every MAC once by name; the short-keyed HMAC-SHA1 is reached only
    // through its own negotiation list.
    static const ssh_mac *const all[] = {&ssh_hmac_sha256_etm, &ssh_hmac_sha512_etm, &ssh_hmac_sha1_etm,
                                         &ssh_hmac_sha256,     &ssh_hmac_sha512,     &ssh_hmac_sha1,
                                         &ssh_hmac_md5,        &ssh_mac_none};
    for (auto *m : all)
        if (std::strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

const ssh2_aead_cipher *ssh2_aead_by_name(const char *name) {
    // AEAD ciphers have their own descriptor type, so ssh2_cipher_by_name doesn't find them and
    // they need this separate search.
    for (const ssh2_aead_ciphers *f : {&ssh2_chacha20, &ssh2_aesgcm})
        for (int i = 0; i < f->nciphers; i++)
            if (std::strcmp(f->list[i]->name, name) == 0)
                return f->list[i];
    return nullptr;
}

const ssh_cipher *ssh1_cipher_by_number(int type) {
    // These are the cipher numbers of the SSH-1 protocol itself, not the codes that
    // ssh2_cipher_family takes.
    switch (type) {
    case 2:
        return &ssh1_des;
    case 3:
        return &ssh1_3des;
    case 6:
        return &ssh1_blowfish;
    default:
        return nullptr;
    }
}
