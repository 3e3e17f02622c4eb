// Rectangles of the screen: scrolling inside the left and right margins,
// inserting and deleting columns, and the VT420 rectangle functions (copy,
// fill, erase, attributes, checksum).
#include <algorithm>

#include "terminal/termint.h"

namespace {

// Splits wide characters that straddle column x (the boundary before x).
void split_at(Terminal *t, Line *line, int x) {
    // At column 0 and at the right edge there is no pair of cells to split.
    if (x > 0 && x < t->columns)
        repair_wide_in(t, line, x);
}

// Row y's cells left..right become the cells of row sy (another row, or
// blanks when sy is outside the screen).
void copy_row_span(Terminal *t, int y, int sy, int left, int right) {
    // The caller has already split wide characters at both edges, and must choose a row order in
    // which sy has not been overwritten yet.
    Line *dst = screen_line(t, y);
    if (sy < 0 || sy >= t->rows) {
        erase_cells(t, dst, left, right + 1);
        return;
    }
    const Line *src = screen_line(t, sy);
    for (int x = left; x <= right; x++)
        line_copy_cell(dst, x, src, x);
}

bool full_width(const Terminal *t) { return t->left_margin == 0 && t->right_margin == t->columns - 1; }

}  // namespace

// Whole lines can be moved, and saved in the scrollback, only if the region spans the full width.
// Between narrower margins cells are copied and nothing is saved.
void scroll_margins(Terminal *t, int top, int bottom, int lines, bool to_scrollback) {
    if (t->lrmm && !full_width(t))
        scroll_rect(t, top, bottom, t->left_margin, t->right_margin, lines);
    else
        scroll_region(t, top, bottom, lines, to_scrollback);
}

// Positive counts move the text up, negative ones down. Cells outside left to right stay, so rows
// are copied span by span rather than moved as lines. An invalid rectangle or a count of 0 does
// nothing.
void scroll_rect(Terminal *t, int top, int bottom, int left, int right, int lines) {
    if (top < 0 || bottom >= t->rows || top > bottom || left < 0 || right >= t->columns ||
        left > right || lines == 0)
        return;
    selection_guard(t, Pos{top, 0}, Pos{bottom + 1, 0});
    // All rows are split before any is copied, so no row receives half of a character from
    // another.
    for (int y = top; y <= bottom; y++) {
        Line *line = screen_line(t, y);
        split_at(t, line, left);
        split_at(t, line, right + 1);
    }
    int height = bottom - top + 1;
    int n = std::min(lines < 0 ? -lines : lines, height);
    // Each row reads from one further down, so going from the top reads it before it is replaced.
    // For rows 2 to 6 and n = 2, rows 2 to 4 take 4 to 6, and rows 5 and 6 become blank.
    if (lines > 0) {
        for (int y = top; y <= bottom; y++)
            copy_row_span(t, y, y + n <= bottom ? y + n : -1, left, right);
    } else {
        // Downwards the source lies above, so the order is reversed for the same reason.
        for (int y = bottom; y >= top; y--)
            copy_row_span(t, y, y - n >= top ? y - n : -1, left, right);
    }
    t->needs_view_reset = true;
}

// A positive n moves the columns right and blanks those at the left edge; a negative one does the
// opposite. More columns than the rectangle has blank it completely.
void shift_columns(Terminal *t, int top, int bottom, int left, int right, int n) {
    if (top < 0 || bottom >= t->rows || top > bottom || left < 0 || right >= t->columns ||
        left > right || n == 0)
        return;
    selection_guard(t, Pos{top, 0}, Pos{bottom + 1, 0});
    int width = right - left + 1;
    int m = std::min(n < 0 ? -n : n, width);
    for (int y = top; y <= bottom; y++) {
        Line *line = screen_line(t, y);
        split_at(t, line, left);
        split_at(t, line, right + 1);
        uint32_t *c = line->cells();
        if (n > 0) {
            // Cells from this column on are pushed out. For columns 10 to 19 and n = 3 the cut is
            // at 17: cells 10 to 16 go to 13 to 19, and 10 to 12 become blank.
            split_at(t, line, right + 1 - m);
            // Raw cells may move within a line because their attribute indexes refer to that
            // line's own entries; between lines line_copy_cell is needed.
            std::memmove(c + left + m, c + left, size_t(width - m) * sizeof(uint32_t));
            erase_cells(t, line, left, left + m);
        } else {
            // Here the first cells are lost, and the cut is before the first one that stays.
            split_at(t, line, left + m);
            std::memmove(c + left, c + left + m, size_t(width - m) * sizeof(uint32_t));
            erase_cells(t, line, right + 1 - m, right + 1);
        }
    }
    t->needs_view_reset = true;
}

