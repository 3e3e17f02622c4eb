// X11 forwarding's authorisation, shared by both protocol versions: the fake
// cookie given to the server, the local display's address, and the check of
// each forwarded X connection's setup, which must show the fake cookie and
// is passed on with the real authorisation (on this platform: none) in its
// place. A setup that fails gets an X refusal made up here.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum class X11AuthProto : int { None = 0, MitMagicCookie1 = 1, XdmAuthorization1 = 2 };

// "MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1", or "" for none.
const char *x11_auth_name(X11AuthProto proto);

struct X11FakeAuth {
    X11AuthProto proto = X11AuthProto::MitMagicCookie1;
    std::array<uint8_t, 16> data{};
    // The data as the forwarding request carries it: 32 lower-case hex digits.
    std::string hex() const;
};
// 16 random bytes; for XDM-AUTHORIZATION-1 byte 8 is 0 (bytes 0-7 are the
// authenticator, 9-15 the DES key).
X11FakeAuth x11_make_fake_auth(X11AuthProto proto);

// X11Display when set, else $DISPLAY, else ":0"; "localhost" in front of a
// display that starts with ':'.
std::string x11_display_name(std::string_view setting);
// The number after the '.' that follows the ':' (0 when there is none).
int x11_screen_of(std::string_view display);
// The host and TCP port of a display ("host:2" is port 6002); false for
// "unix", whose local socket this program does not reach.
bool x11_display_address(std::string_view display, std::string *host, int *port);

// The first bytes an X client sends through the server, checked and
// rewritten before anything reaches the local X server.
class X11Setup {
  public:
    enum class Result { NeedMore, Verified, Refused };

    // peer_port -1 when the server did not say where the client connected
    // from (protocol 1 never does), which XDM-AUTHORIZATION-1 needs.
    X11Setup(const X11FakeAuth &auth, uint32_t peer_address, int peer_port, time_t (*clock)(time_t *) = time);

    // Bytes from the server. Verified: *to_display holds the rewritten setup
    // and the bytes behind it; from then on everything goes to the display
    // unchanged. Refused: *to_client holds the X refusal for the channel,
    // which is then closed.
    Result feed(std::string_view data, std::string *to_display, std::string *to_client);

  private:
    Result check(std::string *to_display, std::string *to_client);
    const char *failure() const;
    uint16_t u16(const uint8_t *p) const;
    void put_u16(uint8_t *p, uint16_t v) const;

    X11FakeAuth auth_;
    uint32_t peer_address_;
    int peer_port_;
    time_t (*clock_)(time_t *);
    std::string in_;
    size_t need_ = 12;  // the header first
    bool done_ = false;
};
