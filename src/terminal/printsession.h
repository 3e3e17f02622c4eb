// The terminal's side of remote-controlled printing: the bytes of one
// printing session, queued and handed to a print job, holding back the tail
// that may turn out to be the stop sequence.
#pragma once

#include "base/bufchain.h"
#include "terminal/printing.h"

struct PrintSession {
    bool on = false;     // printing is on
    bool only = false;   // printer-controller mode: the screen is bypassed
    int stop_state = 0;  // recogniser of ESC [ 4 i (or CSI 4 i), 0-4
    bufchain queue;      // bytes not yet handed to the job
    PrintJob *job = nullptr;

    PrintSession() = default;
    PrintSession(const PrintSession &) = delete;
    PrintSession &operator=(const PrintSession &) = delete;
    ~PrintSession();
};

// ESC [ 5 i (only) or ESC [ ? 5 i: a session already printing is finished
// first, so its job is delivered rather than leaked. Nothing happens for an
// empty printer name.
void print_session_start(PrintSession *ps, const char *printer, bool only);
// One input byte while printing is on. Returns true when the byte is the
// printer's alone (printer-controller mode) and must not be interpreted;
// the session may have been finished by it.
bool print_session_byte(PrintSession *ps, unsigned char c);
// After a batch of input: writes what cannot belong to a stop sequence.
void print_session_flush(PrintSession *ps);
// Writes the rest up to the stop sequence's first byte and closes the job.
void print_session_finish(PrintSession *ps);
