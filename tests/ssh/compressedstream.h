// What the compression tests against real servers share: text that
// compresses as a terminal's output does, its SHA-256, and a reading of the
// packet log that says where compression started each way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/misc.h"
#include "crypto/sha256.h"
#include "ssh/sshmsg.h"

// Made-up lines, the same for every run.
class TextSource {
  public:
    std::string next(size_t n) {
        static const char *const words[] = {
            "the", "session", "packet", "window", "server", "drwxr-xr-x", "root", "4096", "Makefile", "src",
            "include", "static", "const", "return", "while", "error:", "warning:", "=", "{", "}", "->", "0x7f3a",
            "compressed", "channel", "data", "echo", "$HOME", "/usr/lib", "ssh", "zlib", "inflate", "deflate"};
        std::string out;
        while (out.size() < n) {
            state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
            unsigned r = unsigned(state_ >> 33);
            out += words[r % (sizeof words / sizeof *words)];
            out += (r >> 8) % 9 == 0 ? "\r\n" : " ";
            if ((r >> 12) % 31 == 0)
                out += std::to_string(r);  // a little that does not repeat
        }
        out.resize(n);
        return out;
    }

  private:
    uint64_t state_ = 1;
};

inline SHA256Context sha256_start() {
    SHA256Context c;
    sha256_init(&c);
    return c;
}

inline std::string sha256_hex(SHA256Context c) {
    unsigned char d[SHA256_LEN];
    sha256_final(&c, d);
    std::string out;
    for (unsigned char b : d)
        out += str_format("%02x", b);
    return out;
}

// One packet of the packet log, with the sizes of its note if it has one.
struct LoggedPacket {
    bool outgoing;
    int type;
    size_t plain = 0, wire = 0;  // 0: not compressed
};

inline std::vector<LoggedPacket> logged_packets(const std::string &text) {
    std::vector<LoggedPacket> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 2;
        unsigned long a = 0, b = 0;
        int type = 0;
        if (std::sscanf(line.c_str(), "Outgoing packet type %d", &type) == 1)
            out.push_back({true, type});
        else if (std::sscanf(line.c_str(), "Incoming packet type %d", &type) == 1)
            out.push_back({false, type});
        else if (!out.empty() && std::sscanf(line.c_str(), "  (%lu bytes compressed to %lu)", &a, &b) == 2)
            out.back().plain = a, out.back().wire = b;
        else if (!out.empty() && std::sscanf(line.c_str(), "  (%lu bytes decompressed to %lu)", &b, &a) == 2)
            out.back().plain = a, out.back().wire = b;
    }
    return out;
}

// What the log showed, each way ([0] outgoing, [1] incoming): the session
// data's sizes as they were and on the wire, and every packet compressed
// where it should not have been or not where it should.
struct CompressionSeen {
    size_t plain[2] = {}, wire[2] = {}, data_packets[2] = {};
    bool saw_success = false;
    std::vector<std::string> failures;
};

// The plain form starts after the first NEWKEYS of each direction, the
// delayed one right after the server's USERAUTH_SUCCESS, both ways.
inline CompressionSeen check_compression_in_log(const std::string &log, bool delayed) {
    CompressionSeen s;
    bool seen_newkeys[2] = {}, on[2] = {};
    for (const LoggedPacket &p : logged_packets(log)) {
        int d = p.outgoing ? 0 : 1;
        const char *way = p.outgoing ? "outgoing" : "incoming";
        if (p.wire == 0) {
            if (on[d] && s.failures.size() < 5)
                s.failures.push_back(str_format("%s packet %d not compressed", way, p.type));
        } else {
            if (!on[d] && s.failures.size() < 5)
                s.failures.push_back(str_format("%s packet %d compressed early", way, p.type));
            if (p.type == SSH2_MSG_CHANNEL_DATA)
                s.plain[d] += p.plain, s.wire[d] += p.wire, s.data_packets[d]++;
        }
        if (p.type == SSH2_MSG_NEWKEYS && !seen_newkeys[d]) {
            seen_newkeys[d] = true;
            on[d] = on[d] || !delayed;
        }
        if (p.type == SSH2_MSG_USERAUTH_SUCCESS && !s.saw_success) {
            s.saw_success = true;
            if (delayed)
                on[0] = on[1] = true;
        }
    }
    if (!s.saw_success)
        s.failures.push_back("no USERAUTH_SUCCESS in the log");
    return s;
}
