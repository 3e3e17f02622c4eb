// ravok-headless: one session without a window. The command line is read as
// the window program reads it; the remote side's output goes to standard
// output, standard input goes to the remote side, events to standard error
// with -v. Questions (an unknown host key, a weak cipher) are asked on the
// controlling terminal; without one they are answered no.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/cmdline.h"
#include "config/settings.h"
#include "net/network.h"
#include "session/posixdriver.h"
#include "session/startup.h"

namespace {

// The user's answer from /dev/tty: the first letter of a line.
char ask_tty(const std::string &question, const char *choices) {
    std::FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return 0;
    std::fprintf(tty, "%s(%s) ", question.c_str(), choices);
    std::fflush(tty);
    char line[64] = {};
    char answer = std::fgets(line, sizeof line, tty) ? line[0] : 0;
    std::fclose(tty);
    return char(answer | 0x20);
}

}  // namespace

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
    // Output is streamed, not kept: a long session stays small.
    session.keep_output = false;
    session.on_output = [](std::string_view data) {
        std::fwrite(data.data(), 1, data.size(), stdout);
        std::fflush(stdout);
    };
    session.host_key_question = [](const HostKeyInfo &key, bool changed) {
        std::string q = std::string(changed ? "WARNING - the server's host key has CHANGED.\n"
                                            : "The server's host key is not cached.\n") +
                        "The server's " + std::string(key.keytype) + " key fingerprint is:\n" +
                        (key.fingerprint_sha256.empty() ? "" : std::string(key.fingerprint_sha256) + "\n") +
                        std::string(key.fingerprint) + "\nStore it and carry on connecting? ";
        switch (ask_tty(q, "y = yes and store, n = once, other = abandon")) {
        case 'y': return QuestionAnswer::Yes;
        case 'n': return QuestionAnswer::No;
        default: return QuestionAnswer::Cancel;
        }
    };
    std::string err = session.start(cfg);
    if (!err.empty()) {
        std::fprintf(stderr, "Unable to open connection to %s: %s\n", cfg.HostName, err.c_str());
        return 1;
    }
    bool stdin_open = true;
    while (session.backend() && !session.closed() && !session.quit_code()) {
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
    return session.quit_code().value_or(0);
}
