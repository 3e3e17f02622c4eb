/*
 * Checks how a raw command line is split into words and how option words end up in a Config. The
 * fixture's run() hands each word with its successor to cmdline_process_option(), skips a value
 * that was used, and then replays the options that were held back, after which the tests look at
 * cfg and at globals such as start_port. Held-back options and the password live outside cfg, so a
 * test that starts over calls cmdline_reset() and reloads the defaults first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/settings.h"
#include "config/cmdline.h"
#include "store_fixture.h"

namespace {

// Backslashes count only before a quote: each pair gives one backslash and an odd one makes the
// quote literal, so \\"x y" gives \x y while a\\b stays as it is. Inside quotes, a doubled quote
// gives a literal one and ends the quoting, which is why x"""y z" splits at the space into x"y and
// z.
TEST(SplitCommandLine, Table) {
    struct Case {
        const char *in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"\"", {"\""}},
        {"\\\"", {"\""}},
        {"\\\\\"x y\"", {"\\x y"}},
        {"a\\\\b", {"a\\\\b"}},
        {"three\\\"quoted", {"three\"quoted"}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\"\"\"\"\"", {"\"\""}},
        {"x\"\"\"y z\"", {"x\"y", "z"}},
        {"\\\\\\\"a", {"\\\"a"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(split_command_line(c.in), c.out) << "[" << c.in << "]";
}

class Cmdline : public StoreTest {
  protected:
    // The base class empties the store first. The start values are globals that options such as
    // -ssh change, so they are put back for each test.
    void SetUp() override {
        StoreTest::SetUp();
        cmdline_reset();
        start_protocol = PROTOCOL_VASHEL;
        start_port = 23;
        settings_load_defaults(&cfg);
    }
    // Processes words as start-up does, then replays the deferred options.
    void run(std::vector<std::string> words) {
        for (size_t i = 0; i < words.size(); i++) {
            const char *next = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
            // The result is 2 when the word used its value, 1 when it stood alone, 0 when it is
            // unknown and -2 when its value is missing.
            int r = cmdline_process_option(words[i].c_str(), next, 1, &cfg);
            // A failed assertion leaves only run(), so the calling test goes on with a half-filled
            // cfg.
            ASSERT_NE(r, -2) << words[i];
            if (r == 2)
                i++;
        }
        cmdline_replay_saved(&cfg);
    }
    Config cfg{};
};

TEST_F(Cmdline, PortWinsOverProtocolWhateverTheOrder) {
    run({"-P", "2222", "-ssh"});
    EXPECT_EQ(cfg.Protocol, PROTOCOL_SSH);
    EXPECT_EQ(cfg.PortNumber, 2222);
    EXPECT_EQ(start_protocol, PROTOCOL_SSH);
    // The protocol sets its own port as the start value; the 2222 given by -P reaches only cfg.
    EXPECT_EQ(start_port, 22);
}

TEST_F(Cmdline, OptionsWinOverLoadedSession) {
    Config saved = cfg;
    str_to_field(saved.UserName, "stored-user");
    str_to_field(saved.HostName, "stored-host");
    settings_save("sess", true, &saved);
    for (auto order : {std::vector<std::string>{"-load", "sess", "-l", "me"},
                       std::vector<std::string>{"-l", "me", "-load", "sess"}}) {
        cmdline_reset();
        // Without fresh defaults the second order would pass on the user name left by the first.
        settings_load_defaults(&cfg);
        run(order);
        EXPECT_STREQ(cfg.UserName, "me");
        EXPECT_STREQ(cfg.HostName, "stored-host");
        EXPECT_TRUE(cmdline_session_loaded());
    }
}

// "-load" brings a session's three algorithm lists along, whatever the
// other options; one saved before the new lists existed gets their defaults.
TEST_F(Cmdline, LoadedSessionBringsItsAlgorithmLists) {
    struct Case {
        const char *cipher, *kex, *hostkey;  // stored; null: absent
        std::vector<std::string> words;
        int first_cipher, first_kex, first_hostkey;
    } cases[] = {
        {"aes,blowfish,3des,WARN,des", nullptr, nullptr, {"-load", "s", "-ssh"},
         CIPHER_CHACHA20, KEX_CURVE25519, HK_ED25519},
        {"aes,chacha20,aesgcm", "dh-group14-sha256", "rsa-sha2", {"-C", "-load", "s"}, CIPHER_AES, KEX_DHGROUP14_SHA256,
         HK_RSA_SHA2},
        {"WARN", "WARN", "WARN", {"-load", "s", "-P", "2200"}, CIPHER_CHACHA20, KEX_WARN, HK_WARN},
    };
    // In the first case the stored ciphers lack chacha20 and aesgcm, so these go in front; in the
    // second they are listed, so aes stays first. A lone WARN keeps its lead in the other two
    // lists, where missing entries are appended.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        StoreHandle *h = store_open_write("s", nullptr);
        if (c.cipher)
            store_write_text(h, "Cipher", c.cipher);
        if (c.kex)
            store_write_text(h, "KEX", c.kex);
        if (c.hostkey)
            store_write_text(h, "HostKey", c.hostkey);
        store_close_write(h);
        cmdline_reset();
        settings_load_defaults(&cfg);
        run(c.words);
        EXPECT_EQ(cfg.CipherList[0], c.first_cipher);
        EXPECT_EQ(cfg.KexList[0], c.first_kex);
        EXPECT_EQ(cfg.HostKeyList[0], c.first_hostkey);
        // Removes the lists, so that a case with an absent key does not find the one stored before
        // it.
        store_delete_session("s");
    }
}

TEST_F(Cmdline, PortForwardings) {
    run({"-L", "8080:web:80", "-L", "8081:db", "-R", "9000:h:1", "-D", "1080"});
    // The colon after the source port becomes a tab and later colons stay; a -D entry has no tab.
    // sizeof also counts the literal's own zero, which is the empty entry that ends the list.
    const char want[] = "L8080\tweb:80\0L8081\tdb\0R9000\th:1\0D1080\0";
    EXPECT_EQ(std::memcmp(cfg.PortForwardings, want, sizeof want), 0);
}

TEST_F(Cmdline, PortForwardingsRespectTheField) {
    // An entry takes its length plus 3 bytes; the field holds 1024.
    std::string v(1021, 'x');
    // The 3 extra bytes are the type letter, the entry's zero and the list's final zero: 1021 + 3
    // fills the field exactly, and 1022 is one too many.
    run({"-D", v});
    EXPECT_EQ(cfg.PortForwardings[0], 'D');
    EXPECT_EQ(cfg.PortForwardings[1023], '\0');
    cmdline_reset();
    settings_load_defaults(&cfg);
    std::string w(1022, 'x');
    // The statement runs in a child process, so its exit does not end the test program.
    EXPECT_EXIT(run({"-D", w}), ::testing::ExitedWithCode(1), "out of space for port forwardings");
}

TEST_F(Cmdline, ValuesAndFlags) {
    EXPECT_EQ(cmdline_process_option("-pw", nullptr, 1, &cfg), -2);
    // Mode -1 reports a missing value just as mode 1 does.
    EXPECT_EQ(cmdline_process_option("-l", nullptr, -1, &cfg), -2);
    EXPECT_EQ(cmdline_process_option("-nope", "x", 1, &cfg), 0);
    EXPECT_EQ(cmdline_process_option("-X", nullptr, -1, &cfg), 1);
    EXPECT_EQ(cfg.X11Forward, 0);  // mode -1 only classifies
    run({"-A", "-X", "-T", "-N", "-C", "-1", "-i", "key.rkk", "-v"});
    EXPECT_EQ(cfg.AgentFwd, 1);
    EXPECT_EQ(cfg.X11Forward, 1);
    EXPECT_EQ(cfg.NoPTY, 1);
    EXPECT_EQ(cfg.SshNoShell, 1);
    EXPECT_EQ(cfg.Compression, 1);
    EXPECT_EQ(cfg.SshProt, 0);
    EXPECT_STREQ(filename_text(cfg.PublicKeyFile), "key.rkk");
    EXPECT_TRUE(process_flags & FLAG_VERBOSE);
    run({"-P", "12x"});
    // The number is read up to the first character that is not a digit.
    EXPECT_EQ(cfg.PortNumber, 12);
}

TEST_F(Cmdline, PasswordIsHandedOutOnce) {
    EXPECT_FALSE(cmdline_has_password());
    run({"-pw", "s3cret"});
    ASSERT_TRUE(cmdline_has_password());
    SecretString got;
    EXPECT_TRUE(cmdline_take_password(&got));
    EXPECT_EQ(got.view(), "s3cret");
    // The second call fails and leaves the caller's string as it was.
    EXPECT_FALSE(cmdline_take_password(&got));
    EXPECT_EQ(got.view(), "s3cret");
}

TEST_F(Cmdline, CommandFile) {
    std::string path = dir_.path() + "/cmd.txt";
    write_file(path, "");
    run({"-m", path});
    // An empty file is accepted and gives an empty command, whereas a file that cannot be opened
    // ends the program.
    EXPECT_STREQ(config_primary_command(cfg), "");
    EXPECT_EQ(cfg.NoPTY, 1);
    write_file(path, std::string(1500, 'c') + "\nsecond line");
    run({"-m", path});
    EXPECT_EQ(std::string(config_primary_command(cfg)), std::string(1500, 'c') + "\nsecond line");
    EXPECT_EXIT(run({"-m", dir_.path() + "/missing"}), ::testing::ExitedWithCode(1),
                "unable to open command file");
}

}  // namespace
