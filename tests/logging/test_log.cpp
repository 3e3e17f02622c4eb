// The session log file: substitutions, header, raw and printable modes, the
// policy for an existing file, reconfiguration and failures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "support/testsupport.h"
#include "terminal/logging.h"

namespace fs = std::filesystem;

namespace {

// '#' stands for a digit.
const char header_shape[] =
    "=~=~=~=~=~=~=~=~=~=~=~= Ravok log ####.##.## ##:##:## =~=~=~=~=~=~=~=~=~=~=~=\r\n";

// Lengths are compared first, so the loop can index both strings with the same i. A '#' accepts
// one decimal digit and any other character must match exactly: "##:##" accepts "14:03" but not
// "14-03".
bool shaped(const std::string &text, const std::string &shape) {
    if (text.size() != shape.size())
        return false;
    // The cast to unsigned char matters because std::isdigit has undefined behaviour for negative
    // values other than EOF, and plain char may be signed.
    for (size_t i = 0; i < text.size(); i++)
        if (shape[i] == '#' ? !std::isdigit((unsigned char)text[i]) : text[i] != shape[i])
            return false;
    return true;
}

// A log context whose front end records events into the event list and
// answers the clash question from a script.
class LogTest : public ::testing::Test {
  protected:
    // Tests that loop over several cases also call this by hand at the top of each round, so
    // everything a round may change and the next one relies on has to be reset here. It leaves ctx
    // and answer alone: such a loop destroys its own context, and sets answer itself where the
    // value matters.
    void SetUp() override {
        event_log_clear();
        asked.clear();
        std::memset(&cfg, 0, sizeof cfg);
        cfg.LogType = LGTYP_DEBUG;
        cfg.LogFileClash = 1;
        std::strcpy(cfg.HostName, "example");
        set_name("session.log");
        // This default handler records the question and returns the scripted answer. It reads
        // answer when called, so a test may set it after SetUp.
        clash = [this](const char *name) {
            asked.push_back(name);
            return answer;
        };
    }
    void TearDown() override {
        log_destroy(ctx);
    }

    void set_name(const std::string &name) { cfg.LogFileName = filename_from_text(path(name)); }
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
    void open() {
        // The callback goes through the clash member instead of copying it, so a test can install
        // its own handler after SetUp has run.
        ctx = log_create(&cfg, [this](const char *name) { return clash(name); });
    }
    void put(const std::string &bytes, int type) {
        // Iterating as unsigned char keeps bytes above 127 from reaching log_byte as negative
        // numbers.
        for (unsigned char c : bytes)
            log_byte(ctx, c, type);
    }
    std::string contents(const std::string &name) {
        // Flushing first makes bytes still held in a buffer visible to the separate read of the
        // file.
        log_flush_file(ctx);
        return read_file(path(name));
    }
    // The events so far, without their time stamps.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        // Each line is cut just after its first tab. Without a tab, find returns npos and npos + 1
        // wraps to 0, so the whole line is kept.
        for (const std::string &line : event_log_lines())
            out.push_back(line.substr(line.find('\t') + 1));
        return out;
    }
    // Splits a log file into its header line and the rest.
    static std::pair<std::string, std::string> split_header(const std::string &file) {
        // Only the first CRLF counts, so later line ends stay in the body. A file without one
        // yields an empty header, which then fails the shape checks.
        size_t end = file.find("\r\n");
        if (end == std::string::npos)
            return {"", file};
        return {file.substr(0, end + 2), file.substr(end + 2)};
    }

    TempDir dir;
    Config cfg;
    LogContext *ctx = nullptr;
    // Scripted reply to the clash question: 2 overwrites the existing file, 1 appends to it and 0
    // declines logging.
    int answer = 2;
    std::vector<std::string> asked;
    std::function<int(const char *)> clash;
};

