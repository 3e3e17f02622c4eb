// Printing through the Windows spooler: one raw document per job.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "terminal/printing.h"

namespace {
// The NT family lists printers at level 4 (name, server, attributes);
// Windows 9x only has level 5.
DWORD list_level() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT ? 4 : 5;
}
}  // namespace

// Owns the bytes EnumPrintersA filled in: an array of count structures of the recorded level.
// Their name pointers lead back into the same buffer, so a name is valid only until the list is
// closed.
struct PrinterList {
    std::vector<BYTE> buffer;
    DWORD level;
    int count;
};

struct PrintJob {
    HANDLE printer;
};

PrinterList *printer_list_open(int *count) {
    *count = 0;
    auto *list = new PrinterList{std::vector<BYTE>(512), list_level(), 0};
    DWORD needed = 0, returned = 0;
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    BOOL ok = EnumPrintersA(flags, nullptr, list->level, list->buffer.data(),
                            DWORD(list->buffer.size()), &needed, &returned);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // The spooler has put the size it wants in needed, so the second call gets a buffer of at
        // least that many bytes.
        list->buffer.resize(needed < 512 ? 512 : needed);
        ok = EnumPrintersA(flags, nullptr, list->level, list->buffer.data(),
                           DWORD(list->buffer.size()), &needed, &returned);
    }
    if (!ok) {
        delete list;
        return nullptr;
    }
    list->count = int(returned);
    *count = list->count;
    return list;
}

const char *printer_list_name(PrinterList *list, int index) {
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    // The level fixes the structure's size and so the step from one index to the next; it must be
    // the level the buffer was filled with.
    if (list->level == 4)
        return reinterpret_cast<PRINTER_INFO_4A *>(list->buffer.data())[index].pPrinterName;
    return reinterpret_cast<PRINTER_INFO_5A *>(list->buffer.data())[index].pPrinterName;
}

void printer_list_close(PrinterList *list) { delete list; }

PrintJob *print_job_open(const char *printer) {
    HANDLE h = nullptr;
    if (!printer || !OpenPrinterA(const_cast<char *>(printer), &h, nullptr))
        return nullptr;
    DOC_INFO_1A doc{};
    doc.pDocName = const_cast<char *>("Ravok remote printer output");
    doc.pOutputFile = nullptr;
    // RAW passes the bytes on as they are, without rendering by the driver.
    doc.pDatatype = const_cast<char *>("RAW");
    if (!StartDocPrinterA(h, 1, reinterpret_cast<BYTE *>(&doc))) {
        // From here on each failure undoes what has already succeeded, newest first, so no handle
        // or half-open document is left behind.
        ClosePrinter(h);
        return nullptr;
    }
    if (!StartPagePrinter(h)) {
        EndDocPrinter(h);
        ClosePrinter(h);
        return nullptr;
    }
    return new PrintJob{h};
}

void print_job_write(PrintJob *job, const void *data, int len) {
    if (!job || len <= 0)
        return;
    DWORD written = 0;
    WritePrinter(job->printer, const_cast<void *>(data), DWORD(len), &written);
}

void print_job_close(PrintJob *job) {
    if (!job)
        return;
    // The reverse of the opening order: page, document, then the handle both depend on.
    EndPagePrinter(job->printer);
    EndDocPrinter(job->printer);
    ClosePrinter(job->printer);
    delete job;
}
