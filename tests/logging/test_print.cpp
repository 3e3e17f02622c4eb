// Print jobs through the native file printer, and the terminal's printing
// session: what reaches the printer, what still reaches the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "terminal/printing.h"
#include "terminal/printsession.h"

namespace fs = std::filesystem;

namespace {

// Points the native printers at a private directory.
class PrintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("RAVOK_PRINT_DIR", dir.path().c_str(), 1);
    }
    // The variable belongs to the whole process, so it must not outlast the directory it names.
    void TearDown() override { unsetenv("RAVOK_PRINT_DIR"); }

    // Blanks in the printer name become underscores, and each printer name has its own numbering
    // from 1.
    std::string job_file(int n) const {
        return dir.path() + "/File_Printer-" + std::to_string(n) + ".prn";
    }
    size_t job_count() const {
        return size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    // Feeds input batches as the terminal does: each byte while printing is
    // on, a flush after each batch. Returns the bytes left for the screen.
    std::string feed(PrintSession &ps, const std::vector<std::string> &batches) {
        std::string shown;
        for (const std::string &batch : batches) {
            // Taken as unsigned, so that 0x9b reaches the session as 0x9b and not as a negative
            // number. A zero result means the byte still belongs on the screen.
            for (unsigned char c : batch)
                if (!print_session_byte(&ps, c))
                    shown.push_back(char(c));
            print_session_flush(&ps);
        }
        return shown;
    }

    TempDir dir;
};

TEST_F(PrintTest, PrinterList) {
    // Starts at a value no list can have, so a count left unset would show.
    int count = -1;
    PrinterList *list = printer_list_open(&count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(printer_list_name(list, 0), "File Printer");
    EXPECT_STREQ(printer_list_name(list, 1), "Second File Printer");
    EXPECT_EQ(printer_list_name(list, 2), nullptr);
    EXPECT_EQ(printer_list_name(list, -1), nullptr);
    printer_list_close(list);
}

TEST_F(PrintTest, EachJobIsOneDocument) {
    std::string bytes;
    // Every byte value, NUL and line ends included: a job has to go by length and change nothing.
    for (int c = 0; c < 256; c++)
        bytes.push_back(char(c));
    for (int n = 1; n <= 2; n++) {
        PrintJob *job = print_job_open("File Printer");
        ASSERT_NE(job, nullptr);
        print_job_write(job, bytes.data(), int(bytes.size()));
        print_job_write(job, "end", 3);
        print_job_close(job);
        EXPECT_EQ(read_file(job_file(n)), bytes + "end");
    }
    // A job closed without any data still leaves a file.
    PrintJob *second = print_job_open("Second File Printer");
    print_job_close(second);
    EXPECT_TRUE(fs::exists(dir.path() + "/Second_File_Printer-1.prn"));

    // Failures give no job, and a missing job is ignored.
    EXPECT_EQ(print_job_open("No Such Printer"), nullptr);
    // With no directory set, even a known printer gives no job.
    unsetenv("RAVOK_PRINT_DIR");
    EXPECT_EQ(print_job_open("File Printer"), nullptr);
    print_job_write(nullptr, "x", 1);
    print_job_close(nullptr);
    // Two jobs on the first printer and the empty one on the second; the failed opens left no
    // file.
    EXPECT_EQ(job_count(), 3u);
}

TEST_F(PrintTest, ControllerModeTable) {
    struct Case {
        const char *name;
        std::vector<std::string> batches;
        std::string printed, shown;
    } cases[] = {
        {"one line", {"Hello, printer\r\n\033[4iafter"}, "Hello, printer\r\n", "after"},
        {"stop split over batches", {"abc\033[", "4", "iafter"}, "abc", "after"},
        {"stop as CSI", {"abc\x9b", "4iafter"}, "abc", "after"},
        {"false starts are data", {"a\033[4x\033[5i\033b", "c\033[4i"}, "a\033[4x\033[5i\033bc", ""},
        {"held back until the batch ends", {"abcdefgh", "ijklmnop", "\033[4i"}, "abcdefghijklmnop", ""},
        {"many granules", {std::string(3000, 'x'), std::string(2000, 'y') + "\033[4i"},
         std::string(3000, 'x') + std::string(2000, 'y'), ""},
    };
    // All cases print into the same directory, so the job number goes up with each one.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrintSession ps;
        print_session_start(&ps, "File Printer", true);
        ASSERT_TRUE(ps.on);
        EXPECT_EQ(feed(ps, c.batches), c.shown);
        // The stop sequence alone must have ended the session and closed the job, as nothing here
        // calls print_session_finish().
        EXPECT_FALSE(ps.on);
        EXPECT_EQ(ps.job, nullptr);
        EXPECT_EQ(read_file(job_file(++n)), c.printed);
    }
}

