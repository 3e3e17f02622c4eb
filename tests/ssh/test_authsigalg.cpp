// The signature algorithm of a user key, from the server's server-sig-algs.
#include <gtest/gtest.h>

#include "agent/agentproto.h"
#include "ssh/authsigalg.h"

namespace {

// For an ssh-rsa key the SHA-512 name wins wherever the server lists it, then SHA-256, then the
// key's own name: the first row lists 256 before 512 and still wants 512. The other key types keep
// their name.
TEST(AuthSignatureAlgorithm, FromServerSigAlgs) {
    struct Case {
        const char *key, *server, *want;
    } cases[] = {
        {"ssh-rsa", "ssh-ed25519,rsa-sha2-256,rsa-sha2-512", "rsa-sha2-512"},
        {"ssh-rsa", "rsa-sha2-256,ssh-rsa", "rsa-sha2-256"},
        {"ssh-rsa", "ssh-rsa", "ssh-rsa"},
        {"ssh-rsa", "", "ssh-rsa"},                        // a server that names nothing
        {"ssh-rsa", "rsa-sha2-5120,xrsa-sha2-256", "ssh-rsa"},  // whole names only
        {"ssh-ed25519", "rsa-sha2-512", "ssh-ed25519"},
        {"ecdsa-sha2-nistp384", "", "ecdsa-sha2-nistp384"},
        {"ssh-dss", "ssh-ed25519", "ssh-dss"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(auth_signature_algorithm(c.key, c.server), c.want) << c.key << " / " << c.server;
    // An agent is told the hash by flag bits, not by name; algorithms outside the two SHA-2 RSA
    // ones ask for none.
    EXPECT_EQ(auth_agent_sign_flags("rsa-sha2-512"), AGENT_RSA_SHA2_512);
    EXPECT_EQ(auth_agent_sign_flags("rsa-sha2-256"), AGENT_RSA_SHA2_256);
    EXPECT_EQ(auth_agent_sign_flags("ssh-rsa"), 0u);
    EXPECT_EQ(auth_agent_sign_flags("ssh-ed25519"), 0u);
}

}  // namespace
