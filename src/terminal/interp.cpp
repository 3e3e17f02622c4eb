// The terminal's side of the parser: text in the active character set,
// the C0 controls, escape sequences and VT52's, and the input loop that
// feeds the parser. Control sequences, strings and reports live beside it.
#include <algorithm>

#include "base/bufchain.h"
#include "terminal/codepage.h"
#include "terminal/logging.h"
#include "terminal/termint.h"

namespace {

bool logging(const Terminal *t, int type) { return t->log && t->cfg.LogType == type; }

bool utf8_text(const Terminal *t) { return t->utf8_mode || t->ucs->line_code_page == CP_UTF8; }

// VT52's graphics: the characters from "_" on.
uint32_t vt52_graphic(uint32_t c) {
    static const char16_t table[32] = {
        u' ',      // _ blank
        u' ',      // ` reserved
        u'\u2588', // a solid rectangle
        u'\u215F', // b 1/
        u'\u2153', // c 3/ (nearest: one third)
        u'\u2155', // d 5/ (nearest: one fifth)
        u'\u2150', // e 7/ (nearest: one seventh)
        u'\u00B0', // f degrees
        u'\u00B1', // g plus or minus
        u'\u2192', // h right arrow
        u'\u2026', // i ellipsis
        u'\u00F7', // j divide
        u'\u2193', // k down arrow
        u'\u23BA', // l bar at scan 0
        u'\u23BA', // m bar at scan 1
        u'\u23BB', // n bar at scan 2
        u'\u23BB', // o bar at scan 3
        u'\u2500', // p bar at scan 4
        u'\u23BC', // q bar at scan 5
        u'\u23BC', // r bar at scan 6
        u'\u23BD', // s bar at scan 7
        u'\u2080', u'\u2081', u'\u2082', u'\u2083', u'\u2084', u'\u2085', u'\u2086', u'\u2087',
        u'\u2088', u'\u2089',  // t-} subscripts 0-9
        u'\u00B6', // ~ paragraph
    };
    if (c >= 0x5F && c <= 0x7E)
        return table[c - 0x5F];
    return PAGE_ASCII | c;
}

// A byte of 8-bit text (or ASCII in UTF-8) in the active character set.
uint32_t text_char(const Terminal *t, uint8_t c) {
    if (t->sco_charset && !utf8_text(t))
        return PAGE_SCOACS | (t->sco_charset == 2 ? c | 0x80u : c);
    switch (uint32_t page = t->g_sets[t->shift_state]) {
    case PAGE_UK:
        return c == '#' ? PAGE_LINEDRAW | '}' : PAGE_ASCII | c;
    case PAGE_SCOACS:
        return c >= 0x20 ? PAGE_SCOACS | c : c;
    case GSET_VT52_GRAPHICS:
        return vt52_graphic(c);
    default:
        return page | c;
    }
}

// The printable log holds what is displayed, in the session's encoding:
// UTF-8 while the terminal decodes UTF-8; otherwise the line code page's
// byte for the character, or, where it has none (line drawing in most code
// pages), the byte the remote side sent for it.
void log_printed(Terminal *t, uint32_t c) {
    uint32_t ch = cell_char(c);
    uint32_t page = ch & CELL_PAGE_MASK;
    if (!cell_is_page_char(ch) && utf8_text(t)) {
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

// The wrap before a character when one is pending: to the next line, at
// the left margin when the line ended at the right one.
void do_wrap(Terminal *t) {
    bool in_margins = t->lrmm && t->cursor.x == t->right_margin;
    line_attr(screen_line(t, t->cursor.y)) |= LINE_WRAPPED;
    move_down_one(t);
    t->cursor.x = in_margins ? t->left_margin : 0;
    t->wrap_pending = false;
}

}  // namespace

uint32_t term_text_char(const Terminal *t, uint8_t c) { return text_char(t, c); }

int text_right_edge(const Terminal *t) {
    // Text from left of the right margin wraps there (also from left of the
    // left margin, as DEC's terminals do); past it, at the screen's edge.
    if (t->lrmm && t->cursor.x <= t->right_margin)
        return t->right_margin;
    return t->columns - 1;
}

void print_char(Terminal *t, uint32_t c) {
    int width = cell_is_page_char(c) ? 1 : display_width(c);
    if (width == 0) {
        if (logging(t, LGTYP_ASCII))
            log_printed(t, c);
        add_mark(t, c);
        return;
    }
    if (t->wrap_pending && t->autowrap)
        do_wrap(t);
    if (t->insert_mode)
        shift_chars(t, 1);
    Pos cur = t->cursor;
    selection_guard(t, cur, Pos{cur.y, cur.x + 1});
    if (logging(t, LGTYP_ASCII))
        log_printed(t, c);
    if (width != 1 && width != 2)
        return;
    int right = text_right_edge(t);
    int start = right == t->right_margin && t->lrmm ? t->left_margin : 0;
    if (width == 2 && right - start < 1)
        return;  // a double-width character cannot be shown at all
    t->last_char = c;
    Line *line = screen_line(t, t->cursor.y);
    repair_wide_in(t, line, t->cursor.x);
    repair_wide_in(t, line, t->cursor.x + width);
    if (width == 2 && t->cursor.x == right) {
        line->cells()[t->cursor.x] = make_cell(PAGE_ASCII | ' ', line_pen(t, line));
        line_attr(line) |= LINE_WRAPPED | LINE_WRAPPED_WIDE;
        bool in_margins = t->lrmm && right == t->right_margin;
        move_down_one(t);
        t->cursor.x = in_margins ? t->left_margin : 0;
        t->wrap_pending = false;
        line = screen_line(t, t->cursor.y);
        repair_wide_in(t, line, t->cursor.x);
        repair_wide_in(t, line, t->cursor.x + 2);
    }
    uint32_t pen = line_pen(t, line);
    uint32_t *cells = line->cells();
    cells[t->cursor.x] = make_cell(c, pen);
    if (width == 2) {
        cells[t->cursor.x + 1] = make_cell(WIDE_TAIL, pen);
        t->cursor.x++;
    }
    if (t->cursor.x >= right) {
        if (t->in_vt52 && t->autowrap) {
            do_wrap(t);
        } else {
            t->cursor.x = right;
            t->wrap_pending = true;
        }
    } else {
        t->cursor.x++;
    }
    t->needs_view_reset = true;
}

namespace {

// Bytes of text written a line at a time: the cells between the ends of a
// run are overwritten anyway, so the repairs of split wide characters are
// needed only at the ends.
void print_bytes(Terminal *t, const uint8_t *p, size_t n) {
    uint32_t page = t->g_sets[t->shift_state];
    bool quick = !t->insert_mode && !t->in_vt52 && !logging(t, LGTYP_ASCII) &&
                 !(t->sco_charset && !utf8_text(t)) &&
                 (page == PAGE_ASCII || page == PAGE_LINEDRAW || page == PAGE_UK);
    if (!quick) {
        for (size_t i = 0; i < n; i++)
            print_char(t, text_char(t, p[i]));
        return;
    }
    bool uk = page == PAGE_UK;
    if (uk)
        page = PAGE_ASCII;
    size_t used = 0;
    while (used < n) {
        if (t->wrap_pending) {
            if (!t->autowrap) {
                // Each further character overwrites the last column.
                print_char(t, text_char(t, p[used++]));
                continue;
            }
            do_wrap(t);
        }
        int x = t->cursor.x, y = t->cursor.y;
        int right = text_right_edge(t);
        int room = right - x + 1;
        int k = int(std::min<size_t>(size_t(room), n - used));
        const uint8_t *src = p + used;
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
        t->last_char = cell_char(dst[k - 1]);
        if (end > right) {
            t->cursor.x = right;
            t->wrap_pending = true;
        } else {
            t->cursor.x = end;
        }
        used += size_t(k);
    }
    t->needs_view_reset = true;
}

// UTF-8 text of ASCII bytes (below 0x80, in the active character set) and
// decoded characters: like print_bytes, a line at a time with the repairs
// of split wide characters at the ends only. What is not one or two cells
// wide, a wide character at the right edge, and every mode print_bytes
// leaves to print_char go one at a time through it.
void print_chars(Terminal *t, const uint32_t *c, size_t n) {
    uint32_t page = t->g_sets[t->shift_state];
    bool quick = !t->insert_mode && !t->in_vt52 && !logging(t, LGTYP_ASCII) &&
                 (page == PAGE_ASCII || page == PAGE_LINEDRAW || page == PAGE_UK);
    auto one = [t](uint32_t ch) { print_char(t, ch < 0x80 ? text_char(t, uint8_t(ch)) : ch); };
    if (!quick) {
        for (size_t i = 0; i < n; i++)
            one(c[i]);
        return;
    }
    bool uk = page == PAGE_UK;
    if (uk)
        page = PAGE_ASCII;
    const int8_t *widths = display_width_table();
    size_t i = 0;
    while (i < n) {
        if (t->wrap_pending) {
            // Without autowrap each further character overwrites the last
            // column; a mark joins the character before the wrap.
            if (!t->autowrap || c[i] >= 0x80) {
                one(c[i++]);
                continue;
            }
            do_wrap(t);
        }
        int x = t->cursor.x, y = t->cursor.y;
        int right = text_right_edge(t);
        Line *line = screen_line(t, y);
        repair_wide_in(t, line, x);
        uint32_t pen = line_pen(t, line);
        uint32_t base = make_cell(page, pen);
        uint32_t *cells = line->cells();
        uint32_t pen_bits = make_cell(0, pen);
        int start = x;
        uint32_t last = 0;
        uint32_t over = 0;  // what the last cell written held
        bool odd = false;  // stopped at a character written the long way
        while (i < n && x <= right) {
            uint32_t ch = c[i];
            // ASCII in the character set's page, the rest as it is; the
            // table gives printable ASCII one column.
            int w = ch < 0x10000 ? widths[ch] : display_width(ch);
            uint32_t cell = ch | (ch < 0x80 ? base : pen_bits);
            if (uk && ch == '#')
                cell = make_cell(PAGE_LINEDRAW | '}', pen);
            if (w == 1) {
                over = cells[x];
                cells[x++] = cell;
            } else if (w == 2 && x < right) {
                over = cells[x + 1];
                cells[x] = cell;
                cells[x + 1] = make_cell(WIDE_TAIL, pen);
                x += 2;
            } else {
                odd = true;  // a wide character at the edge, a mark, a control
                break;
            }
            last = cell;
            i++;
        }
        if (x > start) {
            t->last_char = cell_char(last);
            if (x < t->columns && cell_char(cells[x]) == WIDE_TAIL) {
                // The run overwrote the head of a wide character: its tail
                // becomes a space in the head's colours, as a repair before
                // the writing would have made it.
                CellEntry e = cell_entry(line, over);
                e.marks = CellMarks{};
                cells[x] = make_cell(PAGE_ASCII | ' ', line_intern(line, e));
            } else {
                repair_wide_in(t, line, x);
            }
            if (t->select_state)
                selection_guard(t, Pos{y, start}, Pos{y, x + 1});
            if (x > right) {
                t->cursor.x = right;
                t->wrap_pending = true;
            } else {
                t->cursor.x = x;
            }
        }
        if (odd)
            one(c[i++]);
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

void line_feed(Terminal *t) {
    move_down_one(t);
    if (t->cfg.LFImpliesCR)
        t->cursor.x = t->lrmm && t->cursor.x >= t->left_margin ? t->left_margin : 0;
    t->wrap_pending = false;
    paste_release_hold(t);
    if (logging(t, LGTYP_ASCII))
        log_byte(t->log, '\n', LGTYP_ASCII);
    t->needs_view_reset = true;
}

void backspace(Terminal *t) {
    // With a wrap pending the cursor stands past the last column, so one
    // step back reaches the column before it (as vttest's autowrap screen
    // and the DEC terminals have it).
    int left = t->lrmm && t->cursor.x >= t->left_margin ? t->left_margin : 0;
    if (t->cursor.x > left) {
        t->wrap_pending = false;
        t->cursor.x--;
    } else if (t->autowrap && t->reverse_wrap && !t->wrap_pending) {
        int top = t->cursor.y >= t->top_margin && t->cursor.y <= t->bottom_margin ? t->top_margin : 0;
        int right = t->lrmm && left == t->left_margin ? t->right_margin : t->columns - 1;
        if (t->cursor.y > top)
            t->cursor = Pos{t->cursor.y - 1, right};
        else if (t->reverse_wrap_ext)
            t->cursor = Pos{top == t->top_margin ? t->bottom_margin : t->rows - 1, right};
    }
    t->wrap_pending = false;
    t->needs_view_reset = true;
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
        backspace(t);
        break;
    case 0x09:
        tab_forward(t, 1);
        break;
    case 0x0B:
        if (compat(t, COMPAT_VT100))
            line_feed(t);
        break;
    case 0x0A:
        line_feed(t);
        break;
    case 0x0C:
        if (compat(t, COMPAT_SCOANSI)) {
            move_cursor(t, 0, 0, 0);
            erase_area(t, false, true, true);
            t->view_top = 0;
            t->wrap_pending = false;
            t->needs_view_reset = true;
        } else if (compat(t, COMPAT_VT100)) {
            line_feed(t);
        }
        break;
    case 0x0D:
        t->cursor.x = t->lrmm && t->cursor.x >= t->left_margin ? t->left_margin : 0;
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
    default:
        break;
    }
}

// What the parser finds, carried out on the terminal.
struct Dispatch {
    Terminal *t;

    void guard() {
        if (t->select_state) {
            Pos cur = t->cursor;
            selection_guard(t, cur, Pos{cur.y, cur.x + 1});
        }
    }
    void text(const uint8_t *p, size_t n) {
        print_bytes(t, p, n);
        guard();
    }
    void chars(const uint32_t *c, size_t n) {
        print_chars(t, c, n);
        guard();
    }
    void character(uint32_t c) {
        print_char(t, c);
        guard();
    }
    void malformed() { character(UTF8_ERROR_CHAR); }
    void control(int c) {
        // Line ends are most of the controls: they take the short way
        // unless a log or the left and right margins need the long one.
        if ((c == '\r' || c == '\n') && !t->log && !t->lrmm) {
            if (c == '\n') {
                if (t->cursor.y == t->bottom_margin)
                    scroll_region(t, t->top_margin, t->bottom_margin, 1, true);
                else if (t->cursor.y < t->rows - 1)
                    t->cursor.y++;
                if (t->cfg.LFImpliesCR)
                    t->cursor.x = 0;
            } else {
                t->cursor.x = 0;
            }
            t->wrap_pending = false;
            t->paste_waiting = false;
            t->needs_view_reset = true;
        } else {
            c0_control(t, c);
        }
        guard();
    }
    void esc(const VtSeq &s, int final) {
        escape_dispatch(t, s, final);
        after_sequence();
    }
    void csi(const VtSeq &s, int final) {
        csi_dispatch(t, s, final);
        // Cursor addressing and rendition are most of the sequences: only
        // rendition can change how text is read (the SCO character sets).
        if (s.prefix == 0 && s.n_inter == 0 && (final == 'H' || final == 'm')) {
            if (final == 'm')
                t->parser.mode.sco = t->sco_charset != 0 && !t->parser.mode.utf8;
            guard();
            return;
        }
        after_sequence();
    }
    void osc(const VtOsc &o) {
        osc_dispatch(t, o);
        after_sequence();
    }
    void dcs(const VtSeq &s, int final, std::string_view data) {
        dcs_dispatch(t, s, final, data);
        after_sequence();
    }
    void vt52(int final, int a, int b) {
        vt52_dispatch(t, final, a, b);
        after_sequence();
    }
    void after_sequence() {
        term_parser_mode(t);
        // Printing takes the bytes from here on, one at a time.
        if (t->print.on)
            t->parser.halt = true;
        guard();
    }
};

// Whether every byte from space to tilde is printable in the tables (the
// tables may change between calls, so this is asked each time).
bool ascii_plain(const Terminal *t) {
    static const uint8_t all_printable[0x5F] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(t->ucs->table_ctrl + 0x20, all_printable, sizeof all_printable) == 0;
}

void process_chunk(Terminal *t, const uint8_t *p, size_t n) {
    bool lograw = t->log && t->cfg.LogType == LGTYP_DEBUG;
    t->parser.mode.ascii_plain = ascii_plain(t);
    Dispatch d{t};
    size_t i = 0;
    while (i < n) {
        size_t k;
        if (t->print.on) {
            // In printer-controller mode the printer takes the byte alone.
            k = 1;
            if (!print_session_byte(&t->print, p[i]))
                t->parser.feed(p + i, 1, d);
        } else {
            k = t->parser.feed(p + i, n - i, d);
        }
        if (lograw)
            for (size_t j = 0; j < k; j++)
                log_byte(t->log, p[i + j], LGTYP_DEBUG);
        i += k;
    }
}

}  // namespace

void term_parser_mode(Terminal *t) {
    VtMode &m = t->parser.mode;
    m.utf8 = utf8_text(t);
    m.c1 = compat(t, COMPAT_VT220);
    m.vt52 = t->in_vt52;
    m.sco = t->sco_charset != 0 && !m.utf8;
    m.esc = compat(t, COMPAT_ANSI_BASE);
    m.osc = compat(t, COMPAT_OTHER);
    m.strings = compat(t, COMPAT_VT220 | COMPAT_OTHER);
    m.ctrl = t->ucs->table_ctrl;
}

void move_down_one(Terminal *t) {
    if (t->cursor.y == t->bottom_margin) {
        if (!t->lrmm || (t->cursor.x >= t->left_margin && t->cursor.x <= t->right_margin))
            scroll_margins(t, t->top_margin, t->bottom_margin, 1, true);
    } else if (t->cursor.y < t->rows - 1) {
        t->cursor.y++;
    }
}

void move_up_one(Terminal *t) {
    if (t->cursor.y == t->top_margin) {
        if (!t->lrmm || (t->cursor.x >= t->left_margin && t->cursor.x <= t->right_margin))
            scroll_margins(t, t->top_margin, t->bottom_margin, -1, false);
    } else if (t->cursor.y > 0) {
        t->cursor.y--;
    }
}

void tab_forward(Terminal *t, int n) {
    Pos old = t->cursor;
    uint32_t size = line_attr(screen_line(t, t->cursor.y)) & LINE_SIZE_MASK;
    int last = text_right_edge(t);
    int limit = size != LINE_NORMAL ? t->columns / 2 - 1 : last;
    int x = t->cursor.x;
    for (int i = 0; i < n && x < last; i++) {
        do {
            x++;
        } while (x < last && !t->tab_stops[size_t(x)]);
    }
    if (x > limit)
        x = std::max(limit, old.x);
    t->cursor.x = std::min(x, last);
    selection_guard(t, old, t->cursor);
    t->needs_view_reset = true;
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
        process_chunk(t, chunk, size_t(n));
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
    term_parser_mode(t);
    run_queue(t);
    t->in_processing = false;
    term_flush_replies(t);
}

int terminal_input(Terminal *t, int is_stderr, const char *data, int len) {
    (void)is_stderr;
    if (t->in_processing || t->rows <= 0 || bufchain_length(&t->input_queue) > 0) {
        if (len > 0)
            bufchain_append(&t->input_queue, data, len);
        if (t->in_processing)
            return 0;
    }
    t->in_processing = true;
    t->cursor_blink_phase = true;
    t->cursor_blink_time = term_now(t);
    term_parser_mode(t);
    if (t->rows > 0 && bufchain_length(&t->input_queue) == 0 && len > 0) {
        // Nothing waits before these bytes, so they need not be queued
        // first; anything arriving meanwhile queues behind them.
        process_chunk(t, reinterpret_cast<const uint8_t *>(data), size_t(len));
    }
    run_queue(t);
    t->in_processing = false;
    term_flush_replies(t);
    return 0;
}

void escape_dispatch(Terminal *t, const VtSeq &s, int c) {
    bool vt100 = compat(t, COMPAT_VT100);
    if (s.n_inter == 0) {
        switch (c) {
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
                t->cursor.x = t->lrmm && t->cursor.x >= t->left_margin ? t->left_margin : 0;
                move_down_one(t);
                t->wrap_pending = false;
            }
            break;
        case 'M':
            if (vt100) {
                move_up_one(t);
                t->wrap_pending = false;
            }
            break;
        case '6':
            if (term_level(t) >= 4)
                back_index(t);
            break;
        case '9':
            if (term_level(t) >= 4)
                forward_index(t);
            break;
        case 'H':
            if (vt100)
                t->tab_stops[size_t(t->cursor.x)] = 1;
            return;
        case 'Z':
            if (vt100)
                report_device_attributes(t, 1);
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
    int inter = s.n_inter == 1 ? s.inter[0] : -1;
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

void vt52_dispatch(Terminal *t, int c, int a, int b) {
    t->needs_view_reset = true;
    int x = t->cursor.x, y = t->cursor.y;
    switch (c) {
    case 'Y':
        move_cursor(t, b - 32, a - 32, 0);
        break;
    case 'b':
        t->current_attr.fg = colour_ansi(a & 7);
        if ((a & 8) || t->vt52_bright)
            t->current_attr.flags |= ATTR_BOLD;
        else
            t->current_attr.flags &= ~ATTR_BOLD;
        if (t->bce_active)
            erase_attr_from_current(t);
        break;
    case 'c':
        t->current_attr.bg = colour_ansi(a & 7);
        if (a & 8)
            t->current_attr.flags |= ATTR_BLINK;
        else
            t->current_attr.flags &= ~ATTR_BLINK;
        if (t->bce_active)
            erase_attr_from_current(t);
        break;
    case '<':
        t->in_vt52 = false;
        t->text_blinks = t->cfg.BlinkText != 0;
        break;
    case '=':
        t->keypad_app = true;
        break;
    case '>':
        t->keypad_app = false;
        break;
    case 'A':
        move_cursor(t, x, y - 1, 1);
        break;
    case 'B':
        move_cursor(t, x, y + 1, 1);
        break;
    case 'C':
        move_cursor(t, x + 1, y, 1);
        break;
    case 'D':
        move_cursor(t, x - 1, y, 1);
        break;
    case 'E':
        move_cursor(t, 0, 0, 0);
        erase_area(t, false, true, true);
        t->view_top = 0;
        break;
    case 'F':
        // VT52's own graphics, not the VT100 line-drawing set.
        t->shift_state = 0;
        t->g_sets[0] = GSET_VT52_GRAPHICS;
        break;
    case 'G':
        t->shift_state = 0;
        t->g_sets[0] = PAGE_ASCII;
        break;
    case 'H':
        move_cursor(t, 0, 0, 0);
        break;
    case 'I':
        if (y == 0)
            scroll_region(t, 0, t->rows - 1, -1, false);
        else
            t->cursor.y--;
        t->wrap_pending = false;
        break;
    case 'J':
        erase_area(t, false, false, true);
        t->view_top = 0;
        break;
    case 'K':
        erase_area(t, true, false, true);
        break;
    case 'L':
        if (y <= t->bottom_margin)
            scroll_region(t, y, t->bottom_margin, -1, false);
        break;
    case 'M':
        scroll_region(t, y, t->bottom_margin, 1, true);
        break;
    case 'R':
        t->vt52_bright = false;
        t->current_attr = CellAttr{};
        if (t->bce_active)
            t->erase_attr = CellAttr{};
        break;
    case 'S':
        attr_set_underline(t->current_attr, Underline::Single);
        break;
    case 'W':
        attr_set_underline(t->current_attr, Underline::None);
        break;
    case 'T':
        t->current_attr.flags &= ~ATTR_BOLD;
        t->vt52_bright = false;
        break;
    case 'U':
        t->current_attr.flags |= ATTR_BOLD;
        t->vt52_bright = true;
        break;
    case 'Z':
        term_reply(t, "\033/Z");
        break;
    case 'd':
        erase_area(t, false, true, false);
        t->view_top = 0;
        break;
    case 'e':
        t->cursor_visible = true;
        break;
    case 'f':
        t->cursor_visible = false;
        break;
    case 'l':
        erase_area(t, true, true, true);
        t->cursor.x = 0;
        t->wrap_pending = false;
        break;
    case 'o':
        erase_area(t, true, true, false);
        break;
    case 'p':
        t->current_attr.flags |= ATTR_REVERSE;
        break;
    case 'q':
        t->current_attr.flags &= ~ATTR_REVERSE;
        break;
    case 'v':
        t->autowrap = true;
        break;
    case 'w':
        t->autowrap = false;
        break;
    default:
        break;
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
