// The Windows spooler: listing printers and one raw job, end to end. The
// job test needs a printer whose output the test can read:
// tests/logging/cups_spooler.sh sets one up in a private CUPS and names it in
// RAVOK_TEST_PRINTER, with its output directory in RAVOK_TEST_PRINTER_OUTPUT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/testsupport.h"
#include "terminal/printing.h"
#include "terminal/printsession.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        out.insert(e.path().string());
    return out;
}

// The contents of the first file that appears in dir beside `before`, once
// it has reached `size` bytes; empty after the timeout.
std::string wait_for_job(const std::string &dir, const std::set<std::string> &before,
                         size_t size) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string &f : files_in(dir)) {
            if (before.count(f) || f.ends_with(".part"))
                continue;
            std::string data = read_file(f);
            if (data.size() >= size)
                return data;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

TEST(Spooler, ListsPrinters) {
    int count = -1;
    PrinterList *list = printer_list_open(&count);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; i++)
        EXPECT_NE(printer_list_name(list, i), nullptr) << i;
    EXPECT_EQ(printer_list_name(list, count), nullptr);
    printer_list_close(list);
    EXPECT_EQ(print_job_open("Ravokyn no such printer"), nullptr);
}

TEST(Spooler, PrinterControllerOutputArrivesUnchanged) {
    const char *printer = std::getenv("RAVOK_TEST_PRINTER");
    const char *outdir = std::getenv("RAVOK_TEST_PRINTER_OUTPUT");
    if (!printer || !outdir)
        GTEST_SKIP() << "no readable test printer; tests/logging/cups_spooler.sh provides one";

    int count = 0;
    PrinterList *list = printer_list_open(&count);
    ASSERT_NE(list, nullptr);
    bool listed = false;
    for (int i = 0; i < count; i++)
        listed = listed || std::string(printer_list_name(list, i)) == printer;
    printer_list_close(list);
    EXPECT_TRUE(listed) << printer << " is not among the " << count << " printers";

    std::string document = "Ravokyn spooler test\r\n";
    for (int c = 0; c < 256; c++)
        if (c != 0x1B && c != 0x9B)
            document.push_back(char(c));
    document += std::string(1500, 'x') + "\r\nend\r\n";

    std::set<std::string> before = files_in(outdir);
    PrintSession ps;
    print_session_start(&ps, printer, true);
    ASSERT_NE(ps.job, nullptr) << "the spooler did not open " << printer;
    for (size_t i = 0; i < document.size(); i++) {
        EXPECT_TRUE(print_session_byte(&ps, (unsigned char)document[i]));
        if (i % 700 == 0)
            print_session_flush(&ps);
    }
    for (unsigned char c : std::string("\033[4i"))
        print_session_byte(&ps, c);
    EXPECT_FALSE(ps.on);

    EXPECT_EQ(wait_for_job(outdir, before, document.size()), document);
}

}  // namespace
