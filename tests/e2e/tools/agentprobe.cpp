// Asks the running agent through the program's own agent client, for the
// end-to-end scripts:
//   agentprobe present          "present" or "absent"
//   agentprobe list2            one line per key: ALGORITHM BLOB-BASE64 COMMENT
//   agentprobe sign2 N DATA     the signature blob of key N over DATA, in hex
//   agentprobe list1            one line per key: BITS EXPONENT-HEX MODULUS-HEX COMMENT
//   agentprobe challenge1 N     "response ok" when key N answers a challenge right
// Exit status 0 when the agent answered, 1 when it did not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "agent/agentclient.h"
#include "agent/keytext.h"
#include "base/misc.h"
#include "crypto/md5.h"

namespace {

std::string hex(std::string_view s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string base64(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        char b[4];
        int n = int(s.size() - i < 3 ? s.size() - i : 3);
        base64_atom(reinterpret_cast<const unsigned char *>(s.data()) + i, n, b);
        out.append(b, 4);
    }
    return out;
}

int list2(AgentTransport &agent) {
    auto keys = agent_list_keys2(agent);
    if (!keys)
        return 1;
    for (const AgentKey2 &k : *keys)
        std::printf("%.*s %s %s\n", int(k.algorithm().size()), k.algorithm().data(), base64(k.blob).c_str(),
                    visible_text(k.comment).c_str());
    return 0;
}

int sign2(AgentTransport &agent, size_t n, const char *data) {
    auto keys = agent_list_keys2(agent);
    if (!keys || n >= keys->size())
        return 1;
    auto sig = agent_sign2(agent, (*keys)[n].blob, data);
    if (!sig)
        return 1;
    std::printf("%s\n", hex(*sig).c_str());
    return 0;
}

int list1(AgentTransport &agent) {
    auto keys = agent_list_keys1(agent);
    if (!keys)
        return 1;
    for (const AgentKey1 &k : *keys)
        std::printf("%d %s %s %s\n", k.key.bits, bn_to_hex(k.key.exponent).c_str(), bn_to_hex(k.key.modulus).c_str(),
                    visible_text(k.key.comment).c_str());
    return 0;
}

// The server's side of an SSH-1 challenge, made here: 32 bytes padded
// (PKCS #1 type 2) and encrypted to the key; the right response is MD5 of
// them and the session id.
int challenge1(AgentTransport &agent, size_t n) {
    auto keys = agent_list_keys1(agent);
    if (!keys || n >= keys->size())
        return 1;
    const RSAKey &key = (*keys)[n].key;
    std::string secret, block(size_t(key.bytes), '\x33');
    for (int i = 0; i < 32; i++)
        secret += char(std::rand());
    block[0] = 0;
    block[1] = 2;
    block[block.size() - 33] = 0;
    block.replace(block.size() - 32, 32, secret);
    Bignum m = bn_from_bytes(reinterpret_cast<const unsigned char *>(block.data()), int(block.size()));
    uint8_t sid[16];
    for (uint8_t &b : sid)
        b = uint8_t(std::rand());
    auto response = agent_rsa_response1(agent, key, bn_modpow(m, key.exponent, key.modulus), sid);
    if (!response)
        return 1;
    unsigned char want[16];
    MD5Context ctx;
    md5_init(&ctx);
    md5_add(&ctx, secret.data(), 32);
    md5_add(&ctx, sid, 16);
    md5_final(&ctx, want);
    bool ok = std::memcmp(want, response->data(), 16) == 0;
    std::printf("%s\n", ok ? "response ok" : "response wrong");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::srand(unsigned(std::time(nullptr)));
    std::unique_ptr<AgentTransport> agent = agent_platform_transport();
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "present") {
        bool p = agent->present();
        std::printf("%s\n", p ? "present" : "absent");
        return p ? 0 : 1;
    }
    if (cmd == "list2")
        return list2(*agent);
    if (cmd == "sign2" && argc == 4)
        return sign2(*agent, size_t(std::atoi(argv[2])), argv[3]);
    if (cmd == "list1")
        return list1(*agent);
    if (cmd == "challenge1" && argc == 3)
        return challenge1(*agent, size_t(std::atoi(argv[2])));
    std::fprintf(stderr, "usage: agentprobe present|list2|sign2 N DATA|list1|challenge1 N\n");
    return 2;
}
