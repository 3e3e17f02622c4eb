// AES: the key schedule, the table-driven portable cipher, CBC, and the
// SSH-2 descriptors. The tables are computed at compile time from the field
// arithmetic, so there is no hand-typed constant to get wrong.
#include "crypto/sshaes.h"

#include <cassert>
#include <cstring>

#include "base/misc.h"
#include "crypto/cpufeatures.h"
#include "crypto/sshaes_impl.h"
#include "crypto/sshalgs.h"

namespace {

// Builds the AES tables from GF(2^8) arithmetic and runs block, CBC and CTR operations over one
// AESContext. aes_setup comes first: it expands the key into enc and dec, clears the IV and picks
// the path, so aes_set_iv has to follow it. Each operation then hands over to the aes_ni_
// functions when hw is set, or else loads big-endian words, runs encrypt_words or decrypt_words
// and stores the result in place. CBC and CTR keep their position in ctx->iv, so one stream may be
// split over several calls. The descriptors at the end wrap these functions for callers that hold
// an untyped context.
constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Shift-and-add multiplication: a doubles through xtime for each bit of b and is added, by XOR,
// where that bit is set. For b = 3 the result is a ^ xtime(a).
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// The n == 0 case is separate because a 32-bit shift by 32 is undefined, and make_tables does ask
// for a rotation by 0.
constexpr uint32_t ror32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

struct Tables {
    uint8_t S[256], Si[256];
    uint32_t Te[4][256], Td[4][256];
};

// Te joins SubBytes and MixColumns in one lookup, and Td joins their inverses, so a round is four
// lookups and a key XOR per column.
constexpr Tables make_tables() {
    Tables t{};
    for (int x = 0; x < 256; x++) {
        // Inverse in GF(2^8) as x^254, then the affine map.
        uint8_t inv = 0;
        // Zero has no inverse and keeps inv = 0, which gives S[0] = 0x63 and therefore Si[0x63] =
        // 0.
        if (x) {
            uint8_t base = uint8_t(x), acc = 1;
            // Square and multiply: 254 is binary 11111110, so acc collects x^2, x^4 and so on up
            // to x^128, whose exponents add up to 254.
            for (int e = 254; e; e >>= 1) {
                if (e & 1)
                    acc = gmul(acc, base);
                base = gmul(base, base);
            }
            inv = acc;
        }
        uint8_t s = inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63;
        t.S[x] = s;
        t.Si[s] = uint8_t(x);
    }
    for (int x = 0; x < 256; x++) {
        uint8_t s = t.S[x], si = t.Si[x];
        // The column that one byte contributes, top row in the high byte. For x = 0, s is 0x63 and
        // e is 0xc66363a5.
        uint32_t e = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
        uint32_t d = (uint32_t(gmul(si, 14)) << 24) | (uint32_t(gmul(si, 9)) << 16) | (uint32_t(gmul(si, 13)) << 8) |
                     gmul(si, 11);
        // The tables for the other three rows are the same column rotated down a byte per row, so
        // Te[1][0] is 0xa5c66363.
        for (int k = 0; k < 4; k++) {
            t.Te[k][x] = ror32(e, 8 * k);
            t.Td[k][x] = ror32(d, 8 * k);
        }
    }
    return t;
}

constexpr Tables T = make_tables();

// Table k takes the byte of row k, counted from the high end of the word. This matches the
// big-endian order of load_words; the two have to change together.
#define TE0(x) T.Te[0][(x) >> 24]
#define TE1(x) T.Te[1][((x) >> 16) & 255]
#define TE2(x) T.Te[2][((x) >> 8) & 255]
#define TE3(x) T.Te[3][(x)&255]
#define TD0(x) T.Td[0][(x) >> 24]
#define TD1(x) T.Td[1][((x) >> 16) & 255]
#define TD2(x) T.Td[2][((x) >> 8) & 255]
#define TD3(x) T.Td[3][(x)&255]

uint32_t sub_word(uint32_t w) {
    return (uint32_t(T.S[w >> 24]) << 24) | (uint32_t(T.S[(w >> 16) & 255]) << 16) |
           (uint32_t(T.S[(w >> 8) & 255]) << 8) | T.S[w & 255];
}

// The Td tables undo the S-box before they mix, so sub_word is applied first. The two
// substitutions cancel and only InvMixColumns remains.
uint32_t inv_mix_column(uint32_t w) { return TD0(sub_word(w)) ^ TD1(sub_word(w)) ^ TD2(sub_word(w)) ^ TD3(sub_word(w)); }

// The state is four column words. ctx->rounds - 1 table rounds run between the first key XOR and a
// last round of its own.
void encrypt_words(const AESContext *ctx, uint32_t *s) {
    const uint32_t *rk = ctx->enc;
    uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    for (int r = 1; r < ctx->rounds; r++) {
        rk += 4;
        // ShiftRows is done by the choice of words: row k of column 0 comes from column k. The new
        // columns go to t0 to t3 because all four need the old state.
        uint32_t t0 = TE0(s0) ^ TE1(s1) ^ TE2(s2) ^ TE3(s3) ^ rk[0];
        uint32_t t1 = TE0(s1) ^ TE1(s2) ^ TE2(s3) ^ TE3(s0) ^ rk[1];
        uint32_t t2 = TE0(s2) ^ TE1(s3) ^ TE2(s0) ^ TE3(s1) ^ rk[2];
        uint32_t t3 = TE0(s3) ^ TE1(s0) ^ TE2(s1) ^ TE3(s2) ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it places plain S-box bytes instead of using the Te
    // tables.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.S[a >> 24]) << 24) | (uint32_t(T.S[(b >> 16) & 255]) << 16) |
               (uint32_t(T.S[(c >> 8) & 255]) << 8) | T.S[d & 255];
    };
    s[0] = last(s0, s1, s2, s3) ^ rk[0];
    s[1] = last(s1, s2, s3, s0) ^ rk[1];
    s[2] = last(s2, s3, s0, s1) ^ rk[2];
    s[3] = last(s3, s0, s1, s2) ^ rk[3];
}

// Has the same shape as encrypt_words because ctx->dec holds the keys reversed and already passed
// through InvMixColumns. With the plain encryption keys the Td rounds would give wrong output.
void decrypt_words(const AESContext *ctx, uint32_t *s) {
    const uint32_t *rk = ctx->dec;
    uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    for (int r = 1; r < ctx->rounds; r++) {
        rk += 4;
        // InvShiftRows moves the rows the other way, so the source columns run 0, 3, 2, 1 here.
        uint32_t t0 = TD0(s0) ^ TD1(s3) ^ TD2(s2) ^ TD3(s1) ^ rk[0];
        uint32_t t1 = TD0(s1) ^ TD1(s0) ^ TD2(s3) ^ TD3(s2) ^ rk[1];
        uint32_t t2 = TD0(s2) ^ TD1(s1) ^ TD2(s0) ^ TD3(s3) ^ rk[2];
        uint32_t t3 = TD0(s3) ^ TD1(s2) ^ TD2(s1) ^ TD3(s0) ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.Si[a >> 24]) << 24) | (uint32_t(T.Si[(b >> 16) & 255]) << 16) |
               (uint32_t(T.Si[(c >> 8) & 255]) << 8) | T.Si[d & 255];
    };
    s[0] = last(s0, s3, s2, s1) ^ rk[0];
    s[1] = last(s1, s0, s3, s2) ^ rk[1];
    s[2] = last(s2, s1, s0, s3) ^ rk[2];
    s[3] = last(s3, s2, s1, s0) ^ rk[3];
}

