// What the terminal answers: device attributes, the status reports, the
// settings report (DECRQSS), the rectangle checksum, and the window
// operations and their reports (XTWINOPS) with the title stack.
#include <algorithm>
#include <cstdio>

#include "terminal/termint.h"

namespace {

// Formats with fewer than three conversions ignore the spare arguments. The arguments are ints, so
// %d is the conversion to use, and a result over 63 characters would be cut.
std::string format(const char *fmt, int a = 0, int b = 0, int c = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// DECSCL's level for this identity.
int conformance_level(const Terminal *t) {
    switch (t->identity) {
    case IDENT_VT220: return 62;
    case IDENT_VT420: return 64;
    case IDENT_VT520: return 65;
    default: return 61;
    }
}

// The report of one setting for DECRQSS, without the introducer; empty
// when the setting is not known.
std::string setting_report(Terminal *t, std::string_view what) {
    // The level decides which settings exist for this terminal. A request above it falls through
    // to the empty result, just like an unknown one.
    int level = term_level(t);
    if (what == "m")
        return attr_to_sgr(t->current_attr) + "m";
    // Margins are stored from 0 and reported from 1: rows 0 to 23 give "1;24r".
    if (what == "r")
        return format("%d;%dr", t->top_margin + 1, t->bottom_margin + 1);
    // While lrmm is off the stored side margins do not apply, so the full width is reported:
    // "1;80s" with 80 columns.
    if (what == "s" && level >= 4)
        return format("%d;%ds", (t->lrmm ? t->left_margin : 0) + 1,
                      (t->lrmm ? t->right_margin : t->columns - 1) + 1);
    // A cursor_shape of 0 means that none was chosen, and it is reported as 1.
    if (what == " q")
        return format("%d q", t->cursor_shape ? t->cursor_shape : 1);
    if (what == "\"p" && level >= 2)
        return format("%d;1\"p", conformance_level(t));
    if (what == "\"q" && level >= 2)
        return format("%d\"q", t->protect ? 1 : 0);
    // The page length is never given as less than 24, so a terminal of 10 rows answers "24t". The
    // "*|" request below gives the real number of rows.
    if (what == "t")
        return format("%dt", std::max(t->rows, 24));
    if (what == "$|")
        return format("%d$|", t->columns);
    if (what == "*|")
        return format("%d*|", t->rows);
    if (what == "*x" && level >= 4)
        return format("%d*x", t->sace_rect ? 2 : 1);
    return {};
}

std::string hex_of(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up still give two indices between 0
    // and 15. "A~" becomes "417E".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A title as it may be sent back: no control characters of any kind, so
// that a remote program cannot make the terminal type commands for it.
std::string reportable_title(const Terminal *t, const std::string &title) {
    std::string out;
    bool utf8 = t->utf8_mode || (t->ucs && t->ucs->line_code_page == CP_UTF8);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(title.data());
    size_t n = title.size();
    for (size_t i = 0; i < n;) {
        uint8_t c = s[i];
        // Single bytes are judged here: ASCII in UTF-8, and every byte in other encodings. In
        // those, 0x80 to 0x9F are control characters too, so they are dropped, while bytes from
        // 0xA0 up stay.
        if (!utf8 || c < 0x80) {
            if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F))
                out += char(c);
            i++;
            continue;
        }
        // In UTF-8 a whole well-formed character is kept unless it is a C1
        // control; stray bytes are dropped.
        size_t pos = i;
        char32_t v;
        utf8_next(title, &pos, &v);
        // U+FFFD can stand in the title itself, as the three bytes EF BF BD, and is then kept.
        // Otherwise the replacement means a malformed sequence: one byte is dropped and decoding
        // starts again at the next, so a good character after it is not lost.
        if (v == UTF8_REPLACEMENT && !(pos - i == 3 && s[i] == 0xEF)) {
            i++;
            continue;
        }
        // A C1 control in UTF-8 takes two bytes, such as C2 9B for CSI, which the byte test above
        // would not catch. Both bytes are passed over together.
        if (!(v >= 0x80 && v <= 0x9F))
            out.append(title, i, pos - i);
        i = pos;
    }
    return out;
}

// The title the window shows, or the one about to replace it.
std::string current_title(Terminal *t, bool icon) {
    // set_title only records a title until flush_titles hands it on. A query in between must see
    // the new one, not what the window still shows.
    if (icon ? t->icon_title_pending : t->title_pending)
        return icon ? t->icon_title : t->title;
    const char *shown = t->front && t->front->window_title ? t->front->window_title(t->fe, icon) : nullptr;
    return shown ? shown : "";
}

}  // namespace

