// The protocol table: every protocol number has a row with a backend, found
// by number and by keyword, with the standard ports the settings expect.
#include <gtest/gtest.h>

#include <set>

#include "session/backend.h"

namespace {

TEST(ProtocolTable, EveryProtocolHasABackend) {
    struct Row {
        int number;
        const char *keyword;
        int port;
    } rows[] = {
        {PROTOCOL_SSH, "ssh", 22},    {PROTOCOL_TELNET, "telnet", 23}, {PROTOCOL_RLOGIN, "rlogin", 1},
        {PROTOCOL_RAW, "raw", 1},     {PROTOCOL_VASHEL, "vashel", 23},
    };
    std::set<int> numbers;
    for (const ProtocolEntry &p : protocol_table) {
        ASSERT_NE(p.start, nullptr) << p.keyword;
        numbers.insert(p.number);
    }
    EXPECT_EQ(numbers.size(), std::size(rows));
    for (const Row &r : rows) {
        const ProtocolEntry *byn = protocol_by_number(r.number);
        ASSERT_NE(byn, nullptr) << r.keyword;
        EXPECT_STREQ(byn->keyword, r.keyword);
        EXPECT_EQ(byn->standard_port, r.port) << r.keyword;
        EXPECT_EQ(protocol_by_keyword(r.keyword), byn);
    }
    // The settings loader matches keywords in table order: SSH first.
    EXPECT_STREQ(protocol_table[0].keyword, "ssh");
    EXPECT_EQ(protocol_by_number(99), nullptr);
    EXPECT_EQ(protocol_by_keyword("ftp"), nullptr);
}

}  // namespace
