// The whole key table, run natively through a small US-style layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "frontend/keyboard.h"
#include "support/testsupport.h"

namespace {

// A US layout with Control letters, shifted digits and one optional dead key
// (the apostrophe) that accents the next vowel.
struct FakeLayout {
    // Off unless a test turns it on. With it on, the first quote key gives no character, and
    // pending_dead carries it over to the next call.
    bool dead_quote = false;
    bool pending_dead = false;
    int calls = 0;
};

// Answers in the manner of Windows' ToAscii: the result is the number of bytes put in out, 0 for a
// key with no character, or -1 for a dead key that waits for the next one. The tests rely on all
// of these.
int fake_to_ascii(void *ctx, unsigned vk, unsigned scan, const uint8_t ks[256], uint8_t out[4]) {
    auto *f = static_cast<FakeLayout *>(ctx);
    // Counted before the release check, so releases count too. A total of zero therefore shows
    // that the layout was not asked at all.
    f->calls++;
    // Bit 15 of the scan code marks a key going up, as in ToAscii. Returning here also leaves a
    // pending dead key untouched by releases.
    if (scan & 0x8000)
        return 0;  // releases make nothing
    bool shift = ks[VKEY_SHIFT] & 0x80;
    bool ctrl = ks[VKEY_CONTROL] & 0x80;
    bool alt = ks[VKEY_MENU] & 0x80;
    bool altgr = ks[VKEY_RMENU] & 0x80;
    // Comes before the letter branch, so Control with Alt never turns into a control code here:
    // Ctrl+Alt+X gives nothing, where Ctrl+X gives 0x18.
    if (ctrl && (alt || altgr)) {
        // AltGr+e gives the euro sign of code page 1252; nothing else.
        if (vk == 'E') { out[0] = 0x80; return 1; }
        return 0;
    }
    int c = 0;
    if (vk >= 'A' && vk <= 'Z') {
        // Bit 7 of a state byte means held down and bit 0 means toggled on. Shift and Caps Lock
        // cancel out, so with both the letter is lower case.
        bool upper = shift != ((ks[VKEY_CAPITAL] & 1) != 0);
        if (ctrl)
            c = int(vk - 'A' + 1);
        else
            c = upper ? int(vk) : int(vk - 'A' + 'a');
    } else if (vk >= '0' && vk <= '9') {
        // The digit indexes the string of shifted characters, so Shift+2 takes entry 2, '@'.
        // Control is ignored here, so the codes expected for Ctrl+2 to Ctrl+8 have to come from
        // the translator and not from this layout.
        c = shift ? ")!@#$%^&*("[vk - '0'] : int(vk);
    } else if (vk >= VKEY_NUMPAD0 && vk <= VKEY_NUMPAD0 + 9) {
        c = int('0' + vk - VKEY_NUMPAD0);
    } else if (vk == VKEY_SPACE) {
        c = ' ';
    } else if (vk == 0xDE) {  // the quote key
        // A second quote while one is pending skips this branch and goes on as an ordinary
        // character, so two presses give two quotes.
        if (f->dead_quote && !f->pending_dead) {
            f->pending_dead = true;
            return -1;
        }
        c = shift ? '"' : '\'';
    } else if (vk == 0xBA) {
        c = shift ? ':' : ';';
    } else if (vk == 0xBE) {
        c = shift ? '>' : '.';
    } else {
        return 0;
    }
    // Reached only by keys that made a character; a key without one has returned 0 above and
    // leaves the dead key pending. Just the lower-case 'e' has an accented form, 0xE9. Anything
    // else gives the quote and the character as two bytes, such as "'x".
    if (f->pending_dead) {
        f->pending_dead = false;
        if (c == 'e') { out[0] = 0xE9; return 1; }
        out[0] = '\'';
        out[1] = uint8_t(c);
        return 2;
    }
    out[0] = uint8_t(c);
    return 1;
}

// Bits to be combined for one key message. EXT is no modifier but the extended-key flag, so it
// goes into the message parameter and not into the key state. CAPS and NUMLK are toggles, not held
// keys.
enum Mod : unsigned { SHIFT = 1, CTRL = 2, ALT = 4, EXT = 8, RALT = 16, CAPS = 32, NUMLK = 64 };

// Runs keyboard_translate with a key state and message parameter built from Mod bits. Google Test
// makes a new object for each test, so settings, modes and translator state start fresh there, but
// within one test they carry over from key to key.
class Keys : public ::testing::Test {
  public:
    ScopedConfigDir dir;
    Config cfg;
    KeyTermModes modes;
    // Lives across messages, which is what the compose and Alt+numpad tests depend on.
    KeyboardState st;
    FakeLayout fake;
    KeyLayout layout{fake_to_ascii, &fake};
    // Rebuilt for each message by set_state. The translator can also write to it, as the Num Lock
    // test checks.
    uint8_t ks[256];
    unsigned held = 0;  // modifiers held across messages (hold/release)

