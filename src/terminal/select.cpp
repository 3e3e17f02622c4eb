// Mouse handling (selection and reports to the remote side), copying to
// the clipboard with word classes and joined wrapped lines, and paste.
#include <algorithm>
#include <cstdio>

#include "terminal/codepage.h"
#include "terminal/termint.h"

namespace {

// Columns run from 0 to t->columns inclusive, the last being a stop just past the final cell, so
// an exclusive end can sit at the end of a row. With 80 columns, {3,79} goes to {3,80} and then to
// {4,0}.
Pos incpos(const Terminal *t, Pos p) {
    if (p.x == t->columns)
        return Pos{p.y + 1, 0};
    return Pos{p.y, p.x + 1};
}

// Exact reverse of incpos, through the same extra stop: {4,0} goes back to {3,80}, not to {3,79}.
// Callers that need a real cell must clamp the column, as the word case of unit_edge does.
Pos decpos(const Terminal *t, Pos p) {
    if (p.x == 0)
        return Pos{p.y - 1, t->columns};
    return Pos{p.y, p.x - 1};
}

// Blank means a plain space or a page-coded cell whose low byte is 0x20, whatever its page.
// Attributes play no part, so coloured blanks are trimmed like plain ones.
bool is_space_cell(uint32_t cell) {
    uint32_t ch = cell_char(cell);
    return ch == ' ' || (cell_is_page_char(ch) && (ch & 0xFF) == ' ');
}

uint32_t lattr_of(Terminal *t, const Line *line) { return line_attr_at(line, t->columns); }

// The last usable column of a line in word moves: a wrapped line whose
// last cell only holds the filler of a wide character stops before it.
int last_word_column(Terminal *t, const Line *line) {
    uint32_t a = lattr_of(t, line);
    if ((a & LINE_WRAPPED) && (a & LINE_WRAPPED_WIDE))
        return t->columns - 2;
    return t->columns - 1;
}

// The right half of a wide character takes the class of its left half; otherwise a word move would
// stop in the middle of such a character.
int class_at(Terminal *t, Pos p) {
    const Line *line = any_line(t, p.y);
    int x = p.x;
    if (x > 0 && cell_char(line_cell(line, x)) == WIDE_TAIL)
        x--;
    return cell_word_class(t, cell_char(line_cell(line, x)));
}

// Moves a cell position to the edge of its unit: 0 is the cell itself, 1 the word, anything else
// the whole row. The result is an inclusive cell in the forward direction; widen turns it back
// into an exclusive end.
Pos unit_edge(Terminal *t, Pos p, bool forward) {
    int top = -sb_count(t);
    const Line *line = any_line(t, p.y);
    switch (t->select_unit) {
    case 0: {
        // On a wrapped row the trailing blanks are part of the running text, so the position stays
        // where it is.
        if (lattr_of(t, line) & LINE_WRAPPED)
            break;
        int ts = t->columns;
        while (ts > 0 && is_space_cell(line_cell(line, ts - 1)))
            ts--;
        // The blank tail of a row is taken whole or not at all. With five cells of text in 80
        // columns, column 10 becomes 79 forward and 5 backward; copy_region then sees an end
        // beyond the text and adds the line break.
        if (p.x >= ts)
            p.x = forward ? t->columns - 1 : ts;
        break;
    }
    case 1: {
        if (p.x >= t->columns)
            p.x = t->columns - 1;
        int cls = class_at(t, p);
        // Steps one cell at a time and commits the step to p only when the class still matches, so
        // p ends on the last cell of the word.
        for (;;) {
            Pos q = p;
            const Line *l = any_line(t, q.y);
            if (forward) {
                // At the last usable column a word goes on into the next row only if this row
                // wraps, and not below the screen.
                if (q.x < last_word_column(t, l)) {
                    q.x++;
                } else if ((lattr_of(t, l) & LINE_WRAPPED) && q.y + 1 < t->rows) {
                    q = Pos{q.y + 1, 0};
                } else {
                    break;
                }
            } else {
                if (q.x > 0) {
                    q.x--;
                } else if (q.y - 1 >= top) {
                    // Going back, the wrap flag to test is that of the row above, since a row's
                    // flag says that it continues into the next one.
                    const Line *prev = any_line(t, q.y - 1);
                    if (!(lattr_of(t, prev) & LINE_WRAPPED))
                        break;
                    q = Pos{q.y - 1, last_word_column(t, prev)};
                } else {
                    break;
                }
            }
            if (class_at(t, q) != cls)
                break;
            p = q;
        }
        break;
    }
    default:
        // A whole-row unit covers one screen row; wrapped neighbours are not joined to it.
        p.x = forward ? t->columns - 1 : 0;
        break;
    }
    return p;
}

// Grows a freshly set selection to its units. Rectangles keep their exact corners.
void widen(Terminal *t) {
    if (t->select_kind != 0)
        return;
    t->select_start = unit_edge(t, t->select_start, false);
    // select_end is exclusive, so it is stepped back to the last selected cell before the edge is
    // sought, then forward again. Without the step back, a word selection would test the cell
    // after the word.
    t->select_end = incpos(t, unit_edge(t, decpos(t, t->select_end), true));
}

// The text of cell x: its character as UTF-16, then its combining marks.
void append_cell_text(Terminal *t, const Line *line, int x, int endx, std::u16string &out) {
    const UnicodeData *u = t->ucs;
    uint32_t cell = line_cell(line, x);
    uint32_t ch = cell_char(cell);
    char16_t units[2];
    if (cell_is_page_char(ch)) {
        // With RawCNP set, line-drawing cells are taken from the raw table_line entry instead of
        // going through translate_page_char.
        if ((ch & CELL_PAGE_MASK) == PAGE_LINEDRAW && t->cfg.RawCNP)
            ch = u->table_line[ch & 0xFF];
        else
            ch = translate_page_char(t, ch);
        if ((ch & CELL_PAGE_MASK) == PAGE_OEM)
            ch = u->table_oem[ch & 0xFF];
        else if ((ch & CELL_PAGE_MASK) == PAGE_ANSI)
            ch = u->table_font[ch & 0xFF];
        // The tables may still give a font byte instead of a Unicode character; printable ones are
        // converted here through the code page of their font.
        if (cell_is_font_byte(ch)) {
            uint8_t b = uint8_t(ch);
            if (b > 0x1F && b != 0x7F) {
                int cp = (ch & CELL_PAGE_MASK) == PAGE_OEM ? cp_oem() : u->font_code_page;
                char bytes[2] = {char(b), 0};
                int nb = 1;
                if (x + 1 < endx && cp_is_lead_byte(cp, b)) {
                    bytes[1] = char(line_cell(line, x + 1) & 0xFF);
                    nb = 2;
                }
                char16_t w[4];
                int n = cp_to_wide(cp, 0, bytes, nb, w, 4);
                if (n > 0)
                    out.append(w, size_t(n));
                else
                    out += char16_t(ch);
                // Zero marks the character as already written, so that the code below adds just
                // the combining marks.
                ch = 0;
            }
        }
    }
    if (ch)
        out.append(units, size_t(utf16_encode(ch, units)));
    // Marks fill the array from the front; the first zero ends them unless all MARKS_MAX places
    // are used.
    const CellMarks &marks = cell_entry(line, cell).marks;
    for (int i = 0; i < MARKS_MAX && marks.m[i]; i++)
        out.append(units, size_t(utf16_encode(marks.m[i], units)));
}

// Walks the half-open range from start to end row by row, collecting text and attribute runs. For
// a rectangle, end.x is exclusive but end.y is the last row included, and each row begins again at
// start.x.
void copy_region(Terminal *t, Pos start, Pos end, bool rect, bool must_deselect) {
    std::u16string out;
    out.reserve(5120);
    // The attribute of the text, in runs.
    std::vector<TermClipRun> runs;
    Pos pos = start;
    while (pos < end) {
        const Line *line = any_line(t, pos.y);
        uint32_t a = lattr_of(t, line);
        Pos nl{pos.y, t->columns};
        bool add_nl = false;
        // The filler cell left when a wide character did not fit at the end of the row is not
        // text, so it is left out.
        if ((a & LINE_WRAPPED) && (a & LINE_WRAPPED_WIDE))
            nl.x--;
        if (!(a & LINE_WRAPPED)) {
            while (nl.x > 0 && is_space_cell(line_cell(line, nl.x - 1)))
                nl.x--;
            // A break is added only when the selection goes beyond the row's text. With "ls" on
            // row 3, an end of {4,5} lies after {3,2} and gives CR LF, while an end of {3,2} gives
            // none.
            if (nl < end)
                add_nl = true;
        }
        if (rect) {
            nl.x = std::min(nl.x, end.x);
            // Rectangle rows are separate lines even where the text wraps; the last row gets no
            // break.
            add_nl = pos.y < end.y;
        }
        int stop = nl.x;
        if (pos.y == end.y)
            stop = std::min(stop, end.x);
        for (int x = pos.x; x < stop; x++) {
            uint32_t cell = line_cell(line, x);
            if (cell_char(cell) == WIDE_TAIL)
                continue;
            const CellAttr &attr = cell_entry(line, cell).attr;
            if (runs.empty() || !(runs.back().attr == attr)) {
                // A run that has produced no text yet is reused, so no two runs start at the same
                // offset. Offsets count UTF-16 units, not cells.
                if (!runs.empty() && runs.back().start == int(out.size()))
                    runs.back().attr = attr;
                else
                    runs.push_back(TermClipRun{int(out.size()), attr});
            }
            append_cell_text(t, line, x, stop, out);
        }
        if (add_nl)
            out += u"\r\n";
        pos = Pos{pos.y + 1, rect ? start.x : 0};
    }
    // The terminating zero is part of the text and is counted in the length handed to
    // write_clipboard.
    out += char16_t(0);
    if (t->front && t->front->write_clipboard)
        t->front->write_clipboard(t->fe, out.data(), int(out.size()), runs.data(), int(runs.size()),
                                  must_deselect ? 1 : 0);
}

// Shift takes the mouse back for local selection only when MouseOverride is set.
bool reporting(const Terminal *t, int shift) {
    return t->mouse_reporting && !t->cfg.NoMouseReporting && !(t->cfg.MouseOverride && shift);
}

// A mouse event as the remote side asked to hear of it: bytes (coordinates
// plus 33, so at most 222 columns), SGR (1006) or urxvt (1015) decimals
// without that limit. X10 (9) hears only presses.
void send_mouse_report(Terminal *t, int raw, int action, int x, int y, int shift, int ctrl, int alt) {
    int code;
    switch (raw) {
    case MBT_LEFT: code = 0; break;
    case MBT_MIDDLE: code = 1; break;
    case MBT_RIGHT: code = 2; break;
    case MBT_WHEEL_UP: code = 64; break;
    case MBT_WHEEL_DOWN: code = 65; break;
    default: return;
    }
    bool wheel = raw == MBT_WHEEL_UP || raw == MBT_WHEEL_DOWN;
    bool release = false;
    switch (action) {
    case MA_DRAG:
        // Motion is reported in mode 2 alone, and wheel buttons have no motion.
        if (t->mouse_reporting != 2 || wheel)
            return;
        code += 32;
        break;
    case MA_RELEASE:
        if (wheel)
            return;  // the wheel has no release
        // Cleared before the X10 return, because X10 sends no release yet the next press of the
        // same button must still count as new.
        t->mouse_button_down = 0;
        if (t->mouse_reporting == 9)
            return;
        release = true;
        break;
    case MA_CLICK:
    case MA_2CLK:
    case MA_3CLK:
        if (!wheel) {
            // A button already held is not reported as pressed again until its release has cleared
            // the field.
            if (t->mouse_button_down == raw)
                return;
            t->mouse_button_down = raw;
        }
        break;
    default:
        return;
    }
    // Modifiers are added as bits, except in X10. Dragging the left button with ctrl gives 0 + 32
    // + 16 = 48, which SGR sends for cell x=4, y=2 as ESC[<48;5;3M.
    if (t->mouse_reporting != 9) {
        if (shift)
            code += 4;
        if (alt)
            code += 8;
        if (ctrl)
            code += 16;
    }
    char buf[48];
    switch (t->mouse_encoding) {
    case MouseEncoding::Sgr:
        // The release names its button.
        std::snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, x + 1, y + 1, release ? 'm' : 'M');
        break;
    case MouseEncoding::Urxvt:
        // The low two bits set to 3 stand for a release without naming the button, and modifiers
        // survive. Right button with ctrl: 18 becomes 19, sent as 51.
        std::snprintf(buf, sizeof buf, "\033[%d;%d;%dM", (release ? (code & ~3) | 3 : code) + 32, x + 1,
                      y + 1);
        break;
    case MouseEncoding::Bytes: {
        int b = (release ? (code & ~3) | 3 : code) + 32;
        // Coordinates are one byte each: far columns stay at the last value
        // a byte can carry instead of wrapping into control characters.
        char raw6[6] = {'\033', '[', 'M', char(b), char(std::min(x + 33, 255)), char(std::min(y + 33, 255))};
        // The length is given explicitly, since these are six raw bytes without a terminating
        // zero.
        t->output->reply(std::string_view(raw6, 6));
        return;
    }
    }
    t->output->reply(buf);
}