// At the left margin the text between the margins moves right instead of the cursor; above or
// below the region nothing moves there. Anywhere else the cursor steps left, stopping at column 0.
void back_index(Terminal *t) {
    int left = t->lrmm ? t->left_margin : 0;
    int right = t->lrmm ? t->right_margin : t->columns - 1;
    if (t->cursor.x == left) {
        if (t->cursor.y >= t->top_margin && t->cursor.y <= t->bottom_margin)
            shift_columns(t, t->top_margin, t->bottom_margin, left, right, 1);
    } else if (t->cursor.x > 0) {
        t->cursor.x--;
    }
    t->wrap_pending = false;
}

// Mirrors back_index: at the right margin the text moves left, otherwise the cursor steps right up
// to the last column.
void forward_index(Terminal *t) {
    int left = t->lrmm ? t->left_margin : 0;
    int right = t->lrmm ? t->right_margin : t->columns - 1;
    if (t->cursor.x == right) {
        if (t->cursor.y >= t->top_margin && t->cursor.y <= t->bottom_margin)
            shift_columns(t, t->top_margin, t->bottom_margin, left, right, -1);
    } else if (t->cursor.x < t->columns - 1) {
        t->cursor.x++;
    }
    t->wrap_pending = false;
}

// Reads top, left, bottom and right, counted from 1, starting at parameter first. In origin mode
// they count from the margins and are limited by them. On 24 by 80 without origin mode, 2;3;0;0
// gives rows 1 to 23 and columns 2 to 79. Returns false for an empty rectangle, such as one from
// row 10 to row 5, which callers must not use.
bool rect_from(Terminal *t, const VtSeq &s, int first, Rect *r) {
    int oy = t->origin_mode ? t->top_margin : 0;
    int ox = t->origin_mode && t->lrmm ? t->left_margin : 0;
    int maxy = t->origin_mode ? t->bottom_margin : t->rows - 1;
    int maxx = t->origin_mode && t->lrmm ? t->right_margin : t->columns - 1;
    r->top = std::min(oy + s.arg(first, 1) - 1, maxy);
    r->left = std::min(ox + s.arg(first + 1, 1) - 1, maxx);
    r->bottom = std::min(s.arg(first + 2, 0) ? oy + s.arg(first + 2, 0) - 1 : maxy, maxy);
    r->right = std::min(s.arg(first + 3, 0) ? ox + s.arg(first + 3, 0) - 1 : maxx, maxx);
    return r->top <= r->bottom && r->left <= r->right;
}

