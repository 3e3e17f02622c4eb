// Key and input-method messages: gathers the message and the keyboard
// state, lets the portable translation decide, and carries out its answer.
#include <cstring>
#include <string>

#include "session/ldisc.h"
#include "crypto/sshrand.h"
#include "frontend/winwindow.h"

#include <imm.h>
#include "terminal/terminal.h"

namespace {

// Turns key and input-method messages into bytes or wide characters for the session.
// window_key_message collects the key state and terminal modes, keyboard_translate decides, and
// send_key_result carries out the actions and then the outputs. Text from the input method skips
// the translation, but it too ends in window_send_input, the one place here that hands input to
// the line discipline. The keyboard's code page is kept in wstate().keys and is read again at each
// change of input language.
int layout_to_ascii(void *, unsigned vk, unsigned scan, const uint8_t ks[256], uint8_t out[4]) {
    WORD chars[2] = {0, 0};
    int n = ToAsciiEx(vk, scan, const_cast<BYTE *>(ks), chars, 0, GetKeyboardLayout(0));
    if (n > 0) {
        // The layout writes its characters as bytes into the buffer.
        const uint8_t *b = reinterpret_cast<const uint8_t *>(chars);
        for (int i = 0; i < n && i < 4; i++)
            out[i] = b[i];
    }
    return n;
}

// The low word of a layout handle is its language, from which Windows gives the ANSI code page as
// text: language 0x0419, Russian, gives "1251". The system code page goes along as the second
// argument.
void keyboard_codepage_update(HKL layout) {
    char buf[16] = "";
    LCID lcid = MAKELCID(LOWORD(reinterpret_cast<uintptr_t>(layout)), SORT_DEFAULT);
    if (GetLocaleInfoA(lcid, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf) <= 0)
        buf[0] = 0;
    wstate().keys.keyboard_codepage = keyboard_codepage_from_text(buf, int(GetACP()));
}

KeyTermModes current_modes() {
    KeyTermModes m;
    // Without a terminal the modes keep the defaults of KeyTermModes; only dbcs_font is filled in
    // regardless.
    if (Terminal *term = session().terminal) {
        TerminalModes tm = terminal_modes(term);
        m.app_keypad = tm.keypad_app;
        m.app_cursor = tm.cursor_keys_app;
        m.vt52 = tm.vt52;
        m.newline = tm.newline_mode;
        m.no_autorepeat = tm.autorepeat_off;
        m.utf8 = tm.utf8;
    }
    m.dbcs_font = wstate().dbcs_font;
    return m;
}

bool ime_usable() {
    OSVERSIONINFOA ver{};
    ver.dwOSVersionInfoSize = sizeof ver;
    if (!GetVersionExA(&ver))
        return true;
    // Windows 95 has no composition-window placement worth trying.
    return !(ver.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && ver.dwMinorVersion == 0);
}

bool is_nt() {
    OSVERSIONINFOA ver{};
    ver.dwOSVersionInfoSize = sizeof ver;
    // A failed query counts as not NT, whereas ime_usable takes the same failure as usable.
    return GetVersionExA(&ver) && ver.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void send_key_result(HWND hwnd, const KeyResult &r) {
    Terminal *term = session().terminal;
    // Scrolling goes through WM_VSCROLL, so keys and the scroll bar share on_vscroll and its step
    // sizes.
    if (r.actions & KEYACT_SCROLL_PAGE_UP) SendMessageW(hwnd, WM_VSCROLL, SB_PAGEUP, 0);
    if (r.actions & KEYACT_SCROLL_LINE_UP) SendMessageW(hwnd, WM_VSCROLL, SB_LINEUP, 0);
    if (r.actions & KEYACT_SCROLL_PAGE_DOWN) SendMessageW(hwnd, WM_VSCROLL, SB_PAGEDOWN, 0);
    if (r.actions & KEYACT_SCROLL_LINE_DOWN) SendMessageW(hwnd, WM_VSCROLL, SB_LINEDOWN, 0);
    if ((r.actions & KEYACT_PASTE) && term)
        terminal_paste_clipboard(term);
    if (r.actions & KEYACT_SYSTEM_MENU)
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, ' ');  // ' ': the system menu
    if (r.actions & KEYACT_TOGGLE_FULL_SCREEN)
        window_toggle_full_screen();
    if (r.actions & KEYACT_FIND)
        window_find_open();
    if ((r.actions & KEYACT_TOGGLE_APP_KEYPAD) && term)
        terminal_toggle_keypad_app(term);
    if ((r.actions & KEYACT_STOP_PASTE) && term)
        terminal_cancel_paste(term);
    for (const KeyOutput &o : r.outputs)
        window_send_input(o);
    if (r.actions & KEYACT_ERROR_BEEP)
        MessageBeep(MB_ICONERROR);
}

}  // namespace

void window_send_input(const KeyOutput &o) {
    Terminal *term = session().terminal;
    Ldisc *ld = session_ldisc();
    if (term) {
        // Typing ends a paste that is still being sent, so that the new input does not land in the
        // middle of it.
        terminal_cancel_paste(term);
        terminal_key_seen(term);
    }
    if (ld) {
        switch (o.kind) {
        case KeyOutKind::BYTES:
            ldisc_send_bytes(ld, o.bytes.data(), int(o.bytes.size()), 1);
            break;
        case KeyOutKind::SPECIAL: {
            // A special string ends at its zero byte.
            std::string s = o.bytes;
            ldisc_send_bytes(ld, s.c_str(), -1, 1);
            break;
        }
        case KeyOutKind::WIDE:
            ldisc_send_wide(ld, o.wide.data(), int(o.wide.size()), 1);
            break;
        case KeyOutKind::CODEPAGE:
            ldisc_send_codepage(ld, o.codepage, o.bytes.data(), int(o.bytes.size()), 1);
            break;
        }
    }
    // Runs even when there is no line discipline; show_mouse_pointer ignores the request unless
    // HideMousePtr is set.
    show_mouse_pointer(false);
}

