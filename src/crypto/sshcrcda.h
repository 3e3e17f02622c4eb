// Detector for the CRC-32 compensation attack on SSH-1: an attacker who can
// repeat ciphertext blocks may arrange them so that the CRC still checks.
// The detector finds repeated blocks and tests whether their pattern has
// that property.
#pragma once

#include <cstdint>

struct CrcAttackDetector;

inline constexpr int SSH_BLOCKSIZE = 8;
// The longest packet the SSH-1 reader takes (a length of 256 KB) comes with
// up to 8 bytes of padding: one block beyond 256 KB.
inline constexpr int SSH_MAXBLOCKS = 32 * 1024 + 1;

CrcAttackDetector *crcda_make_context();
void crcda_free_context(CrcAttackDetector *ctx);

// 1 when buf (len bytes of ciphertext) shows the attack, else 0. iv is the
// chaining value or null. A length that is not whole blocks or is over
// SSH_MAXBLOCKS blocks is reported as the attack: it comes from the wire.
int crc_attack_check(CrcAttackDetector *ctx, const unsigned char *buf, uint32_t len, const unsigned char *iv);
