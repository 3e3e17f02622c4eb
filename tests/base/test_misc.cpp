/*
 * Checks small helpers: formatting and joining strings, base64 atoms, fixed-size fields, filenames
 * and the exit on an impossible allocation.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/misc.h"

namespace {

TEST(Misc, StrFormatGrowsPastFirstBuffer) {
    std::string big(3000, 'z');
    EXPECT_EQ(str_format("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(str_format("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(str_join({"ab", "", "cd"}), "abcd");
}

TEST(Misc, Base64Atom) {
    struct Case {
        const char *in;
        int n;
        const char *out;
    } cases[] = {{"Man", 3, "TWFu"}, {"Ma", 2, "TWE="}, {"M", 1, "TQ=="}, {"\xff\xfe\xfd", 3, "//79"}};
    for (auto &c : cases) {
        // An atom is four characters; the zeroed fifth byte ends the string for EXPECT_STREQ.
        char out[5] = {};
        base64_atom(reinterpret_cast<const unsigned char *>(c.in), c.n, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(Misc, FieldsAndFilenames) {
    char f[4];
    // Four bytes hold three characters and the terminator, so the rest is cut.
    str_to_field(f, "abcdef");
    EXPECT_STREQ(f, "abc");
    std::string long_path(400, 'p');
    Filename fn = filename_from_text(long_path);
    EXPECT_EQ(std::string(filename_text(fn)).size(), 259u);
    EXPECT_TRUE(filename_same(fn, filename_from_text(long_path.substr(0, 259))));
    EXPECT_TRUE(filename_empty(filename_from_text("")));
    EXPECT_FALSE(filename_empty(fn));
}

TEST(MiscDeathTest, OverflowingAllocationIsOutOfMemory) {
    // 2^30 times 16 is 2^34, which wraps to 0 in a 32-bit size_t.
    EXPECT_EXIT(mem_new(size_t(1) << 30, 16), ::testing::ExitedWithCode(1), "Out of memory!");
}

}  // namespace
