// What the local-shell backend and its relay (ptyshim) say to each other
// besides the session's bytes. Header-only: the relay programs include it
// without linking anything of the terminal's.
//
// Control pipe (the relay's standard input), backend to relay: messages of
// byte 0 = total length, byte 1 = type, then the payload.
//   size:  6, 0x15, columns (16-bit little-endian), rows (16-bit little-endian)
//   token: 18, 0x01, 16 random bytes; always the first message
// The relay opens its connection with the 16 token bytes, so that the
// backend adopts only the process it started, not whoever connects first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr unsigned char RELAY_MSG_TOKEN = 0x01;
inline constexpr unsigned char RELAY_MSG_SIZE = 0x15;
inline constexpr size_t RELAY_TOKEN_LEN = 16;
inline constexpr size_t RELAY_SIZE_MSG_LEN = 6;
inline constexpr size_t RELAY_TOKEN_MSG_LEN = 2 + RELAY_TOKEN_LEN;

using RelayToken = std::array<unsigned char, RELAY_TOKEN_LEN>;

inline std::array<unsigned char, RELAY_SIZE_MSG_LEN> relay_size_message(int width, int height) {
    return {static_cast<unsigned char>(RELAY_SIZE_MSG_LEN), RELAY_MSG_SIZE,
            static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>((width >> 8) & 0xFF),
            static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>((height >> 8) & 0xFF)};
}

inline std::array<unsigned char, RELAY_TOKEN_MSG_LEN> relay_token_message(const RelayToken &token) {
    std::array<unsigned char, RELAY_TOKEN_MSG_LEN> m{};
    m[0] = static_cast<unsigned char>(RELAY_TOKEN_MSG_LEN);
    m[1] = RELAY_MSG_TOKEN;
    for (size_t i = 0; i < RELAY_TOKEN_LEN; i++)
        m[2 + i] = token[i];
    return m;
}

// Splits a command line the way the Windows C runtime does: blanks separate
// arguments, double quotes group, backslashes escape only before a quote.
inline std::vector<std::string> relay_split_command_line(const std::string &line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    slashes++;
                    i++;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        i++;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                i++;
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The inverse for one argument: quoted only when it must be.
inline std::string relay_quote_arg(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            slashes++;
        } else if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
            slashes = 0;
        } else {
            out.append(slashes, '\\');
            slashes = 0;
        }
        if (c != '\\')
            out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}
