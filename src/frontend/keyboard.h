// Keyboard translation: one key message (virtual key, lParam, keyboard state)
// under the keyboard settings and the terminal's modes becomes bytes for the
// line discipline, a special key string, UTF-16 text, or a local action.
// Portable: the window procedure gathers the message and the keyboard state
// and carries out what comes back; the keyboard layout is reached through a
// callback so that the whole table runs natively in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"

// Virtual-key codes, with the values Windows gives them.
enum : unsigned {
    VKEY_CANCEL = 0x03, VKEY_BACK = 0x08, VKEY_TAB = 0x09, VKEY_CLEAR = 0x0C,
    VKEY_RETURN = 0x0D, VKEY_SHIFT = 0x10, VKEY_CONTROL = 0x11, VKEY_MENU = 0x12,
    VKEY_PAUSE = 0x13, VKEY_CAPITAL = 0x14, VKEY_ESCAPE = 0x1B, VKEY_SPACE = 0x20,
    VKEY_PRIOR = 0x21, VKEY_NEXT = 0x22, VKEY_END = 0x23, VKEY_HOME = 0x24,
    VKEY_LEFT = 0x25, VKEY_UP = 0x26, VKEY_RIGHT = 0x27, VKEY_DOWN = 0x28,
    VKEY_EXECUTE = 0x2B, VKEY_INSERT = 0x2D, VKEY_DELETE = 0x2E, VKEY_HELP = 0x2F,
    VKEY_APPS = 0x5D, VKEY_NUMPAD0 = 0x60, VKEY_MULTIPLY = 0x6A, VKEY_ADD = 0x6B,
    VKEY_SUBTRACT = 0x6D, VKEY_DECIMAL = 0x6E, VKEY_DIVIDE = 0x6F, VKEY_F1 = 0x70,
    VKEY_F12 = 0x7B, VKEY_F20 = 0x83, VKEY_NUMLOCK = 0x90, VKEY_LSHIFT = 0xA0,
    VKEY_RMENU = 0xA5, VKEY_PROCESSKEY = 0xE5,
};

// lParam bits of a key message.
inline constexpr uint32_t KEYLP_EXTENDED = 1u << 24;
inline constexpr uint32_t KEYLP_ALT = 1u << 29;       // context code
inline constexpr uint32_t KEYLP_REPEAT = 1u << 30;    // key was already down
inline constexpr uint32_t KEYLP_UP = 1u << 31;        // transition state

// The terminal's modes that change what keys send.
struct KeyTermModes {
    bool app_keypad = false;
    bool app_cursor = false;
    bool vt52 = false;
    bool newline = false;      // Return sends CR LF
    bool no_autorepeat = false;
    bool utf8 = false;         // the terminal is in UTF-8 mode
    bool dbcs_font = false;    // the screen font is double-byte
};

// State kept between key messages.
struct KeyboardState {
    int compose_state = 0;         // 0 idle, 1 key down, 2 key released, 3 first taken
    unsigned compose_key = 0x100;  // 0x100: none
    unsigned compose_first = 0;
    unsigned alt_numpad_sum = 0;
    int keyboard_codepage = 1252;
};

// The keyboard layout: translate a key with a keyboard state into up to two
// characters of the keyboard code page (ToAsciiEx). Returns the count, or a
// negative value for a dead key that waits for the next one.
struct KeyLayout {
    int (*to_ascii)(void *ctx, unsigned vk, unsigned scan, const uint8_t keystate[256],
                    uint8_t out[4]);
    void *ctx;
};

enum class KeyOutKind {
    BYTES,     // interactive bytes
    SPECIAL,   // a special key string (the line discipline may edit with it)
    WIDE,      // UTF-16 units
    CODEPAGE,  // bytes in the keyboard code page
};

struct KeyOutput {
    KeyOutKind kind;
    std::string bytes;
    std::u16string wide;
    int codepage = 0;
    bool operator==(const KeyOutput &) const = default;
};

// Local actions a key asks for.
enum KeyAction : unsigned {
    KEYACT_NONE = 0,
    KEYACT_SCROLL_PAGE_UP = 1u << 0,
    KEYACT_SCROLL_LINE_UP = 1u << 1,
    KEYACT_SCROLL_PAGE_DOWN = 1u << 2,
    KEYACT_SCROLL_LINE_DOWN = 1u << 3,
    KEYACT_PASTE = 1u << 4,
    KEYACT_SYSTEM_MENU = 1u << 5,         // WM_SYSCOMMAND SC_KEYMENU
    KEYACT_TOGGLE_FULL_SCREEN = 1u << 6,
    KEYACT_TOGGLE_APP_KEYPAD = 1u << 7,
    KEYACT_ERROR_BEEP = 1u << 8,          // unknown compose pair
    KEYACT_IME_TRANSLATE = 1u << 9,       // hand VK_PROCESSKEY to the input method
    KEYACT_STOP_PASTE = 1u << 10,         // before any character of the layout
    KEYACT_FIND = 1u << 11,               // open the find bar (Ctrl+Shift+F)
};

struct KeyResult {
    std::vector<KeyOutput> outputs;  // in order; each is preceded by "key seen"
    unsigned actions = KEYACT_NONE;
    bool default_processing = false;  // hand the message to DefWindowProc
    bool keystate_changed = false;    // write the keyboard state back
};

// Translates one WM_(SYS)KEYDOWN/UP. `keystate` is the 256-byte keyboard state
// (all zero if it could not be read); it may be changed, and `keystate_changed`
// then says to write it back before anything else.
KeyResult keyboard_translate(KeyboardState &st, const Config &cfg, const KeyTermModes &modes,
                             unsigned vk, uint32_t lparam, uint8_t keystate[256],
                             const KeyLayout &layout);

// The sequence of a function or editing key code (11-34 for F1-F20, 1-6 for
// Home, Insert, Delete, End, Page Up, Page Down); `fkey` is 0 for F1 up to 11
// for F12, 0 otherwise. Exposed for the tests.
std::string keyboard_function_sequence(const Config &cfg, const KeyTermModes &modes, int code,
                                       int fkey, bool shift, bool ctrl);

// The compose table: 0 when the pair is unknown.
unsigned keyboard_compose(unsigned first, unsigned second);
// The Cyrillic switch for a character below 0x80.
unsigned keyboard_cyrillic(unsigned c);

// The input-locale's ANSI code page from the text of
// LOCALE_IDEFAULTANSICODEPAGE; `fallback` if it does not parse.
int keyboard_codepage_from_text(const char *text, int fallback);
