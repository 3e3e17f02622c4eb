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
//
// The other way, where the control stream is two-way (the Windows relay's
// socket to the native relay), the native relay says how the command ended
// just before it exits, so that the Windows relay can end with the same code:
//   exit:  6, 0x02, exit code (32-bit little-endian)
// The relay's own exit code is the command's: its exit status, or 128 plus
// the signal that ended it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr unsigned char RELAY_MSG_TOKEN = 0x01;
inline constexpr unsigned char RELAY_MSG_EXIT = 0x02;
inline constexpr size_t RELAY_EXIT_MSG_LEN = 6;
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

inline std::array<unsigned char, RELAY_EXIT_MSG_LEN> relay_exit_message(int code) {
    uint32_t c = static_cast<uint32_t>(code);
    return {static_cast<unsigned char>(RELAY_EXIT_MSG_LEN), RELAY_MSG_EXIT,
            static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
            static_cast<unsigned char>((c >> 16) & 0xFF), static_cast<unsigned char>((c >> 24) & 0xFF)};
}

// The exit code in a complete exit message, or -1 when the bytes are not one.
inline int relay_exit_code(const unsigned char *msg, size_t len) {
    if (len < RELAY_EXIT_MSG_LEN || msg[0] != RELAY_EXIT_MSG_LEN || msg[1] != RELAY_MSG_EXIT)
        return -1;
    uint32_t c = uint32_t(msg[2]) | uint32_t(msg[3]) << 8 | uint32_t(msg[4]) << 16 | uint32_t(msg[5]) << 24;
    return c > 0x7FFFFFFFu ? -1 : int(c);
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
