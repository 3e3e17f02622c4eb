// Which form of the host-key question the session asks: a key of the
// protocol in use that is absent or different, and an SSH-1 key for a host
// whose SSH-2 key is cached (a protocol downgrade on the path).
#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/registry.h"
#include "config/storage.h"
#include "session/session.h"
#include "support/testsupport.h"

namespace {

struct AskingFrontend : SessionFrontend {
    std::vector<bool> asked;  // the changed flag of each question
    QuestionAnswer answer = QuestionAnswer::No;
    size_t output(bool, std::string_view) override { return 0; }
    QuestionAnswer ask_host_key(const HostKeyInfo &, bool changed) override {
        asked.push_back(changed);
        return answer;
    }
    bool ask_weak_cipher(std::string_view, CipherDirection) override { return true; }
    void warn_old_key_file() override {}
    void show_fatal(std::string_view) override {}
    void show_remote_closed() override {}
    void post(std::function<void()>) override {}
    void session_started(std::string_view) override {}
    void session_stopped() override {}
    void set_title(std::string_view) override {}
    void specials_changed() override {}
    void quit(int) override {}
};

// Under Wine the cache is the prefix's registry, which outlives the run:
// each test starts and ends with none of the program's keys.
class HostKeyQuestion : public ::testing::Test {
  protected:
    void SetUp() override { store_cleanup_all(); }
    void TearDown() override { store_cleanup_all(); }
    ScopedConfigDir dir;
};

TEST_F(HostKeyQuestion, FormFollowsTheCache) {
    Config cfg{};
    settings_load_defaults(&cfg);
    AskingFrontend fe;
    Session s(fe, cfg, nullptr, nullptr);
    auto ask = [&](const char *host, const char *type, const char *key, int port = 22) {
        size_t before = fe.asked.size();
        s.verify_host_key(HostKeyInfo{.host = host, .port = port, .keytype = type, .keystr = key, .fingerprint = "fp"});
        EXPECT_EQ(fe.asked.size(), before + 1) << host << " " << type << ": no question";
        return fe.asked.size() > before && fe.asked.back();
    };
    EXPECT_FALSE(ask("a.example", "rsa2", "0x23,0x1"));
    hostkey_store("a.example", 22, "rsa2", "0x23,0x1");
    size_t n = fe.asked.size();
    s.verify_host_key(HostKeyInfo{.host = "a.example", .port = 22, .keytype = "rsa2", .keystr = "0x23,0x1",
                                  .fingerprint = "fp"});
    EXPECT_EQ(fe.asked.size(), n);  // cached and matching: no question
    EXPECT_TRUE(ask("a.example", "rsa2", "0x23,0x2"));
    // SSH-1 after an SSH-2 key: the warning.
    EXPECT_TRUE(ask("a.example", "rsa", "1024,0x23,0x5"));
    hostkey_store("d.example", 22, "dss", "0x1,0x2,0x3,0x4");
    EXPECT_TRUE(ask("d.example", "rsa", "1024,0x23,0x5"));
    for (const char *type : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}) {
        std::string h = std::string(type) + ".example";
        hostkey_store(h.c_str(), 22, type, "0x1,0x2");
        EXPECT_TRUE(ask(h.c_str(), "rsa", "1024,0x23,0x5")) << type;
    }
    // SSH-1 to a host never seen, or on another port: the mild question.
    EXPECT_FALSE(ask("b.example", "rsa", "1024,0x23,0x5"));
    EXPECT_FALSE(ask("a.example", "rsa", "k", 2222));
}

// One entry per key type, in the text style of the others: a host's
// Ed25519 key beside its RSA key, each checked on its own.
TEST_F(HostKeyQuestion, OneEntryPerKeyType) {
    hostkey_store("m.example", 22, "rsa2", "0x23,0x1");
    hostkey_store("m.example", 22, "ssh-ed25519", "0x1f,0x2e");
    hostkey_store("m.example", 22, "ecdsa-sha2-nistp384", "0xa,0xb");
    EXPECT_EQ(hostkey_verify("m.example", 22, "rsa2", "0x23,0x1"), HOSTKEY_MATCH);
    EXPECT_EQ(hostkey_verify("m.example", 22, "ssh-ed25519", "0x1f,0x2e"), HOSTKEY_MATCH);
    EXPECT_EQ(hostkey_verify("m.example", 22, "ssh-ed25519", "0x23,0x1"), HOSTKEY_DIFFERS);
    EXPECT_EQ(hostkey_verify("m.example", 22, "ecdsa-sha2-nistp256", "0xa,0xb"), HOSTKEY_ABSENT);
    RegKey *k = reg_open(RAVOK_REG_HOSTKEYS);
    ASSERT_NE(k, nullptr);
    int kind = 0;
    std::string data;
    EXPECT_TRUE(reg_query(k, "ssh-ed25519@22:m.example", &kind, &data));
    EXPECT_EQ(data.substr(0, data.find('\0')), "0x1f,0x2e");
    EXPECT_TRUE(reg_query(k, "rsa2@22:m.example", &kind, &data));
    EXPECT_EQ(data.substr(0, data.find('\0')), "0x23,0x1");
    reg_close(k);
}

}  // namespace
