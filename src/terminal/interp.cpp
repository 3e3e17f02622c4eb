// The input loop of the control-sequence interpreter: character-set
// translation and UTF-8 decoding, C0 and C1 controls, printable characters
// and escape sequences. Control sequences, OSC and VT52 live beside it.
#include <algorithm>

#include "base/bufchain.h"
#include "terminal/codepage.h"
#include "terminal/logging.h"
#include "terminal/termint.h"

namespace {

constexpr int ESC = 0x1B;

bool logging(const Terminal *t, int type) { return t->log && t->cfg.LogType == type; }

// UTF-8 decoding of one byte; returns the character, or -1 while a
// sequence is incomplete (or for characters that are dropped).
int utf8_decode(Terminal *t, int c) {
    if (t->utf8_remaining == 0) {
        if (c < 0x80) {
            int ctrl = t->ucs->table_ctrl[c];
            return ctrl != 0xFF ? ctrl : int(PAGE_ASCII) | c;
        }
        int n;
        uint32_t v;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            v = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            v = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            v = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            n = 4;
            v = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            n = 5;
            v = c & 0x01;
        } else {
            return int(UTF8_ERROR_CHAR);
        }
        t->utf8_remaining = n;
        t->utf8_length = n;
        t->utf8_value = v;
        return -1;
    }
    if ((c & 0xC0) != 0x80) {
        t->pushback = c;
        t->utf8_remaining = 0;
        return int(UTF8_ERROR_CHAR);
    }
    t->utf8_value = (t->utf8_value << 6) | uint32_t(c & 0x3F);
    if (--t->utf8_remaining)
        return -1;
    uint32_t v = t->utf8_value;
    int n = t->utf8_length;
    if (v < 0x80 || (v < 0x800 && n >= 2) || (v < 0x10000 && n >= 3) ||
        (v < 0x200000 && n >= 4) || (v < 0x4000000 && n >= 5))
        return int(UTF8_ERROR_CHAR);
    if (v == 0x2028 || v == 0x2029 || v < 0xA0)
        return 0xFFFD;
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
        return int(UTF8_ERROR_CHAR);
    if ((v >= 0xE0000 && v <= 0xE007F) || v == 0xFEFF)
        return -1;
    if ((v & 0xFFFE) == 0xFFFE && v <= 0xFFFF)
        return int(UTF8_ERROR_CHAR);
    return int(v);
}

// The ground state's view of a byte: a page character, a Unicode
// character or a control.
int translate(Terminal *t, int c) {
    if (t->utf8_mode || t->ucs->line_code_page == CP_UTF8) {
        // As xterm does: a designated line-drawing (or UK) set still applies
        // to ASCII while decoding UTF-8, since programs draw their boxes with
        // ESC ( 0 whatever the encoding.
        uint32_t page = t->g_sets[t->shift_state];
        if (!(c < 0x80 && t->utf8_remaining == 0 && (page == PAGE_LINEDRAW || page == PAGE_UK)))
            return utf8_decode(t, c);
    }
    if (t->sco_charset && c != ESC && c != '\n' && c != '\r' && c != '\b') {
        if (t->sco_charset == 2)
            c |= 0x80;
        return int(PAGE_SCOACS) | c;
    }
    uint32_t page = t->g_sets[t->shift_state];
    switch (page) {
    case PAGE_UK:
        if (c == '#')
            return int(PAGE_LINEDRAW) | '}';
        page = PAGE_ASCII;
        [[fallthrough]];
    case PAGE_LINEDRAW:
    case PAGE_ASCII: {
        int ctrl = t->ucs->table_ctrl[c & 0xFF];
        return ctrl != 0xFF ? ctrl : int(page) | c;
    }
    case PAGE_SCOACS:
        return c >= 0x20 ? int(PAGE_SCOACS) | c : c;
    default:
        return int(page) | c;
    }
}

