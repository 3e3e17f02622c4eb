#include "keys/keyformat2.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "crypto/sshaes.h"
#include "keys/secretbuf.h"

namespace {

// The label that keys the MAC of version 2 files (with the passphrase
// after it when the file is encrypted). Fixed: changing it breaks every file.
constexpr std::string_view MAC_LABEL = "ravok-private-key-file-mac-key";
static_assert(MAC_LABEL.size() == 30);

void no_cipher(std::string_view, uint8_t *, size_t) {}

// The AES-256 key: the first 32 bytes of SHA-1(0,0,0,0, passphrase) followed
// by SHA-1(0,0,0,1, passphrase).
void aes256_key(std::string_view passphrase, uint8_t key[32]) {
    uint8_t digest[40];
    for (uint8_t i = 0; i < 2; i++) {
        const uint8_t counter[4] = {0, 0, 0, i};
        SHA1Context s;
        sha1_init(&s);
        sha1_add(&s, counter, 4);
        sha1_add(&s, passphrase.data(), passphrase.size());
        sha1_final(&s, digest + 20 * i);
    }
    std::memcpy(key, digest, 32);
    mem_wipe(digest, sizeof(digest));
}

void aes256_encrypt(std::string_view passphrase, uint8_t *data, size_t len) {
    uint8_t key[32];
    aes256_key(passphrase, key);
    aes256_cbc_encrypt_zero_iv(key, data, int(len));
    mem_wipe(key, sizeof(key));
}

void aes256_decrypt(std::string_view passphrase, uint8_t *data, size_t len) {
    uint8_t key[32];
    aes256_key(passphrase, key);
    aes256_cbc_decrypt_zero_iv(key, data, int(len));
    mem_wipe(key, sizeof(key));
}

const KeyFileCipher CIPHERS[] = {
    {.name = "none", .block = 1, .encrypt = no_cipher, .decrypt = no_cipher},
    {.name = "aes256-cbc", .block = 16, .encrypt = aes256_encrypt, .decrypt = aes256_decrypt},
};

// Constant time: masks from the character's ranges instead of a table or
// branches (the characters are the private key in an unencrypted file).
// A range test (lo <= c <= hi) is the sign of (lo-1-c) & (c-hi-1); for
// c in 0..255 both stay above -256, so the shift yields 0 or -1.
int base64_value(int c) {
    int v = -1;
    v += (((64 - c) & (c - 91)) >> 8) & (c - 64);   // 'A'..'Z' -> 0..25
    v += (((96 - c) & (c - 123)) >> 8) & (c - 70);  // 'a'..'z' -> 26..51
    v += (((47 - c) & (c - 58)) >> 8) & (c + 5);    // '0'..'9' -> 52..61
    v += (((42 - c) & (c - 44)) >> 8) & 63;         // '+' -> 62
    v += (((46 - c) & (c - 48)) >> 8) & 64;         // '/' -> 63
    return v;
}

char base64_char(int v) {
    int c = v + 'A';
    c += ((25 - v) >> 8) & 6;    // 26.. -> 'a'..
    c -= ((51 - v) >> 8) & 75;   // 52.. -> '0'..
    c -= ((61 - v) >> 8) & 15;   // 62 -> '+'
    c += ((62 - v) >> 8) & 3;    // 63 -> '/'
    return char(c);
}

}  // namespace

const KeyFileCipher *key_file_cipher(std::string_view name) {
    for (const KeyFileCipher &c : CIPHERS)
        if (name == c.name)
            return &c;
    return nullptr;
}

const KeyFileCipher &key_file_cipher_none() { return CIPHERS[0]; }
const KeyFileCipher &key_file_cipher_default() { return CIPHERS[1]; }

std::string key_file_check_text(const KeyFileCheck &check) {
    SecretBytes data;
    if (check.version >= 2) {
        secret_put_string(data, check.algorithm);
        secret_put_string(data, check.encryption);
        secret_put_string(data, check.comment);
        secret_put_string(data, check.public_blob);
        secret_put_string(data, check.private_blob);
    } else {
        secret_append(data, check.private_blob);
    }
    uint8_t out[20];
    if (check.hash) {
        sha1_once(data.data(), data.size(), out);
    } else {
        uint8_t key[20];
        SHA1Context s;
        sha1_init(&s);
        sha1_add(&s, MAC_LABEL.data(), MAC_LABEL.size());
        if (check.passphrase)
            sha1_add(&s, check.passphrase->data(), check.passphrase->size());
        sha1_final(&s, key);
        hmac_sha1_once(key, sizeof(key), data.data(), data.size(), out);
        mem_wipe(key, sizeof(key));
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : out) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    mem_wipe(out, sizeof(out));
    return text;
}

bool base64_decode_line(std::string_view line, SecretBytes &out) {
    if (line.size() % 4 != 0 || line.size() > KF2_LINE_CHARS)
        return false;
    int bad = 0;
    for (size_t i = 0; i < line.size(); i += 4) {
        int c[4], v[4];
        for (int k = 0; k < 4; k++) {
            c[k] = uint8_t(line[i + k]);
            v[k] = base64_value(c[k]);
        }
        // Padding only ends a group: "xx==" or "xxx=". Where it stands says
        // how long the data is, which is no secret.
        bool pad3 = c[3] == '=', pad2 = c[2] == '=';
        if (pad2 && !pad3)
            return false;
        if (pad3)
            v[3] = 0;
        if (pad2)
            v[2] = 0;
        bad |= v[0] | v[1] | v[2] | v[3];  // negative when any is invalid
        uint32_t word = uint32_t(v[0] & 63) << 18 | uint32_t(v[1] & 63) << 12 | uint32_t(v[2] & 63) << 6 |
                        uint32_t(v[3] & 63);
        out.push_back(uint8_t(word >> 16));
        if (!pad2)
            out.push_back(uint8_t(word >> 8));
        if (!pad3)
            out.push_back(uint8_t(word));
    }
    return bad >= 0;
}

size_t base64_encode_lines(std::span<const uint8_t> data, SecretBytes &out) {
    size_t lines = 0;
    for (size_t at = 0; at < data.size(); at += KF2_LINE_BYTES) {
        size_t end = at + KF2_LINE_BYTES < data.size() ? at + KF2_LINE_BYTES : data.size();
        for (size_t i = at; i < end; i += 3) {
            size_t n = end - i < 3 ? end - i : 3;
            uint32_t word = uint32_t(data[i]) << 16;
            if (n > 1)
                word |= uint32_t(data[i + 1]) << 8;
            if (n > 2)
                word |= data[i + 2];
            out.push_back(uint8_t(base64_char(int(word >> 18) & 63)));
            out.push_back(uint8_t(base64_char(int(word >> 12) & 63)));
            out.push_back(n > 1 ? uint8_t(base64_char(int(word >> 6) & 63)) : uint8_t('='));
            out.push_back(n > 2 ? uint8_t(base64_char(int(word) & 63)) : uint8_t('='));
        }
        out.push_back('\n');
        lines++;
    }
    return lines;
}
