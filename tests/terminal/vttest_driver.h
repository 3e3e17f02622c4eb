// vttest on a pseudo-terminal, its output fed to a terminal on the
// headless front end; the terminal's replies go back to vttest as the
// answers a real terminal would type.
#pragma once

#include <string>

#include "termfixture.h"

class VttestDriver {
  public:
    // Starts vttest at the fixture's size; false (with why()) if it cannot.
    explicit VttestDriver(TermFixture &f);
    ~VttestDriver();
    VttestDriver(const VttestDriver &) = delete;
    VttestDriver &operator=(const VttestDriver &) = delete;

    bool started() const { return pid_ > 0; }
    const std::string &why() const { return why_; }
    // Types the keys, then feeds output until vttest has been quiet for a
    // while (or text appears on the screen when `until` is given).
    void type(const std::string &keys, const char *until = nullptr);
    // Feeds output until the screen holds the text; false on timeout.
    bool wait_for(const char *text, int timeout_ms = 5000);
    // Feeds output until the screen no longer holds the text.
    bool wait_gone(const char *text, int timeout_ms = 5000);
    // Everything vttest wrote so far.
    const std::string &output() const { return output_; }

  private:
    bool pump(int wait_ms);
    void send(std::string_view data);

    // The terminal's replies go to vttest.
    struct Pty final : LdiscTarget {
        explicit Pty(VttestDriver &d) : driver(d) {}
        void send(std::string_view data) override { driver.send(data); }
        void special(SpecialCode) override {}
        bool local_mode(LocalMode) const override { return false; }
        void echo(std::string_view) override {}
        VttestDriver &driver;
    };

    TermFixture &f_;
    int fd_ = -1;
    int pid_ = -1;
    std::string why_;
    std::string output_;
    Pty pty_{*this};
    bool attached_ = false;
};
