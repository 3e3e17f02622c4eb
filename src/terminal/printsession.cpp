/*
 * Feeds the bytes of a printing session through a queue into a print job. Starting a session opens
 * the job, each byte is queued, a flush writes all but the last few bytes, and finishing writes
 * what precedes the first possible stop byte and closes the job. In printer-controller mode a
 * small state machine also watches the bytes and finishes the session itself.
 */
#include "terminal/printsession.h"

#include <vector>

namespace {
// The longest stop sequence, ESC [ 4 i; its start may still be in the queue.
constexpr int HOLD_BACK = 5;
}

PrintSession::~PrintSession() { print_session_finish(this); }

void print_session_start(PrintSession *ps, const char *printer, bool only) {
    if (!printer || !*printer)
        return;
    print_session_finish(ps);
    ps->on = true;
    ps->only = only;
    ps->stop_state = 0;
    bufchain_discard_all(&ps->queue);
    ps->job = print_job_open(printer);
}

bool print_session_byte(PrintSession *ps, unsigned char c) {
    if (!ps->on)
        return false;
    bufchain_append(&ps->queue, &c, 1);
    if (!ps->only)
        return false;
    // ESC restarts the match from any state, so ESC ESC [ 4 i still ends the session.
    if (c == 0x1B)
        ps->stop_state = 1;
    else if ((c == '[' && ps->stop_state == 1) || c == 0x9B)
        ps->stop_state = 2;
    else if (c == '4' && ps->stop_state == 2)
        ps->stop_state = 3;
    else if (c == 'i' && ps->stop_state == 3)
        ps->stop_state = 4;
    else
        ps->stop_state = 0;
    if (ps->stop_state == 4)
        print_session_finish(ps);
    return true;
}

void print_session_flush(PrintSession *ps) {
    while (bufchain_length(&ps->queue) > HOLD_BACK) {
        void *data;
        int len;
        bufchain_head(&ps->queue, &data, &len);
        int room = bufchain_length(&ps->queue) - HOLD_BACK;
        if (len > room)
            len = room;
        print_job_write(ps->job, data, len);
        bufchain_drop(&ps->queue, len);
    }
}

void print_session_finish(PrintSession *ps) {
    if (!ps->on)
        return;
    // With "ab" and ESC [ 4 i queued, the flush writes "a" and the scan below stops at ESC after
    // "b", so the stop sequence is not printed.
    print_session_flush(ps);
    int rest = bufchain_length(&ps->queue);
    std::vector<unsigned char> tail(size_t(rest) + 1);
    bufchain_copy_out(&ps->queue, tail.data(), rest);
    int keep = 0;
    while (keep < rest && tail[size_t(keep)] != 0x1B && tail[size_t(keep)] != 0x9B)
        keep++;
    print_job_write(ps->job, tail.data(), keep);
    bufchain_discard_all(&ps->queue);
    print_job_close(ps->job);
    ps->job = nullptr;
    ps->on = false;
    ps->only = false;
    ps->stop_state = 0;
}
