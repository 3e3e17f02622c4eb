// The line discipline: local echo, local line editing, and conversion of
// typed and pasted text to the session's line encoding.
#include "core/ldisc.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

// Settings, peers and editing state of one line discipline. The pointers are borrowed: config is
// read again on each use, so a change made in place takes effect without a new Ldisc, and the
// object must outlive this one. line holds bytes typed but not yet sent, already in the line
// encoding; literal_next makes the next byte plain data.
struct Ldisc {
    Terminal *terminal = nullptr;
    const Backend *backend = nullptr;
    const Config *config = nullptr;
    void *backend_state = nullptr;
    void *front_end = nullptr;
    std::string line;
    bool literal_next = false;
};

namespace {

// Key codes are a byte plus 0x100, which ldisc_send_bytes adds when len is negative. The Backspace
// key (0x08) thus arrives as 0x108, while a 0x08 in counted data stays 0x08 and is stored like any
// other byte.
constexpr int KEY_BACKSPACE = 0x108;
constexpr int KEY_DELETE = 0x17F;
constexpr int KEY_ENTER = 0x10D;

// Resolves a three-way setting. FORCE_ON wins outright and a value other than AUTO means off;
// under AUTO the mode is on as soon as either the backend or the terminal asks for it. Both may be
// absent, and a backend may leave local_mode null.
bool mode_on(const Ldisc *l, int setting, int query) {
    if (setting == FORCE_ON)
        return true;
    if (setting != AUTO)
        return false;
    if (l->backend && l->backend->local_mode && l->backend->local_mode(l->backend_state, query))
        return true;
    return l->terminal && terminal_local_mode(l->terminal, query);
}

bool echoing(const Ldisc *l) { return mode_on(l, l->config->LocalEcho, LDISC_ECHO); }
bool editing(const Ldisc *l) { return mode_on(l, l->config->LocalEdit, LDISC_EDIT); }

// Without a terminal the line counts as not UTF-8, so bytes from 0xA0 up are echoed as they are.
bool utf8_line(const Ldisc *l) {
    return l->terminal && terminal_modes(l->terminal).utf8;
}

// Echo goes into the terminal as if the remote side had sent it.
void echo(Ldisc *l, const char *data, int len) {
    if (len > 0)
        session_received(l->front_end, 0, data, len);
}

void send(Ldisc *l, const char *data, int len) {
    if (l->backend && len > 0)
        l->backend->send_data(l->backend_state, data, len);
}

void special(Ldisc *l, int code) {
    if (l->backend)
        l->backend->send_special(l->backend_state, code);
}

// Columns a byte takes when echoed: itself, ^X, or <XX>.
int display_columns(const Ldisc *l, uint8_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && !utf8_line(l)))
        return 1;
    if (c < 0x80)
        return 2;
    return 4;
}

void display_byte(Ldisc *l, uint8_t c) {
    char buf[8];
    int cols = display_columns(l, c);
    if (cols == 1) {
        buf[0] = char(c);
        echo(l, buf, 1);
    } else if (cols == 2) {
        buf[0] = '^';
        // Adding 0x40 turns 0x03 into C, shown as ^C. 0x7F would leave the ASCII range that way,
        // so it gets the customary ^?.
        buf[1] = char(c == 0x7F ? '?' : c + 0x40);
        echo(l, buf, 2);
    } else {
        std::snprintf(buf, sizeof(buf), "<%02X>", c);
        echo(l, buf, 4);
    }
}

void erase_echo(Ldisc *l, uint8_t c) {
    // Backspace, space, backspace blanks one column and leaves the cursor on it.
    for (int i = display_columns(l, c); i > 0; i--)
        echo(l, "\b \b", 3);
}

// The line must not be empty: back() and pop_back() are undefined on an empty string, so callers
// test first.
void pop_byte(Ldisc *l, bool show) {
    uint8_t c = uint8_t(l->line.back());
    l->line.pop_back();
    if (show)
        erase_echo(l, c);
}

void append(Ldisc *l, int c, bool show) {
    if (l->line.size() == l->line.capacity())
        l->line.reserve(l->line.capacity() + 256);
    // The mask drops the 0x100 of a key code, so a key with no editing role is stored as its plain
    // byte.
    l->line += char(c & 0xFF);
    if (show)
        display_byte(l, uint8_t(c));
    l->literal_next = false;
}

// Sends the collected line and its ending as separate writes. Raw gets CR LF, Telnet with
// TelnetRet set gets the end-of-line special, and the rest get a bare CR. An empty line still
// sends its ending.
void end_line(Ldisc *l, bool show) {
    if (!l->line.empty())
        send(l, l->line.data(), int(l->line.size()));
    if (l->config->Protocol == PROTOCOL_RAW)
        send(l, "\r\n", 2);
    else if (l->config->Protocol == PROTOCOL_TELNET && l->config->TelnetRet)
        special(l, SC_END_OF_LINE);
    else
        send(l, "\r", 1);
    if (show)
        echo(l, "\r\n", 2);
    l->line.clear();
}

