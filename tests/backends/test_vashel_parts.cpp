// The local shell's command line, the control messages and the relay's
// parsing of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/relayproto.h"
#include "backends/vashel.h"
#include "config/settings.h"
#include "ptyshim/ptyopts.h"
#include "support/testsupport.h"

namespace {

// Checks the text and bytes that pass between the local shell backend and its ptyshim relay,
// without starting a process. The backend's side builds a command line with a settings argument,
// plus length-prefixed control messages; the relay's side splits, parses and reassembles them.
// Several tests feed the output of one side into the other, so a format change has to be made on
// both. The fixture supplies an 80 by 24 xterm configuration for the command line tests, while the
// remaining tests need no configuration.
class VashelParts : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_load_defaults(&cfg);
        cfg.TermWidth = 80;
        cfg.TermHeight = 24;
        str_to_field(cfg.TerminalType, "xterm");
    }
    ScopedConfigDir dir;
    Config cfg{};
};

TEST_F(VashelParts, SettingsTextAndCommandLine) {
    cfg.BackspaceIsDelete = 0;
    // The size is written rows first, so a width of 80 and a height of 24 give 24,80.
    EXPECT_EQ(vashel_settings_text(cfg), ":erase=^H:size=24,80");
    cfg.BackspaceIsDelete = 1;
    EXPECT_EQ(vashel_settings_text(cfg), ":erase=^?:size=24,80");
    // A dash or a dot adds no command argument at all, and the line ends after the settings.
    EXPECT_EQ(vashel_command_line(4321, cfg, "-"), "ptyshim.exe 4321 xterm :erase=^?:size=24,80");
    EXPECT_EQ(vashel_command_line(4321, cfg, "."), "ptyshim.exe 4321 xterm :erase=^?:size=24,80");
    // An empty Host Name is the login shell too.
    EXPECT_EQ(vashel_command_line(4321, cfg, ""), "ptyshim.exe 4321 xterm :erase=^?:size=24,80");
    EXPECT_EQ(vashel_command_line(4321, cfg, " \t "), "ptyshim.exe 4321 xterm :erase=^?:size=24,80");
    // The command goes in unchanged, so blanks split it into arguments.
    std::string line = vashel_command_line(7, cfg, "bash -c \"echo hi\"");
    EXPECT_EQ(line, "ptyshim.exe 7 xterm :erase=^?:size=24,80 bash -c \"echo hi\"");
    EXPECT_EQ(relay_split_command_line(line),
              (std::vector<std::string>{"ptyshim.exe", "7", "xterm", ":erase=^?:size=24,80", "bash",
                                        "-c", "echo hi"}));
    // A terminal type that would shift the arguments is quoted.
    cfg.TerminalType[0] = 0;
    // An empty type still has to count as an argument. Unquoted, it would vanish between the
    // blanks, leaving three arguments with the settings in the type's place.
    EXPECT_EQ(relay_split_command_line(vashel_command_line(7, cfg, "-")).size(), 4u);
}

TEST(RelayProto, SizeAndTokenMessages) {
    auto m = relay_size_message(132, 43);
    // The first byte is the length of the whole message, itself included, and the second the type.
    // Columns and then rows follow, low byte first: in the next case 300 is 44 + 1 * 256 and 1000
    // is 232 + 3 * 256.
    EXPECT_EQ(std::vector<int>(m.begin(), m.end()), (std::vector<int>{6, 21, 132, 0, 43, 0}));
    auto w = relay_size_message(300, 1000);
    EXPECT_EQ(std::vector<int>(w.begin(), w.end()), (std::vector<int>{6, 21, 44, 1, 232, 3}));
    RelayToken tok;
    // A step of 17 gives every position its own value, and the last, 15 * 17 = 255, still fits a
    // byte.
    for (size_t i = 0; i < tok.size(); i++)
        tok[i] = static_cast<unsigned char>(i * 17);
    auto t = relay_token_message(tok);
    // Two header bytes plus 16 token bytes make 18, so index 17 is the token's last byte.
    EXPECT_EQ(t[0], 18);
    EXPECT_EQ(t[1], RELAY_MSG_TOKEN);
    EXPECT_EQ(t[17], 15 * 17);
}

TEST(RelayProto, ExitMessageCarriesTheCode) {
    // 70000 does not fit in 16 bits, so it shows that the code uses all four bytes after the
    // header.
    for (int code : {0, 1, 127, 129, 255, 70000}) {
        auto m = relay_exit_message(code);
        EXPECT_EQ(m[0], 6);
        EXPECT_EQ(m[1], RELAY_MSG_EXIT);
        EXPECT_EQ(relay_exit_code(m.data(), m.size()), code);
    }
    auto m = relay_exit_message(3);
    // The size passed is 5 while the length byte says 6, and the incomplete message yields -1
    // instead of a partial code.
    EXPECT_EQ(relay_exit_code(m.data(), m.size() - 1), -1);  // cut short
    m[1] = RELAY_MSG_SIZE;
    EXPECT_EQ(relay_exit_code(m.data(), m.size()), -1);  // another message
}

