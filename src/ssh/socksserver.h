// The SOCKS server of dynamic forwarding: an application connected to the
// local port names its destination with a SOCKS 4, 4A or 5 request, and the
// connection is then carried to that destination like a local forwarding.
// Only the request is read here; what follows it belongs to the stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class SocksServer {
  public:
    enum class Status {
        NeedMore,  // the request is not complete yet
        Connect,   // host() and port() are known
        Refused,   // send the reply, then close
        Close,     // close without a word (not SOCKS at all)
    };

    // Bytes from the application. Whatever must go back to it now (the
    // SOCKS 5 method choice, the grant or the refusal) is appended to
    // *reply. On Connect, *used says how much of data the request took; the
    // rest is the stream's. Nothing may be fed after anything but NeedMore.
    Status feed(std::string_view data, std::string *reply, size_t *used);

    const std::string &host() const { return host_; }
    int port() const { return port_; }

    // A request longer than this is refused.
    static constexpr size_t MAX_REQUEST = 264;

  private:
    enum class State { Version, Socks4, Socks4Host, Socks5Methods, Socks5Request };
    Status byte(unsigned char c, std::string *reply);
    Status socks4(std::string *reply);
    Status socks5_request(std::string *reply);
    static std::string socks4_refusal();
    static std::string socks5_reply(unsigned char status);
    unsigned char at(size_t i) const { return static_cast<unsigned char>(buf_[i]); }

    State state_ = State::Version;
    std::string buf_;
    std::string host_;
    int port_ = 0;
};
