/*
 * Builds the requests a client sends to an SSH agent and takes the answers apart, for protocol
 * versions 1 and 2. The list and sign calls build a message, pass it to agent_query for the
 * exchange, and give the answer to the matching parser. The parser checks the framing again along
 * with the message code, so it does not depend on how the answer was obtained. Parsing works on
 * views of the answer, while the results handed back own their bytes.
 */
#include "agent/agentclient.h"

#include "base/wire.h"

namespace {

// The body of an answer with this code, or none for any other answer.
std::optional<WireReader> answer_body(std::string_view answer, AgentMsg code) {
    if (answer.size() > AGENT_MAX_MESSAGE)
        return std::nullopt;
    WireReader r(answer);
    uint32_t len = r.u32();
    // The length counts what follows it: the five-byte answer 00 00 00 01 05 has a length of 1 and
    // one byte remaining. This comparison has to come before u8(), which moves the reader past the
    // code. Zero is refused because it leaves no room for a code.
    if (!r.ok() || len == 0 || len != r.remaining() || r.u8() != uint8_t(code))
        return std::nullopt;
    return r;
}

// A count of entries each at least `least` bytes long must fit in what is
// left: a count the answer cannot hold is refused before anything is made.
bool count_fits(const WireReader &r, uint32_t count, size_t least) { return count <= r.remaining() / least; }

// One SSH-1 number; *bytes gets the length its bit count declares.
bool read_number1(WireReader &r, Bignum *out, int *bytes = nullptr) {
    size_t before = r.position();
    std::string_view magnitude = r.mpint1();
    if (!r.ok())
        return false;
    // The reader has moved over a two-byte bit count and the magnitude: a 1024-bit number advances
    // it by 130, which gives 128.
    if (bytes)
        *bytes = int(r.position() - before - 2);
    *out = bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
    return true;
}

// Gives an empty name for a blob too short to hold one, so callers need a single test. The view
// points into the blob and must not outlive it.
std::string_view blob_name(std::string_view blob) {
    WireReader r(blob);
    std::string_view name = r.string();
    return r.ok() ? name : std::string_view();
}

}  // namespace

std::optional<std::string> agent_query(AgentTransport &agent, std::string_view request) {
    if (request.size() > AGENT_MAX_MESSAGE || request.size() < 5)
        return std::nullopt;
    std::optional<std::string> answer = agent.transact(request);
    if (!answer || answer->size() < 5 || answer->size() > AGENT_MAX_MESSAGE)
        return std::nullopt;
    WireReader r(*answer);
    if (r.u32() != r.remaining())
        return std::nullopt;
    return answer;
}

std::string agent_message(AgentMsg code, std::string_view body) {
    std::string out;
    // The length covers the code and the body but not itself, so an empty body gives length 1 and
    // five bytes in all.
    WireWriter(out).u32(uint32_t(body.size() + 1)).u8(uint8_t(code)).bytes(body);
    return out;
}

std::string_view AgentKey2::algorithm() const { return blob_name(blob); }

std::string agent_request_identities2() { return agent_message(AgentMsg::Ssh2RequestIdentities); }

std::optional<std::vector<AgentKey2>> agent_parse_identities2(std::string_view answer) {
    std::optional<WireReader> r = answer_body(answer, AgentMsg::Ssh2IdentitiesAnswer);
    if (!r)
        return std::nullopt;
    uint32_t count = r->u32();
    // Eight bytes is an entry whose blob and comment are both empty: two four-byte lengths. With
    // 80 bytes left a count of 11 is refused, so reserve() below gets a size the answer can
    // justify.
    if (!r->ok() || !count_fits(*r, count, 8))
        return std::nullopt;
    std::vector<AgentKey2> keys;
    keys.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        std::string_view blob = r->string(), comment = r->string();
        if (!r->ok() || blob_name(blob).empty())
            return std::nullopt;
        keys.push_back({std::string(blob), std::string(comment)});
    }
    if (!r->at_end())
        return std::nullopt;
    return keys;
}

std::string agent_sign_request2(std::string_view key_blob, std::string_view data, uint32_t flags) {
    std::string body;
    WireWriter(body).string(key_blob).string(data).u32(flags);
    return agent_message(AgentMsg::Ssh2SignRequest, body);
}

