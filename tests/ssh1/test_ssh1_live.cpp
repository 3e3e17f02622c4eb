// The SSH-1 backend through the headless driver against the protocol-1 test
// server: each cipher, the logins (password, RSA key file, agent key, TIS,
// CryptoCard), a shell on a pty with a resize and its exit status, local and
// remote forwardings carrying 16 MB each way, traffic of every size with and
// without compression, the hostile server's packets, and the mends (a
// damaged key file, a throttled channel that closes).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/misc.h"
#include "base/wire.h"
#include "config/settings.h"
#include "keys/keyfile.h"
#include "net/posixloop.h"
#include "session/posixdriver.h"
#include "ssh/portfwd.h"
#include "ssh1peers.h"

namespace {

// Eleven characters long, and the camouflage counts in WrongPasswordIsAskedAgain rely on that
// length as well as on the text.
constexpr const char *PASSWORD = "peertest-pw";
// The limit for one wait, not a delay: a wait ends as soon as its condition holds, and only a
// failing one takes the full 30 seconds.
constexpr int STEP_MS = 30000;

// One session against one server. A test fills in cfg, calls start_server(), which supplies the
// port, then connect(), then types its way through the login. Tests that need several servers in a
// row make their own server and session in a loop and borrow only cfg.
class Ssh1Live : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string missing = ssh1_server_missing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        // The server runs shells as the login name when it can (as root).
        if (is_root())
            run_shell("id peertest >/dev/null 2>&1 || useradd -m -s /bin/bash peertest");
        // Has to come first: it fills the whole Config, so a field set earlier would be lost.
        settings_load_defaults(&cfg);
        cfg.Protocol = PROTOCOL_SSH;
        cfg.SshProt = 0;
        str_to_field(cfg.HostName, "127.0.0.1");
        str_to_field(cfg.UserName, "peertest");
        // The logins below go through with this answer, so No does not turn the connection down.
        hs.host_key_answer = QuestionAnswer::No;
        // The single-DES run gets past its warning only because this is true.
        hs.weak_cipher_answer = true;
    }
    // Has to return void, since ASSERT_EQ leaves by a plain return. It runs before connect(),
    // because the port is known only once the server is up.
    void start_server(const std::vector<std::string> &options) {
        std::string err = server.start(options);
        ASSERT_EQ(err, "");
        cfg.PortNumber = server.port();
    }
    void connect() { ASSERT_EQ(hs.start(cfg), ""); }
    // Waits for a prompt and types the answer.
    bool answer(const std::string &prompt, const std::string &text) {
        if (!hs.wait_for(prompt, STEP_MS))
            return false;
        // What came so far is kept; the next prompt is looked for in what follows.
        earlier_ += hs.received();
        // In WrongPasswordIsAskedAgain the second wait would otherwise match the first prompt at
        // once. Clearing comes before sending, so that nothing the answer brings is dropped.
        hs.clear_received();
        hs.send(text + "\r");
        return true;
    }
    // Everything the terminal got.
    std::string all() const { return earlier_ + hs.received(); }
    bool password() { return answer("password: ", PASSWORD); }
    // True for a plain close and for a fatal error alike, so a caller that cares which it was
    // checks hs.fatal() afterwards. A command with a non-zero exit status counts as a fatal error
    // here.
    bool wait_end(int timeout_ms = STEP_MS) {
        return hs.run_until([&] { return hs.closed() || !hs.fatal().empty(); }, timeout_ms);
    }
    // Looks through the events so far as well as new ones, so an event that came before the call
    // satisfies it at once.
    bool wait_event(const std::string &text, int timeout_ms = STEP_MS) {
        return hs.run_until([&] { return hs.has_event(text); }, timeout_ms);
    }
    // Watches the server's log from inside the session's own loop: the client has to keep working
    // for the server to get the packets that lead to the line.
    bool wait_log(const std::string &text, int timeout_ms = STEP_MS) {
        return hs.run_until([&] { return server.log().find(text) != std::string::npos; }, timeout_ms);
    }
    // Streamed into the checks, so it is built only when one fails. The terminal text is cut at
    // 3000 characters to keep the bulk transfers readable.
    std::string why() {
        std::string out = "fatal: " + hs.fatal() + "\nevents:\n";
        for (const std::string &e : hs.events())
            out += "  " + e + "\n";
        return out + "received: " + all().substr(0, 3000) + "\nserver log:\n" + server.log();
    }
    // Packs the entries as the config field holds them: a NUL after each and one more to end the
    // list. Two entries "A" and "B" become A, NUL, B, NUL, NUL; an empty list is a single NUL.
    void set_forwardings(const std::vector<std::string> &entries) {
        std::string all;
        for (const std::string &e : entries)
            all += e + '\0';
        all += '\0';
        // Counts the closing NULs too, and has to stand before the copy, which does no check of
        // its own.
        ASSERT_LE(all.size(), sizeof cfg.PortForwardings);
        // A string copy would stop at the NUL after the first entry.
        std::memcpy(cfg.PortForwardings, all.data(), all.size());
    }

    // Members are destroyed in reverse order: the session goes first, then the server, and this
    // directory last, so it is there for as long as either of them runs.
    ScopedConfigDir dir;
    Config cfg{};
    Ssh1Server server;
    HeadlessSession hs;
    // Terminal text that answer() took out of hs. Use all() to search the whole session, and
    // hs.received() for what followed the last answered prompt.
    std::string earlier_;
};