// Pasted text within the brackets of mode 2004: its own end bracket would
// end the paste early and let the rest run as typed commands.
std::u16string without_bracket_end(std::u16string text) {
    static const std::u16string end = u"\x1b[201~";
    // Each search starts from the beginning, because removing one marker can join its neighbours
    // into another: ESC[20, then a whole marker, then 1~ leaves a new marker behind.
    for (size_t at; (at = text.find(end)) != std::u16string::npos;)
        text.erase(at, end.size());
    return text;
}

// True only if something other than CR or LF follows the first line ending: "ls\r" is one line,
// "a\rb" is several, and so is "\rls".
bool several_lines(std::u16string_view text) {
    size_t nl = text.find_first_of(u"\r\n");
    if (nl == std::u16string_view::npos)
        return false;
    // A single line ending is still one line.
    size_t rest = text.find_first_not_of(u"\r\n", nl);
    return rest != std::u16string_view::npos;
}

}  // namespace

// Used by class_at to decide where a word ends; cells belong together when their numbers are
// equal. Page characters are first resolved through the same tables as for copying, so both see
// the same character.
int cell_word_class(Terminal *t, uint32_t ch) {
    const UnicodeData *u = t->ucs;
    if (cell_is_page_char(ch)) {
        ch = translate_page_char(t, ch);
        if ((ch & CELL_PAGE_MASK) == PAGE_OEM)
            ch = u->table_oem[ch & 0xFF];
        else if ((ch & CELL_PAGE_MASK) == PAGE_ANSI)
            ch = u->table_font[ch & 0xFF];
        if (cell_is_font_byte(ch))
            ch &= 0xFF;
    }
    // With a double-byte font on a line of the same code page there are just two classes, blank
    // and non-blank, so single bytes of a pair do not split a word.
    if (u->double_byte_font && u->font_code_page == u->line_code_page)
        return (ch & 0xFF) == ' ' ? 0 : 1;
    if (ch < 0x80)
        return t->word_class[ch];
    return unicode_word_class(ch);
}

