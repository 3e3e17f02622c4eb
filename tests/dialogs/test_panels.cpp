// The built box against the transcribed panel tables, the mid-session box,
// shortcut letters per panel and the fit of every laid-out panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "boxdump.h"
#include "dialogs/layout.h"
#include "dialogs/panels.h"

namespace {

// Builds the complete configuration box and checks it both as data and as laid-out windows.
// full_box() assembles the controls; dump_box() turns them into text for comparison with the
// stored tables, while lay_out() places the button row and one chosen panel as they appear
// together on screen. The geometry and shortcut cases walk panel_paths() and lay out each panel
// afresh. Handlers are never exercised here, so this empty one stands in for the two that the
// Windows panels ask for.
void no_handler(Control *, DialogHandle *, Config *, int) {}

// The portable panels have to be built first, as the Windows ones are then added to the same box.
// In mid-session the session list is replaced by null whatever the caller passed, so callers can
// loop over both modes with one list.
std::unique_ptr<ControlBox> full_box(std::vector<std::string> *sessions, bool mid = false, int protocol = 0,
                                     bool help = true) {
    auto box = ctrlbox_new();
    build_config_panels(box.get(), mid ? nullptr : sessions, mid, protocol);
    build_windows_panels(box.get(), help, mid, WindowsPanelHandlers{no_handler, no_handler});
    return box;
}

// Drops empty lines and those starting with '#', so the table file may carry remarks and spacing
// that the dump does not have.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

TEST(Panels, FullBoxMatchesTheTables) {
    std::ifstream in(RAVOK_DIALOG_TESTDATA "/panels_full.txt");
    ASSERT_TRUE(in) << "missing panels_full.txt";
    std::stringstream ss;
    ss << in.rdbuf();
    auto expected = lines_of(ss.str());
    std::vector<std::string> sessions{"Default Settings"};
    auto actual = lines_of(dump_box(*full_box(&sessions)));
    // Running to the longer of the two lengths, with "(end)" filling the shorter, makes a missing
    // or surplus tail fail as well as a changed line.
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); i++) {
        std::string e = i < expected.size() ? expected[i] : "(end)";
        std::string a = i < actual.size() ? actual[i] : "(end)";
        // Stops at the first mismatch, since one inserted line would make the rest differ too. The
        // number counts the kept lines, not those of the file with its remarks.
        ASSERT_EQ(e, a) << "first difference at line " << i + 1;
    }
}

TEST(Panels, MidSessionBoxKeepsOnlyWhatARunningSessionCanChange) {
    auto box = full_box(nullptr, true, PROTOCOL_TELNET, false);
    // Each set becomes "path|name", with "*" for a set that has no name at all. An empty name is
    // something else: the button row, with empty path and empty name, gives just "|".
    std::vector<std::string> sets;
    for (auto &s : box->sets)
        sets.push_back(s->pathname + "|" + (s->name ? *s->name : "*"));
    const std::vector<std::string> expected = {
        "|", "Session|*", "Session|otheropts", "Session/Logging|*", "Session/Logging|main",
        "Terminal|*", "Terminal|general", "Terminal|ldisc", "Terminal|printing",
        "Terminal/Keyboard|*", "Terminal/Keyboard|mappings", "Terminal/Keyboard|appkeypad",
        "Terminal/Keyboard|features", "Terminal/Bell|*", "Terminal/Bell|style", "Terminal/Bell|overload",
        "Terminal/Features|*", "Terminal/Features|main", "Window|*", "Window|size", "Window|scrollback",
        "Window/Appearance|*", "Window/Appearance|cursor", "Window/Appearance|font",
        "Window/Appearance|mouse", "Window/Appearance|border", "Window/Behaviour|*",
        "Window/Behaviour|title", "Window/Behaviour|main", "Window/Translation|*",
        "Window/Translation|trans", "Window/Translation|linedraw", "Window/Translation|input",
        "Window/Selection|*", "Window/Selection|mouse", "Window/Selection|charclass",
        "Window/Selection|format", "Window/Colours|*", "Window/Colours|general", "Window/Colours|adjust",
        "Connection|*", "Connection|keepalive", "Connection/Telnet|*", "Connection/Telnet|protocol",
    };
    // The comparison covers order too, so moving a set fails just as adding or dropping one does.
    EXPECT_EQ(expected, sets);
    std::string dump = dump_box(*box);
    // The accepting button is called Apply here, and it must remain the default one.
    EXPECT_NE(dump.find("button \"Apply\" key=a @3+1 default"), std::string::npos);
    // About is left out of a mid-session box; Help is missing because full_box() was called with
    // help off.
    EXPECT_EQ(dump.find("\"About\""), std::string::npos);
    EXPECT_EQ(dump.find("\"Help\""), std::string::npos);
    EXPECT_EQ(dump.find("Log SSH packet data"), std::string::npos);
    EXPECT_EQ(dump.find("OLD_ENVIRON"), std::string::npos);
    EXPECT_NE(dump.find("Return key sends Telnet New Line"), std::string::npos);

    // An SSH session gets the packet-logging choices, and no Telnet panel.
    auto ssh = full_box(nullptr, true, PROTOCOL_SSH, false);
    std::string sdump = dump_box(*ssh);
    EXPECT_NE(sdump.find("Log SSH packet data"), std::string::npos);
    EXPECT_NE(sdump.find("set Session/Logging|ssh|"), std::string::npos);
    EXPECT_EQ(sdump.find("Connection/Telnet"), std::string::npos);
}