// Has three uses: selective erases what is not protected, a ch of 0 erases in the erase colours,
// and any other ch fills. The rectangle must already lie within the screen.
void rect_fill(Terminal *t, const Rect &r, uint32_t ch, bool selective) {
    selection_guard(t, Pos{r.top, 0}, Pos{r.bottom + 1, 0});
    for (int y = r.top; y <= r.bottom; y++) {
        Line *line = screen_line(t, y);
        split_at(t, line, r.left);
        split_at(t, line, r.right + 1);
        uint32_t *c = line->cells();
        if (selective) {
            // Protected characters stay; the rest become blanks that keep
            // their colours (xterm's selective erase).
            for (int x = r.left; x <= r.right; x++) {
                CellEntry e = cell_entry(line, c[x]);
                if (e.attr.flags & ATTR_PROTECTED)
                    continue;
                e.marks = CellMarks{};
                c[x] = make_cell(PAGE_ASCII | ' ', line_intern(line, e));
            }
        } else if (ch == 0) {
            erase_cells(t, line, r.left, r.right + 1);
        } else {
            // Filled with the current rendition.
            CellAttr a = t->current_attr;
            // Protection is kept apart from the current rendition, so it has to be added for the
            // new cells.
            if (t->protect)
                a.flags |= ATTR_PROTECTED;
            uint32_t cell = make_cell(ch, line_intern(line, CellEntry{a, {}}));
            std::fill(c + r.left, c + r.right + 1, cell);
        }
    }
    t->needs_view_reset = true;
}

void rect_copy(Terminal *t, const Rect &src, int dtop, int dleft) {
    // h and w are the last offsets, not sizes, hence the inclusive loops. Copying rows 0 to 9 to
    // row 20 of 24 gives h = 3, which is four rows; a target outside the screen gives a negative
    // value.
    int h = std::min(src.bottom - src.top, t->rows - 1 - dtop);
    int w = std::min(src.right - src.left, t->columns - 1 - dleft);
    if (h < 0 || w < 0)
        return;
    // Through a copy, so that overlapping areas come out right.
    std::vector<Line *> rows;
    for (int y = 0; y <= h; y++)
        rows.push_back(line_dup(screen_line(t, src.top + y), t->columns));
    selection_guard(t, Pos{dtop, 0}, Pos{dtop + h + 1, 0});
    for (int y = 0; y <= h; y++) {
        Line *dst = screen_line(t, dtop + y);
        split_at(t, dst, dleft);
        split_at(t, dst, dleft + w + 1);
        for (int x = 0; x <= w; x++)
            line_copy_cell(dst, dleft + x, rows[size_t(y)], src.left + x);
        // A wide character cut by the edges loses both halves.
        if (cell_char(dst->cells()[dleft]) == WIDE_TAIL)
            dst->cells()[dleft] = make_cell(PAGE_ASCII | ' ', cell_index(dst->cells()[dleft]));
        uint32_t &last = dst->cells()[dleft + w];
        // If the cell after the span is a right half, the last one copied was its left half. The
        // saved row is asked because the screen may already be overwritten here.
        if (src.left + w + 1 < t->columns &&
            cell_char(line_cell(rows[size_t(y)], src.left + w + 1)) == WIDE_TAIL)
            last = make_cell(PAGE_ASCII | ' ', cell_index(last));
        line_free(rows[size_t(y)]);
    }
    t->needs_view_reset = true;
}

namespace {

// What one DECCARA or DECRARA parameter does to a rendition.
void change_attr(CellAttr &a, int p, bool reverse) {
    // When reversing, the flag is toggled and the on argument plays no part.
    auto apply = [&](uint32_t flag, bool on) {
        if (reverse)
            a.flags ^= flag;
        else if (on)
            a.flags |= flag;
        else
            a.flags &= ~flag;
    };
    switch (p) {
    case 0:
        if (reverse) {
            a.flags ^= ATTR_BOLD | ATTR_BLINK | ATTR_REVERSE;
            // Underline is a style rather than a single flag, so it cannot be toggled by XOR: any
            // style becomes none, and none becomes single.
            attr_set_underline(a, attr_underline(a) == Underline::None ? Underline::Single
                                                                      : Underline::None);
        } else {
            a.flags &= ~(ATTR_BOLD | ATTR_BLINK | ATTR_REVERSE);
            attr_set_underline(a, Underline::None);
        }
        break;
    case 1: apply(ATTR_BOLD, true); break;
    case 4:
        if (reverse)
            attr_set_underline(a, attr_underline(a) == Underline::None ? Underline::Single
                                                                      : Underline::None);
        else
            attr_set_underline(a, Underline::Single);
        break;
    case 5: apply(ATTR_BLINK, true); break;
    case 7: apply(ATTR_REVERSE, true); break;
    // The codes that switch something off, like the colours below, have no effect when reversing.
    case 22: if (!reverse) apply(ATTR_BOLD, false); break;
    case 24: if (!reverse) attr_set_underline(a, Underline::None); break;
    case 25: if (!reverse) apply(ATTR_BLINK, false); break;
    case 27: if (!reverse) apply(ATTR_REVERSE, false); break;
    default:
        if (!reverse && p >= 30 && p <= 37)
            a.fg = colour_ansi(p - 30);
        else if (!reverse && p >= 40 && p <= 47)
            a.bg = colour_ansi(p - 40);
        else if (!reverse && (p == 39 || p == 49))
            (p == 39 ? a.fg : a.bg) = COLOUR_DEFAULT;
        break;
    }
}

}  // namespace