void report_device_attributes(Terminal *t, int which) {
    if (which == 2) {
        // The secondary answer depends on the identity alone; the configured identity_reply
        // replaces just the primary one.
        int kind = t->identity == IDENT_VT220   ? 1
                   : t->identity == IDENT_VT420 ? 41
                   : t->identity == IDENT_VT520 ? 64
                                                : 0;
        term_reply(t, format("\033[>%d;136;0c", kind));
        return;
    }
    if (!t->identity_reply.empty()) {
        term_reply(t, t->identity_reply);
        return;
    }
    switch (t->identity) {
    case IDENT_VT100: term_reply(t, "\033[?1;2c"); break;
    case IDENT_VT220: term_reply(t, "\033[?62;1;2;6;22c"); break;
    case IDENT_VT420: term_reply(t, "\033[?64;1;2;6;21;22;28c"); break;
    case IDENT_VT520: term_reply(t, "\033[?65;1;2;6;21;22;28c"); break;
    default: term_reply(t, "\033[?6c"); break;
    }
}

// Answers the status requests, the plain ones and those with a prefix. A request that is not
// listed gets no answer.
void report_status(Terminal *t, const VtSeq &s) {
    int origin = t->origin_mode ? t->top_margin : 0;
    // The left margin shifts the origin only while side margins are in use. With origin mode on
    // and a top margin of 4, a cursor at y 9 is reported as row 6.
    int origin_x = t->origin_mode && t->lrmm ? t->left_margin : 0;
    int row = t->cursor.y - origin + 1, col = t->cursor.x - origin_x + 1;
    if (s.prefix == 0) {
        // In origin mode the position counts from the margins, as the
        // cursor addressing does (and as vttest expects).
        if (s.p[0] == 6)
            term_reply(t, format("\033[%d;%dR", row, col));
        else if (s.p[0] == 5)
            term_reply(t, "\033[0n");
        return;
    }
    switch (s.p[0]) {
    // The prefixed form adds a third number, the page, which is always 1 here.
    case 6: term_reply(t, format("\033[?%d;%d;1R", row, col)); break;
    case 15: term_reply(t, t->cfg.Printer[0] ? "\033[?10n" : "\033[?13n"); break;
    case 25: term_reply(t, "\033[?20n"); break;
    // The answer grows with the terminal's level: each higher group gets one more number.
    case 26:
        term_reply(t, term_level(t) >= 4 ? "\033[?27;1;0;0n" : term_level(t) >= 2 ? "\033[?27;1;0n"
                                                                                   : "\033[?27;1n");
        break;
    case 53:
    case 55: term_reply(t, "\033[?50n"); break;
    case 56: term_reply(t, "\033[?57;0n"); break;
    case 62: term_reply(t, "\033[0*{"); break;
    // The request's second parameter is echoed as its identifier, or 0 when it is absent, so the
    // asker can match answer and request. The checksum itself is fixed at 0000.
    case 63: term_reply(t, format("\033P%d!~0000\033\\", s.arg(1, 0))); break;
    case 75: term_reply(t, "\033[?70n"); break;
    case 85: term_reply(t, "\033[?83n"); break;
    default: break;
    }
}

void report_checksum(Terminal *t, const VtSeq &s) {
    // Pi ; Pg ; then the rectangle.
    Rect r;
    // The sum stays 0 when rect_from refuses the rectangle. The answer goes out all the same, so
    // the program that asked is not left waiting.
    uint32_t sum = 0;
    if (rect_from(t, s, 2, &r))
        sum = rect_checksum(t, r);
    char buf[48];
    // The first parameter comes back as the request's identifier, and the sum is padded to four
    // digits: 0x1A is sent as "001A".
    std::snprintf(buf, sizeof buf, "\033P%d!~%04X\033\\", s.p[0], unsigned(sum));
    term_reply(t, buf);
}

