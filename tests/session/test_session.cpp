// The session's decisions, driven as a backend would drive them, with a
// front end that answers the questions as the test says: the host-key
// cache and what each answer means, the weak-cipher question, fatal errors
// reported from the loop, and prompts typed into the terminal or given on
// the command line.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/settings.h"
#include "config/storage.h"
#include "session/session.h"
#include "support/testsupport.h"

namespace {

// Drives a Session from both sides: the tests call its BackendServices as a backend would, while a
// recording front end gives preset answers and logs what it is told. Work the session posts waits
// in a queue until run_posted drains it, so a test can look at the state before and after the
// loop's turn. The later tests open the session with a scripted backend, steered through the
// global script; scripted_start stores there the services that the test then calls.
struct FakeFrontend final : SessionFrontend {
    size_t output(bool, std::string_view data) override {
        shown.append(data);
        return 0;
    }
    // The answer is whatever the test set beforehand; the log tells an unknown key from a changed
    // one, which the verdict alone would not.
    QuestionAnswer ask_host_key(const HostKeyInfo &, bool changed) override {
        asked.push_back(changed ? "changed" : "unknown");
        return answer;
    }
    bool ask_weak_cipher(std::string_view cipher, CipherDirection) override {
        asked.push_back("weak " + std::string(cipher));
        return weak_ok;
    }
    bool ask_weak_algorithm(WeakAlgorithm kind, std::string_view name) override {
        asked.push_back((kind == WeakAlgorithm::KeyExchange ? "weak kex " : "weak host key ") + std::string(name));
        return weak_ok;
    }
    void warn_old_key_file() override { old_key_warnings++; }
    void show_fatal(std::string_view message) override { fatals.emplace_back(message); }
    void show_remote_closed() override { remote_closed++; }
    // Queued, not run: calling fn here would hide whether the session acts at once or waits for
    // the loop.
    void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    // Shares titles with set_title, so a test sees the two kinds of title change as one ordered
    // list.
    void session_started(std::string_view title) override { titles.emplace_back(title); }
    void session_stopped() override { stops++; }
    void set_title(std::string_view title) override { titles.emplace_back(title); }
    void specials_changed() override {}
    void quit(int code) override { quits.push_back(code); }

    // Each callback is taken off the queue before it runs, so it may post more work. That work
    // runs in this same call, because the loop ends only when the queue is empty.
    void run_posted() {
        while (!posted.empty()) {
            auto fn = std::move(posted.front());
            posted.pop_front();
            fn();
        }
    }

    // The defaults refuse: a question that a test did not prepare for is answered with Cancel or
    // no.
    QuestionAnswer answer = QuestionAnswer::Cancel;
    bool weak_ok = false;
    std::string shown;
    std::vector<std::string> asked, fatals, titles;
    int stops = 0;
    std::vector<int> quits;
    int remote_closed = 0, old_key_warnings = 0;
    std::deque<std::function<void()>> posted;
};

class SessionTest : public ::testing::Test {
  protected:
    // The defaults must be in cfg before the Session is built from it. The session is not opened
    // here; tests that need no backend call its services directly.
    void SetUp() override {
        settings_load_defaults(&cfg);
        cmdline_reset();
        // The registry under Wine outlives the test: a host of its own.
        host = "host" + std::to_string(std::random_device{}()) + ".test";
        session = std::make_unique<Session>(fe, cfg, nullptr, nullptr);
    }
    // A password given with -pw is held outside the session and the Config, so without this reset
    // an unused one could answer a prompt in a later test.
    void TearDown() override { cmdline_reset(); }
    // The session as a backend sees it, through the BackendServices interface only.
    BackendServices &services() { return *session; }
    HostKeyInfo key(const char *text) {
        return HostKeyInfo{.host = host, .port = 22, .keytype = "rsa2", .keystr = text, .fingerprint = "fp"};
    }

