/*
 * Turns SSH message numbers and disconnect codes into their standard names, and tells which SSH-2
 * numbers are known at all. Everything rests on constant tables searched from the top, so there is
 * no state and no order of calls to keep. SSH-2 names are sought first among the numbers with one
 * fixed meaning, then among those whose meaning depends on the context bits the caller passes. The
 * results are string literals: they stay valid for the whole run and must not be freed.
 */
#include "ssh/sshmsg.h"

#include <cstddef>

namespace {

// One number with one fixed name, whatever the state of the connection.
struct Name {
    int type;
    const char *name;
};

// Numbers left out, such as 5, 26 and 38, come out of ssh1_message_name() as "unknown".
constexpr Name ssh1_names[] = {
    {1, "SSH1_MSG_DISCONNECT"},
    {2, "SSH1_SMSG_PUBLIC_KEY"},
    {3, "SSH1_CMSG_SESSION_KEY"},
    {4, "SSH1_CMSG_USER"},
    {6, "SSH1_CMSG_AUTH_RSA"},
    {7, "SSH1_SMSG_AUTH_RSA_CHALLENGE"},
    {8, "SSH1_CMSG_AUTH_RSA_RESPONSE"},
    {9, "SSH1_CMSG_AUTH_PASSWORD"},
    {10, "SSH1_CMSG_REQUEST_PTY"},
    {11, "SSH1_CMSG_WINDOW_SIZE"},
    {12, "SSH1_CMSG_EXEC_SHELL"},
    {13, "SSH1_CMSG_EXEC_CMD"},
    {14, "SSH1_SMSG_SUCCESS"},
    {15, "SSH1_SMSG_FAILURE"},
    {16, "SSH1_CMSG_STDIN_DATA"},
    {17, "SSH1_SMSG_STDOUT_DATA"},
    {18, "SSH1_SMSG_STDERR_DATA"},
    {19, "SSH1_CMSG_EOF"},
    {20, "SSH1_SMSG_EXIT_STATUS"},
    {21, "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION"},
    {22, "SSH1_MSG_CHANNEL_OPEN_FAILURE"},
    {23, "SSH1_MSG_CHANNEL_DATA"},
    {24, "SSH1_MSG_CHANNEL_CLOSE"},
    {25, "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION"},
    {27, "SSH1_SMSG_X11_OPEN"},
    {28, "SSH1_CMSG_PORT_FORWARD_REQUEST"},
    {29, "SSH1_MSG_PORT_OPEN"},
    {30, "SSH1_CMSG_AGENT_REQUEST_FORWARDING"},
    {31, "SSH1_SMSG_AGENT_OPEN"},
    {32, "SSH1_MSG_IGNORE"},
    {33, "SSH1_CMSG_EXIT_CONFIRMATION"},
    {34, "SSH1_CMSG_X11_REQUEST_FORWARDING"},
    {35, "SSH1_CMSG_AUTH_RHOSTS_RSA"},
    {36, "SSH1_MSG_DEBUG"},
    {37, "SSH1_CMSG_REQUEST_COMPRESSION"},
    {39, "SSH1_CMSG_AUTH_TIS"},
    {40, "SSH1_SMSG_AUTH_TIS_CHALLENGE"},
    {41, "SSH1_CMSG_AUTH_TIS_RESPONSE"},
    {70, "SSH1_CMSG_AUTH_CCARD"},
    {71, "SSH1_SMSG_AUTH_CCARD_CHALLENGE"},
    {72, "SSH1_CMSG_AUTH_CCARD_RESPONSE"},
};

// The numbers 30 to 33, 60 and 61 must stay out of this table: it is searched first, so an entry
// here would hide the context-dependent names.
constexpr Name ssh2_names[] = {
    {1, "SSH2_MSG_DISCONNECT"},
    {2, "SSH2_MSG_IGNORE"},
    {3, "SSH2_MSG_UNIMPLEMENTED"},
    {4, "SSH2_MSG_DEBUG"},
    {5, "SSH2_MSG_SERVICE_REQUEST"},
    {6, "SSH2_MSG_SERVICE_ACCEPT"},
    {7, "SSH2_MSG_EXT_INFO"},
    {20, "SSH2_MSG_KEXINIT"},
    {21, "SSH2_MSG_NEWKEYS"},
    {34, "SSH2_MSG_KEX_DH_GEX_REQUEST"},
    {50, "SSH2_MSG_USERAUTH_REQUEST"},
    {51, "SSH2_MSG_USERAUTH_FAILURE"},
    {52, "SSH2_MSG_USERAUTH_SUCCESS"},
    {53, "SSH2_MSG_USERAUTH_BANNER"},
    {80, "SSH2_MSG_GLOBAL_REQUEST"},
    {81, "SSH2_MSG_REQUEST_SUCCESS"},
    {82, "SSH2_MSG_REQUEST_FAILURE"},
    {90, "SSH2_MSG_CHANNEL_OPEN"},
    {91, "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION"},
    {92, "SSH2_MSG_CHANNEL_OPEN_FAILURE"},
    {93, "SSH2_MSG_CHANNEL_WINDOW_ADJUST"},
    {94, "SSH2_MSG_CHANNEL_DATA"},
    {95, "SSH2_MSG_CHANNEL_EXTENDED_DATA"},
    {96, "SSH2_MSG_CHANNEL_EOF"},
    {97, "SSH2_MSG_CHANNEL_CLOSE"},
    {98, "SSH2_MSG_CHANNEL_REQUEST"},
    {99, "SSH2_MSG_CHANNEL_SUCCESS"},
    {100, "SSH2_MSG_CHANNEL_FAILURE"},
};

// The numbers whose meaning depends on the key exchange or the
// authentication method in use: the first listed bit that is set wins.
struct ContextName {
    int type;
    // A single CTX_ bit; the entry applies when the caller's context has it set.
    uint32_t bit;
    const char *name;
};
// Order matters only between entries with the same number. With both the public-key and password
// bits set, 60 is named SSH2_MSG_USERAUTH_PK_OK, because that entry comes first.
constexpr ContextName ssh2_context_names[] = {
    {30, CTX_KEX_GROUP1, "SSH2_MSG_KEXDH_INIT"},
    {30, CTX_KEX_GEX, "SSH2_MSG_KEX_DH_GEX_REQUEST"},
    {31, CTX_KEX_GROUP1, "SSH2_MSG_KEXDH_REPLY"},
    {31, CTX_KEX_GEX, "SSH2_MSG_KEX_DH_GEX_GROUP"},
    {30, CTX_KEX_ECDH, "SSH2_MSG_KEX_ECDH_INIT"},
    {31, CTX_KEX_ECDH, "SSH2_MSG_KEX_ECDH_REPLY"},
    {32, CTX_KEX_GEX, "SSH2_MSG_KEX_DH_GEX_INIT"},
    {33, CTX_KEX_GEX, "SSH2_MSG_KEX_DH_GEX_REPLY"},
    {60, CTX_AUTH_PUBLICKEY, "SSH2_MSG_USERAUTH_PK_OK"},
    {60, CTX_AUTH_PASSWORD, "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ"},
    {60, CTX_AUTH_KBDINT, "SSH2_MSG_USERAUTH_INFO_REQUEST"},
    {61, CTX_AUTH_KBDINT, "SSH2_MSG_USERAUTH_INFO_RESPONSE"},
};

// The position gives the code: entry 0 is code 1, so nothing may be inserted or reordered, and the
// range test in ssh2_disconnect_reason() must match the length.
constexpr const char *disconnect_reasons[] = {
    "SSH_DISCONNECT_HOST_NOT_ALLOWED_TO_CONNECT",
    "SSH_DISCONNECT_PROTOCOL_ERROR",
    "SSH_DISCONNECT_KEY_EXCHANGE_FAILED",
    "SSH_DISCONNECT_HOST_AUTHENTICATION_FAILED",
    "SSH_DISCONNECT_MAC_ERROR",
    "SSH_DISCONNECT_COMPRESSION_ERROR",
    "SSH_DISCONNECT_SERVICE_NOT_AVAILABLE",
    "SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED",
    "SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE",
    "SSH_DISCONNECT_CONNECTION_LOST",
    "SSH_DISCONNECT_BY_APPLICATION",
    "SSH_DISCONNECT_TOO_MANY_CONNECTIONS",
    "SSH_DISCONNECT_AUTH_CANCELLED_BY_USER",
    "SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE",
    "SSH_DISCONNECT_ILLEGAL_USER_NAME",
};

// The array's size is deduced, so one function serves both tables. Null rather than "unknown" on a
// miss lets ssh2_message_name() go on to its second table.
template <size_t N> const char *lookup(const Name (&table)[N], int type) {
    for (const Name &n : table)
        if (n.type == type)
            return n.name;
    return nullptr;
}

}  // namespace

