/*
 * Turns control characters in key comments into printable marks and joins the result to a
 * fingerprint for a key list.
 */
#include "agent/keytext.h"

std::string visible_text(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20) {
            out += '^';
            // ESC, 0x1b, added to '@', 0x40, gives 0x5b, so it is shown as ^[.
            out += char('@' + c);
        } else if (c == 0x7f) {
            out += "^?";
        } else if (c >= 0x80 && c < 0xa0) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string key_list_line(const AgentKeyring::Entry &entry) {
    return entry.fingerprint + "\t" + visible_text(entry.comment);
}