// ---- ciphers and password logins

struct CipherRun {
    const char *server;  // the server's cipher list
    const char *text;    // the cipher's name in the event log
    bool weak;           // behind the warning line of the default order
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CipherRun. Without it a failure would show the struct as raw bytes.
void PrintTo(const CipherRun &r, std::ostream *os) { *os << r.server; }

// Only WithParamInterface is added, as Ssh1Live already brings the Test base; TestWithParam would
// bring a second one.
class Ssh1Ciphers : public Ssh1Live, public ::testing::WithParamInterface<CipherRun> {};

// Runs one command that writes to both output streams and fails with status 3, then checks the
// same login from three sides: the terminal, the client's event log and the server's log.
TEST_P(Ssh1Ciphers, PasswordLoginRunsCommandWithExitStatus) {
    const CipherRun &r = GetParam();
    start_server({"--ciphers", r.server});
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, "echo out-line; echo err-line >&2; exit 3");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_end()) << why();
    // The session reports a command that failed.
    EXPECT_EQ(hs.fatal(), "Session ended with exit code 3");
    EXPECT_NE(hs.received().find("out-line"), std::string::npos) << why();
    EXPECT_NE(hs.received().find("err-line"), std::string::npos) << why();
    EXPECT_EQ(hs.exit_status(), 3);
    EXPECT_TRUE(hs.has_event(std::string("Initialised ") + r.text + " encryption")) << why();
    EXPECT_TRUE(hs.has_event("Installing CRC compensation attack detector"));
    EXPECT_NE(server.log().find(std::string("] cipher ") + r.server + " client-flags=1"), std::string::npos);
    // The host key is asked about as an SSH-1 key.
    ASSERT_EQ(hs.host_key_questions().size(), 1u);
    EXPECT_EQ(hs.host_key_questions()[0].keytype, "rsa");
    EXPECT_EQ(hs.host_key_questions()[0].keystr.rfind("0x", 0), 0u);
    // The expected list is empty or holds one name, so the comparison also fails if a default
    // cipher raises the question or a weak one raises it twice.
    std::vector<std::string> weak;
    if (r.weak)
        weak.push_back(r.text);
    EXPECT_EQ(hs.weak_cipher_questions(), weak);
    // Waits instead of searching once: the client may have finished before the server writes its
    // last line.
    EXPECT_TRUE(server.wait_log("exit-confirmation", 10000));
}

// The cipher names serve as test names as they are, being only letters and digits; GoogleTest
// accepts no dashes there.
INSTANTIATE_TEST_SUITE_P(Each, Ssh1Ciphers,
                         ::testing::Values(CipherRun{"3des", "triple-DES", false},
                                           CipherRun{"blowfish", "Blowfish", false},
                                           CipherRun{"des", "single-DES", true}),
                         [](const auto &info) { return std::string(info.param.server); });

TEST_F(Ssh1Live, WrongPasswordIsAskedAgain) {
    start_server({});
    cfg.NoPTY = 1;
    str_to_field(cfg.RemoteCommand, "echo second-time");
    connect();
    ASSERT_TRUE(answer("password: ", "not-it")) << why();
    // The refusal has to be seen before the next password() call, which moves the text so far out
    // of hs.received().
    ASSERT_TRUE(hs.wait_for("Access denied", STEP_MS)) << why();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_end()) << why();
    EXPECT_NE(hs.received().find("second-time"), std::string::npos) << why();
    EXPECT_NE(server.log().find("auth password wrong"), std::string::npos);
    // The camouflage: each attempt brings every length from 0 to 15 but
    // its password's own (6, then 11).
    std::string log = server.log();
    // The newline in the searched text keeps lengths apart: without it, "len=1" would also match
    // the lines for 10 to 15.
    auto count = [&](int len) {
        int n = 0;
        std::string want = str_format("ignore len=%d\n", len);
        for (size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1))
            n++;
        return n;
    };
    // Two attempts leave out one length each, so 14 lengths appear twice and two appear once, 30
    // lines in all.
    for (int len = 0; len < 16; len++)
        EXPECT_EQ(count(len), len == 6 || len == 11 ? 1 : 2) << len;
    EXPECT_NE(log.find("auth password ok length=11"), std::string::npos);
}

