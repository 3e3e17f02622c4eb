/*
 * Holds the two special-command menus as constant tables and maps signal codes to names.
 * ssh2_specials() returns a bare pointer without a length, so SC_END_MENU has to mark the end.
 */
#include "ssh/commandmenu.h"

#include <iterator>

namespace {

// The first SC_END_MENU closes the submenu that SC_SUBMENU opens, the second the list itself.
constexpr SpecialEntry with_session[] = {
    {"IGNORE message", SC_NOP},
    {nullptr, SC_SEPARATOR},
    {"Break", SC_BREAK},
    {"SIGINT (Interrupt)", SC_SIGINT},
    {"SIGTERM (Terminate)", SC_SIGTERM},
    {"SIGKILL (Kill)", SC_SIGKILL},
    {"SIGQUIT (Quit)", SC_SIGQUIT},
    {"SIGHUP (Hangup)", SC_SIGHUP},
    {"More signals", SC_SUBMENU},
    {"SIGABRT", SC_SIGABRT},
    {"SIGALRM", SC_SIGALRM},
    {"SIGFPE", SC_SIGFPE},
    {"SIGILL", SC_SIGILL},
    {"SIGPIPE", SC_SIGPIPE},
    {"SIGSEGV", SC_SIGSEGV},
    {"SIGUSR1", SC_SIGUSR1},
    {"SIGUSR2", SC_SIGUSR2},
    {nullptr, SC_END_MENU},
    {nullptr, SC_END_MENU},
};

constexpr SpecialEntry without_session[] = {
    {"IGNORE message", SC_NOP},
    {nullptr, SC_END_MENU},
};

// In code order, SC_SIGABRT first.
constexpr std::string_view signal_names[] = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT", "KILL",
                                             "PIPE", "QUIT", "SEGV", "TERM", "USR1", "USR2"};
// Lookup is by distance from SC_SIGABRT, so a change in the code range without a matching name
// must stop the build.
static_assert(std::size(signal_names) == SC_SIGUSR2 - SC_SIGABRT + 1);

}  // namespace

const SpecialEntry *ssh2_specials(bool session) { return session ? with_session : without_session; }

std::string_view ssh_signal_name(SpecialCode code) {
    if (code < SC_SIGABRT || code > SC_SIGUSR2)
        return {};
    // SC_SIGABRT gives index 0, "ABRT", and SC_SIGUSR2 gives 12, "USR2".
    return signal_names[code - SC_SIGABRT];
}