bool terminal_mouse_reporting(Terminal *t, int shift) { return reporting(t, shift); }

// Takes cell coordinates relative to the window, which may lie outside it during a drag. raw is
// the button sent in reports, cooked the action it has for selection. select_state goes from 0
// (none) to 1 (pressed), 2 (selecting) and 3 (finished).
void terminal_mouse(Terminal *t, int raw, int cooked, int action, int x, int y, int shift,
                    int ctrl, int alt) {
    if (t->rows <= 0)
        return;
    bool report = reporting(t, shift);
    if (y < 0) {
        y = 0;
        // The view scrolls before the point is worked out below, so the drag reaches the row that
        // has come into view.
        if (action == MA_DRAG && !report)
            terminal_scroll_view(t, 0, -1);
    }
    if (y >= t->rows) {
        y = t->rows - 1;
        if (action == MA_DRAG && !report)
            terminal_scroll_view(t, 0, 1);
    }
    // Left of the first column means the end of the row above, so a drag out to the left takes in
    // that whole row and nothing of the current one.
    if (x < 0) {
        if (y > 0) {
            x = t->columns - 1;
            y--;
        } else {
            x = 0;
        }
    }
    if (x >= t->columns)
        x = t->columns - 1;
    // Rows in a selection count from the top of the live screen, scrollback being negative: with
    // view_top at -10, window row 3 is row -7. Reports further down use the window's x and y
    // instead.
    Pos point{y + t->view_top, x};
    // Rows of other than normal size show half as many cells, each twice as wide.
    if ((lattr_of(t, any_line(t, point.y)) & LINE_SIZE_MASK) != LINE_NORMAL)
        point.x /= 2;

    if (report) {
        if (t->output)
            send_mouse_report(t, raw, action, x, y, shift, ctrl, alt);
        return;
    }

    // A selection not yet begun takes the kind the alt key asks for now.
    int new_kind = ((t->cfg.RectSelect != 0) != (alt != 0)) ? 1 : 0;
    if (t->select_state == 0 || t->select_state == 1)
        t->select_kind = new_kind;

    if (cooked == MBT_SELECT && action == MA_CLICK) {
        deselect(t);
        t->select_kind = new_kind;
        // A press only sets the anchor; start and end are not set until a drag makes it a
        // selection.
        t->select_state = 1;
        t->select_anchor = point;
        t->select_unit = 0;
    } else if (cooked == MBT_SELECT && (action == MA_2CLK || action == MA_3CLK)) {
        deselect(t);
        t->select_kind = new_kind;
        t->select_unit = action == MA_2CLK ? 1 : 2;
        // Already in state 2, so a double or triple click is copied on release without any drag.
        t->select_state = 2;
        t->select_start = t->select_anchor = point;
        t->select_end = incpos(t, point);
        widen(t);
    } else if ((cooked == MBT_SELECT && action == MA_DRAG) ||
               (cooked == MBT_EXTEND && action != MA_RELEASE)) {
        // Movement within the pressed cell does not begin a selection, so an unsteady click
        // selects nothing.
        if (t->select_state == 1 && point == t->select_anchor) {
            terminal_refresh(t);
            return;
        }
        if (cooked == MBT_EXTEND && action != MA_DRAG && t->select_state == 3) {
            if (t->select_kind == 0) {
                // A row has columns + 1 positions, counting the stop past its end, so distances
                // across rows need that stride.
                long stride = t->columns + 1;
                long len = (t->select_end.y - t->select_start.y) * stride +
                           (t->select_end.x - t->select_start.x);
                long dist = (point.y - t->select_start.y) * stride + (point.x - t->select_start.x);
                // The end nearer to the click moves and the other becomes the anchor. With start
                // {2,10} and end {2,30} the length is 20: a click at column 15 has distance 5,
                // below 10, and keeps cell 29; one at column 50 keeps the start.
                if (dist < len / 2)
                    t->select_anchor = decpos(t, t->select_end);
                else
                    t->select_anchor = t->select_start;
            } else {
                // For a rectangle the nearer side is chosen for each axis separately, so any
                // corner can be pulled.
                int mid_y = (t->select_end.y - t->select_start.y) / 2;
                int mid_x = (t->select_end.x - t->select_start.x) / 2;
                t->select_anchor.y = (point.y - t->select_start.y < mid_y) ? t->select_end.y
                                                                           : t->select_start.y;
                t->select_anchor.x = (point.x - t->select_start.x < mid_x) ? t->select_end.x - 1
                                                                           : t->select_start.x;
            }
        } else if (t->select_state != 1 && t->select_state != 2) {
            // No press or selection in progress to go on from, so this point is where the new one
            // begins.
            t->select_anchor = point;
        }
        t->select_state = 2;
        if (t->select_kind == 0) {
            // The anchor cell is included in both directions, which is why the later of the two
            // cells is the one stepped on by incpos.
            if (t->select_anchor < point) {
                t->select_start = t->select_anchor;
                t->select_end = incpos(t, point);
            } else {
                t->select_start = point;
                t->select_end = incpos(t, t->select_anchor);
            }
        } else {
            t->select_start = Pos{std::min(t->select_anchor.y, point.y),
                                  std::min(t->select_anchor.x, point.x)};
            t->select_end = Pos{std::max(t->select_anchor.y, point.y),
                                std::max(t->select_anchor.x, point.x) + 1};
        }
        // Only start and end are widened. The anchor keeps its cell, so the next drag event
        // computes the units afresh and the selection can shrink again.
        widen(t);
    } else if ((cooked == MBT_SELECT || cooked == MBT_EXTEND) && action == MA_RELEASE) {
        if (t->select_state == 2) {
            copy_region(t, t->select_start, t->select_end, t->select_kind == 1, false);
            t->select_state = 3;
        } else {
            // A release without a selection drops the pending press.
            t->select_state = 0;
        }
    } else if (cooked == MBT_PASTE &&
               (action == MA_CLICK || action == MA_2CLK || action == MA_3CLK)) {
        if (t->front && t->front->request_paste)
            t->front->request_paste(t->fe);
    }
    terminal_refresh(t);
}