// ---- keys

TEST_F(Ssh1Live, RsaKeyFileLogin) {
    // Both files go through the same login; the encrypted one has to ask for its passphrase, the
    // other has to say that none is needed. Each round has its own server and session, so no text
    // or log line carries over.
    for (const char *key : {"rsa1-enc.key", "rsa1.key"}) {
        SCOPED_TRACE(key);
        Ssh1Server s;
        ASSERT_EQ(s.start({"--authorized-keys", key_fixture(std::string(key) + ".pub"), "--auth-methods",
                           "rsa,password"}),
                  "");
        cfg.PortNumber = s.port();
        cfg.NoPTY = 1;
        cfg.PublicKeyFile = filename_from_text(key_fixture(key));
        str_to_field(cfg.RemoteCommand, "echo rsa-login");
        HeadlessSession h;
        h.host_key_answer = QuestionAnswer::No;
        h.weak_cipher_answer = true;
        ASSERT_EQ(h.start(cfg), "");
        if (std::string(key) == "rsa1-enc.key") {
            ASSERT_TRUE(h.wait_for("Passphrase for key \"", STEP_MS)) << h.received();
            h.send("fixture-pass\r");
        }
        ASSERT_TRUE(h.run_until([&] { return h.closed() || !h.fatal().empty(); }, STEP_MS)) << h.received();
        // An empty text stands for a command that ended with status 0; compare the exit code
        // message in the cipher runs.
        EXPECT_EQ(h.fatal(), "");
        EXPECT_NE(h.received().find("Trying public key authentication.\r\n"), std::string::npos);
        EXPECT_NE(h.received().find("rsa-login"), std::string::npos) << h.received() << s.log();
        EXPECT_NE(s.log().find("auth rsa response ok"), std::string::npos) << s.log();
        if (std::string(key) == "rsa1.key") {
            EXPECT_NE(h.received().find("No passphrase required.\r\n"), std::string::npos);
        }
    }
}

TEST_F(Ssh1Live, AgentKeyLoginAndForwarding) {
    AgentKeyring ring;
    Ssh1LoadResult key = ssh1_key_load(key_fixture("rsa1.key"), "");
    ASSERT_TRUE(key.key);
    // Copied out before the key is moved into the ring, as the checks below still need it.
    std::string comment = key.key->comment;
    ring.add(std::move(*key.key));
    TempDir adir;
    // Declared after the ring and the directory, so it is destroyed before the keys and the path
    // it was given.
    KeyringSocket agent(ring, adir.path() + "/agent.sock");
    // Set before connect(), so that the session finds this agent and not one of the user running
    // the tests.
    setenv("SSH_AUTH_SOCK", agent.path().c_str(), 1);
    start_server({"--authorized-keys", key_fixture("rsa1.key.pub"), "--auth-methods", "rsa,password",
                  "--probe-agent", "v1", "--probe-delay", "0.2"});
    cfg.NoPTY = 1;
    cfg.AgentFwd = 1;
    // The sleep keeps the session open well past the 0.2 second delay of the server's agent probe.
    str_to_field(cfg.RemoteCommand, "sleep 2; echo agent-login");
    connect();
    // Kept in a variable so that the environment is restored before the ASSERT can leave the test;
    // otherwise later tests in this process would look for an agent that is gone.
    bool done = wait_end();
    unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(done) << why();
    EXPECT_EQ(hs.fatal(), "");
    EXPECT_NE(hs.received().find("Authenticated using RSA key \"" + comment + "\" from agent\r\n"),
              std::string::npos)
        << why();
    EXPECT_TRUE(hs.has_event("Zintrel has 1 SSH1 keys"));
    EXPECT_TRUE(hs.has_event("Agent forwarding enabled"));
    // The server's own request through the forwarded agent gets our key list.
    EXPECT_NE(server.log().find("agent-probe reply code=2 keys=1 comments=\"" + comment + "\""), std::string::npos)
        << why();
    EXPECT_NE(hs.received().find("agent-login"), std::string::npos);
}

