// The session log and the printer fed by the terminal: a raw session against
// a scripted loopback server, and the media-copy sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../terminal/termfixture.h"
#include "config/settings.h"
#include "session/posixdriver.h"
#include "net/network.h"
#include "net/posixloop.h"
#include "support/loopserver.h"
#include "support/testsupport.h"
#include "terminal/logging.h"

namespace fs = std::filesystem;

namespace {

// A loopback server that sends a script, in pieces, to each connection.
struct ScriptServer : LoopbackServer {
    std::string script;
    explicit ScriptServer(std::string text) : script(std::move(text)) {
        on_accept = [this](Conn &c) {
            for (size_t at = 0; at < script.size(); at += 7)
                sk_write(c.s, script.data() + at, int(std::min<size_t>(7, script.size() - at)));
        };
    }
};

// ASCII with attributes, line drawing, UTF-8 (switched on and off by the
// server), controls that print nothing.
const std::string script =
    "plain ASCII line\r\n"
    "\033[1;31mred\033[m and \033[4munderlined\033[m\r\n"
    "\033(0lqqqk\033(B box\r\n"
    "\033%Gcaf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\033%@\r\n"
    "tab\there\r\n"
    "\a bell,\033]0;a title\a osc\r\n"
    "last line without an end";

// What the terminal displays of it, in the encoding in force, with CR and
// LF: the UTF-8 part as UTF-8; line drawing, which the line code page has
// no bytes for, as the letters the server sent; tabs and bells are not text.
const std::string printable =
    "plain ASCII line\r\n"
    "red and underlined\r\n"
    "lqqqk box\r\n"
    "caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\r\n"
    "tabhere\r\n"
    " bell, osc\r\n"
    "last line without an end";

class TerminalLog : public ::testing::Test {
  protected:
    void SetUp() override { net_init(); }
    void TearDown() override {
        session.reset();
        log_destroy(log);
        term.reset();
        loop_cancel_all();
    }

    // A raw session to the server, its output through a terminal logging in
    // the given mode.
    void run_session(int type) {
        term = std::make_unique<TermFixture>(24, 80, 200, [&](Config &c) {
            c.LogType = type;
            c.LogFileName = filename_from_text(dir.path() + "/&h.log");
            c.LogFileClash = 1;
            c.Protocol = PROTOCOL_RAW;
            str_to_field(c.HostName, "127.0.0.1");
            c.PortNumber = server.port();
        });
        session = std::make_unique<HeadlessSession>();
        log = log_create(&term->cfg);
        terminal_attach_log(term->term, log);
        session->on_output = [this](std::string_view d) { term->feed(d); };
        ASSERT_EQ(session->start(term->cfg), "");
        ASSERT_TRUE(session->run_until([&] { return session->received().size() >= script.size(); },
                                       5000));
        log_flush_file(log);
    }
    std::string body() {
        std::string all = read_file(dir.path() + "/127.0.0.1.log");
        size_t end = all.find("\r\n");
        EXPECT_EQ(all.rfind("=~=~=~=~=~=~=~=~=~=~=~= Ravok log ", 0), 0u);
        return end == std::string::npos ? "" : all.substr(end + 2);
    }

