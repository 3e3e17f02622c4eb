// What the relay is told: its command line and the control messages that
// arrive on its standard input. Plain parsing, shared by the relay and its
// tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/relayproto.h"

struct PtyOptions {
    int port = 0;
    std::string term;
    unsigned char erase = 0x7F;
    int rows = 24;
    int cols = 80;
    // Empty: run the user's login shell.
    std::vector<std::string> command;
};

// argv as the relay gets it: PORT TYPE SETTINGS [COMMAND...]. On failure
// returns nothing and says why in *error.
std::optional<PtyOptions> ptyshim_parse_args(const std::vector<std::string> &args,
                                             std::string *error);
// ":erase=^?:size=24,80"; unknown or malformed fields are ignored.
void ptyshim_parse_settings(std::string_view text, PtyOptions &opts);

struct ControlEvent {
    enum Kind { TOKEN, SIZE } kind;
    RelayToken token{};
    int cols = 0, rows = 0;
};

// Cuts the control stream into messages; holds at most one message's worth
// of bytes between calls.
class ControlParser {
  public:
    void feed(const char *data, size_t len);
    bool next(ControlEvent &ev);

  private:
    std::string buf_;
};
