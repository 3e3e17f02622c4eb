/*
 * Picks the server's version line out of the incoming bytes, settles which protocol version to
 * speak and which server quirks to work around, and builds the line to send back. Bytes pass
 * through feed() one at a time until a newline hands the collected line to decide(), which splits
 * it into a protocol part and a software part. The software part is run through a table of rules,
 * and the protocol part is compared as numbers with the user's SshProt setting. A failure text is
 * kept, and while it is set feed() does nothing but report the error. After Done the caller must
 * stop feeding, since further bytes would be added to the stored line.
 */
#include "ssh/verexch.h"

#include "base/misc.h"
#include "ssh/wildcard.h"

const char *ssh_software_version() { return "Ravok-Local: " __DATE__ " " __TIME__; }

namespace {

// Reads a decimal number as an unsigned conversion would: digits from the
// front, stopping at the first other character.
unsigned long leading_number(std::string_view &s) {
    unsigned long v = 0;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + unsigned(s[i] - '0');
        if (v > 0xFFFFFFFFul)
            v = 0xFFFFFFFFul;
        i++;
    }
    // Leaves the character that stopped the scan at the front of the caller's view, so that the
    // '.' between components can be tested next. With no digits nothing is removed and the result
    // is 0.
    s.remove_prefix(i);
    return v;
}

// A malformed pattern gives a negative number, which counts here as no match.
bool matches(std::string_view pattern, std::string_view text) { return pattern_matches(pattern, text) == 1; }

bool any_equal(std::string_view s, std::initializer_list<std::string_view> list) {
    for (std::string_view l : list)
        if (s == l)
            return true;
    return false;
}
bool any_match(std::string_view s, std::initializer_list<std::string_view> list) {
    for (std::string_view l : list)
        if (matches(l, s))
            return true;
    return false;
}

// One row of the quirk table: the setting (0 forced on, 1 off, 2
// automatic; null for automatic only), the automatic rule, the event line.
struct QuirkRule {
    uint32_t flag;
    // A pointer to member lets one loop read a different Config field for each row.
    int Config::*setting;
    bool (*automatic)(std::string_view software);
    const char *event;
};