// The check bytes of an unencrypted file damaged: one line, then the password.
TEST_F(Ssh1Live, DamagedKeyFileGoesOnToThePassword) {
    std::string file = read_file(key_fixture("rsa1.key"));
    // The fixed head of an SSH-1 key file takes 42 bytes: a 32-character signature, its NUL, the
    // cipher byte, four reserved bytes and the key's bit count. The modulus, the exponent and the
    // comment follow, each of variable length, so they are read to find where the private part
    // begins.
    WireReader r(std::string_view(file).substr(32 + 1 + 1 + 4 + 4));
    r.mpint1();
    r.mpint1();
    r.string();
    ASSERT_TRUE(r.ok());
    // The reader's position counts from the end of the head, so the 42 bytes are added back to get
    // an offset in the file.
    size_t sealed = 32 + 1 + 1 + 4 + 4 + r.position();
    // The private part opens with two random bytes and the same two again. Flipping a bit of the
    // third makes it differ from the first, whatever its value, while the rest of the file still
    // parses.
    file[sealed + 2] ^= 1;
    TempDir kdir;
    std::string path = kdir.path() + "/damaged.key";
    write_file(path, file);

    // The server would accept the undamaged key, so the password prompt can only come from the
    // client giving up on the file.
    start_server({"--authorized-keys", key_fixture("rsa1.key.pub"), "--auth-methods", "rsa,password"});
    cfg.NoPTY = 1;
    cfg.PublicKeyFile = filename_from_text(path);
    str_to_field(cfg.RemoteCommand, "echo by-password");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_end()) << why();
    std::string line = "Couldn't load private key from " + path + " (file format error).\r\n";
    // all() and not hs.received(): the error comes before the password prompt, and answer() has
    // already moved that part away.
    std::string shown = all();
    size_t at = shown.find(line);
    ASSERT_NE(at, std::string::npos) << why();
    EXPECT_EQ(shown.find(line, at + 1), std::string::npos) << "shown more than once";
    EXPECT_LT(at, shown.find("password: "));
    EXPECT_NE(shown.find("by-password"), std::string::npos) << why();
}

// ---- challenges

TEST_F(Ssh1Live, TisAndCryptoCardChallenges) {
    // The method as the server's option names it, the challenge text it shows, and the answer it
    // accepts.
    struct Run {
        const char *method, *challenge, *right;
    };
    for (Run run : {Run{"tis", "TIS challenge 4711", "tis-answer"}, Run{"ccard", "CryptoCard challenge 0815",
                                                                     "ccard-answer"}}) {
        SCOPED_TRACE(run.method);
        Ssh1Server s;
        ASSERT_EQ(s.start({"--auth-methods", std::string(run.method) + ",password"}), "");
        cfg.PortNumber = s.port();
        cfg.AuthTIS = 1;
        cfg.NoPTY = 1;
        str_to_field(cfg.RemoteCommand, "echo challenged");
        HeadlessSession h;
        h.host_key_answer = QuestionAnswer::No;
        h.weak_cipher_answer = true;
        ASSERT_EQ(h.start(cfg), "");
        std::string prompt = std::string(run.challenge) + "\r\nResponse: ";
        ASSERT_TRUE(h.wait_for(prompt, STEP_MS)) << h.received();
        // The same prompt is awaited again after the wrong answer, so the first one has to be gone
        // for the second wait to prove anything.
        h.clear_received();
        h.send("wrong\r");
        ASSERT_TRUE(h.wait_for("Access denied\r\n", STEP_MS)) << h.received();
        ASSERT_TRUE(h.wait_for(prompt, STEP_MS)) << h.received();
        h.send(std::string(run.right) + "\r");
        ASSERT_TRUE(h.run_until([&] { return h.closed() || !h.fatal().empty(); }, STEP_MS)) << h.received();
        EXPECT_NE(h.received().find("challenged"), std::string::npos) << h.received();
        EXPECT_NE(s.log().find(str_format("auth %s response \"%s\" ok", run.method, run.right)), std::string::npos)
            << s.log();
    }
}

// ---- the shell

TEST_F(Ssh1Live, ShellOnPtyWithResizeAndExitStatus) {
    // The pty stays on here, unlike in most tests, since the terminal type, the size and the
    // resize all depend on it.
    start_server({});
    str_to_field(cfg.TerminalType, "vt220");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_event("Started session")) << why();
    // The pty echoes the typed line, but the echo shows the sum unevaluated. "mark-2" can
    // therefore only come from the shell, after stty has printed its size.
    hs.send("echo T=$TERM; stty size; echo mark-$((1+1))\r");
    ASSERT_TRUE(hs.wait_for("mark-2", STEP_MS)) << why();
    EXPECT_NE(hs.received().find("T=vt220\r\n24 80\r\n"), std::string::npos) << why();
    // Columns come first here, while stty and the server's log give rows first: 132 by 40 reads
    // back as "40 132".
    hs.resize(132, 40);
    // The shell is asked for its size only after the server has logged the new one.
    ASSERT_TRUE(wait_log("window-size rows=40 cols=132")) << why();
    hs.send("stty size; echo mark-$((2+1))\r");
    ASSERT_TRUE(hs.wait_for("mark-3", STEP_MS)) << why();
    EXPECT_NE(hs.received().find("40 132\r\n"), std::string::npos) << why();
    hs.send("exit 7\r");
    ASSERT_TRUE(wait_end()) << why();
    EXPECT_EQ(hs.fatal(), "Session ended with exit code 7");
    EXPECT_EQ(hs.exit_status(), 7);
    EXPECT_TRUE(hs.has_event("Server sent command exit status 7"));
    EXPECT_NE(server.log().find("pty term=\"vt220\" rows=24 cols=80"), std::string::npos);
    EXPECT_NE(server.log().find("ISPEED=38400,OSPEED=38400"), std::string::npos);
}