// The printable log holds what is displayed, in the session's encoding:
// UTF-8 while the terminal decodes UTF-8; otherwise the line code page's
// byte for the character, or, where it has none (line drawing in most code
// pages), the byte the remote side sent for it.
void log_printed(Terminal *t, uint32_t c) {
    uint32_t ch = cell_char(c);
    uint32_t page = ch & CELL_PAGE_MASK;
    if (!cell_is_page_char(ch) && (t->utf8_mode || t->ucs->line_code_page == CP_UTF8)) {
        char buf[4];
        int n = utf8_encode(ch, buf);
        for (int i = 0; i < n; i++)
            log_byte(t->log, static_cast<unsigned char>(buf[i]), LGTYP_ASCII);
        return;
    }
    if (page == 0 || page == PAGE_ASCII) {
        log_byte(t->log, int(ch & 0xFF), LGTYP_ASCII);
        return;
    }
    uint32_t u = cell_is_page_char(ch) ? page_char_unicode(ch) : ch;
    if (u && u <= 0xFFFF && !cell_is_page_char(u) && !cell_is_font_byte(u)) {
        char16_t unit = char16_t(u);
        char out[8];
        int used_default = 0;
        int n = wide_to_line(t->ucs->line_code_page, 0, &unit, 1, out, sizeof out, "", &used_default,
                             t->ucs);
        if (n == 1 && !used_default) {
            log_byte(t->log, static_cast<unsigned char>(out[0]), LGTYP_ASCII);
            return;
        }
    }
    if (page == PAGE_LINEDRAW || page == PAGE_SCOACS)
        log_byte(t->log, int(ch & 0xFF), LGTYP_ASCII);
}

// A combining mark (or another character of no width) joins the character
// written last: the one left of the cursor, or under it while a wrap is
// pending. Beyond MARKS_MAX marks a cell takes no more.
void add_mark(Terminal *t, uint32_t mark) {
    int x = t->cursor.x, y = t->cursor.y;
    if (!t->wrap_pending) {
        if (x == 0)
            return;
        x--;
    }
    Line *line = screen_line(t, y);
    uint32_t *c = line->cells();
    if (x > 0 && cell_char(c[x]) == WIDE_TAIL)
        x--;
    CellEntry e = cell_entry(line, c[x]);
    int n = e.marks.count();
    if (n >= MARKS_MAX)
        return;
    e.marks.m[n] = mark;
    uint32_t idx = line_intern(line, e);
    c[x] = make_cell(cell_char(c[x]), idx);
    selection_guard(t, Pos{y, x}, Pos{y, x + 1});
    t->needs_view_reset = true;
}

void print_char(Terminal *t, uint32_t c) {
    int width = cell_is_page_char(c) ? 1 : display_width(c);
    if (width == 0) {
        if (logging(t, LGTYP_ASCII))
            log_printed(t, c);
        add_mark(t, c);
        return;
    }
    if (t->wrap_pending && t->autowrap) {
        line_attr(screen_line(t, t->cursor.y)) |= LINE_WRAPPED;
        move_down_one(t);
        t->cursor.x = 0;
        t->wrap_pending = false;
    }
    if (t->insert_mode)
        shift_chars(t, 1);
    Pos cur = t->cursor;
    selection_guard(t, cur, Pos{cur.y, cur.x + 1});
    if (logging(t, LGTYP_ASCII))
        log_printed(t, c);
    if (width != 1 && width != 2)
        return;
    if (width == 2 && t->columns < 2)
        return;  // a double-width character cannot be shown at all
    Line *line = screen_line(t, t->cursor.y);
    repair_wide_in(t, line, t->cursor.x);
    repair_wide_in(t, line, t->cursor.x + width);
    if (width == 2 && t->cursor.x == t->columns - 1) {
        line->cells()[t->cursor.x] = make_cell(PAGE_ASCII | ' ', line_pen(t, line));
        line_attr(line) |= LINE_WRAPPED | LINE_WRAPPED_WIDE;
        move_down_one(t);
        t->cursor.x = 0;
        t->wrap_pending = false;
        line = screen_line(t, t->cursor.y);
        repair_wide_in(t, line, 0);
        repair_wide_in(t, line, 2);
    }
    uint32_t pen = line_pen(t, line);
    uint32_t *cells = line->cells();
    cells[t->cursor.x] = make_cell(c, pen);
    if (width == 2) {
        cells[t->cursor.x + 1] = make_cell(WIDE_TAIL, pen);
        t->cursor.x++;
    }
    t->cursor.x++;
    if (t->cursor.x >= t->columns) {
        if (t->in_vt52 && t->autowrap) {
            line_attr(line) |= LINE_WRAPPED;
            move_down_one(t);
            t->cursor.x = 0;
            t->wrap_pending = false;
        } else {
            t->cursor.x = t->columns - 1;
            t->wrap_pending = true;
        }
    }
    t->needs_view_reset = true;
}

