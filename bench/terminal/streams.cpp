/*
 * Builds the benchmark's input in memory: five strings of terminal output, each made by its own
 * generator. A generator appends whole lines or control sequences until it has at least n bytes,
 * so a stream overshoots n slightly and never ends inside a sequence; n of 0 gives empty strings.
 * One random generator, seeded with a constant, is passed by reference through all five, so what
 * one stream draws decides the bytes of those after it.
 */
#include "streams.h"

#include <cstdio>
#include <cstdint>

namespace {

// A small deterministic generator, so that every run sees the same bytes.
struct Rng {
    // Must not be zero: the shifts and xors below would then return zero forever.
    uint32_t s = 2463534242u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1, for n above zero. The remainder is taken unsigned, as a signed one could
    // be negative and index before a table.
    int below(int n) { return int(next() % uint32_t(n)); }
};

// Keep at least 40 entries: cursor_mix and dense_sgr index with a literal 40, while plain_text
// takes the size from the array.
const char *const words[] = {
    "the", "terminal", "window", "shows", "output", "of", "a", "remote", "program", "and",
    "each", "line", "is", "written", "at", "once", "while", "scrolling", "keeps", "history",
    "in", "memory", "for", "later", "reading", "by", "user", "who", "may", "select", "text",
    "copy", "it", "elsewhere", "with", "care", "quick", "brown", "fox", "jumps", "over",
};

std::string plain_text(size_t n, Rng &r) {
    std::string s;
    while (s.size() < n) {
        size_t start = s.size();
        int width = 40 + r.below(38);
        while (s.size() - start < size_t(width))
            s += std::string(words[r.below(int(sizeof words / sizeof *words))]) + " ";
        s += "\r\n";
    }
    return s;
}

std::string directory_listing(size_t n, Rng &r) {
    static const char *const colours[] = {"01;34", "01;32", "01;36", "00", "01;31", "40;33;01", "01;35"};
    static const char *const names[] = {"src", "build.sh", "libterm.so.1", "README", "archive.tar.gz",
                                        "ttyS0", "photo.jpg", "notes.txt", "Makefile", "tests"};
    std::string s;
    char buf[256];
    int i = 0;
    while (s.size() < n) {
        const char *c = colours[r.below(7)];
        std::snprintf(buf, sizeof buf,
                      "%crw-r--r-- %2d user group %8d Mar %2d %02d:%02d \033[%sm%s%d\033[0m\r\n",
                      r.below(3) ? '-' : 'd', 1 + r.below(9), r.below(10000000), 1 + r.below(28),
                      r.below(24), r.below(60), c, names[r.below(10)], i++);
        s += buf;
    }
    return s;
}

std::string cursor_mix(size_t n, Rng &r) {
    std::string s;
    char buf[128];
    while (s.size() < n) {
        // Seven of the nine values pick a control sequence; 7 and 8 both fall to the default, so
        // about two pieces in nine are text.
        switch (r.below(9)) {
        case 0:
            std::snprintf(buf, sizeof buf, "\033[%d;%dH", 1 + r.below(24), 1 + r.below(80));
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "\033[%d;%d;%dm", r.below(2), 30 + r.below(8), 40 + r.below(8));
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "\033[%dA\033[%dC", 1 + r.below(5), 1 + r.below(10));
            break;
        case 3:
            // The scrolling region set here stays in force for the pieces that follow, until case
            // 6 resets it.
            std::snprintf(buf, sizeof buf, "\033[%d;%dr\033[%d;1H\n\n", 1 + r.below(5), 15 + r.below(10),
                          24);
            break;
        case 4:
            std::snprintf(buf, sizeof buf, "\033[K\033[%dP\033[%d@", 1 + r.below(3), 1 + r.below(3));
            break;
        case 5:
            std::snprintf(buf, sizeof buf, "\033M\033[2L\033[1M");
            break;
        case 6:
            // With the margins back at the full screen, the line feed on row 24 scrolls the whole
            // screen.
            std::snprintf(buf, sizeof buf, "\033[r\033[24;1H\r\n");
            break;
        default:
            std::snprintf(buf, sizeof buf, "%s %s %s", words[r.below(40)], words[r.below(40)],
                          words[r.below(40)]);
            break;
        }
        s += buf;
    }
    return s;
}

// A full-screen program redrawing (an editor with a colour theme, a system
// monitor): cursor addressing and graphic rendition before every few
// characters, and a line feed only once in several hundred bytes. Its
// colours come from a theme of a few dozen, as such programs' do.
std::string dense_sgr(size_t n, Rng &r) {
    std::string s;
    char buf[128];
    size_t since_lf = 0;
    int theme[16][3];
    for (auto &c : theme)
        for (int &v : c)
            v = r.below(256);
    int indexed[24];
    for (int &v : indexed)
        v = r.below(256);
    while (s.size() < n) {
        size_t before = s.size();
        std::snprintf(buf, sizeof buf, "\033[%d;%dH", 1 + r.below(24), 1 + r.below(70));
        s += buf;
        switch (r.below(4)) {
        case 0:
            std::snprintf(buf, sizeof buf, "\033[%d;%dm", 30 + r.below(8), 40 + r.below(8));
            break;
        case 1:
            // The integer division leaves only 1, 4 or 7 (bold, underline, reverse): a draw of 5
            // gives 5 / 3 * 3 = 3, plus 1 is 4.
            std::snprintf(buf, sizeof buf, "\033[0;%d;38;5;%dm", 1 + r.below(7) / 3 * 3, r.below(256));
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "\033[38;2;%d;%d;%d;48;5;%dm", r.below(256), r.below(256),
                          r.below(256), r.below(256));
            break;
        default:
            std::snprintf(buf, sizeof buf, "\033[m");
            break;
        }
        s += buf;
        s += words[r.below(40)];
        if (r.below(2))
            s += std::string(" ") + words[r.below(40)];
        since_lf += s.size() - before;
        if (since_lf > 400) {
            s += "\r\n";
            since_lf = 0;
        }
    }
    return s;
}

std::string wide_text(size_t n, Rng &r) {
    static const char *const pieces[] = {"漢字", "かな", "한국어", "中文字符", "café", "naïve", "Ünïcödé",
                                         "ascii", "text", "€", "→", "日本語の文章", "emoji\xf0\x9f\x98\x80"};
    std::string s;
    while (s.size() < n) {
        int width = 0;
        while (width < 60) {
            const char *p = pieces[r.below(13)];
            s += p;
            s += ' ';
            // A flat estimate, not the real width, so every line gets eight pieces (7 * 8 = 56 is
            // still below 60) whatever columns they fill.
            width += 8;
        }
        s += "\r\n";
    }
    return s;
}

}  // namespace

std::vector<BenchStream> bench_streams(size_t n) {
    Rng r;
    // A braced list is evaluated left to right, which fixes the order of the draws. Plain text
    // must stay first, because the memory figures in bench_terminal.cpp take entry 0.
    return {
        {"plain ASCII text", plain_text(n, r), false},
        {"coloured directory listing", directory_listing(n, r), false},
        {"cursor motion, SGR and scrolling", cursor_mix(n, r), false},
        {"UTF-8 with wide characters", wide_text(n, r), true},
        {"dense SGR and cursor addressing", dense_sgr(n, r), false},
    };
}
