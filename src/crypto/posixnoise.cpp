// The native stand-in for the Windows noise sources: the kernel's generator,
// clocks and resource usage.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/misc.h"
#include "crypto/sshrand.h"

namespace {

// Passes the raw object bytes, any struct padding included. The pointer refers to the caller's
// local, so a consumer must use the bytes before it returns.
template <class T> void add(noise_consumer consume, T &value) { consume(&value, int(sizeof(value))); }

// A clock that cannot be read adds nothing, so an unset ts is not passed on.
void add_clock(noise_consumer consume, clockid_t id) {
    struct timespec ts;
    if (clock_gettime(id, &ts) == 0)
        add(consume, ts);
}

}  // namespace

void platform_heavy_noise(noise_consumer consume) {
    unsigned char buf[64];
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
        ssize_t got = read(fd, buf, sizeof(buf));
        // A read may return fewer than 64 bytes; only the got bytes that arrived are passed on,
        // not the unset rest of buf.
        if (got > 0)
            consume(buf, int(got));
        close(fd);
    }
    mem_wipe(buf, sizeof(buf));
    // The pid differs between a parent and its forked child.
    pid_t pid = getpid();
    add(consume, pid);
    add_clock(consume, CLOCK_REALTIME);
}

void platform_light_noise(noise_consumer consume) {
    add_clock(consume, CLOCK_REALTIME);
    add_clock(consume, CLOCK_MONOTONIC);
}

void platform_periodic_noise(noise_consumer consume) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0)
        add(consume, ru);
    add_clock(consume, CLOCK_PROCESS_CPUTIME_ID);
}

void platform_event_noise(uint32_t value, noise_consumer consume) {
    add(consume, value);
    add_clock(consume, CLOCK_MONOTONIC);
}