    void SetUp() override {
        settings_load_defaults(&cfg);
        std::memset(ks, 0, sizeof ks);
    }

    // Clears everything first, so no key stays down from the previous message unless it is in
    // held. Held keys get 0x80 and toggles 0x01. Either Alt sets VKEY_MENU, and the right one sets
    // VKEY_RMENU as well, which is how the two are told apart.
    void set_state(unsigned mods) {
        std::memset(ks, 0, sizeof ks);
        mods |= held;
        if (mods & SHIFT) ks[VKEY_SHIFT] = ks[VKEY_LSHIFT] = 0x80;
        if (mods & CTRL) ks[VKEY_CONTROL] = 0x80;
        if (mods & (ALT | RALT)) ks[VKEY_MENU] = 0x80;
        if (mods & RALT) ks[VKEY_RMENU] = 0x80;
        if (mods & CAPS) ks[VKEY_CAPITAL] = 0x01;
        if (mods & NUMLK) ks[VKEY_NUMLOCK] = 0x01;
    }

    // Builds the 32-bit message parameter, with a repeat count of 1 in the low bits. A release
    // sets the repeat flag too, because that bit means the key was down before, which is always so
    // for a key going up. held is not known here, so the caller must add it.
    static uint32_t lp(unsigned mods, bool up, bool repeat = false) {
        uint32_t l = 1;
        if (mods & EXT) l |= KEYLP_EXTENDED;
        if (mods & (ALT | RALT)) l |= KEYLP_ALT;
        if (repeat) l |= KEYLP_REPEAT;
        if (up) l |= KEYLP_UP | KEYLP_REPEAT;
        return l;
    }

    // The key state has to be set before the call, since the translator reads it. With held = ALT
    // and mods = NUMLK, both the state and the parameter say that Alt is down, as they would in a
    // real message.
    KeyResult msg(unsigned vk, unsigned mods, bool up, bool repeat = false) {
        set_state(mods);
        return keyboard_translate(st, cfg, modes, vk, lp(mods | held, up, repeat), ks, layout);
    }
    // Sends the key-down alone. Tests that depend on the release, such as compose and Alt+numpad,
    // call msg with up set.
    KeyResult press(unsigned vk, unsigned mods = 0) { return msg(vk, mods, false); }

    // Everything a key press sends, as one byte string (UTF-16 units as UTF-8).
    static std::string bytes(const KeyResult &r) {
        std::string s;
        for (const KeyOutput &o : r.outputs) {
            if (o.kind == KeyOutKind::WIDE) {
                for (char16_t u : o.wide) {
                    if (u < 0x80) {
                        s.push_back(char(u));
                    } else if (u < 0x800) {
                        // U+0153 becomes C5 93: 0x153 >> 6 is 5, and the low six bits are 0x13.
                        s.push_back(char(0xC0 | (u >> 6)));
                        s.push_back(char(0x80 | (u & 0x3F)));
                    } else {
                        // Each UTF-16 unit is encoded by itself, so a surrogate pair would come
                        // out as two three-byte groups and not as one four-byte character.
                        // Expected strings must stay within the basic plane.
                        s.push_back(char(0xE0 | (u >> 12)));
                        s.push_back(char(0x80 | ((u >> 6) & 0x3F)));
                        s.push_back(char(0x80 | (u & 0x3F)));
                    }
                }
            } else {
                // The other kinds are appended as they are, with no code page conversion, so the
                // layout's 0x80 stays one byte.
                s += o.bytes;
            }
        }
        return s;
    }
    std::string send(unsigned vk, unsigned mods = 0) { return bytes(press(vk, mods)); }
};

struct Case {
    const char *name;
    unsigned vk;
    unsigned mods;
    const char *want;
    // Must be given when the wanted text holds a zero byte: for "\0" strlen gives 0, and the case
    // would expect nothing to be sent.
    size_t want_len;  // 0: strlen
};

// All cases run on the same fixture, so translator state left by one case reaches the next. A
// mismatch is reported by name and the rest still run.
void run_cases(Keys &k, const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        std::string want(c.want, c.want_len ? c.want_len : std::strlen(c.want));
        EXPECT_EQ(k.send(c.vk, c.mods), want) << c.name;
    }
}
// Takes the count from sizeof, so the argument must be a real array and not a pointer. It uses
// this, so it works only inside a fixture's test.
#define RUN(cases) run_cases(*this, cases, sizeof(cases) / sizeof(cases[0]))

