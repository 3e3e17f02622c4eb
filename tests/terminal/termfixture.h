// A terminal on the headless front end with a backend that records what
// the terminal and the line discipline send.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "session/backend.h"
#include "session/ldisc.h"
#include "terminal/headless_term.h"
#include "terminal/termdump.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

// Stands where the session would: records what the line discipline sends,
// answers its mode questions, and shows the echo in the terminal.
struct RecordingBackend final : LdiscTarget {
    void send(std::string_view data) override {
        sent.append(data);
        sends++;
    }
    void special(SpecialCode code) override { specials.push_back(code); }
    bool local_mode(LocalMode mode) const override { return mode == LocalMode::Echo ? echo_on : edit_on; }
    void echo(std::string_view text) override;

    std::string sent;                 // bytes sent
    int sends = 0;                    // calls that sent them
    std::vector<int> specials;        // codes of special commands
    bool echo_on = false, edit_on = false;  // answers of local_mode
    Terminal *term = nullptr;

    // Echo that arrives while the terminal is interpreting comes from its own
    // output (a reply echoed back in): a reply path that echoes would feed
    // itself for ever. Past this many such rounds the echo is dropped and the
    // test fails, quickly instead of at ctest's timeout.
    static constexpr int FEEDBACK_ROUNDS_MAX = 100;
    int feedback_rounds = 0;
    int interpreting = 0;  // depth of terminal_input calls made by the fixture
};

class TermFixture {
  public:
    // rows x columns with a scrollback of `scrollback` lines; `tweak` may
    // change the configuration before the terminal is created.
    explicit TermFixture(int rows = 24, int columns = 80, int scrollback = 200,
                         const std::function<void(Config &)> &tweak = {});
    ~TermFixture();
    TermFixture(const TermFixture &) = delete;
    TermFixture &operator=(const TermFixture &) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int columns, int scrollback);
    // Everything sent to the backend since the last call.
    std::string take_sent();
    std::string text() { return terminal_dump_text(term); }
    std::string row(int y) { return terminal_dump_row(term, y); }
    std::string attrs(int y) { return terminal_dump_attrs(term, y); }
    TerminalState state() { return terminal_state(term); }
    std::string invariants() { return terminal_check_invariants(term); }
    void refresh() { terminal_refresh(term); }

    Config cfg{};
    UnicodeData ucs;
    HeadlessTerm fe;
    RecordingBackend backend;
    Terminal *term = nullptr;
    Ldisc *ldisc = nullptr;
};

// Bytes with C-style escapes written as \e for ESC in table rows.
std::string unescape(std::string_view s);