void window_keyboard_init() {
    keyboard_codepage_update(GetKeyboardLayout(0));
}

void window_ime_follow_caret() {
    WindowState &w = wstate();
    if (!ime_usable() || !w.hwnd)
        return;
    HIMC imc = ImmGetContext(w.hwnd);
    if (!imc)
        return;
    COMPOSITIONFORM cf{};
    cf.dwStyle = CFS_POINT;
    cf.ptCurrentPos.x = w.caret_x;
    cf.ptCurrentPos.y = w.caret_y;
    ImmSetCompositionWindow(imc, &cf);
    ImmReleaseContext(w.hwnd, imc);
}

// Returns true when the message is finished, with *result as the window procedure's answer. On
// false window_proc offers the message to the mouse handler and its own switch, so a case that
// only takes note of something returns false.
bool window_key_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    WindowState &w = wstate();
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        noise_event(uint32_t(lp));
        uint8_t ks[256];
        // With no key state to be had, every key is taken as up rather than reading an unset
        // array.
        if (!GetKeyboardState(ks))
            std::memset(ks, 0, sizeof ks);
        KeyLayout layout{layout_to_ascii, nullptr};
        KeyResult r = keyboard_translate(w.keys, wcfg(), current_modes(), unsigned(wp),
                                         uint32_t(lp), ks, layout);
        // The input method wants this key: it goes to TranslateMessage as VK_PROCESSKEY, and the
        // other actions and outputs in r are not carried out.
        if (r.actions & KEYACT_IME_TRANSLATE) {
            MSG m{};
            m.hwnd = hwnd;
            m.message = WM_KEYDOWN;
            m.wParam = VK_PROCESSKEY;
            m.lParam = lp & 0xDFFF;
            TranslateMessage(&m);
            *result = 0;
            return true;
        }
        // Characters are made here, by the layout; any that a TranslateMessage
        // in the loop made of this same key would arrive twice.
        MSG dup;
        while (PeekMessageW(&dup, hwnd, WM_CHAR, WM_DEADCHAR, PM_REMOVE) ||
               PeekMessageW(&dup, hwnd, WM_SYSCHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
        }
        // keyboard_translate works on the copy in ks, so a change it makes there reaches Windows
        // only through this call.
        if (r.keystate_changed)
            SetKeyboardState(ks);
        send_key_result(hwnd, r);
        *result = r.default_processing ? DefWindowProcW(hwnd, msg, wp, lp) : 0;
        session_after_input();  // socket errors found while sending
        return true;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        char c = char(wp & 0xFF);
        window_send_input(KeyOutput{KeyOutKind::CODEPAGE, std::string(1, c), {}, int(GetACP())});
        session_after_input();
        *result = 0;
        return true;
    }
    case WM_IME_CHAR: {
        std::string s;
        // A double-byte character has its lead byte in the high half and that must go first:
        // 0x82A0 is sent as 82 A0, while 0x41 is sent as one byte.
        if (wp & 0xFF00)
            s.push_back(char((wp >> 8) & 0xFF));
        s.push_back(char(wp & 0xFF));
        window_send_input(KeyOutput{KeyOutKind::CODEPAGE, s, {}, w.keys.keyboard_codepage});
        session_after_input();
        *result = 0;
        return true;
    }
    case WM_IME_COMPOSITION: {
        // Other systems, and compositions with no finished text yet, are left to the default
        // handling, which can deliver the text as WM_IME_CHAR.
        if (!is_nt() || !(lp & GCS_RESULTSTR))
            return false;
        HIMC imc = ImmGetContext(hwnd);
        if (!imc)
            return false;
        // The length comes back in bytes, so 6 bytes make a string of 3 characters. Errors are
        // negative and are passed over by the test below.
        LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
        if (bytes > 0) {
            std::wstring text(size_t(bytes) / sizeof(wchar_t), L'\0');
            ImmGetCompositionStringW(imc, GCS_RESULTSTR, text.data(), DWORD(bytes));
            for (wchar_t ch : text)
                window_send_input(KeyOutput{KeyOutKind::WIDE, {}, std::u16string(1, char16_t(ch)), 0});
        }
        ImmReleaseContext(hwnd, imc);
        session_after_input();
        *result = 1;
        // Returning true keeps DefWindowProcW from turning the same text into WM_IME_CHAR
        // messages, which would send it twice.
        return true;
    }
    case WM_IME_NOTIFY:
        if (wp == IMN_SETOPENSTATUS) {
            HIMC imc = ImmGetContext(hwnd);
            if (imc) {
                ImmSetCompositionFontA(imc, &w.ime_font);
                ImmReleaseContext(hwnd, imc);
            }
            *result = 0;
            return true;
        }
        return false;
    case WM_INPUTLANGCHANGE:
        keyboard_codepage_update(reinterpret_cast<HKL>(lp));
        // Forgets the last position, so that the next window_set_caret is not skipped as
        // unchanged.
        w.caret_x = w.caret_y = -1;
        window_ime_follow_caret();
        return false;
    default:
        return false;
    }
}