// Control swaps the two forms: Ctrl+Up sends the application code in normal mode and the normal
// code in application mode.
TEST_F(Keys, CursorKeysNormalApplicationAndVt52) {
    static const Case normal[] = {
        {"up", VKEY_UP, EXT, "\033[A"},       {"down", VKEY_DOWN, EXT, "\033[B"},
        {"right", VKEY_RIGHT, EXT, "\033[C"}, {"left", VKEY_LEFT, EXT, "\033[D"},
        {"clear", VKEY_CLEAR, 0, "\033[G"},   {"ctrl-up", VKEY_UP, EXT | CTRL, "\033OA"},
    };
    RUN(normal);
    modes.app_cursor = true;
    static const Case app[] = {
        {"up", VKEY_UP, EXT, "\033OA"},
        {"left", VKEY_LEFT, EXT, "\033OD"},
        {"ctrl-up", VKEY_UP, EXT | CTRL, "\033[A"},
    };
    RUN(app);
    // app_cursor is still on here, so this shows that the setting overrides the mode. VT52 mode,
    // turned on next, then overrides both.
    cfg.NoApplicationCursors = 1;
    EXPECT_EQ(send(VKEY_UP, EXT), "\033[A");
    modes.vt52 = true;
    EXPECT_EQ(send(VKEY_UP, EXT), "\033A");
}

// xterm's modifier codes, only when the setting asks for them; the keys the
// window keeps for itself keep their local actions.
TEST_F(Keys, XtermModifierCodes) {
    EXPECT_EQ(send(VKEY_LEFT, EXT | CTRL), "\033OD");  // the key table's own
    cfg.XtermModifierKeys = 1;
    // The modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Control: Ctrl+Left has 5,
    // Ctrl+Shift+Down 6, and all three together 8. Without a modifier the key keeps its short
    // form.
    static const Case mods[] = {
        {"ctrl-left", VKEY_LEFT, EXT | CTRL, "\033[1;5D"},
        {"shift-up", VKEY_UP, EXT | SHIFT, "\033[1;2A"},
        {"alt-right", VKEY_RIGHT, EXT | ALT, "\033[1;3C"},
        {"ctrl-shift-down", VKEY_DOWN, EXT | CTRL | SHIFT, "\033[1;6B"},
        {"ctrl-alt-shift-left", VKEY_LEFT, EXT | CTRL | ALT | SHIFT, "\033[1;8D"},
        {"plain-left", VKEY_LEFT, EXT, "\033[D"},
        {"ctrl-home", VKEY_HOME, EXT | CTRL, "\033[1;5H"},
        {"shift-end", VKEY_END, EXT | SHIFT, "\033[1;2F"},
        {"ctrl-delete", VKEY_DELETE, EXT | CTRL, "\033[3;5~"},
        {"shift-f1", VKEY_F1, SHIFT, "\033[1;2P"},
        {"ctrl-f4", VKEY_F1 + 3, CTRL, "\033[1;5S"},
        {"shift-f5", VKEY_F1 + 4, SHIFT, "\033[15;2~"},
        {"ctrl-f12", VKEY_F12, CTRL, "\033[24;5~"},
        {"f5", VKEY_F1 + 4, 0, "\033[15~"},
        {"shift-tab", VKEY_TAB, SHIFT, "\033[Z"},
    };
    RUN(mods);
    // Shift+Page Up still scrolls the view and sends nothing.
    KeyResult r = press(VKEY_PRIOR, EXT | SHIFT);
    EXPECT_TRUE(r.actions & KEYACT_SCROLL_PAGE_UP);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(send(VKEY_PRIOR, EXT | ALT), "\033[5;3~");
    // The setting is still on, but VT52 mode has no modifier form, so Control is dropped from the
    // code.
    modes.vt52 = true;
    EXPECT_EQ(send(VKEY_LEFT, EXT | CTRL), "\033D");
}

