// SOCKS proxies: version 4 and 4A, and version 5 (RFC 1928) with no
// authentication, user name and password (RFC 1929) or CHAP with HMAC-MD5.
#include <cstring>

#include "base/misc.h"
#include "crypto/hmac.h"
#include "net/proxy.h"

// --- SOCKS 4 and 4A ---------------------------------------------------------

enum {
    // Negotiates a tunnel through a SOCKS proxy as a state machine driven by socket events. In
    // PROXY_STATE_NEW either negotiator sends its opening message, whatever change woke it; later
    // receive events resume from ps->state, and other events go to proxy_common_change. Replies
    // may arrive in pieces, so the parsers look at ps->pending_input, return 1 while it is too
    // short, and drop just the bytes they have dealt with. Success ends in proxy_activate with
    // later bytes still buffered, and a refusal or malformed reply ends in proxy_fail. State
    // numbers overlap between the two versions, so a value means something only to the negotiator
    // that set it.
    SOCKS4_STATE_REPLY = 1,
};

// Builds the whole request in one go: version 4, command 1 (connect), port, four address bytes,
// then the user name ended by a zero byte. An IPv6 destination is refused before anything is sent,
// because the address field has room for four bytes only.
static int socks4_start(ProxySocket *ps) {
    int type = addr_type(ps->remote_addr);
    if (type == ADDRTYPE_V6)
        return proxy_fail(ps, "Proxy error: SOCKS version 4 does not support IPv6",
                          PROXY_ERROR_GENERAL);

    std::string req;
    req += char(4);
    req += char(1);
    // The port goes out high byte first: 443 is 0x01BB, so the bytes are 1 and 187.
    req += char((ps->remote_port >> 8) & 0xFF);
    req += char(ps->remote_port & 0xFF);
    if (type == ADDRTYPE_V4) {
        unsigned char ip[4];
        addr_copy_bytes(ps->remote_addr, ip);
        req.append(reinterpret_cast<const char *>(ip), 4);
    } else {
        // 4A: an address of 0.0.0.x asks the proxy to resolve the name.
        req.append("\0\0\0\1", 4);
    }
    req += field_text(ps->cfg.ProxyUsername);
    // The zero byte is needed even when the user name is empty, since it is what tells the proxy
    // where the field ends.
    req += '\0';
    // In the 4A form the host name follows the user name's terminator and has a terminator of its
    // own.
    if (type == ADDRTYPE_NAME) {
        req += proxy_remote_text(ps, 512);
        req += '\0';
    }
    proxy_send(ps, req);
    ps->state = SOCKS4_STATE_REPLY;
    return 1;
}

// The reply has a fixed size of 8 bytes, of which only the first two are examined: a zero byte,
// then the result code.
static int socks4_receive(ProxySocket *ps) {
    if (bufchain_length(&ps->pending_input) < 8)
        return 1;
    unsigned char reply[8];
    bufchain_copy_out(&ps->pending_input, reply, 8);
    if (reply[0] != 0)
        return proxy_fail(ps, "Proxy error: SOCKS proxy responded with unexpected reply code version",
                          PROXY_ERROR_GENERAL);
    switch (reply[1]) {
    case 90:
        // Exactly the reply is dropped before activation. If 20 bytes had arrived, the remaining
        // 12 belong to the tunnelled stream and must stay in pending_input.
        bufchain_drop(&ps->pending_input, 8);
        return proxy_activate(ps);
    case 92:
        return proxy_fail(ps, "Proxy error: SOCKS server wanted IDENTD on client",
                          PROXY_ERROR_GENERAL);
    case 93:
        return proxy_fail(ps, "Proxy error: Username and IDENTD on client don't agree",
                          PROXY_ERROR_GENERAL);
    // Code 91, the general rejection, lands here together with codes the protocol does not define.
    default:
        return proxy_fail(ps, "Proxy error: Error while communicating with proxy",
                          PROXY_ERROR_GENERAL);
    }
}