void load_words(uint32_t *w, const unsigned char *p) {
    for (int i = 0; i < 4; i++)
        w[i] = get_uint32_be(p + 4 * i);
}
void store_words(unsigned char *p, const uint32_t *w) {
    for (int i = 0; i < 4; i++)
        put_uint32_be(p + 4 * i, w[i]);
}

}  // namespace

AESContext *aes_make_context() {
    AESContext *ctx = new AESContext;
    // A fresh context has rounds = 0 and hw = false, and is not usable for encryption until
    // aes_setup has run.
    std::memset(ctx, 0, sizeof(*ctx));
    return ctx;
}

void aes_free_context(AESContext *ctx) {
    if (!ctx)
        return;
    // The round keys reveal the key, so they are wiped before the memory goes back to the heap.
    mem_wipe(ctx, sizeof(*ctx));
    delete ctx;
}

// Rekeying an existing context is allowed: the schedule is rewritten, the IV returns to zero and
// the path is chosen again.
void aes_setup(AESContext *ctx, int blocklen, const unsigned char *key, int keylen) {
    assert(blocklen == 16 || blocklen == 24 || blocklen == 32);
    assert(blocklen == 16);  // the wider Rijndael blocks are never used
    assert(keylen == 16 || keylen == 24 || keylen == 32);
    int nk = keylen / 4;
    // Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds. The largest needs 4 * 15 = 60 words,
    // exactly the size of enc and dec.
    ctx->rounds = nk + 6;
    int total = 4 * (ctx->rounds + 1);
    uint32_t *w = ctx->enc;
    for (int i = 0; i < nk; i++)
        w[i] = get_uint32_be(key + 4 * i);
    // Doubles in the field after each use. With a 16-byte key the ten uses are 1, 2, 4, 8, 0x10,
    // 0x20, 0x40, 0x80, 0x1b and 0x36; the step past 0x80 is where xtime reduces.
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // Rotates left by one byte before substituting: 0x11223344 becomes 0x22334411. The
            // round constant affects only the high byte.
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys (nk = 8) get this extra substitution, halfway through each group
            // of eight words: at i = 12, 20, 28 and so on.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // The equivalent inverse cipher: round keys reversed, inner ones through
    // InvMixColumns.
    int nr = ctx->rounds;
    for (int r = 0; r <= nr; r++)
        for (int j = 0; j < 4; j++) {
            // With nr = 10, dec[0..3] takes w[40..43] and dec[40..43] takes w[0..3]. Those two
            // ends stay untransformed because no InvMixColumns lies next to them.
            uint32_t k = w[4 * (nr - r) + j];
            ctx->dec[4 * r + j] = (r == 0 || r == nr) ? k : inv_mix_column(k);
        }
    // The zero_iv functions depend on this clearing.
    std::memset(ctx->iv, 0, sizeof(ctx->iv));
    ctx->hw = aes_use_hardware();
    // vaes implies hw, since the 256-bit code falls back on the 128-bit functions for what it
    // leaves over.
    ctx->vaes = ctx->hw && aes_use_vaes();
    // Comes last because aes_ni_prepare derives its byte keys from enc and rounds.
    if (ctx->hw)
        aes_ni_prepare(ctx);
}