void edit_byte(Ldisc *l, int c, bool show) {
    // After 0x16 the next byte skips the switch, so 0x03 or even the Backspace key is stored as
    // data. append clears the flag, which limits the effect to one byte.
    if (l->literal_next) {
        append(l, c, show);
        return;
    }
    switch (c) {
    case 0x16:
        l->literal_next = true;
        break;
    case KEY_BACKSPACE:
    case KEY_DELETE:
        if (!l->line.empty())
            pop_byte(l, show);
        break;
    case 0x17:
        // Erases trailing blanks and then one word, stopping when a non-blank was just removed and
        // a blank is now last. "ab cd " loses the space, d and c, and stays as "ab ".
        while (!l->line.empty()) {
            uint8_t removed = uint8_t(l->line.back());
            pop_byte(l, show);
            if (removed != ' ' && !std::isspace(removed) && !l->line.empty() &&
                std::isspace(uint8_t(l->line.back())))
                break;
        }
        break;
    case 0x15:
    case 0x03:
    case 0x1A:
    case 0x1C:
        // These four bytes all discard the line, locally and then at the far end through
        // SC_ERASE_LINE. With TelnetKey unset the byte itself then starts the new line; with it
        // set, 0x03, 0x1A and 0x1C become specials and 0x15 does nothing more.
        while (!l->line.empty())
            pop_byte(l, show);
        special(l, SC_ERASE_LINE);
        if (!l->config->TelnetKey)
            append(l, c, show);
        else if (c == 0x03)
            special(l, SC_INTERRUPT);
        else if (c == 0x1A)
            special(l, SC_SUSPEND);
        else if (c == 0x1C)
            special(l, SC_ABORT_PROCESS);
        break;
    case 0x12:
        // Redraws the line on a fresh row; the buffer is unchanged, and with echo off there is
        // nothing to redraw.
        if (show) {
            echo(l, "^R\r\n", 4);
            for (char b : l->line)
                display_byte(l, uint8_t(b));
        }
        break;
    case 0x04:
        // A partly typed line goes out without a line ending and its echo stays on screen. End of
        // file is signalled just when nothing is pending.
        if (!l->line.empty()) {
            send(l, l->line.data(), int(l->line.size()));
            l->line.clear();
        } else {
            special(l, SC_END_OF_FILE);
        }
        break;
    case 0x0A:
        // On a raw session CR followed by LF counts as one line end. The stored CR is taken back
        // first, since end_line adds its own CR LF and the peer would otherwise see CR twice.
        if (l->config->Protocol == PROTOCOL_RAW && !l->line.empty() && l->line.back() == '\r') {
            pop_byte(l, show);
            end_line(l, show);
        } else {
            append(l, c, show);
        }
        break;
    case KEY_ENTER:
        end_line(l, show);
        break;
    default:
        append(l, c, show);
        break;
    }
}

