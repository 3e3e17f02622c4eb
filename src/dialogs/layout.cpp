// Control-set layout in dialog units (see layout.h).
#include "dialogs/layout.h"

#include <algorithm>
#include <cassert>
#include <cctype>

namespace {

// Turns a control set into a list of child windows with positions, identifiers and shortcut
// letters, creating none of them itself. layout_init sets the starting position; layout_controlset
// then walks the set, keeps a separate height for each column and passes controls to layout_one,
// which appends one LaidControl with its windows. The position and the identifier counter belong
// to the caller and are advanced in place, so successive sets stack downwards with distinct
// identifiers. The order of the output is the creation order, which is why a group box and a
// delayed control are appended later than their place on the panel suggests.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// With *ctx at 45, a width of 90 holds 900 / 45 = 20 characters. A negative width counts as room
// for none, and *ctx must not be zero.
int fixed_fit(void *ctx, std::string_view text, int width) {
    int tenths = *static_cast<int *>(ctx);
    return std::min(int(text.size()), std::max(0, width * 10 / tenths));
}

struct Builder {
    int *next_id;
    const TextMeasure &m;
    std::vector<LaidControl> &out;
    int w0;  // the width the set started with, inside its group box
};

// Only x is shifted by the position's offset; y is taken as it stands, so callers pass a y that
// already includes p.ypos.
void add_window(LaidControl &lc, const LayoutPosition &p, int kind, int flags, std::string text,
                int id, int x, int y, int w, int h) {
    LaidWindow lw;
    lw.kind = kind;
    lw.flags = flags;
    lw.text = std::move(text);
    lw.id = id;
    lw.x = x + p.xoff;
    lw.y = y;
    lw.w = w;
    lw.h = h;
    lc.windows.push_back(std::move(lw));
}

// Lays out one control at p, advancing p.ypos. With emit off only the space
// is kept: nothing is recorded and no identifiers are taken.
void layout_one(Control *c, LayoutPosition &p, bool emit, Builder &b) {
    LaidControl lc;
    lc.ctrl = c;
    // Identifiers run upwards from here, but the counter moves only at the end and only when
    // emitting, so a trial run leaves no gap.
    int base = *b.next_id;
    lc.base_id = base;
    int W = p.width;
    int y = p.ypos;
    int nshort = 0;
    auto shortcut = [&](char k) {
        if (k) {
            assert(nshort < MAX_SHORTCUTS_PER_CTRL);
            lc.shortcuts[size_t(nshort++)] = lower(k);
        }
    };
    shortcut(c->shortcut());
    std::string label = shortcut_label(c->generic.text, c->shortcut());

    switch (c->type) {
    case CTRL_TEXT: {
        int lines = 1;
        // Wraps the raw text, not the label, so this case neither marks a shortcut nor doubles an
        // ampersand.
        std::string text = wrap_text(c->generic.text, W, b.m, &lines);
        add_window(lc, p, LW_STATIC, 0, text, base, 3, y, W, 8 * lines);
        lc.num_ids = 1;
        y += 8 * lines + 3;
        break;
    }
    case CTRL_EDITBOX: {
        int flags = c->editbox.masked ? LWF_PASSWORD : 0;
        int kind = c->editbox.has_list ? LW_COMBO_EDIT : LW_EDIT;
        // A combo box's height includes its dropped list, so 120 is not the room it takes on the
        // panel; y advances by the closed height below.
        int h = c->editbox.has_list ? 120 : 12;
        if (c->editbox.width_percent == 100) {
            add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
            add_window(lc, p, kind, flags, "", base + 1, 3, y + 9, W, h);
            y += 24;
        } else {
            // Label and field share the row with a 3-unit gap. For W = 177 and 40 percent, L is
            // 180 * 60 / 100 = 108: the label covers 3 to 108, the field 111 to 180.
            int L = (W + 3) * (100 - c->editbox.width_percent) / 100;
            add_window(lc, p, LW_STATIC, 0, label, base, 3, y + 2, L - 3, 8);
            add_window(lc, p, kind, flags, "", base + 1, L + 3, y, W - L, h);
            y += 15;
        }
        lc.num_ids = 2;
        break;
    }
    case CTRL_RADIO: {
        if (!c->generic.text.empty()) {
            add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
            y += 9;
        }
        int cols = std::max(1, c->radio.ncols);
        int n = c->radio.nbuttons;
        int row_y = y;
        for (int i = 0; i < n; i++) {
            int j = i % cols;
            if (i > 0 && j == 0)
                row_y += cols == 1 ? 9 : 11;
            int x = 3 + j * (W + 3) / cols;
            // The last button runs on to W instead of stopping at its column. With W = 177 and 3
            // columns, the second button is 57 wide, but 114 if it is the last.
            int w = i == n - 1 ? W - x : (j + 1) * (W + 3) / cols - x;
            // The buttons' own letters count only when the group as a whole has no shortcut.
            char key = c->radio.shortcut == 0 && size_t(i) < c->radio.keys.size() ? c->radio.keys[size_t(i)] : 0;
            shortcut(key);
            add_window(lc, p, LW_RADIO, i == 0 ? LWF_GROUP : 0, shortcut_label(c->radio.labels[size_t(i)], key),
                       base + 1 + i, x, row_y, w, 8);
        }
        y = row_y + 11;
        // The label's identifier is reserved even when there is no label, so button i is at base +
        // 1 + i either way.
        lc.num_ids = n + 1;
        break;
    }
    case CTRL_CHECKBOX: {
        // A label too long for the row goes onto a second line rather than
        // being cut off.
        const std::string &text = c->generic.text;
        // Measures the plain text, since the ampersands added to the label are not drawn as extra
        // characters.
        bool two = b.m.fit(b.m.ctx, text, W - CHECKBOX_MARK_WIDTH) < int(text.size());
        add_window(lc, p, LW_CHECKBOX, two ? LWF_MULTILINE : 0, label, base, 3, y, W, two ? 16 : 8);
        y += two ? 19 : 11;
        lc.num_ids = 1;
        break;
    }
    case CTRL_PUSHBUTTON: {
        int id = base;
        if (c->button.is_cancel) {
            // The fixed identifier replaces the one from the counter, which is therefore not
            // advanced for this button at the end.
            id = LAYOUT_CANCEL_ID;
            lc.base_id = id;
        }
        add_window(lc, p, LW_BUTTON, c->button.is_default ? LWF_DEFAULT : 0, label, id, 3, y, W, 14);
        y += 17;
        lc.num_ids = 1;
        break;
    }
    case CTRL_LISTBOX: {
        int h = c->listbox.height;
        if (c->listbox.draggable) {
            if (!c->generic.text.empty()) {
                add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
                y += 9;
            }
            int S = W + 3;
            int x1 = S * 5 / 100 + 3, r1 = S * 80 / 100;
            int x2 = S * 80 / 100 + 3, r2 = S;
            add_window(lc, p, LW_LISTBOX, LWF_DRAGLIST, "", base + 1, x1, y, r1 - x1, 8 * h + 3);
            // The two buttons with their gap take 14 + 3 + 14 = 31 units and are centred beside
            // the list. For h = 5 the margin is (40 - 28) / 2 = 6; for h up to 3 it is 0, and the
            // buttons then set the height of the row.
            int mrg = 8 * h < 25 ? 0 : (8 * h - 28) / 2;
            add_window(lc, p, LW_BUTTON, 0, "&Up", base + 2, x2, y + mrg, r2 - x2, 14);
            add_window(lc, p, LW_BUTTON, 0, "&Down", base + 3, x2, y + mrg + 17, r2 - x2, 14);
            // These letters must match the ampersands written into the button texts above, which
            // do not pass through shortcut_label.
            shortcut('u');
            shortcut('d');
            y += (8 * h < 25 ? 31 : 8 * h + 3) + 3;
            lc.num_ids = 4;
        } else if (h > 0) {
            if (!c->generic.text.empty()) {
                add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
                y += 9;
            }
            add_window(lc, p, LW_LISTBOX, c->listbox.multisel ? LWF_MULTISEL : 0, "", base + 1, 3, y, W, 8 * h + 3);
            if (c->listbox.ncols > 0) {
                int sum = 0;
                // The last column needs no stop. Stops are running sums scaled to the set's width,
                // not the current column's: percents 30, 20, 50 with a full-width list and w0 =
                // 177 give 53 and 88.
                for (int k = 1; k < c->listbox.ncols; k++) {
                    sum += c->listbox.col_percents[size_t(k - 1)];
                    lc.windows.back().tabstops.push_back(sum * c->listbox.width_percent * b.w0 / 10000);
                }
            }
            y += 8 * h + 6;
            lc.num_ids = 2;
        } else if (c->listbox.width_percent == 100) {
            add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
            add_window(lc, p, LW_COMBO_LIST, 0, "", base + 1, 3, y + 8, W, 48);
            y += 23;
            lc.num_ids = 2;
        } else {
            int L = (W + 3) * (100 - c->listbox.width_percent) / 100;
            add_window(lc, p, LW_STATIC, 0, label, base, 3, y + 2, L - 3, 8);
            add_window(lc, p, LW_COMBO_LIST, 0, "", base + 1, L + 3, y, W - L, 48);
            y += 15;
            lc.num_ids = 2;
        }
        break;
    }
    case CTRL_FILESELECT: {
        add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
        y += 9;
        // Three quarters of W + 3: for W = 177 this is 135, so the edit box ends at 135 and the
        // button covers 138 to 180.
        int B = (3 * W + 9) / 4;
        add_window(lc, p, LW_EDIT, 0, "", base + 1, 3, y + 1, B - 3, 12);
        add_window(lc, p, LW_BUTTON, 0, "Bro&wse...", base + 2, B + 3, y, W - B, 14);
        shortcut('w');
        y += 17;
        lc.num_ids = 3;
        break;
    }
    case CTRL_FONTSELECT: {
        add_window(lc, p, LW_STATIC, 0, label, base, 3, y, W, 8);
        y += 11;
        int B = (3 * W + 9) / 4;
        add_window(lc, p, LW_STATIC, 0, "", base + 1, 3, y + 3, B - 3, 8);
        add_window(lc, p, LW_BUTTON, 0, "Change...", base + 2, B + 3, y, W - B, 14);
        y += 17;
        lc.num_ids = 3;
        break;
    }
    default:
        // Column sets and tab deferrals never get here, because layout_controlset handles them
        // itself.
        assert(!"control kind cannot be laid out");
    }
    p.ypos = y;
    if (!emit)
        return;
    if (!(c->type == CTRL_PUSHBUTTON && c->button.is_cancel))
        *b.next_id += lc.num_ids;
    b.out.push_back(std::move(lc));
}

}  // namespace

