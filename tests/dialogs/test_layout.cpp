// Layout of control sets in dialog units.
#include <gtest/gtest.h>

#include "dialogs/layout.h"

namespace {

// Feeds small hand-built control sets to the layout engine and checks the resulting window
// rectangles, identifiers, flags and tab order against worked numbers. Most layout cases go
// through lay(), which turns one set into a list of LaidControl, each holding its windows; the
// group box case drives layout_controlset itself, since two sets must share one position. Text is
// measured at a fixed 4 dialog units a character, so expected widths can be worked out by hand.
// The remaining cases call the label, wrapping and drag helpers directly.
int char_width = 40;  // tenths
const TextMeasure measure = fixed_width_measure(&char_width);

TEST(Layout, ShortcutMarking) {
    EXPECT_EQ("&Port", shortcut_label("Port", 'p'));
    EXPECT_EQ("Host &Name", shortcut_label("Host Name", 'n'));
    EXPECT_EQ("Copy && paste", shortcut_label("Copy & paste", 0));
    // The letter is matched without regard to case, and ampersands already in the text are doubled
    // so that they show as characters. Only the x in brackets gets a single one.
    EXPECT_EQ("&&Y, &&M (&x)", shortcut_label("&Y, &M (x)", 'X'));
    EXPECT_EQ("ALT-F&4", shortcut_label("ALT-F4", '4'));
    // A letter that does not occur leaves the label unmarked.
    EXPECT_EQ("Label", shortcut_label("Label", 'z'));
}

TEST(Layout, TextWrapsAtWhiteSpace) {
    int lines = 0;
    // 10 characters fit in 40 units.
    EXPECT_EQ("one two\nthree four\nfive", wrap_text("one two three four five", 40, measure, &lines));
    EXPECT_EQ(3, lines);
    // With no white space to break at, the word is cut after the tenth character, where the 40
    // units are used up.
    EXPECT_EQ("abcdefghij\nklm", wrap_text("abcdefghijklm", 40, measure, &lines));
    EXPECT_EQ(2, lines);
    EXPECT_EQ("short", wrap_text("short", 40, measure, &lines));
    EXPECT_EQ(1, lines);
}

// Lays out one set from a default position of the given width. Identifiers count up from 100
// unless the caller passes its own counter, which then holds the next free one afterwards.
std::vector<LaidControl> lay(ControlSet *s, int width = 200, int *next = nullptr) {
    std::vector<LaidControl> out;
    LayoutPosition pos;
    pos.width = width;
    int id = 100;
    layout_controlset(&pos, s, next ? next : &id, measure, out);
    return out;
}

TEST(Layout, FiveButtonsInThreeColumnsMakeTwoRows) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "P", "", nullptr);  // no box
    ctrlset_add_radio(s, "Proxy type:", 't', 3, nullptr, dlg_stdradiobutton_handler, {},
                      {{"None", 0, 0}, {"SOCKS 4", 0, 1}, {"SOCKS 5", 0, 2}, {"HTTP", 0, 3}, {"Telnet", 0, 4}});
    auto out = lay(s, 117);
    ASSERT_EQ(1u, out.size());
    const auto &w = out[0].windows;
    ASSERT_EQ(6u, w.size());
    EXPECT_EQ("Proxy &type:", w[0].text);
    EXPECT_EQ(9, w[1].y);
    EXPECT_EQ(w[1].y, w[3].y);
    // Three buttons fill the first row, so the fourth starts a new one 11 units lower.
    EXPECT_EQ(w[1].y + 11, w[4].y);
    EXPECT_EQ(w[4].y, w[5].y);
    // W + 3 = 120: slots at 3, 43, 83; the last button runs to the right edge.
    EXPECT_EQ(3, w[4].x);
    EXPECT_EQ(43, w[5].x);
    EXPECT_EQ(117 - 43, w[5].w);
    EXPECT_EQ(40 - 3, w[4].w);
    // Only the first button opens a group, which is what keeps the arrow keys moving among the
    // buttons of this question.
    EXPECT_TRUE(w[1].flags & LWF_GROUP);
    EXPECT_FALSE(w[2].flags & LWF_GROUP);
    // The label takes the base identifier and the five buttons the next five.
    EXPECT_EQ(6, out[0].num_ids);
    EXPECT_EQ(out[0].base_id + 1, w[1].id);
}

