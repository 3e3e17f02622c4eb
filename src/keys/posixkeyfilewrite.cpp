// Key files are written readable by their owner alone, as SSH tools
// expect of private keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "keys/keyfile.h"

std::string key_file_write(std::string_view path, std::span<const uint8_t> bytes) {
    std::string name(path);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return "can't open file for writing";
    // An existing file keeps its mode through O_CREAT: narrow it too.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    return ok ? std::string() : std::string("error writing file");
}
