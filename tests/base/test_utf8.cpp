// UTF-8 both ways: every length, the malformed forms, and UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

// Calls utf8_next until it returns false; pos carries the progress between calls. Malformed bytes
// do not end the loop, they come out as U+FFFD.
std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    size_t pos = 0;
    char32_t c;
    while (utf8_next(s, &pos, &c))
        out.push_back(c);
    return out;
}

TEST(Utf8, EncodesEveryLength) {
    struct Case {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        // Not scalar values: written as U+FFFD.
        {0xD800, "\xef\xbf\xbd"},
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const Case &c : cases) {
        std::string out;
        utf8_append(out, c.c);
        EXPECT_EQ(out, c.bytes) << std::hex << uint32_t(c.c);
        // A replaced value cannot make the round trip: it decodes to U+FFFD, not to the number
        // that went in.
        if (c.bytes != "\xef\xbf\xbd")
            EXPECT_EQ(decode_all(out), std::vector<char32_t>{c.c});
    }
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
    const char32_t R = UTF8_REPLACEMENT;
    // A lead byte is given up as soon as the next byte cannot follow it, and the bytes left over
    // are then judged afresh. So E0 80 AF gives three replacements: E0 does not allow 80, and 80
    // and AF are strays. The literal "\xe2" "A" is split because the hex escape would otherwise
    // take the A as another digit.
    struct Case {
        std::string in;
        std::vector<char32_t> out;
    } cases[] = {
        {"\x80", {R}},                          // a stray continuation byte
        {"\xc0\xaf", {R, R}},                   // overlong
        {"\xe0\x80\xaf", {R, R, R}},            // overlong
        {"\xed\xa0\x80", {R, R, R}},            // a surrogate
        {"\xf4\x90\x80\x80", {R, R, R, R}},     // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", {R, R, R, R, R}},  // five-byte forms are gone
        {"\xe2\x82", {R, R}},                   // cut short at the end
        {"\xe2" "A", {R, 'A'}},                 // cut short by a new character
        {"a\xff" "b", {'a', R, 'b'}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode_all(c.in), c.out) << c.in;
}

TEST(Utf8, DecoderReprocessesTheByteThatCutASequence) {
    Utf8Decoder d;
    EXPECT_EQ(d.feed(0xE2).step, Utf8Decoder::Step::Incomplete);
    // The x ends the sequence E2 began but is not used up: the caller must feed it again, and the
    // decoder is idle so that it starts a new character.
    auto r = d.feed('x');
    EXPECT_EQ(r.step, Utf8Decoder::Step::Malformed);
    EXPECT_TRUE(r.reprocess);
    EXPECT_TRUE(d.idle());
    r = d.feed('x');
    EXPECT_EQ(r.step, Utf8Decoder::Step::Char);
    EXPECT_EQ(r.value, U'x');
}

TEST(Utf8, Utf16BothWays) {
    std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    std::u16string wide = utf8_to_utf16(text);
    // U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose upper bits 0x3D give D83D
    // and whose low ten bits 0x200 give DE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
    // An unpaired surrogate cannot be written as UTF-8.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', char16_t(0xDC00)}), "x\xef\xbf\xbd");
    // Only the lone high surrogate is replaced; the y after it must survive.
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD800), u'y'}), "\xef\xbf\xbdy");
}

}  // namespace

// The whole-character decoder agrees with the byte-at-a-time one on every
// sequence of up to four bytes drawn from the bytes that matter.
TEST(Utf8, WholeCharacterDecodingAgreesWithTheDecoder) {
    // Mostly the edges of the ranges UTF-8 tells apart, such as 8F/90 and 9F/A0 for second bytes
    // and C1/C2 and F4/F5 for lead bytes. The 22 values give 22^4 = 234256 sequences, each tried
    // at four lengths.
    const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                   0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    const size_t k = sizeof interesting;
    for (size_t a = 0; a < k; a++)
        for (size_t b = 0; b < k; b++)
            for (size_t c = 0; c < k; c++)
                for (size_t d = 0; d < k; d++) {
                    uint8_t s[4] = {interesting[a], interesting[b], interesting[c], interesting[d]};
                    // Shorter prefixes of the same bytes cover sequences that are cut short.
                    for (size_t n = 1; n <= 4; n++) {
                        Utf8Char w = utf8_decode(s, n);
                        Utf8Decoder dec;
                        Utf8Decoder::Result r{Utf8Decoder::Step::Incomplete, 0, false};
                        int used = 0;
                        while (used < int(n) && r.step == Utf8Decoder::Step::Incomplete)
                            r = dec.feed(s[used++]);
                        // The byte that cut the sequence was counted but does not belong to it.
                        // For E2 41 two bytes are fed, and taking one back leaves the length 1
                        // that utf8_decode must report.
                        if (r.step == Utf8Decoder::Step::Malformed && r.reprocess)
                            used--;
                        ASSERT_EQ(int(w.step), int(r.step)) << int(s[0]) << " " << int(s[1]) << " n=" << n;
                        // With more bytes needed there is no length or value yet to compare.
                        if (r.step == Utf8Decoder::Step::Incomplete)
                            continue;
                        EXPECT_EQ(w.length, used);
                        if (r.step == Utf8Decoder::Step::Char)
                            EXPECT_EQ(w.value, r.value);
                    }
                }
}