// ---- forwarding

TEST_F(Ssh1Live, LocalAndRemoteForwardingsCarry16MegabytesEachWay) {
    // Four transfers, one per forwarding: an upload and a download through a port the client
    // listens on (L), then the same through ports the server listens on (R). The sink takes the
    // uploads and the source feeds the downloads.
    constexpr int SIZE = 16 * 1024 * 1024;
    TcpCheck sink, source;
    ASSERT_TRUE(sink.start({"sink"}));
    ASSERT_TRUE(source.start({"source", std::to_string(SIZE)}));
    int l_up = free_loopback_port(), l_down = free_loopback_port(), r_up = free_loopback_port(),
        r_down = free_loopback_port();
    ASSERT_NE(l_up, l_down);
    // An entry is L or R with the listening port, a tab, then the host and port to connect to.
    set_forwardings({str_format("L%d\t127.0.0.1:%d", l_up, sink.port()),
                     str_format("L%d\t127.0.0.1:%d", l_down, source.port()),
                     str_format("R%d\t127.0.0.1:%d", r_up, sink.port()),
                     str_format("R%d\t127.0.0.1:%d", r_down, source.port())});
    start_server({});
    cfg.NoPTY = 1;
    // Keeps the session alive while the transfers run; hs.stop() ends it at the bottom of the
    // test.
    str_to_field(cfg.RemoteCommand, "sleep 300");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_event("Started session")) << why();
    EXPECT_TRUE(hs.has_event(str_format("Local port %d forwarding to 127.0.0.1:%d", l_up, sink.port())));
    EXPECT_TRUE(hs.has_event(str_format("Requesting remote port %d forward to 127.0.0.1:%d", r_up, sink.port())));
    EXPECT_TRUE(hs.has_event("Remote port forwarding enabled"));

    // The sink and the source each serve two transfers and their output keeps growing, so these
    // hold how many reports have been dealt with. For the second download one "SOURCE " line is
    // already there, and the wait is for a second.
    int sinks = 0, sources = 0;
    auto count = [](const std::string &text, const std::string &word) {
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    };
    for (int port : {l_up, l_down, r_up, r_down}) {
        bool up = port == l_up || port == r_up;
        SCOPED_TRACE(port == l_up ? "L upload" : port == l_down ? "L download" : port == r_up ? "R upload" : "R download");
        TcpCheck client;
        std::vector<std::string> args = {up ? "upload" : "download", std::to_string(port)};
        if (up)
            args.push_back(std::to_string(SIZE));
        // A reader slower than the server: our socket to it still holds
        // data when the server's close comes.
        if (port == l_down)
            args.push_back("slow");
        ASSERT_TRUE(client.start(args));
        const char *mine = up ? "UPLOAD " : "DOWNLOAD ";
        TcpCheck &peer = up ? sink : source;
        int &seen = up ? sinks : sources;
        // The wait has to go through the session's loop, because that loop is what moves the
        // forwarded data. It wants the reports of both ends, as either may come first.
        ASSERT_TRUE(hs.run_until(
            [&] {
                return client.output().find(mine) != std::string::npos &&
                       count(peer.output(), up ? "SINK " : "SOURCE ") > seen;
            },
            120000))
            << why() << client.output() << peer.output();
        seen++;
        std::string line = client.output();
        // Cuts "UPLOAD 16777216 ..." down to what follows the first word, up to the line's end. It
        // has to open with the full size, and the same text has to stand in the peer's report, so
        // both ends agree on the count and on the rest of the line. The search cannot fail, as the
        // wait above has already found the word.
        std::string digest = line.substr(line.find(mine) + std::strlen(mine));
        digest = digest.substr(0, digest.find('\n'));
        EXPECT_EQ(digest.rfind(std::to_string(SIZE) + " ", 0), 0u) << line;
        EXPECT_NE(peer.output().find(digest), std::string::npos) << line << " vs " << peer.output();
    }
    // Both ends saw each channel closed by the handshake.
    EXPECT_TRUE(hs.run_until([&] { return count(server.log(), "closed in=") == 4; }, 20000)) << server.log();
    EXPECT_TRUE(hs.has_event("Forwarded port opened successfully"));
    hs.stop();
}