TEST_F(PrintTest, FlushHoldsBackTheLastFiveBytes) {
    PrintSession ps;
    print_session_start(&ps, "File Printer", true);
    // Eight bytes less the five held back leave three in the file. Two more bytes make seven
    // waiting, of which "de" goes out.
    feed(ps, {"abcdefgh"});
    EXPECT_EQ(read_file(job_file(1)), "abc");
    feed(ps, {"ij"});
    EXPECT_EQ(read_file(job_file(1)), "abcde");
    print_session_finish(&ps);  // a reset: the rest goes out, up to an ESC
    EXPECT_EQ(read_file(job_file(1)), "abcdefghij");
}

TEST_F(PrintTest, AutoPrintShowsAndPrints) {
    PrintSession ps;
    print_session_start(&ps, "File Printer", false);
    // In this mode the bytes are printed and also reported as not consumed, so the stop sequence
    // comes back with the text.
    EXPECT_EQ(feed(ps, {"shown and printed\r\n\033[4i"}), "shown and printed\r\n\033[4i");
    EXPECT_TRUE(ps.on);  // the interpreter finishes it on ESC [ 4 i
    print_session_finish(&ps);
    // The last flush held back LF and the four bytes of the stop sequence. Finishing writes them
    // up to the ESC, so the LF is printed and the sequence is not.
    EXPECT_EQ(read_file(job_file(1)), "shown and printed\r\n");
}

TEST_F(PrintTest, EmptyPrinterDisablesPrinting) {
    PrintSession ps;
    print_session_start(&ps, "", true);
    EXPECT_FALSE(ps.on);
    // With printing off, each byte is handed back for the screen.
    EXPECT_EQ(feed(ps, {"on the screen"}), "on the screen");
    EXPECT_EQ(job_count(), 0u);
}

TEST_F(PrintTest, UnopenablePrinterStillConsumesTheData) {
    PrintSession ps;
    print_session_start(&ps, "No Such Printer", true);
    EXPECT_TRUE(ps.on);
    EXPECT_EQ(ps.job, nullptr);
    // The stop sequence is still recognised without a job; otherwise the screen would get nothing
    // more.
    EXPECT_EQ(feed(ps, {"lost\033[4ishown"}), "shown");
    EXPECT_FALSE(ps.on);
}

TEST_F(PrintTest, SecondStartFinishesTheRunningJob) {
    PrintSession ps;
    print_session_start(&ps, "File Printer", false);
    // ESC [ ? 5 i is exactly the five bytes a flush holds back, so none of it is in the file when
    // the next start finishes this job.
    feed(ps, {"first job text\033[?5i"});
    print_session_start(&ps, "File Printer", true);  // the second ESC [ ? 5 i / ESC [ 5 i
    EXPECT_EQ(read_file(job_file(1)), "first job text");
    EXPECT_EQ(feed(ps, {"second\033[4i"}), "");
    EXPECT_EQ(read_file(job_file(2)), "second");
}

TEST_F(PrintTest, DestroyingTheSessionDeliversTheJob) {
    {
        // The inner scope ends the session by its destructor, with the last five bytes still held
        // back.
        PrintSession ps;
        print_session_start(&ps, "File Printer", true);
        feed(ps, {"unfinished"});
    }
    EXPECT_EQ(read_file(job_file(1)), "unfinished");
}

}  // namespace
