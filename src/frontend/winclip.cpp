// The clipboard: UTF-16, ANSI and Rich Text Format out; UTF-16 or ANSI in.
#include <cstring>
#include <string>

#include "frontend/cliptext.h"
#include "frontend/winwindow.h"
#include "terminal/terminal.h"

namespace {

// Tells the RTF builder how many ANSI bytes one UTF-16 unit takes; a unit that fails to convert
// counts as one byte.
int ansi_unit_bytes(void *, char16_t unit) {
    char buf[8];
    wchar_t wc = wchar_t(unit);
    int n = WideCharToMultiByte(CP_ACP, 0, &wc, 1, buf, sizeof buf, nullptr, nullptr);
    return n > 0 ? n : 1;
}

// Maps each ANSI byte to its UTF-16 unit, with 0 for a byte that does not convert on its own. The
// table is filled on the first call and stays valid for the life of the process, so callers may
// keep the pointer.
const uint16_t *ansi_byte_table() {
    static uint16_t table[256];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 256; i++) {
            char c = char(i);
            wchar_t wc = 0;
            table[i] = MultiByteToWideChar(CP_ACP, 0, &c, 1, &wc, 1) == 1 ? uint16_t(wc) : 0;
        }
        built = true;
    }
    return table;
}

// Copies data into a movable block, the kind SetClipboardData requires. The caller owns the result
// until the clipboard takes it; on failure nothing stays allocated and null is returned.
HGLOBAL global_copy(const void *data, size_t len) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, len);
    if (!h)
        return nullptr;
    void *p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return nullptr;
    }
    std::memcpy(p, data, len);
    GlobalUnlock(h);
    return h;
}

// Takes over all three blocks, of which any may be null: they go to the clipboard, or are freed
// here if it cannot be opened. Callers must not touch the handles afterwards.
void set_clipboard(HGLOBAL wide, HGLOBAL ansi, HGLOBAL rtf, int must_deselect) {
    HWND hwnd = wstate().hwnd;
    // EmptyClipboard notifies the previous owner, which may be this same window. The message is
    // sent, not posted, so the window is already ignoring that notice when the clipboard is
    // emptied; the matching message at the end lifts this again.
    if (!must_deselect)
        SendMessageW(hwnd, MSG_IGNORE_CLIPBOARD, 1, 0);
    // The window handle matters: EmptyClipboard makes it the owner, and without an owner
    // SetClipboardData would fail.
    if (OpenClipboard(hwnd)) {
        EmptyClipboard();
        if (wide)
            SetClipboardData(CF_UNICODETEXT, wide);
        if (ansi)
            SetClipboardData(CF_TEXT, ansi);
        if (rtf)
            SetClipboardData(RegisterClipboardFormatA("Rich Text Format"), rtf);
        CloseClipboard();
    } else {
        if (wide)
            GlobalFree(wide);
        if (ansi)
            GlobalFree(ansi);
        if (rtf)
            GlobalFree(rtf);
    }
    if (!must_deselect)
        SendMessageW(hwnd, MSG_IGNORE_CLIPBOARD, 0, 0);
}

}  // namespace