void dcs_dispatch(Terminal *t, const VtSeq &s, int final, std::string_view data) {
    // Anything else is swallowed whole, never shown.
    if (s.key(final) != vt_key('q', '$') || s.prefix)
        return;
    // The setting is named by the final characters of its own sequence. With margins over rows 0
    // to 23, "r" is answered by "1$r1;24r"; an unknown name gets "0$r" alone.
    std::string report = setting_report(t, data);
    if (report.empty())
        term_reply(t, "\033P0$r\033\\");
    else
        term_reply(t, "\033P1$r" + report + "\033\\");
}

void title_modes(Terminal *t, const VtSeq &s, bool set) {
    for (int i = 0; i < s.stored(); i++) {
        int m = s.p[i];
        if (!s.seen && !set) {
            t->title_hex_set = t->title_hex_query = false;  // CSI > T: all off
            return;
        }
        // Mode 0 makes set_title read hexadecimal, and mode 1 makes the title reports send it.
        // Other numbers are ignored.
        if (m == 0)
            t->title_hex_set = set;
        else if (m == 1)
            t->title_hex_query = set;
    }
}

// Stores the title and marks it pending; the window itself changes in flush_titles. Window and
// icon title have separate flags, so either can change alone.
void set_title(Terminal *t, bool window, bool icon, std::string_view text) {
    std::string value;
    if (t->title_hex_set) {
        // Pairs of hexadecimal digits; anything else ends the text.
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : -1;
            };
            // Each pair is one byte: "4869" gives "Hi". A single digit left at the end is ignored,
            // and what was decoded before a bad pair is kept.
            int hi = hex(text[i]), lo = hex(text[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            value += char(hi * 16 + lo);
        }
    } else {
        // Cutting before the copy avoids duplicating a long text. The check below is for the
        // hexadecimal form, whose length is known only after decoding.
        value.assign(text.substr(0, TITLE_MAX));
    }
    if (value.size() > TITLE_MAX)
        value.resize(TITLE_MAX);
    if (window) {
        t->title = value;
        t->title_pending = true;
    }
    if (icon) {
        t->icon_title = value;
        t->icon_title_pending = true;
    }
}

// Several changes between two calls reach the window as one, the last. Without a front end the
// flags stay set, so the titles wait; with one they are cleared even if it lacks a hook.
void flush_titles(Terminal *t) {
    if (!t->front)
        return;
    if (t->icon_title_pending && t->front->set_icon_title)
        t->front->set_icon_title(t->fe, t->icon_title.c_str());
    if (t->title_pending && t->front->set_title)
        t->front->set_title(t->fe, t->title.c_str());
    t->title_pending = t->icon_title_pending = false;
}

