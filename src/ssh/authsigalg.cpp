/*
 * Picks the signature algorithm name for a key type, then maps that name to agent flags; callers
 * pass the first function's result to the second.
 */
#include "ssh/authsigalg.h"

#include "agent/agentproto.h"
#include "ssh/authpackets2.h"

std::string_view auth_signature_algorithm(std::string_view key_type, std::string_view server_sig_algs) {
    if (key_type != "ssh-rsa")
        return key_type;
    // Tried in order of preference: with both listed, rsa-sha2-512 wins.
    for (std::string_view sha2 : {"rsa-sha2-512", "rsa-sha2-256"})
        if (auth_method_listed(server_sig_algs, sha2))
            return sha2;
    return key_type;
}

uint32_t auth_agent_sign_flags(std::string_view signature_algorithm) {
    if (signature_algorithm == "rsa-sha2-512")
        return AGENT_RSA_SHA2_512;
    if (signature_algorithm == "rsa-sha2-256")
        return AGENT_RSA_SHA2_256;
    return 0;
}
