/*
 * Turns a program's command line into a finished Config, or decides that the program should end
 * instead. startup_build_config picks one of three sources by the first non-blank character: a
 * saved session, a shared config, or ordinary words handed to process_words. The paths then meet
 * in tidy_host and a port check. Throughout, -1 means carry on and a value of 0 or above is the
 * code to exit with.
 */
#include "session/startup.h"

#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/cmdline.h"
#include "config/settings.h"
#include "config/storage.h"
#include "session/backend.h"
#include "base/fatal.h"
#include "base/misc.h"

namespace {

// Plain comparisons also work for chars with negative values, which std::isspace must not be
// given.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Returns 0 to end the program, -1 to go on. A missing dialog hook counts as a cancelled dialog.
int run_dialog(Config *cfg, const StartupHooks &hooks) {
    if (!hooks.config_dialog || !hooks.config_dialog(cfg))
        return 0;
    return -1;
}

// The protocol a protocol option word selects, or -1.
int protocol_of_option(const std::string &w) {
    if (w == "-ssh")
        return PROTOCOL_SSH;
    if (w == "-telnet")
        return PROTOCOL_TELNET;
    if (w == "-rlogin")
        return PROTOCOL_RLOGIN;
    if (w == "-raw")
        return PROTOCOL_RAW;
    if (w == "-vashel")
        return PROTOCOL_VASHEL;
    return -1;
}

// Splits what was typed as a host: " joe@box:99" gives user "joe" and host "box". For
// PROTOCOL_VASHEL only leading blanks go, because there HostName can hold a whole command.
void tidy_host(Config *cfg) {
    std::string host = cfg->HostName;
    size_t lead = host.find_first_not_of(" \t");
    host.erase(0, lead == std::string::npos ? host.size() : lead);
    if (cfg->Protocol != PROTOCOL_VASHEL) {
        // The last '@' divides, so "a@b@box" gives user "a@b". A name too long for the field is
        // not stored, yet is still cut from the host.
        size_t at = host.rfind('@');
        if (at != std::string::npos) {
            if (at < sizeof cfg->UserName)
                str_to_field(cfg->UserName, host.substr(0, at));
            host.erase(0, at + 1);
        }
        size_t colon = host.find(':');
        if (colon != std::string::npos)
            host.resize(colon);
        std::string squeezed;
        for (char c : host)
            if (c != ' ' && c != '\t')
                squeezed += c;
        host = squeezed;
    }
    str_to_field(cfg->HostName, host);
}

int process_words(const std::vector<std::string> &words, Config *cfg, const StartupHooks &hooks) {
    // Protocol options are applied after the whole line is read, but the
    // words after them are read as that protocol wants: remember the last one.
    int protocol = cfg->Protocol;
    size_t stop = words.size();
    bool have_host = false;
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &p = words[i];
        const char *next = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
        int ret = cmdline_process_option(p.c_str(), next, 1, cfg);
        if (ret == -2)
            fatal_exit(FatalKind::CommandLine, "option \"%s\" requires an argument", p.c_str());
        // The option used the next word as its argument, so that word must not be read again as a
        // host or port.
        if (ret == 2) {
            i++;
            continue;
        }
        if (ret == 1) {
            if (int proto = protocol_of_option(p); proto >= 0)
                protocol = proto;
            continue;
        }
        if (p == "-cleanup") {
            if (hooks.confirm_cleanup && hooks.confirm_cleanup())
                store_cleanup_all();
            return 0;
        }
        if (p[0] == '-') {
            if (p == "-" && protocol == PROTOCOL_VASHEL) {
                str_to_field(cfg->HostName, "-");
                stop = words.size();
                break;
            }
            fatal_exit(FatalKind::CommandLine, "unknown option \"%s\"", p.c_str());
        }
        if (!have_host) {
            have_host = true;
            if (p.compare(0, 7, "telnet:") == 0) {
                const char *q = p.c_str() + 7;
                if (q[0] == '/' && q[1] == '/')
                    q += 2;
                size_t n = std::strcspn(q, ":/");
                cfg->Protocol = protocol = PROTOCOL_TELNET;
                str_to_field(cfg->HostName, std::string(q, n));
                cfg->PortNumber = q[n] == ':' ? std::atoi(q + n + 1) : -1;
                continue;
            }
            if (protocol == PROTOCOL_VASHEL) {
                // The first plain word starts the command: it and everything after it, dashes
                // included, is no longer read as options.
                stop = i;
                break;
            }
            std::string host = p.substr(0, p.find_first_of(" \t\n\v\f\r"));
            str_to_field(cfg->HostName, host);
        } else {
            // A second plain word is the port, handled exactly as if "-P" stood before it.
            int r = cmdline_process_option("-P", p.c_str(), 1, cfg);
            assert(r == 2 && "ret == 2");
            (void)r;
        }
    }
    // Words are rejoined with single spaces, and only if no host is set yet. After a lone "-" stop
    // equals words.size(), so nothing is joined.
    if (!cfg->HostName[0] && protocol == PROTOCOL_VASHEL && stop < words.size()) {
        std::string command;
        for (size_t i = stop; i < words.size(); i++) {
            if (i > stop)
                command += ' ';
            command += words[i];
        }
        str_to_field(cfg->HostName, command);
    }
    return -1;
}

}  // namespace

int backend_standard_port(int protocol) {
    const ProtocolEntry *p = protocol_by_number(protocol);
    return p ? p->standard_port : 0;
}

int startup_build_config(const char *cmdline, Config *cfg, const StartupHooks &hooks) {
    while (*cmdline && is_space(*cmdline))
        cmdline++;
    if (*cmdline == '@') {
        std::string name = cmdline + 1;
        while (!name.empty() && is_space(name.back()))
            name.pop_back();
        settings_load(name.c_str(), true, cfg);
        if (!cfg->HostName[0] && run_dialog(cfg, hooks) == 0)
            return 0;
    } else if (*cmdline == '&') {
        if (!hooks.read_shared_config || !hooks.read_shared_config(cmdline + 1, cfg)) {
            if (run_dialog(cfg, hooks) == 0)
                return 0;
        }
    } else {
        int r = process_words(split_command_line(cmdline), cfg, hooks);
        if (r >= 0)
            return r;
        // Must come before the host check and tidy_host, which depends on the final cfg->Protocol.
        cmdline_replay_saved(cfg);
        if (!cfg->HostName[0] && run_dialog(cfg, hooks) == 0)
            return 0;
    }
    tidy_host(cfg);
    if (cfg->PortNumber == 0) {
        if (hooks.warning_box)
            hooks.warning_box("Invalid Port Number", str_format("%s Internal Error", appname).c_str());
        return 1;
    }
    return -1;
}
