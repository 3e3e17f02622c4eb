// The CRC compensation attack detector on arbitrary ciphertext, checked
// against the property computed the slow way.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crc32.h"
#include "crypto/sshcrcda.h"

// Checks the detector against a quadratic reference. For each block equal to the IV or to an
// earlier block, the reference runs a CRC over one word per block, 1 for a match and 0 otherwise,
// each followed by a zero word, with the IV's pair first when it matches; a CRC of zero is an
// attack. An input is a flag byte, eight IV bytes and the ciphertext, and the two answers must
// agree for up to 512 blocks.
static int reference(const unsigned char *buf, uint32_t len, const unsigned char *iv) {
    static const unsigned char one[4] = {1, 0, 0, 0}, zero[4] = {};
    uint32_t n = len / 8;
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *s = buf + 8 * i;
        bool repeated = iv && std::memcmp(s, iv, 8) == 0;
        for (uint32_t j = 0; j < i && !repeated; j++)
            repeated = std::memcmp(s, buf + 8 * j, 8) == 0;
        if (!repeated)
            continue;
        uint32_t crc = 0;
        if (iv && std::memcmp(s, iv, 8) == 0) {
            crc = crc32_extend(crc, one, 4);
            crc = crc32_extend(crc, zero, 4);
        }
        for (uint32_t j = 0; j < n; j++) {
            crc = crc32_extend(crc, std::memcmp(s, buf + 8 * j, 8) == 0 ? one : zero, 4);
            crc = crc32_extend(crc, zero, 4);
        }
        if (crc == 0)
            return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CrcAttackDetector *det = crcda_make_context();
    if (size < 9)
        return 0;
    const unsigned char *iv = (data[0] & 1) ? data + 1 : nullptr;
    const unsigned char *buf = data + 9;
    uint32_t len = uint32_t(size - 9);
    // Lengths that are not whole blocks come from the wire too: reported, not asserted.
    int got = crc_attack_check(det, buf, len, iv);
    if (len % 8) {
        if (got != 1)
            std::abort();
        // Dropping the tail, 13 bytes becoming 8, puts the whole blocks through the comparison
        // too.
        len &= ~7u;
        got = crc_attack_check(det, buf, len, iv);
    }
    if (len <= 8 * 512 && got != reference(buf, len, iv))
        std::abort();
    return 0;
}
