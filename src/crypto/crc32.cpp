// Slicing by eight: one table per byte position of an 8-byte step.
#include "crypto/crc32.h"

namespace {

struct Tables {
    uint32_t t[8][256];
};

constexpr Tables make_tables() {
    Tables x{};
    // Eight shifts per byte value: 128 reaches 1 after seven, and the eighth leaves 0xEDB88320 in
    // t[0][128].
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
        x.t[0][i] = c;
    }
    // Table j holds the effect of a byte followed by j zero bytes, made by pushing one more zero
    // through table 0.
    for (int j = 1; j < 8; j++)
        for (int i = 0; i < 256; i++)
            x.t[j][i] = (x.t[j - 1][i] >> 8) ^ x.t[0][x.t[j - 1][i] & 255];
    return x;
}

constexpr Tables T = make_tables();

}  // namespace

uint32_t crc32_extend(uint32_t crc, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (len >= 8) {
        // p[0] has seven bytes after it in the step, hence table 7, and p[7] none, hence table 0.
        uint32_t a = crc ^ (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
        crc = T.t[7][a & 255] ^ T.t[6][(a >> 8) & 255] ^ T.t[5][(a >> 16) & 255] ^ T.t[4][a >> 24] ^ T.t[3][p[4]] ^
              T.t[2][p[5]] ^ T.t[1][p[6]] ^ T.t[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = (crc >> 8) ^ T.t[0][(crc ^ *p++) & 255];
    return crc;
}