// Everything one panel shows, laid out as the dialog does it.
struct LaidPanel {
    // Kept apart because the two groups start from different origins, yet a user sees both at
    // once, so the checks combine them.
    std::vector<LaidControl> buttons, panel;
};

// Text measured at `tenths` tenths of a dialog unit a character. The dialog
// font's running text is near 3.3; 4 is its average character by definition
// of the unit, and capitals and digits run wider still.
LaidPanel lay_out(ControlBox *box, const std::string &path, int tenths = 33) {
    // Static because the measure is given its address and may be used for as long as the layout
    // lasts. Each call overwrites the value, so a measure from an earlier call must not be relied
    // on.
    static int char_width;
    char_width = tenths;
    TextMeasure m = fixed_width_measure(&char_width);
    LaidPanel lp;
    LayoutPosition pos;
    int id = 1009;
    layout_init(&pos, CONFIG_DIALOG_WIDTH, 3, 3, CONFIG_BUTTONS_TOP);
    // Sets with an empty path belong to no panel and form the row of buttons, which stays when the
    // panel changes.
    for (auto &s : box->sets)
        if (s->pathname.empty())
            layout_controlset(&pos, s.get(), &id, m, lp.buttons);
    // Panel identifiers restart at 1041 for each panel. Buttons count from 1009, so they have 32
    // numbers before the two ranges would meet.
    id = 1041;
    layout_init(&pos, CONFIG_DIALOG_WIDTH, CONFIG_PANEL_LEFT, 3, CONFIG_PANEL_TOP);
    for (auto &s : box->sets)
        if (s->pathname == path)
            layout_controlset(&pos, s.get(), &id, m, lp.panel);
    return lp;
}

// Gives each panel path once, in box order. Only the path added last is compared, so this relies
// on the sets of one panel standing next to each other; a path that came back later would be
// listed again.
std::vector<std::string> panel_paths(const ControlBox &box) {
    std::vector<std::string> out;
    for (auto &s : box.sets)
        if (!s->pathname.empty() && (out.empty() || out.back() != s->pathname))
            out.push_back(s->pathname);
    return out;
}

TEST(Panels, ShortcutLettersAreUniqueOnEveryPanel) {
    for (bool mid : {false, true}) {
        std::vector<std::string> sessions{"Default Settings"};
        auto box = full_box(&sessions, mid, mid ? PROTOCOL_TELNET : 0);
        for (const std::string &path : panel_paths(*box)) {
            LaidPanel lp = lay_out(box.get(), path);
            // The letter g is taken from the start by the label over the category tree, which no
            // laid-out set contains. The map is new for each panel, because two panels are not
            // shown together and may share letters.
            std::map<char, std::string> used{{'g', "Cate&gory:"}};
            for (auto *list : {&lp.buttons, &lp.panel})
                for (const LaidControl &lc : *list)
                    for (char k : lc.shortcuts) {
                        // The shortcut array has a fixed size, and its unused slots are zero.
                        if (!k)
                            continue;
                        // Frames and headings have no control behind them, so they are reported as
                        // "?".
                        std::string who = lc.ctrl ? lc.ctrl->generic.text : "?";
                        // emplace() leaves an existing entry alone and returns false, so on a
                        // clash the map still names the first owner for the message.
                        EXPECT_TRUE(used.emplace(k, who).second)
                            << path << ": '" << k << "' used by " << used[k] << " and " << who;
                    }
        }
    }
}

// What a window covers on screen (drop-down lists only their closed field).
int visible_height(const LaidWindow &w) {
    return w.kind == LW_COMBO_EDIT || w.kind == LW_COMBO_LIST ? 12 : w.h;
}