// Closing a forwarded connection whose local end had stopped reading lets
// the rest of the session go on.
TEST_F(Ssh1Live, ClosingAThrottledChannelReleasesTheSession) {
    TcpCheck source;
    // 64 MB, far more than the socket buffers on the way take in, so that the transfer stalls when
    // nobody reads.
    ASSERT_TRUE(source.start({"source", std::to_string(64 * 1024 * 1024)}));
    int lport = free_loopback_port();
    set_forwardings({str_format("L%d\t127.0.0.1:%d", lport, source.port())});
    start_server({});
    cfg.NoPTY = 1;
    // The marker appears only after a line has reached the remote shell and its output has come
    // back, so it shows whether the session itself still moves.
    str_to_field(cfg.RemoteCommand, "read x; echo marker-$x; sleep 300");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_event("Started session")) << why();
    int fd = connect_loopback(lport);
    ASSERT_GE(fd, 0);
    // The local end reads nothing: its socket backs up and the session stops
    // reading from the server.
    hs.run_until([] { return false; }, 3000);
    // A bare newline, since there is no pty to turn a carriage return into one.
    hs.send("go\n");
    hs.run_until([] { return false; }, 2000);
    // Checks the setup: if the marker came through already, the close below would prove nothing.
    EXPECT_EQ(hs.received().find("marker-go"), std::string::npos) << "the session was not held up";
    ::close(fd);
    EXPECT_TRUE(hs.wait_for("marker-go", 15000)) << why();
    EXPECT_TRUE(hs.has_event("Forwarded port closed"));
    hs.stop();
}

// The forwarding core alone: what the server sent before it closed a
// channel still reaches a local end that reads late.
TEST(PortFwdCore, ClosingAfterTheOutputHasGone) {
    // The test is its own local end: a listening socket and a thread that accepts but reads
    // nothing until told to. The main thread sends more than the sockets can hold, closes the
    // channel, and only then lets the reader go.
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(ls, 1), 0);
    // The port was left at 0 for the system to choose, so the address is read back to learn which
    // one it is.
    socklen_t alen = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr *>(&a), &alen);
    // Shared by the two threads: go releases the reader, got counts its bytes, and eof is set
    // after the last of them has been counted.
    std::atomic<bool> go{false}, eof{false};
    std::atomic<size_t> got{0};
    // Also ends when accept fails: the read loop is skipped and eof is still set.
    std::thread reader([&] {
        int c = ::accept(ls, nullptr, nullptr);
        while (!go)
            usleep(10000);
        char buf[65536];
        for (ssize_t n; c >= 0 && (n = ::read(c, buf, sizeof buf)) > 0;)
            got += size_t(n);
        eof = true;
        if (c >= 0)
            ::close(c);
    });
    // However the test ends, the reader ends with it.
    struct Ending {
        // An ASSERT can leave the test at several points below, and destroying a thread that was
        // not joined ends the whole process. The destructor releases a reader waiting for go, then
        // shuts the listener down to wake one still in accept, and only then joins.
        std::thread &t;
        std::atomic<bool> &go;
        int ls;
        ~Ending() {
            go = true;
            ::shutdown(ls, SHUT_RDWR);
            t.join();
            ::close(ls);
        }
    } ending{reader, go, ls};
    // Takes the place of the SSH channel. It only records whether the forwarding core reports a
    // close by the local end, which must not happen here as the close comes from the channel's
    // side.
    struct Channel : FwdChannel {
        size_t from_local(std::string_view) override { return 0; }
        void local_closed() override { closed = true; }
        void local_sent(size_t) override {}
        bool closed = false;
    } channel;
    Config cfg{};
    settings_load_defaults(&cfg);
    {
        // Lives in an inner block, so the manager is gone before the wait for the reader's end,
        // while the channel it refers to still exists.
        PortFwdManager fwd(cfg, [](std::string_view) {});
        std::string err;
        PortFwd *e = fwd.connect("127.0.0.1", ntohs(a.sin_port), channel, &err);
        ASSERT_NE(e, nullptr) << err;
        // The condition never holds, so this runs the loop for the full 200 ms and gives the
        // connection time to come up.
        loop_run_until([] { return false; }, 200);
        std::string data(32 << 20, 'x');
        // Needs a result above zero, meaning part of the 32 MB is still held back; without a
        // remainder the close would have nothing to wait for.
        ASSERT_GT(e->send(data), 0u) << "the reader's buffers took it all";
        e->close(true);
        EXPECT_EQ(fwd.connections(), 1u) << "kept until what it holds has gone";
        go = true;
        EXPECT_TRUE(loop_run_until([&] { return fwd.connections() == 0; }, 30000));
        EXPECT_FALSE(channel.closed) << "the channel had already let it go";
    }
    // The reader sees the end once the socket has closed.
    for (int i = 0; i < 500 && !eof; i++)
        usleep(10000);
    EXPECT_EQ(got, 32u << 20);
}