void window_op(Terminal *t, const VtSeq &s) {
    const TermFrontVtable *f = t->front;
    int L = s.count;
    int a0 = s.p[0];
    // A single parameter of 24 or more is a number of lines, not an operation: 36 asks for 36 rows
    // at the present width. A 0 stands for 24. This branch comes before the test for a front end
    // and does not need one.
    if (L <= 1 && (a0 == 0 || a0 >= 24)) {
        if (compat(t, COMPAT_VT340)) {
            if (!t->cfg.NoRemoteResize)
                term_request_resize(t, t->columns, a0 ? a0 : 24);
            // The selection is dropped even when the setting forbids the resize.
            deselect(t);
        }
        return;
    }
    // From here on f is known to be set. A number of 24 or more that came with further parameters
    // ends here too.
    if (a0 < 1 || a0 > 23 || !compat(t, COMPAT_OTHER) || !f)
        return;
    switch (a0) {
    case 1:
        f->set_minimised(t->fe, 0);
        break;
    case 2:
        f->set_minimised(t->fe, 1);
        break;
    case 3:
        if (L > 2 && !t->cfg.NoRemoteResize)
            f->move_window(t->fe, s.p[1], s.p[2]);
        break;
    case 5:
        f->set_zorder(t->fe, 1);
        break;
    case 6:
        f->set_zorder(t->fe, 0);
        break;
    case 7:
        f->refresh_window(t->fe);
        break;
    case 8:
        // The sequence gives rows before columns, while term_request_resize takes columns first:
        // 8;40;100 asks for 100 columns and 40 rows. A 0 takes the configured size for that
        // direction.
        if (L > 2 && !t->cfg.NoRemoteResize)
            term_request_resize(t, s.p[2] ? s.p[2] : t->cfg.TermWidth, s.p[1] ? s.p[1] : t->cfg.TermHeight);
        break;
    case 9:
        if (L > 1)
            f->set_maximised(t->fe, s.p[1] ? 1 : 0);
        break;
    case 11:
        term_reply(t, f->is_minimised(t->fe) ? "\033[2t" : "\033[1t");
        break;
    case 13: {
        int x = 0, y = 0;
        f->get_window_pos(t->fe, &x, &y);
        term_reply(t, format("\033[3;%d;%dt", x, y));
        break;
    }
    case 14: {
        // The text area, or with 2 the whole window.
        int w = 0, h = 0;
        // Height comes before width in the answer. Cells of 8 by 16 pixels at 80 columns and 24
        // rows give w = 640 and h = 384, reported as "4;384;640". Without the cell hook both stay
        // 0.
        if (L > 1 && s.p[1] == 2) {
            f->get_window_pixels(t->fe, &w, &h);
        } else if (f->get_cell_pixels) {
            f->get_cell_pixels(t->fe, &w, &h);
            w *= t->columns;
            h *= t->rows;
        }
        term_reply(t, format("\033[4;%d;%dt", h, w));
        break;
    }
    case 15:
    case 19: {
        int w = 0, h = 0, cw = 1, ch = 1;
        if (f->get_screen_pixels)
            f->get_screen_pixels(t->fe, &w, &h);
        if (a0 == 15) {
            term_reply(t, format("\033[5;%d;%dt", h, w));
            break;
        }
        if (f->get_cell_pixels)
            f->get_cell_pixels(t->fe, &cw, &ch);
        // The screen's size in whole cells: 1080 pixels over cells of 16 make 67 rows, the rest
        // being dropped. The lower limit of 1 prevents a division by zero if the front end reports
        // an empty cell.
        term_reply(t, format("\033[9;%d;%dt", h / std::max(ch, 1), w / std::max(cw, 1)));
        break;
    }
    case 16: {
        int cw = 0, ch = 0;
        if (f->get_cell_pixels)
            f->get_cell_pixels(t->fe, &cw, &ch);
        term_reply(t, format("\033[6;%d;%dt", ch, cw));
        break;
    }
    case 18:
        term_reply(t, format("\033[8;%d;%dt", t->rows, t->columns));
        break;
    case 20:
    case 21:
        // When the setting forbids it nothing is sent, not even an empty title.
        if (!t->cfg.NoRemoteQTitle) {
            std::string title = reportable_title(t, current_title(t, a0 == 20));
            // Control characters are taken out before the encoding, so the hexadecimal form
            // carries the same filtered text.
            if (t->title_hex_query)
                title = hex_of(title);
            term_reply(t, (a0 == 20 ? "\033]L" : "\033]l") + title + "\033\\");
        }
        break;
    case 22: {
        int which = L > 1 ? s.p[1] : 0;
        if (which > 2)
            break;
        // xterm keeps ten.
        if (t->title_stack.size() >= 10)
            t->title_stack.erase(t->title_stack.begin());
        // Both titles are saved whatever which says; the choice between them is made when they are
        // restored. At ten entries the oldest has just made room.
        t->title_stack.emplace_back(t->title, t->icon_title);
        break;
    }
    case 23: {
        int which = L > 1 ? s.p[1] : 0;
        if (which > 2 || t->title_stack.empty())
            break;
        auto e = t->title_stack.back();
        t->title_stack.pop_back();
        // The entry is removed before this test, so pushes and pops stay paired even while title
        // changes are forbidden.
        if (t->cfg.NoRemoteWinTitle)
            break;
        // 0 restores both titles, 1 the icon title and 2 the window title. As in set_title, they
        // are marked pending for flush_titles.
        if (which != 1) {
            t->title = e.first;
            t->title_pending = true;
        }
        if (which != 2) {
            t->icon_title = e.second;
            t->icon_title_pending = true;
        }
        break;
    }
    default:
        break;
    }
}
