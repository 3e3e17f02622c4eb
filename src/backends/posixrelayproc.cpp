// The relay process natively: the native ptyshim is started with a stream
// socket as its standard input standing in for the Windows pipe (a socket
// write cannot raise SIGPIPE in the session when the relay has gone).
#include "backends/relayproc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "backends/relayproto.h"
#include "net/posixloop.h"

extern char **environ;

#ifndef RAVOK_PTYSHIM_BUILD_PATH
#define RAVOK_PTYSHIM_BUILD_PATH ""
#endif

// Handed to the caller by relay_process_start and released by relay_process_finish, which also
// closes control and reaps the child.
struct RelayProcess {
    pid_t pid = -1;
    int control = -1;
    std::string program;
    bool ended = false;  // reaped by relay_process_wait
};

struct RelayTimer {
    loop_timer_t id = 0;  // 0 once it has run
    void (*fn)(void *ctx) = nullptr;
    void *ctx = nullptr;
};

namespace {

// stat follows symbolic links, so a link to an executable file counts. The regular-file test keeps
// out directories, whose execute permission would satisfy access.
bool is_program(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Beside the running program, else where the build put it.
std::string find_relay() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, size_t(n));
        // The slash stays: /opt/app/term becomes /opt/app/, and the name is appended directly.
        dir.erase(dir.rfind('/') + 1);
        std::string beside = dir + "ptyshim-native";
        if (is_program(beside))
            return beside;
    }
    std::string built = RAVOK_PTYSHIM_BUILD_PATH;
    return is_program(built) ? built : std::string();
}

// The callback may release the timer: nothing here touches it afterwards.
void relay_timer_due(void *p) {
    RelayTimer *t = static_cast<RelayTimer *>(p);
    // Cleared before the call, so that relay_timer_stop called from fn does not cancel a timer
    // that has already fired.
    t->id = 0;
    t->fn(t->ctx);
}

void sleep_ms(int ms) {
    // 1250 ms becomes 1 s and 250000000 ns. An interrupted nanosleep writes the time left back
    // into ts, so the repeat sleeps just the rest.
    struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

RelayProcess *relay_process_start(const std::string &command_line) {
    std::string path = find_relay();
    std::vector<std::string> args = relay_split_command_line(command_line);
    if (path.empty() || args.empty())
        return nullptr;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    // The relay only reads its end.
    shutdown(sv[0], SHUT_RD);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy at descriptor 0 does not inherit close-on-exec, so it survives into the relay,
    // while sv[0] and sv[1] themselves close there.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets of the session stay out of the relay.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    // These pointers lead into the strings of args, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The relay now holds its own copy. Keeping this one open would hide the relay's death from
    // relay_process_write, whose send could not fail with EPIPE.
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        return nullptr;
    }
    return new RelayProcess{pid, sv[0], path, false};
}

const std::string &relay_process_program(const RelayProcess *rp) { return rp->program; }

unsigned long relay_process_id(const RelayProcess *rp) { return static_cast<unsigned long>(rp->pid); }

// Polls with WNOHANG about every 5 ms, looking at least once even with a timeout of 0. With 12 it
// looks at 0, 5, 10 and 15 ms, then gives up. exit_code is written just on success.
bool relay_process_wait(RelayProcess *rp, int timeout_ms, int *exit_code) {
    if (!rp || rp->pid <= 0 || rp->ended)
        return false;
    for (int waited = 0;; waited += 5) {
        int status;
        pid_t r = waitpid(rp->pid, &status, WNOHANG);
        if (r == rp->pid) {
            // The child is reaped and its pid may be reused, so relay_process_finish must neither
            // wait for it nor kill it.
            rp->ended = true;
            *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
        if (waited >= timeout_ms)
            return false;
        sleep_ms(5);
    }
}

bool relay_process_write(RelayProcess *rp, const void *data, size_t len) {
    if (!rp || rp->control < 0)
        return false;
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // A stream socket may take part of the message, hence the loop. MSG_NOSIGNAL turns a
        // vanished reader into an EPIPE error.
        ssize_t n = send(rp->control, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

void relay_process_finish(RelayProcess *rp, int timeout_ms) {
    if (!rp)
        return;
    if (rp->control >= 0)
        close(rp->control);
    if (rp->pid > 0 && !rp->ended) {
        int status;
        bool gone = false;
        for (int waited = 0; waited <= timeout_ms; waited += 10) {
            pid_t r = waitpid(rp->pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, which counts as gone.
            if (r == rp->pid || (r < 0 && errno == ECHILD)) {
                gone = true;
                break;
            }
            sleep_ms(10);
        }
        if (!gone) {
            // A stand-in must not leave processes behind.
            kill(rp->pid, SIGKILL);
            waitpid(rp->pid, &status, 0);
        }
    }
    delete rp;
}

bool relay_random_bytes(unsigned char *buf, size_t len) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < len) {
        // A read may return fewer bytes than asked; a buffer filled in part makes the result
        // false.
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    return got == len;
}

RelayTimer *relay_timer_start(int ms, void (*fn)(void *ctx), void *ctx) {
    RelayTimer *t = new RelayTimer{0, fn, ctx};
    t->id = loop_schedule(ms, relay_timer_due, t);
    return t;
}

void relay_timer_stop(RelayTimer *t) {
    if (!t)
        return;
    // id is 0 after the callback has run, leaving just the memory to free.
    if (t->id)
        loop_cancel(t->id);
    delete t;
}