    // Members are destroyed in reverse order, so the session goes first, while the front end it
    // calls and the configuration directory still exist.
    ScopedConfigDir dir;
    Config cfg{};
    FakeFrontend fe;
    std::string host;
    std::unique_ptr<Session> session;
};

// The steps share one cache, so their order matters. The second stores 0x1,0x2 and the third
// relies on it; the sixth replaces it with 0x3,0x4, which is why the last finds the first key
// "changed".
TEST_F(SessionTest, HostKeyAnswersAndTheCache) {
    struct Step {
        const char *key;
        QuestionAnswer answer;
        const char *asked;  // "" when no question is expected
        Verdict verdict;
        bool quits;
    } steps[] = {
        // Unknown: No goes on once and stores nothing, so it asks again.
        {"0x1,0x2", QuestionAnswer::No, "unknown", Verdict::Continue, false},
        {"0x1,0x2", QuestionAnswer::Yes, "unknown", Verdict::Continue, false},
        // Stored: the same key goes on without a word.
        {"0x1,0x2", QuestionAnswer::Cancel, "", Verdict::Continue, false},
        // Changed: the warning; No keeps the old key in the cache.
        {"0x3,0x4", QuestionAnswer::No, "changed", Verdict::Continue, false},
        {"0x3,0x4", QuestionAnswer::Cancel, "changed", Verdict::Abandon, true},
        // Yes on the change replaces the cached key.
        {"0x3,0x4", QuestionAnswer::Yes, "changed", Verdict::Continue, false},
        {"0x3,0x4", QuestionAnswer::Cancel, "", Verdict::Continue, false},
        {"0x1,0x2", QuestionAnswer::Cancel, "changed", Verdict::Abandon, true},
    };
    for (const Step &s : steps) {
        // Only the front end's records are cleared between steps; the session and the cached key
        // carry over.
        fe.asked.clear();
        fe.quits.clear();
        // Set even where no question is expected. Those steps use Cancel, so a question asked by
        // mistake would also turn their verdict into Abandon.
        fe.answer = s.answer;
        EXPECT_EQ(services().verify_host_key(key(s.key)), s.verdict) << s.key << " " << s.asked;
        EXPECT_EQ(fe.asked, std::string(s.asked).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{s.asked})
            << s.key;
        // Abandoning ends the session from the loop, not inside the question.
        EXPECT_TRUE(fe.quits.empty());
        fe.run_posted();
        // Giving up on a key is the user's own choice, so the program ends with code 0, not the 1
        // of a failure.
        EXPECT_EQ(fe.quits, s.quits ? std::vector<int>{0} : std::vector<int>{}) << s.key;
    }
}

TEST_F(SessionTest, UnknownKeyCancelledIsNotStored) {
    fe.answer = QuestionAnswer::Cancel;
    EXPECT_EQ(services().verify_host_key(key("0x5,0x6")), Verdict::Abandon);
    // Looks in the cache itself; asking the session again would only show that it asks, not that
    // the entry is absent.
    EXPECT_EQ(hostkey_verify(host.c_str(), 22, "rsa2", "0x5,0x6"), HOSTKEY_ABSENT);
}

TEST_F(SessionTest, WeakCipherQuestion) {
    fe.weak_ok = true;
    EXPECT_EQ(services().accept_weak_cipher("single-DES", CipherDirection::ClientToServer), Verdict::Continue);
    // The queue is drained before quits is checked, since a quit that was still waiting there
    // would otherwise go unnoticed.
    fe.run_posted();
    EXPECT_TRUE(fe.quits.empty());
    fe.weak_ok = false;
    EXPECT_EQ(services().accept_weak_cipher("Blowfish-128 CBC", CipherDirection::Both), Verdict::Abandon);
    fe.run_posted();
    EXPECT_EQ(fe.quits, std::vector<int>{0});
    EXPECT_EQ(fe.asked, (std::vector<std::string>{"weak single-DES", "weak Blowfish-128 CBC"}));
}

// The same question for a key exchange or host key, in the front end's own
// words; a no ends the session from the loop.
TEST_F(SessionTest, WeakAlgorithmQuestion) {
    fe.weak_ok = true;
    EXPECT_EQ(services().accept_weak_algorithm(WeakAlgorithm::KeyExchange, "diffie-hellman-group1-sha1"),
              Verdict::Continue);
    fe.run_posted();
    EXPECT_TRUE(fe.quits.empty());
    fe.weak_ok = false;
    EXPECT_EQ(services().accept_weak_algorithm(WeakAlgorithm::HostKey, "ssh-dss"), Verdict::Abandon);
    EXPECT_TRUE(fe.quits.empty());
    fe.run_posted();
    EXPECT_EQ(fe.quits, std::vector<int>{0});
    EXPECT_EQ(fe.asked, (std::vector<std::string>{"weak kex diffie-hellman-group1-sha1", "weak host key ssh-dss"}));
}

// What the transport asks to put a known key's algorithm first.
TEST_F(SessionTest, HostKeyCachedByTypeAndPort) {
    hostkey_store(host.c_str(), 22, "ssh-ed25519", "0x1,0x2");
    EXPECT_TRUE(services().host_key_cached(host, 22, "ssh-ed25519"));
    // Each miss changes one part of the stored entry: first the key type, then the port, then the
    // host. A lookup that ignored one of them would fail here.
    EXPECT_FALSE(services().host_key_cached(host, 22, "rsa2"));
    EXPECT_FALSE(services().host_key_cached(host, 2222, "ssh-ed25519"));
    EXPECT_FALSE(services().host_key_cached("other." + host, 22, "ssh-ed25519"));
}

// The first error wins: a second one raised before the loop has run is dropped. fatal_pending
// covers the time between the call and the report, and turns false once the report has been shown.
TEST_F(SessionTest, FatalErrorsAreReportedFromTheLoopOnce) {
    services().fatal("Server unexpectedly closed network connection");
    services().fatal("a second error after the first");
    EXPECT_TRUE(fe.fatals.empty());  // the caller is still on the stack
    EXPECT_TRUE(session->fatal_pending());
    fe.run_posted();
    EXPECT_EQ(fe.fatals, std::vector<std::string>{"Server unexpectedly closed network connection"});
    EXPECT_FALSE(session->fatal_pending());
    EXPECT_TRUE(fe.quits.empty());  // CloseOnExit "only on clean exit" keeps the window

    cfg.CloseOnExit = COE_ALWAYS;
    session->reconfigure(cfg);
    // The earlier error has been reported, so a new one is accepted. Under COE_ALWAYS it also ends
    // the program, with 1 for a failure.
    services().fatal("again");
    fe.run_posted();
    EXPECT_EQ(fe.quits, std::vector<int>{1});
}

TEST_F(SessionTest, DeferredWorkDiesWithTheSession) {
    int ran = 0;
    services().defer([&] { ran++; });
    services().fatal("never shown");
    // The front end outlives the session, and so does anything already in its queue. Running that
    // afterwards must neither call the lambda nor reach into the destroyed session.
    session.reset();
    fe.run_posted();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(fe.fatals.empty());
}

// A prompt does not block. The first call shows the text and returns Pending, the callback runs
// when the line is complete, and the backend then repeats the call with the same request to fetch
// the answer.
TEST_F(SessionTest, PromptTypedIntoTheTerminal) {
    PromptRequest ask{.kind = PromptKind::Username, .text = "login as: ", .echo = true, .max_length = 99};
    SecretString answer;
    int woken = 0;
    EXPECT_EQ(services().prompt(ask, &answer, [&] { woken++; }), PromptStatus::Pending);
    EXPECT_EQ(fe.shown, "login as: ");
    session->send("peer");
    EXPECT_EQ(woken, 0);
    // Asking again in mid-line neither repeats the prompt text nor loses "peer"; the final text
    // and echo below prove both.
    EXPECT_EQ(services().prompt(ask, &answer, [&] { woken++; }), PromptStatus::Pending);
    session->send("test\r");
    // Two callbacks have been passed by now, yet only one wake-up comes for the finished line.
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(services().prompt(ask, &answer, [&] { woken++; }), PromptStatus::Answered);
    EXPECT_EQ(answer.view(), "peertest");
    EXPECT_EQ(fe.shown, "login as: peertest\r\n");

    // A password is not echoed.
    PromptRequest pw{.kind = PromptKind::Password, .text = "Password: ", .echo = false, .max_length = 99};
    EXPECT_EQ(services().prompt(pw, &answer, [] {}), PromptStatus::Pending);
    session->send("s3cret\r");
    EXPECT_EQ(services().prompt(pw, &answer, [] {}), PromptStatus::Answered);
    EXPECT_EQ(answer.view(), "s3cret");
    EXPECT_EQ(fe.shown.find("s3cret"), std::string::npos);
}

TEST_F(SessionTest, CtrlCAtAPromptEndsTheProgramCleanly) {
    PromptRequest ask{.kind = PromptKind::Password, .text = "Password: ", .echo = false, .max_length = 99};
    SecretString answer;
    EXPECT_EQ(services().prompt(ask, &answer, [] {}), PromptStatus::Pending);
    session->send("ab\x03");
    // Checked without run_posted: this quit comes during send itself, while a refused key or
    // cipher waits for the loop.
    EXPECT_EQ(fe.quits, std::vector<int>{0});
    EXPECT_EQ(services().prompt(ask, &answer, [] {}), PromptStatus::Abandoned);
}

TEST_F(SessionTest, CommandLinePasswordAnswersOnceButNeverTheUserName) {
    // This Config never reaches the session, so the password can only come from what the command
    // line code keeps.
    Config c{};
    ASSERT_EQ(cmdline_process_option("-pw", "from-cmdline", 0, &c), 2);
    SecretString answer;
    PromptRequest pw{.kind = PromptKind::Password, .text = "Password: ", .echo = false, .max_length = 99};
    EXPECT_EQ(services().prompt(pw, &answer, [] {}), PromptStatus::Answered);
    EXPECT_EQ(answer.view(), "from-cmdline");
    // The password is spent after one use. A second request is refused and does not fall back to
    // typing, so nothing has been shown by the next check.
    EXPECT_EQ(services().prompt(pw, &answer, [] {}), PromptStatus::Refused);
    EXPECT_EQ(fe.shown, "");
    PromptRequest user{.kind = PromptKind::Username, .text = "login as: ", .echo = true, .max_length = 99};
    EXPECT_EQ(services().prompt(user, &answer, [] {}), PromptStatus::Pending);
    EXPECT_EQ(fe.shown, "login as: ");
}

// A backend the test scripts: its start may bring the session up at once,
// its exit code and local modes are what the test says.
struct Script {
    // Set by scripted_start on each open. It refers to the session being opened, so it must not be
    // used once that session has been replaced.
    BackendServices *services = nullptr;
    bool up_in_start = false;
    int exit_status = 0;
    bool connected = true;
    std::string sent;
};
// Global because scripted_start receives only the start arguments, and the backends it makes keep
// no state of their own.
Script script;

class ScriptedBackend final : public Backend {
  public:
    void reconfigure(const Config &) override {}
    size_t send(std::string_view data) override {
        script.sent.append(data);
        return 0;
    }
    size_t queued_bytes() const override { return 0; }
    void resize(int, int) override {}
    void special(SpecialCode) override {}
    const SpecialEntry *specials() override { return nullptr; }
    Socket *socket() const override { return nullptr; }
    // Gives -1 while the connection stands; the scripted code counts only after connected is
    // cleared.
    int exit_status() const override { return script.connected ? -1 : script.exit_status; }
    bool ready() const override { return true; }
    // Agrees to both modes, so a "no" seen through the session is the session's own decision.
    bool local_mode(LocalMode) const override { return true; }
    void unblock(size_t) override {}
};

// The services are stored before session_up is called. With up_in_start that call arrives while
// open is still running and before the session has been handed its backend.
BackendStart scripted_start(const BackendStartArgs &args) {
    script.services = &args.services;
    if (script.up_in_start)
        args.services.session_up();
    return BackendStart{.backend = std::make_unique<ScriptedBackend>(), .error = {}, .realhost = "scripted"};
}

class SessionEnd : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The script outlives a test, so a dropped connection or an exit code would otherwise leak
        // into the next one.
        script = Script{};
    }
    // Builds a new Session so that the CloseOnExit value is taken from cfg at construction. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void open_with(int close_on_exit) {
        cfg.CloseOnExit = close_on_exit;
        session = std::make_unique<Session>(fe, cfg, nullptr, nullptr);
        ASSERT_EQ(session->open(scripted_start), "");
    }
    // The connection goes away as the socket layer reports it.
    void remote_end(int status) {
        script.connected = false;
        script.exit_status = status;
        session->connection_ended();
        fe.run_posted();
    }
};