// True when one rectangle lies wholly beside, above or below the other. Edges that merely touch
// count as apart: a window at x 3 and 37 wide ends at 40, and its neighbour may start at 40.
bool apart(const LaidWindow &a, const LaidWindow &b) {
    return a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + visible_height(a) <= b.y ||
           b.y + visible_height(b) <= a.y;
}

// No panel, in the fresh dialog or in mid-session, reaches the buttons below
// it (Open, Cancel, About, Help), however wide the font makes its labels.
TEST(Panels, NoPanelRunsIntoTheButtons) {
    for (bool mid : {false, true}) {
        std::vector<std::string> sessions{"Default Settings"};
        auto box = full_box(&sessions, mid, mid ? PROTOCOL_SSH : 0);
        for (const std::string &path : panel_paths(*box))
            for (int tenths : {33, 40, 50}) {
                LaidPanel lp = lay_out(box.get(), path, tenths);
                // Without this, an empty button row would let the overlap loop below pass with
                // nothing compared.
                ASSERT_FALSE(lp.buttons.empty());
                for (const LaidControl &lc : lp.panel)
                    for (const LaidWindow &w : lc.windows) {
                        // Two units must stay free above the button row. Group boxes are included
                        // here, so a frame may not reach down to it either.
                        EXPECT_LE(w.y + visible_height(w), CONFIG_BUTTONS_TOP - 2)
                            << path << " at " << tenths << ": \"" << w.text << "\" runs into the buttons";
                        for (const LaidControl &bc : lp.buttons)
                            for (const LaidWindow &b : bc.windows)
                                EXPECT_TRUE(apart(w, b)) << path << " at " << tenths << ": \"" << w.text
                                                         << "\" overlaps \"" << b.text << "\"";
                    }
            }
    }
}

TEST(Panels, EveryPanelFitsBesideTheTreeWithoutOverlaps) {
    std::vector<std::string> sessions{"Default Settings"};
    auto box = full_box(&sessions);
    for (const std::string &path : panel_paths(*box)) {
        LaidPanel lp = lay_out(box.get(), path);
        std::vector<const LaidWindow *> leaves;
        for (const LaidControl &lc : lp.panel)
            for (const LaidWindow &w : lc.windows) {
                // Panels have to stay right of the category tree and keep a margin of 3 units at
                // the right edge of the dialog.
                EXPECT_GE(w.x, CONFIG_PANEL_LEFT) << path << " " << w.text;
                EXPECT_LE(w.x + w.w, CONFIG_DIALOG_WIDTH - 3) << path << " " << w.text;
                EXPECT_GT(w.w, 0) << path << " " << w.text;
                // Frames enclose their own controls and would always count as overlapping, so only
                // the other windows are compared. The pointers refer into lp, which must stay
                // unchanged until the pairs are done.
                if (w.kind != LW_GROUPBOX)
                    leaves.push_back(&w);
            }
        for (size_t i = 0; i < leaves.size(); i++)
            for (size_t j = i + 1; j < leaves.size(); j++) {
                const LaidWindow &a = *leaves[i], &b = *leaves[j];
                EXPECT_TRUE(apart(a, b)) << path << ": \"" << a.text << "\" overlaps \"" << b.text << "\"";
            }
    }
}

TEST(Panels, ButtonsOutsideThePanelsStandInTheirColumns) {
    std::vector<std::string> sessions{"Default Settings"};
    auto box = full_box(&sessions);
    LaidPanel lp = lay_out(box.get(), "Session");
    // Keyed by the text with its shortcut mark, so the lookups below need the ampersand. Looking
    // up a label that is not there would add a null pointer.
    std::map<std::string, const LaidWindow *> by_text;
    for (const LaidControl &lc : lp.buttons)
        for (const LaidWindow &w : lc.windows)
            by_text[w.text] = &w;
    // Two buttons with the same text would fall together in the map and show up here as a wrong
    // count.
    ASSERT_EQ(4u, by_text.size());
    EXPECT_LT(by_text["&About"]->x, by_text["&Help"]->x);
    EXPECT_LT(by_text["&Help"]->x, by_text["&Open"]->x);
    EXPECT_LT(by_text["&Open"]->x, by_text["&Cancel"]->x);
    EXPECT_EQ(2, by_text["&Cancel"]->id);  // answers Escape
    EXPECT_TRUE(by_text["&Open"]->flags & LWF_DEFAULT);
    for (auto &[text, w] : by_text) {
        EXPECT_EQ(CONFIG_BUTTONS_TOP, w->y) << text;
        // The whole button has to fit inside the dialog's height, not just its top edge.
        EXPECT_LE(w->y + w->h, CONFIG_DIALOG_HEIGHT) << text;
    }
}

}  // namespace