void aes_set_iv(AESContext *ctx, const unsigned char *iv) { std::memcpy(ctx->iv, iv, 16); }

bool aes_context_uses_hardware(const AESContext *ctx) { return ctx->hw; }

void aes_encrypt_block(AESContext *ctx, unsigned char *blk) {
    if (ctx->hw)
        return aes_ni_encrypt_block(ctx, blk);
    uint32_t s[4];
    load_words(s, blk);
    encrypt_words(ctx, s);
    store_words(blk, s);
}

void aes_decrypt_block(AESContext *ctx, unsigned char *blk) {
    if (ctx->hw)
        return aes_ni_decrypt_block(ctx, blk);
    uint32_t s[4];
    load_words(s, blk);
    decrypt_words(ctx, s);
    store_words(blk, s);
}

// A len of 0 changes nothing; the length has to be a multiple of 16, as there is no padding here.
void aes_encrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    assert((len & 15) == 0);
    if (ctx->hw)
        return aes_ni_encrypt_cbc(ctx, blk, len);
    uint32_t iv[4], s[4];
    load_words(iv, ctx->iv);
    for (; len > 0; len -= 16, blk += 16) {
        load_words(s, blk);
        for (int i = 0; i < 4; i++)
            s[i] ^= iv[i];
        encrypt_words(ctx, s);
        store_words(blk, s);
        // The ciphertext just written is the chaining value for the next block, and after the loop
        // for the next call.
        std::memcpy(iv, s, sizeof(iv));
    }
    store_words(ctx->iv, iv);
}