int proxy_negotiate_socks4(ProxySocket *ps, int change) {
    if (ps->state == PROXY_STATE_NEW)
        return socks4_start(ps);
    if (change == PROXY_CHANGE_RECEIVE && ps->state == SOCKS4_STATE_REPLY)
        return socks4_receive(ps);
    return proxy_common_change(ps, change, "Proxy error: unexpected proxy error");
}

// --- SOCKS 5 ----------------------------------------------------------------

enum {
    // METHOD, PASSWORD_REPLY, CHAP and REPLY wait for bytes from the proxy; CONNECT, PASSWORD and
    // CHAP_START have something to send and are left without waiting; GSSAPI just leads to a
    // failure.
    SOCKS5_STATE_METHOD = 1,      // waiting for the chosen method
    SOCKS5_STATE_CONNECT = 2,     // authenticated: send the connect request
    SOCKS5_STATE_REPLY = 3,       // waiting for the connect reply
    SOCKS5_STATE_GSSAPI = 4,
    SOCKS5_STATE_PASSWORD = 5,    // send user name and password
    SOCKS5_STATE_CHAP_START = 6,
    SOCKS5_STATE_PASSWORD_REPLY = 7,
    SOCKS5_STATE_CHAP = 8,        // reading the server's CHAP messages
};

// The first five are attribute types in a CHAP message; the last is a value carried inside an
// ALGORITHMS attribute.
enum {
    CHAP_ATTR_STATUS = 0x00,
    CHAP_ATTR_USER_IDENTITY = 0x02,
    CHAP_ATTR_CHALLENGE = 0x03,
    CHAP_ATTR_RESPONSE = 0x04,
    CHAP_ATTR_ALGORITHMS = 0x11,
    CHAP_ALG_HMAC_MD5 = 0x85,
};

// One non-empty field is enough. The greeting and the later checks on the proxy's choice share
// this test, so what counts as offered is the same in both places.
static bool have_credentials(ProxySocket *ps) {
    return ps->cfg.ProxyUsername[0] || ps->cfg.ProxyPassword[0];
}

// Returns null for a code outside 1 to 8, and the caller then puts the number itself in the
// message.
static const char *socks5_reply_text(int code) {
    switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return nullptr;
    }
}

// Sends the version, the number of methods and the methods. With credentials that is three: none
// (0), CHAP (3) and password (2); otherwise none alone. The explicit lengths are needed because
// the literals contain zero bytes, which would end a plain C string early.
static int socks5_start(ProxySocket *ps) {
    if (have_credentials(ps))
        proxy_send(ps, std::string_view("\x05\x03\x00\x03\x02", 5));
    else
        proxy_send(ps, std::string_view("\x05\x01\x00", 3));
    ps->state = SOCKS5_STATE_METHOD;
    return 1;
}

// A length-prefixed text of RFC 1929: cut to 255, and an empty one goes out
// as a single zero byte.
static void append_counted(std::string &out, std::string_view text) {
    // An empty text becomes the two bytes 1, 0, so a length of zero is not sent.
    if (text.empty()) {
        out += char(1);
        out += '\0';
        return;
    }
    // The length has to fit one byte: 256 would be written as 0 and the proxy would misread what
    // follows.
    if (text.size() > 255)
        text = text.substr(0, 255);
    out += char(text.size());
    out += text;
}

// User "joe" with an empty password gives 1, 3, 'j', 'o', 'e', 1, 0. The leading 1 is the version
// of the password exchange, not of SOCKS.
static void send_password(ProxySocket *ps) {
    std::string msg;
    msg += char(1);
    append_counted(msg, field_text(ps->cfg.ProxyUsername));
    append_counted(msg, field_text(ps->cfg.ProxyPassword));
    proxy_send(ps, msg);
    // The message holds the password in plain text, so this buffer is wiped, but only after it has
    // been passed to proxy_send.
    mem_wipe(msg.data(), msg.size());
}

