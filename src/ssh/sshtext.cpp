#include "ssh/sshtext.h"

std::string ssh_untrusted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\r\n";
        else if (c == '\r' || (u & 0x60) != 0)
            out += c;
    }
    return out;
}
