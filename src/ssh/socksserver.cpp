/*
 * Parses a SOCKS request one byte at a time, gathering it in a buffer whose meaning depends on the
 * current state. The first byte picks the protocol: version 4 goes straight to its request, while
 * version 5 first agrees on a method and then starts a fresh buffer for the request. Each step
 * either asks for more or ends the parse, with the answer for the application appended to the
 * reply and, on success, the host and port stored.
 */
#include "ssh/socksserver.h"

#include "base/misc.h"

namespace {

constexpr unsigned char SOCKS4_GRANTED = 90, SOCKS4_REJECTED = 91;
constexpr unsigned char SOCKS5_OK = 0, SOCKS5_FAILURE = 1, SOCKS5_BAD_ADDRESS = 8;
constexpr unsigned char SOCKS5_NO_AUTH = 0, SOCKS5_NO_METHOD = 255;
constexpr unsigned char CMD_CONNECT = 1;
constexpr unsigned char ATYP_V4 = 1, ATYP_NAME = 3, ATYP_V6 = 4;

}  // namespace

// The explicit length is needed because the text starts with a NUL; 0x5b is 91, the rejected code.
std::string SocksServer::socks4_refusal() { return std::string("\0\x5b\0\0\0\0\0\0", 8); }

std::string SocksServer::socks5_reply(unsigned char status) {
    std::string r("\x05\0\0\x01\0\0\0\0\0\0", 10);
    r[1] = char(status);
    return r;
}

SocksServer::Status SocksServer::feed(std::string_view data, std::string *reply, size_t *used) {
    *used = 0;
    // Going byte by byte ends the request exactly at its last byte, so stream data sent in the
    // same read is left for the caller.
    for (size_t i = 0; i < data.size(); i++) {
        Status s = byte(static_cast<unsigned char>(data[i]), reply);
        if (s != Status::NeedMore) {
            *used = i + 1;
            return s;
        }
    }
    *used = data.size();
    return Status::NeedMore;
}

SocksServer::Status SocksServer::byte(unsigned char c, std::string *reply) {
    // Checked before appending, so 264 bytes fit and the next one ends the parse. SOCKS 5 stays
    // below this: at most 2 + 255 bytes of methods, then 6 + 256 of request.
    if (buf_.size() >= MAX_REQUEST) {
        if (state_ == State::Socks4 || state_ == State::Socks4Host) {
            reply->append(socks4_refusal());
            return Status::Refused;
        }
        return Status::Close;
    }
    buf_ += char(c);
    switch (state_) {
    case State::Version:
        if (c == 4) {
            state_ = State::Socks4;
            return Status::NeedMore;
        }
        if (c == 5) {
            state_ = State::Socks5Methods;
            return Status::NeedMore;
        }
        return Status::Close;
    case State::Socks4:
    case State::Socks4Host:
        return socks4(reply);
    case State::Socks5Methods: {
        if (buf_.size() < 2 || buf_.size() < 2 + size_t(at(1)))
            return Status::NeedMore;
        bool no_auth = false;
        for (size_t i = 2; i < buf_.size(); i++)
            no_auth |= at(i) == SOCKS5_NO_AUTH;
        reply->push_back(5);
        if (!no_auth) {
            // The client has nothing we accept: it must close (RFC 1928).
            reply->push_back(char(SOCKS5_NO_METHOD));
            return Status::Refused;
        }
        reply->push_back(char(SOCKS5_NO_AUTH));
        state_ = State::Socks5Request;
        // The request's offsets count from its own version byte, so the method list must go first.
        buf_.clear();
        return Status::NeedMore;
    }
    case State::Socks5Request:
        return socks5_request(reply);
    }
    return Status::Close;
}

SocksServer::Status SocksServer::socks4(std::string *reply) {
    if (buf_.size() == 2 && at(1) != CMD_CONNECT) {
        reply->append(socks4_refusal());
        return Status::Refused;
    }
    // The user id (and in 4A then the host name) ends with a NUL.
    if (buf_.size() < 9 || buf_.back() != '\0')
        return Status::NeedMore;
    // An address 0.0.0.x with x not zero marks 4A. The nine-byte minimum above keeps zero bytes in
    // the port or address from passing for the closing NUL.
    bool socks4a = at(4) == 0 && at(5) == 0 && at(6) == 0 && at(7) != 0;
    if (socks4a && state_ == State::Socks4) {
        // The host name follows; it takes the user id's place.
        state_ = State::Socks4Host;
        // Keeps the eight fixed bytes, so the host name starts at offset 8 and the user id no
        // longer counts towards the size limit.
        buf_.resize(8);
        return Status::NeedMore;
    }
    // High byte first: 0x01 0xBB gives 443.
    port_ = at(2) << 8 | at(3);
    if (socks4a)
        host_ = buf_.substr(8, buf_.size() - 9);
    else
        host_ = str_format("%d.%d.%d.%d", at(4), at(5), at(6), at(7));
    std::string r = buf_.substr(0, 8);
    r[0] = 0;
    r[1] = char(SOCKS4_GRANTED);
    reply->append(r);
    return Status::Connect;
}

SocksServer::Status SocksServer::socks5_request(std::string *reply) {
    // Six bytes are enough to read the address type and, for a name, its length byte at offset 4.
    if (buf_.size() < 6)
        return Status::NeedMore;
    size_t address_len;
    switch (at(3)) {
    case ATYP_V4:
        address_len = 4;
        break;
    case ATYP_V6:
        address_len = 16;
        break;
    case ATYP_NAME:
        // The length byte counts as part of the address: a 5-letter name gives 6, a request of 12
        // bytes and a port at offsets 10 and 11.
        address_len = size_t(at(4)) + 1;
        break;
    default:
        reply->append(socks5_reply(SOCKS5_BAD_ADDRESS));
        return Status::Refused;
    }
    if (buf_.size() < 6 + address_len)
        return Status::NeedMore;
    // Tested only once the request is complete, whereas an unknown address type is refused earlier
    // because its length cannot be worked out.
    if (at(0) != 5 || at(1) != CMD_CONNECT || at(2) != 0) {
        reply->append(socks5_reply(SOCKS5_FAILURE));
        return Status::Refused;
    }
    port_ = at(4 + address_len) << 8 | at(5 + address_len);
    if (at(3) == ATYP_V4) {
        host_ = str_format("%d.%d.%d.%d", at(4), at(5), at(6), at(7));
    } else if (at(3) == ATYP_NAME) {
        host_ = buf_.substr(5, at(4));
    } else {
        // The channel open names its host as text; IPv6 is not carried.
        reply->append(socks5_reply(SOCKS5_BAD_ADDRESS));
        return Status::Refused;
    }
    reply->append(socks5_reply(SOCKS5_OK));
    return Status::Connect;
}
