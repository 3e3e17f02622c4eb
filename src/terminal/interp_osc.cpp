// Operating-system commands: titles, word classes, the colour commands
// with their queries, the Linux palette and the clipboard (OSC 52).
#include <algorithm>
#include <string_view>
#include <vector>

#include "terminal/termint.h"

namespace {

// The parameters of an OSC string: the texts between semicolons.
std::vector<std::string_view> osc_fields(std::string_view s) {
    // The fields are views into s and copy nothing, so s must outlive them. Empty texts count as
    // fields: "1;;3" gives three, and an empty string gives one empty field, so the result always
    // holds at least one.
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t semi = s.find(';', start);
        out.push_back(s.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos)
            return out;
        // start is at most s.size() here, so a semicolon at the very end makes substr return a
        // last empty field instead of throwing.
        start = semi + 1;
    }
}

// Reads a whole field as an unsigned decimal number. Signs, blanks and empty fields are refused,
// and on failure *out keeps its old value. Five digits at most means 99999 at most, so the sum
// cannot overflow an int.
bool field_number(std::string_view f, int *out) {
    if (f.empty() || f.size() > 5)
        return false;
    int v = 0;
    for (char c : f) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// The default colours OSC 10, 11 and 12 set, each with the entry that
// goes with it (bold text keeps the colour it is given).
void set_dynamic_colour(Terminal *t, int which, Rgb c) {
    // The bold entry is written along with the plain one. reset_dynamic_colour pairs the same
    // entries, so a change here needs the same change there.
    switch (which) {
    case 10:
        palette_set_entry(t, PAL_DEFAULT_FG, c);
        palette_set_entry(t, PAL_BOLD_FG, c);
        break;
    case 11:
        palette_set_entry(t, PAL_DEFAULT_BG, c);
        palette_set_entry(t, PAL_BOLD_BG, c);
        break;
    case 12:
        palette_set_entry(t, PAL_CURSOR, c);
        break;
    default:
        break;
    }
}

void reset_dynamic_colour(Terminal *t, int which) {
    // Rows stand for 110, 111 and 112, and which must be one of these since it indexes the table
    // unchecked. The cursor has one entry; naming it twice fills the row and merely writes the
    // same value again.
    static const int entries[3][2] = {{PAL_DEFAULT_FG, PAL_BOLD_FG},
                                      {PAL_DEFAULT_BG, PAL_BOLD_BG},
                                      {PAL_CURSOR, PAL_CURSOR}};
    for (int e : entries[which - 110])
        palette_set_entry(t, e, t->palette_base.entry[e]);
}

// A colour's answer to a query, ended as the query was.
void colour_reply(Terminal *t, const std::string &what, Rgb c, bool bel) {
    // The answer repeats the form of the command that sets the colour: for a query of colour 7,
    // what is "4;7" and the colour's text follows.
    term_reply(t, "\033]" + what + ";" + colour_spec_format(c) + (bel ? "\a" : "\033\\"));
}

// OSC 4, 104, 10-12 and 110-112; "?" asks for a colour.
void colour_command(Terminal *t, int number, std::string_view text, bool bel) {
    std::vector<std::string_view> f = osc_fields(text);
    Rgb c;
    int n;
    bool changed = false;
    switch (number) {
    case 4:
        // Fields come in pairs of number and colour, so one command can set and query several. A
        // number left without a partner at the end is ignored.
        for (size_t i = 0; i + 1 < f.size(); i += 2) {
            // A bad number skips its pair and the later pairs still count. The limit keeps OSC 4
            // to entries 0 to 255.
            if (!field_number(f[i], &n) || n >= 256)
                continue;
            if (f[i + 1] == "?")
                colour_reply(t, "4;" + std::to_string(n), t->palette.entry[n], bel);
            else if (colour_spec_parse(f[i + 1], &c)) {
                palette_set_entry(t, n, c);
                changed = true;
            }
        }
        break;
    case 104:
        // The text is tested rather than f, because osc_fields returns one empty field even for an
        // empty text. Without arguments all 256 entries go back to palette_base; otherwise just
        // the ones listed.
        if (text.empty()) {
            for (int i = 0; i < 256; i++)
                palette_set_entry(t, i, t->palette_base.entry[i]);
        } else {
            for (std::string_view x : f)
                if (field_number(x, &n) && n < 256)
                    palette_set_entry(t, n, t->palette_base.entry[n]);
        }
        changed = true;
        break;
    case 10:
    case 11:
    case 12:
        // Further colours go to the following numbers, as in xterm.
        for (size_t i = 0; i < f.size() && number + int(i) <= 12; i++) {
            // The position decides the number: OSC 11 with "a;b;c" applies a to 11 and b to 12,
            // and c is beyond the range. A field that does not parse still uses up its number.
            int which = number + int(i);
            if (f[i] == "?") {
                // A query reads the plain entry; the bold one that is set with it is not reported.
                static const int entries[3] = {PAL_DEFAULT_FG, PAL_DEFAULT_BG, PAL_CURSOR};
                colour_reply(t, std::to_string(which), t->palette.entry[entries[which - 10]], bel);
            } else if (colour_spec_parse(f[i], &c)) {
                set_dynamic_colour(t, which, c);
                changed = true;
            }
        }
        break;
    case 110:
    case 111:
    case 112:
        reset_dynamic_colour(t, number);
        changed = true;
        break;
    default:
        return;
    }
    // One notification covers however many entries changed. A command made up of queries alone
    // causes no repaint.
    if (changed)
        palette_notify(t);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// OSC 52 ; targets ; base64: the remote side sets the clipboard, when the
// RemoteClipboard setting allows it. A query ("?") is never answered: it
// would hand the remote side whatever the user copied elsewhere.
void clipboard_command(Terminal *t, std::string_view text) {
    size_t semi = text.find(';');
    if (semi == std::string_view::npos || !t->cfg.RemoteClipboard || !t->front ||
        !t->front->write_clipboard)
        return;
    std::string_view data = text.substr(semi + 1);
    if (data == "?")
        return;
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    // Each character adds six bits to acc, and a byte leaves as soon as eight are waiting. For
    // "QUI=" the values 16, 20 and 8 give 65 after the second character and 66 after the third,
    // which is "AB"; the two bits left over are dropped. bits never exceeds 12, so the old bits
    // that shift out of the top of acc are already used.
    for (char ch : data) {
        // Padding ends the data; what follows it is not looked at.
        if (ch == '=')
            break;
        int v = base64_value(ch);
        if (v < 0)
            return;  // not base64: nothing is changed
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char((acc >> bits) & 0xFF);
        }
    }
    std::u16string u;
    if (t->utf8_mode || t->ucs->line_code_page == CP_UTF8) {
        u = utf8_to_utf16(bytes);
    } else {
        // In a single-byte code page each byte goes through the line's table. Bytes whose entry is
        // a page character or a font byte pass with their own value instead of the table's code.
        for (unsigned char b : bytes) {
            uint32_t ch = t->ucs->table_line[b];
            u += cell_is_page_char(ch) || cell_is_font_byte(ch) ? char16_t(b) : char16_t(ch);
        }
    }
    // The terminator is part of the text handed over, so the length passed below counts it.
    u += char16_t(0);
    TermClipRun run{0, CellAttr{}};
    t->front->write_clipboard(t->fe, u.data(), int(u.size()), &run, 1, 1);
}

// The Linux console's numbering: 0-15 the ANSI colours, then the default
// foreground, bold foreground, background (both), cursor text, cursor.
void linux_palette_set(Terminal *t, int index, Rgb c) {
    if (index < 16) {
        palette_set_entry(t, index, c);
        return;
    }
    switch (index) {
    case 16: palette_set_entry(t, PAL_DEFAULT_FG, c); break;
    case 17: palette_set_entry(t, PAL_BOLD_FG, c); break;
    case 18:
        palette_set_entry(t, PAL_DEFAULT_BG, c);
        palette_set_entry(t, PAL_BOLD_BG, c);
        break;
    case 19: palette_set_entry(t, PAL_CURSOR_TEXT, c); break;
    case 20: palette_set_entry(t, PAL_CURSOR, c); break;
    default: break;
    }
}

}  // namespace

