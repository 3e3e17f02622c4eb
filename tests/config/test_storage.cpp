/*
 * Exercises the settings store through its public calls and, for layout, looks at the stored
 * registry keys directly. Names are escaped on the way in and unescaped on the way out, so the
 * tests check both the caller's view and the raw subkey or value name. Store tests share the
 * StoreTest fixture, and each one creates the sessions, host keys or values it needs. Tests of the
 * seed file path call seed_file_path_forget before seed_file_path, so the answer comes from the
 * inputs they set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/registry.h"
#include "config/storage.h"
#include "store_fixture.h"

namespace {

class Storage : public StoreTest {};

TEST(SessionNames, EscapingExamples) {
    EXPECT_EQ(store_escape_name(".x y"), "%2Ex%20y");
    EXPECT_EQ(store_escape_name("a.b"), "a.b");
    EXPECT_EQ(store_escape_name("a\\b*?%"), "a%5Cb%2A%3F%25");
    EXPECT_EQ(store_escape_name("caf\xe9"), "caf%E9");
    EXPECT_EQ(store_unescape_name("%2Ex%20y"), ".x y");
    EXPECT_EQ(store_unescape_name("50%"), "50%");  // a "%" without two more characters stays
    EXPECT_EQ(store_unescape_name("a%4"), "a%4");
}

TEST(SessionNames, EveryByteRoundTrips) {
    std::string all;
    for (int c = 1; c < 256; c++)
        all += char(c);
    // The zero byte needs the counted constructor, because appending a literal stops at its
    // terminator. The "tail" after it shows that text beyond a zero byte survives.
    all += std::string(1, '\0') + "tail";
    std::string esc = store_escape_name(all);
    EXPECT_EQ(esc.find('\\'), std::string::npos);
    // A byte becomes at most three characters, "%" and two hex digits.
    EXPECT_LE(esc.size(), all.size() * 3);
    EXPECT_EQ(store_unescape_name(esc), all);
    for (int c = 0; c < 256; c++) {
        std::string one(1, char(c));
        EXPECT_EQ(store_unescape_name(store_escape_name(one)), one) << c;
        // The prefix matters because position does: a leading "." becomes "%2E", while the one in
        // "a.b" stays. Each byte is therefore tried both first and second.
        EXPECT_EQ(store_unescape_name(store_escape_name("x" + one)), "x" + one) << c;
    }
}

TEST_F(Storage, SessionsWriteReadEnumerateDelete) {
    std::string err;
    StoreHandle *h = store_open_write("back\\slash", &err);
    ASSERT_TRUE(h) << err;
    store_write_text(h, "Text", "hello");
    store_write_int(h, "Int", -5);
    FontSpec f{};
    std::strcpy(f.name, "Mono");
    f.isbold = 1;
    f.charset = 2;
    f.height = -12;
    store_write_font(h, "Font", f);
    store_close_write(h);

    // A backslash never nests a key: the session is one subkey.
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    std::string sub;
    ASSERT_TRUE(reg_enum_sub(sessions, 0, &sub));
    EXPECT_EQ(sub, "back%5Cslash");
    EXPECT_FALSE(reg_enum_sub(sessions, 1, &sub));
    reg_close(sessions);

    StoreHandle *r = store_open_read("back\\slash");
    ASSERT_TRUE(r);
    // Six bytes hold "hello" and its terminator exactly, so sizes 6 and 5 test both sides of the
    // limit.
    char buf[6];
    EXPECT_STREQ(store_read_text(r, "Text", buf, 6), "hello");
    EXPECT_EQ(store_read_text(r, "Text", buf, 5), nullptr);  // does not fit with its terminator
    EXPECT_EQ(store_read_int(r, "Int", 0), -5);
    EXPECT_EQ(store_read_int(r, "Text", 77), 77);  // wrong kind counts as absent
    FontSpec g{};
    ASSERT_TRUE(store_read_font(r, "Font", &g));
    EXPECT_STREQ(g.name, "Mono");
    EXPECT_EQ(g.height, -12);
    EXPECT_EQ(g.charset, 2);
    store_close_read(r);

    StoreEnum *e = store_enum_begin();
    ASSERT_TRUE(e);
    char name[64];
    // Enumeration gives back the caller's name, not the escaped subkey "back%5Cslash".
    EXPECT_STREQ(store_enum_next(e, name, sizeof name), "back\\slash");
    EXPECT_EQ(store_enum_next(e, name, sizeof name), nullptr);
    store_enum_end(e);

    store_delete_session("back\\slash");
    EXPECT_EQ(store_open_read("back\\slash"), nullptr);
    // Reads through a missing session are absent.
    EXPECT_EQ(store_read_int(nullptr, "Int", 3), 3);
    EXPECT_EQ(store_read_text(nullptr, "Text", buf, 6), nullptr);
}

TEST_F(Storage, HostKeys) {
    EXPECT_EQ(hostkey_verify("h", 22, "ssh-rsa", "0x23,0x99"), HOSTKEY_ABSENT);  // no key at all
    hostkey_store("my host", 22, "ssh-rsa", "0x23,0x99");
    RegKey *k = reg_open(RAVOK_REG_HOSTKEYS);
    int kind;
    std::string data;
    // The value name is the key type, "@", the port, ":" and the escaped host, so the space shows
    // up as "%20".
    ASSERT_TRUE(reg_query(k, "ssh-rsa@22:my%20host", &kind, &data));
    EXPECT_EQ(kind, REG_KIND_TEXT);
    reg_close(k);
    EXPECT_EQ(hostkey_verify("my host", 22, "ssh-rsa", "0x23,0x99"), HOSTKEY_MATCH);
    EXPECT_EQ(hostkey_verify("my host", 22, "ssh-rsa", "0x23,0x98"), HOSTKEY_DIFFERS);
    // The offered key is a prefix of the stored one, so a comparison limited to the offered length
    // would wrongly match.
    EXPECT_EQ(hostkey_verify("my host", 22, "ssh-rsa", "0x23,0x9"), HOSTKEY_DIFFERS);  // stored is longer
    // Port and key type are part of the value name, so changing either finds nothing rather than a
    // different key.
    EXPECT_EQ(hostkey_verify("my host", 2222, "ssh-rsa", "0x23,0x99"), HOSTKEY_ABSENT);
    EXPECT_EQ(hostkey_verify("my host", 22, "ssh-dss", "0x23,0x99"), HOSTKEY_ABSENT);
}

TEST_F(Storage, OldRsaLayoutIsConvertedOnMatch) {
    RegKey *k = reg_create(RAVOK_REG_HOSTKEYS);
    // Exponent 0x10001 and modulus 0x123456789, four-digit groups least
    // significant first.
    const char old[] = "00010001/678923450001";
    // Read from the last group back, 6789 2345 0001 is 0001 2345 6789, which is 0x123456789.
    // sizeof counts the terminator, which is stored too.
    reg_set(k, "old.host", REG_KIND_TEXT, old, sizeof old);
    reg_close(k);
    EXPECT_EQ(hostkey_verify("old.host", 22, "rsa", "0x10001,0x123456789"), HOSTKEY_MATCH);
    k = reg_open(RAVOK_REG_HOSTKEYS);
    int kind;
    std::string data;
    EXPECT_TRUE(reg_query(k, "rsa@22:old.host", &kind, &data));
    EXPECT_TRUE(reg_query(k, "old.host", &kind, &data));  // the old value stays
    reg_close(k);
    // The key stored under the new name now decides.
    EXPECT_EQ(hostkey_verify("old.host", 22, "rsa", "0x10001,0x123456788"), HOSTKEY_DIFFERS);
}

TEST_F(Storage, CleanupLeavesOtherVendorsKeys) {
    hostkey_store("h", 22, "ssh-rsa", "k");
    // A sibling under the same parent key keeps that parent from being empty, so cleanup may
    // remove only its own root.
    RegKey *other = reg_create("Software\\Quenmoor\\Vorlane");
    ASSERT_TRUE(other);
    reg_close(other);
    store_cleanup_all();
    EXPECT_EQ(reg_open(RAVOK_REG_ROOT), nullptr);
    RegKey *vendor = reg_open("Software\\Quenmoor");
    ASSERT_TRUE(vendor);
    reg_delete_sub(vendor, "Vorlane");
    reg_close(vendor);
    // With the sibling gone, a second cleanup leaves the parent empty and must remove it as well.
    hostkey_store("h", 22, "ssh-rsa", "k");
    store_cleanup_all();
    EXPECT_EQ(reg_open("Software\\Quenmoor"), nullptr);
}

#ifndef _WIN32
// A null value removes the variable, which is a different state from setting it to an empty
// string.
void set_env(const char *k, const char *v) {
    if (v)
        setenv(k, v, 1);
    else
        unsetenv(k);
}

TEST_F(Storage, SeedFileLocation) {
    seed_file_path_forget();
    set_env("HOMEDRIVE", "D:");
    set_env("HOMEPATH", "/Users/x");
    EXPECT_EQ(seed_file_path(), "D:/Users/x/RAVOK.RND");
}

TEST_F(Storage, SeedFileWithoutHomePathIsInTheWindowsDirectory) {
    seed_file_path_forget();
    set_env("HOMEDRIVE", nullptr);
    set_env("HOMEPATH", nullptr);
    EXPECT_EQ(seed_file_path(), platform_windows_directory() + "/RAVOK.RND");
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::string got;
    seed_file_write("0123456789", 10);
    seed_file_read([](void *d, int n) { got.append(static_cast<char *>(d), size_t(n)); });
    EXPECT_EQ(got, "0123456789");
}

TEST_F(Storage, OverlongSeedPathMeansNoSeedFile) {
    seed_file_path_forget();
    set_env("HOMEDRIVE", "");
    set_env("HOMEPATH", std::string(600, 'p').c_str());
    EXPECT_EQ(seed_file_path(), "");
    seed_file_write("x", 1);  // nothing happens, nothing breaks
}
#endif

TEST_F(Storage, RandSeedFileValueWins) {
    RegKey *root = reg_create(RAVOK_REG_ROOT);
    std::string p = dir_.path() + "/my.rnd";
    // The size includes the terminator, as for the other text value written directly above.
    reg_set(root, "RandSeedFile", REG_KIND_TEXT, p.c_str(), p.size() + 1);
    reg_close(root);
    seed_file_path_forget();
    EXPECT_EQ(seed_file_path(), p);
}

}  // namespace
