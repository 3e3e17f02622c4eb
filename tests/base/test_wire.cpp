// The bounded wire reader and writer: every field type both ways, and every
// truncation and single-bit change of valid messages read without reading
// past the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wire.h"

namespace {

// Builds a 65-byte sample: 16 bytes of fixed-width fields, 11 for the string, 7 and 4 for the two
// integers, 23 for the name list and 4 raw bytes. The raw bytes carry no length, so they must come
// last.
std::string sample_message() {
    WireWriter w;
    w.u8(94).boolean(true).u16(0xBEEF).u32(0xDEADBEEF).u64(0x0102030405060708ull);
    w.string("session").mpint(std::string("\x00\x80\x01", 3)).mpint1(std::string("\x01\x00", 2));
    w.name_list({"aes128-cbc", "3des-cbc"}).bytes("tail");
    return w.data();
}

// Reads the sample; every read is bounded, so any input is safe to give it.
struct Parsed {
    uint8_t a;
    bool b;
    uint16_t c;
    uint32_t d;
    uint64_t e;
    // These views point into the message given to the reader, so that string must outlive the
    // Parsed.
    std::string_view name, m2, m1;
    std::vector<std::string_view> names;
    std::string_view rest;
};
// The reads must keep the order of sample_message(). None checks for failure: the first error
// sticks in the reader and later reads give empty values, so one look at r.ok() afterwards covers
// the whole message.
Parsed parse(WireReader &r) {
    Parsed p{};
    p.a = r.u8();
    p.b = r.boolean();
    p.c = r.u16();
    p.d = r.u32();
    p.e = r.u64();
    p.name = r.string();
    p.m2 = r.mpint();
    p.m1 = r.mpint1();
    p.names = r.name_list();
    p.rest = r.rest();
    return p;
}

TEST(Wire, FieldsRoundTrip) {
    std::string msg = sample_message();
    WireReader r(msg);
    Parsed p = parse(r);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(p.a, 94);
    EXPECT_TRUE(p.b);
    EXPECT_EQ(p.c, 0xBEEF);
    EXPECT_EQ(p.d, 0xDEADBEEFu);
    EXPECT_EQ(p.e, 0x0102030405060708ull);
    EXPECT_EQ(p.name, "session");
    EXPECT_EQ(p.m2, std::string("\x80\x01", 2));  // leading zeros dropped
    EXPECT_EQ(p.m1, std::string("\x01\x00", 2));
    EXPECT_EQ(p.names, (std::vector<std::string_view>{"aes128-cbc", "3des-cbc"}));
    EXPECT_EQ(p.rest, "tail");
}

TEST(Wire, MultiplePrecisionIntegersAsTheStandardsWriteThem) {
    // mpint() writes a 4-byte count of bytes, mpint1() a 2-byte count of bits. Leading zeros go
    // first, so 00 01 02 becomes two bytes, or 9 bits. SSH-2 numbers are signed, so 0x80 gets a
    // zero byte in front and a count of 2; SSH-1 just counts 8 bits.
    struct Case {
        std::string magnitude;
        std::string ssh2, ssh1;
    } cases[] = {
        {"", std::string("\0\0\0\0", 4), std::string("\0\0", 2)},
        {"\x7f", std::string("\0\0\0\x01\x7f", 5), std::string("\0\x07\x7f", 3)},
        {"\x80", std::string("\0\0\0\x02\0\x80", 6), std::string("\0\x08\x80", 3)},
        {std::string("\0\x01\x02", 3), std::string("\0\0\0\x02\x01\x02", 6), std::string("\0\x09\x01\x02", 4)},
    };
    for (const Case &c : cases) {
        WireWriter a, b;
        a.mpint(c.magnitude);
        b.mpint1(c.magnitude);
        EXPECT_EQ(a.data(), c.ssh2);
        EXPECT_EQ(b.data(), c.ssh1);
    }
    // A negative SSH-2 value and SSH-1 bits beyond the count are refused.
    const std::string negative("\0\0\0\x01\x80", 5), too_many_bits("\0\x07\x80", 3);
    WireReader neg(negative);
    neg.mpint();
    EXPECT_EQ(neg.error(), WireError::Malformed);
    WireReader over(too_many_bits);
    over.mpint1();
    EXPECT_EQ(over.error(), WireError::Malformed);
}

TEST(Wire, NameListsRefuseEmptyAndUnprintableNames) {
    for (const std::string &bad : std::vector<std::string>{",a", "a,", "a,,b", "a b", std::string("a\0b", 3), "a\x7f"}) {
        WireWriter w;
        w.string(bad);
        WireReader r(w.data());
        EXPECT_TRUE(r.name_list().empty());
        EXPECT_EQ(r.error(), WireError::Malformed) << bad;
    }
    WireWriter w;
    // An empty string is a valid list of no names, unlike the empty name in "a,,b".
    w.string("");
    WireReader r(w.data());
    EXPECT_TRUE(r.name_list().empty());
    EXPECT_TRUE(r.ok());
}

TEST(Wire, EveryTruncationIsRefusedAndTheErrorSticks) {
    std::string msg = sample_message();
    // The cuts run from 0 to 60 bytes; at 61 the fields are all whole and rest() is merely empty.
    for (size_t n = 0; n < msg.size() - 4; n++) {  // the trailing "tail" is optional
        std::string cut = msg.substr(0, n);
        WireReader r(cut);
        Parsed p = parse(r);
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error(), WireError::Truncated) << n;
        EXPECT_EQ(r.remaining(), 0u);
        // Reads after the error give nothing.
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_TRUE(r.string().empty());
        EXPECT_TRUE(p.rest.empty());
    }
}

TEST(Wire, BitFlipsNeverReadPastTheEnd) {
    std::string msg = sample_message();
    size_t refused = 0;
    for (size_t i = 0; i < msg.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string m = msg;
            m[i] = char(m[i] ^ (1 << bit));
            WireReader r(m);
            Parsed p = parse(r);
            // Whatever was read lies inside the message.
            for (std::string_view v : {p.name, p.m2, p.m1, p.rest}) {
                // An empty view need not point into the message, so its address is not compared.
                if (!v.empty()) {
                    EXPECT_GE(v.data(), m.data());
                    EXPECT_LE(v.data() + v.size(), m.data() + m.size());
                }
            }
            // A flip inside a plain number, such as the u64, only gives another value, so not all
            // 520 flips can be refused.
            refused += !r.ok();
        }
    }
    // Lengths, signs and separators are checked: many flips are caught.
    EXPECT_GT(refused, msg.size());
}

TEST(Wire, HugeLengthsAreTruncationsNotAllocations) {
    // The literal is split because "abc" would otherwise be read as more hex digits of the last
    // escape.
    const std::string huge("\xff\xff\xff\xff" "abc", 7), tiny("ab");
    WireReader r(huge);
    EXPECT_TRUE(r.string().empty());
    EXPECT_EQ(r.error(), WireError::Truncated);
    WireReader b(tiny);
    // Adding this count to a position would wrap round, so the bound has to hold without such a
    // sum.
    EXPECT_TRUE(b.bytes(size_t(-1)).empty());
    EXPECT_EQ(b.error(), WireError::Truncated);
}

}  // namespace