TEST(RelayProto, CommandLineQuotingRoundTrips) {
    // Holds the awkward cases for quoting: an empty argument, blanks and tabs, inner quotes, and
    // backslashes at the end or before a quote.
    const std::vector<std::string> args = {
        "plain", "two words", "", "quo\"te", "back\\slash", "trail\\", "\\\"both\\\\\"", "tab\there",
    };
    std::string line;
    for (const std::string &a : args)
        line += (line.empty() ? "" : " ") + relay_quote_arg(a);
    EXPECT_EQ(relay_split_command_line(line), args);
    // The C runtime's rules: backslashes are literal except before a quote.
    EXPECT_EQ(relay_split_command_line("a\\\\b \"c d\" e\\\"f \"\"  g"),
              (std::vector<std::string>{"a\\\\b", "c d", "e\"f", "", "g"}));
}

TEST(PtyshimArgs, ParsesWhatTheBackendSends) {
    std::string err;
    auto o = ptyshim_parse_args({"ptyshim.exe", "4321", "vt220", ":erase=^H:size=30,100"}, &err);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 4321);
    EXPECT_EQ(o->term, "vt220");
    EXPECT_EQ(o->erase, 8);
    EXPECT_EQ(o->rows, 30);
    EXPECT_EQ(o->cols, 100);
    EXPECT_TRUE(o->command.empty());
    // Without a size in the settings the arguments still parse, and whatever follows the settings
    // becomes the command, word by word.
    o = ptyshim_parse_args({"p", "1", "x", ":erase=^?", "ls", "-l"}, &err);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->erase, 0x7F);
    EXPECT_EQ(o->command, (std::vector<std::string>{"ls", "-l"}));

    for (const char *shell : {"-", "."}) {
        o = ptyshim_parse_args({"p", "1", "x", "", shell}, &err);
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->command.empty()) << shell;
    }

    // The settings argument must be present even if empty, and the port must be a whole number
    // from 1 to 65535.
    EXPECT_FALSE(ptyshim_parse_args({"p", "1", "x"}, &err));
    EXPECT_FALSE(ptyshim_parse_args({"p", "0", "x", ""}, &err));
    EXPECT_FALSE(ptyshim_parse_args({"p", "70000", "x", ""}, &err));
    EXPECT_FALSE(ptyshim_parse_args({"p", "12ab", "x", ""}, &err));
    EXPECT_NE(err, "");
}

TEST(PtyshimArgs, SettingsToleratesJunk) {
    // A value that cannot be used leaves the default: erase 0x7F, 24 rows, 80 columns. The size is
    // taken as a pair, so in "99999999999,1" the valid 1 is dropped along with the oversized row
    // count.
    struct Case {
        const char *text;
        int erase, rows, cols;
    } cases[] = {
        {":erase=^?:size=24,80", 0x7F, 24, 80},
        {":erase=^h", 8, 24, 80},
        {":erase=x:size=5,6", 'x', 5, 6},
        {":size=0,80:erase=", 0x7F, 24, 80},
        {":size=99999999999,1", 0x7F, 24, 80},
        {"garbage:::=:size=,", 0x7F, 24, 80},
    };
    for (const Case &c : cases) {
        PtyOptions o;
        ptyshim_parse_settings(c.text, o);
        EXPECT_EQ(o.erase, c.erase) << c.text;
        EXPECT_EQ(o.rows, c.rows) << c.text;
        EXPECT_EQ(o.cols, c.cols) << c.text;
    }
}

TEST(PtyshimControl, MessagesSurviveAnySplitAndJunk) {
    RelayToken tok{};
    tok[0] = 0xAB;
    auto t = relay_token_message(tok);
    auto s = relay_size_message(132, 43);
    std::string stream(t.begin(), t.end());
    // The length is given explicitly because the literal starts with a NUL and would otherwise be
    // taken as empty.
    stream += std::string("\x00\x01", 2);     // not message starts
    stream += std::string("\x04\x77zz", 4);   // unknown type, skipped whole
    stream += std::string(s.begin(), s.end());
    // The stream has 18 + 2 + 4 + 6 = 30 bytes, and every chunk size from 1 to 30 is tried. With
    // 7, for instance, the pieces are 7, 7, 7, 7 and 2 bytes.
    for (size_t chunk = 1; chunk <= stream.size(); chunk++) {
        ControlParser p;
        std::vector<ControlEvent> got;
        for (size_t i = 0; i < stream.size(); i += chunk) {
            p.feed(stream.data() + i, std::min(chunk, stream.size() - i));
            ControlEvent ev;
            // One chunk can complete no message or several, so events are drained until none is
            // left before feeding more.
            while (p.next(ev))
                got.push_back(ev);
        }
        // Exactly two events means that the junk produced none. This is an ASSERT because the
        // lines below index both entries.
        ASSERT_EQ(got.size(), 2u) << chunk;
        EXPECT_EQ(got[0].kind, ControlEvent::TOKEN);
        EXPECT_EQ(got[0].token[0], 0xAB);
        EXPECT_EQ(got[1].kind, ControlEvent::SIZE);
        EXPECT_EQ(got[1].cols, 132);
        EXPECT_EQ(got[1].rows, 43);
    }
}

}  // namespace
