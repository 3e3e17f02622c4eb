// Printing without a spooler: each job becomes one file in the directory
// named by RAVOK_PRINT_DIR, "<printer>-<n>.prn", n counting up from 1.
// The printers are a fixed list, so tests know what to expect.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/printing.h"

namespace {
const char *const native_printers[] = {"File Printer", "Second File Printer"};
constexpr int native_count = int(sizeof native_printers / sizeof *native_printers);
}  // namespace

struct PrinterList {
    int count;
};

struct PrintJob {
    std::FILE *file;
};

PrinterList *printer_list_open(int *count) {
    *count = native_count;
    return new PrinterList{native_count};
}

const char *printer_list_name(PrinterList *list, int index) {
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return native_printers[index];
}

void printer_list_close(PrinterList *list) { delete list; }

PrintJob *print_job_open(const char *printer) {
    const char *dir = std::getenv("RAVOK_PRINT_DIR");
    if (!dir || !*dir || !printer)
        return nullptr;
    bool known = false;
    for (const char *name : native_printers)
        known = known || std::string(name) == printer;
    if (!known)
        return nullptr;

    std::string base = std::string(dir) + "/";
    for (const char *p = printer; *p; p++)
        base += (*p == ' ' || *p == '/') ? '_' : *p;
    for (int n = 1; n < 100000; n++) {
        std::string path = base + "-" + std::to_string(n) + ".prn";
        // "x": never reuse the file of an earlier job.
        if (std::FILE *f = std::fopen(path.c_str(), "wbx"))
            return new PrintJob{f};
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

void print_job_write(PrintJob *job, const void *data, int len) {
    if (!job || len <= 0)
        return;
    std::fwrite(data, 1, size_t(len), job->file);
    std::fflush(job->file);  // a spooler takes each write at once too
}

void print_job_close(PrintJob *job) {
    if (!job)
        return;
    std::fclose(job->file);
    delete job;
}