// Version 5, command 1 (connect) and a reserved zero come first, then an address type, the address
// and the port. For the unresolved name "host" and port 443 the request is 5, 1, 0, 3, 4, "host",
// 1, 187: 11 bytes.
static void send_connect(ProxySocket *ps) {
    std::string req("\x05\x01\x00", 3);
    switch (addr_type(ps->remote_addr)) {
    case ADDRTYPE_V4: {
        unsigned char ip[4];
        addr_copy_bytes(ps->remote_addr, ip);
        req += char(1);
        req.append(reinterpret_cast<const char *>(ip), 4);
        break;
    }
    case ADDRTYPE_V6: {
        // This program's sockets never carry IPv6; the bytes would follow
        // the same way if they did.
        unsigned char ip[16] = {};
        req += char(4);
        req.append(reinterpret_cast<const char *>(ip), 16);
        break;
    }
    default: {
        std::string name = proxy_remote_text(ps, 256);
        req += char(3);
        req += char(name.size());
        req += name;
        break;
    }
    }
    req += char((ps->remote_port >> 8) & 0xFF);
    req += char(ps->remote_port & 0xFF);
    proxy_send(ps, req);
    ps->state = SOCKS5_STATE_REPLY;
}

// Opens the CHAP exchange with two attributes, the algorithm on offer and the user name. For "bob"
// the bytes are 1, 2, 0x11, 1, 0x85, 2, 3, 'b', 'o', 'b'.
static void chap_send_start(ProxySocket *ps) {
    std::string_view user = field_text(ps->cfg.ProxyUsername);
    if (user.size() > 255)
        user = user.substr(0, 255);
    std::string msg;
    msg += char(1);  // version
    msg += char(2);  // attributes
    msg += char(CHAP_ATTR_ALGORITHMS);
    msg += char(1);
    msg += char(CHAP_ALG_HMAC_MD5);
    msg += char(CHAP_ATTR_USER_IDENTITY);
    if (user.empty()) {
        msg += char(1);
        msg += '\0';
    } else {
        msg += char(user.size());
        msg += user;
    }
    proxy_send(ps, msg);
    // The parser must start clean: no message open and no attribute half read. chap_receive relies
    // on exactly these values to know that a message header comes next.
    ps->chap_num_attributes = 0;
    ps->chap_num_attributes_processed = 0;
    ps->chap_current_attribute = -1;
    ps->chap_current_datalen = 0;
    ps->state = SOCKS5_STATE_CHAP;
}

// Answers a challenge with an HMAC-MD5 over it, computed from the password, so the password itself
// is not sent. The four header bytes are version, one attribute, its type and its length.
static void chap_send_response(ProxySocket *ps, const unsigned char *challenge, int len) {
    std::string_view pass = field_text(ps->cfg.ProxyPassword);
    unsigned char msg[4 + MD5_LEN] = {1, 1, CHAP_ATTR_RESPONSE, MD5_LEN};
    hmac_md5_simple(pass.data(), pass.size(), challenge, size_t(len), msg + 4);
    proxy_send(ps, msg, int(sizeof(msg)));
    mem_wipe(msg, sizeof(msg));
}

