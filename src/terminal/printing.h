// Raw print jobs for the terminal's printer-controller and auto-print modes,
// and the list of printers for the configuration dialog.
#pragma once

struct PrinterList;
struct PrintJob;

PrinterList *printer_list_open(int *count);
const char *printer_list_name(PrinterList *list, int index);
void printer_list_close(PrinterList *list);

PrintJob *print_job_open(const char *printer);
void print_job_write(PrintJob *job, const void *data, int len);
void print_job_close(PrintJob *job);
