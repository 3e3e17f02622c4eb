// The handlers against a model dialog: every standard binding both ways, and
// each special handler keeping the Config consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "boxdump.h"
#include "config/settings.h"
#include "config/storage.h"
#include "dialogs/panels.h"
#include "modeldlg.h"
#include "support/testsupport.h"
#include "terminal/printing.h"

namespace {

// Fills both hooks that the Windows panels ask for; no test here depends on what those hooks do.
void no_handler(Control *, DialogHandle *, Config *, int) {}

// Each test starts with the complete configuration box, default settings and a dialog already
// refreshed from them. The dialog points into the box and the Config, so it is declared last and
// destroyed first.
struct Fixture : ::testing::Test {
    ScopedConfigDir dir;
    // The panels receive the address of this vector, so it has to live as long as the box; build
    // refills it in place.
    std::vector<std::string> sessions;
    std::unique_ptr<ControlBox> box;
    std::unique_ptr<Config> cfg = std::make_unique<Config>();
    std::unique_ptr<ModelDialog> dlg;

    // May be called again inside a test for a fresh dialog. The Config object stays the same and
    // gets the defaults again, but the old box is freed, so Control pointers fetched earlier must
    // be looked up anew.
    void build(bool mid = false, int protocol = 0) {
        sessions = session_list_build();
        box = ctrlbox_new();
        build_config_panels(box.get(), mid ? nullptr : &sessions, mid, protocol);
        build_windows_panels(box.get(), false, mid, WindowsPanelHandlers{no_handler, no_handler});
        settings_load_defaults(cfg.get());
        dlg = std::make_unique<ModelDialog>(box.get(), cfg.get());
        // Has to follow the loading of the defaults, since the refresh copies the Config into what
        // the controls show.
        dlg->refresh_all();
    }
    // On Windows the store is the registry itself: the sessions these tests
    // make carry a prefix and are removed before and after.
    static void remove_test_sessions() {
        // rfind from position 0 matches only at the start, so a session that merely contains the
        // prefix further on is kept.
        for (const std::string &name : session_list_build())
            if (name.rfind("dlgtest-", 0) == 0)
                store_delete_session(name.c_str());
    }
    void SetUp() override {
        // Comes before build, which reads the stored sessions: leftovers of a run that broke off
        // would otherwise show in the list.
        remove_test_sessions();
        build();
    }
    void TearDown() override { remove_test_sessions(); }
    bool listed(Control *list, const std::string &name) {
        auto &items = st(list).items;
        return std::find(items.begin(), items.end(), name) != items.end();
    }
    // For a name that is not listed this gives the number of entries, which select then treats as
    // no selection.
    int index_of(Control *list, const std::string &name) {
        auto &items = st(list).items;
        return int(std::find(items.begin(), items.end(), name) - items.begin());
    }
    // A missing control is reported with its path and label before the null pointer goes back, so
    // the output names it even if the test then stops on it.
    Control *find(const char *path, const char *label) {
        Control *c = dlg->find(path, label);
        EXPECT_NE(nullptr, c) << path << " / " << label;
        return c;
    }
    // The reference stays valid while other controls gain state, and ends when build replaces the
    // dialog.
    ModelControl &st(Control *c) { return dlg->state(c); }
};

// Every control bound by a standard handler shows its field and stores what
// the user sets, whatever the kind.
TEST_F(Fixture, StandardHandlersMoveEveryFieldBothWays) {
    // Counted per kind because a control whose handler matches no branch below is passed over in
    // silence; the totals at the end reveal it.
    int seen_radio = 0, seen_check = 0, seen_inverted = 0, seen_text = 0, seen_int = 0, seen_fixed = 0,
        seen_file = 0, seen_font = 0;
    for (auto &s : box->sets)
        for (auto &owned : s->ctrls) {
            Control *c = owned.get();
            std::string where = s->pathname + " / " + c->generic.text;
            ctrl_handler h = c->generic.handler;
            if (h == dlg_stdradiobutton_handler) {
                int *f = cfg_int_at(cfg.get(), c->generic.data.i);
                for (int i = 0; i < c->radio.nbuttons; i++) {
                    *f = c->radio.values[size_t(i)];
                    dlg->send(c, EV_REFRESH);
                    EXPECT_EQ(i, st(c).radio) << where;
                    // The next button, wrapping round: with three buttons, 2 is followed by 0. The
                    // click therefore changes the value whenever there is more than one button.
                    int j = (i + 1) % c->radio.nbuttons;
                    dlg->click_radio(c, j);
                    EXPECT_EQ(c->radio.values[size_t(j)], *f) << where;
                }
                // A value no button has shows none checked and is kept.
                *f = 12345;
                dlg->send(c, EV_REFRESH);
                EXPECT_EQ(-1, st(c).radio) << where;
                // The model still has -1 here, so the handler is told of a change with no button
                // to take a value from.
                dlg->send(c, EV_VALUE_CHANGED);
                EXPECT_EQ(12345, *f) << where;
                seen_radio++;
            } else if (h == std_checkbox_handler) {
                bool inv = c->generic.data.i & CHECKBOX_INVERT;
                // The invert flag shares one integer with the field position and has to be masked
                // off before the field is looked up.
                int *f = cfg_int_at(cfg.get(), c->generic.data.i & ~CHECKBOX_INVERT);
                *f = 1;
                dlg->send(c, EV_REFRESH);
                // An inverted box shows the opposite of its field: a field of 1 leaves it clear,
                // and ticking it stores 0.
                EXPECT_EQ(!inv, st(c).check) << where;
                *f = 0;
                dlg->send(c, EV_REFRESH);
                EXPECT_EQ(inv, st(c).check) << where;
                dlg->click_check(c, true);
                EXPECT_EQ(inv ? 0 : 1, *f) << where;
                dlg->click_check(c, false);
                EXPECT_EQ(inv ? 1 : 0, *f) << where;
                (inv ? seen_inverted : seen_check)++;
            } else if (h == std_editbox_handler && c->editbox.data2 > 0) {
                char *f = cfg_text_at(cfg.get(), c->generic.data.i);
                // A positive data2 is the size of the text field, terminator included.
                size_t size = size_t(c->editbox.data2);
                // The text needs 11 bytes with its terminator, so a bound text field must be at
                // least that large.
                std::strcpy(f, "shown text");
                dlg->send(c, EV_REFRESH);
                EXPECT_EQ("shown text", st(c).edit) << where;
                // Ten characters more than the field's size: size - 1 of them are kept and the
                // last byte is left for the terminator.
                dlg->type(c, std::string(size + 10, 'x'));
                EXPECT_EQ(std::string(size - 1, 'x'), std::string(f)) << where;
                seen_text++;
            } else if (h == std_editbox_handler && c->editbox.data2 == EDIT_INT) {
                int *f = cfg_int_at(cfg.get(), c->generic.data.i);
                *f = 1234;
                dlg->send(c, EV_REFRESH);
                EXPECT_EQ("1234", st(c).edit) << where;
                // The leading blank and the trailing letter must both be ignored.
                dlg->type(c, " 56x");
                EXPECT_EQ(56, *f) << where;
                seen_int++;
            } else if (h == std_editbox_handler && c->editbox.data2 < -1) {
                // Values below -1 mark a field with decimals. Here 2000 shows as "2" and "2.5"
                // stores 2500, so the fields are held in thousandths.
                int *f = cfg_int_at(cfg.get(), c->generic.data.i);
                *f = 2000;
                dlg->send(c, EV_REFRESH);
                EXPECT_EQ("2", st(c).edit) << where;
                dlg->type(c, "2.5");
                EXPECT_EQ(2500, *f) << where;
                seen_fixed++;
            } else if (h == std_filesel_handler) {
                Filename *f = cfg_file_at(cfg.get(), c->generic.data.i);
                *f = filename_from_text("C:\\logs\\a.log");
                dlg->send(c, EV_REFRESH);
                EXPECT_STREQ("C:\\logs\\a.log", st(c).file.path) << where;
                // The model has no method for choosing a file, so the state is set directly and
                // the change event sent by hand. The font below is done the same way.
                st(c).file = filename_from_text("D:\\b.txt");
                dlg->send(c, EV_VALUE_CHANGED);
                EXPECT_STREQ("D:\\b.txt", f->path) << where;
                seen_file++;
            } else if (h == std_fontsel_handler) {
                FontSpec *f = cfg_font_at(cfg.get(), c->generic.data.i);
                *f = FontSpec{"Lucida Console", 1, 12, 0};
                dlg->send(c, EV_REFRESH);
                EXPECT_STREQ("Lucida Console", st(c).font.name) << where;
                st(c).font = FontSpec{"Fixedsys", 0, -15, 255};
                dlg->send(c, EV_VALUE_CHANGED);
                EXPECT_STREQ("Fixedsys", f->name);
                // A negative height must come through with its sign.
                EXPECT_EQ(-15, f->height);
                EXPECT_EQ(255, f->charset);
                seen_font++;
            }
        }
    // These totals follow the panels: adding, removing or rebinding a control with a standard
    // handler changes the count of its kind.
    EXPECT_EQ(22, seen_radio);
    EXPECT_EQ(58, seen_check);
    EXPECT_EQ(1, seen_inverted);
    EXPECT_EQ(14, seen_text);
    EXPECT_EQ(4, seen_int);  // the Port box has a handler of its own
    EXPECT_EQ(2, seen_fixed);
    EXPECT_EQ(3, seen_file);
    EXPECT_EQ(1, seen_font);
}

// The limits apply to each edit as it is stored, so the Config stays in range after every step.
TEST_F(Fixture, SizesTypedOutOfRangeAreClamped) {
    Control *rows = find("Window", "Rows"), *cols = find("Window", "Columns");
    Control *sb = find("Window", "Lines of scrollback");
    dlg->type(rows, "0");
    EXPECT_EQ(TERM_SIZE_MIN, cfg->TermHeight);
    dlg->type(rows, "50");
    EXPECT_EQ(50, cfg->TermHeight);
    // Too large for an int, so it must end at the maximum and not at a wrapped, perhaps negative,
    // number.
    dlg->type(cols, "99999999999");
    EXPECT_EQ(TERM_SIZE_MAX, cfg->TermWidth);
    dlg->type(cols, "-3");
    EXPECT_EQ(TERM_SIZE_MIN, cfg->TermWidth);
    dlg->type(sb, "123456789");
    EXPECT_EQ(SCROLLBACK_MAX, cfg->ScrollbackLines);
    // Unlike rows and columns, the scrollback may be 0, so a negative entry stops there.
    dlg->type(sb, "-1");
    EXPECT_EQ(0, cfg->ScrollbackLines);
    dlg->send(rows, EV_REFRESH);
    EXPECT_EQ("50", st(rows).edit);
}

TEST_F(Fixture, ProtocolButtonsChangeThePort) {
    Control *proto = find("Session", "Protocol:"), *port = find("Session", "Port");
    // Finds the button by its value, so the test does not rest on the order of the buttons. A
    // protocol without a button would click nothing.
    auto pick = [&](int protocol) {
        for (int i = 0; i < proto->radio.nbuttons; i++)
            if (proto->radio.values[size_t(i)] == protocol)
                dlg->click_radio(proto, i);
    };
    // Set directly and then refreshed, so the known starting port does not come from the protocol
    // handler.
    cfg->Protocol = PROTOCOL_TELNET;
    cfg->PortNumber = 23;
    dlg->refresh_all();
    EXPECT_EQ(2, st(proto).radio);
    pick(PROTOCOL_SSH);
    EXPECT_EQ(PROTOCOL_SSH, cfg->Protocol);
    EXPECT_EQ(22, cfg->PortNumber);
    EXPECT_EQ("22", st(port).edit);
    // Raw brings no port of its own: the 22 left by SSH stays.
    pick(PROTOCOL_RAW);
    EXPECT_EQ(22, cfg->PortNumber);
    // The local shell has no port: the box is empty, and emptying it (as
    // the dialog's own refresh does) leaves the port a session can use.
    pick(PROTOCOL_VASHEL);
    EXPECT_EQ(1, cfg->PortNumber);
    EXPECT_EQ("", st(port).edit);
    dlg->type(port, "");
    EXPECT_EQ(1, cfg->PortNumber);
    // Leaving the local shell replaces its placeholder port 1 with the one Rlogin uses.
    pick(PROTOCOL_RLOGIN);
    EXPECT_EQ(513, cfg->PortNumber);
    EXPECT_EQ("513", st(port).edit);
    // Choosing the protocol already in force leaves a typed port alone.
    dlg->type(port, "2023");
    pick(PROTOCOL_RLOGIN);
    EXPECT_EQ(2023, cfg->PortNumber);
    // The local shell's box stays empty whatever port it holds.
    pick(PROTOCOL_VASHEL);
    EXPECT_EQ("", st(port).edit);
    // Telnet brings 23 back into the box that was empty for the local shell.
    pick(PROTOCOL_TELNET);
    EXPECT_EQ("23", st(port).edit);
}

TEST_F(Fixture, SavedSessionsLoadSaveAndDelete) {
    Control *host = find("Session", "Host Name (or IP address)");
    Control *name = find("Session", "Saved Sessions");
    Control *list = dlg->find_kind("Session", CTRL_LISTBOX);
    Control *load = find("Session", "Load"), *save = find("Session", "Save"), *del = find("Session", "Delete");
    // Later counts are compared with this one, because the store may already hold other sessions.
    size_t before = st(list).items.size();

    dlg->type(host, "alpha.example");
    dlg->type(find("Terminal", "Answerback to ^E:"), "alpha-answer");
    dlg->type(name, "dlgtest-alpha");
    dlg->press(save);
    EXPECT_EQ(before + 1, st(list).items.size());
    EXPECT_EQ("Default Settings", st(list).items[0]);
    EXPECT_TRUE(listed(list, "dlgtest-alpha"));
    EXPECT_EQ("dlgtest-alpha", st(name).edit);

    // Saving over "Default Settings" with no name writes it without the host.
    auto old_defaults = std::make_unique<Config>();
    // The stored defaults are about to be overwritten, so they are kept here and written back
    // below.
    settings_load("Default Settings", false, old_defaults.get());
    dlg->type(name, "");
    dlg->type(host, "not-saved.example");
    dlg->select(list, 0);
    dlg->press(save);
    EXPECT_EQ("", st(name).edit);
    auto fresh = std::make_unique<Config>();
    // Read back into a separate Config, so the result comes from the store and not from the
    // dialog's own copy.
    settings_load("Default Settings", true, fresh.get());
    EXPECT_STREQ("", fresh->HostName);
    EXPECT_STREQ("alpha-answer", fresh->Answerback);
    // Puts the stored defaults back. An assertion, since a failure here would leave the altered
    // ones for whatever runs next.
    ASSERT_FALSE(settings_save("Default Settings", false, old_defaults.get()));

    // Load the session back.
    dlg->type(host, "");
    // Looked up by name, as the position depends on which other sessions are stored.
    int alpha = index_of(list, "dlgtest-alpha");
    dlg->select(list, alpha);
    dlg->press(load);
    EXPECT_STREQ("alpha.example", cfg->HostName);
    EXPECT_EQ("alpha.example", st(host).edit);
    EXPECT_EQ("dlgtest-alpha", st(name).edit);
    EXPECT_TRUE(st(list).selected[size_t(alpha)]);
    // Load fills the dialog but leaves it open, unlike Open or a double click.
    EXPECT_FALSE(dlg->ended);

    // Delete refuses "Default Settings" and nothing selected.
    dlg->select(list, 0);
    dlg->press(del);
    // Beeps add up over the life of the dialog, hence 1, 2 and 3 in the following checks.
    EXPECT_EQ(1, dlg->beeps);
    // No entry has index -1, so this clears the selection.
    dlg->select(list, -1);
    dlg->press(del);
    EXPECT_EQ(2, dlg->beeps);
    dlg->press(load);
    EXPECT_EQ(3, dlg->beeps);
    // None of the refused presses may have removed anything.
    EXPECT_EQ(before + 1, st(list).items.size());
    dlg->select(list, index_of(list, "dlgtest-alpha"));
    dlg->press(del);
    EXPECT_EQ(before, st(list).items.size());
    EXPECT_FALSE(listed(list, "dlgtest-alpha"));
    // Asks the store itself, since the list alone could drop an entry that is still saved.
    EXPECT_EQ(before, session_list_build().size());
}

TEST_F(Fixture, OpenEndsOnlyWithAHost) {
    // Both sessions start from the defaults. The first is saved before a host is filled in, so the
    // same object serves for the session without a host and for the one with it.
    auto saved = std::make_unique<Config>(*cfg);
    saved->Protocol = PROTOCOL_RAW;
    ASSERT_FALSE(settings_save("dlgtest-nohost", true, saved.get()));
    str_to_field(saved->HostName, "beta.example");
    saved->PortNumber = 2222;
    ASSERT_FALSE(settings_save("dlgtest-beta", true, saved.get()));
    // The session list is read while the panels are built, so the two new sessions appear only
    // after this.
    build();
    Control *list = dlg->find_kind("Session", CTRL_LISTBOX);
    Control *open = find("", "Open");

    // A network protocol needs a host.
    cfg->Protocol = PROTOCOL_TELNET;
    dlg->press(open);
    EXPECT_FALSE(dlg->ended);
    EXPECT_EQ(1, dlg->beeps);

    // Clicking a session and pressing Open without loading opens that session.
    dlg->select(list, index_of(list, "dlgtest-beta"));
    // select focused the list and press now focuses the button, so the list counts as the control
    // used before it. That order is what a real user's clicks would give.
    dlg->press(open);
    EXPECT_TRUE(dlg->ended);
    EXPECT_EQ(1, dlg->end_result);
    EXPECT_STREQ("beta.example", cfg->HostName);
    EXPECT_EQ(2222, cfg->PortNumber);
    EXPECT_EQ(nullptr, cfg->PrimaryCommand);

    // A double click loads and ends when the session has a host.
    build();
    // The box was replaced, so the list has to be fetched again. The new dialog also starts with
    // ended false and end_result -1.
    list = dlg->find_kind("Session", CTRL_LISTBOX);
    dlg->select(list, index_of(list, "dlgtest-nohost"));
    dlg->send(list, EV_ACTIVATE);
    // Loading a session that has no host must leave the dialog open.
    EXPECT_FALSE(dlg->ended);
    dlg->select(list, index_of(list, "dlgtest-beta"));
    dlg->send(list, EV_ACTIVATE);
    EXPECT_TRUE(dlg->ended);
    EXPECT_EQ(1, dlg->end_result);

    build();
    // A host typed by hand is enough; no session is selected here.
    dlg->type(find("Session", "Host Name (or IP address)"), "gamma");
    dlg->press(find("", "Open"));
    EXPECT_EQ(1, dlg->end_result);
    build();
    dlg->press(find("", "Cancel"));
    EXPECT_TRUE(dlg->ended);
    // Cancel ends with 0 and Open with 1, while -1 would mean that the dialog never ended.
    EXPECT_EQ(0, dlg->end_result);
}

// For the local shell an empty Host Name is its login shell: Open starts it,
// from the fresh dialog and from a saved session without a host.
TEST_F(Fixture, OpenWithoutAHostStartsTheLocalShell) {
    // The session takes its empty host from the defaults and differs from them only in its
    // protocol.
    auto saved = std::make_unique<Config>(*cfg);
    saved->Protocol = PROTOCOL_VASHEL;
    ASSERT_FALSE(settings_save("dlgtest-shell", true, saved.get()));
    // The first pass opens what the dialog itself shows, the second a session that is selected but
    // not loaded.
    for (bool from_list : {false, true}) {
        build();
        Control *proto = find("Session", "Protocol:");
        dlg->click_radio(proto, 0);  // "Cygwin"
        // Checks that the first button really is the local shell, since the click above goes by
        // position.
        ASSERT_EQ(PROTOCOL_VASHEL, cfg->Protocol);
        if (from_list) {
            Control *list = dlg->find_kind("Session", CTRL_LISTBOX);
            dlg->select(list, index_of(list, "dlgtest-shell"));
        }
        dlg->press(find("", "Open"));
        EXPECT_TRUE(dlg->ended) << from_list;
        EXPECT_EQ(1, dlg->end_result) << from_list;
        // An empty host here must not be treated as the error it is for a network protocol.
        EXPECT_EQ(0, dlg->beeps) << from_list;
        EXPECT_STREQ("", cfg->HostName);
        EXPECT_EQ(PROTOCOL_VASHEL, cfg->Protocol);
    }
}

TEST_F(Fixture, ApplyInMidSessionEndsAtOnce) {
    build(true, PROTOCOL_SSH);
    // Emptied on purpose: Apply ends the dialog without asking for a host, because the session is
    // already running.
    cfg->HostName[0] = '\0';
    dlg->press(find("", "Apply"));
    EXPECT_EQ(1, dlg->end_result);
}

TEST_F(Fixture, KeypadModesAreTwoFields) {
    Control *k = find("Terminal/Keyboard", "Initial state of numeric keypad:");
    // With both fields set the third button is shown, so NetHackKeypad takes precedence over
    // ApplicationKeypad.
    cfg->NetHackKeypad = 1;
    cfg->ApplicationKeypad = 1;
    dlg->send(k, EV_REFRESH);
    EXPECT_EQ(2, st(k).radio);
    dlg->click_radio(k, 1);
    // Each click has to write both fields. If only ApplicationKeypad were set, the 1 left in
    // NetHackKeypad would still win at the next refresh.
    EXPECT_EQ(0, cfg->NetHackKeypad);
    EXPECT_EQ(1, cfg->ApplicationKeypad);
    dlg->click_radio(k, 0);
    EXPECT_EQ(0, cfg->ApplicationKeypad);
    // The third button sets one field and clears the other, so both are never left at 1 by a
    // click.
    dlg->click_radio(k, 2);
    EXPECT_EQ(1, cfg->NetHackKeypad);
    EXPECT_EQ(0, cfg->ApplicationKeypad);
}

TEST_F(Fixture, PrinterListOffersNoneAndThePrinters) {
    Control *p = find("Terminal", "Printer to send ANSI printer output to:");
    ASSERT_GE(st(p).items.size(), 1u);
    EXPECT_EQ(PRINTER_DISABLED_STRING, st(p).items[0]);
    // With no printer stored, the box shows the text for none and not an empty line.
    EXPECT_EQ(PRINTER_DISABLED_STRING, st(p).edit);
    int count = 0;
    // Opened only to learn how many printers this machine has, so the test holds on any machine;
    // the one extra entry is the text for none.
    printer_list_close(printer_list_open(&count));
    EXPECT_EQ(size_t(count) + 1, st(p).items.size());
    dlg->type(p, "File Printer");
    EXPECT_STREQ("File Printer", cfg->Printer);
    dlg->send(p, EV_REFRESH);
    EXPECT_EQ("File Printer", st(p).edit);
    // The text for none is a label: choosing it stores an empty name and not the text itself.
    dlg->type(p, PRINTER_DISABLED_STRING);
    EXPECT_STREQ("", cfg->Printer);
}

// A new session's dialog shows the defaults it will start with.
TEST_F(Fixture, NewSessionShowsUtf8AndTenThousandLines) {
    // Only build has run at this point, so both values come from the defaults and the first
    // refresh.
    EXPECT_EQ("UTF-8", st(find("Window/Translation", "Received data assumed to be in which character set:")).edit);
    EXPECT_EQ("10000", st(find("Window", "Lines of scrollback")).edit);
}

TEST_F(Fixture, CharacterSetNamesAreNormalised) {
    Control *c = find("Window/Translation", "Received data assumed to be in which character set:");
    // The number and order of the names are fixed here, so a character set added to the list
    // changes these checks.
    EXPECT_EQ(35u, st(c).items.size());
    EXPECT_EQ("UTF-8", st(c).items[15]);
    // An alias is stored under the full name of the set it designates.
    dlg->type(c, "iso8859-15");
    EXPECT_STREQ("ISO-8859-15:1999 (Latin-9, \"euro\")", cfg->LineCodePage);
    dlg->type(c, "utf-8");
    // The refresh shows the stored name, so "utf-8" as typed comes back as "UTF-8".
    dlg->send(c, EV_REFRESH);
    EXPECT_EQ("UTF-8", st(c).edit);
    dlg->type(c, "cp1252");
    EXPECT_STREQ("Win1252 (Western)", cfg->LineCodePage);
    // A name that designates nothing is kept as typed.
    dlg->type(c, "no-such-charset");
    EXPECT_STREQ("no-such-charset", cfg->LineCodePage);
}

TEST_F(Fixture, WorkaroundListsHoldThreeWayValues) {
    Control *c = find("Connection/SSH/Bugs", "Miscomputes SSH2 HMAC keys");
    EXPECT_EQ((std::vector<std::string>{"Auto", "Off", "On"}), st(c).items);
    // The stored constant need not equal the position in the list: FORCE_ON has to select "On" at
    // position 2.
    cfg->BugHMAC2 = FORCE_ON;
    dlg->send(c, EV_REFRESH);
    EXPECT_TRUE(st(c).selected[2]);
    dlg->select(c, 1);
    EXPECT_EQ(FORCE_OFF, cfg->BugHMAC2);
    // With nothing selected the handler falls back to AUTO.
    dlg->select(c, -1);
    EXPECT_EQ(AUTO, cfg->BugHMAC2);
}

TEST_F(Fixture, TerminalIdentityList) {
    Control *c = find("Terminal", "Terminal identity (answers and functions):");
    EXPECT_EQ((std::vector<std::string>{"VT100", "VT102", "VT220", "VT420", "VT520"}), st(c).items);
    EXPECT_TRUE(st(c).selected[1]);  // VT102 by default
    // The field holds the terminal's number and not its position: 420 selects entry 3, and
    // choosing entry 0 stores 100.
    cfg->TermIdentity = 420;
    dlg->send(c, EV_REFRESH);
    EXPECT_TRUE(st(c).selected[3]);
    dlg->select(c, 0);
    EXPECT_EQ(100, cfg->TermIdentity);
    cfg->TermIdentity = 7;  // a stored value it does not know shows as VT102
    dlg->send(c, EV_REFRESH);
    EXPECT_TRUE(st(c).selected[1]);
}

// The three ordered lists: shown in the record's order with their texts,
// reordered by dragging, and stored with the marker where the list put it.
TEST_F(Fixture, AlgorithmOrderFollowsTheDragLists) {
    // field points into the Config the dialog edits, so it shows the effect of each drag at once.
    // count includes the warning line.
    struct Case {
        const char *panel, *label;
        int *field;
        int count;
        std::vector<std::string> texts;  // the defaults, in order
    } cases[] = {
        {"Connection/SSH", "Encryption cipher selection policy:", cfg->CipherList, CIPHER_MAX,
         {"ChaCha20-Poly1305 (SSH 2 only)", "AES-GCM (SSH 2 only)", "AES (SSH 2 only)", "Blowfish", "3DES",
          "-- warn below here --", "DES"}},
        {"Connection/SSH/Kex", "Key exchange algorithm selection policy:", cfg->KexList, KEX_MAX,
         {"ECDH on Curve25519", "ECDH on the NIST curves", "DH group exchange with SHA-256",
          "DH group 16 (4096-bit) with SHA-512", "DH group 18 (8192-bit) with SHA-512",
          "DH group 14 (2048-bit) with SHA-256", "-- warn below here --", "DH group 14 (2048-bit) with SHA-1",
          "DH group exchange with SHA-1", "DH group 1 (1024-bit) with SHA-1"}},
        {"Connection/SSH/Host keys", "Host key algorithm selection policy:", cfg->HostKeyList, HK_MAX,
         {"Ed25519", "ECDSA", "RSA with SHA-2", "-- warn below here --", "RSA with SHA-1", "DSA"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.panel);
        Control *list = find(c.panel, c.label);
        EXPECT_EQ(c.texts, st(list).items);
        // A copy, because the drag below rewrites the array it was taken from.
        std::vector<int> before(c.field, c.field + c.count);
        // The warning line to the top, then the first entry to the end.
        int warn = int(std::find(before.begin(), before.end(), 0) - before.begin());
        dlg->drag(list, warn, 0);
        // The same move made on the copy: the marker goes to the front and the entries that stood
        // before it shift down one place, the rest staying put.
        std::vector<int> want = before;
        want.erase(want.begin() + warn);
        want.insert(want.begin(), 0);
        EXPECT_EQ(want, std::vector<int>(c.field, c.field + c.count));
        // The last place is count - 1, as the target is counted after the entry was taken out.
        dlg->drag(list, 0, c.count - 1);
        EXPECT_EQ(0, c.field[c.count - 1]);
        EXPECT_EQ(st(list).items.back(), "-- warn below here --");
    }
    // The arrays were changed by the drags, so a matching reload shows that the order is saved and
    // not merely the defaults returning.
    ASSERT_FALSE(settings_save("dlgtest-lists", false, cfg.get()));
    auto back = std::make_unique<Config>();
    settings_load("dlgtest-lists", false, back.get());
    EXPECT_EQ(0, std::memcmp(cfg->CipherList, back->CipherList, sizeof back->CipherList));
    EXPECT_EQ(0, std::memcmp(cfg->KexList, back->KexList, sizeof back->KexList));
    EXPECT_EQ(0, std::memcmp(cfg->HostKeyList, back->HostKeyList, sizeof back->HostKeyList));
}

TEST_F(Fixture, CharacterClassesAreSetForTheSelection) {
    Control *list = find("Window/Selection", "Character classes:");
    Control *box = find("Window/Selection", "Set to class"), *set = find("Window/Selection", "Set");
    // One row for each code from 0 to 127.
    ASSERT_EQ(128u, st(list).items.size());
    // A row holds the code in decimal and hexadecimal, the character and its class, separated by
    // tabs.
    EXPECT_EQ("65\t(0x41)\tA\t2", st(list).items[65]);
    EXPECT_EQ("32\t(0x20)\t \t0", st(list).items[32]);
    // Code 127 has no printable form, so a blank takes its place.
    EXPECT_EQ("127\t(0x7F)\t \t1", st(list).items[127]);
    dlg->select_many(list, {65, 66});
    dlg->type(box, "7");
    dlg->press(set);
    EXPECT_EQ(7, cfg->Wordness[65]);
    EXPECT_EQ(7, cfg->Wordness[66]);
    // A neighbour outside the selection keeps its class.
    EXPECT_EQ(2, cfg->Wordness[67]);
    // The row itself must be rewritten, as it carries the class in its text.
    EXPECT_EQ("66\t(0x42)\tB\t7", st(list).items[66]);
}

TEST_F(Fixture, ColourEditorChangesTheSelectedColour) {
    Control *list = find("Window/Colours", "Select a colour to adjust:");
    Control *red = find("Window/Colours", "Red"), *green = find("Window/Colours", "Green");
    Control *modify = find("Window/Colours", "Modify");
    ASSERT_EQ(22u, st(list).items.size());
    EXPECT_EQ("Cursor Colour", st(list).items[5]);
    // With no colour selected the boxes are empty, and typing into them must not reach colour 0.
    EXPECT_EQ("", st(red).edit);
    dlg->type(red, "12");  // no selection: nothing changes
    EXPECT_EQ(0, cfg->Colours[0][0] == 12);
    dlg->press(modify);
    EXPECT_EQ(1, dlg->beeps);

    dlg->select(list, 5);
    // Selecting a colour fills the boxes from the Config.
    EXPECT_EQ("0", st(red).edit);
    EXPECT_EQ("255", st(green).edit);
    dlg->type(red, "300");  // kept as one byte
    // 300 is 256 + 44, so 44 is stored.
    EXPECT_EQ(300 & 0xFF, cfg->Colours[5][0]);
    // The answer must be set before the press, because send runs the chooser and reports back
    // within the same call.
    dlg->answer_colour(true, 10, 20, 30);
    dlg->press(modify);
    EXPECT_EQ(10, cfg->Colours[5][0]);
    EXPECT_EQ(20, cfg->Colours[5][1]);
    EXPECT_EQ(30, cfg->Colours[5][2]);
    EXPECT_EQ("20", st(green).edit);
    // A cancelled chooser still reports back, and the handler must then leave the colour as it
    // was.
    dlg->answer_colour(false);
    dlg->press(modify);
    EXPECT_EQ(20, cfg->Colours[5][1]);
}

TEST_F(Fixture, EnvironmentListAddsAndRemoves) {
    Control *var = find("Connection", "Variable"), *val = find("Connection", "Value");
    Control *add = find("Connection", "Add"), *rem = find("Connection", "Remove");
    Control *list = dlg->find_kind("Connection", CTRL_LISTBOX);
    dlg->type(var, "TZ");
    // A variable without a value is refused with a beep, and its name stays in the box for the
    // next try.
    dlg->press(add);
    EXPECT_EQ(1, dlg->beeps);
    dlg->type(val, "UTC");
    dlg->press(add);
    dlg->type(var, "LANG");
    dlg->type(val, "C");
    dlg->press(add);
    EXPECT_EQ((std::vector<std::string>{"TZ\tUTC", "LANG\tC"}), st(list).items);
    // A successful add empties the boxes, which is why the second entry is typed in full.
    EXPECT_EQ("", st(var).edit);
    // Each entry ends with a null and one more closes the list: 6 + 1 + 6 + 1 + 1 = 15 bytes.
    EXPECT_EQ(0, std::memcmp("TZ\tUTC\0LANG\tC\0\0", cfg->Environment, 15));
    dlg->select(list, 0);
    dlg->press(rem);
    // The remaining entry moves to the front and the closing null follows it: 6 + 1 + 1 = 8 bytes.
    EXPECT_EQ(0, std::memcmp("LANG\tC\0\0", cfg->Environment, 8));
    EXPECT_EQ((std::vector<std::string>{"LANG\tC"}), st(list).items);
    dlg->select(list, -1);
    dlg->press(rem);
    EXPECT_EQ(2, dlg->beeps);

    // Nearly full: the new entry is refused and the old list kept.
    char before[1024];
    std::memcpy(before, cfg->Environment, sizeof before);
    // The entry needs 1000 + 1 + 20 + 1 = 1022 bytes. With 7 already used and the closing null
    // that makes 1030, more than the 1024 compared here.
    dlg->type(var, std::string(1000, 'V'));
    dlg->type(val, std::string(20, 'x'));
    dlg->press(add);
    // An assertion, because the next line reads the first error.
    ASSERT_EQ(1u, dlg->errors.size());
    EXPECT_EQ("Environment too big", dlg->errors[0]);
    EXPECT_EQ(0, std::memcmp(before, cfg->Environment, sizeof before));
}

TEST_F(Fixture, PortForwardingsAreChecked) {
    const char *p = "Connection/SSH/Tunnels";
    Control *src = find(p, "Source port"), *dst = find(p, "Destination");
    Control *add = find(p, "Add"), *rem = find(p, "Remove");
    Control *list = dlg->find_kind(p, CTRL_LISTBOX);
    // The second radio group of the panel, counted from 0; its three buttons give the direction of
    // a forwarding.
    Control *dir = dlg->find_kind(p, CTRL_RADIO, 1);
    EXPECT_EQ(0, st(dir).radio);

    dlg->press(add);
    EXPECT_EQ("You need to specify a source port number", dlg->errors.back());
    dlg->type(src, "8080");
    dlg->type(dst, "localhost");
    dlg->press(add);
    // A host without a port is not enough. The source port typed before is still in its box, so
    // only the destination is corrected.
    EXPECT_EQ("You need to specify a destination address\nin the form \"host.name:port\"", dlg->errors.back());
    dlg->type(dst, "localhost:80");
    dlg->press(add);
    dlg->click_radio(dir, 2);
    dlg->type(src, "1080");
    dlg->press(add);  // dynamic: no destination needed
    dlg->click_radio(dir, 1);
    dlg->type(src, "9000");
    dlg->type(dst, "db:5432");
    dlg->press(add);
    // Still the two errors from above, so all three adds were accepted.
    EXPECT_EQ(2u, dlg->errors.size());
    // The first letter comes from the direction button: L, R or D for buttons 0, 1 and 2. A
    // dynamic entry has no tab and no destination.
    EXPECT_EQ((std::vector<std::string>{"L8080\tlocalhost:80", "D1080", "R9000\tdb:5432"}), st(list).items);
    // The entries take 19 + 6 + 14 bytes and the closing null makes 40. The last byte compared is
    // the literal's own terminator, so the byte behind the list must be 0 too.
    EXPECT_EQ(0, std::memcmp("L8080\tlocalhost:80\0D1080\0R9000\tdb:5432\0\0", cfg->PortForwardings, 41));
    EXPECT_EQ("", st(src).edit);
    dlg->select(list, 1);
    dlg->press(rem);
    // Taking out the middle entry closes the gap: 19 + 14 bytes, the closing null and the
    // literal's terminator make 35.
    EXPECT_EQ(0, std::memcmp("L8080\tlocalhost:80\0R9000\tdb:5432\0\0", cfg->PortForwardings, 35));

    // Letter, port, tab, destination and null come to 1 + 600 + 1 + 402 + 1 = 1005 bytes, on top
    // of the 33 in use.
    dlg->type(src, std::string(600, '1'));
    dlg->type(dst, "h:" + std::string(400, '2'));
    dlg->press(add);
    EXPECT_EQ("Too many forwardings", dlg->errors.back());
    // A refused entry must not appear in the list either.
    EXPECT_EQ(2u, st(list).items.size());
}

TEST_F(Fixture, ProxyPasswordIsMasked) {
    Control *pw = find("Connection/Proxy", "Password");
    EXPECT_TRUE(pw->editbox.masked);
    // Walks the whole box, so masking set by mistake on another edit box in any panel is found as
    // well.
    for (auto &s : box->sets)
        for (auto &c : s->ctrls)
            if (c->type == CTRL_EDITBOX && c.get() != pw) {
                EXPECT_FALSE(c->editbox.masked) << c->generic.text;
            }
}

}  // namespace