const char *ssh1_message_name(int type) {
    const char *n = lookup(ssh1_names, type);
    return n ? n : "unknown";
}

// With context 0 the numbers that depend on it are "unknown", while fixed ones such as 20 still
// get their name.
const char *ssh2_message_name(int type, uint32_t context) {
    if (const char *n = lookup(ssh2_names, type))
        return n;
    for (const ContextName &c : ssh2_context_names)
        if (c.type == type && (context & c.bit))
            return c.name;
    return "unknown";
}

const char *ssh2_disconnect_reason(uint32_t code) {
    // Code 2 reads entry 1, SSH_DISCONNECT_PROTOCOL_ERROR. Zero has to be excluded, since
    // subtracting 1 from it would wrap round to a huge index.
    if (code >= 1 && code <= 15)
        return disconnect_reasons[code - 1];
    // Null leaves the wording to the caller: the transport then logs the bare number.
    return nullptr;
}

// These ranges cover exactly the numbers in the two SSH-2 tables, so a new message has to be added
// in both places. The context plays no part: 60 is known even when it has no name at the moment.
// The transport answers a number that fails this test with UNIMPLEMENTED.
bool ssh2_message_known(int type) {
    return (type >= 1 && type <= 7) || type == 20 || type == 21 || (type >= 30 && type <= 34) ||
           (type >= 50 && type <= 53) || type == 60 || type == 61 || (type >= 80 && type <= 82) ||
           (type >= 90 && type <= 100);
}
