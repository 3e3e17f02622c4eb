// The local shell's relay: runs a command on a pseudo-terminal and joins it
// to the terminal's loopback port. Portable POSIX (forkpty), so the same
// source builds natively and under Cygwin.
//
//   ptyshim PORT TERMINAL-TYPE SETTINGS [COMMAND...]
//
// Standard input carries control messages (backends/relayproto.h): first the
// token that opens the connection, then window sizes. When the command ends
// the relay passes on what it still wrote, closes the connection and exits
// with the command's exit code (saying it on standard input too, for the
// Windows relay that started it); at end-of-file on standard input it stops
// the command and ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ptyshim/ptyopts.h"

namespace {

// Reading stops once a buffer reaches this size. It is a threshold, not a hard limit: one last
// read of 16384 bytes may start at 65535 and end at 81919.
constexpr size_t BUF_CAP = 65536;

// The signal handler writes to [1] and the poll loop watches [0], which turns SIGCHLD into an
// ordinary readable descriptor.
int sigchld_pipe[2] = {-1, -1};

// Does only what is allowed inside a signal handler. errno is restored because the interrupted
// code may be about to test it. If the pipe is full the byte is lost harmlessly, since unread ones
// will wake the loop anyway.
void on_sigchld(int) {
    int saved = errno;
    char c = 0;
    (void)!write(sigchld_pipe[1], &c, 1);
    errno = saved;
}

void set_flags(int fd, int add_fl, bool cloexec) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | add_fl);
    if (cloexec)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Prints errno, so call it before anything else can change that. It does not return.