std::optional<std::string> agent_parse_signature2(std::string_view answer) {
    std::optional<WireReader> r = answer_body(answer, AgentMsg::Ssh2SignResponse);
    if (!r)
        return std::nullopt;
    std::string_view sig = r->string();
    if (!r->at_end())
        return std::nullopt;
    // The signature blob itself: a name and the signature's bytes.
    WireReader s(sig);
    std::string_view name = s.string();
    s.string();
    if (!s.at_end() || name.empty())
        return std::nullopt;
    return std::string(sig);
}

std::optional<std::vector<AgentKey2>> agent_list_keys2(AgentTransport &agent) {
    std::optional<std::string> answer = agent_query(agent, agent_request_identities2());
    return answer ? agent_parse_identities2(*answer) : std::nullopt;
}

std::optional<std::string> agent_sign2(AgentTransport &agent, std::string_view key_blob, std::string_view data,
                                       uint32_t flags) {
    std::optional<std::string> answer = agent_query(agent, agent_sign_request2(key_blob, data, flags));
    return answer ? agent_parse_signature2(*answer) : std::nullopt;
}

std::string agent_request_identities1() { return agent_message(AgentMsg::Ssh1RequestIdentities); }

std::optional<std::vector<AgentKey1>> agent_parse_identities1(std::string_view answer) {
    std::optional<WireReader> r = answer_body(answer, AgentMsg::Ssh1IdentitiesAnswer);
    if (!r)
        return std::nullopt;
    uint32_t count = r->u32();
    // The least entry is 12 bytes: four of bit count, two for each empty number and four for an
    // empty comment's length.
    if (!r->ok() || !count_fits(*r, count, 12))
        return std::nullopt;
    std::vector<AgentKey1> keys;
    keys.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        size_t start = r->position();
        AgentKey1 k;
        // Masked so that the value fits a non-negative int. This is the agent's own claim; the
        // size check below measures the modulus instead.
        k.key.bits = int(r->u32() & 0x7fffffff);
        if (!read_number1(*r, &k.key.exponent) || !read_number1(*r, &k.key.modulus, &k.key.bytes))
            return std::nullopt;
        // Positions count from the start of the answer, length field included, because the reader
        // was made over all of it, so they index answer directly. Taken before the comment is
        // read, so that the blob ends with the modulus.
        k.blob.assign(answer.substr(start, r->position() - start));
        std::string_view comment = r->string();
        int nbits = bn_bit_length(k.key.modulus);
        // One zero or oversized modulus refuses the whole list, not just that entry.
        if (!r->ok() || nbits == 0 || nbits > RSA_MAX_BITS)
            return std::nullopt;
        k.key.comment.assign(comment);
        keys.push_back(std::move(k));
    }
    if (!r->at_end())
        return std::nullopt;
    return keys;
}

std::string agent_rsa_challenge1(const RSAKey &key, const Bignum &challenge, const uint8_t session_id[16]) {
    std::string body;
    WireWriter w(body);
    w.u32(uint32_t(bn_bit_length(key.modulus)));
    w.mpint1(bn_to_bytes(key.exponent)).mpint1(bn_to_bytes(key.modulus)).mpint1(bn_to_bytes(challenge));
    // The session id goes as 16 raw bytes with no length before it, so the caller's array must
    // hold that many.
    w.bytes(std::string_view(reinterpret_cast<const char *>(session_id), 16)).u32(AGENT_RSA_RESPONSE_TYPE);
    return agent_message(AgentMsg::Ssh1RsaChallenge, body);
}

std::optional<std::array<uint8_t, 16>> agent_parse_rsa_response1(std::string_view answer) {
    std::optional<WireReader> r = answer_body(answer, AgentMsg::Ssh1RsaResponse);
    if (!r)
        return std::nullopt;
    std::string_view response = r->bytes(16);
    if (!r->at_end())
        return std::nullopt;
    std::array<uint8_t, 16> out;
    for (size_t i = 0; i < 16; i++)
        out[i] = uint8_t(response[i]);
    return out;
}

std::optional<std::vector<AgentKey1>> agent_list_keys1(AgentTransport &agent) {
    std::optional<std::string> answer = agent_query(agent, agent_request_identities1());
    return answer ? agent_parse_identities1(*answer) : std::nullopt;
}

std::optional<std::array<uint8_t, 16>> agent_rsa_response1(AgentTransport &agent, const RSAKey &key,
                                                           const Bignum &challenge, const uint8_t session_id[16]) {
    std::optional<std::string> answer = agent_query(agent, agent_rsa_challenge1(key, challenge, session_id));
    return answer ? agent_parse_rsa_response1(*answer) : std::nullopt;
}