// ---- traffic of every size

class Ssh1Sizes : public Ssh1Live, public ::testing::WithParamInterface<bool> {};

// Sends lines of 1 to 1500 bytes and then one block of 200001 through a remote cat, 1325751 bytes
// in all, and compares what returns byte by byte.
TEST_P(Ssh1Sizes, EveryPacketSizePasses) {
    bool compress = GetParam();
    start_server({"--data-chunk", "4096"});
    // With a pty the input would be echoed and line ends rewritten, and the output could not equal
    // the input.
    cfg.NoPTY = 1;
    cfg.Compression = compress;
    str_to_field(cfg.RemoteCommand, "cat");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_event("Started session")) << why();
    // From here on the terminal text has to be the output of cat alone, since it is compared as a
    // whole.
    hs.clear_received();
    std::string sent;
    for (int len = 1; len <= 1500; len++) {
        // The letter changes with the length, so a lost or swapped piece shows up. A piece of
        // length 1 is just the newline.
        std::string piece(size_t(len), char('a' + len % 26));
        piece.back() = '\n';
        sent += piece;
        hs.send(piece);
        // Lets the loop run for 5 ms after every 50 pieces, so that sending and receiving overlap.
        if (len % 50 == 0)
            hs.run_until([] { return false; }, 5);
    }
    // Larger pieces: whole data packets of the server's largest size.
    std::string big;
    for (int i = 0; i < 200000; i++)
        big += char(' ' + i % 90);
    big += '\n';
    sent += big;
    hs.send(big);
    // Also stops on a fatal error, so that a broken stream fails at once and not after a minute.
    ASSERT_TRUE(hs.run_until([&] { return hs.received().size() >= sent.size() || !hs.fatal().empty(); }, 60000))
        << why();
    EXPECT_EQ(hs.fatal(), "");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, over a megabyte each,
    // on a failure.
    EXPECT_TRUE(hs.received() == sent) << "got " << hs.received().size() << " of " << sent.size();
    // End of file on its input makes cat exit, and that ends the session.
    hs.send_special(SC_END_OF_FILE);
    ASSERT_TRUE(wait_end()) << why();
    EXPECT_TRUE(hs.has_event("Sent EOF message"));
    if (compress) {
        EXPECT_TRUE(hs.has_event("Initialised zlib (RFC1950) compression"));
        EXPECT_NE(server.log().find("compression level=6"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Compression, Ssh1Sizes, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "compressed" : "plain"; });

TEST_F(Ssh1Live, RefusedPtyAndCompressionLeaveASessionWithoutThem) {
    start_server({"--refuse", "pty,compression"});
    // Compression is switched on and NoPTY left alone, as the server can refuse only what the
    // client asks for.
    cfg.Compression = 1;
    str_to_field(cfg.RemoteCommand, "echo still-running");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_end()) << why();
    EXPECT_NE(hs.received().find("Server refused to allocate pty\r\n"), std::string::npos);
    EXPECT_NE(hs.received().find("Server refused to compress\r\n"), std::string::npos);
    EXPECT_NE(hs.received().find("still-running"), std::string::npos) << why();
}

// ---- hostile servers

struct HostileRun {
    // The kind of bad packet, the stage at which the server sends it, and the exact text the
    // session has to end with.
    const char *mode, *at, *fatal;
};
void PrintTo(const HostileRun &r, std::ostream *os) { *os << r.mode << " at " << r.at; }

class Ssh1Hostile : public Ssh1Live, public ::testing::WithParamInterface<HostileRun> {};

