// UTF-8 in both directions, for everything that reads or writes it: the
// terminal's decoder, the line discipline, titles, clipboard text, logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char32_t UTF8_REPLACEMENT = 0xFFFD;

// Writes the encoding of c (at most 4 bytes); returns its length. A value
// that is not a Unicode scalar value (a surrogate, above 0x10FFFF) is
// written as U+FFFD.
int utf8_encode(char32_t c, char *out);
void utf8_append(std::string &out, char32_t c);

// A byte-at-a-time decoder. Overlong forms, surrogates and values above
// 0x10FFFF are malformed; so is a sequence cut short by a byte that cannot
// continue it, which then starts over as a byte of its own (`reprocess`).
class Utf8Decoder {
  public:
    enum class Step { Incomplete, Char, Malformed };
    struct Result {
        Step step;
        char32_t value;      // for Char
        bool reprocess;      // for Malformed: feed the same byte again
    };
    // Inline: the terminal decodes every byte of its UTF-8 text through it.
    inline Result feed(uint8_t byte);
    bool idle() const { return remaining_ == 0; }
    void reset() { remaining_ = 0; }

  private:
    char32_t value_ = 0;
    uint8_t remaining_ = 0;
    uint8_t length_ = 0;
};

Utf8Decoder::Result Utf8Decoder::feed(uint8_t c) {
    if (remaining_ == 0) {
        if (c < 0x80)
            return {Step::Char, c, false};
        if ((c & 0xE0) == 0xC0) {
            remaining_ = 1;
            value_ = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            remaining_ = 2;
            value_ = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            remaining_ = 3;
            value_ = c & 0x07;
        } else {
            return {Step::Malformed, 0, false};
        }
        length_ = uint8_t(remaining_ + 1);
        return {Step::Incomplete, 0, false};
    }
    if ((c & 0xC0) != 0x80) {
        remaining_ = 0;
        return {Step::Malformed, 0, true};
    }
    value_ = (value_ << 6) | (c & 0x3F);
    if (--remaining_)
        return {Step::Incomplete, 0, false};
    char32_t v = value_;
    bool overlong = (length_ == 2 && v < 0x80) || (length_ == 3 && v < 0x800) ||
                    (length_ == 4 && v < 0x10000);
    bool scalar = v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    if (overlong || !scalar)
        return {Step::Malformed, 0, false};
    return {Step::Char, v, false};
}

// The character at the start of p, decoded whole as the byte-at-a-time
// decoder would (for text that is at hand): Char with its length, Malformed
// with the bytes it covers (a byte that cannot continue the sequence is not
// among them), or Incomplete when the n bytes end inside the character.
struct Utf8Char {
    Utf8Decoder::Step step;
    char32_t value;
    int length;
};
inline Utf8Char utf8_decode(const uint8_t *p, size_t n) {
    using Step = Utf8Decoder::Step;
    uint8_t c = p[0];
    if (c < 0x80)
        return {Step::Char, c, 1};
    // The three lengths spelled out: this is the terminal's inner loop.
    auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
    auto cut = [&](size_t k) {
        return Utf8Char{k >= n ? Step::Incomplete : Step::Malformed, 0, int(k)};
    };
    if (c >= 0xC0 && c <= 0xDF) {
        if (!cont(1))
            return cut(1);
        char32_t v = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
        return v < 0x80 ? Utf8Char{Step::Malformed, 0, 2} : Utf8Char{Step::Char, v, 2};
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1))
            return cut(1);
        if (!cont(2))
            return cut(2);
        char32_t v = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
            return {Step::Malformed, 0, 3};
        return {Step::Char, v, 3};
    }
    if (c >= 0xF0 && c <= 0xF7) {
        if (!cont(1))
            return cut(1);
        if (!cont(2))
            return cut(2);
        if (!cont(3))
            return cut(3);
        char32_t v = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                     (p[3] & 0x3F);
        if (v < 0x10000 || v > 0x10FFFF)
            return {Step::Malformed, 0, 4};
        return {Step::Char, v, 4};
    }
    return {Step::Malformed, 0, 1};
}

// Decodes one character of text at *pos and advances past it. A malformed
// sequence gives U+FFFD and advances one byte; returns false at the end.
bool utf8_next(std::string_view text, size_t *pos, char32_t *out);

// UTF-16 in both directions over whole texts; unpaired surrogates become
// U+FFFD. The UTF-8 reader replaces malformed sequences with U+FFFD too.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