void rect_attributes(Terminal *t, const Rect &r, const VtSeq &s, int first, bool reverse) {
    for (int y = r.top; y <= r.bottom; y++) {
        Line *line = screen_line(t, y);
        // A stream (DECSACE 1, the default) runs from the start to the end
        // position through whole lines between.
        int x0 = r.left, x1 = r.right;
        // From row 2, column 10 to row 4, column 20, a stream covers row 2 from column 10 on, all
        // of row 3, and row 4 up to column 20.
        if (!t->sace_rect && r.top != r.bottom) {
            x0 = y == r.top ? r.left : 0;
            x1 = y == r.bottom ? r.right : t->columns - 1;
        }
        uint32_t *c = line->cells();
        for (int x = x0; x <= x1; x++) {
            CellEntry e = cell_entry(line, c[x]);
            // Runs at least once, so that a sequence without rendition parameters acts like a
            // single 0. Several parameters apply in order to the same copy of the entry.
            for (int i = first; i < std::max(s.stored(), first + 1); i++)
                change_attr(e.attr, i < s.stored() ? s.p[i] : 0, reverse);
            c[x] = make_cell(cell_char(c[x]), line_intern(line, e));
        }
    }
    t->needs_view_reset = true;
}

uint32_t rect_checksum(Terminal *t, const Rect &r) {
    // xterm's default: the sum of the characters (masked to 8 bits) with
    // the VT100 renditions added, negated; the blanks that end a row of the
    // rectangle (spaces without a rendition) do not count.
    uint32_t sum = 0;
    for (int y = r.top; y <= r.bottom; y++) {
        const Line *line = screen_line(t, y);
        // Spaces wait here until something else follows in the row. "A B " sums to 0x41 + 0x20 +
        // 0x42 = 0xA3, without the last space.
        uint32_t blanks = 0;
        for (int x = r.left; x <= r.right; x++) {
            uint32_t cell = line->cells()[x];
            uint32_t ch = cell_char(cell);
            // A wide character counts once, through its left half.
            if (ch == WIDE_TAIL)
                continue;
            if (cell_is_page_char(ch))
                ch &= 0xFF;
            const CellAttr &a = cell_entry(line, cell).attr;
            uint32_t v = ch & 0xFF;
            if (attr_underline(a) != Underline::None)
                v += 0x10;
            if (a.flags & ATTR_REVERSE)
                v += 0x20;
            if (a.flags & ATTR_BLINK)
                v += 0x40;
            if (a.flags & ATTR_BOLD)
                v += 0x80;
            // Tested after the renditions are added, so a reversed space has the value 0x40 and
            // counts.
            if (v == ' ') {
                blanks += v;
                continue;
            }
            sum += blanks + v;
            blanks = 0;
        }
    }
    // Unsigned subtraction wraps, which gives the 16-bit negative: a single bold "A" is 0x41 +
    // 0x80 = 0xC1 and returns 0xFF3F.
    return (0u - sum) & 0xFFFF;
}
