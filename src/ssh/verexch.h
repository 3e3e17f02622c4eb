// The version exchange (RFC 4253 section 4.2, and SSH-1's form of it): finds
// the server's version line, chooses the protocol version from it and
// SshProt, makes our own line, and decides which server quirks to work
// around from the server's software version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"

// Server quirks, decided once per connection.
enum : uint32_t {
    QUIRK_IGNORE1 = 0x01,
    QUIRK_HMAC2 = 0x02,
    QUIRK_PLAINPW1 = 0x04,
    QUIRK_RSA1 = 0x08,
    QUIRK_RSAPAD2 = 0x10,
    QUIRK_DERIVEKEY2 = 0x20,
    QUIRK_DHGEX2 = 0x40,
    QUIRK_PKSESSID2 = 0x80,
    // Knows only the group-exchange request with one size (message 30).
    QUIRK_OLDGEX2 = 0x100,
};

// Bounds on what the server may send before and in its version line.
inline constexpr size_t SSH_VERSION_LINE_MAX = 255;      // with its CR LF
inline constexpr size_t SSH_PRE_VERSION_MAX = 16 * 1024;  // other lines before it

// Our software version: "Ravok-Local: " and the build's date and time.
const char *ssh_software_version();

// -1, 0 or 1: only the first two numeric components count.
int ssh_version_compare(std::string_view a, std::string_view b);

// The quirks for a software version under the Bug... settings; each one
// found is reported through event.
uint32_t ssh_detect_quirks(std::string_view software, const Config &cfg,
                           const std::function<void(std::string_view)> &event);

class VersionExchange {
  public:
    enum class Status { NeedMore, Done, Error };

    VersionExchange(const Config &cfg, std::function<void(std::string_view)> event);

    // Takes bytes from the front of data up to and including the end of the
    // server's version line.
    Status feed(std::string_view &data);

    // After Done:
    int version() const { return version_; }
    uint32_t quirks() const { return quirks_; }
    // Both lines without their line ends (as the exchange hash takes them).
    const std::string &server_line() const { return line_; }
    const std::string &our_line() const { return ours_; }
    // What to send: our line and its line end.
    std::string our_wire_line() const { return ours_ + (version_ == 2 ? "\r\n" : "\n"); }
    // After Error: the fatal text.
    const std::string &error() const { return error_; }

  private:
    Status decide();
    Status fail(std::string text);

    const Config &cfg_;
    std::function<void(std::string_view)> event_;
    int scan_ = 0;          // the "SSH-" scanner's state; 4 once found
    size_t skipped_ = 0;    // bytes before "SSH-"
    std::string line_;
    int version_ = 0;
    uint32_t quirks_ = 0;
    std::string ours_;
    std::string error_;
};
