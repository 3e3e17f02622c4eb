// User authentication through the headless driver against real servers:
// OpenSSH's sshd (password, keyboard-interactive through PAM, public keys
// from the file and from OpenSSH's agent, partial success, MaxAuthTries, a
// banner, nothing left to try, "-pw") and an asyncssh server for what sshd
// does not do on demand. What the user sees is the session's output; what
// happened is what the server logged.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/cmdline.h"
#include "config/settings.h"
#include "keys/keyfixtures.h"
#include "session/posixdriver.h"
#include "sshpeers.h"

namespace {

// Wait for a text in the output (after what earlier steps matched), then
// type a line.
struct Step {
    // Searched for from just past the previous match, so a case that waits for the same prompt
    // twice needs it to appear twice.
    const char *wait;
    // Sent with a carriage return added by the test, so the text here carries no line end of its
    // own.
    const char *type;
};

// One login as data: which server runs, what the client is given, what is typed and what must come
// out. The defaults let a case name just what it changes. Designated initializers must follow the
// order of declaration, so moving a field here means reordering the cases that use it.
struct LiveCase {
    const char *name;
    const char *asyncssh = nullptr;  // a scenario of asyncssh_auth.py; sshd when null
    // Configuration lines for sshd, passed on as they stand except one that starts with "Banner ",
    // which carries the banner's text and not a path. The asyncssh branch does not read them.
    std::vector<std::string> sshd_lines = {};
    bool pam_two_prompts = false;
    const char *user = PEER_USER;      // UserName; null: typed at "login as: "
    const char *key_file = nullptr;    // PublicKeyFile, a fixture
    std::vector<std::string> agent_keys = {};  // PEM fixtures in ssh-agent
    // The files are joined into one text. Either server gets it: sshd as its authorized_keys, the
    // script as a file.
    std::vector<std::string> authorized = {};  // .pub fixtures the server accepts
    // Goes through the option parser as "-pw" instead of into a Config field, so the case covers
    // the path of a real command line.
    const char *cmdline_password = nullptr;
    std::vector<Step> steps = {};
    // Expected: in the server's log (empty: nothing asked of it), or the
    // fatal text when it is to end with one.
    std::vector<std::string> server_log = {};
    // Also picks the ending to wait for: null expects "Access granted" and no fatal text, anything
    // else expects the session to fail with a message that contains this.
    const char *fatal = nullptr;
    std::vector<std::string> shown = {};     // texts in the terminal
    // Looked for in the whole output, echo of typed text included, which is how a case proves that
    // a password was not echoed.
    std::vector<std::string> not_shown = {};
    std::vector<std::string> events = {};
};
// GoogleTest finds this by argument-dependent lookup and names the case in its messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const LiveCase &c, std::ostream *os) { *os << c.name; }

// Contains the user and address the test connects with, so a change to PEER_USER or to the host
// name below has to be made here too.
const char *PW_PROMPT = "peertest@127.0.0.1's password: ";
// Two required auth modules, asked in this order, give two prompts: pam_unix's "Password: " and
// then pam_stress's "STRESS Password: ". The steps of the two-prompt case depend on that order.
const char *PAM_STACK = "auth required pam_unix.so\nauth required pam_stress.so\n"
                        "account required pam_unix.so\nsession required pam_unix.so\n";

class AuthLive : public ::testing::TestWithParam<LiveCase> {
  protected:
    // Runs even when a failed ASSERT has left the test body early. The environment belongs to the
    // whole process, so a socket path left set would reach the next case.
    void TearDown() override {
        cmdline_reset();
        unsetenv("SSH_AUTH_SOCK");
    }
    // A member, not a local of the test, so it is in place before the body starts and still there
    // during TearDown.
    ScopedConfigDir dir;
};

// Starts one server, then an agent if the case has keys for it, fills the Config, plays the steps
// and last compares the server's log, the output and the events. Setup uses ASSERT because nothing
// after it would mean anything; the final checks use EXPECT so that one run reports all that
// differs.
TEST_P(AuthLive, Login) {
    const LiveCase &c = GetParam();
    ASSERT_EQ(ensure_peer_user(), "");
    const HostKeys &k = host_keys();
    // Declared before the servers, so it is destroyed after them: the banner and the authorized
    // keys they are pointed to lie in this directory.
    TempDir tmp;
    std::string authorized;
    for (const std::string &f : c.authorized)
        authorized += read_file(fixture_path(f));

    // Both objects exist in each case but just one is started. They stand outside the branch so
    // that the server outlives it and the log lambda can reach either.
    Sshd sshd;
    ScriptServer script;
    int port;
    if (!c.asyncssh) {
        // Keys and PAM stack are set before start().
        sshd.authorized_keys = authorized;
        if (c.pam_two_prompts)
            sshd.pam_stack = PAM_STACK;
        std::vector<std::string> lines;
        // Taken by value because a banner line is rewritten, while the parameter itself is const.
        for (std::string l : c.sshd_lines) {
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test.
            if (l.rfind("Banner ", 0) == 0) {
                // Drops the seven characters of "Banner ". sshd's Banner option names a file, so
                // the text goes into one and the line then gives its path: "Banner Hello" writes
                // "Hello" and becomes "Banner <tmp>/banner".
                write_file(tmp.path() + "/banner", l.substr(7));
                l = "Banner " + tmp.path() + "/banner";
            }
            lines.push_back(l);
        }
        // The plus sign adds to sshd's default list instead of replacing it. The RSA and DSA cases
        // need these two older algorithms accepted.
        lines.push_back("PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss");
        ASSERT_EQ(sshd.start(lines), "");
        port = sshd.port();
    } else {
        write_file(tmp.path() + "/authorized", authorized);
        ASSERT_EQ(script.start("asyncssh_auth.py", {"--hostkey-rsa", k.rsa, "--scenario", c.asyncssh, "--log",
                                                   "@LOG", "--authorized", tmp.path() + "/authorized"}),
                  "");
        port = script.port();
    }
    // The session is declared later and therefore destroyed first, while agent and server still
    // exist.
    SshAgent agent;
    if (!c.agent_keys.empty()) {
        std::vector<std::string> files;
        for (const std::string &f : c.agent_keys)
            files.push_back(fixture_path(f));
        ASSERT_EQ(agent.start(files), "");
        setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    } else {
        // Keeps an agent from the environment of whoever runs the tests out of the case. Its keys
        // would be tried as well and could change the outcome, for instance where nothing must be
        // left to try.
        unsetenv("SSH_AUTH_SOCK");
    }

    Config cfg{};
    // Comes before the assignments below, which replace single defaults.
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_SSH;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = port;
    // An empty name is what brings up the "login as: " prompt.
    str_to_field(cfg.UserName, c.user ? c.user : "");
    if (c.key_file)
        str_to_field(cfg.PublicKeyFile.path, fixture_path(c.key_file));
    if (c.cmdline_password)
        ASSERT_EQ(cmdline_process_option("-pw", c.cmdline_password, 0, &cfg), 2);

    HeadlessSession hs;
    // No does not turn the server away: the cases with this answer still go on to log in.
    hs.host_key_answer = QuestionAnswer::No;
    // The asyncssh script offers only older algorithms, which stand behind
    // the warning thresholds: going on with them is the user's yes.
    hs.weak_cipher_answer = true;
    ASSERT_EQ(hs.start(cfg), "");
    // Asks the server anew at each call, because the log grows while the session runs.
    auto log = [&] { return c.asyncssh ? script.log() : sshd.log(); };
    // Evaluated only when a check fails, since GoogleTest skips the streamed message otherwise.
    auto dump = [&] {
        std::string e;
        for (const std::string &l : hs.events())
            e += l + "\n";
        return "output:\n" + hs.received() + "\nevents:\n" + e + "server:\n" + log();
    };
    // Offset in the output from which the next prompt is searched. Without it a second wait for
    // the password prompt would match the first one at once and type too early.
    size_t at = 0;
    for (const Step &s : c.steps) {
        bool seen = hs.run_until([&] { return hs.received().find(s.wait, at) != std::string::npos; }, 20000);
        ASSERT_TRUE(seen) << "waiting for \"" << s.wait << "\"\n" << dump();
        // Moves past the match: the 31 characters of PW_PROMPT found at offset 30 make the next
        // search start at 61.
        at = hs.received().find(s.wait, at) + strlen(s.wait);
        hs.send(std::string(s.type) + "\r");
    }
    if (c.fatal) {
        // The result can be ignored: if time runs out, fatal() is still empty and the next check
        // fails with the dump.
        hs.run_until([&] { return !hs.fatal().empty(); }, 20000);
        EXPECT_NE(hs.fatal().find(c.fatal), std::string::npos) << dump();
        EXPECT_FALSE(hs.closed());  // an error, never the session's clean end
    } else {
        EXPECT_TRUE(hs.run_until([&] { return hs.has_event("Access granted"); }, 20000)) << dump();
        EXPECT_EQ(hs.fatal(), "");
    }
    // The server writes its log line as it answers.
    for (const std::string &want : c.server_log) {
        // Looks once more after the wait, so a line that is in the log by then counts whatever
        // run_until returned.
        bool logged = hs.run_until([&] { return log().find(want) != std::string::npos; }, 5000) ||
                      log().find(want) != std::string::npos;
        EXPECT_TRUE(logged) << "server log lacks \"" << want << "\"\n" << dump();
    }
    for (const std::string &t : c.shown)
        EXPECT_NE(hs.received().find(t), std::string::npos) << "not shown: " << t << "\n" << dump();
    for (const std::string &t : c.not_shown)
        EXPECT_EQ(hs.received().find(t), std::string::npos) << "shown: " << t << "\n" << dump();
    for (const std::string &e : c.events)
        EXPECT_TRUE(hs.has_event(e)) << "no event " << e << "\n" << dump();
}

// The names become test names, so they must be unique and hold only letters, digits and
// underscores. The banner cases expect control characters to be dropped and the rest kept:
// "\x1b[2J\x1b]0;t\x07" shows as "[2J]0;t". In "asyncssh_chosen_prompts" the first answer is
// echoed and the second is not, hence "Code one: one" under shown and "Code two: two" under
// not_shown. The agent cases with two keys put the refused one first, so that "Key refused" comes
// before the signature.
INSTANTIATE_TEST_SUITE_P(
    Servers, AuthLive,
    ::testing::Values(
        LiveCase{.name = "sshd_name_typed_password_never_echoed",
                 .user = nullptr,
                 .steps = {{"login as: ", "peertest"}, {PW_PROMPT, PEER_PASSWORD}},
                 .server_log = {"Accepted password for peertest"},
                 .shown = {"login as: peertest\r\n"},
                 .not_shown = {PEER_PASSWORD}},
        LiveCase{.name = "sshd_access_denied_then_retry",
                 .steps = {{PW_PROMPT, "not-the-password"}, {PW_PROMPT, PEER_PASSWORD}},
                 .server_log = {"Failed password for peertest", "Accepted password for peertest"},
                 .shown = {"Using username \"peertest\".\r\n", "Access denied\r\n"}},
        LiveCase{.name = "sshd_keyboard_interactive_two_pam_prompts",
                 .sshd_lines = {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"},
                 .pam_two_prompts = true,
                 .steps = {{"Password: ", PEER_PASSWORD}, {"STRESS Password: ", "second answer"}},
                 .server_log = {"Accepted keyboard-interactive/pam for peertest"},
                 .not_shown = {PEER_PASSWORD, "second answer"}},
        LiveCase{.name = "sshd_rsa_key_file_with_passphrase",
                 .key_file = "rsa2048-enc.rvk",
                 .authorized = {"rsa2048.pem.pub"},
                 .steps = {{"Passphrase for key \"rsa2048 fixture\": ", FIXTURE_PASSPHRASE}},
                 .server_log = {"Accepted publickey for peertest", "ssh2: RSA"},
                 .shown = {"Authenticating with public key \"rsa2048 fixture\"\r\n"},
                 .not_shown = {FIXTURE_PASSPHRASE}},
        LiveCase{.name = "sshd_dsa_key_file",
                 .key_file = "dsa1024.rvk",
                 .authorized = {"dsa1024.pem.pub"},
                 .server_log = {"Accepted publickey for peertest", "ssh2: DSA"}},
        LiveCase{.name = "sshd_agent_two_keys_second_accepted",
                 .agent_keys = {"rsa2048b.pem", "dsa1024.pem"},
                 .authorized = {"dsa1024.pem.pub"},
                 .server_log = {"Accepted publickey for peertest", "ssh2: DSA"},
                 .shown = {"Authenticating with public key \""},
                 .events = {"Zintrel has 2 SSH2 keys", "Key refused", "Trying Zintrel key #1",
                            "Sending Zintrel's response"}},
        LiveCase{.name = "sshd_agent_rsa",
                 .agent_keys = {"rsa2048.pem"},
                 .authorized = {"rsa2048.pem.pub"},
                 .server_log = {"Accepted publickey for peertest", "ssh2: RSA"}},
        LiveCase{.name = "sshd_partial_success_key_then_password",
                 .sshd_lines = {"AuthenticationMethods publickey,password"},
                 .key_file = "rsa2048.rvk",
                 .authorized = {"rsa2048.pem.pub"},
                 .steps = {{PW_PROMPT, PEER_PASSWORD}},
                 .server_log = {"Partial publickey for peertest", "Accepted password for peertest"},
                 .shown = {"Further authentication required\r\n"}},
        LiveCase{.name = "sshd_banner_without_controls",
                 .sshd_lines = {"Banner Test banner \x1b[2J\x1b]0;t\x07 here\n"},
                 .steps = {{PW_PROMPT, PEER_PASSWORD}},
                 .server_log = {"Accepted password for peertest"},
                 .shown = {"Test banner [2J]0;t here\r\n"},
                 .not_shown = {"\x1b"}},
        LiveCase{.name = "sshd_max_auth_tries_is_an_error",
                 .sshd_lines = {"MaxAuthTries 2"},
                 .steps = {{PW_PROMPT, "wrong-1"}},
                 .fatal = "Too many authentication failures"},
        LiveCase{.name = "sshd_nothing_left_to_try",
                 .sshd_lines = {"AuthenticationMethods publickey"},
                 .fatal = "No supported authentication methods left to try!",
                 .shown = {"No supported authentication methods left to try!\r\n"},
                 .events = {"No supported authentications offered. Disconnecting"}},
        LiveCase{.name = "sshd_command_line_password",
                 .cmdline_password = PEER_PASSWORD,
                 .server_log = {"Accepted password for peertest"},
                 .not_shown = {PW_PROMPT}},
        LiveCase{.name = "sshd_command_line_password_wrong",
                 .cmdline_password = "not-the-password",
                 .fatal = "Unable to authenticate",
                 .not_shown = {PW_PROMPT}},
        LiveCase{.name = "asyncssh_none_accepted",
                 .asyncssh = "none",
                 .server_log = {"user peertest"},
                 .not_shown = {"password", "login as"}},
        LiveCase{.name = "asyncssh_chosen_prompts",
                 .asyncssh = "kbdint",
                 .steps = {{"Code one: ", "one"}, {"Code two: ", "two"}},
                 .server_log = {"responses one,two"},
                 .shown = {"Chosen\r\nAnswer both[2J\r\n", "Code one: one\r\n"},
                 .not_shown = {"Code two: two"}},
        LiveCase{.name = "asyncssh_keyboard_interactive_success_at_once",
                 .asyncssh = "kbdint-at-once",
                 .server_log = {"kbdint at once"},
                 .not_shown = {"password"}},
        LiveCase{.name = "asyncssh_banner",
                 .asyncssh = "banner",
                 .steps = {{PW_PROMPT, PEER_PASSWORD}},
                 .server_log = {"password peertest-pw"},
                 .shown = {"Welcome]0;owned[2J to the test\r\n"},
                 .not_shown = {"\x1b"}},
        LiveCase{.name = "asyncssh_password_change",
                 .asyncssh = "passwd-change",
                 .steps = {{PW_PROMPT, "old-pw"},
                           {"Enter new password: ", "new-pw"},
                           {"Confirm new password: ", "new-pw"}},
                 .server_log = {"change old-pw new-pw"},
                 .shown = {"Your password has expired\r\n"}},
        LiveCase{.name = "asyncssh_banner_between_agent_offer_and_answer",
                 .asyncssh = "agent-banner",
                 .agent_keys = {"rsa2048b.pem", "rsa2048.pem"},
                 .authorized = {"rsa2048.pem.pub"},
                 .server_log = {"key ssh-rsa refused", "key ssh-rsa allowed"},
                 .shown = {"About a key\r\n"},
                 .events = {"Key refused", "Sending Zintrel's response"}}),
    [](const ::testing::TestParamInfo<LiveCase> &info) { return std::string(info.param.name); });

}  // namespace