void terminal_clear_selection(Terminal *t) {
    deselect(t);
    terminal_refresh(t);
}

// Copies the scrollback and the screen down to its last used row, leaving the selection fields
// alone.
void terminal_copy_all(Terminal *t) {
    if (t->rows <= 0)
        return;
    int last = -1;
    CellEntry blank{t->erase_attr, {}};
    for (int i = t->rows - 1; i >= 0 && last < 0; i--) {
        const Line *line = screen_line(t, i);
        for (int x = 0; x < t->columns; x++) {
            uint32_t c = line->cells()[x];
            // Stricter than is_space_cell: a cell with another attribute or a combining mark
            // counts as used even if it holds a space.
            if (cell_char(c) != (PAGE_ASCII | ' ') || !(cell_entry(line, c) == blank)) {
                last = i;
                break;
            }
        }
    }
    // An empty screen gives the end {0,0}, which still copies all of the scrollback.
    Pos end = last >= 0 ? Pos{last, t->columns} : Pos{0, 0};
    copy_region(t, Pos{-sb_count(t), 0}, end, false, true);
}

void terminal_key_seen(Terminal *t) {
    t->bell_overloaded = false;
    t->bell_times.clear();
    if (t->cfg.ScrollOnKey) {
        t->view_top = 0;
        t->needs_view_reset = true;
    }
}