TEST(LogFileName, Substitutions) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so 105 and 2 mean March 2005, which has to
    // appear as 20050305.
    when.tm_year = 2005 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 7;
    // The cases fix these rules: letters work in either case, "&&" gives one '&', an unknown
    // letter is kept together with its '&', and a lone '&' at the end is dropped.
    struct Case {
        const char *pattern, *host, *expected;
    } cases[] = {
        {"&h-&y&m&d-&t.log", "example", "example-20050305-140307.log"},
        {"&H-&Y&M&D-&T.log", "example", "example-20050305-140307.log"},
        {"a&&b", "h", "a&b"},
        {"&&h&&", "h", "&h&"},
        {"a&xb", "h", "a&xb"},
        {"a&", "h", "a"},
        {"&", "h", ""},
        {"C:\\logs\\&h.log", "10.0.0.1", "C:\\logs\\10.0.0.1.log"},
        {"plain.log", "h", "plain.log"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(filename_text(log_expand_filename(c.pattern, c.host, when)), c.expected)
            << c.pattern;

    // Each replacement is cut to the room left; the name never exceeds 259 characters.
    std::string host(400, 'h');
    // The 'x' leaves room for 258 of the 400 host characters. That fills the name to 259, so
    // nothing of the year is added.
    std::string name = filename_text(log_expand_filename("x&h&y", host.c_str(), when));
    EXPECT_EQ(name, "x" + std::string(258, 'h'));
    // 257 characters leave room for two more, so "2005" is cut to "20".
    std::string pattern(257, 'p');
    name = filename_text(log_expand_filename((pattern + "&y").c_str(), "", when));
    EXPECT_EQ(name, pattern + "20");
}

TEST_F(LogTest, RawModeKeepsEveryByteAfterTheHeader) {
    open();
    std::string all;
    for (int c = 0; c < 256; c++)
        all.push_back(char(c));
    for (int c = 0; c < 256; c++) {
        log_byte(ctx, c, 2);
        log_byte(ctx, 'P', 1);  // the printable stream is not this mode's
    }
    // 0x141 & 0xFF is 0x41, the letter 'A' expected at the end of the body.
    log_byte(ctx, 0x141, 2);  // only the low 8 bits count
    auto [header, body] = split_header(contents("session.log"));
    EXPECT_TRUE(shaped(header, header_shape)) << header;
    // 34 characters come before the date, 19 make up the date and time, and 26 follow, including
    // the CRLF: 79 in all.
    EXPECT_EQ(header.size(), 34u + 19u + 26u);
    EXPECT_EQ(body, all + "A");
    EXPECT_EQ(events(), std::vector<std::string>{"Writing new session log (raw mode) to file: " +
                                                 path("session.log")});
}

TEST_F(LogTest, PrintableModeKeepsOnlyTheDisplayedStream) {
    cfg.LogType = LGTYP_ASCII;
    open();
    put("\033[1mignored", 2);
    put("line one\r\nline two\r\n", 1);
    EXPECT_EQ(split_header(contents("session.log")).second, "line one\r\nline two\r\n");
    EXPECT_EQ(events().at(0), "Writing new session log (ASCII mode) to file: " + path("session.log"));
}

TEST_F(LogTest, NoFileWithoutALogType) {
    cfg.LogType = LGTYP_NONE;
    open();
    log_open_file(ctx);
    put("abc", 1);
    put("abc", 2);
    log_event_line(ctx, "an event");
    EXPECT_FALSE(fs::exists(path("session.log")));
    EXPECT_TRUE(events().empty());
}

TEST_F(LogTest, NameAndHeaderUseTheSameMoment) {
    set_name("&h-&y&m&d-&t.log");
    open();
    log_open_file(ctx);
    log_flush_file(ctx);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // This has to be an ASSERT, because names[0] below needs an entry to exist.
    ASSERT_EQ(names.size(), 1u);
    const std::string &n = names[0];
    ASSERT_TRUE(shaped(n, "example-########-######.log")) << n;
    std::string h = split_header(read_file(path(n))).first;
    ASSERT_TRUE(shaped(h, header_shape)) << h;
    // In the name, "example-" fills offsets 0 to 7, so the date starts at 8 and the time at 17. In
    // the header the year starts at 34, and each later field is found by skipping one separator.
    // Reading the clock twice could make the two differ when a second ticks over in between.
    EXPECT_EQ(n.substr(8, 8), h.substr(34, 4) + h.substr(39, 2) + h.substr(42, 2));
    EXPECT_EQ(n.substr(17, 6), h.substr(45, 2) + h.substr(48, 2) + h.substr(51, 2));
}

TEST_F(LogTest, ExistingFilePolicies) {
    // A clash value of 1 overwrites, 0 appends, and -1 asks and follows the answer. The value 5
    // shows that an unlisted setting appends, which keeps the old data. Rows that must not ask
    // carry answer 0, so a stray question would decline logging and fail the body check too.
    struct Case {
        int clash, answer;
        bool asks;
        const char *kept;   // what remains of the old contents before the new header
        const char *event;  // start of the event, or null for none
    } cases[] = {
        {1, 0, false, "", "Writing new session log"},
        {0, 0, false, "old\n", "Appending session log"},
        {5, 0, false, "old\n", "Appending session log"},
        {-1, 2, true, "", "Writing new session log"},
        {-1, 1, true, "old\n", "Appending session log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clash * 10 + c.answer);
        SetUp();
        write_file(path("session.log"), "old\n");
        cfg.LogFileClash = c.clash;
        answer = c.answer;
        open();
        put("new", 2);
        std::string file = contents("session.log");
        // Stopping here on a mismatch also protects the substr below, which throws if the file is
        // shorter than the kept part.
        ASSERT_EQ(file.substr(0, std::strlen(c.kept)), c.kept);
        auto [header, body] = split_header(file.substr(std::strlen(c.kept)));
        EXPECT_TRUE(shaped(header, header_shape));
        EXPECT_EQ(body, "new");
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(asked[0], path("session.log"));
        }
        ASSERT_EQ(events().size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(events()[0].rfind(c.event, 0), 0u) << events()[0];
        log_destroy(ctx);
        // TearDown passes ctx to log_destroy, so a pointer already destroyed must not be left in
        // it.
        ctx = nullptr;
    }
}

TEST_F(LogTest, DecliningAnExistingFileLeavesLoggingOffUntilTheNameChanges) {
    write_file(path("session.log"), "old\n");
    cfg.LogFileClash = -1;
    answer = 0;
    open();
    log_open_file(ctx);
    put("data", 2);
    EXPECT_EQ(read_file(path("session.log")), "old\n");
    EXPECT_EQ(asked.size(), 1u);  // not once per byte
    EXPECT_TRUE(events().empty());

    // Applying an unchanged configuration must not count as a fresh start, or a user who declined
    // would be asked again.
    log_apply_config(ctx, &cfg);  // nothing changed: still off, no question
    put("more", 2);
    EXPECT_EQ(asked.size(), 1u);

    set_name("other.log");
    log_apply_config(ctx, &cfg);
    put("fresh", 2);
    EXPECT_EQ(split_header(contents("other.log")).second, "fresh");
    EXPECT_EQ(read_file(path("session.log")), "old\n");
}

// The question runs a nested message loop: output arriving meanwhile must
// not ask again.
TEST_F(LogTest, OutputDuringTheQuestionDoesNotAskAgain) {
    write_file(path("session.log"), "old\n");
    cfg.LogFileClash = -1;
    answer = 1;
    // The handler calls back into the same context while the file is still being opened. It uses
    // ctx, which is assigned only after log_create returns, so the test relies on the question
    // coming from the later put.
    clash = [this](const char *name) {
        asked.push_back(name);
        put("during", 2);
        event_log_record(ctx, "an event meanwhile");
        return answer;
    };
    open();
    put("after", 2);
    EXPECT_EQ(asked.size(), 1u);
    std::string file = contents("session.log");
    EXPECT_EQ(file.substr(0, 4), "old\n");
    // "during" is absent: bytes that arrive while the question is pending are dropped, not queued.
    EXPECT_EQ(split_header(file.substr(4)).second, "after");
}

TEST_F(LogTest, ReconfigurationStartsANewFileWhenNameOrTypeChanges) {
    open();
    put("first", 2);
    cfg.LogFileClash = 0;  // append when the name comes back
    log_apply_config(ctx, &cfg);  // same name and type: the file stays open
    put("+", 2);

    set_name("second.log");
    log_apply_config(ctx, &cfg);  // opens at once
    // Read without a flush, since contents() would flush the file now open. The old file must
    // therefore be completely written by the time log_apply_config returns.
    EXPECT_EQ(split_header(read_file(path("session.log"))).second, "first+");
    put("second", 2);
    EXPECT_EQ(split_header(contents("second.log")).second, "second");

    cfg.LogType = LGTYP_ASCII;
    log_apply_config(ctx, &cfg);
    put("raw", 2);
    put("text", 1);
    std::string file = contents("second.log");
    // The name is unchanged and the policy is now append, so second.log holds a header, "second",
    // another header and "text". The first split removes one header, and skipping the 6 characters
    // of "second" reaches the next.
    auto [h1, rest] = split_header(file);
    EXPECT_EQ(rest.substr(0, 6), "second");
    auto [h2, body] = split_header(rest.substr(6));
    EXPECT_TRUE(shaped(h2, header_shape));
    EXPECT_EQ(body, "text");
    std::vector<std::string> ev = events();
    // One event for each opening: session.log, second.log, and second.log again after the type
    // change. The apply that changed neither name nor type adds none.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2], "Appending session log (ASCII mode) to file: " + path("second.log"));
}

TEST_F(LogTest, UnopenableFileIsReportedOnceAndTheSessionGoesOn) {
    // A missing directory, and a name that exists but cannot be written (a directory).
    fs::create_directory(path("adir"));
    for (const char *name : {"missing/session.log", "adir"}) {
        SCOPED_TRACE(name);
        SetUp();
        cfg.LogFileClash = -1;
        set_name(name);
        open();
        // Many bytes are sent so that retrying or reporting the failure for each one would show up
        // as extra events.
        for (int i = 0; i < 1000; i++)
            log_byte(ctx, 'x', 2);
        log_flush_file(ctx);
        // At most one, because the two names differ: "adir" exists and may raise the question,
        // while the file in the missing directory does not exist.
        EXPECT_LE(asked.size(), 1u);
        std::vector<std::string> ev = events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].rfind("Unable to open session log file: " + path(name), 0), 0u) << ev[0];

        // A new name brings logging back.
        set_name("good.log");
        log_apply_config(ctx, &cfg);
        put("ok", 2);
        EXPECT_EQ(split_header(contents("good.log")).second, "ok");
        log_destroy(ctx);
        ctx = nullptr;
        // Without this the second round would find good.log already there and, under policy -1,
        // raise a question.
        fs::remove(path("good.log"));
    }
}

