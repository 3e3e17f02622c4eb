// From command line to configuration, as start-up does it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/cmdline.h"
#include "config/settings.h"
#include "config/storage.h"
#include "config/cmdline.h"
#include "session/startup.h"
#include "support/testsupport.h"

namespace {

// Runs command lines through startup_build_config and checks the Config it fills and the code it
// returns: -1 when there is something to connect to, otherwise the program's exit code. Stub hooks
// stand in for the user and note in the global last what was shown. SetUp puts the stored
// settings, command line state and starting protocol back, and tests call it again before a
// further run.
struct Outcome {
    int rc;
    bool dialog;
    std::string box;
};

Outcome last;

StartupHooks hooks() {
    StartupHooks h;
    // Only "ok" counts as a readable configuration, so the handle in "&1234abcd" is turned down
    // and the dialog opens instead.
    h.read_shared_config = [](const char *text, Config *) { return std::strcmp(text, "ok") == 0; };
    h.confirm_cleanup = [] { return true; };
    h.config_dialog = [](Config *) {
        last.dialog = true;
        return false;  // the user cancels
    };
    h.warning_box = [](const char *text, const char *caption) { last.box = std::string(caption) + ": " + text; };
    return h;
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        store_cleanup_all();
        cmdline_reset();
        start_protocol = PROTOCOL_VASHEL;
        start_port = 23;
        settings_load_defaults(&cfg);
        last = Outcome{};
    }
    int run(const char *line) {
        last.rc = startup_build_config(line, &cfg, hooks());
        return last.rc;
    }
    ScopedConfigDir dir;
    Config cfg{};
};

TEST_F(Startup, Table) {
    struct Case {
        const char *line;
        int rc;
        int protocol;
        // The last @ ends the user name, so "a@b@c" gives host c and user a@b. A host is cut at a
        // space, while a PROTOCOL_VASHEL command keeps its arguments, with double spaces made
        // single.
        const char *host;
        int port;
        const char *user;
    } cases[] = {
        {"-raw 127.0.0.1 -P 7000", -1, PROTOCOL_RAW, "127.0.0.1", 7000, ""},
        {"-ssh alice@example.org:2222", -1, PROTOCOL_SSH, "example.org", 22, "alice"},
        {"-ssh host 2200", -1, PROTOCOL_SSH, "host", 2200, ""},
        {"-P 2200 -telnet host", -1, PROTOCOL_TELNET, "host", 2200, ""},
        {"telnet://box.lan:2323/", -1, PROTOCOL_TELNET, "box.lan", 2323, ""},
        {"-vashel -", -1, PROTOCOL_VASHEL, "-", 23, ""},
        {"ls -l  /tmp", -1, PROTOCOL_VASHEL, "ls -l /tmp", 23, ""},
        {"-ssh a@b@c", -1, PROTOCOL_SSH, "c", 22, "a@b"},
        {"-raw \"host x\" -P 9", -1, PROTOCOL_RAW, "host", 9, ""},
    };
    for (auto &c : cases) {
        // Undoes the row before, whose options and host would otherwise still be set.
        SetUp();
        EXPECT_EQ(run(c.line), c.rc) << c.line;
        EXPECT_EQ(cfg.Protocol, c.protocol) << c.line;
        EXPECT_STREQ(cfg.HostName, c.host) << c.line;
        EXPECT_EQ(cfg.PortNumber, c.port) << c.line;
        EXPECT_STREQ(cfg.UserName, c.user) << c.line;
    }
}

TEST_F(Startup, SavedSessionWithTrailingSpaces) {
    // Changes go into a copy, so the host found in cfg later can only have come from the saved
    // session.
    Config s = cfg;
    s.Protocol = PROTOCOL_RAW;
    s.PortNumber = 4000;
    str_to_field(s.HostName, "saved.host");
    settings_save("my session", true, &s);
    EXPECT_EQ(run("@my session   \t"), -1);
    EXPECT_STREQ(cfg.HostName, "saved.host");
    EXPECT_EQ(cfg.PortNumber, 4000);
}

TEST_F(Startup, NothingToConnectToOpensTheDialog) {
    EXPECT_EQ(run(""), 0);  // cancelled: exit code 0
    EXPECT_TRUE(last.dialog);
    SetUp();
    EXPECT_EQ(run("@no such session"), 0);
    EXPECT_TRUE(last.dialog);
    SetUp();
    EXPECT_EQ(run("&1234abcd"), 0);  // a handle that does not map
    EXPECT_TRUE(last.dialog);
}

TEST_F(Startup, PortZeroIsRefused) {
    EXPECT_EQ(run("-raw host -P 0"), 1);
    EXPECT_EQ(last.box, "Ravokyn Internal Error: Invalid Port Number");
}

TEST_F(Startup, OptionErrorsEndWithCode1) {
    // The run happens in a child process, because the option error exits the program; the last
    // argument is matched against its stderr.
    EXPECT_EXIT(run("-raw host -frobnicate"), ::testing::ExitedWithCode(1), "unknown option \"-frobnicate\"");
    EXPECT_EXIT(run("-raw host -P"), ::testing::ExitedWithCode(1), "option \"-P\" requires an argument");
}

TEST_F(Startup, CleanupRemovesEverything) {
    settings_save("x", false, &cfg);
    EXPECT_EQ(run("-cleanup"), 0);
    EXPECT_EQ(store_open_read("x"), nullptr);
}

}  // namespace