    ScopedConfigDir store;
    TempDir dir;
    ScriptServer server{script};
    std::unique_ptr<TermFixture> term;
    std::unique_ptr<HeadlessSession> session;
    LogContext *log = nullptr;
};

TEST_F(TerminalLog, RawLogIsExactlyWhatTheServerSent) {
    run_session(LGTYP_DEBUG);
    EXPECT_EQ(session->received(), script);
    EXPECT_EQ(body(), script);
    bool logged = false;
    for (const std::string &line : event_log_lines())
        logged |= line.find("Writing new session log (raw mode) to file: " + dir.path() + "/127.0.0.1.log") !=
                  std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(TerminalLog, PrintableLogHoldsTheDisplayedText) {
    run_session(LGTYP_ASCII);
    EXPECT_EQ(body(), printable);
    EXPECT_EQ(term->row(2), "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 box");
    EXPECT_EQ(term->row(3), "caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad");
}

// Line drawing and the UK pound sign in a code page that has bytes for them
// are logged as those bytes.
TEST(PrintableLog, LineDrawingInTheLineCodePage) {
    ScopedConfigDir store;
    TempDir dir;
    TermFixture term(24, 80, 0, [&](Config &c) {
        c.LogType = LGTYP_ASCII;
        c.LogFileName = filename_from_text(dir.path() + "/p.log");
        c.LogFileClash = 1;
        str_to_field(c.LineCodePage, "CP437");
    });
    LogContext *log = log_create(&term.cfg);
    terminal_attach_log(term.term, log);
    term.feed("\033(0lqk\033(B \033(A#\033(B\r\n");
    log_flush_file(log);
    std::string all = read_file(dir.path() + "/p.log");
    EXPECT_EQ(all.substr(all.find("\r\n") + 2), "\xda\xc4\xbf \x9c\r\n");
    log_destroy(log);
}

// Combining marks and characters beyond the basic plane reach the printable
// log as the UTF-8 they came in.
TEST(PrintableLog, MarksAndCharactersBeyondTheBasicPlane) {
    ScopedConfigDir store;
    TempDir dir;
    TermFixture term(24, 80, 0, [&](Config &c) {
        c.LogType = LGTYP_ASCII;
        c.LogFileName = filename_from_text(dir.path() + "/u.log");
        c.LogFileClash = 1;
        str_to_field(c.LineCodePage, "UTF-8");
    });
    LogContext *log = log_create(&term.cfg);
    terminal_attach_log(term.term, log);
    const std::string text = "e\xcc\x81 \xf0\x9f\x98\x80 \xf0\x9d\x90\x80\xe2\x80\x8d";
    // Fed one byte at a time as well, so the decoder's own path logs too.
    term.feed(text + "\r\n");
    for (char c : text)
        term.feed(std::string(1, c));
    term.feed("\r\n");
    log_flush_file(log);
    std::string all = read_file(dir.path() + "/u.log");
    EXPECT_EQ(all.substr(all.find("\r\n") + 2), text + "\r\n" + text + "\r\n");
    log_destroy(log);
}

TEST_F(TerminalLog, UnwritableLogLeavesTheSessionWorking) {
    event_log_clear();
    term = std::make_unique<TermFixture>(24, 80, 200, [&](Config &c) {
        c.LogType = LGTYP_DEBUG;
        c.LogFileName = filename_from_text(dir.path() + "/no/such/dir/x.log");
        c.Protocol = PROTOCOL_RAW;
        str_to_field(c.HostName, "127.0.0.1");
        c.PortNumber = server.port();
    });
    session = std::make_unique<HeadlessSession>();
    log = log_create(&term->cfg);
    terminal_attach_log(term->term, log);
    session->on_output = [this](std::string_view d) { term->feed(d); };
    ASSERT_EQ(session->start(term->cfg), "");
    ASSERT_TRUE(session->run_until([&] { return session->received().size() >= script.size(); }, 5000));
    EXPECT_EQ(term->row(0), "plain ASCII line");
    int failures = 0;
    for (const std::string &e : event_log_lines())
        failures += e.find("Unable to open session log file: " + dir.path() + "/no/such/dir/x.log") != std::string::npos;
    EXPECT_EQ(failures, 1);
}

// The printer modes through the interpreter, with the native file printer.
class TerminalPrint : public ::testing::Test {
  protected:
    void SetUp() override { setenv("RAVOK_PRINT_DIR", dir.path().c_str(), 1); }
    void TearDown() override {
        term.reset();
        unsetenv("RAVOK_PRINT_DIR");
    }
    void start(const char *printer) {
        term = std::make_unique<TermFixture>(24, 80, 200, [&](Config &c) {
            str_to_field(c.Printer, printer);
        });
    }
    std::string job(int n) {
        return read_file(dir.path() + "/File_Printer-" + std::to_string(n) + ".prn");
    }
    size_t jobs() const {
        return size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    ScopedConfigDir store;
    TempDir dir;
    std::unique_ptr<TermFixture> term;
};

TEST_F(TerminalPrint, ControllerModePrintsWithoutShowing) {
    start("File Printer");
    term->feed("before\033[5iprinted \033[1mbold\033[m\r\nline two\r\n\033[4iafter");
    EXPECT_EQ(term->row(0), "beforeafter");
    EXPECT_EQ(term->row(1), "");
    EXPECT_EQ(job(1), "printed \033[1mbold\033[m\r\nline two\r\n");
}

TEST_F(TerminalPrint, StopSequenceSplitOverPackets) {
    start("File Printer");
    term->feed("\033[5ione");
    term->feed("\033[");
    term->feed("4");
    term->feed("ishown");
    EXPECT_EQ(term->row(0), "shown");
    EXPECT_EQ(job(1), "one");
}

TEST_F(TerminalPrint, AutoPrintShowsAndPrints) {
    start("File Printer");
    term->feed("\033[?5iboth\r\n\033[4iscreen only");
    EXPECT_EQ(term->row(0), "both");
    EXPECT_EQ(term->row(1), "screen only");
    EXPECT_EQ(job(1), "both\r\n");
}

TEST_F(TerminalPrint, EmptyPrinterShowsEverything) {
    start("");
    term->feed("\033[5ivisible\033[4i text");
    EXPECT_EQ(term->row(0), "visible text");
    EXPECT_EQ(jobs(), 0u);
}

TEST_F(TerminalPrint, SecondStartDeliversTheFirstJob) {
    start("File Printer");
    term->feed("\033[?5ifirst\033[?5isecond\033[5ithird\033[4i");
    EXPECT_EQ(jobs(), 3u);
    EXPECT_EQ(job(1), "first");
    EXPECT_EQ(job(2), "second");
    EXPECT_EQ(job(3), "third");
    EXPECT_EQ(term->row(0), "firstsecond");
}

TEST_F(TerminalPrint, ResetFinishesPrinting) {
    start("File Printer");
    term->feed("\033[5ipending text");
    terminal_reset(term->term);
    EXPECT_EQ(job(1), "pending text");
    term->feed("shown");
    EXPECT_EQ(term->row(0), "shown");
}

}  // namespace
