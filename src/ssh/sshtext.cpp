/*
 * Filters server text, byte by byte or as decoded UTF-8, before it reaches the terminal, and
 * derives the choice between the two from the configured code page name.
 */
#include "ssh/sshtext.h"

#include <cctype>

#include "base/utf8.h"

std::string ssh_untrusted_text(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    if (!utf8) {
        for (char c : text) {
            unsigned char u = static_cast<unsigned char>(c);
            if (c == '\n')
                out += "\r\n";
            else if (c == '\r' || (u & 0x60) != 0)
                out += c;
        }
        return out;
    }
    Utf8Decoder d;
    for (size_t i = 0; i < text.size(); i++) {
        Utf8Decoder::Result r = d.feed(static_cast<uint8_t>(text[i]));
        if (r.step == Utf8Decoder::Step::Malformed) {
            if (r.reprocess)
                i--;  // the byte that cut the sequence starts anew
            continue;
        }
        if (r.step != Utf8Decoder::Step::Char)
            continue;
        char32_t c = r.value;
        if (c == '\n')
            out += "\r\n";
        else if (c == '\r' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)))
            utf8_append(out, c);
    }
    // A sequence cut off by the end of the text has produced no character and is dropped.
    return out;
}

bool ssh_terminal_utf8(const Config &cfg) {
    std::string name;
    // The size bound covers a name that fills the array without a terminator.
    for (const char *p = cfg.LineCodePage; p < cfg.LineCodePage + sizeof cfg.LineCodePage && *p; p++)
        if (*p != '-' && *p != ' ')
            name += char(std::toupper(static_cast<unsigned char>(*p)));
    // Both "utf-8" and "UTF 8" have become "UTF8" here; 65001 is the Windows code page for UTF-8.
    return name.rfind("UTF8", 0) == 0 || name.rfind("CP65001", 0) == 0;
}
