/*
 * Turns the relay's two kinds of input, its argument list and the byte stream on standard input,
 * into checked values without doing any input or output itself. The arguments are read once into a
 * PtyOptions, whose defaults survive wherever a setting is absent or malformed. The control stream
 * is handled in steps: the caller appends bytes as they arrive, then asks for events until there
 * are none, and an incomplete message waits in the buffer for the next bytes.
 */
#include "ptyshim/ptyopts.h"

#include <cctype>
#include <cstdlib>

#include "base/wire.h"

namespace {

// The nine-character limit keeps the value at or below 999999999, so the int cannot overflow.
// Signs and spaces are refused, and `out` changes only on success.
bool parse_int(std::string_view s, int lo, int hi, int &out) {
    if (s.empty() || s.size() > 9)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "^?" is DEL, "^X" a control character, anything else the character itself.
bool parse_char(std::string_view s, unsigned char &out) {
    // The low five bits of the upper-case letter give the control code: for "^H", 0x48 & 0x1F is
    // 8.
    if (s.size() == 2 && s[0] == '^') {
        if (s[1] == '?')
            out = 0x7F;
        else
            out = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(s[1])) & 0x1F);
        return true;
    }
    if (s.size() == 1) {
        out = static_cast<unsigned char>(s[0]);
        return true;
    }
    return false;
}

}  // namespace

void ptyshim_parse_settings(std::string_view text, PtyOptions &opts) {
    while (!text.empty()) {
        size_t colon = text.find(':');
        std::string_view field = text.substr(0, colon);
        // Without another colon the rest becomes empty and the loop ends after this field. A
        // leading colon only yields an empty field, skipped for want of '='.
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
        size_t eq = field.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "erase") {
            parse_char(value, opts.erase);
        } else if (key == "size") {
            size_t comma = value.find(',');
            int rows, cols;
            // Both numbers must parse before either is stored, so "24,x" leaves rows and columns
            // as they were.
            if (comma != std::string_view::npos && parse_int(value.substr(0, comma), 1, 9999, rows) &&
                parse_int(value.substr(comma + 1), 1, 9999, cols)) {
                opts.rows = rows;
                opts.cols = cols;
            }
        }
    }
}

std::optional<PtyOptions> ptyshim_parse_args(const std::vector<std::string> &args,
                                             std::string *error) {
    // args[0] is the program name, hence four entries for three required arguments.
    if (args.size() < 4) {
        *error = "usage: ptyshim PORT TERMINAL-TYPE SETTINGS [COMMAND...]";
        return std::nullopt;
    }
    PtyOptions opts;
    if (!parse_int(args[1], 1, 65535, opts.port)) {
        *error = "bad port number: " + args[1];
        return std::nullopt;
    }
    opts.term = args[2];
    ptyshim_parse_settings(args[3], opts);
    opts.command.assign(args.begin() + 4, args.end());
    // "-" and "." stand for the login shell, as the terminal's own setting does.
    if (opts.command.size() == 1 && (opts.command[0] == "-" || opts.command[0] == "."))
        opts.command.clear();
    return opts;
}

void ControlParser::feed(const char *data, size_t len) { buf_.append(data, len); }

// Returns one event per call, so the caller repeats it after each feed. False means that more
// bytes are needed.
bool ControlParser::next(ControlEvent &ev) {
    for (;;) {
        if (buf_.empty())
            return false;
        // The first byte is the length of the whole message, counting itself and the type byte, so
        // a value below 2 cannot be right.
        size_t len = static_cast<unsigned char>(buf_[0]);
        if (len < 2) {
            // Not a message start: step over it and look again.
            buf_.erase(0, 1);
            continue;
        }
        if (buf_.size() < len)
            return false;
        WireReader m(std::string_view(buf_).substr(0, len));
        m.u8();
        uint8_t type = m.u8();
        bool got = false;
        if (type == RELAY_MSG_SIZE && len == RELAY_SIZE_MSG_LEN) {
            ev.kind = ControlEvent::SIZE;
            ev.cols = m.u16_le();
            ev.rows = m.u16_le();
            got = m.ok();
        } else if (type == RELAY_MSG_TOKEN && len == RELAY_TOKEN_MSG_LEN) {
            ev.kind = ControlEvent::TOKEN;
            std::string_view t = m.bytes(RELAY_TOKEN_LEN);
            got = m.ok();
            for (size_t i = 0; got && i < RELAY_TOKEN_LEN; i++)
                ev.token[i] = static_cast<unsigned char>(t[i]);
        }
        buf_.erase(0, len);  // unknown messages are skipped whole
        if (got)
            return true;
    }
}