TEST_F(Keys, FunctionKeysInEveryVariant) {
    struct FCase {
        int lfk;
        bool vt52;
        unsigned vk;
        unsigned mods;
        const char *want;
    };
    // By default Shift moves F1-F10 up by ten keys, so Shift+F1 sends F11's 23 and Shift+F10 sends
    // F20's 34. In the VT100+ set the letters count up from 'P', which brings F12 to '['. In the
    // SCO set F13 sends the same code as F1.
    static const FCase cases[] = {
        // Default (ESC [ n ~)
        {0, false, VKEY_F1, 0, "\033[11~"},      {0, false, VKEY_F1 + 4, 0, "\033[15~"},
        {0, false, VKEY_F1 + 5, 0, "\033[17~"},  {0, false, VKEY_F1 + 9, 0, "\033[21~"},
        {0, false, VKEY_F1 + 10, 0, "\033[23~"}, {0, false, VKEY_F1 + 11, 0, "\033[24~"},
        {0, false, VKEY_F20, 0, "\033[34~"},     {0, false, VKEY_F1, SHIFT, "\033[23~"},
        {0, false, VKEY_F1 + 4, SHIFT, "\033[28~"}, {0, false, VKEY_F1 + 9, SHIFT, "\033[34~"},
        {0, false, VKEY_F1 + 12, 0, "\033[25~"},
        // Linux
        {1, false, VKEY_F1, 0, "\033[[A"},       {1, false, VKEY_F1 + 4, 0, "\033[[E"},
        {1, false, VKEY_F1 + 5, 0, "\033[17~"},
        // Xterm R6
        {2, false, VKEY_F1, 0, "\033OP"},        {2, false, VKEY_F1 + 3, 0, "\033OS"},
        {2, false, VKEY_F1 + 4, 0, "\033[15~"},  {2, true, VKEY_F1, 0, "\033P"},
        // VT400
        {3, false, VKEY_F1, 0, "\033[11~"},
        // VT100+
        {4, false, VKEY_F1, 0, "\033OP"},        {4, false, VKEY_F1 + 9, 0, "\033OY"},
        {4, false, VKEY_F1 + 10, 0, "\033OZ"},   {4, false, VKEY_F1 + 11, 0, "\033O["},
        {4, false, VKEY_F1 + 12, 0, "\033[25~"}, {0, true, VKEY_F1 + 11, 0, "\033["},
        // SCO
        {5, false, VKEY_F1, 0, "\033[M"},        {5, false, VKEY_F1 + 11, 0, "\033[X"},
        {5, false, VKEY_F1, SHIFT, "\033[Y"},    {5, false, VKEY_F1, CTRL, "\033[k"},
        {5, false, VKEY_F1, CTRL | SHIFT, "\033[w"}, {5, false, VKEY_F1 + 11, CTRL | SHIFT, "\033[{"},
        {5, false, VKEY_F1 + 12, 0, "\033[M"},
    };
    for (const FCase &c : cases) {
        cfg.LinuxFunctionKeys = c.lfk;
        modes.vt52 = c.vt52;
        EXPECT_EQ(send(c.vk, c.mods), c.want) << "lfk " << c.lfk << " vt52 " << c.vt52 << " F"
                                             << (c.vk - VKEY_F1 + 1) << " mods " << c.mods;
    }
}

TEST_F(Keys, EditingKeysInEveryVariant) {
    struct ECase {
        int lfk;
        int rxvt;
        bool vt52;
        unsigned vk;
        const char *want;
    };
    // The rxvt setting changes Home and End but leaves Delete alone. Value 3 keeps the same form
    // of code but numbers the keys differently: Home is 2 and Insert 1.
    static const ECase cases[] = {
        {0, 0, false, VKEY_HOME, "\033[1~"},   {0, 0, false, VKEY_INSERT, "\033[2~"},
        {0, 0, false, VKEY_DELETE, "\033[3~"}, {0, 0, false, VKEY_END, "\033[4~"},
        {0, 0, false, VKEY_PRIOR, "\033[5~"},  {0, 0, false, VKEY_NEXT, "\033[6~"},
        {0, 1, false, VKEY_HOME, "\033[H"},    {0, 1, false, VKEY_END, "\033Ow"},
        {0, 1, false, VKEY_DELETE, "\033[3~"},
        {3, 0, false, VKEY_HOME, "\033[2~"},   {3, 0, false, VKEY_INSERT, "\033[1~"},
        {3, 0, false, VKEY_DELETE, "\033[4~"}, {3, 0, false, VKEY_END, "\033[5~"},
        {3, 0, false, VKEY_PRIOR, "\033[3~"},  {3, 0, false, VKEY_NEXT, "\033[6~"},
        {5, 0, false, VKEY_HOME, "\033[H"},    {5, 0, false, VKEY_DELETE, "\x7f"},
        {5, 0, false, VKEY_NEXT, "\033[G"},    {5, 0, false, VKEY_PRIOR, "\033[I"},
        {0, 0, true, VKEY_HOME, "\033H"},      {0, 0, true, VKEY_NEXT, "\033G"},
    };
    for (const ECase &c : cases) {
        cfg.LinuxFunctionKeys = c.lfk;
        cfg.RXVTHomeEnd = c.rxvt;
        modes.vt52 = c.vt52;
        // EXT marks the separate editing keys. Without it the same key codes mean the keypad with
        // Num Lock off.
        EXPECT_EQ(send(c.vk, EXT), c.want) << "lfk " << c.lfk << " rxvt " << c.rxvt << " vk " << c.vk;
    }
    // With Control held the editing keys have no code; Ctrl-Home reaches the layout.
    cfg.LinuxFunctionKeys = 0;
    // The loop leaves the last row's values behind, VT52 mode among them, so they are put back
    // before the Control check.
    cfg.RXVTHomeEnd = 0;
    modes.vt52 = false;
    KeyResult r = press(VKEY_HOME, EXT | CTRL);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_TRUE(r.default_processing);
}

