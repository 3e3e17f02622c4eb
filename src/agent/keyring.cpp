/*
 * Holds SSH-1 and SSH-2 private keys and answers agent requests with them. handle checks the
 * framing and passes control to one of four methods, which list the keys or look one up by its
 * public half and use it. Successful replies go through answer(), which keeps them within the size
 * limit, and whatever cannot be served gets the same failure message. Requests leave the key lists
 * unchanged; add and remove change them, and entries sets the numbering that remove expects.
 */
#include "agent/keyring.h"

#include "base/misc.h"
#include "base/wire.h"
#include "crypto/md5.h"

namespace {

std::string failure() { return std::string(AGENT_FAILURE_ANSWER); }

std::string answer(AgentMsg code, const std::string &body) {
    std::string out = agent_message(code, body);
    // A body of 8187 bytes makes exactly 8192 with the length and code and still goes out; one
    // byte more and the whole answer becomes a failure, since a shortened list would not parse.
    return out.size() <= AGENT_MAX_MESSAGE ? out : failure();
}

Bignum number(std::string_view magnitude) {
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(magnitude.data()), int(magnitude.size()));
}

bool same_public(const RSAKey &a, const RSAKey &b) { return a.modulus == b.modulus && a.exponent == b.exponent; }

}  // namespace

AgentKeyring::Added AgentKeyring::add(Ssh2Key key) {
    if (!key)
        return Added::Unusable;
    // The public blob alone decides identity, so the same key with another comment counts as held
    // and the first comment stays.
    std::string blob = key.public_blob();
    for (const Ssh2Key &k : keys2_)
        if (k.public_blob() == blob)
            return Added::AlreadyHeld;
    keys2_.push_back(std::move(key));
    return Added::Yes;
}

AgentKeyring::Added AgentKeyring::add(RSAKey key) {
    if (!rsa_check_key(&key))
        return Added::Unusable;
    for (const RSAKey &k : keys1_)
        if (same_public(k, key))
            return Added::AlreadyHeld;
    keys1_.push_back(std::move(key));
    return Added::Yes;
}

std::vector<AgentKeyring::Entry> AgentKeyring::entries() const {
    std::vector<Entry> out;
    // SSH-1 keys come first; remove() counts in the same order, so the two must change together.
    for (const RSAKey &k : keys1_)
        out.push_back({.version = 1, .fingerprint = "ssh1 " + rsa1_fingerprint(&k), .comment = k.comment});
    for (const Ssh2Key &k : keys2_)
        out.push_back({.version = 2, .fingerprint = k.fingerprint(), .comment = k.comment()});
    return out;
}

bool AgentKeyring::remove(size_t index) {
    if (index < keys1_.size()) {
        keys1_.erase(keys1_.begin() + long(index));
        return true;
    }
    // With two SSH-1 and three SSH-2 keys, index 3 becomes 1, the second SSH-2 key, and index 5
    // becomes 3, which is out of range and removes nothing.
    index -= keys1_.size();
    if (index < keys2_.size()) {
        keys2_.erase(keys2_.begin() + long(index));
        return true;
    }
    return false;
}

std::string AgentKeyring::handle(std::string_view request) const {
    if (request.size() > AGENT_MAX_MESSAGE)
        return failure();
    WireReader r(request);
    uint32_t len = r.u32();
    if (!r.ok() || len == 0 || len != r.remaining())
        return failure();
    auto code = AgentMsg(r.u8());
    std::string_view body = r.rest();
    switch (code) {
    case AgentMsg::Ssh1RequestIdentities:
        return body.empty() ? identities1() : failure();
    case AgentMsg::Ssh1RsaChallenge:
        return rsa_challenge(body);
    case AgentMsg::Ssh2RequestIdentities:
        return body.empty() ? identities2() : failure();
    case AgentMsg::Ssh2SignRequest:
        return sign(body);
    default:
        return failure();
    }
}