void aes_decrypt_cbc(AESContext *ctx, unsigned char *blk, int len) {
    assert((len & 15) == 0);
    if (ctx->hw)
        return aes_ni_decrypt_cbc(ctx, blk, len);
    uint32_t iv[4], s[4], c[4];
    load_words(iv, ctx->iv);
    for (; len > 0; len -= 16, blk += 16) {
        // The ciphertext is kept in c because the store below overwrites it in place, and the next
        // block still needs it as its chaining value.
        load_words(c, blk);
        std::memcpy(s, c, sizeof(s));
        decrypt_words(ctx, s);
        for (int i = 0; i < 4; i++)
            s[i] ^= iv[i];
        store_words(blk, s);
        std::memcpy(iv, c, sizeof(iv));
    }
    store_words(ctx->iv, iv);
}

void aes_ctr(AESContext *ctx, unsigned char *blk, int len) {
    assert((len & 15) == 0);
    if (ctx->hw)
        return aes_ni_ctr(ctx, blk, len);
    uint32_t ctr[4], s[4];
    load_words(ctr, ctx->iv);
    for (; len > 0; len -= 16, blk += 16) {
        // The counter is encrypted in a copy, so ctr itself stays available for the increment.
        std::memcpy(s, ctr, sizeof(s));
        encrypt_words(ctx, s);
        for (int i = 0; i < 4; i++)
            put_uint32_be(blk + 4 * i, get_uint32_be(blk + 4 * i) ^ s[i]);
        // 128-bit increment: carry into the next word up while a word wraps.
        for (int i = 3; i >= 0 && ++ctr[i] == 0; i--) {
        }
    }
    store_words(ctx->iv, ctr);
    // s still holds the last keystream block, which together with the ciphertext would give the
    // plaintext.
    mem_wipe(s, sizeof(s));
}

// aes_setup fills every field the cipher uses, so the stack context needs no clearing first. It is
// wiped afterwards because it holds the expanded key.
void aes256_cbc_encrypt_zero_iv(const unsigned char *key, unsigned char *blk, int len) {
    AESContext ctx;
    aes_setup(&ctx, 16, key, 32);
    aes_encrypt_cbc(&ctx, blk, len);
    mem_wipe(&ctx, sizeof(ctx));
}

void aes256_cbc_decrypt_zero_iv(const unsigned char *key, unsigned char *blk, int len) {
    AESContext ctx;
    aes_setup(&ctx, 16, key, 32);
    aes_decrypt_cbc(&ctx, blk, len);
    mem_wipe(&ctx, sizeof(ctx));
}

