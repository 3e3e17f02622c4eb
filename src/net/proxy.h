// Proxy sockets: a Socket that connects to a proxy, negotiates a tunnel to
// the real destination while holding back the owner's data and events, and
// then passes everything straight through. Owners cannot tell it from a
// direct socket.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "base/bufchain.h"
#include "net/network.h"

// Error codes handed to the owner's on_closing with a proxy's messages.
inline constexpr int PROXY_ERROR_GENERAL = 8000;     // reported by or about the proxy
inline constexpr int PROXY_ERROR_UNEXPECTED = 8001;  // an event the negotiation does not expect

// What woke the negotiator.
enum {
    PROXY_CHANGE_NEW = -1,
    PROXY_CHANGE_CLOSING = 0,
    PROXY_CHANGE_SENT = 1,
    PROXY_CHANGE_RECEIVE = 2,
    PROXY_CHANGE_ACCEPTING = 3,
};

// Negotiation states shared by every method; 1 and up are the method's own.
enum {
    PROXY_STATE_NEW = -1,
    PROXY_STATE_ACTIVE = 0,
};

// The HTTP response head (status line and headers) may not grow past this;
// a proxy that never finishes its headers would otherwise fill memory.
inline constexpr int PROXY_HTTP_MAX_HEAD = 16384;

struct ProxySocket;

// Returns what the proxy plug's callback returns: 0 when the owner said the
// session is over.
using ProxyNegotiator = int (*)(ProxySocket *ps, int change);

// The plug given to the sub-socket; it leads back to its proxy socket.
struct ProxyPlug {
    Plug plug;
    ProxySocket *ps;
};

struct ProxySocket {
    Socket sock;  // first: the table every Socket starts with
    const char *error = nullptr;
    Socket *sub = nullptr;
    Plug *plug = nullptr;
    SockAddr *remote_addr = nullptr;  // owned
    int remote_port = 0;

    bufchain pending_output;
    bufchain pending_oob_output;
    bool pending_flush = false;
    bufchain pending_input;

    int state = PROXY_STATE_NEW;
    int freeze = 0;
    ProxyNegotiator negotiate = nullptr;
    const char *method_name = "";  // for the message when the proxy hangs up

    // Arguments of the last event from the sub-socket.
    const char *closing_error_msg = nullptr;
    int closing_error_code = 0;
    int closing_calling_back = 0;
    int receive_urgent = 0;
    const char *receive_data = nullptr;
    int receive_len = 0;
    int sent_bufsize = 0;
    os_socket_t accepting_sock = 0;

    Config cfg;

    // SOCKS 5 CHAP: attributes in the current message, how many are done,
    // the type of the one being read (-1 none) and its value length.
    int chap_num_attributes = 0;
    int chap_num_attributes_processed = 0;
    int chap_current_attribute = -1;
    int chap_current_datalen = 0;

    // HTTP: bytes of the response head already consumed.
    int http_head_bytes = 0;

    // A failure was reported: nothing more goes to the owner.
    bool failed = false;
    // Pending input is being handed to the owner right now.
    bool delivering = false;
    // Lifetime: close() from inside one of our own callbacks frees the
    // object only once the outermost callback has returned.
    int depth = 0;
    bool closed = false;
    // Owned text of the last dynamic error message (lives with the socket).
    std::string message;
    // Used while the socket has no sub-socket (start-up failed).
    void *owner_data = nullptr;

    ProxyPlug pplug;
};

// The decision.
bool proxy_uses_dns(const Config *cfg);
// addr may be null (the host name alone is known).
bool proxy_applies(SockAddr *addr, const char *hostname, const Config *cfg);

// A proxy socket whose connection to the proxy already exists: the proxy
// takes `sub` over (installs its own plug in it) and starts negotiating.
// open_connection uses the same machinery after connecting; tests and the
// fuzz target hand in a socket of their own. Ownership of `dest` passes to
// the proxy socket.
Socket *proxy_socket_over(SockAddr *dest, int port, Plug *plug, const Config *cfg, Socket *sub);

// For the negotiators.
void proxy_send(ProxySocket *ps, const void *data, int len);
inline void proxy_send(ProxySocket *ps, std::string_view s) {
    proxy_send(ps, s.data(), int(s.size()));
}
// Reports a failure once through the owner's on_closing (or, before the
// socket was handed out, as its error text). `msg` must stay valid for the
// socket's lifetime: static text or ps->message.
int proxy_fail(ProxySocket *ps, const char *msg, int code);
int proxy_fail_owned(ProxySocket *ps, std::string msg, int code);
// The tunnel is up.
int proxy_activate(ProxySocket *ps);
// Closing, sent, accepting and unknown changes, the same for every method.
// `unexpected` is the method's text for an event it does not expect.
int proxy_common_change(ProxySocket *ps, int change, const char *unexpected);
// The destination as text: dotted address or the unresolved name.
std::string proxy_remote_text(ProxySocket *ps, int size);

// The negotiators.
int proxy_negotiate_http(ProxySocket *ps, int change);
int proxy_negotiate_socks4(ProxySocket *ps, int change);
int proxy_negotiate_socks5(ProxySocket *ps, int change);
int proxy_negotiate_telnet(ProxySocket *ps, int change);

// The Telnet-command proxy's command text with its escapes and substitutions.
std::string proxy_telnet_expand(std::string_view cmd, std::string_view host, int port,
                                std::string_view user, std::string_view pass);

// HTTP line ends: the length of the first complete line of `data` (with its
// LF), or 0 when no complete line has arrived.
int proxy_http_line_length(std::string_view data);
