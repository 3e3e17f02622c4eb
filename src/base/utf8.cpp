/*
 * Converts whole texts between UTF-8 and UTF-16 on top of two single-character steps: utf8_next,
 * which runs a fresh Utf8Decoder from the current position, and utf8_encode, which picks the
 * sequence length from the value. Bad input does not stop a conversion: it becomes U+FFFD and the
 * loop goes on.
 */
#include "base/utf8.h"

namespace {
bool scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
}  // namespace

int utf8_encode(char32_t c, char *out) {
    if (!scalar(c))
        c = UTF8_REPLACEMENT;
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void utf8_append(std::string &out, char32_t c) {
    char buf[4];
    out.append(buf, size_t(utf8_encode(c, buf)));
}

bool utf8_next(std::string_view text, size_t *pos, char32_t *out) {
    if (*pos >= text.size())
        return false;
    Utf8Decoder d;
    size_t start = *pos;
    for (size_t i = start; i < text.size(); i++) {
        auto r = d.feed(uint8_t(text[i]));
        if (r.step == Utf8Decoder::Step::Char) {
            *out = r.value;
            *pos = i + 1;
            return true;
        }
        // Text that ends inside a character leaves the loop the same way. Only the first byte is
        // skipped, so E2 82 41 yields U+FFFD twice, then "A".
        if (r.step == Utf8Decoder::Step::Malformed)
            break;
    }
    *out = UTF8_REPLACEMENT;
    *pos = start + 1;
    return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t pos = 0;
    char32_t c;
    while (utf8_next(text, &pos, &c)) {
        if (c >= 0x10000) {
            // The 20 bits left are split in halves: U+1F600 becomes 0xF600, then D83D DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        char32_t v = s[i];
        if (v >= 0xD800 && v < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            v = 0x10000 + ((v - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // Reached by a high surrogate with no low one after it, or by a low one on its own;
            // the following unit is still read separately.
            i++;
        } else if (v >= 0xD800 && v < 0xE000) {
            v = UTF8_REPLACEMENT;
        }
        utf8_append(out, v);
    }
    return out;
}