TEST_F(LogTest, EventLinesReachTheFileOnlyInPacketMode) {
    for (int type : {LGTYP_ASCII, LGTYP_DEBUG, LGTYP_PACKETS}) {
        SCOPED_TRACE(type);
        // Every round reuses session.log. SetUp restores the overwrite policy, so nothing from the
        // previous round remains in the body.
        SetUp();
        cfg.LogType = type;
        open();
        log_open_file(ctx);
        event_log_record(ctx, "Connected to 127.0.0.1");
        std::string body = split_header(contents("session.log")).second;
        std::string opened = "Writing new session log (" + std::string(log_type_name(type)) +
                             " mode) to file: " + path("session.log");
        // The event announcing the opening is itself logged, so it comes before the recorded one.
        // The other modes leave the body empty.
        if (type == LGTYP_PACKETS)
            EXPECT_EQ(body, "Event Log: " + opened + "\r\nEvent Log: Connected to 127.0.0.1\r\n");
        else
            EXPECT_EQ(body, "");
        log_destroy(ctx);
        ctx = nullptr;
    }
    EXPECT_STREQ(log_type_name(7), "<ukwn>");
}

TEST_F(LogTest, PacketModeOpensTheFileForAnEvent) {
    cfg.LogType = LGTYP_PACKETS;
    open();
    // No explicit open is needed: the event opens the file, and the announcement is written ahead
    // of the event that caused it.
    log_event_line(ctx, "first");
    EXPECT_EQ(split_header(contents("session.log")).second,
              "Event Log: Writing new session log (SSH packets mode) to file: " +
                  path("session.log") + "\r\nEvent Log: first\r\n");
}

TEST_F(LogTest, EventsGoToStandardErrorWhenVerboseAndStderr) {
    // process_flags outlives this test, so it is put back at the end. The loop uses EXPECT, which
    // carries on after a failure; an ASSERT there could return before the restore.
    int saved = process_flags;
    open();
    for (int flags : {FLAG_VERBOSE | FLAG_STDERR, FLAG_VERBOSE, FLAG_STDERR}) {
        process_flags = flags;
        testing::internal::CaptureStderr();
        log_event_line(ctx, "to stderr");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, flags == (FLAG_VERBOSE | FLAG_STDERR) ? "to stderr\n" : "") << flags;
    }
    process_flags = saved;
}

}  // namespace