void send_answerback(Terminal *t) {
    std::string out;
    const char *s = t->cfg.Answerback;
    size_t n = strnlen(s, sizeof(t->cfg.Answerback));
    for (size_t i = 0; i < n; i++) {
        uint8_t c = uint8_t(s[i]);
        if (c != '^') {
            out += char(c);
            continue;
        }
        if (++i >= n)
            break;
        c = uint8_t(s[i]);
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 1);
        else if ((c >= 0x3F && c <= 0x5F) || c > 0x7F)
            out += char(c ^ 0x40);
        else if (c == '~')
            out += '^';
    }
    if (t->output && !out.empty()) {
        term_flush_replies(t);  // the replies before it go first
        t->output->reply_codepage(cp_ansi(), out);
    }
}

void c0_control(Terminal *t, int c) {
    switch (c) {
    case 0x05:
        if (compat(t, COMPAT_ANSI_BASE))
            send_answerback(t);
        break;
    case 0x07:
        term_bell(t);
        break;
    case 0x08:
        // With a wrap pending the cursor stands past the last column, so one
        // step back reaches the column before it (as vttest's autowrap
        // screen and the DEC terminals have it).
        if (t->cursor.x > 0) {
            t->wrap_pending = false;
            t->cursor.x--;
        } else if (t->cursor.y > 0 && t->autowrap) {
            t->cursor = Pos{t->cursor.y - 1, t->columns - 1};
            t->wrap_pending = false;
        }
        t->needs_view_reset = true;
        break;
    case 0x09: {
        Pos old = t->cursor;
        uint32_t size = line_attr(screen_line(t, t->cursor.y)) & LINE_SIZE_MASK;
        int limit = size != LINE_NORMAL ? t->columns / 2 - 1 : t->columns - 1;
        int x = t->cursor.x;
        do {
            x++;
        } while (x < t->columns - 1 && !t->tab_stops[size_t(x)]);
        if (x > limit)
            x = std::max(limit, old.x);
        t->cursor.x = std::min(x, t->columns - 1);
        selection_guard(t, old, t->cursor);
        t->needs_view_reset = true;
        break;
    }
    case 0x0B:
        if (!compat(t, COMPAT_VT100))
            break;
        [[fallthrough]];
    case 0x0A:
    lf:
        move_down_one(t);
        if (t->cfg.LFImpliesCR)
            t->cursor.x = 0;
        t->wrap_pending = false;
        paste_release_hold(t);
        if (logging(t, LGTYP_ASCII))
            log_byte(t->log, '\n', LGTYP_ASCII);
        t->needs_view_reset = true;
        break;
    case 0x0C:
        if (compat(t, COMPAT_SCOANSI)) {
            move_cursor(t, 0, 0, 0);
            erase_area(t, false, true, true);
            t->view_top = 0;
            t->wrap_pending = false;
            t->needs_view_reset = true;
        } else if (compat(t, COMPAT_VT100)) {
            goto lf;
        }
        break;
    case 0x0D:
        t->cursor.x = 0;
        t->wrap_pending = false;
        paste_release_hold(t);
        if (logging(t, LGTYP_ASCII))
            log_byte(t->log, '\r', LGTYP_ASCII);
        t->needs_view_reset = true;
        break;
    case 0x0E:
        if (compat(t, COMPAT_VT100))
            t->shift_state = 1;
        break;
    case 0x0F:
        if (compat(t, COMPAT_VT100))
            t->shift_state = 0;
        break;
    case ESC:
        if (t->in_vt52) {
            t->parse_state = TS_VT52_ESC;
        } else if (compat(t, COMPAT_ANSI_BASE)) {
            t->parse_state = TS_ESCAPE;
            t->intermediate = 0;
        }
        break;
    default:
        break;
    }
}

