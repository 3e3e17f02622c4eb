// The pieces of the session's requests that are worked out from the
// settings or read from the server: terminal speeds and modes for
// "pty-req", the "env" entries, the text of an "exit-signal".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TerminalSpeeds {
    int output = 38400;
    int input = 38400;
};

// "OUTPUT,INPUT" as TerminalSpeed holds it; a field that does not parse
// keeps 38400.
TerminalSpeeds parse_terminal_speeds(const char *text);

// The encoded terminal modes of "pty-req" (RFC 4254 section 8): the input
// and output speeds, then the end.
std::string pty_modes(const TerminalSpeeds &speeds);

struct EnvVar {
    std::string_view name, value;
};

// The entries of a list field such as Environment: texts ended by NUL, an
// empty one ending the list, each "name TAB value" (no TAB: empty value).
// Never reads past `size` bytes.
std::vector<EnvVar> environment_entries(const char *list, size_t size);

// The event-log line for an "exit-signal" request, given the request's
// bytes after want-reply. Both layouts servers use are understood: the
// signal's name (RFC 4254) and an older one with its number.
std::string exit_signal_text(std::string_view body);

// Server text for the event log or the terminal: control characters
// dropped, at most `limit` bytes kept.
std::string server_text(std::string_view s, size_t limit = 1024);
