// Feeds the same streams to this program's interpreter and screen and to
// libvterm's (state and screen layers), and prints the throughput of each
// and their ratio; then the memory that 100,000 scrollback lines of 80
// columns take.
//
// Both terminals are 80 x 24. This terminal keeps 10,000 lines of
// scrollback (recycled once full); libvterm keeps none (its push-line
// callback only accepts the line), so the comparison is not in our favour.
//
//   bench_terminal [megabytes per stream, default 8] [repeats, default 3] [ours [N]]
// ("ours" skips libvterm, for profiling this terminal alone; N runs only the
// N-th stream, counting from 1, and skips the memory figures).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

extern "C" {
#include <vterm.h>
}

#include "config/settings.h"
#include "streams.h"
#include "terminal/headless_term.h"
#include "terminal/termdump.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t CHUNK = 4096;  // a typical read from the network

double seconds_of(const std::function<void()> &run) {
    Clock::time_point t0 = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Ours {
    Config cfg{};
    UnicodeData ucs;
    HeadlessTerm fe;
    Terminal *term;
    explicit Ours(bool utf8, int scrollback = 10000, int cols = 80) {
        settings_load_defaults(&cfg);
        str_to_field(cfg.LineCodePage, utf8 ? "UTF-8" : "");
        ucs.font_code_page = 1252;
        unicode_setup(&cfg, &ucs);
        fe.give_context = false;  // the interpreter and screen only
        term = terminal_create(&cfg, &ucs, headless_term_front(), &fe);
        terminal_set_size(term, 24, cols, scrollback);
    }
    ~Ours() { terminal_destroy(term); }
    void feed(const std::string &s) {
        for (size_t i = 0; i < s.size(); i += CHUNK)
            terminal_input(term, 0, s.data() + i, int(std::min(CHUNK, s.size() - i)));
    }
};

int push_line(int, const VTermScreenCell *, void *) { return 1; }

struct Theirs {
    VTerm *vt;
    VTermScreenCallbacks cb{};
    explicit Theirs(bool utf8) {
        vt = vterm_new(24, 80);
        vterm_set_utf8(vt, utf8);
        VTermScreen *screen = vterm_obtain_screen(vt);
        cb.sb_pushline = push_line;
        vterm_screen_set_callbacks(screen, &cb, nullptr);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Theirs() { vterm_free(vt); }
    void feed(const std::string &s) {
        for (size_t i = 0; i < s.size(); i += CHUNK)
            vterm_input_write(vt, s.data() + i, std::min(CHUNK, s.size() - i));
    }
};

// The best of `repeats` runs, each on a fresh terminal.
template <class T> double best_mbps(const BenchStream &st, int repeats) {
    double best = 1e30;
    for (int i = 0; i < repeats; i++) {
        T t(st.utf8);
        t.feed(st.bytes.substr(0, 65536));  // warm up caches and the scrollback
        best = std::min(best, seconds_of([&] { t.feed(st.bytes); }));
    }
    return double(st.bytes.size()) / best / 1e6;
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char **argv) {
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 8;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    bool ours_only = argc > 3 && std::string(argv[3]) == "ours";
    int only = argc > 4 ? std::atoi(argv[4]) : 0;
    std::vector<BenchStream> streams = bench_streams(megabytes << 20);
    if (only > 0 && size_t(only) <= streams.size())
        streams = {streams[size_t(only) - 1]};

    std::printf("%-34s %12s %12s %8s\n", "stream", "ours MB/s", "libvterm MB/s", "ratio");
    for (const BenchStream &st : streams) {
        double ours = best_mbps<Ours>(st, repeats);
        double theirs = ours_only ? 1.0 : best_mbps<Theirs>(st, repeats);
        std::printf("%-34s %12.1f %12.1f %7.2fx\n", st.name.c_str(), ours, theirs, ours / theirs);
        std::fflush(stdout);
    }

    if (only > 0)
        return 0;  // one stream alone, for profiling it

    // 100,000 lines in the scrollback: full lines of 80 columns, then the
    // lines of the plain text stream (40 to 77 columns).
    std::printf("\n");
    auto memory = [](const char *what, const std::string &text, size_t lines) {
        size_t before = heap_in_use();
        Ours t(false, 100000);
        for (size_t fed = 0; fed < lines;) {
            t.feed(text);
            fed += size_t(std::count(text.begin(), text.end(), '\n'));
        }
        size_t model = terminal_memory_bytes(t.term);
        size_t heap = heap_in_use() - before;
        TerminalState s = terminal_state(t.term);
        std::printf("scrollback of %d %s: %.1f MB of heap (%.0f bytes a line; the line stores alone "
                    "%.1f MB)\n",
                    s.scrollback_lines, what, double(heap) / 1e6, double(heap) / s.scrollback_lines,
                    double(model) / 1e6);
    };
    std::string full;
    for (int i = 0; i < 1000; i++)
        full += std::string(79, 'x') + "\r\n";
    memory("lines of 80 columns", full, 101000);
    memory("lines of plain text", bench_streams(1 << 20)[0].bytes, 101000);
    return 0;
}