void destructive_backspace(Terminal *t) {
    if (t->cursor.x > 0 && !t->wrap_pending)
        t->cursor.x--;
    t->wrap_pending = false;
    if (!t->cfg.NoDBackspace) {
        repair_wide(t, t->cursor.x, t->cursor.y);
        repair_wide(t, t->cursor.x + 1, t->cursor.y);
        Line *line = screen_line(t, t->cursor.y);
        line->cells()[t->cursor.x] = make_cell(PAGE_ASCII | ' ', line_pen(t, line));
    }
    t->needs_view_reset = true;
}

void escape_state(Terminal *t, int c) {
    if (c >= 0x20 && c <= 0x2F) {
        t->intermediate = t->intermediate == 0 ? c : -1;
        return;
    }
    t->parse_state = TS_GROUND;
    escape_dispatch(t, c);
}

void csi_state(Terminal *t, int c) {
    if (c >= '0' && c <= '9') {
        if (t->nargs <= ARGS_MAX) {
            int &a = t->args[t->nargs - 1];
            a = std::min(a * 10 + (c - '0'), ARG_LIMIT);
        }
    } else if (c == ';' || c == ':') {
        if (t->nargs < ARG_LIMIT)
            t->nargs++;
        if (t->nargs <= ARGS_MAX) {
            t->args[t->nargs - 1] = 0;
            if (c == ':')
                t->arg_colon |= 1u << (t->nargs - 1);
        }
    } else if (c < '@') {
        if (t->intermediate == 0)
            t->intermediate = c == '?' ? 1 : c;
        else
            t->intermediate = -1;
    } else {
        t->parse_state = TS_GROUND;
        csi_dispatch(t, c);
    }
}

// Steps after the byte was taken from the queue (and given to the log and
// the printer): translation, controls, the current state.
void interp_char(Terminal *t, int c) {
    if (t->parse_state == TS_GROUND) {
        c = translate(t, c);
        if (c < 0)
            return;
    }
    if ((c == 0x07 || c == 0x1B) && (t->parse_state == TS_OSC || t->parse_state == TS_OSC_WORDSET)) {
        // ESC ] 104 BEL: the command ends before any text.
        osc_end_early(t, c);
        goto done;
    }
    if (c >= 0x80 && c <= 0x9F && t->parse_state <= TS_OSC_WORDSET && !t->in_vt52 &&
        compat(t, COMPAT_VT220)) {
        t->parse_state = TS_ESCAPE;
        t->intermediate = 0;
        c -= 0x40;
    } else if (c == 0x7F && t->parse_state <= TS_OSC_WORDSET && compat(t, COMPAT_OTHER)) {
        destructive_backspace(t);
        goto done;
    } else if (c < 0x20 && t->parse_state <= TS_OSC_WORDSET) {
        c0_control(t, c);
        goto done;
    }
    switch (t->parse_state) {
    case TS_GROUND:
        print_char(t, uint32_t(c));
        break;
    case TS_ESCAPE:
        escape_state(t, c);
        break;
    case TS_CSI:
        csi_state(t, c);
        break;
    case TS_OSC:
    case TS_OSC_WORDSET:
    case TS_PALETTE:
    case TS_OSC_STRING:
    case TS_OSC_ESCAPE:
        osc_byte(t, c);
        break;
    default:
        vt52_byte(t, c);
        break;
    }
done:
    if (t->select_state) {
        Pos cur = t->cursor;
        selection_guard(t, cur, Pos{cur.y, cur.x + 1});
    }
}