// Rows are tried from top to bottom, which is also the order of the event lines. QUIRK_DHGEX2 has
// an automatic rule that is always false, so only its setting can turn it on; QUIRK_OLDGEX2 has no
// setting, so only its rule can.
const QuirkRule quirk_rules[] = {
    {QUIRK_IGNORE1, &Config::BugIgnore1,
     [](std::string_view s) {
         return any_equal(s, {"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3",
                              "OSU_1.5alpha4"});
     },
     "We believe remote version has SSH1 ignore bug"},
    {QUIRK_PLAINPW1, &Config::BugPlainPW1,
     [](std::string_view s) { return any_equal(s, {"Cisco-1.25", "OSU_1.4alpha3"}); },
     "We believe remote version needs a plain SSH1 password"},
    {QUIRK_RSA1, &Config::BugRSA1, [](std::string_view s) { return s == "Cisco-1.25"; },
     "We believe remote version can't handle RSA authentication"},
    {QUIRK_HMAC2, &Config::BugHMAC2,
     [](std::string_view s) {
         // A name ending in " VShell" is ruled out first, because "2.1.0 VShell" would otherwise
         // match "2.1.0*". The space in "2.1 *" matters too: "2.1 beta" matches it, while "2.1.5"
         // matches nothing in the list.
         return !matches("* VShell", s) && any_match(s, {"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"});
     },
     "We believe remote version has SSH2 HMAC bug"},
    {QUIRK_DERIVEKEY2, &Config::BugDeriveKey2,
     [](std::string_view s) { return !matches("* VShell", s) && any_match(s, {"2.0.0*", "2.0.10*"}); },
     "We believe remote version has SSH2 key-derivation bug"},
    {QUIRK_RSAPAD2, &Config::BugRSAPad2,
     [](std::string_view s) { return any_match(s, {"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}); },
     "We believe remote version has SSH2 RSA padding bug"},
    {QUIRK_PKSESSID2, &Config::BugPKSessID2, [](std::string_view s) { return matches("OpenSSH_2.[0-2]*", s); },
     "We believe remote version has SSH2 public-key-session-ID bug"},
    {QUIRK_DHGEX2, &Config::BugDHGEx2, [](std::string_view) { return false; },
     "We believe remote version has SSH2 DH group exchange bug"},
    // The OpenSSH releases that had group exchange before RFC 4419 fixed
    // its request.
    {QUIRK_OLDGEX2, nullptr, [](std::string_view s) { return any_match(s, {"OpenSSH_2.3.*", "OpenSSH_2.5.[0-2]*"}); },
     "We believe remote version needs the old group exchange request"},
};

}  // namespace

// Components are compared as numbers and not as text, so "1.10" ranks above "1.9". A missing
// second component reads as 0, which makes "2" equal to "2.0". Whatever follows the second number
// is ignored.
int ssh_version_compare(std::string_view a, std::string_view b) {
    unsigned long a1 = leading_number(a), b1 = leading_number(b);
    if (a1 != b1)
        return a1 < b1 ? -1 : 1;
    if (!a.empty() && a[0] == '.')
        a.remove_prefix(1);
    if (!b.empty() && b[0] == '.')
        b.remove_prefix(1);
    unsigned long a2 = leading_number(a), b2 = leading_number(b);
    if (a2 != b2)
        return a2 < b2 ? -1 : 1;
    return 0;
}

uint32_t ssh_detect_quirks(std::string_view software, const Config &cfg,
                           const std::function<void(std::string_view)> &event) {
    uint32_t quirks = 0;
    for (const QuirkRule &r : quirk_rules) {
        int mode = r.setting ? cfg.*r.setting : 2;
        // Mode 0 skips the rule altogether and reports the same event line as an automatic match
        // would.
        if (mode == 0 || (mode == 2 && r.automatic(software))) {
            quirks |= r.flag;
            event(r.event);
        }
    }
    return quirks;
}

VersionExchange::VersionExchange(const Config &cfg, std::function<void(std::string_view)> event)
    : cfg_(cfg), event_(std::move(event)) {}

VersionExchange::Status VersionExchange::fail(std::string text) {
    error_ = std::move(text);
    return Status::Error;
}

VersionExchange::Status VersionExchange::feed(std::string_view &data) {
    if (!error_.empty())
        return Status::Error;
    while (!data.empty()) {
        char c = data[0];
        // Each byte is taken off the caller's view as it is used, so when the newline ends the
        // line, data holds just the bytes that came after it.
        data.remove_prefix(1);
        // In states 1 to 3 the scanner has seen "S", "SS" and "SSH". A third 'S' keeps it in state
        // 2, so "SSSH-" is still found, and an 'S' after "SSH" starts over at 1 instead of 0.
        if (scan_ < 4) {
            // "SSH-" anywhere, not only at the start of a line.
            if (c == 'S')
                scan_ = scan_ == 1 ? 2 : scan_ == 2 ? 2 : 1;
            else if (c == 'H')
                scan_ = scan_ == 2 ? 3 : 0;
            else if (c == '-' && scan_ == 3)
                scan_ = 4;
            else
                scan_ = 0;
            if (scan_ == 4) {
                line_ = "SSH-";
                continue;
            }
            // The bytes "SSH" of the marker itself are counted as well, since only the '-'
            // completes it. At most 16381 other bytes can therefore come before it.
            if (++skipped_ > SSH_PRE_VERSION_MAX)
                return fail(str_format("No SSH version line from server in its first %d bytes",
                                       int(SSH_PRE_VERSION_MAX)));
            continue;
        }
        line_ += c;
        if (c == '\n')
            return decide();
        // The newline is tested first, so a line whose 255th byte is the newline still passes, and
        // any other 255th byte fails.
        if (line_.size() >= SSH_VERSION_LINE_MAX)
            return fail(str_format("Server's version line is longer than %d bytes", int(SSH_VERSION_LINE_MAX)));
    }
    return Status::NeedMore;
}

VersionExchange::Status VersionExchange::decide() {
    // The line ends in a newline here, so a position is always found. A carriage return earlier in
    // the line cuts it there.
    size_t end = line_.find_first_of("\r\n");
    line_.resize(end);
    event_(str_format("Server version: %s", line_.c_str()));

    // "SSH-protoversion-softwareversion SP comments"
    size_t dash1 = 3, dash2 = line_.find('-', dash1 + 1);
    // For "SSH-1.99-OpenSSH_3.1", dash2 is 8, proto is "1.99" and the software is "OpenSSH_3.1".
    // Without a second dash, proto takes the whole rest and the software is empty.
    std::string_view proto = std::string_view(line_).substr(dash1 + 1, dash2 == std::string::npos
                                                                           ? std::string::npos
                                                                           : dash2 - dash1 - 1);
    if (proto.size() > 9)
        proto = proto.substr(0, 9);
    std::string_view software = dash2 == std::string::npos ? std::string_view() : std::string_view(line_).substr(dash2 + 1);

    quirks_ = ssh_detect_quirks(software, cfg_, event_);

    // "1.99" sets both flags, as it means a server that speaks both versions; "1.5" sets only
    // proto1 and "2.0" only proto2.
    bool proto1 = ssh_version_compare(proto, "2.0") < 0;
    bool proto2 = ssh_version_compare(proto, "1.99") >= 0;
    if (cfg_.SshProt == 0 && !proto1)
        return fail("SSH protocol version 1 required by user but not provided by server");
    if (cfg_.SshProt == 3 && !proto2)
        return fail("SSH protocol version 2 required by user but not provided by server");

    // Version 1 is used when the server has nothing else, or when SshProt is 0 or 1 and the server
    // allows it. With "1.99", SshProt 1 therefore gives version 1 and SshProt 2 gives version 2.
    if (!proto2 || (cfg_.SshProt < 2 && proto1)) {
        version_ = 1;
        // Claims the lower of the server's version and 1.5: "1.3" is answered with "1.3", and
        // "1.99" with "1.5".
        std::string v = ssh_version_compare(proto, "1.5") <= 0 ? std::string(proto) : "1.5";
        ours_ = str_format("SSH-%s-%s", v.c_str(), ssh_software_version());
    } else {
        version_ = 2;
        ours_ = str_format("SSH-2.0-%s", ssh_software_version());
    }
    event_(str_format("We claim version: %s", ours_.c_str()));
    event_(str_format("Using SSH protocol version %d", version_));
    return Status::Done;
}
