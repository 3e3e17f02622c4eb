// The control tree: path ordering, set lookup, number entry.
#include <gtest/gtest.h>

#include <climits>

#include "dialogs/dialog.h"

namespace {

// Elements are whole names between slashes, so "Window" and "Windows" share none despite their
// common letters. Equal paths give INT_MAX and not their length.
TEST(ControlTree, PathCommonCountsSharedLeadingElements) {
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"Connection/SSH", "Connection/SSH/Auth", 2},
        {"Window", "Window/Appearance", 1},
        {"Window", "Windows", 0},
        {"Session", "Terminal", 0},
        {"Connection/Proxy", "Connection/SSH", 1},
        {"Window/Colours", "Window/Colours", INT_MAX},
        {"", "Session", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, ctrl_path_common(c.a, c.b)) << c.a << " vs " << c.b;
        // The same pair the other way round: the count must not depend on which path comes first.
        EXPECT_EQ(c.want, ctrl_path_common(c.b, c.a)) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(1, ctrl_path_elements("Session"));
    EXPECT_EQ(3, ctrl_path_elements("Connection/SSH/Auth"));
}

// Writes each set as path:name, with * for a set that has no name, so that the order of a whole
// box compares as one vector.
std::vector<std::string> paths(const ControlBox &box) {
    std::vector<std::string> out;
    for (auto &s : box.sets)
        out.push_back(s->pathname + ":" + (s->name ? *s->name : "*"));
    return out;
}

// A new set goes behind the sets of its own path, not to the end of the box: "e" is made last yet
// lands right after "a", and "d" lands before "Window", which was made earlier.
TEST(ControlTree, SetsStayInTreeOrder) {
    auto box = ctrlbox_new();
    ctrlbox_get_set(box.get(), "Connection", "a", nullptr);
    ctrlbox_get_set(box.get(), "Connection/SSH", "b", nullptr);
    ctrlbox_get_set(box.get(), "Window", "c", nullptr);
    ctrlbox_get_set(box.get(), "Connection/Proxy", "d", nullptr);
    // A title-only set goes before the sets of its path made earlier.
    ctrlbox_set_title(box.get(), "Connection/SSH", "SSH");
    ctrlbox_get_set(box.get(), "Connection", "e", nullptr);
    EXPECT_EQ((std::vector<std::string>{"Connection:a", "Connection:e", "Connection/SSH:*", "Connection/SSH:b",
                                        "Connection/Proxy:d", "Window:c"}),
              paths(*box));
}

// A set is looked up by path and name. The second call returns the existing set and ignores the
// new title, so the first definer's title stands.
TEST(ControlTree, SecondDefinerAddsToTheSameSet) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "Window", "size", "Set the size");
    ctrlset_add_text(s, "first", nullptr);
    ControlSet *again = ctrlbox_get_set(box.get(), "Window", "size", "Another title");
    EXPECT_EQ(s, again);
    EXPECT_EQ("Set the size", again->title);
    ctrlset_add_text(again, "second", nullptr);
    ASSERT_EQ(2u, s->ctrls.size());
    EXPECT_EQ("second", s->ctrls[1]->generic.text);
    // A title-only set of the path is not a named set.
    ctrlbox_set_title(box.get(), "Window", "Heading");
    EXPECT_EQ(s, ctrlbox_get_set(box.get(), "Window", "size", nullptr));
    // The two sets are the named one and the heading; the lookup after the heading was made must
    // not have added a third.
    EXPECT_EQ(2u, box->sets.size());
}

TEST(ControlTree, NewControlsSpanTheColumnsInForce) {
    auto box = ctrlbox_new();
    ControlSet *s = ctrlbox_get_set(box.get(), "X", "x", nullptr);
    // A set that was never split counts as one column, so the control starts at 0 and spans 1.
    EXPECT_EQ(COLUMN_SPAN(0, 1), ctrlset_add_text(s, "a", nullptr)->generic.columns);
    ctrlset_columns(s, 3, {55, 20, 25});
    Control *c = ctrlset_add_text(s, "b", nullptr);
    EXPECT_EQ(0, column_first(c->generic.columns));
    EXPECT_EQ(3, column_span(c->generic.columns));
    Control *r = ctrlset_add_radio(s, "r", 0, 2, nullptr, dlg_stdradiobutton_handler, {},
                                   {{"One", 'o', 1}, {"Two", 't', 2}});
    EXPECT_EQ(2, r->radio.nbuttons);
    // The group was given no letter of its own (0), so the letters of its buttons are kept.
    EXPECT_EQ((std::vector<char>{'o', 't'}), r->radio.keys);
    Control *g = ctrlset_add_radio(s, "g", 'g', 2, nullptr, dlg_stdradiobutton_handler, {}, {{"One", 'o', 1}});
    EXPECT_TRUE(g->radio.keys.empty());  // the group's own letter serves
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without a number gives 0. Values beyond an int stop at its limits and do not wrap.
TEST(ControlTree, NumbersAreReadAsTyped) {
    struct Case {
        const char *text;
        int want;
    } ints[] = {{"42", 42}, {"  -7x", -7}, {"", 0}, {"abc", 0}, {"+3", 3},
                {"99999999999999", INT_MAX}, {"-99999999999999", INT_MIN}};
    for (const Case &c : ints)
        EXPECT_EQ(c.want, dlg_parse_int(c.text)) << c.text;
    // With a scale of 1000, digits past the third decimal are cut and not rounded: "3.14159" gives
    // 3141 and "0.0005" gives 0.
    struct Fixed {
        const char *text;
        int want;
    } fixed[] = {{"2.5", 2500}, {"2", 2000}, {"1.001", 1001}, {"0.0005", 0}, {".25", 250},
                 {"-1.5", -1500}, {"x", 0}, {"3.14159", 3141}, {"9999999999", INT_MAX}};
    for (const Fixed &c : fixed)
        EXPECT_EQ(c.want, dlg_parse_fixed(c.text, 1000)) << c.text;
    // A whole number is written without a decimal point, so 2000 reads "2".
    EXPECT_EQ("2", dlg_format_fixed(2000, 1000));
    EXPECT_EQ("1.234", dlg_format_fixed(1234, 1000));
}

}  // namespace
