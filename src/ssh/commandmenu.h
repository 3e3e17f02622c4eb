// The SSH special-command menu and the signal names it sends.
#pragma once

#include <string_view>

#include "session/backend.h"

// The SSH-2 list: the IGNORE message always, the session's break and
// signals while a session channel is open.
const SpecialEntry *ssh2_specials(bool with_session);

// The signal's name as RFC 4254 section 6.10 sends it ("INT" for
// SC_SIGINT), or empty for a code that is no signal.
std::string_view ssh_signal_name(SpecialCode code);