void input_byte(Terminal *t, int b) {
    // In printer-controller mode the printer takes the byte alone.
    if (t->print.on && print_session_byte(&t->print, uint8_t(b)))
        return;
    interp_char(t, b);
    while (t->pushback >= 0) {
        int c = t->pushback;
        t->pushback = -1;
        interp_char(t, c);
    }
}

// Runs of plain printable bytes in the ground state are written a line at
// a time: the cells between the ends of a run are overwritten anyway, so
// the per-character repairs of split wide characters are needed only at
// the ends.
bool fast_path_ok(const Terminal *t) {
    if (t->parse_state != TS_GROUND || t->pushback >= 0 || t->print.on || t->in_vt52 ||
        t->insert_mode || t->sco_charset || t->utf8_remaining || (t->wrap_pending && !t->autowrap))
        return false;
    if (t->log && t->cfg.LogType == LGTYP_ASCII)
        return false;
    if (t->utf8_mode || t->ucs->line_code_page == CP_UTF8)
        return true;
    uint32_t page = t->g_sets[t->shift_state];
    return page == PAGE_ASCII || page == PAGE_LINEDRAW || page == PAGE_UK;
}

// A whole control sequence ESC [ ... final made only of printable bytes,
// handled exactly as the byte-by-byte states would; 0 (nothing taken)
// for anything else, which then goes the long way.
int fast_csi(Terminal *t, const uint8_t *p, int n) {
    if (n < 3 || p[1] != '[' || !compat(t, COMPAT_ANSI_BASE))
        return 0;
    if (t->select_state) {
        Pos cur = t->cursor;
        selection_guard(t, cur, Pos{cur.y, cur.x + 1});
    }
    int nargs = 1, inter = 0;
    uint32_t colon = 0;
    int args[ARGS_MAX];
    args[0] = 0;
    for (int i = 2; i < n && i < 64; i++) {
        int c = p[i];
        if (c < 0x20 || c >= 0x7F)
            return 0;
        if (c >= '0' && c <= '9') {
            if (nargs <= ARGS_MAX)
                args[nargs - 1] = std::min(args[nargs - 1] * 10 + (c - '0'), ARG_LIMIT);
        } else if (c == ';' || c == ':') {
            if (nargs < ARG_LIMIT)
                nargs++;
            if (nargs <= ARGS_MAX) {
                args[nargs - 1] = 0;
                if (c == ':')
                    colon |= 1u << (nargs - 1);
            }
        } else if (c < '@') {
            inter = inter == 0 ? (c == '?' ? 1 : c) : -1;
        } else {
            t->nargs = nargs;
            t->intermediate = inter;
            t->arg_colon = colon;
            std::memcpy(t->args, args, sizeof(int) * size_t(std::min(nargs, ARGS_MAX)));
            t->parse_state = TS_GROUND;
            csi_dispatch(t, c);
            if (t->select_state) {
                Pos cur = t->cursor;
                selection_guard(t, cur, Pos{cur.y, cur.x + 1});
            }
            return i + 1;
        }
    }
    return 0;
}

// One whole UTF-8 character of two to four bytes, decoded and shown as the
// byte-by-byte decoder would; 0 for anything else.
int fast_utf8(Terminal *t, const uint8_t *p, int n) {
    uint32_t v;
    int len;
    if (p[0] <= 0xDF) {
        if (n < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        v = uint32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        len = 2;
    } else if (p[0] <= 0xEF) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        v = uint32_t(p[0] & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        len = 3;
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF)
            v = UTF8_ERROR_CHAR;
        else if (v == 0x2028 || v == 0x2029)
            v = 0xFFFD;
        else if (v == 0xFEFF)
            return len;  // dropped
    } else if (p[0] <= 0xF4) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        v = uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
            (p[3] & 0x3F);
        len = 4;
        if (v < 0x10000 || v > 0x10FFFF)
            v = UTF8_ERROR_CHAR;
        else if (v >= 0xE0000 && v <= 0xE007F)
            return len;  // tags are dropped
    } else {
        return 0;
    }
    if (v < 0xA0)
        v = 0xFFFD;
    print_char(t, v);
    if (t->select_state) {
        Pos cur = t->cursor;
        selection_guard(t, cur, Pos{cur.y, cur.x + 1});
    }
    return len;
}

