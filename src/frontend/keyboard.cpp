// Key messages to terminal input.
#include "frontend/keyboard.h"

#include <cstdlib>
#include <cstring>

namespace {

// The high bit says that a key is held. The low bit is the toggle state, which the Num Lock code
// tests separately.
bool down(const uint8_t *ks, unsigned vk) { return (ks[vk] & 0x80) != 0; }

// Keypad keys without Num Lock, back to their digit keys.
unsigned keypad_digit(unsigned vk) {
    // The separate editing keys share these codes, so the caller must rule out extended keys
    // first. A result of 0 means the key is not one of these.
    switch (vk) {
    case VKEY_CLEAR: return VKEY_NUMPAD0 + 5;
    case VKEY_PRIOR: return VKEY_NUMPAD0 + 9;
    case VKEY_NEXT: return VKEY_NUMPAD0 + 3;
    case VKEY_END: return VKEY_NUMPAD0 + 1;
    case VKEY_HOME: return VKEY_NUMPAD0 + 7;
    case VKEY_LEFT: return VKEY_NUMPAD0 + 4;
    case VKEY_UP: return VKEY_NUMPAD0 + 8;
    case VKEY_RIGHT: return VKEY_NUMPAD0 + 6;
    case VKEY_DOWN: return VKEY_NUMPAD0 + 2;
    case VKEY_INSERT: return VKEY_NUMPAD0 + 0;
    case VKEY_DELETE: return VKEY_DECIMAL;
    default: return 0;
    }
}

bool is_numpad_digit(unsigned vk) { return vk >= VKEY_NUMPAD0 && vk <= VKEY_NUMPAD0 + 9; }

// The code of a function or editing key (0 when it has none).
int function_code(unsigned vk, int shift_state) {
    // The numbering has gaps, at 16, 22, 27 and 30, so tables are used instead of arithmetic.
    // Shift+F1 and F11 both give 23.
    static const int plain[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    static const int shifted[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    if (vk >= VKEY_F1 && vk < VKEY_F1 + 10)
        return (shift_state & 1) ? shifted[vk - VKEY_F1] : plain[vk - VKEY_F1];
    if (vk >= VKEY_F1 + 10 && vk <= VKEY_F20)
        return shifted[vk - VKEY_F1 - 10];
    // With Control held the editing keys have no code; function keys have already returned above.
    if (shift_state & 2)
        return 0;
    switch (vk) {
    case VKEY_HOME: return 1;
    case VKEY_INSERT: return 2;
    case VKEY_DELETE: return 3;
    case VKEY_END: return 4;
    case VKEY_PRIOR: return 5;
    case VKEY_NEXT: return 6;
    default: return 0;
    }
}

// A cursor, editing or function key with xterm's modifier code; empty for
// other keys.
std::string modified_key_sequence(unsigned vk, int modifier) {
    std::string mod = std::to_string(modifier);
    switch (vk) {
    case VKEY_UP: return "\033[1;" + mod + "A";
    case VKEY_DOWN: return "\033[1;" + mod + "B";
    case VKEY_RIGHT: return "\033[1;" + mod + "C";
    case VKEY_LEFT: return "\033[1;" + mod + "D";
    case VKEY_HOME: return "\033[1;" + mod + "H";
    case VKEY_END: return "\033[1;" + mod + "F";
    case VKEY_INSERT: return "\033[2;" + mod + "~";
    case VKEY_DELETE: return "\033[3;" + mod + "~";
    case VKEY_PRIOR: return "\033[5;" + mod + "~";
    case VKEY_NEXT: return "\033[6;" + mod + "~";
    default: break;
    }
    // The first four function keys end in a letter, P to S. The next eight use a number and a
    // tilde: Ctrl+F5 is ESC [ 15 ; 5 ~.
    if (vk >= VKEY_F1 && vk < VKEY_F1 + 4)
        return "\033[1;" + mod + char('P' + (vk - VKEY_F1));
    if (vk >= VKEY_F1 + 4 && vk <= VKEY_F1 + 11) {
        static const int codes[8] = {15, 17, 18, 19, 20, 21, 23, 24};
        return "\033[" + std::to_string(codes[vk - VKEY_F1 - 4]) + ";" + mod + "~";
    }
    return {};
}

// Output of one key: what the key-down rules build.
struct Builder {
    KeyResult &r;
    std::string buf;
    void send(KeyOutKind kind) {
        // Emptiness goes by length, so a buffer holding a single NUL byte, as for Ctrl+Space, is
        // still sent. The buffer is not cleared, so a rule sends once and then returns.
        if (!buf.empty())
            r.outputs.push_back(KeyOutput{kind, buf, {}, 0});
    }
};

void send_wide(KeyResult &r, std::u16string text) {
    r.outputs.push_back(KeyOutput{KeyOutKind::WIDE, {}, std::move(text), 0});
}

void send_codepage(KeyResult &r, int cp, std::string bytes) {
    r.outputs.push_back(KeyOutput{KeyOutKind::CODEPAGE, std::move(bytes), {}, cp});
}

void send_alt_numpad(KeyboardState &st, const KeyTermModes &modes, KeyResult &r) {
    // A UTF-8 terminal or a double-byte font gets the low 16 bits as one UTF-16 unit; otherwise
    // the low 8 bits go out as a raw byte, so a sum of 321 sends 65. Clearing the sum afterwards
    // keeps it from being sent again.
    if (modes.utf8 || modes.dbcs_font)
        send_wide(r, std::u16string(1, char16_t(st.alt_numpad_sum & 0xFFFF)));
    else
        r.outputs.push_back(KeyOutput{KeyOutKind::BYTES, std::string(1, char(st.alt_numpad_sum & 0xFF)), {}, 0});
    st.alt_numpad_sum = 0;
}

// SENT and NOTHING both end the key without default processing, DEFAULT ends it with default
// processing, and NOT_MATCHED passes it on to the keyboard layout.
enum class Rule { NOT_MATCHED, SENT, NOTHING, DEFAULT };

// The key-down rules; the first that matches ends the translation.
Rule key_down_rules(KeyboardState &st, const Config &cfg, const KeyTermModes &m, unsigned vk,
                    uint32_t lparam, bool left_alt, int S, KeyResult &r) {
    Builder b{r, {}};
    const bool extended = (lparam & KEYLP_EXTENDED) != 0;
    const bool app_keys = m.app_keypad && !cfg.NoApplicationKeys;
    const int lfk = cfg.LinuxFunctionKeys;

    // The ESC goes in ahead of everything, so later rules only append to it. Rules that return
    // DEFAULT or NOTHING drop the buffer unsent.
    if (left_alt)
        b.buf.push_back('\033');

    // S is 1 for Shift, 2 for Control and 3 for both. These local actions must come before the
    // function key rules, which would send Shift+Page Up to the host as an escape sequence.
    if (vk == VKEY_PRIOR && S == 1) { r.actions |= KEYACT_SCROLL_PAGE_UP; return Rule::NOTHING; }
    if (vk == VKEY_PRIOR && S == 2) { r.actions |= KEYACT_SCROLL_LINE_UP; return Rule::NOTHING; }
    if (vk == VKEY_NEXT && S == 1) { r.actions |= KEYACT_SCROLL_PAGE_DOWN; return Rule::NOTHING; }
    if (vk == VKEY_NEXT && S == 2) { r.actions |= KEYACT_SCROLL_LINE_DOWN; return Rule::NOTHING; }
    if (vk == VKEY_INSERT && S == 1) { r.actions |= KEYACT_PASTE; return Rule::NOTHING; }
    if (vk == 'F' && S == 3 && !left_alt) { r.actions |= KEYACT_FIND; return Rule::NOTHING; }

    // VKEY_F1 + 3 is F4. With the setting off, the key falls through and is sent like other
    // function keys, with ESC in front.
    if (left_alt && vk == VKEY_F1 + 3 && cfg.AltF4)
        return Rule::DEFAULT;
    if (left_alt && vk == VKEY_SPACE && cfg.AltSpace) {
        r.actions |= KEYACT_SYSTEM_MENU;
        return Rule::DEFAULT;
    }
    if (left_alt && vk == VKEY_RETURN && cfg.FullScreenOnAltEnter && cfg.LockSize != RESIZE_DISABLED) {
        // Auto-repeat is ignored here, or holding the keys down would keep switching the mode back
        // and forth.
        if (!(lparam & KEYLP_REPEAT))
            r.actions |= KEYACT_TOGGLE_FULL_SCREEN;
        return Rule::DEFAULT;
    }
    // Must precede the plain Pause rule further down, which matches with any modifiers.
    if (vk == VKEY_PAUSE && S == 2) {
        r.actions |= KEYACT_TOGGLE_APP_KEYPAD;
        return Rule::NOTHING;
    }

    if (cfg.NetHackKeypad && !left_alt && vk >= VKEY_NUMPAD0 + 1 && vk <= VKEY_NUMPAD0 + 9) {
        static const char letters[] = "bjnh.lyku";
        // The letters are in keypad order from 1 to 9: 7 gives y, and Y when S is set. The dot for
        // 5 has no upper case, and the arithmetic would turn it into a control character.
        char c = letters[vk - VKEY_NUMPAD0 - 1];
        if (S != 0 && c != '.')
            c = char(c - 'a' + 'A');
        b.buf.push_back(c);
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }

    if (!left_alt) {
        char letter = 0;
        if (app_keys) {
            // Keypad 0 to 9 map to p to y, so 5 sends ESC O u outside VT52 mode.
            if (is_numpad_digit(vk))
                letter = char('p' + (vk - VKEY_NUMPAD0));
            else if (vk == VKEY_DECIMAL)
                letter = 'n';
            else if (vk == VKEY_ADD)
                letter = lfk == 2 ? (S ? 'l' : 'k') : (S ? 'm' : 'l');
            else if (vk == VKEY_DIVIDE && lfk == 2)
                letter = 'o';
            else if (vk == VKEY_MULTIPLY && lfk == 2)
                letter = 'j';
            else if (vk == VKEY_SUBTRACT && lfk == 2)
                letter = 'm';
            else if (vk == VKEY_RETURN && extended)
                letter = 'M';
        }
        // The top row of the keypad acts as PF1 to PF4. VKEY_EXECUTE is what keyboard_translate
        // substitutes for Num Lock. Setting 3 does this even without application keypad mode,
        // while setting 2 is left out because it gives these keys other letters above.
        if (!letter && (lfk == 3 || ((lfk == 0 || lfk == 1) && app_keys))) {
            switch (vk) {
            case VKEY_EXECUTE: letter = 'P'; break;
            case VKEY_DIVIDE: letter = 'Q'; break;
            case VKEY_MULTIPLY: letter = 'R'; break;
            case VKEY_SUBTRACT: letter = 'S'; break;
            default: break;
            }
        }
        if (letter) {
            if (m.vt52) {
                b.buf.push_back('\033');
                // VT52 sends PF keys as ESC and a letter, and the other keypad keys with a
                // question mark between: ESC P, but ESC ? p.
                if (letter < 'P' || letter > 'S')
                    b.buf.push_back('?');
            } else {
                b.buf += "\033O";
            }
            b.buf.push_back(letter);
            b.send(KeyOutKind::BYTES);
            return Rule::SENT;
        }
    }

    if (vk == VKEY_BACK) {
        // Comparing the two conditions makes any Shift or Control flip the configured choice: with
        // BackspaceIsDelete on, plain Backspace sends 0x7F and Shift+Backspace sends 0x08.
        bool del = (S == 0) == (cfg.BackspaceIsDelete != 0);
        b.buf.push_back(del ? '\x7f' : '\x08');
        b.send(KeyOutKind::SPECIAL);
        return Rule::SENT;
    }
    if (vk == VKEY_TAB && S == 1) {
        b.buf += "\033[Z";
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }
    if (vk == VKEY_SPACE && (S == 2 || S == 3)) {
        b.buf.push_back(S == 2 ? '\0' : '\xa0');
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }
    if (vk == VKEY_HELP && S == 2) {
        b.buf.push_back('\x1f');
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }
    if (vk == VKEY_CANCEL && S == 2) {
        b.buf.push_back('\x03');
        b.send(KeyOutKind::SPECIAL);
        return Rule::SENT;
    }
    if (vk == VKEY_PAUSE) {
        b.buf.push_back('\x1a');
        b.send(KeyOutKind::SPECIAL);
        return Rule::SENT;
    }
    if (S == 2 && vk >= '2' && vk <= '8') {
        // Indexed from the digit 2: Ctrl+2 is NUL, Ctrl+3 is ESC and Ctrl+8 is 0x7F.
        static const char ctl[] = {0x00, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x7f};
        b.buf.push_back(ctl[vk - '2']);
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }
    if ((S == 2 && (vk == 0xBD || vk == 0xBF || vk == 0xDF)) || (S == 3 && vk == 0xDE)) {
        b.buf.push_back(vk == 0xDF ? '\x1c' : vk == 0xDE ? '\x1e' : '\x1f');
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }
    // Plain Enter outside newline mode is left to the later rule, which sends it as SPECIAL
    // instead of BYTES.
    if (vk == VKEY_RETURN && (S != 0 || m.newline)) {
        b.buf += S != 0 ? "\n" : "\r\n";
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }

    // xterm's modifier codes: 1 plus 1 for Shift, 2 for Alt, 4 for Control,
    // as a second parameter (Ctrl+Left is ESC [ 1 ; 5 D).
    int modifier = 1 + (S & 1) + (left_alt ? 2 : 0) + ((S & 2) ? 4 : 0);
    if (cfg.XtermModifierKeys && modifier > 1 && !m.vt52) {
        std::string seq = modified_key_sequence(vk, modifier);
        // Keys without a modified form give an empty sequence and go on to the older rules, with
        // the ESC for Alt still in the buffer.
        if (!seq.empty()) {
            b.buf = seq;  // the modifier says Alt: no ESC before it
            b.send(KeyOutKind::BYTES);
            return Rule::SENT;
        }
    }

    if (int code = function_code(vk, S)) {
        // A zero-based key number travels along with the code, because the code alone can't tell
        // Shift+F1 from F11.
        int fkey = (vk >= VKEY_F1 && vk <= VKEY_F12) ? int(vk - VKEY_F1) : 0;
        b.buf += keyboard_function_sequence(cfg, m, code, fkey, (S & 1) != 0, (S & 2) != 0);
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }

    char cursor = 0;
    switch (vk) {
    case VKEY_UP: cursor = 'A'; break;
    case VKEY_DOWN: cursor = 'B'; break;
    case VKEY_RIGHT: cursor = 'C'; break;
    case VKEY_LEFT: cursor = 'D'; break;
    case VKEY_CLEAR: cursor = 'G'; break;
    default: break;
    }
    if (cursor) {
        if (m.vt52) {
            b.buf.push_back('\033');
        } else {
            bool app = m.app_cursor && !cfg.NoApplicationCursors;
            // Control inverts the cursor key mode for this one key, so the host can tell Ctrl+Up
            // from Up.
            if (S == 2)
                app = !app;
            b.buf += app ? "\033O" : "\033[";
        }
        b.buf.push_back(cursor);
        b.send(KeyOutKind::BYTES);
        return Rule::SENT;
    }

    if (vk == VKEY_RETURN) {
        b.buf.push_back('\r');
        b.send(KeyOutKind::SPECIAL);
        return Rule::SENT;
    }

    if (left_alt && is_numpad_digit(vk))
        st.alt_numpad_sum = st.alt_numpad_sum * 10 + (vk - VKEY_NUMPAD0);
    else
        st.alt_numpad_sum = 0;
    return Rule::NOT_MATCHED;
}

}  // namespace

std::string keyboard_function_sequence(const Config &cfg, const KeyTermModes &m, int c, int fkey,
                                       bool shift, bool ctrl) {
    // The tests run from special to general and the first match returns, so their order decides
    // which setting wins. Codes 1 to 6 are editing keys and 11 to 34 function keys; whatever no
    // setting claims ends as ESC [ code ~.
    const int lfk = cfg.LinuxFunctionKeys;
    std::string out;
    if (lfk == 3 && c >= 1 && c <= 6) {
        // Renumbers the editing keys, so Home goes from 1 to 2 and Insert from 2 to 1. This
        // happens first, and the tests below see the new number.
        static const int vt400[7] = {0, 2, 1, 4, 5, 3, 6};
        c = vt400[c];
    }
    if (m.vt52 && c >= 1 && c <= 6) {
        out = "\033";
        out.push_back("HLMEIG"[c - 1]);
        return out;
    }
    if (lfk == 5 && c >= 11 && c <= 34) {
        static const char sco[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
        // The 48 characters are four groups of 12: plain, Shift, Control and both. Shift+F1 is
        // index 12, the letter Y, and the highest index is 11 + 12 + 24 = 47.
        int index = fkey + (shift ? 12 : 0) + (ctrl ? 24 : 0);
        out = "\033[";
        out.push_back(sco[index]);
        return out;
    }
    if (lfk == 5 && c >= 1 && c <= 6) {
        if (c == 3)
            return "\x7f";
        out = "\033[";
        // The dot only holds the place of code 3, which has already returned.
        out.push_back("HL.FIG"[c - 1]);
        return out;
    }
    if ((m.vt52 || lfk == 4) && c >= 11 && c <= 24) {
        // The subtractions close the gaps at 16 and 22 so that the letters run on: code 15 gives
        // T, 17 gives U and 23 gives Z.
        char letter = char(c + 'P' - 11 - (c > 15 ? 1 : 0) - (c > 21 ? 1 : 0));
        out = m.vt52 ? "\033" : "\033O";
        out.push_back(letter);
        return out;
    }
    if (lfk == 1 && c >= 11 && c <= 15) {
        out = "\033[[";
        out.push_back(char(c + 'A' - 11));
        return out;
    }
    if (lfk == 2 && c >= 11 && c <= 14) {
        out = m.vt52 ? "\033" : "\033O";
        out.push_back(char(c + 'P' - 11));
        return out;
    }
    if (cfg.RXVTHomeEnd && c == 1)
        return "\033[H";
    if (cfg.RXVTHomeEnd && c == 4)
        return "\033Ow";
    return "\033[" + std::to_string(c) + "~";
}

KeyResult keyboard_translate(KeyboardState &st, const Config &cfg, const KeyTermModes &m,
                             unsigned vk, uint32_t lparam, uint8_t ks[256],
                             const KeyLayout &layout) {
    // The steps below depend on their order, since each may change vk, ks, S or the compose state
    // for the next. Both st and ks are altered in place.
    KeyResult r;

    if (vk == VKEY_PROCESSKEY) {
        r.actions |= KEYACT_IME_TRANSLATE;
        return r;
    }

    const bool extended = (lparam & KEYLP_EXTENDED) != 0;
    // Right Alt arrives as the general Alt code with the extended bit. Its state is copied, on
    // press and release alike, because later tests tell right from left by VKEY_RMENU.
    if (vk == VKEY_MENU && extended)
        ks[VKEY_RMENU] = ks[VKEY_MENU];

    const int lfk = cfg.LinuxFunctionKeys;
    if (vk == VKEY_NUMLOCK && !down(ks, VKEY_SHIFT) &&
        (lfk == 3 || ((lfk == 0 || lfk == 1) && m.app_keypad && !cfg.NoApplicationKeys))) {
        // Num Lock is the keypad's PF1 here: undo the lock change.
        if (!(lparam & (KEYLP_REPEAT | KEYLP_UP)))
            ks[VKEY_NUMLOCK] ^= 1;
        // The key goes on as VKEY_EXECUTE, which the keypad rules turn into PF1. The lock bit was
        // flipped only on a first press, since repeats and releases don't toggle it. Shift+Num
        // Lock skips all this and works the lock as usual.
        vk = VKEY_EXECUTE;
        r.keystate_changed = true;
    }

    if (m.no_autorepeat && (lparam & KEYLP_REPEAT) && !(lparam & KEYLP_UP))
        return r;

    bool left_alt = (lparam & KEYLP_ALT) && !down(ks, VKEY_RMENU);
    const bool key_down = !(lparam & KEYLP_UP);
    int S = (down(ks, VKEY_SHIFT) ? 1 : 0) + (down(ks, VKEY_CONTROL) ? 2 : 0);
    // Keeps the scan code, the extended bit and the key-up bit, which the layout call needs to
    // tell a release from a press.
    const unsigned scan = (lparam >> 16) & 0x81FF;

    if (left_alt && down(ks, VKEY_CONTROL)) {
        if (cfg.CtrlAltKeys) {
            // With Alt cleared the layout sees Control alone, while left_alt stays set and still
            // adds the ESC.
            ks[VKEY_MENU] = 0;
        } else {
            // Control-Alt acts as AltGr.
            ks[VKEY_RMENU] = 0x80;
            left_alt = false;
        }
    }

    // The compose key: right Alt (when configured) or the Applications key.
    if (st.compose_state == 0) {
        // The compose key is chosen only while no sequence is running, so it can't change halfway.
        // 0x100 lies outside the 256 key codes and matches nothing.
        if (cfg.ComposeKey && vk == VKEY_MENU && extended)
            st.compose_key = VKEY_MENU;
        else if (vk == VKEY_APPS)
            st.compose_key = VKEY_APPS;
        else
            st.compose_key = 0x100;
    }
    if (vk == st.compose_key) {
        // The states are 0 idle, 1 compose key held, 2 released and waiting for the first
        // character, 3 waiting for the second. A repeat, or a second press during a sequence, goes
        // back to 0.
        if (st.compose_state == 0)
            st.compose_state = !(lparam & (KEYLP_REPEAT | KEYLP_UP)) ? 1 : 0;
        else if (st.compose_state == 1 && (lparam & KEYLP_UP))
            st.compose_state = 2;
        else
            st.compose_state = 0;
    } else if (st.compose_state == 1 && vk != VKEY_CONTROL) {
        // Another key pressed while the compose key is held means it is being used as a modifier,
        // so the sequence is dropped. Control alone does not count.
        st.compose_state = 0;
    }
    if (st.compose_state > 1 && left_alt)
        st.compose_state = 0;

    if (!extended && (left_alt || (m.app_keypad && !cfg.NoApplicationKeys && lfk != 2) || lfk == 3 ||
                      cfg.NetHackKeypad || st.compose_state != 0)) {
        if (unsigned digit = keypad_digit(vk)) {
            vk = digit;
            // With Num Lock on, the keypad gives these navigation codes only when Shift is held,
            // and Windows then reports Shift as up. It is put back into S here.
            if (ks[VKEY_NUMLOCK] & 1)
                S |= 1;
        }
    }

    // Right Alt and a running compose sequence both need the character the layout makes, so the
    // fixed rules are passed over.
    if (key_down && !down(ks, VKEY_RMENU) && st.compose_state == 0) {
        switch (key_down_rules(st, cfg, m, vk, lparam, left_alt, S, r)) {
        case Rule::SENT:
        case Rule::NOTHING:
            return r;
        case Rule::DEFAULT:
            r.default_processing = true;
            return r;
        case Rule::NOT_MATCHED:
            break;
        }
    }

    // Alt with keypad digits builds a character code; the digits themselves
    // make nothing.
    if (left_alt && is_numpad_digit(vk))
        return r;

    // Character rules: the keyboard layout decides.
    bool cyrillic = false;
    if (cfg.CapsLockCyr && ks[VKEY_CAPITAL] != 0) {
        // The lock is hidden from the layout so that it returns letters unaffected by Caps Lock,
        // which are then mapped to Cyrillic below.
        ks[VKEY_CAPITAL] = 0;
        cyrillic = !left_alt;
    }
    uint8_t chars[4] = {0, 0, 0, 0};
    // Without a callback the key counts as having no characters. A zero or negative result passes
    // over the character loop to the default handling.
    int n = layout.to_ascii ? layout.to_ascii(layout.ctx, vk, scan, ks, chars) : 0;

    // Alt-numpad ends when Alt is released: the sum is sent whatever the
    // layout makes of the release, so entry works on every layout.
    if (!key_down && vk == VKEY_MENU && st.alt_numpad_sum != 0) {
        r.actions |= KEYACT_STOP_PASTE;
        send_alt_numpad(st, m, r);
        return r;
    }

    if (n > 0) {
        r.actions |= KEYACT_STOP_PASTE;
        for (int i = 0; i < n && i < 4; i++) {
            unsigned c = chars[i];
            // Space is not accepted as a compose character: like control and high bytes it cancels
            // the sequence and is then sent normally.
            bool printable = c > 0x20 && c < 0x7F;
            if (st.compose_state == 2 && printable) {
                st.compose_first = c;
                st.compose_state = 3;
                continue;
            }
            if (st.compose_state == 3 && printable) {
                // The state is cleared before the lookup, so a pair with no composition ends the
                // sequence too: it beeps and neither character is sent.
                st.compose_state = 0;
                unsigned u = keyboard_compose(st.compose_first, c);
                if (!u) {
                    r.actions |= KEYACT_ERROR_BEEP;
                    return r;
                }
                send_wide(r, std::u16string(1, char16_t(u)));
                continue;
            }
            st.compose_state = 0;
            if (key_down) {
                if (cyrillic && c < 0x80) {
                    std::u16string w;
                    if (left_alt)
                        w.push_back(u'\033');
                    w.push_back(char16_t(keyboard_cyrillic(c)));
                    send_wide(r, w);
                } else {
                    std::string s;
                    if (left_alt)
                        s.push_back('\033');
                    s.push_back(char(c));
                    send_codepage(r, st.keyboard_codepage, s);
                }
            } else if (st.alt_numpad_sum != 0) {
                send_alt_numpad(st, m, r);
            } else {
                send_codepage(r, st.keyboard_codepage, std::string(1, char(c)));
            }
        }
        return r;
    }

    if (vk == VKEY_MENU && !cfg.AltOnly)
        return r;  // Alt alone does not open the system menu
    // Reached when neither a rule nor the layout made anything of the key, so the window's normal
    // handling takes it.
    r.default_processing = true;
    return r;
}

int keyboard_codepage_from_text(const char *text, int fallback) {
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    // Only leading digits count, so "1251 abc" gives 1251. Text without a number, zero, negative
    // values and anything above 65535 give the fallback; an overflowing number is clamped by
    // strtol and fails the range test as well.
    long v = std::strtol(text, &end, 10);
    if (end == text || v <= 0 || v > 65535)
        return fallback;
    return int(v);
}