void fail(const char *what) {
    std::fprintf(stderr, "ptyshim: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Carries on after short writes and interruptions. On a non-blocking descriptor it waits up to
// 2000 ms for room at each stall, then gives up with false, having possibly written part of the
// data.
bool write_all(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pf = {fd, POLLOUT, 0};
            if (poll(&pf, 1, 2000) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

// Reads the control stream until the token has come; end-of-file first
// means the session was given up before it began.
bool wait_for_token(ControlParser &ctl, PtyOptions &opts, RelayToken &token) {
    for (;;) {
        ControlEvent ev;
        // Sizes that arrive before the token update `opts`, so the pseudo-terminal is created at
        // the latest size. Bytes after the token stay in `ctl`, which the relay keeps using.
        while (ctl.next(ev)) {
            if (ev.kind == ControlEvent::TOKEN) {
                token = ev.token;
                return true;
            }
            if (ev.cols > 0 && ev.rows > 0) {
                opts.cols = ev.cols;
                opts.rows = ev.rows;
            }
        }
        struct pollfd pf = {0, POLLIN, 0};
        // An interrupted poll falls through to the read, which copes with EINTR and EAGAIN itself.
        if (poll(&pf, 1, -1) < 0 && errno != EINTR)
            return false;
        char buf[256];
        ssize_t n = read(0, buf, sizeof buf);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        ctl.feed(buf, size_t(n));
    }
}

int connect_back(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        fail("socket");
    set_flags(s, 0, true);  // the command must not hold the connection open
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        fail("connect");
    int one = 1;
    // Sends small pieces, such as a single echoed key, at once instead of letting TCP gather them.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// Runs in the forked child, where forkpty has already made descriptors 0 to 2 the new terminal. It
// either becomes the command or exits.
[[noreturn]] void run_command(const PtyOptions &opts) {
    // Ignored signals and the blocked mask survive exec. Without this reset the command would
    // inherit the relay's ignored SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Drops the relay's own descriptors from 3 up, so the command cannot keep its pipe or
    // connection open.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);

    struct termios t;
    if (tcgetattr(0, &t) == 0) {
        t.c_cc[VERASE] = opts.erase;
        tcsetattr(0, TCSANOW, &t);
    }
    setenv("TERM", opts.term.c_str(), 1);
    // Some programs trust these variables over the terminal's real size, and inherited values
    // would describe another window.
    unsetenv("COLUMNS");
    unsetenv("LINES");

    if (opts.command.empty()) {
        // The account's shell comes first, then SHELL, then /bin/sh; empty strings are passed
        // over.
        const char *shell = nullptr;
        if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell)
            shell = pw->pw_shell;
        if (!shell)
            shell = getenv("SHELL");
        if (!shell || !*shell)
            shell = "/bin/sh";
        const char *base = std::strrchr(shell, '/');
        // A leading dash in argv[0] is the convention that tells a shell it is a login shell:
        // /bin/bash is started as "-bash".
        std::string argv0 = std::string("-") + (base ? base + 1 : shell);
        execl(shell, argv0.c_str(), static_cast<char *>(nullptr));
        std::fprintf(stderr, "ptyshim: %s: %s\r\n", shell, std::strerror(errno));
    } else {
        std::vector<char *> argv;
        for (const std::string &a : opts.command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "ptyshim: %s: %s\r\n", argv[0], std::strerror(errno));
    }
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is the shells' usual code for a command that cannot be run.
    _exit(127);
}

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Holds the two directions of traffic: `to_pty` carries bytes from the socket to the terminal,
// `to_sock` the other way. A descriptor of -1 means closed, and every user tests for that.
struct Relay {
    int sock = -1;
    int master = -1;
    pid_t child = -1;
    bool child_done = false;
    int child_status = 0;  // as waitpid gave it, once child_done
    bool master_eof = false;
    std::string to_pty, to_sock;
    ControlParser ctl;

    // The child leads its own session after forkpty, so -child addresses its process group. The
    // child_done test matters because a reaped process number may be reused. Calling this twice is
    // harmless to the descriptor.
    void hang_up() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
        if (child > 0 && !child_done)
            kill(-child, SIGHUP);
    }
    // Output still waiting is dropped, as there is no longer anyone to send it to.
    void close_sock() {
        if (sock >= 0) {
            close(sock);
            sock = -1;
        }
        to_sock.clear();
    }
    void reap() {
        char buf[64];
        // Empties the pipe before asking waitpid. A child ending in between leaves a fresh byte,
        // so the next poll wakes again and nothing is missed.
        while (read(sigchld_pipe[0], buf, sizeof buf) > 0) {
        }
        if (child > 0 && !child_done && waitpid(child, &child_status, WNOHANG) == child)
            child_done = true;
    }
    // The command's exit code: its status, or 128 plus the ending signal.
    int exit_code() const {
        // A command that exits with 3 gives 3; one killed by signal 9 gives 137.
        if (WIFEXITED(child_status))
            return WEXITSTATUS(child_status);
        return WIFSIGNALED(child_status) ? 128 + WTERMSIG(child_status) : 1;
    }
    // Where standard input is a socket to the Windows relay, it hears the
    // code; elsewhere (a pipe, a one-way socket) the write just fails.
    void report_exit() {
        auto msg = relay_exit_message(exit_code());
        (void)!send(0, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Relies on the master being non-blocking: the loop ends when a read finds nothing more, or
    // when the buffer reaches its threshold.
    void read_master() {
        char buf[16384];
        while (to_sock.size() < BUF_CAP) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                to_sock.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                master_eof = true;  // EIO: no one has the terminal open any more
            return;
        }
    }
    // The command has ended: pass on what it still wrote, then close.
    void finish_output() {
        if (master >= 0 && !master_eof)
            read_master();
        if (sock >= 0) {
            // The socket is non-blocking by now, so a single send might take only part; write_all
            // waits for room.
            write_all(sock, to_sock.data(), to_sock.size());
            shutdown(sock, SHUT_WR);
            close_sock();
        }
        hang_up();
    }
    void control(const char *data, size_t len) {
        ctl.feed(data, len);
        ControlEvent ev;
        while (ctl.next(ev)) {
            // A later token is ignored here, as is a size with a zero side or one that comes after
            // the terminal was closed.
            if (ev.kind != ControlEvent::SIZE || ev.cols <= 0 || ev.rows <= 0 || master < 0)
                continue;
            struct winsize ws;
            std::memset(&ws, 0, sizeof ws);
            ws.ws_col = uint16_t(ev.cols);
            ws.ws_row = uint16_t(ev.rows);
            // Setting a changed size on the master makes the kernel send SIGWINCH to the
            // foreground programs, which then redraw.
            ioctl(master, TIOCSWINSZ, &ws);
        }
    }
    int run();
};

// One thread and one poll serve everything. The normal way out is the command's end, which gives
// its exit code; end-of-file on standard input leaves the loop and gives 0.
int Relay::run() {
    for (;;) {
        // Tested at the top, so the round that reaped the child still handles its other events
        // before the output is finished.
        if (child_done) {
            finish_output();
            report_exit();
            return exit_code();
        }

        // Four slots are the most used: standard input, the signal pipe, the socket and the
        // master. Positions are remembered because the last two are optional; without a socket the
        // master sits in slot 2.
        struct pollfd pf[4];
        int n = 0;
        int i_stdin = n++;
        pf[i_stdin] = {0, POLLIN, 0};
        int i_chld = n++;
        pf[i_chld] = {sigchld_pipe[0], POLLIN, 0};
        int i_sock = -1, i_master = -1;
        if (sock >= 0) {
            short ev = 0;
            // When the command is slow to read, the relay stops asking for socket data, and TCP
            // then holds the sender back. The master is throttled the same way through `to_sock`.
            if (to_pty.size() < BUF_CAP)
                ev |= POLLIN;
            if (!to_sock.empty())
                ev |= POLLOUT;
            i_sock = n++;
            pf[i_sock] = {sock, ev, 0};
        }
        if (master >= 0) {
            short ev = 0;
            if (!master_eof && to_sock.size() < BUF_CAP)
                ev |= POLLIN;
            if (!to_pty.empty())
                ev |= POLLOUT;
            // poll reports a hang-up even when no events are asked for. Leaving an idle master out
            // keeps a finished terminal from waking the loop over and over.
            if (ev) {
                i_master = n++;
                pf[i_master] = {master, ev, 0};
            }
        }
        if (poll(pf, nfds_t(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }

        if (pf[i_chld].revents)
            reap();

        if (pf[i_stdin].revents) {
            char buf[512];
            ssize_t r = read(0, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;  // end of the session
            if (r > 0)
                control(buf, size_t(r));
        }

        if (i_master >= 0 && master >= 0) {
            short re = pf[i_master].revents;
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                // With the socket gone, output has nowhere to go, so the master is treated as
                // finished.
                if (sock >= 0)
                    read_master();
                else
                    master_eof = true;
            }
            if ((re & POLLOUT) && !to_pty.empty()) {
                // A short write is normal here; the remainder stays in `to_pty` for the next
                // round.
                ssize_t w = write(master, to_pty.data(), to_pty.size());
                if (w > 0)
                    to_pty.erase(0, size_t(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    to_pty.clear();
            }
        }

        if (i_sock >= 0 && sock >= 0) {
            short re = pf[i_sock].revents;
            if ((re & POLLOUT) && !to_sock.empty()) {
                // A real send error is turned into POLLHUP below, so the receive step that follows
                // deals with the broken connection in one place.
                ssize_t w = send(sock, to_sock.data(), to_sock.size(), MSG_NOSIGNAL);
                if (w > 0)
                    to_sock.erase(0, size_t(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    re |= POLLHUP;
            }
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                char buf[16384];
                ssize_t r = recv(sock, buf, sizeof buf, 0);
                // Once the master is closed, bytes from the socket are read and discarded.
                if (r > 0) {
                    if (master >= 0)
                        to_pty.append(buf, size_t(r));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The terminal went away: so does the command.
                    close_sock();
                    // The loop goes on after the hang-up until the command has been reaped, so its
                    // exit code is still reported.
                    hang_up();
                }
            }
        }
    }

    // End-of-file on the control stream: stop everything.
    close_sock();
    hang_up();
    // Gives the command about a second to act on SIGHUP: 50 checks, 20 ms apart.
    for (int waited = 0; child > 0 && !child_done && waited < 1000; waited += 20) {
        if (waitpid(child, &child_status, WNOHANG) == child)
            child_done = true;
        else
            sleep_ms(20);
    }
    if (child > 0 && !child_done) {
        // SIGKILL cannot be caught or ignored, so the blocking wait after it ends and leaves no
        // zombie.
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    std::optional<PtyOptions> parsed = ptyshim_parse_args(args, &error);
    if (!parsed) {
        std::fprintf(stderr, "ptyshim: %s\n", error.c_str());
        // Exit code 2 marks bad arguments, apart from the 1 that fail() uses for system errors.
        return 2;
    }
    PtyOptions opts = *parsed;

    // Makes a write to a closed connection return an error instead of killing the relay; write_all
    // uses plain write and depends on this.
    signal(SIGPIPE, SIG_IGN);
    if (pipe(sigchld_pipe) != 0)
        fail("pipe");
    // Non-blocking ends keep the handler from hanging on a full pipe and let the draining loop in
    // reap() finish.
    for (int fd : sigchld_pipe)
        set_flags(fd, O_NONBLOCK, true);

    Relay relay;
    RelayToken token;
    if (!wait_for_token(relay.ctl, opts, token))
        return 0;
    // The token must be the first thing on the connection, so it is sent before any command exists
    // that could produce output. The socket is still blocking at this point.
    relay.sock = connect_back(opts.port);
    if (!write_all(relay.sock, token.data(), token.size()))
        fail("send");

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigchld;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    // Installed before the fork, so that even a command that ends at once leaves its byte in the
    // pipe. SA_NOCLDSTOP leaves out children that are merely stopped.
    sigaction(SIGCHLD, &sa, nullptr);

    struct winsize ws;
    std::memset(&ws, 0, sizeof ws);
    ws.ws_row = uint16_t(opts.rows);
    ws.ws_col = uint16_t(opts.cols);
    // Passing the size here means the command sees the right dimensions from its first moment.
    relay.child = forkpty(&relay.master, nullptr, nullptr, &ws);
    if (relay.child < 0)
        fail("forkpty");
    if (relay.child == 0)
        run_command(opts);

    // The poll loop needs both descriptors non-blocking; read_master in particular would otherwise
    // hang once the output ran dry.
    set_flags(relay.master, O_NONBLOCK, true);
    set_flags(relay.sock, O_NONBLOCK, true);
    return relay.run();
}
