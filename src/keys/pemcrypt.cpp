/*
 * Turns the encrypted body of a PEM private key into plain bytes, given the passphrase. The two
 * entry points differ in where the cipher, IV and salt come from: pem_decrypt_traditional reads
 * them from a header value and derives the key with md5_key, while pkcs8_decrypt reads them from
 * DER and runs PBKDF2. Both look the cipher up in one table, derive as many key bytes as its entry
 * asks for, and finish in decrypt_and_unpad, where the padding is the one test of the passphrase.
 */
#include "keys/pemcrypt.h"

#include <cstring>
#include <string>

#include "base/misc.h"
#include "crypto/md5.h"
#include "crypto/pbkdf2.h"
#include "crypto/sshaes.h"
#include "crypto/sshdes.h"
#include "keys/der.h"
#include "keys/secretbuf.h"

namespace {

using namespace std::string_view_literals;

// Works in place. keylen is in bytes, and len must be a multiple of 16, which decrypt_and_unpad
// checks before it calls through the table.
void aes_cbc(const uint8_t *key, int keylen, const uint8_t *iv, uint8_t *data, size_t len) {
    AESContext *c = aes_make_context();
    aes_setup(c, 16, key, keylen);
    aes_set_iv(c, iv);
    aes_decrypt_cbc(c, data, int(len));
    aes_free_context(c);
}
void aes128(const uint8_t *k, const uint8_t *iv, uint8_t *d, size_t n) { aes_cbc(k, 16, iv, d, n); }
void aes192(const uint8_t *k, const uint8_t *iv, uint8_t *d, size_t n) { aes_cbc(k, 24, iv, d, n); }
void aes256(const uint8_t *k, const uint8_t *iv, uint8_t *d, size_t n) { aes_cbc(k, 32, iv, d, n); }
// The 24 key bytes are three DES keys, at offsets 0, 8 and 16. The IV goes into the first context
// alone, and the contexts are wiped because they hold key schedules on the stack.
void des3(const uint8_t *k, const uint8_t *iv, uint8_t *d, size_t n) {
    DESContext c[3];
    for (int i = 0; i < 3; i++)
        des_set_key(&c[i], k + 8 * i);
    des_set_iv(&c[0], iv);
    des3_cbc_decrypt(c, d, int(n));
    mem_wipe(c, sizeof(c));
}
void des1(const uint8_t *k, const uint8_t *iv, uint8_t *d, size_t n) {
    DESContext c;
    des_set_key(&c, k);
    des_set_iv(&c, iv);
    des_cbc_decrypt(&c, d, int(n));
    mem_wipe(&c, sizeof(c));
}

// A CBC cipher by its DEK-Info name and its object identifier (the DER
// content bytes).
struct CbcCipher {
    std::string_view dek_name, oid;
    // Both in bytes. The callers' buffers rest on keylen being at most 32 and block at most 16,
    // and md5_key takes 8 salt bytes from an IV of one block, so block may not be under 8. A new
    // table entry must keep to this.
    size_t keylen, block;
    void (*decrypt)(const uint8_t *key, const uint8_t *iv, uint8_t *data, size_t len);
};
// Each keylen has to agree with the length its decrypt wrapper reads: aes192 takes 24 bytes from
// the key whatever the entry says.
const CbcCipher CBC_CIPHERS[] = {
    {.dek_name = "AES-128-CBC", .oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x02"sv, .keylen = 16, .block = 16,
     .decrypt = aes128},
    {.dek_name = "AES-192-CBC", .oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x16"sv, .keylen = 24, .block = 16,
     .decrypt = aes192},
    {.dek_name = "AES-256-CBC", .oid = "\x60\x86\x48\x01\x65\x03\x04\x01\x2a"sv, .keylen = 32, .block = 16,
     .decrypt = aes256},
    {.dek_name = "DES-EDE3-CBC", .oid = "\x2a\x86\x48\x86\xf7\x0d\x03\x07"sv, .keylen = 24, .block = 8,
     .decrypt = des3},
    {.dek_name = "DES-CBC", .oid = "\x2b\x0e\x03\x02\x07"sv, .keylen = 8, .block = 8, .decrypt = des1},
};

// The match is exact, case included; null makes the caller answer Unsupported.
const CbcCipher *cipher_by_dek_name(std::string_view name) {
    for (const CbcCipher &c : CBC_CIPHERS)
        if (name == c.dek_name)
            return &c;
    return nullptr;
}
const CbcCipher *cipher_by_oid(std::string_view oid) {
    for (const CbcCipher &c : CBC_CIPHERS)
        if (oid == c.oid)
            return &c;
    return nullptr;
}

// Decrypts data in place and takes the padding off: its last byte n (1 to
// the block size) and n bytes of that value. The padding is checked over
// the whole last block without an early exit.
PemDecrypt decrypt_and_unpad(const CbcCipher &c, const uint8_t *key, const uint8_t *iv, SecretBytes &data) {
    // CBC works on whole blocks, and padding is added even to a text that fills its last block, so
    // empty or uneven data cannot be right. Past this point data is overwritten, so after
    // WrongPassphrase the caller needs a fresh copy of the ciphertext to try again.
    if (data.empty() || data.size() % c.block != 0)
        return PemDecrypt::Malformed;
    c.decrypt(key, iv, data.data(), data.size());
    size_t pad = data.back();
    unsigned bad = unsigned(pad == 0) | unsigned(pad > c.block);
    size_t last = data.size() - c.block;
    for (size_t i = 0; i < c.block; i++) {
        // With 16-byte blocks and pad 5, i from 11 to 15 must hold 5. A pad above the block size
        // wraps the subtraction to a huge number and marks no byte, but bad is already set for it.
        unsigned in_pad = unsigned(i >= c.block - pad);
        bad |= in_pad & unsigned(data[last + i] != pad);
    }
    // Roughly one wrong key in 256 leaves a final byte of 1 and gets through, so Ok does not prove
    // the passphrase; pem_key_parse also looks at whether the result parses.
    if (bad)
        return PemDecrypt::WrongPassphrase;
    // Shrinking a vector leaves the old bytes in its buffer, so the tail is cleared first.
    mem_wipe(data.data() + data.size() - pad, pad);
    data.resize(data.size() - pad);
    return PemDecrypt::Ok;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// EVP_BytesToKey with MD5 and one round: D1 = MD5(pass || salt), Dn =
// MD5(Dn-1 || pass || salt), as many as the key needs.
void md5_key(std::string_view passphrase, const uint8_t salt[8], uint8_t *key, size_t keylen) {
    uint8_t digest[MD5_LEN];
    // A 24-byte key takes two rounds: 16 bytes of the first digest, then 8 of the second. An
    // 8-byte key uses half of one digest.
    for (size_t done = 0; done < keylen; done += MD5_LEN) {
        MD5Context m;
        md5_init(&m);
        // The first round has no earlier digest to chain in.
        if (done)
            md5_add(&m, digest, MD5_LEN);
        md5_add(&m, passphrase.data(), passphrase.size());
        md5_add(&m, salt, 8);
        md5_final(&m, digest);
        size_t n = keylen - done < MD5_LEN ? keylen - done : MD5_LEN;
        std::memcpy(key + done, digest, n);
    }
    mem_wipe(digest, sizeof(digest));
}

// OIDs of PBES2, its key derivation and the PRFs.
constexpr std::string_view OID_PBES2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d"sv;
constexpr std::string_view OID_PBKDF2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c"sv;
struct PrfOid {
    std::string_view oid;
    Pbkdf2Prf prf;
};
const PrfOid PRFS[] = {
    {.oid = "\x2a\x86\x48\x86\xf7\x0d\x02\x07"sv, .prf = Pbkdf2Prf::HmacSha1},
    {.oid = "\x2a\x86\x48\x86\xf7\x0d\x02\x09"sv, .prf = Pbkdf2Prf::HmacSha256},
    {.oid = "\x2a\x86\x48\x86\xf7\x0d\x02\x0b"sv, .prf = Pbkdf2Prf::HmacSha512},
};

}  // namespace

// On Ok data has lost its padding. Errors in dek_info are found before data is touched.
PemDecrypt pem_decrypt_traditional(std::string_view dek_info, std::string_view passphrase, SecretBytes &data) {
    size_t comma = dek_info.find(',');
    if (comma == std::string_view::npos)
        return PemDecrypt::Malformed;
    const CbcCipher *c = cipher_by_dek_name(dek_info.substr(0, comma));
    if (!c)
        return PemDecrypt::Unsupported;
    std::string_view hex = dek_info.substr(comma + 1);
    // Two hex digits a byte: AES needs exactly 32 digits after the comma, DES and triple DES 16.
    // This also keeps the loop below inside hex and iv.
    if (hex.size() != 2 * c->block)
        return PemDecrypt::Malformed;
    uint8_t iv[16];
    for (size_t i = 0; i < c->block; i++) {
        int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return PemDecrypt::Malformed;
        iv[i] = uint8_t(hi << 4 | lo);
    }
    uint8_t key[32];
    // The IV doubles as the salt; md5_key reads its first 8 bytes, also when the IV has 16.
    md5_key(passphrase, iv, key, c->keylen);
    PemDecrypt result = decrypt_and_unpad(*c, key, iv, data);
    mem_wipe(key, sizeof(key));
    return result;
}

// der must not be a view of *plain: the salt, IV and ciphertext stay views into der while *plain
// is cleared and filled.
PemDecrypt pkcs8_decrypt(std::string_view der, std::string_view passphrase, SecretBytes *plain,
                         uint32_t max_iterations) {
    DerReader outer(der);
    DerReader info(outer.element(DER_SEQUENCE));
    DerReader alg(info.element(DER_SEQUENCE));
    std::string_view ciphertext = info.element(DER_OCTET_STRING);
    std::string_view scheme = alg.element(DER_OID);
    // alg is not yet at its end, since the scheme's parameters follow. They are left unread until
    // the scheme is known, so another scheme comes out as Unsupported and not Malformed.
    if (!outer.ok() || !outer.at_end() || !info.ok() || !info.at_end() || !alg.ok())
        return PemDecrypt::Malformed;
    if (scheme != OID_PBES2)
        return PemDecrypt::Unsupported;

    DerReader params(alg.element(DER_SEQUENCE));
    DerReader kdf(params.element(DER_SEQUENCE));
    DerReader enc(params.element(DER_SEQUENCE));
    std::string_view kdf_oid = kdf.element(DER_OID);
    DerReader kdf_params(kdf.element(DER_SEQUENCE));
    std::string_view enc_oid = enc.element(DER_OID);
    std::string_view iv = enc.element(DER_OCTET_STRING);
    if (!alg.ok() || !alg.at_end() || !params.ok() || !params.at_end() || !kdf.ok() || !kdf.at_end() ||
        !enc.ok() || !enc.at_end())
        return PemDecrypt::Malformed;
    if (kdf_oid != OID_PBKDF2)
        return PemDecrypt::Unsupported;
    const CbcCipher *c = cipher_by_oid(enc_oid);
    if (!c)
        return PemDecrypt::Unsupported;
    // The cipher reads a full block from this pointer, so a shorter IV would be read past its end.
    if (iv.size() != c->block)
        return PemDecrypt::Malformed;

    std::string_view salt = kdf_params.element(DER_OCTET_STRING);
    uint32_t iterations = kdf_params.small_integer();
    bool present;
    kdf_params.optional(DER_INTEGER, &present);  // the key length, which the cipher fixes
    // HMAC-SHA-1 is the standard's default, used when the file names no PRF.
    Pbkdf2Prf prf = Pbkdf2Prf::HmacSha1;
    std::string_view prf_alg = kdf_params.optional(DER_SEQUENCE, &present);
    if (present) {
        DerReader p(prf_alg);
        std::string_view oid = p.element(DER_OID);
        bool null_present;
        p.optional(DER_NULL, &null_present);
        const PrfOid *found = nullptr;
        for (const PrfOid &f : PRFS)
            if (oid == f.oid)
                found = &f;
        // Checked ahead of found, so that a broken PRF field is Malformed and only a well-formed
        // unknown one is Unsupported.
        if (!p.ok() || !p.at_end())
            return PemDecrypt::Malformed;
        if (!found)
            return PemDecrypt::Unsupported;
        prf = found->prf;
    }
    // The count comes from the file and sets how long pbkdf2 runs, so it is bounded before the
    // call.
    if (!kdf_params.ok() || !kdf_params.at_end() || iterations == 0 || iterations > max_iterations)
        return PemDecrypt::Malformed;

    uint8_t key[32];
    pbkdf2(prf, passphrase.data(), passphrase.size(), reinterpret_cast<const uint8_t *>(salt.data()), salt.size(),
           iterations, key, c->keylen);
    // Decryption is in place, so the ciphertext is copied out of der, which stays as it was.
    plain->clear();
    secret_append(*plain, ciphertext);
    PemDecrypt result = decrypt_and_unpad(*c, key, reinterpret_cast<const uint8_t *>(iv.data()), *plain);
    mem_wipe(key, sizeof(key));
    return result;
}