// Lets the next terminal_paste_step send its line at once instead of sitting out the wait.
void paste_release_hold(Terminal *t) { t->paste_waiting = false; }

// Also the normal end of a queued paste, called by terminal_paste_step after the last line.
// Harmless with no paste active: nothing is sent and the fields are just cleared.
void terminal_cancel_paste(Terminal *t) {
    // A paste cut short still closes its bracket.
    if (t->paste_active && t->paste_bracketed && t->output)
        t->output->reply("\033[201~");
    t->paste_bracketed = false;
    t->paste_text.clear();
    t->paste_text.shrink_to_fit();
    t->paste_active = false;
    t->paste_position = 0;
    t->paste_waiting = false;
}

bool terminal_paste_pending(Terminal *t) { return t->paste_active; }

void terminal_paste_clipboard(Terminal *t) {
    if (!t->front || !t->front->get_clipboard)
        return;
    const char16_t *text = nullptr;
    int len = 0;
    if (t->front->get_clipboard(t->fe, &text, &len) && text && len > 0) {
        std::u16string buf;
        buf.reserve(size_t(len));
        for (int i = 0; i < len; i++) {
            // CR LF becomes a single CR, the Enter key; a lone CR or LF is kept as it is.
            if (text[i] == u'\r' && i + 1 < len && text[i + 1] == u'\n') {
                buf += u'\r';
                i++;
            } else {
                buf += text[i];
            }
        }
        // buf holds its own copy by now, so the clipboard is given back before the user is asked.
        if (t->front->release_clipboard)
            t->front->release_clipboard(t->fe);
        // Text of several lines runs as several commands: asked first when
        // the PasteConfirm setting says so.
        if (t->cfg.PasteConfirm && several_lines(buf) && t->front->confirm_paste &&
            !t->front->confirm_paste(t->fe, buf.data(), int(buf.size())))
            return;
        terminal_key_seen(t);
        // Must come before paste_bracketed is set: it closes the bracket of an unfinished earlier
        // paste and clears that flag.
        terminal_cancel_paste(t);
        // The mode is noted at the start, so a bracket that was opened gets closed even if the
        // remote side changes the mode during the paste.
        t->paste_bracketed = t->bracketed_paste;
        if (t->paste_bracketed) {
            buf = without_bracket_end(std::move(buf));
            if (t->output)
                t->output->reply("\033[200~");
        }
        // Fewer than 256 units go out in one piece, with the closing bracket sent here; longer
        // text is queued for terminal_paste_step, whose end closes it.
        if (buf.size() < 256) {
            if (t->output)
                t->output->paste(buf);
            if (t->paste_bracketed && t->output)
                t->output->reply("\033[201~");
            t->paste_bracketed = false;
        } else {
            t->paste_text = std::move(buf);
            t->paste_active = true;
            t->paste_position = 0;
            t->paste_waiting = false;
        }
        return;
    }
    if (t->front->release_clipboard)
        t->front->release_clipboard(t->fe);
}

