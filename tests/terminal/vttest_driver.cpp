/*
 * Runs vttest as a child process on a pseudo-terminal and plays the person at its keyboard. The
 * constructor starts it at the terminal's size and swaps the terminal's line discipline for one
 * that leads to the child; the destructor undoes both. Output moves when pump() runs, which feeds
 * it to the terminal and keeps a copy in output_. type() and the waits are built on it, using the
 * growth of output_ and the text on the screen to tell when vttest has answered.
 */
#include "vttest_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;
int ms_since(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
}  // namespace

void VttestDriver::send(std::string_view data) {
    // write may take only part of the data, so the rest goes round again.
    while (!data.empty() && fd_ >= 0) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n <= 0)
            break;
        data.remove_prefix(size_t(n));
    }
}

VttestDriver::VttestDriver(TermFixture &f) : f_(f) {
    if (access("/usr/bin/vttest", X_OK) != 0) {
        why_ = "peer missing: vttest";
        return;
    }
    TerminalModes m = terminal_modes(f.term);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(m.rows);
    ws.ws_col = static_cast<unsigned short>(m.columns);
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid < 0) {
        why_ = "forkpty failed";
        return;
    }
    if (pid == 0) {
        setenv("TERM", "vt100", 1);
        execl("/usr/bin/vttest", "vttest", static_cast<char *>(nullptr));
        // _exit, so that a failed exec does not run the test program's own exit handlers in the
        // child.
        _exit(127);
    }
    pid_ = pid;
    fd_ = fd;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Replies from the terminal are what vttest reads as the terminal's.
    attached_ = true;
    ldisc_close(f.ldisc);
    f.ldisc = ldisc_open(&f.cfg, f.term, &pty_);
    pump(800);
}

VttestDriver::~VttestDriver() {
    // vttest catches the polite signals; it is our child, so it goes hard.
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child, which would otherwise stay as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    if (attached_) {
        // The terminal outlives the driver, so it gets a line discipline on its own backend again.
        ldisc_close(f_.ldisc);
        f_.ldisc = ldisc_open(&f_.cfg, f_.term, &f_.backend);
    }
}

// Reads and interprets until nothing has arrived for wait_ms.
bool VttestDriver::pump(int wait_ms) {
    bool any = false;
    for (;;) {
        struct pollfd p {fd_, POLLIN, 0};
        // The wait starts afresh after each read, so wait_ms limits the silence and not the total
        // time.
        int r = poll(&p, 1, wait_ms);
        if (r <= 0)
            return any;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return any;
        any = true;
        output_.append(buf, size_t(n));
        f_.feed(std::string_view(buf, size_t(n)));
    }
}

bool VttestDriver::wait_for(const char *text, int timeout_ms) {
    Clock::time_point start = Clock::now();
    while (f_.text().find(text) == std::string::npos) {
        if (ms_since(start) > timeout_ms)
            return false;
        pump(50);
    }
    // The text can appear while the screen is still being drawn; this takes in the rest.
    pump(200);
    return true;
}

bool VttestDriver::wait_gone(const char *text, int timeout_ms) {
    Clock::time_point start = Clock::now();
    while (f_.text().find(text) != std::string::npos) {
        if (ms_since(start) > timeout_ms)
            return false;
        pump(50);
    }
    pump(200);
    return true;
}

void VttestDriver::type(const std::string &keys, const char *until) {
    size_t before = output_.size();
    send(keys);
    // vttest answers every key it acts on: the old screen does not count.
    Clock::time_point start = Clock::now();
    // Gives up after five seconds, for keys that bring no output.
    while (output_.size() == before && ms_since(start) < 5000)
        pump(50);
    if (until)
        wait_for(until);
    else
        pump(400);
}
