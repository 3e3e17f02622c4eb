// Key comments come from files and from other programs: before they are
// shown, control characters are made visible, so a comment cannot retitle a
// window or move a cursor.
#pragma once

#include <string>
#include <string_view>

#include "agent/keyring.h"

// C0 controls as ^@ .. ^_, DEL as ^?, the C1 bytes 0x80-0x9F as \xNN;
// everything else as it is.
std::string visible_text(std::string_view text);
// One line of a key list: the fingerprint, a tab, the visible comment.
std::string key_list_line(const AgentKeyring::Entry &entry);