// Returns how many bytes it took: printable bytes, CR and LF.
int fast_run(Terminal *t, const uint8_t *p, int n) {
    const uint8_t *ctrl = t->ucs->table_ctrl;
    bool utf8 = t->utf8_mode || t->ucs->line_code_page == CP_UTF8;
    uint32_t page = t->g_sets[t->shift_state];
    if (utf8 && page != PAGE_LINEDRAW && page != PAGE_UK)
        page = PAGE_ASCII;
    bool uk = page == PAGE_UK;
    if (uk)
        page = PAGE_ASCII;
    // CR and LF are handled here too while they are the plain controls.
    bool plain_crlf = ctrl[0x0D] == 0x0D && ctrl[0x0A] == 0x0A;
    // Whether every byte from space to tilde is printable in this code page.
    static const uint8_t all_printable[0x5F] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool ascii_plain = std::memcmp(ctrl + 0x20, all_printable, sizeof all_printable) == 0;
    const int cols = t->columns;
    int used = 0;
    while (used < n) {
        int b = p[used];
        if (unsigned(b - 0x20) >= 0x5F || ctrl[b] != 0xFF) {
            if (b == ESC) {
                // The sequence may change anything this run relies on (even
                // the size), so the run ends after it.
                used += fast_csi(t, p + used, n - used);
                break;
            }
            if (utf8 && b >= 0xC2) {
                int k = fast_utf8(t, p + used, n - used);
                if (!k)
                    break;
                used += k;
                continue;
            }
            if (!plain_crlf || (b != '\r' && b != '\n'))
                break;
            if (b == '\n') {
                move_down_one(t);
                if (t->cfg.LFImpliesCR)
                    t->cursor.x = 0;
            } else {
                t->cursor.x = 0;
            }
            t->wrap_pending = false;
            t->paste_waiting = false;
            used++;
            if (t->select_state)
                selection_guard(t, t->cursor, Pos{t->cursor.y, t->cursor.x + 1});
            continue;
        }
        if (t->wrap_pending) {
            if (!t->autowrap)
                break;  // each further character overwrites the last column
            line_attr(screen_line(t, t->cursor.y)) |= LINE_WRAPPED;
            move_down_one(t);
            t->cursor.x = 0;
            t->wrap_pending = false;
        }
        int x = t->cursor.x, y = t->cursor.y;
        int room = cols - x;
        int limit = std::min(room, n - used);
        const uint8_t *src = p + used;
        int k = 1;
        if (ascii_plain) {
            // Eight bytes at a time while all of them are printable.
            while (k + 8 <= limit) {
                uint64_t w;
                std::memcpy(&w, src + k, 8);
                constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                uint64_t below = (w - ones * 0x20) & ~w & highs;       // a byte < 0x20
                uint64_t above = ((w + ones * (127 - 0x7E)) | w) & highs;  // a byte > 0x7E
                if (below | above)
                    break;
                k += 8;
            }
        }
        while (k < limit && unsigned(src[k] - 0x20) < 0x5F && ctrl[src[k]] == 0xFF)
            k++;
        Line *line = screen_line(t, y);
        // Wide characters cut at either end of the run lose both halves.
        int end = x + k;
        repair_wide_in(t, line, x);
        repair_wide_in(t, line, end);
        if (t->select_state)
            selection_guard(t, Pos{y, x}, Pos{y, end + 1});
        uint32_t pen = line_pen(t, line);
        uint32_t base = make_cell(page, pen);
        uint32_t *dst = line->cells() + x;
        if (uk) {
            for (int i = 0; i < k; i++)
                dst[i] = src[i] == '#' ? make_cell(PAGE_LINEDRAW | '}', pen) : (base | src[i]);
        } else {
            int i = 0;
            for (; i + 4 <= k; i += 4) {
                dst[i] = base | src[i];
                dst[i + 1] = base | src[i + 1];
                dst[i + 2] = base | src[i + 2];
                dst[i + 3] = base | src[i + 3];
            }
            for (; i < k; i++)
                dst[i] = base | src[i];
        }
        if (end >= cols) {
            t->cursor.x = cols - 1;
            t->wrap_pending = true;
        } else {
            t->cursor.x = end;
        }
        used += k;
    }
    if (used)
        t->needs_view_reset = true;
    return used;
}