std::string AgentKeyring::identities1() const {
    std::string body;
    WireWriter w(body);
    w.u32(uint32_t(keys1_.size()));
    for (const RSAKey &k : keys1_) {
        w.u32(uint32_t(bn_bit_length(k.modulus)));
        w.mpint1(bn_to_bytes(k.exponent)).mpint1(bn_to_bytes(k.modulus)).string(k.comment);
    }
    return answer(AgentMsg::Ssh1IdentitiesAnswer, body);
}

std::string AgentKeyring::identities2() const {
    std::string body;
    WireWriter w(body);
    w.u32(uint32_t(keys2_.size()));
    for (const Ssh2Key &k : keys2_)
        w.string(k.public_blob()).string(k.comment());
    return answer(AgentMsg::Ssh2IdentitiesAnswer, body);
}

// The SSH-1 challenge: the number the server encrypted to the key, whose
// low 32 bytes, with the session id, go through MD5.
std::string AgentKeyring::rsa_challenge(std::string_view body) const {
    WireReader r(body);
    r.u32();  // the bit count, which the numbers themselves say
    RSAKey want;
    want.exponent = number(r.mpint1());
    want.modulus = number(r.mpint1());
    Bignum challenge = number(r.mpint1());
    std::string_view session_id = r.bytes(16);
    uint32_t type = r.u32();
    if (!r.at_end() || type != AGENT_RSA_RESPONSE_TYPE)
        return failure();
    for (const RSAKey &k : keys1_) {
        if (!same_public(k, want))
            continue;
        // The RSA operation is defined for numbers below the modulus; zero is refused too, as it
        // would decrypt to zero whatever the key.
        if (challenge.is_zero() || !(challenge < k.modulus))
            return failure();
        Bignum plain = rsa_private_op(challenge, &k);
        // A 1024-bit modulus gives 128 bytes, of which 96 to 127 are hashed. Below 32 bytes, such
        // as the 31 of a 248-bit modulus, the subtraction in the md5_add call would point before
        // the buffer.
        int nbytes = (bn_bit_length(k.modulus) + 7) / 8;
        if (nbytes < 32)
            return failure();
        std::string bytes = bn_to_bytes(plain, nbytes);
        MD5Context ctx;
        md5_init(&ctx);
        md5_add(&ctx, bytes.data() + bytes.size() - 32, 32);
        md5_add(&ctx, session_id.data(), 16);
        unsigned char response[16];
        md5_final(&ctx, response);
        mem_wipe(bytes.data(), bytes.size());
        return answer(AgentMsg::Ssh1RsaResponse, std::string(reinterpret_cast<char *>(response), 16));
    }
    return failure();
}

// The signature an RSA key makes for the request's flags; other keys'
// only kind (their flags are ignored, as OpenSSH's agent ignores them).
static const char *signature_for_flags(const Ssh2Key &key, uint32_t flags) {
    // Compared by the name in the blob, since an RSA key's blob says ssh-rsa whichever hash signs.
    if (std::string_view(key.alg().blob_name) != "ssh-rsa")
        return key.alg().name;
    // Flags of 6 ask for both and get SHA-256, because this bit is tested first.
    if (flags & AGENT_RSA_SHA2_256)
        return "rsa-sha2-256";
    if (flags & AGENT_RSA_SHA2_512)
        return "rsa-sha2-512";
    return "ssh-rsa";
}

std::string AgentKeyring::sign(std::string_view body) const {
    WireReader r(body);
    std::string_view blob = r.string(), data = r.string();
    uint32_t flags = r.u32();
    if (!r.at_end())
        return failure();
    for (const Ssh2Key &k : keys2_) {
        if (k.public_blob() != blob)
            continue;
        std::string sig = k.sign_as(signature_for_flags(k, flags), data);
        if (sig.empty())
            return failure();
        std::string out;
        // Wrapped in a string of its own: the signature blob is itself a name and bytes, and
        // agent_parse_signature2 takes off this outer layer.
        WireWriter(out).string(sig);
        return answer(AgentMsg::Ssh2SignResponse, out);
    }
    return failure();
}