// UTF-16 to the bytes of the line encoding; empty when conversion fails.
std::string encode_wide(Ldisc *l, const char16_t *text, int len) {
    std::string out;
    if (len <= 0)
        return out;
    if (utf8_line(l)) {
        // Three bytes per unit is enough: a single unit needs at most three, and a surrogate pair
        // makes four bytes out of two units.
        out.reserve(size_t(len) * 3);
        for (int i = 0; i < len; i++) {
            uint32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                // A pair of surrogates: one character beyond the basic plane.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c < 0xE000) {
                // A surrogate without its partner has no valid UTF-8 form, so a dot stands in for
                // it.
                out += '.';
            } else {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    const UnicodeData *ucs = l->terminal ? terminal_unicode_data(l->terminal) : nullptr;
    // The terminal's own tables decide the code page when there is a terminal; the configured name
    // is looked up just for sessions without one.
    int cp = ucs ? ucs->line_code_page : codepage_from_name(l->config->LineCodePage);
    std::vector<char> buf(size_t(len) * 2);
    int n = wide_to_line(cp, 0, text, len, buf.data(), int(buf.size()), nullptr, nullptr, ucs);
    if (n > 0)
        out.assign(buf.data(), size_t(n));
    return out;
}

std::string encode_codepage(Ldisc *l, int codepage, const char *data, int len) {
    if (len <= 0)
        return {};
    std::vector<char16_t> wide(size_t(len) + 1);
    // A result of zero or less is passed on as the length, and encode_wide answers it with an
    // empty string.
    int n = line_to_wide(codepage, 0, data, len, wide.data(), int(wide.size()));
    return encode_wide(l, wide.data(), n);
}

}  // namespace

Ldisc *ldisc_open(const Config *cfg, Terminal *term, const Backend *backend, void *backend_state,
                  void *frontend) {
    Ldisc *l = new Ldisc;
    l->config = cfg;
    l->terminal = term;
    l->backend = backend;
    l->backend_state = backend_state;
    l->front_end = frontend;
    // Attaching comes after the fields are filled in, because from here on the terminal and the
    // backend hold a pointer to a usable object. Either may be null.
    if (term)
        terminal_attach_ldisc(term, l);
    if (backend && backend->attach_ldisc)
        backend->attach_ldisc(backend_state, l);
    return l;
}

void ldisc_close(Ldisc *l) {
    if (!l)
        return;
    // Both peers drop their pointer before the delete, so they must still be alive here: close the
    // line discipline before destroying the backend or the terminal.
    if (l->terminal)
        terminal_attach_ldisc(l->terminal, nullptr);
    if (l->backend && l->backend->attach_ldisc)
        l->backend->attach_ldisc(l->backend_state, nullptr);
    delete l;
}

// Entry point for typed and pasted bytes. A negative len marks a key press given as a
// NUL-terminated string, zero a mode change, and a positive len counted data. With editing on,
// bytes go through edit_byte; otherwise they are echoed and sent at once.
void ldisc_send_bytes(Ldisc *l, const char *data, int len, int interactive) {
    if (len == 0) {
        // A mode change: both modes are evaluated afresh for each byte, so
        // there is nothing to update here.
        return;
    }
    note_keypress(l->front_end);
    bool keys = len < 0;
    if (keys)
        len = int(std::strlen(data));
    // Echo and editing are looked up once per call, so the bytes of one call share the same modes.
    bool show = echoing(l);
    if (editing(l)) {
        for (int i = 0; i < len; i++) {
            int c = uint8_t(data[i]) + (keys ? 0x100 : 0);
            // In pasted text a CR ends the line as Enter does. When interactive is set, a CR in
            // counted data is kept as an ordinary byte.
            if (!interactive && c == '\r')
                c = KEY_ENTER;
            edit_byte(l, c, show);
        }
        return;
    }
    // Editing was switched off with a line half typed. Its bytes go out ahead of the new ones to
    // keep the order, and their local echo is wiped from the last byte backwards, each by its own
    // width.
    if (!l->line.empty()) {
        std::string pending = std::move(l->line);
        l->line.clear();
        send(l, pending.data(), int(pending.size()));
        if (show)
            for (size_t i = pending.size(); i-- > 0;)
                erase_echo(l, uint8_t(pending[i]));
    }
    if (len <= 0)
        return;
    if (show)
        echo(l, data, len);
    // Single key presses on Telnet may become protocol specials; pasted or counted data skips this
    // and is sent as it is.
    if (keys && len == 1 && l->config->Protocol == PROTOCOL_TELNET) {
        uint8_t c = uint8_t(data[0]);
        if (c == '\r') {
            if (l->config->TelnetRet)
                special(l, SC_END_OF_LINE);
            else
                send(l, "\r", 1);
            return;
        }
        if (l->config->TelnetKey) {
            if (c == 0x08 || c == 0x7F) {
                special(l, SC_ERASE_CHAR);
                return;
            }
            if (c == 0x03) {
                special(l, SC_INTERRUPT);
                return;
            }
            if (c == 0x1A) {
                special(l, SC_SUSPEND);
                return;
            }
        }
    }
    send(l, data, len);
}

void ldisc_send_codepage(Ldisc *l, int codepage, const char *data, int len, int interactive) {
    // A negative codepage means the bytes are already in the line encoding and need no conversion.
    if (codepage < 0) {
        ldisc_send_bytes(l, data, len, interactive);
        return;
    }
    if (len <= 0)
        return;
    std::vector<char16_t> wide(size_t(len) + 1);
    int n = line_to_wide(codepage, 0, data, len, wide.data(), int(wide.size()));
    if (n > 0)
        ldisc_send_wide(l, wide.data(), n, interactive);
}

void ldisc_send_wide(Ldisc *l, const char16_t *text, int len, int interactive) {
    std::string bytes = encode_wide(l, text, len);
    if (!bytes.empty())
        ldisc_send_bytes(l, bytes.data(), int(bytes.size()), interactive);
}

// Replies bypass editing and local echo and do not touch a half-typed line. A null l is accepted
// and the reply is dropped.
void ldisc_send_reply(Ldisc *l, const char *data, int len) {
    if (l && len > 0)
        send(l, data, len);
}

void ldisc_send_reply_codepage(Ldisc *l, int codepage, const char *data, int len) {
    if (!l || len <= 0)
        return;
    std::string bytes = codepage < 0 ? std::string(data, size_t(len))
                                     : encode_codepage(l, codepage, data, len);
    send(l, bytes.data(), int(bytes.size()));
}