void process_chunk(Terminal *t, const uint8_t *p, int n) {
    bool lograw = t->log && t->cfg.LogType == LGTYP_DEBUG;
    int i = 0;
    while (i < n) {
        if (fast_path_ok(t)) {
            int k = fast_run(t, p + i, n - i);
            if (lograw)
                for (int j = 0; j < k; j++)
                    log_byte(t->log, p[i + j], LGTYP_DEBUG);
            i += k;
            if (k > 0)
                continue;
        }
        int b = p[i++];
        if (lograw)
            log_byte(t->log, b, LGTYP_DEBUG);
        input_byte(t, b);
    }
}

}  // namespace

void move_down_one(Terminal *t) {
    if (t->cursor.y == t->bottom_margin)
        scroll_region(t, t->top_margin, t->bottom_margin, 1, true);
    else if (t->cursor.y < t->rows - 1)
        t->cursor.y++;
}

namespace {

// Interprets the queue; the caller holds in_processing.
void run_queue(Terminal *t) {
    if (t->rows <= 0)
        return;  // no screen yet: the bytes wait
    uint8_t chunk[256];
    while (bufchain_length(&t->input_queue) > 0) {
        void *data;
        int len;
        bufchain_head(&t->input_queue, &data, &len);
        int n = std::min(len, int(sizeof(chunk)));
        std::memcpy(chunk, data, size_t(n));
        bufchain_drop(&t->input_queue, n);
        process_chunk(t, chunk, n);
    }
    term_print_flush(t);
    if (t->log)
        log_flush_file(t->log);
}

}  // namespace

void terminal_process_input(Terminal *t) {
    // Output that processing causes (a reply echoed back at once) queues
    // behind what is being interpreted.
    if (t->in_processing)
        return;
    t->in_processing = true;
    run_queue(t);
    t->in_processing = false;
    term_flush_replies(t);
}

int terminal_input(Terminal *t, int is_stderr, const char *data, int len) {
    if (t->in_processing || t->rows <= 0 || bufchain_length(&t->input_queue) > 0) {
        if (len > 0)
            bufchain_append(&t->input_queue, data, len);
        if (t->in_processing)
            return 0;
    }
    t->in_processing = true;
    t->cursor_blink_phase = true;
    t->cursor_blink_time = term_now(t);
    if (t->rows > 0 && bufchain_length(&t->input_queue) == 0 && len > 0) {
        // Nothing waits before these bytes, so they need not be queued
        // first; anything arriving meanwhile queues behind them.
        process_chunk(t, reinterpret_cast<const uint8_t *>(data), len);
    }
    run_queue(t);
    t->in_processing = false;
    term_flush_replies(t);
    return 0;
}

