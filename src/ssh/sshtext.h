// Text that came from the server (banners, prompts, instructions) on its
// way into the terminal: nothing in it may act as a control sequence.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

// LF becomes CR LF and CR passes. For a terminal reading UTF-8 the text is
// read as UTF-8 (the standard's banner encoding): characters pass except the
// C0 and C1 controls and DEL, and malformed bytes are dropped. Otherwise each
// byte passes when bit 0x20 or 0x40 is set, so the C0 and C1 controls (ESC
// and the 8-bit CSI among them) are dropped.
std::string ssh_untrusted_text(std::string_view text, bool utf8);
// Whether the session's terminal reads its input as UTF-8.
bool ssh_terminal_utf8(const Config &cfg);