// Keeps the pointer, not the number: *tenths is read at each measurement and must outlive the
// returned measure.
TextMeasure fixed_width_measure(int *tenths) { return TextMeasure{fixed_fit, tenths}; }

// The 6 units are a margin of 3 on each side, matching the x of 3 at which windows start. A client
// width of 280 with left 80 and right 0 gives a width of 194, covering 83 to 277.
void layout_init(LayoutPosition *pos, int client_width, int left, int right, int top) {
    pos->ypos = top;
    pos->xoff = left;
    pos->width = client_width - 6 - left - right;
}

// Windows shows a doubled ampersand as one and underlines the letter after a single one. "Save &
// exit" with 'e' becomes "Sav&e && exit"; without a match, or with shortcut 0, nothing is marked.
std::string shortcut_label(const std::string &label, char shortcut) {
    std::string out;
    bool marked = false;
    for (char ch : label) {
        if (!marked && shortcut && lower(ch) == lower(shortcut)) {
            out += '&';
            marked = true;
        }
        if (ch == '&')
            out += '&';
        out += ch;
    }
    return out;
}

// An empty text counts as one line. With room for 7 characters, "one two three" becomes "one two",
// a line feed and "three".
std::string wrap_text(const std::string &text, int width, const TextMeasure &m, int *lines) {
    std::string out;
    std::string_view rest(text);
    *lines = 0;
    for (;;) {
        int n = m.fit(m.ctx, rest, width);
        if (size_t(n) >= rest.size()) {
            out.append(rest);
            ++*lines;
            return out;
        }
        size_t cut = 0;
        // Starts at n, the first character that does not fit, because a space there lets the line
        // use the full width. Index 0 is left out, as a cut there would make no progress.
        for (size_t k = size_t(n); k >= 1; k--) {
            if (is_space(rest[k])) {
                cut = k;
                break;
            }
        }
        // A word too long for the line is split where it stops fitting. At least one character is
        // taken, so the loop ends even when nothing fits.
        if (cut == 0)
            cut = std::max<size_t>(size_t(n), 1);
        out.append(rest.substr(0, cut));
        out += '\n';
        ++*lines;
        rest.remove_prefix(cut);
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
        // Only spaces were left after the break: the result ends in a line feed, but no further
        // line is counted.
        if (rest.empty())
            return out;
    }
}