// Reads the server's CHAP messages as far as they have arrived. Returns 1
// to wait for more, or the failure's result; the state becomes
// SOCKS5_STATE_CONNECT on success.
static int chap_receive(ProxySocket *ps) {
    // Each pass handles one attribute. Progress lives in ps, not in locals, so a return for
    // missing bytes resumes at the same point. If a message with one 16-byte challenge has
    // delivered only 10 bytes, both 2-byte headers are consumed and remembered, and the next call
    // goes straight to waiting for the value.
    while (ps->state == SOCKS5_STATE_CHAP && !ps->failed) {
        if (ps->chap_num_attributes == 0) {
            if (bufchain_length(&ps->pending_input) < 2)
                return 1;
            unsigned char hdr[2];
            bufchain_copy_out(&ps->pending_input, hdr, 2);
            if (hdr[0] != 1)
                return proxy_fail(ps, "Proxy error: SOCKS proxy wants a different CHAP version",
                                  PROXY_ERROR_GENERAL);
            // Zero in chap_num_attributes means that a message header is due, so a message
            // announcing no attributes could not be tracked.
            if (hdr[1] == 0)
                return proxy_fail(ps, "Proxy error: SOCKS proxy won't negotiate CHAP with us",
                                  PROXY_ERROR_GENERAL);
            bufchain_drop(&ps->pending_input, 2);
            ps->chap_num_attributes = hdr[1];
            ps->chap_num_attributes_processed = 0;
        }
        // The marker is -1 because 0 is a real attribute type, CHAP_ATTR_STATUS.
        if (ps->chap_current_attribute == -1) {
            if (bufchain_length(&ps->pending_input) < 2)
                return 1;
            unsigned char hdr[2];
            bufchain_copy_out(&ps->pending_input, hdr, 2);
            bufchain_drop(&ps->pending_input, 2);
            ps->chap_current_attribute = hdr[0];
            ps->chap_current_datalen = hdr[1];
        }
        if (bufchain_length(&ps->pending_input) < ps->chap_current_datalen)
            return 1;
        // The length came from a single byte, so 255 is the largest value that can arrive.
        unsigned char value[255];
        int len = ps->chap_current_datalen;
        bufchain_copy_out(&ps->pending_input, value, len);
        bufchain_drop(&ps->pending_input, len);

        switch (ps->chap_current_attribute) {
        case CHAP_ATTR_ALGORITHMS:
            // An empty value names no algorithm at all: not ours either.
            if (len < 1 || value[0] != CHAP_ALG_HMAC_MD5)
                return proxy_fail(ps,
                                  "Proxy error: Server chose CHAP of other than HMAC-MD5 but we "
                                  "didn't offer it!",
                                  PROXY_ERROR_GENERAL);
            break;
        case CHAP_ATTR_CHALLENGE:
            chap_send_response(ps, value, len);
            break;
        case CHAP_ATTR_STATUS:
            if (len < 1 || value[0] != 0)
                return proxy_fail(ps, "Proxy error: SOCKS proxy refused CHAP authentication",
                                  PROXY_ERROR_GENERAL);
            // Ends the loop after this pass; socks5_receive then sends the connect request.
            ps->state = SOCKS5_STATE_CONNECT;
            break;
        // Attributes of other types have already been taken out of the buffer, so ignoring them
        // keeps the parser in step.
        default:
            break;
        }
        mem_wipe(value, sizeof(value));
        ps->chap_current_attribute = -1;
        // With two attributes the count goes 1, 2 and then matches, which makes the next pass read
        // a new message header.
        if (++ps->chap_num_attributes_processed == ps->chap_num_attributes)
            ps->chap_num_attributes = 0;  // the next message header is due
    }
    return 1;
}

