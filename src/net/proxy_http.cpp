// HTTP proxies: the CONNECT method, with optional Basic authentication.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/misc.h"
#include "net/proxy.h"

enum {
    HTTP_STATE_STATUS = 1,   // waiting for the status line
    HTTP_STATE_HEADERS = 2,  // skipping headers up to the blank line
};

int proxy_http_line_length(std::string_view data) {
    size_t pos = 0;
    for (;;) {
        size_t lf = data.find('\n', pos);
        if (lf == std::string_view::npos)
            return 0;
        size_t len = lf + 1;
        // A line of at most CR LF cannot be continued, so it is complete
        // now: waiting for another byte would hold back the blank line that
        // ends the headers when the proxy then waits for us.
        if (len <= 2)
            return int(len);
        // Otherwise the next byte decides whether a continuation follows.
        if (len == data.size())
            return 0;
        if (data[len] != ' ' && data[len] != '\t')
            return int(len);
        pos = len;
    }
}

static std::string base64_encode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        size_t n = in.size() - i < 3 ? in.size() - i : 3;
        char quad[4];
        base64_atom(reinterpret_cast<const unsigned char *>(in.data() + i), int(n), quad);
        out.append(quad, 4);
    }
    return out;
}

static void send_request(ProxySocket *ps) {
    std::string dest = proxy_remote_text(ps, 512);
    std::string req = str_format("CONNECT %s:%i HTTP/1.1\r\nHost: %s:%i\r\n", dest.c_str(),
                                 ps->remote_port, dest.c_str(), ps->remote_port);
    std::string_view user = field_text(ps->cfg.ProxyUsername);
    std::string_view pass = field_text(ps->cfg.ProxyPassword);
    if (!user.empty() || !pass.empty()) {
        std::string cred = str_join({user, ":", pass});
        std::string enc = base64_encode(cred);
        req += "Proxy-Authorization: Basic ";
        req += enc;
        req += "\r\n";
        mem_wipe(cred.data(), cred.size());
        mem_wipe(enc.data(), enc.size());
    }
    req += "\r\n";
    proxy_send(ps, req);
    mem_wipe(req.data(), req.size());
    ps->state = HTTP_STATE_STATUS;
}

static std::string pending_text(ProxySocket *ps) {
    std::string s(size_t(bufchain_length(&ps->pending_input)), '\0');
    if (!s.empty())
        bufchain_copy_out(&ps->pending_input, s.data(), int(s.size()));
    return s;
}

static int status_line(ProxySocket *ps, std::string line) {
    int major = 0, minor = 0, status = -1;
    int got = std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &status);
    if (got < 2 || status < 0)
        return proxy_fail(ps, "Proxy error: HTTP response was absent", PROXY_ERROR_GENERAL);
    if (line[size_t(status)] == '2') {
        ps->state = HTTP_STATE_HEADERS;
        return 1;
    }
    // The status may start past the line's end ("HTTP/1.1 \n": the space
    // took the LF), so cut it out before trimming the line end.
    std::string text = line.substr(std::min(size_t(status), line.size()));
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    // A folded status line keeps no line ends in a one-line message.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return proxy_fail_owned(ps, "Proxy error: " + text, PROXY_ERROR_GENERAL);
}

static int receive(ProxySocket *ps) {
    for (;;) {
        std::string data = pending_text(ps);
        int len = proxy_http_line_length(data);
        if (len == 0) {
            if (ps->http_head_bytes + int(data.size()) > PROXY_HTTP_MAX_HEAD)
                return proxy_fail(ps, "Proxy error: HTTP response headers too long",
                                  PROXY_ERROR_GENERAL);
            return 1;
        }
        bufchain_drop(&ps->pending_input, len);
        ps->http_head_bytes += len;
        if (ps->http_head_bytes > PROXY_HTTP_MAX_HEAD)
            return proxy_fail(ps, "Proxy error: HTTP response headers too long",
                              PROXY_ERROR_GENERAL);

        std::string line = data.substr(0, size_t(len));
        if (ps->state == HTTP_STATE_STATUS) {
            int ret = status_line(ps, std::move(line));
            if (ps->state != HTTP_STATE_HEADERS)
                return ret;
            continue;
        }
        if (line == "\r\n" || line == "\n")
            return proxy_activate(ps);
        // Any other line is a header we have no use for.
    }
}

int proxy_negotiate_http(ProxySocket *ps, int change) {
    if (ps->state == PROXY_STATE_NEW) {
        send_request(ps);
        return 1;
    }
    if (change == PROXY_CHANGE_RECEIVE &&
        (ps->state == HTTP_STATE_STATUS || ps->state == HTTP_STATE_HEADERS))
        return receive(ps);
    return proxy_common_change(ps, change, "Proxy error: unexpected proxy error");
}