// Sends one line per call and then holds back until 450 ticks of term_now have passed or
// paste_release_hold is called. Does nothing without a queued paste, so it can be called
// repeatedly.
void terminal_paste_step(Terminal *t) {
    if (!t->paste_active)
        return;
    uint32_t now = term_now(t);
    if (t->paste_waiting && now - t->paste_time < 450)
        return;
    t->paste_waiting = false;
    size_t n = t->paste_text.size();
    size_t p = t->paste_position;
    size_t q = p;
    while (q < n && t->paste_text[q] != u'\r')
        q++;
    if (q < n)
        q++;  // the CR goes with its line
    if (t->output)
        t->output->paste(std::u16string_view(t->paste_text).substr(p, q - p));
    t->paste_position = q;
    t->paste_time = now;
    // More text remains, so the hold starts; text without any CR goes out whole in the first step.
    if (q < n) {
        t->paste_waiting = true;
        return;
    }
    terminal_cancel_paste(t);  // which ends the bracket
}

// Returns true when the wheel was used up as keys, false when the caller has to handle it
// otherwise. Positive steps go up.
bool terminal_wheel_keys(Terminal *t, int steps) {
    // Alternate scroll (1007): in the alternate screen, without mouse
    // reports, the wheel is the cursor keys, so that pagers scroll.
    if (!t->alt_scroll || !t->on_alternate || !t->output || steps == 0)
        return false;
    std::string keys;
    const char *key = steps > 0 ? (t->cursor_keys_app ? "\033OA" : "\033[A")
                                : (t->cursor_keys_app ? "\033OB" : "\033[B");
    // Three key presses for each step, so -2 steps send cursor down six times, in one reply.
    for (int i = 0; i < 3 * (steps > 0 ? steps : -steps); i++)
        keys += key;
    t->output->reply(keys);
    return true;
}