void layout_controlset(LayoutPosition *pos, ControlSet *s, int *next_id, const TextMeasure &m,
                       std::vector<LaidControl> &out) {
    bool boxed = s->name && !s->name->empty();
    int box_top = 0;
    LaidControl box;
    if (boxed) {
        // The box takes its identifier before its contents do, although it is appended after them.
        box.base_id = (*next_id)++;
        box.num_ids = 1;
        if (!s->title.empty()) {
            box_top = pos->ypos;
            pos->ypos += 12;
        } else {
            box_top = pos->ypos - 4;
            pos->ypos += 4;
        }
        pos->width -= 14;
        pos->xoff += 7;
    } else if (!s->title.empty()) {
        LaidControl heading;
        heading.base_id = (*next_id)++;
        heading.num_ids = 1;
        heading.heading = s->title;
        add_window(heading, *pos, LW_HEADING, 0, s->title, heading.base_id, 3, pos->ypos, pos->width, 12);
        out.push_back(std::move(heading));
        pos->ypos += 15;
    }

    // Built after the box has narrowed the position, so that w0 is the inner width.
    Builder b{next_id, m, out, pos->width};
    const LayoutPosition start = *pos;
    LayoutPosition cols[16];
    int ncols = 1;
    cols[0] = start;
    struct Deferred {
        Control *ctrl;
        LayoutPosition at;
    };
    std::vector<Deferred> deferred;

    for (auto &owned : s->ctrls) {
        Control *c = owned.get();
        if (c->type == CTRL_COLUMNSET) {
            int n = c->columns.ncols;
            if (ncols == 1 && n > 1) {
                assert(n <= 16 && int(c->columns.percents.size()) == n);
                LayoutPosition base = cols[0];
                int S = base.width + 3;
                int sum = 0;
                for (int k = 0; k < n; k++) {
                    int next = sum + c->columns.percents[size_t(k)];
                    cols[k] = base;
                    cols[k].xoff = base.xoff + S * sum / 100;
                    // Edges come from running sums, so rounding does not build up. For S = 180 and
                    // 33, 33, 34 percent, the offsets are 0, 59 and 118 and the widths 56, 56 and
                    // 59, with 3 units between columns.
                    cols[k].width = S * next / 100 - S * sum / 100 - 3;
                    sum = next;
                }
            } else if (n == 1 && ncols > 1) {
                // Going back to one column continues below the longest column, so nothing
                // overlaps.
                int y = 0;
                for (int k = 0; k < ncols; k++)
                    y = std::max(y, cols[k].ypos);
                cols[0] = start;
                cols[0].ypos = y;
            } else {
                assert(!"columns change between one and many only");
            }
            ncols = n;
            continue;
        }
        if (c->type == CTRL_TABDEFER) {
            // The target must come earlier in the same set. It is laid out in the space kept for
            // it but takes its identifiers and creation place here; a delayed control that no such
            // entry names gets no windows.
            auto it = std::find_if(deferred.begin(), deferred.end(),
                                   [&](const Deferred &d) { return d.ctrl == c->tabdefer.target; });
            assert(it != deferred.end());
            LayoutPosition p = it->at;
            layout_one(it->ctrl, p, true, b);
            continue;
        }
        int first = column_first(c->generic.columns);
        int span = column_span(c->generic.columns);
        assert(first + span <= ncols);
        LayoutPosition p = cols[first];
        const LayoutPosition &last = cols[first + span - 1];
        // Reaches from the first column's left edge to the last one's right edge, gaps included.
        // The control then starts below the lowest of the columns it spans.
        p.width = last.xoff + last.width - cols[first].xoff;
        for (int k = first; k < first + span; k++)
            p.ypos = std::max(p.ypos, cols[k].ypos);
        if (c->generic.tabdelay) {
            assert(deferred.size() < 16);
            deferred.push_back({c, p});
            layout_one(c, p, false, b);
        } else {
            layout_one(c, p, true, b);
        }
        // All spanned columns continue below the control, and for a delayed one this is what keeps
        // its space free.
        for (int k = first; k < first + span; k++)
            cols[k].ypos = p.ypos;
    }

    int y = 0;
    for (int k = 0; k < ncols; k++)
        y = std::max(y, cols[k].ypos);
    pos->ypos = y;
    if (boxed) {
        // Undoes the narrowing, so the box has the full width and the caller gets back the offset
        // and width it passed in. A titled box at 13 whose contents end at 49 is 37 high, and the
        // next set starts at 54.
        pos->xoff -= 7;
        pos->width += 14;
        pos->ypos += 1;
        add_window(box, *pos, LW_GROUPBOX, 0, s->title, box.base_id, 3, box_top, pos->width, pos->ypos - box_top);
        out.push_back(std::move(box));
        pos->ypos += 4;
    }
}

// Removing the source moves later entries up by one: dragging entry 1 to 4 gives 3, while dragging
// 4 to 1 gives 1.
int draglist_target(int source, int destination) { return destination > source ? destination - 1 : destination; }
