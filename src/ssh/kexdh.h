// The Diffie-Hellman step shared by the fixed groups and group exchange:
// send e, read the server's reply, check f, compute K and finish the hash.
#pragma once

#include <string>

#include "crypto/sshbn.h"
#include "crypto/sshdh.h"
#include "ssh/kex.h"

class DhCore {
  public:
    DhCore() = default;
    ~DhCore();
    DhCore(const DhCore &) = delete;
    DhCore &operator=(const DhCore &) = delete;

    // Takes the group; sends the init message (type init) with e.
    void start(DHContext *group, int exponent_bits, uint8_t init, const KexRun::Send &send);
    // The reply: fills result, with `group_part` (what the family hashes
    // between K_S and e) added to the hash. Null or the fatal text.
    const char *finish(const PktIn &reply, const KexMethod &method, const KexInputs &in,
                       std::string_view group_part, KexResult &result);

  private:
    DHContext *dh_ = nullptr;
    Bignum e_;
};