TEST_F(SessionEnd, TitleSaysConnectingUntilTheSessionIsUp) {
    open_with(COE_NORMAL);
    EXPECT_EQ(fe.titles, std::vector<std::string>{"scripted - Ravokyn (connecting)"});
    EXPECT_FALSE(session->up());
    script.services->session_up();
    script.services->session_up();  // once is enough
    EXPECT_EQ(fe.titles, (std::vector<std::string>{"scripted - Ravokyn (connecting)", "scripted - Ravokyn"}));
    EXPECT_TRUE(session->up());

    // Up inside its start: no connecting title at all; a set title is kept.
    fe.titles.clear();
    script.up_in_start = true;
    str_to_field(cfg.WinTitle, "my title");
    open_with(COE_NORMAL);
    EXPECT_EQ(fe.titles, std::vector<std::string>{"my title"});
}

TEST_F(SessionEnd, NothingIsEchoedLocallyBeforeTheSessionIsUp) {
    open_with(COE_NORMAL);
    EXPECT_FALSE(session->local_mode(LocalMode::Echo));
    EXPECT_FALSE(session->local_mode(LocalMode::Edit));
    script.services->session_up();
    EXPECT_TRUE(session->local_mode(LocalMode::Echo));
    EXPECT_TRUE(session->local_mode(LocalMode::Edit));
}