TEST_F(Keys, KeypadNumericApplicationAndNetHack) {
    // Numeric: digits come from the layout.
    EXPECT_EQ(send(VKEY_NUMPAD0 + 7, NUMLK), "7");
    EXPECT_EQ(send(VKEY_HOME, 0), "\033[1~");  // keypad 7 without Num Lock
    // Empty because the fake layout has no character for this key.
    EXPECT_EQ(send(VKEY_DIVIDE, EXT), "");
    // Application keypad.
    modes.app_keypad = true;
    // Digits run from 'p' for 0 to 'y' for 9. With Num Lock off, keypad 7 arrives as Home without
    // EXT and still sends 'w', the code for 7, while the separate Home key keeps its editing code.
    static const Case app[] = {
        {"kp0", VKEY_NUMPAD0, NUMLK, "\033Op"},      {"kp9", VKEY_NUMPAD0 + 9, NUMLK, "\033Oy"},
        {"kp.", VKEY_DECIMAL, NUMLK, "\033On"},      {"kp+", VKEY_ADD, 0, "\033Ol"},
        {"kp+ shift", VKEY_ADD, SHIFT, "\033Om"},    {"kp enter", VKEY_RETURN, EXT, "\033OM"},
        {"kp/", VKEY_DIVIDE, EXT, "\033OQ"},         {"kp*", VKEY_MULTIPLY, 0, "\033OR"},
        {"kp-", VKEY_SUBTRACT, 0, "\033OS"},         {"numlock", VKEY_NUMLOCK, EXT, "\033OP"},
        {"kp7 unlocked", VKEY_HOME, 0, "\033Ow"},    {"kp. unlocked", VKEY_DELETE, 0, "\033On"},
        {"grey home", VKEY_HOME, EXT, "\033[1~"},    {"main enter", VKEY_RETURN, 0, "\r"},
    };
    RUN(app);
    cfg.LinuxFunctionKeys = 2;
    static const Case xterm[] = {
        {"kp+", VKEY_ADD, 0, "\033Ok"}, {"kp+ shift", VKEY_ADD, SHIFT, "\033Ol"},
        {"kp/", VKEY_DIVIDE, EXT, "\033Oo"}, {"kp*", VKEY_MULTIPLY, 0, "\033Oj"},
        {"kp-", VKEY_SUBTRACT, 0, "\033Om"},
    };
    RUN(xterm);
    cfg.LinuxFunctionKeys = 0;
    modes.vt52 = true;
    EXPECT_EQ(send(VKEY_NUMPAD0 + 1, NUMLK), "\033?q");
    EXPECT_EQ(send(VKEY_SUBTRACT, 0), "\033S");
    modes.vt52 = false;
    // app_keypad is still on, so the digit that follows shows the setting overriding the mode.
    cfg.NoApplicationKeys = 1;
    EXPECT_EQ(send(VKEY_NUMPAD0 + 1, NUMLK), "1");
    // NetHack: letters, upper case with Shift (or Num Lock on an unlocked key).
    cfg.NoApplicationKeys = 0;
    modes.app_keypad = false;
    cfg.NetHackKeypad = 1;
    // With Num Lock on, Windows reports Shift+keypad 7 as Home, so the shifted row uses that key
    // code. The '.' of key 5 has no upper case and stays the same with Shift.
    static const Case nethack[] = {
        {"1", VKEY_NUMPAD0 + 1, NUMLK, "b"}, {"2", VKEY_NUMPAD0 + 2, NUMLK, "j"},
        {"3", VKEY_NUMPAD0 + 3, NUMLK, "n"}, {"4", VKEY_NUMPAD0 + 4, NUMLK, "h"},
        {"5", VKEY_NUMPAD0 + 5, NUMLK, "."}, {"6", VKEY_NUMPAD0 + 6, NUMLK, "l"},
        {"7", VKEY_NUMPAD0 + 7, NUMLK, "y"}, {"8", VKEY_NUMPAD0 + 8, NUMLK, "k"},
        {"9", VKEY_NUMPAD0 + 9, NUMLK, "u"}, {"7 unlocked", VKEY_HOME, 0, "y"},
        {"shift 7", VKEY_HOME, SHIFT | NUMLK, "Y"}, {"shift 5", VKEY_CLEAR, SHIFT, "."},
    };
    RUN(nethack);
}

TEST_F(Keys, NumLockAsPf1KeepsTheLockState) {
    cfg.LinuxFunctionKeys = 3;
    // Windows has already flipped the toggle when the key-down arrives, so the test starts with it
    // on and expects the translator to clear it and report the change.
    set_state(NUMLK);
    KeyResult r = keyboard_translate(st, cfg, modes, VKEY_NUMLOCK, lp(EXT, false), ks, layout);
    EXPECT_EQ(bytes(r), "\033OP");
    EXPECT_TRUE(r.keystate_changed);
    EXPECT_EQ(ks[VKEY_NUMLOCK] & 1, 0);  // the toggle is undone
    // With Shift it is a plain Num Lock.
    r = press(VKEY_NUMLOCK, EXT | SHIFT);
    EXPECT_FALSE(r.keystate_changed);
    EXPECT_EQ(bytes(r), "");
}

