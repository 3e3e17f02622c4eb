// The Telnet-command proxy: a configured command text, with the destination
// substituted, is sent to the proxy; its first answer means the tunnel is up.
#include "base/misc.h"
#include "net/proxy.h"

enum {
    TELNET_STATE_WAITING = 1,
};

// The -1 for a character that is no hex digit lets the \x case tell a bad or absent digit from a
// real zero.
static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the text is folded to lower case, so `word` must be given in lower case. `pos` must not
// exceed s.size(), because the subtraction is unsigned and would wrap.
static bool word_at(std::string_view s, size_t pos, std::string_view word) {
    if (s.size() - pos < word.size())
        return false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = s[pos + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// One pass from left to right. Substituted values go straight to `out` and are not scanned again,
// so a '%' or backslash inside a password stays literal. With host "box" and port 23, "open %HOST
// %port\n" becomes "open box 23" and a newline. Nothing has to end a keyword: "%hosts" gives
// "boxs".
std::string proxy_telnet_expand(std::string_view cmd, std::string_view host, int port,
                                std::string_view user, std::string_view pass) {
    std::string out;
    size_t i = 0;
    while (i < cmd.size()) {
        char c = cmd[i];
        if (c == '%' && i + 1 < cmd.size()) {
            if (cmd[i + 1] == '%') {
                out += '%';
                i += 2;
            } else if (word_at(cmd, i + 1, "host")) {
                out += host;
                // Five is the '%' and the four letters; every keyword here has that length.
                i += 5;
            } else if (word_at(cmd, i + 1, "port")) {
                out += std::to_string(port);
                i += 5;
            } else if (word_at(cmd, i + 1, "user")) {
                out += user;
                i += 5;
            } else if (word_at(cmd, i + 1, "pass")) {
                out += pass;
                i += 5;
            } else {
                // Only the '%' is consumed, so an escape directly after it is still translated.
                out += '%';
                i += 1;
            }
        } else if (c == '\\' && i + 1 < cmd.size()) {
            char e = cmd[i + 1];
            switch (e) {
            case '\\': out += '\\'; i += 2; break;
            case '%': out += '%'; i += 2; break;
            case 'n': out += '\n'; i += 2; break;
            case 'r': out += '\r'; i += 2; break;
            case 't': out += '\t'; i += 2; break;
            case 'x':
            case 'X': {
                // Both digits are required. "\x41" gives 4 and 1, so 4 * 16 + 1 = 65, the letter
                // A; "\x4" at the end of the text stays as written.
                int hi = i + 2 < cmd.size() ? hex_value(cmd[i + 2]) : -1;
                int lo = i + 3 < cmd.size() ? hex_value(cmd[i + 3]) : -1;
                if (hi >= 0 && lo >= 0) {
                    out += char(hi * 16 + lo);
                    i += 4;
                } else {
                    out += '\\';
                    out += e;
                    i += 2;
                }
                break;
            }
            default:
                out += '\\';
                out += e;
                i += 2;
                break;
            }
        } else {
            // A '%' or backslash that is the very last character also lands here and is copied.
            out += c;
            i += 1;
        }
    }
    return out;
}

int proxy_negotiate_telnet(ProxySocket *ps, int change) {
    if (ps->state == PROXY_STATE_NEW) {
        std::string host = proxy_remote_text(ps, 512);
        std::string cmd = proxy_telnet_expand(field_text(ps->cfg.ProxyTelnetCommand), host,
                                              ps->remote_port, field_text(ps->cfg.ProxyUsername),
                                              field_text(ps->cfg.ProxyPassword));
        proxy_send(ps, cmd);
        // The expanded command may contain the password, so its buffer is overwritten before the
        // string is released.
        mem_wipe(cmd.data(), cmd.size());
        ps->state = TELNET_STATE_WAITING;
        return 1;
    }
    if (change == PROXY_CHANGE_RECEIVE && ps->state == TELNET_STATE_WAITING) {
        // Whatever the proxy says is already the destination's data.
        return proxy_activate(ps);
    }
    return proxy_common_change(ps, change, "Proxy error: Unexpected proxy error");
}
