// ravok-headless: one session without a window. The command line is read as
// the window program reads it; the remote side's output goes to standard
// output, standard input goes to the remote side, events to standard error
// with -v.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "core/frontend.h"
#include "core/headless.h"
#include "core/posixdriver.h"
#include "core/startup.h"
#include "net/network.h"
#include "net/posixloop.h"

int main(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            line += ' ';
        // Quote each argument so that the word splitter gives it back whole.
        line += '"';
        for (const char *p = argv[i]; *p; p++) {
            if (*p == '"')
                line += "\\";
            line += *p;
        }
        line += '"';
    }
    net_init();
    process_flags = 0;  // -v asks for the events
    start_protocol = PROTOCOL_RAW;
    start_port = 1;
    Config cfg{};
    settings_load_defaults(&cfg);
    StartupHooks hooks;
    hooks.warning_box = [](const char *text, const char *caption) { std::fprintf(stderr, "%s: %s\n", caption, text); };
    int rc = startup_build_config(line.c_str(), &cfg, hooks);
    if (rc >= 0) {
        if (!cfg.HostName[0])
            std::fprintf(stderr, "usage: ravok-headless [options] host [port]\n");
        return rc;
    }
    if (process_flags & FLAG_VERBOSE)
        process_flags |= FLAG_STDERR;

    HeadlessSession session;
    session.on_output = [](const char *data, int len) {
        std::fwrite(data, 1, size_t(len), stdout);
        std::fflush(stdout);
    };
    headless_hooks().event = [](const char *text) {
        if (process_flags & FLAG_STDERR)
            std::fprintf(stderr, "%s\n", text);
    };
    std::string err = session.start(cfg);
    if (!err.empty()) {
        std::fprintf(stderr, "Unable to open connection to %s: %s\n", cfg.HostName, err.c_str());
        return 1;
    }
    bool stdin_open = true;
    while (session.backend() && !session.closed()) {
        if (stdin_open) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char buf[4096];
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) {
                    stdin_open = false;
                    session.send_special(SC_END_OF_FILE);
                } else {
                    session.send(std::string(buf, size_t(n)));
                }
            }
        }
        session.run_until([] { return false; }, 20);
    }
    if (!session.fatal().empty()) {
        std::fprintf(stderr, "%s\n", session.fatal().c_str());
        return 1;
    }
    return 0;
}