void escape_dispatch(Terminal *t, int c) {
    int inter = t->intermediate;
    bool vt100 = compat(t, COMPAT_VT100);
    if (inter == 0) {
        switch (c) {
        case '[':
            t->parse_state = TS_CSI;
            t->nargs = 1;
            t->args[0] = 0;
            t->intermediate = 0;
            t->arg_colon = 0;
            return;
        case ']':
            if (compat(t, COMPAT_OTHER)) {
                t->parse_state = TS_OSC;
                t->args[0] = 0;
                t->osc_is_wordset = false;
            }
            return;
        case '7':
            if (vt100)
                save_cursor(t, true);
            return;
        case '8':
            if (vt100)
                save_cursor(t, false);
            break;
        case '=':
            if (vt100)
                t->keypad_app = true;
            return;
        case '>':
            if (vt100)
                t->keypad_app = false;
            return;
        case 'D':
            if (vt100) {
                move_down_one(t);
                t->wrap_pending = false;
            }
            break;
        case 'E':
            if (vt100) {
                t->cursor.x = 0;
                move_down_one(t);
                t->wrap_pending = false;
            }
            break;
        case 'M':
            if (vt100) {
                if (t->cursor.y == t->top_margin)
                    scroll_region(t, t->top_margin, t->bottom_margin, -1, false);
                else if (t->cursor.y > 0)
                    t->cursor.y--;
                t->wrap_pending = false;
            }
            break;
        case 'H':
            if (vt100)
                t->tab_stops[size_t(t->cursor.x)] = 1;
            return;
        case 'Z':
            if (vt100)
                term_reply(t, t->identity_reply);
            return;
        case 'c':
            if (vt100)
                full_reset(t);
            break;
        default:
            return;
        }
        t->needs_view_reset = true;
        return;
    }
    if (!vt100 && inter != '%' && inter != '(' && inter != ')')
        return;
    switch (inter) {
    case '#': {
        if (!vt100)
            return;
        Line *line = screen_line(t, t->cursor.y);
        uint32_t size;
        switch (c) {
        case '3': size = LINE_TOP; break;
        case '4': size = LINE_BOTTOM; break;
        case '5': size = LINE_NORMAL; break;
        case '6': size = LINE_WIDE; break;
        case '8':
            for (int y = 0; y < t->rows; y++)
                line_blank(screen_line(t, y), 'E', CellEntry{});
            t->view_top = 0;
            selection_guard(t, Pos{0, 0}, Pos{t->rows, 0});
            t->needs_view_reset = true;
            return;
        default:
            return;
        }
        line_attr(line) = (line_attr(line) & ~LINE_SIZE_MASK) | size;
        t->needs_view_reset = true;
        return;
    }
    case '(':
    case ')': {
        uint32_t page;
        if (c == '0' && vt100)
            page = PAGE_LINEDRAW;
        else if (c == 'A' && vt100)
            page = PAGE_UK;
        else if (c == 'B' && vt100)
            page = PAGE_ASCII;
        else if (c == 'U' && compat(t, COMPAT_OTHER))
            page = PAGE_SCOACS;
        else
            return;
        if (!t->cfg.NoRemoteCharset)
            t->g_sets[inter == '(' ? 0 : 1] = page;
        return;
    }
    case '%':
        if (!compat(t, COMPAT_OTHER) || t->cfg.NoRemoteCharset)
            return;
        if (c == '@')
            t->utf8_mode = false;
        else if (c == 'G' || c == '8')
            t->utf8_mode = true;
        return;
    default:
        return;
    }
}

void full_reset(Terminal *t) {
    state_reset(t);
    term_modes_changed(t);
    if (t->was_132_columns) {
        if (!t->cfg.NoRemoteResize)
            term_request_resize(t, 80, t->rows);
        t->was_132_columns = false;
    }
    t->view_top = 0;
}

void term_bell(Terminal *t) {
    uint32_t now = term_now(t);
    if (!t->bell_overloaded)
        t->bell_times.push_back(now);
    uint32_t window = uint32_t(std::max(t->cfg.BellOverloadT, 0));
    auto old = std::remove_if(t->bell_times.begin(), t->bell_times.end(),
                              [&](uint32_t tm) { return now - tm > window; });
    t->bell_times.erase(old, t->bell_times.end());
    if (t->cfg.BellOverload) {
        if (t->bell_overloaded &&
            now - t->last_bell_time >= uint32_t(std::max(t->cfg.BellOverloadS, 0)))
            t->bell_overloaded = false;
        else if (!t->bell_overloaded && int(t->bell_times.size()) >= t->cfg.BellOverloadN)
            t->bell_overloaded = true;
    }
    t->last_bell_time = now;
    if (t->bell_overloaded)
        return;
    if (t->cfg.Beep == BELL_VISUAL) {
        visual_bell_start(t);
        terminal_refresh(t);
    }
    if (t->front && t->front->bell)
        t->front->bell(t->fe, t->cfg.Beep);
}
