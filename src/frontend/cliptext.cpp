#include "frontend/cliptext.h"

#include <cstdio>

size_t clip_wide_length(const char16_t *text, size_t block_bytes) {
    size_t max = block_bytes / sizeof(char16_t);
    size_t i = 0;
    while (i < max && text[i])
        i++;
    return i;
}

size_t clip_ansi_length(const char *text, size_t block_bytes) {
    size_t i = 0;
    while (i < block_bytes && text[i])
        i++;
    return i;
}

std::string clip_build_rtf(const char16_t *u, size_t n, const char *t, size_t m,
                           const RtfCodePage &cp, const char *font_name) {
    char head[160];
    std::snprintf(head, sizeof head, "{\\rtf1\\ansi%d{\\fonttbl\\f0\\fmodern ", cp.number);
    std::string out = head;
    out += font_name;
    out += ";}\\f0";
    size_t i = 0, j = 0;
    while (i < m && j < n && t[i] && u[j]) {
        if (i + 1 < m && t[i] == '\r' && t[i + 1] == '\n') {
            // The pair is written once, at its LF.
            i++;
            j++;
            continue;
        }
        size_t k = 1;
        std::string prefix, suffix;
        unsigned char byte = static_cast<unsigned char>(t[i]);
        if (u[j] != cp.ansi_table[byte]) {
            int b = cp.unit_bytes ? cp.unit_bytes(cp.ctx, u[j]) : 1;
            k = b < 1 ? 1 : size_t(b);
            if (k > m - i)
                k = m - i;
            char tmp[40];
            if (k == 1) {
                std::snprintf(tmp, sizeof tmp, "\\u%u", unsigned(u[j]));
                prefix = tmp;
            } else {
                std::snprintf(tmp, sizeof tmp, "{\\uc%u\\u%u", unsigned(k), unsigned(u[j]));
                prefix = tmp;
                suffix = "}";
            }
        }
        out += prefix;
        for (size_t q = 0; q < k; q++) {
            unsigned char c = static_cast<unsigned char>(t[i + q]);
            if (c == '\\' || c == '{' || c == '}') {
                out.push_back('\\');
                out.push_back(char(c));
            } else if (c == '\r' || c == '\n') {
                out += "\\par\r\n";
            } else if (c < 0x20 || c > 0x7E) {
                char tmp[8];
                std::snprintf(tmp, sizeof tmp, "\\'%02x", c);
                out += tmp;
            } else {
                out.push_back(char(c));
            }
        }
        out += suffix;
        i += k;
        j += 1;
    }
    out += "}";
    return out;
}