TEST_F(Keys, BackspaceReturnTabAndControlCodes) {
    // The zero-byte cases carry an explicit length. The Control codes for digits, space and
    // punctuation differ from what the fake layout returns, so they test the translator's own
    // rules; Ctrl+A and Ctrl+Z match the layout's result.
    static const Case bsdel[] = {
        {"bs", VKEY_BACK, 0, "\x7f"},        {"shift bs", VKEY_BACK, SHIFT, "\x08"},
        {"ctrl bs", VKEY_BACK, CTRL, "\x08"}, {"return", VKEY_RETURN, 0, "\r"},
        {"shift return", VKEY_RETURN, SHIFT, "\n"}, {"ctrl return", VKEY_RETURN, CTRL, "\n"},
        {"shift tab", VKEY_TAB, SHIFT, "\033[Z"},   {"ctrl space", VKEY_SPACE, CTRL, "\0", 1},
        {"ctrl shift space", VKEY_SPACE, CTRL | SHIFT, "\xa0"},
        {"ctrl 2", '2', CTRL, "\0", 1}, {"ctrl 3", '3', CTRL, "\x1b"}, {"ctrl 4", '4', CTRL, "\x1c"},
        {"ctrl 5", '5', CTRL, "\x1d"}, {"ctrl 6", '6', CTRL, "\x1e"}, {"ctrl 7", '7', CTRL, "\x1f"},
        {"ctrl 8", '8', CTRL, "\x7f"}, {"ctrl minus", 0xBD, CTRL, "\x1f"},
        {"ctrl slash", 0xBF, CTRL, "\x1f"}, {"ctrl 0xdf", 0xDF, CTRL, "\x1c"},
        {"ctrl shift quote", 0xDE, CTRL | SHIFT, "\x1e"}, {"ctrl help", VKEY_HELP, CTRL, "\x1f"},
        {"ctrl break", VKEY_CANCEL, CTRL | EXT, "\x03"}, {"pause", VKEY_PAUSE, 0, "\x1a"},
        {"ctrl a", 'A', CTRL, "\x01"}, {"ctrl z", 'Z', CTRL, "\x1a"},
    };
    RUN(bsdel);
    // Swaps the two codes: plain Backspace now sends 0x08 and Shift+Backspace 0x7f.
    cfg.BackspaceIsDelete = 0;
    EXPECT_EQ(send(VKEY_BACK), "\x08");
    EXPECT_EQ(send(VKEY_BACK, SHIFT), "\x7f");
    modes.newline = true;
    EXPECT_EQ(send(VKEY_RETURN), "\r\n");
    // Special strings let the line discipline edit with them.
    EXPECT_EQ(press(VKEY_BACK).outputs.at(0).kind, KeyOutKind::SPECIAL);
    EXPECT_EQ(press(VKEY_RETURN, SHIFT).outputs.at(0).kind, KeyOutKind::BYTES);
    modes.newline = false;
    EXPECT_EQ(press(VKEY_RETURN).outputs.at(0).kind, KeyOutKind::SPECIAL);
}

TEST_F(Keys, AltPrefixAndControlAlt) {
    EXPECT_EQ(send('X', ALT), "\033x");
    EXPECT_EQ(send('X', ALT | SHIFT), "\033X");
    EXPECT_EQ(send(VKEY_UP, ALT | EXT), "\033\033[A");
    EXPECT_EQ(send(VKEY_F1, ALT), "\033\033[11~");
    EXPECT_EQ(send(VKEY_BACK, ALT), "\033\x7f");
    // Control-Alt with CtrlAltKeys on: the layout sees Control alone, ESC stays.
    EXPECT_EQ(send('X', ALT | CTRL), "\033\x18");
    // Off: Control-Alt is AltGr.
    cfg.CtrlAltKeys = 0;
    // The layout now sees Control and Alt together and answers as for AltGr: a character for E,
    // nothing for X.
    EXPECT_EQ(send('E', ALT | CTRL), "\x80");
    EXPECT_EQ(send('X', ALT | CTRL), "");
    // Right Alt (AltGr) reaches the layout without the key-down rules.
    cfg.CtrlAltKeys = 1;
    EXPECT_EQ(send('E', RALT | CTRL), "\x80");
    // Alt alone is swallowed unless AltOnly; Alt-F4 and Alt-Space are Windows'.
    KeyResult r = press(VKEY_MENU, ALT);
    EXPECT_FALSE(r.default_processing);
    cfg.AltOnly = 1;
    EXPECT_TRUE(press(VKEY_MENU, ALT).default_processing);
    EXPECT_TRUE(press(VKEY_F1 + 3, ALT).default_processing);
    cfg.AltF4 = 0;
    // With AltF4 off the key is an ordinary function key again: F4's code 14 behind the Alt
    // prefix.
    EXPECT_EQ(send(VKEY_F1 + 3, ALT), "\033\033[14~");
    cfg.AltSpace = 1;
    r = press(VKEY_SPACE, ALT);
    EXPECT_TRUE(r.default_processing);
    EXPECT_TRUE(r.actions & KEYACT_SYSTEM_MENU);
}