// ---- Search in the scrollback ----

namespace {

// Case folding for the letters most text has: Latin, Greek, Cyrillic.
uint32_t fold(uint32_t c) {
    // 0xD7 is left out because it is the multiplication sign, and adding 32 would turn it into the
    // division sign.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    // This Cyrillic block has its small letters 80 further on: 0x401 becomes 0x451. Folding maps
    // one character to one character, so text and cell positions stay in step.
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

// The character a cell shows, as Unicode (0 for the right half of a wide one).
uint32_t shown_char(Terminal *t, uint32_t cell) {
    uint32_t ch = cell_char(cell);
    if (ch == WIDE_TAIL)
        return 0;
    if (cell_is_page_char(ch)) {
        uint32_t u = page_char_unicode(ch);
        return u ? u : (ch & 0xFF);
    }
    return ch;
}

// One line as the text shows it: rows joined while they wrap.
struct LogicalLine {
    // Has the same length as at: a match at index i begins in the cell at[i].
    std::u32string text;
    std::vector<Pos> at;  // the cell of each character
};

// Fills out with the joined rows starting at first and sets *next to the row after them. At least
// one row is consumed per call, which is what lets the search loop end.
void logical_line(Terminal *t, int first, int *next, LogicalLine &out, bool match_case) {
    out.text.clear();
    out.at.clear();
    int y = first;
    for (;;) {
        const Line *line = any_line(t, y);
        for (int x = 0; x < t->columns; x++) {
            uint32_t c = shown_char(t, line_cell(line, x));
            if (!c)
                continue;
            out.text += char32_t(match_case ? c : fold(c));
            out.at.push_back(Pos{y, x});
        }
        y++;
        // The wrap flag of the last screen row has no row to lead to, so the bottom of the screen
        // ends the line too.
        if (!(lattr_of(t, line) & LINE_WRAPPED) || y >= t->rows)
            break;
    }
    *next = y;
}

}  // namespace

// Finds the next match strictly after the last one, or strictly before it when searching back, and
// selects it. There is no wrapping round: past the last match it returns false and leaves the
// search position and selection alone.
bool terminal_search(Terminal *t, std::u16string_view needle16, bool forward, bool match_case) {
    if (t->rows <= 0 || needle16.empty())
        return false;
    std::u32string needle;
    for (size_t i = 0; i < needle16.size(); i++) {
        uint32_t c = needle16[i];
        // A surrogate pair becomes one character, as cells hold whole code points: D83D DE00 gives
        // 0x1F600. An unpaired half is kept as it stands.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < needle16.size() && needle16[i + 1] >= 0xDC00 &&
            needle16[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (needle16[++i] - 0xDC00);
        needle += char32_t(match_case ? c : fold(c));
    }
    int top = -sb_count(t);
    // The match to go on from: the last one, or the newest end (searching
    // back) or the oldest (searching on).
    Pos from = t->search_valid ? t->search_at : forward ? Pos{top, -1} : Pos{t->rows, 0};
    bool found = false;
    Pos best_start{}, best_end{};
    LogicalLine ll;
    for (int y = top; y < t->rows;) {
        int next;
        logical_line(t, y, &next, ll, match_case);
        // Goes on from at + 1, not from the end of the match, so overlapping matches are found
        // too.
        for (size_t at = ll.text.find(needle); at != std::u32string::npos; at = ll.text.find(needle, at + 1)) {
            Pos start = ll.at[at];
            if (forward ? from < start : start < from) {
                if (forward) {
                    if (!found || start < best_start) {
                        found = true;
                        best_start = start;
                        best_end = ll.at[at + needle.size() - 1];
                    }
                } else if (!found || best_start < start) {
                    found = true;
                    best_start = start;
                    best_end = ll.at[at + needle.size() - 1];
                }
            }
        }
        // Rows are visited from oldest to newest, so the first line with a hit settles a forward
        // search. A backward search has to go through them all, keeping the latest start before
        // from.
        if (forward && found)
            break;
        y = next;
    }
    if (!found)
        return false;
    t->search_valid = true;
    t->search_at = best_start;
    // The match is the selection, shown in reverse, and in view.
    t->select_kind = 0;
    t->select_unit = 0;
    // Marked as finished without going through copy_region, so the clipboard is not written; an
    // extending click can still enlarge it.
    t->select_state = 3;
    t->select_start = best_start;
    Pos end = best_end;
    // A match that ends on a wide character takes in its right half as well.
    if (end.x + 1 < t->columns && cell_char(line_cell(any_line(t, end.y), end.x + 1)) == WIDE_TAIL)
        end.x++;
    t->select_end = incpos(t, end);
    // The view moves only if the match starts outside it, and then puts it near the middle: with
    // 24 rows, row -100 gives a view_top of -112, kept between the oldest row and 0.
    if (best_start.y < t->view_top || best_start.y >= t->view_top + t->rows)
        t->view_top = clamp_int(best_start.y - t->rows / 2, top, 0);
    // Output already shown does not take the view back to the bottom.
    t->needs_view_reset = false;
    update_scrollbar(t);
    terminal_refresh(t);
    return true;
}

void terminal_search_reset(Terminal *t) { t->search_valid = false; }