// Offers the selection as UTF-16, ANSI and, if configured, RTF. n counts UTF-16 units, and exactly
// that many are copied with no terminator added, so a terminator has to be part of the text.
void window_write_clipboard(const char16_t *text, int n, const TermClipRun *runs, int n_runs,
                            int must_deselect) {
    if (!text || n <= 0)
        return;
    const wchar_t *wtext = reinterpret_cast<const wchar_t *>(text);
    // The first call only measures; the second fills a buffer of exactly that size.
    int m = WideCharToMultiByte(CP_ACP, 0, wtext, n, nullptr, 0, nullptr, nullptr);
    if (m <= 0)
        return;
    std::string ansi(size_t(m), '\0');
    WideCharToMultiByte(CP_ACP, 0, wtext, n, ansi.data(), m, nullptr, nullptr);
    HGLOBAL wide_block = global_copy(text, size_t(n) * 2);
    HGLOBAL ansi_block = wide_block ? global_copy(ansi.data(), size_t(m)) : nullptr;
    // The two plain formats go out together or not at all, whereas a failed RTF block is simply
    // left out.
    if (!wide_block || !ansi_block) {
        if (wide_block)
            GlobalFree(wide_block);
        return;
    }
    HGLOBAL rtf_block = nullptr;
    if (wcfg().PasteRTF) {
        RtfCodePage cp{int(GetACP()), ansi_byte_table(), ansi_unit_bytes, nullptr};
        std::vector<RtfRun> rtf_runs;
        if (Terminal *term = session().terminal)
            rtf_runs = clip_rtf_runs(runs, n_runs, *terminal_palette(term), wstate().bold_mode == BOLD_AS_COLOUR);
        std::string rtf = clip_build_rtf(text, size_t(n), ansi.data(), size_t(m), cp, wcfg().Font.name, rtf_runs);
        // The extra byte copies the terminator that c_str guarantees.
        rtf_block = global_copy(rtf.c_str(), rtf.size() + 1);
    }
    set_clipboard(wide_block, ansi_block, rtf_block, must_deselect);
}

// Puts plain ANSI text on the clipboard, with a terminator added. A length of zero or less still
// replaces the contents, with an empty string.
void write_clipboard_text(const char *bytes, int len, int must_deselect) {
    std::string s(bytes, size_t(len > 0 ? len : 0));
    HGLOBAL block = global_copy(s.c_str(), s.size() + 1);
    if (block)
        set_clipboard(nullptr, block, nullptr, must_deselect);
}

// Hands out a pointer rather than a copy for the caller to own. UTF-16 text is read straight from
// the locked block in clip_held, ANSI text is converted into clip_copy. Either pointer ends with
// window_release_clipboard or the next call here.
bool window_get_clipboard(const char16_t **text, int *len) {
    WindowState &w = wstate();
    w.clip_copy.clear();
    *text = nullptr;
    *len = 0;
    // A block still held from an earlier call is unlocked first, or its lock count would never
    // come down.
    if (w.clip_held) {
        GlobalUnlock(w.clip_held);
        w.clip_held = nullptr;
    }
    if (!OpenClipboard(nullptr))
        return false;
    // Another program's block need not end in a terminator: every scan is
    // bounded by the block's size.
    if (HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
        CloseClipboard();
        auto *p = static_cast<const char16_t *>(GlobalLock(h));
        if (!p)
            return false;
        w.clip_held = h;
        *text = p;
        *len = int(clip_wide_length(p, GlobalSize(h)));
        return true;
    }
    if (HGLOBAL h = GetClipboardData(CF_TEXT)) {
        CloseClipboard();
        auto *p = static_cast<const char *>(GlobalLock(h));
        if (!p)
            return false;
        w.clip_held = h;
        int n = int(clip_ansi_length(p, GlobalSize(h)));
        // Empty ANSI text leaves clip_copy empty, and the call still succeeds with length 0.
        if (n > 0) {
            int units = MultiByteToWideChar(CP_ACP, 0, p, n, nullptr, 0);
            if (units > 0) {
                w.clip_copy.assign(size_t(units), u'\0');
                MultiByteToWideChar(CP_ACP, 0, p, n, reinterpret_cast<wchar_t *>(w.clip_copy.data()), units);
            }
        }
        *text = w.clip_copy.c_str();
        *len = int(w.clip_copy.size());
        return true;
    }
    CloseClipboard();
    return false;
}

// Ends the use of the text from window_get_clipboard. The block is unlocked but not freed, because
// it belongs to the clipboard. Calling this with nothing held does no harm.
void window_release_clipboard() {
    WindowState &w = wstate();
    w.clip_copy.clear();
    if (w.clip_held) {
        GlobalUnlock(w.clip_held);
        w.clip_held = nullptr;
    }
}