TEST_F(Keys, LocalActions) {
    struct ACase {
        unsigned vk;
        unsigned mods;
        unsigned action;
    };
    static const ACase cases[] = {
        {VKEY_PRIOR, SHIFT | EXT, KEYACT_SCROLL_PAGE_UP},
        {VKEY_PRIOR, CTRL | EXT, KEYACT_SCROLL_LINE_UP},
        {VKEY_NEXT, SHIFT | EXT, KEYACT_SCROLL_PAGE_DOWN},
        {VKEY_NEXT, CTRL | EXT, KEYACT_SCROLL_LINE_DOWN},
        {VKEY_INSERT, SHIFT | EXT, KEYACT_PASTE},
        {VKEY_PRIOR, SHIFT | ALT | EXT, KEYACT_SCROLL_PAGE_UP},
        {VKEY_PAUSE, CTRL, KEYACT_TOGGLE_APP_KEYPAD},
        {'F', CTRL | SHIFT, KEYACT_FIND},
    };
    for (const ACase &c : cases) {
        KeyResult r = press(c.vk, c.mods);
        // Compares the whole action mask, so an extra action, such as stopping a paste, would fail
        // the case too.
        EXPECT_EQ(r.actions, c.action) << c.vk << " " << c.mods;
        EXPECT_TRUE(r.outputs.empty()) << c.vk << " " << c.mods;
        EXPECT_FALSE(r.default_processing);
    }
    cfg.FullScreenOnAltEnter = 1;
    KeyResult r = press(VKEY_RETURN, ALT);
    EXPECT_EQ(r.actions, unsigned(KEYACT_TOGGLE_FULL_SCREEN));
    EXPECT_TRUE(r.default_processing);
    r = msg(VKEY_RETURN, ALT, false, true);  // auto-repeat does not toggle again
    EXPECT_EQ(r.actions, 0u);
    // With resizing disabled, Alt+Enter no longer toggles full screen and is sent as Return with
    // the Alt prefix.
    cfg.LockSize = RESIZE_DISABLED;
    EXPECT_EQ(send(VKEY_RETURN, ALT), "\033\r");
}

TEST_F(Keys, AutoRepeatOff) {
    // A first press still sends. Only messages with the repeat flag are dropped, for layout
    // characters and cursor keys alike.
    modes.no_autorepeat = true;
    EXPECT_EQ(bytes(msg('A', 0, false)), "a");
    EXPECT_EQ(bytes(msg('A', 0, false, true)), "");
    EXPECT_EQ(bytes(msg(VKEY_UP, EXT, false, true)), "");
}

TEST_F(Keys, AltNumpadSendsOnAltRelease) {
    // Alt has to stay down across the digit messages, so it goes in held. It is cleared before the
    // release message, when the key state no longer shows Alt down.
    held = ALT;
    EXPECT_EQ(send(VKEY_NUMPAD0 + 2, NUMLK), "");
    EXPECT_EQ(send(VKEY_NUMPAD0 + 3, NUMLK), "");
    EXPECT_EQ(send(VKEY_NEXT, 0), "");  // keypad 3 with Num Lock off
    held = 0;
    KeyResult r = msg(VKEY_MENU, 0, true);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].kind, KeyOutKind::BYTES);
    // The digits 2, 3, 3 add up in decimal as 2, 23, 233, and 233 is 0xE9.
    EXPECT_EQ(r.outputs[0].bytes, "\xe9");
    EXPECT_EQ(st.alt_numpad_sum, 0u);
    // In UTF-8 mode the sum is a UTF-16 character.
    modes.utf8 = true;
    held = ALT;
    send(VKEY_NUMPAD0 + 2, NUMLK);
    send(VKEY_NUMPAD0 + 3, NUMLK);
    send(VKEY_NUMPAD0 + 3, NUMLK);
    held = 0;
    r = msg(VKEY_MENU, 0, true);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].wide, std::u16string(u"\u00e9"));
    // Another key in between clears the sum.
    held = ALT;
    send(VKEY_NUMPAD0 + 6, NUMLK);
    send('A', 0);
    held = 0;
    EXPECT_TRUE(msg(VKEY_MENU, 0, true).outputs.empty());
}