static int socks5_receive(ProxySocket *ps) {
    // Loops because several states act without new input, and the proxy may be silent until we
    // send. A method reply of 5, 0 moves to CONNECT, sends the request and reaches REPLY within
    // one call, which returns once the buffer is too short.
    for (;;) {
        unsigned char b[5];
        switch (ps->state) {
        case SOCKS5_STATE_METHOD:
            if (bufchain_length(&ps->pending_input) < 2)
                return 1;
            bufchain_copy_out(&ps->pending_input, b, 2);
            if (b[0] != 5)
                return proxy_fail(ps, "Proxy error: SOCKS proxy returned unexpected version",
                                  PROXY_ERROR_GENERAL);
            // The proxy's choice only selects the next state here; whether that method was offered
            // is checked in the state itself.
            switch (b[1]) {
            case 0: ps->state = SOCKS5_STATE_CONNECT; break;
            case 1: ps->state = SOCKS5_STATE_GSSAPI; break;
            case 2: ps->state = SOCKS5_STATE_PASSWORD; break;
            case 3: ps->state = SOCKS5_STATE_CHAP_START; break;
            default:
                return proxy_fail(ps, "Proxy error: SOCKS proxy did not accept our authentication",
                                  PROXY_ERROR_GENERAL);
            }
            bufchain_drop(&ps->pending_input, 2);
            break;

        case SOCKS5_STATE_GSSAPI:
            return proxy_fail(ps, "Proxy error: We don't support GSSAPI authentication",
                              PROXY_ERROR_GENERAL);

        case SOCKS5_STATE_PASSWORD:
            // Without credentials the greeting listed only method 0, so this choice cannot answer
            // it.
            if (!have_credentials(ps))
                return proxy_fail(ps,
                                  "Proxy error: Server chose username/password authentication but "
                                  "we didn't offer it!",
                                  PROXY_ERROR_GENERAL);
            send_password(ps);
            ps->state = SOCKS5_STATE_PASSWORD_REPLY;
            break;

        case SOCKS5_STATE_PASSWORD_REPLY:
            if (bufchain_length(&ps->pending_input) < 2)
                return 1;
            bufchain_copy_out(&ps->pending_input, b, 2);
            // This reply carries the password exchange's own version, 1, where the other replies
            // carry 5.
            if (b[0] != 1)
                return proxy_fail(ps,
                                  "Proxy error: SOCKS password subnegotiation contained wrong "
                                  "version number",
                                  PROXY_ERROR_GENERAL);
            if (b[1] != 0)
                return proxy_fail(ps, "Proxy error: SOCKS proxy refused password authentication",
                                  PROXY_ERROR_GENERAL);
            bufchain_drop(&ps->pending_input, 2);
            ps->state = SOCKS5_STATE_CONNECT;
            break;

        case SOCKS5_STATE_CHAP_START:
            if (!have_credentials(ps))
                return proxy_fail(ps,
                                  "Proxy error: Server chose CHAP authentication but we didn't "
                                  "offer it!",
                                  PROXY_ERROR_GENERAL);
            chap_send_start(ps);
            break;

        case SOCKS5_STATE_CHAP: {
            int ret = chap_receive(ps);
            // The state decides, not ret: chap_receive returns 1 both when it needs more bytes and
            // when authentication succeeded. On success the loop goes on to CONNECT.
            if (ps->state == SOCKS5_STATE_CHAP || ps->failed)
                return ret;
            break;
        }

        case SOCKS5_STATE_CONNECT:
            send_connect(ps);
            break;

        case SOCKS5_STATE_REPLY: {
            // Five bytes reach as far as the length byte of a name address. The shortest reply
            // accepted below is 7 bytes, so this never waits for more than a complete one holds.
            if (bufchain_length(&ps->pending_input) < 5)
                return 1;
            bufchain_copy_out(&ps->pending_input, b, 5);
            if (b[0] != 5)
                return proxy_fail(ps, "Proxy error: SOCKS proxy returned wrong version number",
                                  PROXY_ERROR_GENERAL);
            if (b[1] != 0) {
                const char *text = socks5_reply_text(b[1]);
                if (text)
                    return proxy_fail_owned(ps, str_join({"Proxy error: ", text}),
                                            PROXY_ERROR_GENERAL);
                return proxy_fail_owned(
                    ps, str_format("Proxy error: Unrecognised SOCKS error code %d", int(b[1])),
                    PROXY_ERROR_GENERAL);
            }
            // Total reply size: 4 header bytes, the address and 2 port bytes. IPv4 gives 4+4+2 =
            // 10 and IPv6 4+16+2 = 22; a name adds its length byte, so 9 characters give 7+9 = 16.
            int len;
            switch (b[3]) {
            case 1: len = 10; break;
            case 4: len = 22; break;
            case 3: len = 7 + b[4]; break;
            default:
                return proxy_fail(ps, "Proxy error: SOCKS proxy returned unrecognised address format",
                                  PROXY_ERROR_GENERAL);
            }
            // Nothing has been dropped yet, so the next receive event parses the reply again from
            // its first byte.
            if (bufchain_length(&ps->pending_input) < len)
                return 1;
            // The address in the reply is not used, but it must be removed in full or its bytes
            // would pass for tunnel data.
            bufchain_drop(&ps->pending_input, len);
            return proxy_activate(ps);
        }

        default:
            return 1;
        }
    }
}

int proxy_negotiate_socks5(ProxySocket *ps, int change) {
    if (ps->state == PROXY_STATE_NEW)
        return socks5_start(ps);
    // No state test is needed here, since socks5_receive returns 1 for a state it does not know.
    if (change == PROXY_CHANGE_RECEIVE)
        return socks5_receive(ps);
    return proxy_common_change(ps, change, "Proxy error: Unexpected proxy error");
}
