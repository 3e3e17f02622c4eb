// The agent protocol as both ends see it: the message codes, the size
// limit of one request or answer, and how the Windows agent is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The first byte after a message's 32-bit length. The numbers are those of
// the SSH agent protocol (the same that OpenSSH's agent speaks).
enum class AgentMsg : uint8_t {
    Ssh1RequestIdentities = 1,
    Ssh1IdentitiesAnswer = 2,
    Ssh1RsaChallenge = 3,
    Ssh1RsaResponse = 4,
    Failure = 5,
    Ssh2RequestIdentities = 11,
    Ssh2IdentitiesAnswer = 12,
    Ssh2SignRequest = 13,
    Ssh2SignResponse = 14,
};

// The flags word of an SSH-2 sign request: with an RSA key, a SHA-2
// signature instead of "ssh-rsa" (SHA-1). The values are OpenSSH's; the
// first one set wins. Other keys make their one kind of signature whatever
// the flags say.
inline constexpr uint32_t AGENT_RSA_SHA2_256 = 2;
inline constexpr uint32_t AGENT_RSA_SHA2_512 = 4;

// One request and its answer share an area of this size: neither, length
// field included, may be longer.
inline constexpr size_t AGENT_MAX_MESSAGE = 8192;

// What a client answers itself when it needs an answer and has none.
inline constexpr std::string_view AGENT_FAILURE_ANSWER{"\0\0\0\1\5", 5};

// The Windows agent: a top-level window with this class and title, asked
// with WM_COPYDATA naming a page-file mapping "ZintrelRequest%08x" (the
// asking thread's id) that holds the request and then the answer.
inline constexpr const char *AGENT_WINDOW_NAME = "Zintrel";
inline constexpr const char *AGENT_MAPPING_FORMAT = "ZintrelRequest%08x";
inline constexpr uint32_t AGENT_COPYDATA_ID = 0x804E50BA;
// The SSH-1 challenge's only response type: MD5 of the decrypted 32 bytes
// and the session id.
inline constexpr uint32_t AGENT_RSA_RESPONSE_TYPE = 1;
