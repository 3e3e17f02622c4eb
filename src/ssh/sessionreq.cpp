/*
 * Turns settings into wire bytes and a server's report into log text, with free functions that
 * keep no state. Speeds are parsed from text and then encoded as terminal modes; a packed list is
 * split into name and value pairs. An exit-signal body is decoded under two candidate layouts, and
 * the strings of the chosen one are filtered before they join the log line.
 */
#include "ssh/sessionreq.h"

#include <cstdio>

#include "base/misc.h"
#include "base/wire.h"

namespace {

constexpr uint8_t TTY_OP_END = 0, TTY_OP_ISPEED = 128, TTY_OP_OSPEED = 129;

struct SignalLayout {
    bool fits = false;
    std::string_view name;  // named layout
    uint32_t number = 0;    // numeric layout
    bool core = false;
    std::string_view message;
};

// The body read one way; fits only when it fills the bytes exactly.
SignalLayout read_layout(std::string_view body, bool named) {
    // Both layouts open with four bytes, a length or a number, so the rest must tell them apart.
    // In 00 00 00 04 "ABRT" 00, the numeric reading takes 'A' as the core flag and "BRT" 00 as a
    // message length far beyond the body.
    WireReader r(body);
    SignalLayout l;
    if (named)
        l.name = r.string();
    else
        l.number = r.u32();
    l.core = r.boolean();
    l.message = r.string();
    r.string();  // language tag
    l.fits = r.ok() && r.at_end();
    return l;
}

}  // namespace

TerminalSpeeds parse_terminal_speeds(const char *text) {
    TerminalSpeeds s;
    // Scanning stops at the first field that fails: "9600" sets the output and leaves the input at
    // 38400.
    std::sscanf(text, "%d,%d", &s.output, &s.input);
    return s;
}

std::string pty_modes(const TerminalSpeeds &speeds) {
    std::string out;
    WireWriter w(out);
    w.u8(TTY_OP_ISPEED).u32(uint32_t(speeds.input));
    w.u8(TTY_OP_OSPEED).u32(uint32_t(speeds.output));
    w.u8(TTY_OP_END);
    return out;
}

// The returned views point into list, which must outlive them. Only the first TAB splits an entry;
// later ones stay in the value.
std::vector<EnvVar> environment_entries(const char *list, size_t size) {
    std::vector<EnvVar> out;
    size_t i = 0;
    while (i < size && list[i]) {
        size_t start = i;
        while (i < size && list[i])
            i++;
        std::string_view entry(list + start, i - start);
        size_t tab = entry.find('\t');
        if (tab == std::string_view::npos)
            out.push_back({entry, {}});
        else
            out.push_back({entry.substr(0, tab), entry.substr(tab + 1)});
        i++;  // the entry's NUL
    }
    return out;
}

std::string exit_signal_text(std::string_view body) {
    std::string signal, core, message;
    SignalLayout numeric = read_layout(body, false);
    SignalLayout named = read_layout(body, true);
    // Stays empty when the layout is ambiguous, and the line then ends after "signal".
    SignalLayout chosen;
    if (WireReader(body).u32() == 0) {
        // An empty name, which only the named layout gives.
        chosen = named;
    } else if (numeric.fits && !named.fits) {
        chosen = numeric;
        signal = str_format(" %d", int(numeric.number));
    } else if (named.fits && !numeric.fits) {
        chosen = named;
    }
    // Both or neither: nothing can be told for sure.
    if (!chosen.name.empty())
        signal = " \"" + server_text(chosen.name, 64) + "\"";
    if (chosen.core)
        core = " (core dumped)";
    if (!chosen.message.empty())
        message = " (\"" + server_text(chosen.message) + "\")";
    return "Server exited on signal" + signal + core + message;
}

std::string server_text(std::string_view s, size_t limit) {
    std::string out;
    for (char c : s) {
        if (out.size() >= limit)
            break;
        // As a signed char, a byte from 0x80 up would compare below 0x20 and be dropped.
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            out += c;
        else if (c == '\n' || c == '\t')
            out += ' ';
    }
    return out;
}
