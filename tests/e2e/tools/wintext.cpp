// A test tool that looks at the program's windows from another process:
//   wintext list                      every top-level window: class and title
//   wintext text TITLE                the texts of the window's child controls
//   wintext items TITLE               the items of the window's list boxes
//   wintext click TITLE BUTTON        presses the child button with that text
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

// A list box's items, one per line. Asked for in UTF-16: Wine hands the
// items of another process over in that form whatever was asked.
void print_items(HWND h) {
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(h, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count) || LONG_PTR(count) < 0)
        return;
    for (DWORD_PTR i = 0; i < count; i++) {
        wchar_t wide[4096];
        DWORD_PTR n = 0;
        if (!SendMessageTimeoutW(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG, 2000, &n) ||
            n >= 4096)
            continue;
        char buf[8192];
        int len = WideCharToMultiByte(CP_ACP, 0, wide, int(n), buf, sizeof buf, nullptr, nullptr);
        std::printf("%.*s\n", len, buf);
    }
}

BOOL CALLBACK print_text(HWND h, LPARAM) {
    std::string t = content_of(h);
    if (!t.empty())
        std::printf("%s\n", t.c_str());
    return TRUE;
}

BOOL CALLBACK print_list_items(HWND h, LPARAM) {
    char cls[64];
    if (GetClassNameA(h, cls, sizeof cls) && lstrcmpiA(cls, "ListBox") == 0)
        print_items(h);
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
        EnumChildWindows(w, print_list_items, 0);
        return 0;
    }
    if (cmd == "click" && argc >= 4) {
        Press p{argv[3], false};
        EnumChildWindows(w, press_button, reinterpret_cast<LPARAM>(&p));
        return p.done ? 0 : 1;
    }
    return 2;
}
