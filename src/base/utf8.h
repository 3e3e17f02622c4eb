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
    Result feed(uint8_t byte);
    bool idle() const { return remaining_ == 0; }
    void reset() { remaining_ = 0; }

  private:
    char32_t value_ = 0;
    uint8_t remaining_ = 0;
    uint8_t length_ = 0;
};

// Decodes one character of text at *pos and advances past it. A malformed
// sequence gives U+FFFD and advances one byte; returns false at the end.
bool utf8_next(std::string_view text, size_t *pos, char32_t *out);

// UTF-16 in both directions over whole texts; unpaired surrogates become
// U+FFFD. The UTF-8 reader replaces malformed sequences with U+FFFD too.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
