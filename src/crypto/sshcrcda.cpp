/*
 * Looks for repeated 8-byte blocks in SSH-1 ciphertext and, for a block that repeats, takes a CRC
 * over the pattern of its occurrences to decide whether the repeats could cancel out. Up to seven
 * blocks are compared pairwise; longer input goes through an open-addressed hash table of block
 * numbers. The table belongs to the context, only ever grows, and is refilled for each hashed
 * check, so no block numbers carry over between calls.
 */
#include "crypto/sshcrcda.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/crc32.h"

struct CrcAttackDetector {
    uint16_t *table = nullptr;
    uint32_t size = 4096;  // entries; stays a power of two
};

namespace {

constexpr uint16_t HASH_UNUSED = 0xffff;
constexpr uint16_t HASH_IV = 0xfffe;
// Compared with len, so it counts bytes: 56, which is seven blocks.
constexpr uint32_t HASH_MINBLOCKS = 7 * SSH_BLOCKSIZE;

inline bool same_block(const unsigned char *a, const unsigned char *b) { return std::memcmp(a, b, SSH_BLOCKSIZE) == 0; }

// The CRC of the sequence that marks, block by block, where s occurs: a
// zero result means the repeats can compensate each other.
bool crc_shows_attack(const unsigned char *s, const unsigned char *buf, uint32_t len, const unsigned char *iv) {
    static const unsigned char one[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
    uint32_t crc = 0;
    if (iv && same_block(s, iv)) {
        crc = crc32_extend(crc, one, 4);
        crc = crc32_extend(crc, zero, 4);
    }
    for (const unsigned char *c = buf; c < buf + len; c += SSH_BLOCKSIZE) {
        crc = crc32_extend(crc, same_block(c, s) ? one : zero, 4);
        crc = crc32_extend(crc, zero, 4);
    }
    return crc == 0;
}

}  // namespace

CrcAttackDetector *crcda_make_context() { return new CrcAttackDetector; }

void crcda_free_context(CrcAttackDetector *ctx) {
    if (!ctx)
        return;
    mem_free(ctx->table);
    delete ctx;
}

int crc_attack_check(CrcAttackDetector *ctx, const unsigned char *buf, uint32_t len, const unsigned char *iv) {
    if (len > uint32_t(SSH_MAXBLOCKS) * SSH_BLOCKSIZE || len % SSH_BLOCKSIZE != 0)
        return 1;

    // The size grows fourfold until it is at least one and a half times the block count: 4096
    // blocks need 6144 entries, so 4096 becomes 16384, and the longest input (32769 blocks) gets
    // 65536.
    uint32_t blocks = len / SSH_BLOCKSIZE, n = ctx->size;
    while (n < blocks + blocks / 2)
        n <<= 2;
    if (!ctx->table)
        ctx->table = static_cast<uint16_t *>(mem_new(n, sizeof(uint16_t)));
    else if (n > ctx->size)
        ctx->table = static_cast<uint16_t *>(mem_resize(ctx->table, n, sizeof(uint16_t)));
    ctx->size = n;

    const unsigned char *end = buf + len;
    if (len <= HASH_MINBLOCKS) {
        for (const unsigned char *c = buf; c < end; c += SSH_BLOCKSIZE) {
            if (iv && same_block(c, iv))
                return crc_shows_attack(c, buf, len, iv) ? 1 : 0;
            for (const unsigned char *d = buf; d < c; d += SSH_BLOCKSIZE)
                if (same_block(c, d)) {
                    if (crc_shows_attack(c, buf, len, iv))
                        return 1;
                    break;
                }
        }
        return 0;
    }

    uint16_t *t = ctx->table;
    uint32_t mask = n - 1;
    // Bytes of 0xff make each entry HASH_UNUSED, dropping the block numbers of the previous call.
    std::memset(t, 0xff, n * sizeof(uint16_t));
    if (iv)
        t[get_uint32_be(iv) & mask] = HASH_IV;
    uint32_t j = 0;
    for (const unsigned char *c = buf; c < end; c += SSH_BLOCKSIZE, j++) {
        uint32_t i = get_uint32_be(c) & mask;
        // Linear probing; it ends because the sizing above leaves free slots.
        for (; t[i] != HASH_UNUSED; i = (i + 1) & mask) {
            const unsigned char *other = t[i] == HASH_IV ? iv : buf + uint32_t(t[i]) * SSH_BLOCKSIZE;
            if (same_block(c, other)) {
                if (crc_shows_attack(c, buf, len, iv))
                    return 1;
                break;
            }
        }
        // After a repeat that passed the test, this replaces the older entry, which held the same
        // eight bytes.
        t[i] = uint16_t(j);
    }
    return 0;
}