TEST_F(Keys, ComposeSequences) {
    cfg.ComposeKey = 1;
    // Pressing the compose key gives state 1 and letting it go gives state 2, in which the next
    // two characters are collected. The first sends nothing; the second sends the result.
    auto compose_with = [&](unsigned vk, unsigned mods, unsigned a, unsigned b) {
        press(vk, mods);
        msg(vk, mods, true);
        EXPECT_EQ(st.compose_state, 2);
        EXPECT_EQ(send(a), "");
        return send(b);
    };
    // Right Alt: e then apostrophe is found with the pair swapped.
    EXPECT_EQ(compose_with(VKEY_MENU, RALT | EXT, 'E', 0xDE), "\xc3\xa9");
    // The Applications key: o then e.
    EXPECT_EQ(compose_with(VKEY_APPS, EXT, 'O', 'E'), "\xc5\x93");
    // An unknown pair beeps and sends nothing.
    press(VKEY_APPS, EXT);
    msg(VKEY_APPS, EXT, true);
    send('Q');
    KeyResult r = press('Z');
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_TRUE(r.actions & KEYACT_ERROR_BEEP);
    EXPECT_EQ(st.compose_state, 0);
    // Left Alt is not the compose key.
    press(VKEY_MENU, ALT);
    EXPECT_EQ(st.compose_state, 0);
    // Another key while the compose key is held cancels it.
    press(VKEY_APPS, EXT);
    EXPECT_EQ(st.compose_state, 1);
    EXPECT_EQ(send('A'), "a");
    EXPECT_EQ(st.compose_state, 0);
}

TEST_F(Keys, ComposeTableOrder) {
    struct CCase {
        char a, b;
        // The resulting character, or 0 when the pair is not in the table.
        unsigned want;
    };
    // A pair matches in either order unless both orders have entries of their own: "IV" is U+2163
    // but "VI" is U+2165, and "?!" and "!?" differ too.
    static const CCase cases[] = {
        {'+', '+', 0x23},   {'e', '\'', 0xE9},  {'\'', 'e', 0xE9}, {'!', '!', 0xA1},
        {'Y', '-', 0xA5},   {'1', '4', 0xBC},   {'1', '2', 0xBD},  {'?', '!', 0x2048},
        {'!', '?', 0x2049}, {'I', 'V', 0x2163}, {'V', 'I', 0x2165}, {'i', 'v', 0x2173},
        {'v', 'i', 0x2175}, {'H', 'P', 0x33CB}, {'P', 'H', 0x33D7}, {'o', 'e', 0x153},
        {'c', 'o', 0xA9},   {'f', 'i', 0xFB01}, {'s', 't', 0xFB06}, {'q', 'z', 0},
    };
    for (const CCase &c : cases)
        EXPECT_EQ(keyboard_compose(uint8_t(c.a), uint8_t(c.b)), c.want) << c.a << c.b;
}

TEST_F(Keys, DeadKeysThroughTheLayout) {
    fake.dead_quote = true;
    EXPECT_EQ(send(0xDE), "");
    // A single byte, since it comes from the layout. The compose test gets the same letter as two
    // bytes because that output is UTF-16, turned into UTF-8 by bytes().
    EXPECT_EQ(send('E'), "\xe9");
    EXPECT_EQ(send(0xDE), "");
    EXPECT_EQ(send('X'), "'x");
}

TEST_F(Keys, CapsLockCyrillic) {
    // The setting acts only while Caps Lock is on, as the plain 'f' below shows. Shift then picks
    // the capital, U+0410 in place of U+0430.
    cfg.CapsLockCyr = 1;
    EXPECT_EQ(send('F', CAPS), "\xd0\xb0");  // U+0430
    EXPECT_EQ(send('F', CAPS | SHIFT), "\xd0\x90");
    EXPECT_EQ(send(0xBA, CAPS), "\xd0\xb6");  // ';' gives U+0436
    EXPECT_EQ(send('F'), "f");
    // Left Alt keeps the Latin letter with its prefix.
    EXPECT_EQ(send('F', CAPS | ALT), "\033f");
    EXPECT_EQ(keyboard_cyrillic('/'), 0x2Eu);
    // A character without a Cyrillic counterpart comes back unchanged.
    EXPECT_EQ(keyboard_cyrillic('1'), unsigned('1'));
}

TEST_F(Keys, LayoutCharactersUseTheKeyboardCodePage) {
    // The output carries this number along with the layout's unconverted byte, so the conversion
    // is left to whoever receives the result.
    st.keyboard_codepage = 1251;
    KeyResult r = press('A', SHIFT);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].kind, KeyOutKind::CODEPAGE);
    EXPECT_EQ(r.outputs[0].codepage, 1251);
    EXPECT_EQ(r.outputs[0].bytes, "A");
    EXPECT_TRUE(r.actions & KEYACT_STOP_PASTE);
    EXPECT_EQ(keyboard_codepage_from_text("1252", 437), 1252);
    // Empty or non-numeric text gives the second argument.
    EXPECT_EQ(keyboard_codepage_from_text("", 437), 437);
    EXPECT_EQ(keyboard_codepage_from_text("x", 437), 437);
}

TEST_F(Keys, InputMethodKey) {
    KeyResult r = press(VKEY_PROCESSKEY);
    EXPECT_EQ(r.actions, unsigned(KEYACT_IME_TRANSLATE));
    // The translator must hand this key over without asking the layout.
    EXPECT_EQ(fake.calls, 0);
}

}  // namespace
