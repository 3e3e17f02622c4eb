/*
 * Makes the fake X11 authorisation, works out the local display's address, and checks the setup
 * message that opens each forwarded X connection. The setup is collected until its header and both
 * counted fields are complete, then compared with the fake authorisation. If it passes, the header
 * goes on to the display with the authorisation removed, and later data is passed through
 * untouched. If it fails, the client gets a refusal in its own byte order and the display gets
 * nothing.
 */
#include "ssh/x11fwd.h"

#include <cstdlib>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshdes.h"
#include "crypto/sshrand.h"

namespace {

constexpr int XDM_CLOCK_SLACK = 1200;  // seconds either way
constexpr uint16_t X11_BASE_PORT = 6000;

// Rounds up to a multiple of 4, the padding X uses for its fields: 18 becomes 20, and 20 stays 20.
size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace

const char *x11_auth_name(X11AuthProto proto) {
    switch (proto) {
    case X11AuthProto::MitMagicCookie1:
        return "MIT-MAGIC-COOKIE-1";
    case X11AuthProto::XdmAuthorization1:
        return "XDM-AUTHORIZATION-1";
    default:
        return "";
    }
}

std::string X11FakeAuth::hex() const {
    std::string out;
    for (uint8_t b : data)
        out += str_format("%02x", b);
    return out;
}

X11FakeAuth x11_make_fake_auth(X11AuthProto proto) {
    X11FakeAuth a;
    a.proto = proto;
    pool_bytes(a.data.data(), int(a.data.size()));
    // The check in failure() compares bytes 0-7 and takes its key from byte 9 on, so this byte
    // lies between the two.
    if (proto == X11AuthProto::XdmAuthorization1)
        a.data[8] = 0;
    return a;
}

std::string x11_display_name(std::string_view setting) {
    std::string d(setting);
    if (d.empty())
        d = x_display_name().value_or("");
    if (d.empty())
        d = ":0";
    if (d[0] == ':')
        d = "localhost" + d;
    return d;
}

int x11_screen_of(std::string_view display) {
    size_t colon = display.find(':');
    if (colon == std::string_view::npos)
        return 0;
    size_t dot = display.find('.', colon);
    if (dot == std::string_view::npos)
        return 0;
    return std::atoi(std::string(display.substr(dot + 1)).c_str());
}

bool x11_display_address(std::string_view display, std::string *host, int *port) {
    size_t colon = display.find(':');
    *host = std::string(display.substr(0, std::min<size_t>(colon, 127)));
    // atoi stops at the '.', so "host:2.1" gives display 2 and port 6002. Without a colon the
    // display is 0. For "unix", *host is set but *port is left as it was.
    int number = colon == std::string_view::npos ? 0 : std::atoi(std::string(display.substr(colon + 1)).c_str());
    if (*host == "unix")
        return false;
    *port = X11_BASE_PORT + number;
    return true;
}

X11Setup::X11Setup(const X11FakeAuth &auth, uint32_t peer_address, int peer_port, time_t (*clock)(time_t *))
    : auth_(auth), peer_address_(peer_address), peer_port_(peer_port), clock_(clock) {}

// The first byte of the setup tells the client's byte order: 'B' is big-endian, and anything else
// is read as little-endian. in_ must therefore still hold the setup whenever this or put_u16 is
// called.
uint16_t X11Setup::u16(const uint8_t *p) const {
    return in_[0] == 'B' ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

void X11Setup::put_u16(uint8_t *p, uint16_t v) const {
    if (in_[0] == 'B') {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

X11Setup::Result X11Setup::feed(std::string_view data, std::string *to_display, std::string *to_client) {
    if (done_) {
        to_display->append(data);
        return Result::Verified;
    }
    in_.append(data);
    if (in_.size() < 12)
        return Result::NeedMore;
    const uint8_t *h = reinterpret_cast<const uint8_t *>(in_.data());
    // The two lengths don't include padding. A cookie setup has an 18-byte name and 16 bytes of
    // data, so 12 + 20 + 16 = 48 bytes are needed.
    need_ = 12 + pad4(u16(h + 6)) + pad4(u16(h + 8));
    if (in_.size() < need_)
        return Result::NeedMore;
    return check(to_display, to_client);
}

const char *X11Setup::failure() const {
    const uint8_t *h = reinterpret_cast<const uint8_t *>(in_.data());
    size_t name_len = u16(h + 6), data_len = u16(h + 8);
    std::string_view name(in_.data() + 12, name_len);
    const uint8_t *d = h + 12 + pad4(name_len);
    if (name != x11_auth_name(auth_.proto))
        return "wrong authentication protocol attempted";
    if (auth_.proto == X11AuthProto::MitMagicCookie1) {
        // The length has to be right before the loop, which reads as many bytes from the client's
        // data as the cookie has.
        if (data_len != auth_.data.size())
            return "MIT-MAGIC-COOKIE-1 data was wrong length";
        // A comparison that takes as long for a near miss as for a far one.
        uint8_t diff = 0;
        for (size_t i = 0; i < auth_.data.size(); i++)
            diff |= uint8_t(d[i] ^ auth_.data[i]);
        return diff ? "MIT-MAGIC-COOKIE-1 data did not match" : nullptr;
    }
    if (data_len != 24)
        return "XDM-AUTHORIZATION-1 data was wrong length";
    if (peer_port_ == -1)
        return "cannot do XDM-AUTHORIZATION-1 without remote address data";
    // Decrypted in a copy, the 24 bytes are the authenticator (0-7), the client's address (8-11),
    // its port (12-13), a time in seconds (14-17) and zeros (18-23).
    uint8_t plain[24];
    std::memcpy(plain, d, 24);
    xdm_des_decrypt(auth_.data.data() + 9, plain);
    uint8_t want[14];
    std::memcpy(want, auth_.data.data(), 8);
    put_uint32_be(want + 8, peer_address_);
    want[12] = uint8_t(peer_port_ >> 8);
    want[13] = uint8_t(peer_port_);
    const char *bad = nullptr;
    if (std::memcmp(plain, want, 14) != 0) {
        bad = "XDM-AUTHORIZATION-1 data failed check";
    } else {
        // Signed 64-bit values let the difference go either way without wrapping. A stamp 1200
        // seconds off still passes, and one 1201 seconds off doesn't.
        long long stamp = get_uint32_be(plain + 14);
        long long now = clock_(nullptr);
        if (stamp - now > XDM_CLOCK_SLACK || now - stamp > XDM_CLOCK_SLACK)
            bad = "XDM-AUTHORIZATION-1 time stamp was too far out";
        else
            for (int i = 18; i < 24; i++)
                if (plain[i] != 0)
                    bad = "XDM-AUTHORIZATION-1 data failed check";
    }
    // The checks above set bad instead of returning, so that every outcome after the decryption
    // passes through this wipe.
    mem_wipe(plain, sizeof plain);
    return bad;
}

X11Setup::Result X11Setup::check(std::string *to_display, std::string *to_client) {
    if (const char *why = failure()) {
        std::string reason = str_format("Ravok X11 proxy: %s", why);
        std::string reply(8 + pad4(reason.size()), '\0');
        uint8_t *r = reinterpret_cast<uint8_t *>(reply.data());
        r[0] = 0;
        r[1] = uint8_t(reason.size());
        std::memcpy(r + 2, in_.data() + 2, 4);
        // The length is given in units of 4 bytes. "MIT-MAGIC-COOKIE-1 data did not match" makes a
        // reason of 54 bytes, padded to 56, so this field is 14 and the reply is 64 bytes long.
        put_u16(r + 6, uint16_t(pad4(reason.size()) / 4));
        std::memcpy(r + 8, reason.data(), reason.size());
        to_client->append(reply);
        in_.clear();
        return Result::Refused;
    }
    // The real authorisation: none, so an empty name and no data.
    std::string header = in_.substr(0, 12);
    uint8_t *h = reinterpret_cast<uint8_t *>(header.data());
    put_u16(h + 6, 0);
    put_u16(h + 8, 0);
    to_display->append(header);
    // Skips the client's name and data with their padding, and keeps anything that arrived behind
    // the setup in the same data.
    to_display->append(in_, need_, std::string::npos);
    mem_wipe(in_.data(), in_.size());
    in_.clear();
    done_ = true;
    return Result::Verified;
}
