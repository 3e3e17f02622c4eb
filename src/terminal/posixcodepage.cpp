// The native stand-in for the platform's code-page conversions: the
// single-byte sets from generated tables, UTF-8, and the double-byte sets
// known only by name (they are refused as line code pages anyway).
#include <cstring>

#include "base/utf8.h"
#include "terminal/codepage.h"
#include "terminal/posixcodepage_tables.h"

namespace {

// Conversions first resolve the page number, then use the UTF-8 routines for 65001 or a lookup
// table for a single-byte set; other pages yield 0. They return the number of units written,
// without adding a terminator, and 0 for empty input as well as for failure. A failed conversion
// may already have written part of the output.
constexpr int ANSI_CP = 1252;
constexpr int OEM_CP = 437;
constexpr int UTF8_CP = 65001;
constexpr int double_byte_sets[] = {932, 936, 949, 950};

// 0 and 1 are aliases for the ANSI and OEM pages. They must be replaced before find, whose table
// ends at an entry numbered 0.
int resolve(int cp) {
    if (cp == 0)
        return ANSI_CP;
    if (cp == 1)
        return OEM_CP;
    return cp;
}

const PlatformCodePage *find(int cp) {
    for (const PlatformCodePage *p = platform_code_pages; p->number; p++)
        if (p->number == cp)
            return p;
    return nullptr;
}

bool is_double_byte(int cp) {
    for (int d : double_byte_sets)
        if (d == cp)
            return true;
    return false;
}

int utf8_to_wide(const unsigned char *s, int len, char16_t *out, int outsize) {
    // Like the platform's converter asked to refuse bad input: a malformed
    // or unfinished sequence fails the whole conversion.
    int n = 0;
    Utf8Decoder d;
    for (int i = 0; i < len; i++) {
        Utf8Decoder::Result r = d.feed(s[i]);
        if (r.step == Utf8Decoder::Step::Malformed)
            return 0;
        if (r.step != Utf8Decoder::Step::Char)
            continue;
        char32_t v = r.value;
        // Values above the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00. Room for both halves is checked first, so a pair is never
        // split.
        if (v >= 0x10000) {
            if (n + 2 > outsize)
                return 0;
            v -= 0x10000;
            out[n++] = char16_t(0xD800 + (v >> 10));
            out[n++] = char16_t(0xDC00 + (v & 0x3FF));
        } else {
            if (n + 1 > outsize)
                return 0;
            out[n++] = char16_t(v);
        }
    }
    return d.idle() ? n : 0;
}

int wide_to_utf8(const char16_t *s, int len, char *out, int outsize) {
    int n = 0;
    for (int i = 0; i < len; i++) {
        uint32_t v = s[i];
        // Joins a surrogate pair, the reverse of the split above; the i + 1 < len test keeps a
        // high half at the end from reading past the text. An unpaired half becomes U+FFFD instead
        // of failing the conversion.
        if (v >= 0xD800 && v < 0xDC00 && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            v = 0x10000 + ((v - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        } else if (v >= 0xD800 && v < 0xE000) {
            v = 0xFFFD;
        }
        // Encoding goes through buf so that the length is known before out is touched; four bytes
        // hold the longest sequence.
        char buf[4];
        int k = utf8_encode(char32_t(v), buf);
        if (n + k > outsize)
            return 0;
        std::memcpy(out + n, buf, size_t(k));
        n += k;
    }
    return n;
}

}  // namespace

int cp_ansi() { return ANSI_CP; }
int cp_oem() { return OEM_CP; }

// A double-byte set is reported as known, with size 2, although the conversions return 0 for it.
// An unknown page stores size 0 and returns false.
bool cp_info(int codepage, int *max_char_size) {
    int cp = resolve(codepage);
    int size = 0;
    if (find(cp))
        size = 1;
    else if (cp == UTF8_CP)
        size = 4;
    else if (is_double_byte(cp))
        size = 2;
    if (max_char_size)
        *max_char_size = size;
    return size != 0;
}

bool cp_is_lead_byte(int codepage, uint8_t byte) {
    // The double-byte sets have no tables here, so nothing is a lead byte.
    return false;
}

int cp_to_wide(int codepage, int flags, const char *bytes, int len, char16_t *out, int outsize) {
    int cp = resolve(codepage);
    if (len <= 0)
        return 0;
    if (cp == UTF8_CP)
        return utf8_to_wide(reinterpret_cast<const unsigned char *>(bytes), len, out, outsize);
    const PlatformCodePage *p = find(cp);
    if (!p || len > outsize)
        return 0;
    // The glyph table is used only when the flag asks for it and the page has one; otherwise the
    // ordinary table serves.
    const uint16_t *table = (flags & CPF_GLYPH_CHARS) && p->glyphs ? p->glyphs : p->table;
    for (int i = 0; i < len; i++) {
        uint8_t b = uint8_t(bytes[i]);
        // A zero entry marks a byte without a character and fails the whole conversion. Byte 0 is
        // exempt, so an embedded NUL passes.
        if (b && !table[b])
            return 0;
        out[i] = char16_t(table[b]);
    }
    return len;
}

int cp_from_wide(int codepage, const char16_t *text, int len, char *out, int outsize,
                 const char *default_char, int *used_default) {
    int cp = resolve(codepage);
    if (used_default)
        *used_default = 0;
    if (len <= 0)
        return 0;
    if (cp == UTF8_CP)
        return wide_to_utf8(text, len, out, outsize);
    const PlatformCodePage *p = find(cp);
    if (!p || len > outsize)
        return 0;
    for (int i = 0; i < len; i++) {
        int found = -1;
        // Zero is settled before the search, which would otherwise match the first undefined byte,
        // as those entries are zero too. Where several bytes share a character, the lowest wins.
        if (text[i] == 0)
            found = 0;
        for (int b = 1; b < 256 && found < 0; b++)
            if (p->table[b] == text[i])
                found = b;
        if (found < 0) {
            // Only the first byte of default_char is used, and a null or empty one gives '?'. A
            // substitution sets used_default but does not fail the conversion.
            found = uint8_t(default_char && *default_char ? *default_char : '?');
            if (used_default)
                *used_default = 1;
        }
        out[i] = char(found);
    }
    return len;
}
