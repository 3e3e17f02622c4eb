// A test tool that looks at the program's windows from another process:
//   wintext list                      every top-level window: class and title
//   wintext text TITLE                the texts of the window's child controls
//   wintext items TITLE               the lines of the window's list boxes (UTF-8)
//   wintext click TITLE BUTTON        presses the child button with that text
//   wintext close TITLE               asks the window to close (WM_CLOSE)
//   wintext rect TITLE                its screen rectangle: left top right bottom
// Exit code 0 when the window was found, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Search {
    const char *title;
    HWND found;
};

BOOL CALLBACK match_title(HWND h, LPARAM lp) {
    auto *s = reinterpret_cast<Search *>(lp);
    char buf[512];
    GetWindowTextA(h, buf, sizeof buf);
    if (IsWindowVisible(h) && std::strcmp(buf, s->title) == 0) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

HWND find_window(const char *title) {
    Search s{title, nullptr};
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::string text_of(HWND h) {
    char buf[4096];
    int n = GetWindowTextA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

BOOL CALLBACK list_one(HWND h, LPARAM) {
    if (!IsWindowVisible(h))
        return TRUE;
    char cls[128];
    GetClassNameA(h, cls, sizeof cls);
    std::printf("%s\t%s\n", cls, text_of(h).c_str());
    return TRUE;
}

// What a control holds, asked of the control itself: from another process
// GetWindowText gives only a caption, never what an edit or combo box shows.
std::string content_of(HWND h) {
    char buf[4096];
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 2000, &n))
        return text_of(h);
    return std::string(buf, n < sizeof buf ? size_t(n) : 0);
}

BOOL CALLBACK print_text(HWND h, LPARAM) {
    std::string t = content_of(h);
    if (!t.empty())
        std::printf("%s\n", t.c_str());
    return TRUE;
}

// A list box's lines, asked of the list box (the system carries the text
// across processes for these messages).
BOOL CALLBACK print_items(HWND h, LPARAM) {
    char cls[64];
    GetClassNameA(h, cls, sizeof cls);
    if (_stricmp(cls, "ListBox") != 0)
        return TRUE;
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(h, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count))
        return TRUE;
    for (DWORD_PTR i = 0; i < count && i < 10000; i++) {
        // As UTF-16, which is how the text crosses processes; with room to
        // spare beyond what LB_GETTEXTLEN says.
        DWORD_PTR len = 0;
        SendMessageTimeoutW(h, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &len);
        if (len >= 16384)
            continue;
        std::wstring buf(size_t(len) * 2 + 256, L'\0');
        DWORD_PTR got = 0;
        if (!SendMessageTimeoutW(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                                 &got))
            continue;
        char out[65536];
        int n = WideCharToMultiByte(CP_UTF8, 0, buf.c_str(), -1, out, sizeof out, nullptr, nullptr);
        if (n > 0)
            std::printf("%s\n", out);
    }
    return TRUE;
}

struct Press {
    const char *label;
    bool done;
};

BOOL CALLBACK press_button(HWND h, LPARAM lp) {
    auto *p = reinterpret_cast<Press *>(lp);
    std::string t = text_of(h);
    std::string plain;
    for (char c : t)
        if (c != '&')
            plain += c;
    if (t == p->label || plain == p->label) {
        PostMessageA(h, BM_CLICK, 0, 0);
        p->done = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    std::string cmd = argv[1];
    if (cmd == "list") {
        EnumWindows(list_one, 0);
        return 0;
    }
    if (argc < 3)
        return 2;
    HWND w = find_window(argv[2]);
    if (!w)
        return 1;
    if (cmd == "text") {
        EnumChildWindows(w, print_text, 0);
        return 0;
    }
    if (cmd == "items") {
        EnumChildWindows(w, print_items, 0);
        return 0;
    }
    if (cmd == "close")
        return PostMessageA(w, WM_CLOSE, 0, 0) ? 0 : 1;
    if (cmd == "rect") {
        RECT r;
        if (!GetWindowRect(w, &r))
            return 1;
        std::printf("%ld %ld %ld %ld\n", long(r.left), long(r.top), long(r.right), long(r.bottom));
        return 0;
    }
    if (cmd == "click" && argc >= 4) {
        Press p{argv[3], false};
        EnumChildWindows(w, press_button, reinterpret_cast<LPARAM>(&p));
        return p.done ? 0 : 1;
    }
    return 2;
}