TEST(Layout, DeferredButtonsComeLaterInTabOrder) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "T", "portfwd", "Port forwarding");
    ctrlset_columns(s, 3, {55, 20, 25});
    Control *t = ctrlset_add_text(s, "Forwarded ports:", nullptr);
    // The text covers columns 0 and 1, which is 55 + 20 = 75 percent of the width, and leaves
    // column 2 to the button.
    t->generic.columns = COLUMN_SPAN(0, 2);
    Control *rem = ctrlset_add_button(s, "Remove", 'r', nullptr, nullptr, {});
    rem->generic.columns = 2;
    Control *list = ctrlset_add_listbox(s, nullptr, 0, nullptr, nullptr, {});
    list->listbox.height = 3;
    list->listbox.ncols = 2;
    list->listbox.col_percents = {20, 80};
    // Deferring moves the button behind the list in creation order, and so in tab order, without
    // moving it on screen.
    ctrlset_defer_tab(s, rem);
    ctrlset_columns(s, 1);
    auto out = lay(s, 200);
    // Group box id first, the heading none; then text, list, the deferred
    // button, and the group box window last.
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ(t, out[0].ctrl);
    EXPECT_EQ(list, out[1].ctrl);
    EXPECT_EQ(rem, out[2].ctrl);
    EXPECT_EQ(nullptr, out[3].ctrl);
    EXPECT_EQ(100, out[3].base_id);
    EXPECT_LT(out[1].base_id, out[2].base_id);
    // The button keeps its place in column 2, beside the text.
    const LaidWindow &b = out[2].windows[0];
    EXPECT_EQ(out[0].windows[0].y, b.y);
    EXPECT_GT(b.x, out[0].windows[0].x + out[0].windows[0].w);
    // The list starts below the taller of the two.
    EXPECT_GE(out[1].windows[0].y, b.y + 14);
    // Tab stops from the set's starting width (inside the box: 186).
    EXPECT_EQ((std::vector<int>{20 * 100 * 186 / 10000}), out[1].windows[0].tabstops);
}

TEST(Layout, GroupBoxesAndHeadingsFrameTheirSets) {
    auto box = ctrlbox_new();
    ControlSet *h = ctrlbox_set_title(box.get(), "P", "Heading");
    ControlSet *s = ctrlbox_get_set(box.get(), "P", "x", "Title");
    ctrlset_add_checkbox(s, "Check", 'c', nullptr, nullptr, {});
    std::vector<LaidControl> out;
    LayoutPosition pos;
    layout_init(&pos, 280, 80, 3, 13);
    int id = 1041;
    // Both sets use the same position and counter, so the titled set lands below the heading and
    // continues its numbering.
    layout_controlset(&pos, h, &id, measure, out);
    layout_controlset(&pos, s, &id, measure, out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(LW_HEADING, out[0].windows[0].kind);
    EXPECT_EQ("Heading", out[0].heading);
    EXPECT_EQ(13, out[0].windows[0].y);
    const LaidWindow &check = out[1].windows[0];
    const LaidWindow &group = out[2].windows[0];
    EXPECT_EQ(LW_GROUPBOX, group.kind);
    EXPECT_EQ(28, group.y);
    // The first control starts 12 units below the top of the frame. The checkbox is 11 high and
    // one unit of margin follows, so the frame ends at 40 + 11 + 1 = 52.
    EXPECT_EQ(40, check.y);
    EXPECT_EQ(83 + 7, check.x);
    EXPECT_EQ(group.y + group.h, check.y + 11 + 1);
    // The frame takes its identifier before its contents but is appended after them, hence 1042 at
    // index 2 and 1043 at index 1.
    EXPECT_EQ(1042, out[2].base_id);
    EXPECT_EQ(1043, out[1].base_id);
    EXPECT_EQ(1044, id);
}

TEST(Layout, CancelButtonTakesThePlatformIdentifier) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "", "", nullptr);
    Control *ok = ctrlset_add_button(s, "Open", 'o', nullptr, nullptr, {});
    ok->button.is_default = true;
    Control *cancel = ctrlset_add_button(s, "Cancel", 'c', nullptr, nullptr, {});
    cancel->button.is_cancel = true;
    ctrlset_add_button(s, "About", 'a', nullptr, nullptr, {});
    int id = 1009;
    auto out = lay(s, 200, &id);
    EXPECT_EQ(1009, out[0].base_id);
    // 2 is IDCANCEL, the command a Windows dialog sends for Escape. The counter is not advanced
    // for it, so About follows Open directly with 1010.
    EXPECT_EQ(2, out[1].base_id);
    EXPECT_EQ(1010, out[2].base_id);
    EXPECT_EQ(1011, id);
}

TEST(Layout, DragListHasUpAndDownBeside) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "", "", nullptr);
    Control *c = ctrlset_add_draglist(s, "Ciphers:", 's', nullptr, nullptr, {});
    c->listbox.height = 6;
    auto out = lay(s, 197);
    ASSERT_EQ(4u, out[0].windows.size());
    const auto &w = out[0].windows;
    EXPECT_EQ("&Up", w[2].text);
    EXPECT_EQ("&Down", w[3].text);
    // Beside a list 48 units high, Up starts (48 - 28) / 2 = 10 units below its top, and Down 17
    // units further.
    EXPECT_EQ(w[1].y + (48 - 28) / 2, w[2].y);
    EXPECT_EQ(w[2].y + 17, w[3].y);
    EXPECT_LE(w[1].x + w[1].w, w[2].x);
    // The list's own letter comes first, then those of Up and Down; unused slots stay zero.
    EXPECT_EQ((std::array<char, 16>{'s', 'u', 'd'}), out[0].shortcuts);
}

TEST(Layout, DraggedEntryLandsAboveTheInsertionPoint) {
    // The second argument is an insertion point counted while the entry is still in the list.
    // Taking the entry out shifts later places down by one, so 5 becomes 4 for entry 0, while a
    // point at or above the entry is used unchanged.
    EXPECT_EQ(0, draglist_target(3, 0));
    EXPECT_EQ(4, draglist_target(0, 5));  // below the last of five: to the end
    EXPECT_EQ(2, draglist_target(2, 3));  // dropped on itself
    EXPECT_EQ(2, draglist_target(2, 2));
}

}  // namespace
