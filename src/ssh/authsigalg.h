// The signature algorithm a user key signs with (RFC 8332, RFC 8308): an
// RSA key signs with rsa-sha2-512, else rsa-sha2-256, when the server's
// "server-sig-algs" names it, and with "ssh-rsa" (SHA-1) otherwise, which
// is all a server that names nothing can be assumed to take. Every other
// key has its one algorithm, its key type.
#pragma once

#include <cstdint>
#include <string_view>

// The name for a key whose public blob begins with key_type.
std::string_view auth_signature_algorithm(std::string_view key_type, std::string_view server_sig_algs);
// The agent's sign-request flags that ask for that algorithm.
uint32_t auth_agent_sign_flags(std::string_view signature_algorithm);