// Changes the live palette and leaves palette_base as the source for resets. The index is not
// checked and nothing is redrawn: callers keep it in range and call palette_notify after their
// last change.
void palette_set_entry(Terminal *t, int index, Rgb c) { t->palette.entry[index] = c; }

// Any cell on the screen may use a changed entry, so the repaint is a full one, and it happens
// even when the front end has no palette hook.
void palette_notify(Terminal *t) {
    if (t->front && t->front->palette_changed)
        t->front->palette_changed(t->fe);
    force_full_repaint(t);
}

// Handles the kinds with a format of their own first and returns; just the plain text kind goes on
// to the choice by number below.
void osc_dispatch(Terminal *t, const VtOsc &o) {
    switch (o.kind) {
    case VtOsc::Kind::PaletteReset:
        // The whole palette is copied back, so the default, bold and cursor colours are reset
        // along with the numbered ones.
        t->palette = t->palette_base;
        palette_notify(t);
        return;
    case VtOsc::Kind::Palette: {
        const std::string_view d = o.text;
        // The text holds seven small values, not readable digits: the colour's number, then two
        // hexadecimal digit values each for red, green and blue. Values 10 and 15 make 10 * 16 +
        // 15 = 175.
        linux_palette_set(t, d[0], Rgb{uint8_t(d[1] * 16 + d[2]), uint8_t(d[3] * 16 + d[4]),
                                       uint8_t(d[5] * 16 + d[6])});
        palette_notify(t);
        return;
    }
    case VtOsc::Kind::WordClass: {
        uint16_t cls = uint16_t(o.number);
        // The cast to unsigned matters for characters from 0x80 up, which would be negative
        // indices where char is signed.
        for (char c : o.text)
            t->word_class[uint8_t(c)] = cls;
        return;
    }
    case VtOsc::Kind::Text:
        break;
    }
    int number = o.number;
    if (number == 4 || number == 104 || (number >= 10 && number <= 12) ||
        (number >= 110 && number <= 112)) {
        colour_command(t, number, o.text, o.bel);
        return;
    }
    if (number == 52) {
        clipboard_command(t, o.text);
        return;
    }
    // The colour and clipboard commands have returned by now, so this setting stops the title
    // commands and nothing else.
    if (t->cfg.NoRemoteWinTitle)
        return;
    switch (number) {
    case 0:
        set_title(t, true, true, o.text);
        break;
    case 1:
        set_title(t, false, true, o.text);
        break;
    case 2:
    case 21:
        set_title(t, true, false, o.text);
        break;
    default:
        break;
    }
}
