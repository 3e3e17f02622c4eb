// Text that came from the server (banners, prompts, instructions) on its
// way into the terminal: nothing in it may act as a control sequence.
#pragma once

#include <string>
#include <string_view>

// LF becomes CR LF; CR and every byte with bit 0x20 or 0x40 set pass; the
// other bytes (the C0 and C1 controls, ESC and CSI among them) are dropped.
std::string ssh_untrusted_text(std::string_view text);
