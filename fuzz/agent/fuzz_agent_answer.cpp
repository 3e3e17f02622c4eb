// Arbitrary bytes as an agent's answer to each request the client makes,
// and as a request to our agent's keyring: a result or none, never a crash,
// a read past the bytes or an allocation sized by an unchecked count.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/agentclient.h"
#include "agent/keyring.h"
#include "keys/keyfile.h"

static void check(bool ok) {
    if (!ok)
        std::abort();
}

namespace {
class Canned : public AgentTransport {
  public:
    explicit Canned(std::string a) : a_(std::move(a)) {}
    bool present() override { return true; }
    std::optional<std::string> transact(std::string_view) override { return a_; }
    std::string a_;
};

const AgentKeyring &keyring() {
    static AgentKeyring ring = [] {
        AgentKeyring r;
        std::string dir = RAVOK_KEY_FIXTURES;
        if (Ssh2LoadResult k = ssh2_key_load(dir + "/dsa1024.rvk", std::nullopt); k.key)
            r.add(std::move(*k.key));
        if (Ssh1LoadResult k = ssh1_key_load(dir + "/rsa1.key", ""); k.key)
            r.add(std::move(*k.key));
        return r;
    }();
    return ring;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string answer(reinterpret_cast<const char *>(data), size);
    Canned agent(answer);
    if (auto keys = agent_list_keys2(agent))
        for (const AgentKey2 &k : *keys)
            check(!k.algorithm().empty() && k.blob.size() <= size);
    if (auto sig = agent_sign2(agent, "blob", "data"))
        check(sig->size() + 9 <= size);
    if (auto keys = agent_list_keys1(agent))
        for (const AgentKey1 &k : *keys)
            check(!k.key.modulus.is_zero());
    uint8_t sid[16] = {};
    RSAKey key;
    key.modulus = Bignum(7);
    key.exponent = Bignum(3);
    agent_rsa_response1(agent, key, Bignum(2), sid);

    // The same bytes as a request to our agent.
    std::string reply = keyring().handle(answer);
    check(reply.size() >= 5 && reply.size() <= AGENT_MAX_MESSAGE);
    return 0;
}