TEST_P(Ssh1Hostile, EndsWithTheFatalError) {
    const HostileRun &r = GetParam();
    start_server({"--hostile", r.mode, "--hostile-at", r.at, "--hostile-delay", "0.3"});
    cfg.NoPTY = 1;
    // The sleep outlasts the server's 0.3 second delay, so the text could only appear if the
    // session survived the packet.
    str_to_field(cfg.RemoteCommand, "sleep 5; echo not-reached");
    connect();
    ASSERT_TRUE(password()) << why();
    ASSERT_TRUE(wait_end()) << why();
    EXPECT_EQ(hs.fatal(), r.fatal) << why();
    EXPECT_EQ(hs.received().find("not-reached"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Ssh1Hostile,
    ::testing::Values(HostileRun{"crc-attack", "auth", "Network attack (CRC compensation) detected!"},
                      HostileRun{"crc-attack", "session", "Network attack (CRC compensation) detected!"},
                      HostileRun{"oversized", "session",
                                 "Extremely large packet length from server suggests data stream corruption"},
                      HostileRun{"disconnect", "session", "Server sent disconnect message:\n\"Test server says goodbye\""}),
    [](const auto &info) {
        // The stage is part of the name because one mode is used at two stages: "crc_attack_auth"
        // and "crc_attack_session". The dashes have to go, since GoogleTest does not take them in
        // names.
        std::string n = std::string(info.param.mode) + "_" + info.param.at;
        for (char &c : n)
            if (c == '-')
                c = '_';
        return n;
    });

// ---- X11

TEST_F(Ssh1Live, X11ChannelsReachTheDisplayWithTheRealAuthorisation) {
    if (!have_program("/usr/bin/Xvfb"))
        GTEST_SKIP() << "peer missing: xvfb";
    // Takes the first display number from 50 up that has no lock file, to keep clear of displays
    // already running.
    int display = 50;
    while (access(str_format("/tmp/.X%d-lock", display).c_str(), F_OK) == 0)
        display++;
    TempDir xdir;
    // The display takes only its own cookie, which the client finds in the
    // authority file and puts in place of the one the server was given.
    std::string auth = xdir.path() + "/Xauthority";
    // The shell fills in the cookie: 16 random bytes as 32 hex digits, with the spaces and line
    // breaks of od removed.
    ASSERT_EQ(run_shell(str_format("xauth -f %s add :%d MIT-MAGIC-COOKIE-1 ", auth.c_str(), display) +
                        "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n') 2>/dev/null"),
              0);
    PeerProcess xvfb;
    ASSERT_TRUE(xvfb.start({"/usr/bin/Xvfb", str_format(":%d", display), "-auth", auth, "-listen", "tcp", "-nolisten",
                            "unix"},
                           xdir.path() + "/xvfb.log"));
    // A display listens on TCP port 6000 plus its number, 6050 for display 50. The server needs
    // time to start, so this tries up to 200 times, 50 ms apart, for about ten seconds.
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; i++) {
        fd = connect_loopback(6000 + display);
        if (fd < 0)
            usleep(50000);
    }
    ASSERT_GE(fd, 0) << read_file(xdir.path() + "/xvfb.log");
    ::close(fd);
    setenv("XAUTHORITY", auth.c_str(), 1);
    cfg.X11Forward = 1;
    str_to_field(cfg.X11Display, str_format("127.0.0.1:%d", display));
    cfg.NoPTY = 1;
    // Long enough for the server's X11 probe, which starts after 0.2 seconds, to get its answer
    // before the command ends.
    str_to_field(cfg.RemoteCommand, "sleep 3");
    // One session for each kind of authorisation the server can be given, both against the same
    // display.
    for (int auth : {1, 2}) {
        SCOPED_TRACE(auth == 1 ? "MIT-MAGIC-COOKIE-1" : "XDM-AUTHORIZATION-1");
        Ssh1Server s;
        ASSERT_EQ(s.start({"--probe-x11", "--probe-delay", "0.2"}), "");
        cfg.PortNumber = s.port();
        cfg.X11AuthType = auth;
        HeadlessSession h;
        h.host_key_answer = QuestionAnswer::No;
        h.weak_cipher_answer = true;
        ASSERT_EQ(h.start(cfg), "");
        ASSERT_TRUE(h.wait_for("password: ", STEP_MS));
        h.send(std::string(PASSWORD) + "\r");
        ASSERT_TRUE(h.run_until([&] { return s.log().find("x11-probe reply") != std::string::npos; }, STEP_MS))
            << s.log();
        if (auth == 1) {
            EXPECT_NE(s.log().find("x11-probe reply success vendor="), std::string::npos) << s.log();
        } else {
            // Protocol 1 does not say where an X client came from.
            EXPECT_NE(s.log().find("x11-probe reply failed reason=\"Ravok X11 proxy: XDM-AUTHORIZATION-1 data was "
                                   "wrong length\""),
                      std::string::npos)
                << s.log();
        }
        EXPECT_TRUE(h.has_event("X11 forwarding enabled"));
        EXPECT_TRUE(h.has_event("Opened X11 forward channel"));
        // The same in both runs: X11AuthType settles only what the server is given, while the
        // display itself is reached with the cookie from the authority file.
        EXPECT_TRUE(h.has_event(str_format("Using MIT-MAGIC-COOKIE-1 authorisation for X display 127.0.0.1:%d", display)));
    }
    unsetenv("XAUTHORITY");
}

}  // namespace
