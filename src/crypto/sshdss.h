// DSA ("ssh-dss") with SHA-1, through the ssh_dss descriptor.
#pragma once

#include "crypto/sshbn.h"

struct DSSKey {
    Bignum p, q, g, y;
    Bignum x;  // zero in public keys
};

// Parameters beyond these sizes are refused wherever a key is read.
inline constexpr int DSS_MAX_BITS = 8192;
