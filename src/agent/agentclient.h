// Asking an SSH agent: the transport that carries one request and one
// answer, and the key-list and sign messages of both protocol versions.
//
// Answers come from another program and are not trusted: every parser here
// reads through the bounded wire reader and refuses (gives none for) an
// answer that is short, inconsistent or longer than the agreed limit, so the
// caller ends that agent attempt and goes on with the next method.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentproto.h"
#include "crypto/sshrsa.h"

class AgentTransport {
  public:
    virtual ~AgentTransport() = default;
    // Whether there is an agent to ask.
    virtual bool present() = 0;
    // One whole request (length field included) to the agent; its whole
    // answer, or none. Completes before it returns.
    virtual std::optional<std::string> transact(std::string_view request) = 0;
};

// The platform's agent: the Zintrel window on Windows, the UNIX socket
// named by $SSH_AUTH_SOCK natively.
std::unique_ptr<AgentTransport> agent_platform_transport();
#ifndef _WIN32
// An agent on the UNIX socket at path.
std::unique_ptr<AgentTransport> agent_socket_transport(std::string path);
#endif

// One request and its answer, both within AGENT_MAX_MESSAGE and the answer
// exactly as long as its length field says; none otherwise.
std::optional<std::string> agent_query(AgentTransport &agent, std::string_view request);

// A whole message: the length, the code, the body.
std::string agent_message(AgentMsg code, std::string_view body = {});

// --- protocol 2

struct AgentKey2 {
    std::string blob;  // the public-key blob
    std::string comment;
    std::string_view algorithm() const;  // the name at the blob's start
};

std::string agent_request_identities2();
// Every key of an identities answer, or none when the answer is anything else.
std::optional<std::vector<AgentKey2>> agent_parse_identities2(std::string_view answer);
std::string agent_sign_request2(std::string_view key_blob, std::string_view data, uint32_t flags = 0);
// The signature blob (a well-formed one: an algorithm name and its bytes).
std::optional<std::string> agent_parse_signature2(std::string_view answer);

std::optional<std::vector<AgentKey2>> agent_list_keys2(AgentTransport &agent);
// flags: AGENT_RSA_SHA2_256 or AGENT_RSA_SHA2_512 to ask an RSA key for a
// SHA-2 signature (the caller checks the signature's name: an agent that
// does not know the flags may answer with "ssh-rsa").
std::optional<std::string> agent_sign2(AgentTransport &agent, std::string_view key_blob, std::string_view data,
                                       uint32_t flags = 0);

// --- protocol 1

struct AgentKey1 {
    RSAKey key;        // bits, exponent, modulus and comment; no private parts
    std::string blob;  // the key's bytes as the agent sent them: bits, e, n
};

std::string agent_request_identities1();
std::optional<std::vector<AgentKey1>> agent_parse_identities1(std::string_view answer);
std::string agent_rsa_challenge1(const RSAKey &key, const Bignum &challenge, const uint8_t session_id[16]);
std::optional<std::array<uint8_t, 16>> agent_parse_rsa_response1(std::string_view answer);

std::optional<std::vector<AgentKey1>> agent_list_keys1(AgentTransport &agent);
std::optional<std::array<uint8_t, 16>> agent_rsa_response1(AgentTransport &agent, const RSAKey &key,
                                                           const Bignum &challenge, const uint8_t session_id[16]);