// What each way of ending means under each CloseOnExit: a clean exit only
// after the session was up and with no exit code against it.
TEST_F(SessionEnd, CleanExitOnlyWhenUpAndWithoutAnExitCode) {
    // Must outlive the table, whose rows keep pointers from its c_str().
    const std::string before = "Connection closed by remote host before the session started";
    struct Case {
        int coe;
        bool up;
        int status;
        const char *error;  // "" for a clean exit
        // Empty means the window stays. COE_NORMAL quits only after a clean end, COE_ALWAYS also
        // after an error, with 1, and COE_NEVER not at all: there a clean end is told in a box.
        // Status 3 under COE_ALWAYS thus gives one fatal message and {1}.
        std::vector<int> quits;
        int remote_closed_boxes;
    } cases[] = {
        {COE_NORMAL, true, 0, "", {0}, 0},
        {COE_ALWAYS, true, 0, "", {0}, 0},
        {COE_NEVER, true, 0, "", {}, 1},
        {COE_NORMAL, false, 0, before.c_str(), {}, 0},
        {COE_ALWAYS, false, 0, before.c_str(), {1}, 0},
        {COE_NEVER, false, 0, before.c_str(), {}, 0},
        {COE_NORMAL, true, 127, "Session ended with exit code 127", {}, 0},
        {COE_ALWAYS, true, 3, "Session ended with exit code 3", {1}, 0},
        {COE_NEVER, true, 3, "Session ended with exit code 3", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "CloseOnExit " << c.coe << " up " << c.up << " status " << c.status);
        fe.fatals.clear();
        fe.quits.clear();
        fe.remote_closed = 0;
        open_with(c.coe);
        if (c.up)
            script.services->session_up();
        remote_end(c.status);
        EXPECT_EQ(fe.fatals, std::string(c.error).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.error});
        EXPECT_EQ(fe.quits, c.quits);
        EXPECT_EQ(fe.remote_closed, c.remote_closed_boxes);
        EXPECT_FALSE(session->active());
        // The session's own code is 0 or 1; a remote status such as 127 appears in the message but
        // is not passed on.
        EXPECT_EQ(session->exit_code(), std::string(c.error).empty() ? 0 : 1);
    }
}

TEST_F(SessionEnd, AFailureSetsTheExitCodeUntilTheNextStart) {
    open_with(COE_NORMAL);
    script.services->session_up();
    script.services->fatal("Network error: Connection reset by peer");
    fe.run_posted();
    EXPECT_EQ(fe.fatals, std::vector<std::string>{"Network error: Connection reset by peer"});
    EXPECT_EQ(session->exit_code(), 1);
    // A fatal error is enough to end the session; connection_ended was not called here.
    EXPECT_FALSE(session->active());
    // "Restart Session": a fresh start that ends cleanly leaves 0.
    script = Script{};
    ASSERT_EQ(session->open(scripted_start), "");
    // Opening the same Session again clears the old failure at once, before the new connection is
    // up or has ended.
    EXPECT_EQ(session->exit_code(), 0);
    script.services->session_up();
    remote_end(0);
    EXPECT_EQ(session->exit_code(), 0);
}

}  // namespace