// SSH-2 descriptors. All names of one key size and mode share the operations.
namespace {

// These wrappers give the functions the void * signatures of ssh2_cipher. The context they receive
// has to come from aes_create.
void *aes_create() { return aes_make_context(); }
void aes_free(void *ctx) { aes_free_context(static_cast<AESContext *>(ctx)); }
void aes_iv(void *ctx, const unsigned char *iv) { aes_set_iv(static_cast<AESContext *>(ctx), iv); }
// Passes the key length in bytes, while the descriptor states it in bits. Like aes_setup it clears
// the IV, so set_key has to be called before set_iv.
void aes128_key(void *ctx, const unsigned char *key) { aes_setup(static_cast<AESContext *>(ctx), 16, key, 16); }
void aes192_key(void *ctx, const unsigned char *key) { aes_setup(static_cast<AESContext *>(ctx), 16, key, 24); }
void aes256_key(void *ctx, const unsigned char *key) { aes_setup(static_cast<AESContext *>(ctx), 16, key, 32); }
void aes_enc(void *ctx, unsigned char *blk, int len) { aes_encrypt_cbc(static_cast<AESContext *>(ctx), blk, len); }
void aes_dec(void *ctx, unsigned char *blk, int len) { aes_decrypt_cbc(static_cast<AESContext *>(ctx), blk, len); }
void aes_ctr_xor(void *ctx, unsigned char *blk, int len) { aes_ctr(static_cast<AESContext *>(ctx), blk, len); }

enum class AesMode { Cbc, Ctr };

// What tells one AES descriptor from another beyond the mode's operations.
struct AesFields {
    AesMode mode;
    const char *name;
    int keylen;  // bits
    const char *text_name;
};

// Sizes other than 128 and 192 select the 256-bit key setter. In CTR mode both directions get the
// same function, since applying the keystream twice restores the data.
constexpr ssh2_cipher aes_descriptor(AesFields f) {
    bool ctr = f.mode == AesMode::Ctr;
    return {
        .create = aes_create,
        .free = aes_free,
        .set_iv = aes_iv,
        .set_key = f.keylen == 128 ? aes128_key : f.keylen == 192 ? aes192_key : aes256_key,
        .encrypt = ctr ? aes_ctr_xor : aes_enc,
        .decrypt = ctr ? aes_ctr_xor : aes_dec,
        .name = f.name,
        .blksize = 16,
        .keylen = f.keylen,
        .text_name = f.text_name,
    };
}

}  // namespace

const ssh2_cipher ssh_aes256_ctr =
    aes_descriptor({.mode = AesMode::Ctr, .name = "aes256-ctr", .keylen = 256, .text_name = "AES-256-CTR"});
const ssh2_cipher ssh_aes192_ctr =
    aes_descriptor({.mode = AesMode::Ctr, .name = "aes192-ctr", .keylen = 192, .text_name = "AES-192-CTR"});
const ssh2_cipher ssh_aes128_ctr =
    aes_descriptor({.mode = AesMode::Ctr, .name = "aes128-ctr", .keylen = 128, .text_name = "AES-128-CTR"});
const ssh2_cipher ssh_aes256 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "aes256-cbc", .keylen = 256, .text_name = "AES-256"});
// Same operations and key size as ssh_aes256; only the protocol name differs, so a peer that knows
// the cipher by this name can still match it.
const ssh2_cipher ssh_rijndael256 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "rijndael256-cbc", .keylen = 256, .text_name = "AES-256"});
const ssh2_cipher ssh_rijndael_lysator = aes_descriptor(
    {.mode = AesMode::Cbc, .name = "rijndael-cbc@lysator.liu.se", .keylen = 256, .text_name = "AES-256"});
const ssh2_cipher ssh_aes192 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "aes192-cbc", .keylen = 192, .text_name = "AES-192"});
const ssh2_cipher ssh_rijndael192 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "rijndael192-cbc", .keylen = 192, .text_name = "AES-192"});
const ssh2_cipher ssh_aes128 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "aes128-cbc", .keylen = 128, .text_name = "AES-128"});
const ssh2_cipher ssh_rijndael128 =
    aes_descriptor({.mode = AesMode::Cbc, .name = "rijndael128-cbc", .keylen = 128, .text_name = "AES-128"});

namespace {
// The counter forms come first: CBC in SSH's packet format is open to a
// known plaintext-recovery attack, CTR is not.
const ssh2_cipher *const aes_list[] = {&ssh_aes256_ctr,   &ssh_aes192_ctr,       &ssh_aes128_ctr,
                                       &ssh_aes256,       &ssh_rijndael256,      &ssh_rijndael_lysator,
                                       &ssh_aes192,       &ssh_rijndael192,      &ssh_aes128,
                                       &ssh_rijndael128};
}
// The count is taken from the array, so a descriptor added to aes_list is picked up without
// another edit.
const ssh2_ciphers ssh2_aes = {.nciphers = int(sizeof(aes_list) / sizeof(aes_list[0])), .list = aes_list};
