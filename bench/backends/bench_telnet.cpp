// The same streams into the terminal directly (as the raw backend hands them
// over) and through the Telnet backend's receiver, which must pass runs of
// plain text on whole: prints the throughput of each and Telnet's share of
// raw's. Doubled 0xFF bytes and CR NUL pairs are what a Telnet server sends
// for those bytes, so both paths show the same text.
//
//   bench_telnet [megabytes per stream, default 8] [repeats, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../terminal/streams.h"
#include "backends/fakesocket.h"
#include "backends/telnet.h"
#include "config/settings.h"
#include "support/fakeservices.h"
#include "terminal/headless_term.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t CHUNK = 4096;

struct Term {
    Config cfg{};
    UnicodeData ucs;
    HeadlessTerm fe;
    Terminal *term;
    explicit Term(bool utf8) {
        settings_load_defaults(&cfg);
        str_to_field(cfg.LineCodePage, utf8 ? "UTF-8" : "");
        ucs.font_code_page = 1252;
        unicode_setup(&cfg, &ucs);
        fe.give_context = false;
        term = terminal_create(&cfg, &ucs, headless_term_front(), &fe);
        terminal_set_size(term, 24, 80, 10000);
    }
    ~Term() { terminal_destroy(term); }
};

// What a Telnet server sends for these bytes.
std::string telnet_encoded(const std::string &s) {
    std::string out;
    out.reserve(s.size() + s.size() / 64);
    for (char c : s) {
        out += c;
        if (c == '\xff')
            out += '\xff';
        else if (c == '\r')
            out += '\0';
    }
    return out;
}

// Output goes straight into the terminal, as the session hands it over.
struct TermServices final : FakeServices {
    Terminal *term = nullptr;
    size_t received(bool, std::string_view data) override {
        terminal_input(term, 0, data.data(), int(data.size()));
        return 0;
    }
};

double best_of(int repeats, const std::function<void()> &run) {
    double best = 1e30;
    for (int i = 0; i < repeats; i++) {
        Clock::time_point t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 8;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("%-28s %10s %10s %8s\n", "stream", "raw MB/s", "telnet MB/s", "ratio");
    for (const BenchStream &s : bench_streams(mb << 20)) {
        std::string wire = telnet_encoded(s.bytes);
        double raw = best_of(repeats, [&] {
            Term t(s.utf8);
            for (size_t i = 0; i < s.bytes.size(); i += CHUNK)
                terminal_input(t.term, 0, s.bytes.data() + i, int(std::min(CHUNK, s.bytes.size() - i)));
        });
        double tel = best_of(repeats, [&] {
            Term t(s.utf8);
            TermServices services;
            services.term = t.term;
            FakeSocket sock;
            Config cfg{};
            settings_load_defaults(&cfg);
            cfg.PassiveTelnet = 1;  // nothing to negotiate: the data path only
            std::unique_ptr<Backend> telnet = telnet_new(services, cfg);
            telnet_begin(telnet.get(), &sock);
            for (size_t i = 0; i < wire.size(); i += CHUNK)
                plug_receive(telnet_plug(telnet.get()), 0, wire.data() + i, int(std::min(CHUNK, wire.size() - i)));
        });
        double mbytes = double(s.bytes.size()) / (1 << 20);
        std::printf("%-28s %10.1f %10.1f %8.2f\n", s.name.c_str(), mbytes / raw, mbytes / tel, raw / tel);
    }
    return 0;
}
