// The portable parts of the socket layer: error texts and addresses.
#include <gtest/gtest.h>

#include <string>

#include "net/netinternal.h"

namespace {

TEST(NetCommon, ErrorTexts) {
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {10004, "Network error: Interrupted function call"},
        {10035, "Network error: Resource temporarily unavailable"},
        {10047, "Network error: Address family not supported by protocol family"},
        {10053, "Network error: Software caused connection abort"},
        {10054, "Network error: Connection reset by peer"},
        {10061, "Network error: Connection refused"},
        {10101, "Network error: Graceful shutdown in progress"},
        {10059, "Unknown network error"},  // between two listed codes
        {0, "Unknown network error"},
        {11001, "Unknown network error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(socket_error_message(c.code), c.text) << c.code;
}

TEST(NetCommon, UnresolvedAddressesCarryTheName) {
    std::string longname(600, 'h');
    SockAddr *a = addr_unresolved(longname.c_str());
    EXPECT_EQ(addr_type(a), ADDRTYPE_NAME);
    EXPECT_EQ(addr_error(a), nullptr);
    EXPECT_FALSE(addr_is_local(a));
    EXPECT_EQ(std::string(a->hostname).size(), 511u);
    char small[8];
    addr_text(a, small, sizeof small);
    EXPECT_STREQ(small, "hhhhhhh");  // cut, and terminated within the size
    addr_free(a);

    EXPECT_TRUE(host_is_local("localhost"));
    EXPECT_FALSE(host_is_local("LocalHost"));
    EXPECT_FALSE(host_is_local("localhost."));

    SockAddr *x = local_x11_address();
    EXPECT_STREQ(addr_error(x), "unix sockets not supported on this platform");
    addr_free(x);
}

TEST(NetCommon, DottedQuads) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"10.0.0.1", true, 0x0A000001}, {"255.255.255.255", true, 0xFFFFFFFF},
        {"0.0.0.0", true, 0},           {"127.0.0.5", true, 0x7F000005},
        {"256.0.0.1", false, 0},        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},        {"1.2.3.4 ", false, 0},
        {"a.b.c.d", false, 0},          {"", false, 0},
        {"1..2.3", false, 0},           {"0001.2.3.4", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(net_parse_dotted(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
