// The agent's side: the keys it holds and its answer to each request, for
// both protocol versions. The Windows agent program and the tests share it;
// requests relayed by agent forwarding get the same answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/agentclient.h"
#include "crypto/sshrsa.h"
#include "keys/sshkey.h"

class AgentKeyring {
  public:
    enum class Added { Yes, AlreadyHeld, Unusable };
    Added add(Ssh2Key key);
    Added add(RSAKey key);  // a full SSH-1 key with its comment

    // What a key list shows, in the order the agent offers the keys.
    struct Entry {
        int version;              // 1 or 2
        std::string fingerprint;  // "ssh-rsa 2048 xx:..." / "ssh1 1024 xx:..."
        std::string comment;
    };
    std::vector<Entry> entries() const;
    size_t size() const { return keys1_.size() + keys2_.size(); }
    // Index into entries(); false when there is no such key.
    bool remove(size_t index);

    // One whole request (length field included) in, one whole answer out:
    // the failure answer for anything malformed or not understood, and for
    // answers that would not fit in AGENT_MAX_MESSAGE.
    std::string handle(std::string_view request) const;

  private:
    std::string identities1() const;
    std::string identities2() const;
    std::string rsa_challenge(std::string_view body) const;
    std::string sign(std::string_view body) const;

    std::vector<RSAKey> keys1_;
    std::vector<Ssh2Key> keys2_;
};

// An agent in this process, for tests and for a program that holds its own
// keys: the transport hands each request to the keyring.
class KeyringTransport : public AgentTransport {
  public:
    explicit KeyringTransport(const AgentKeyring &ring) : ring_(ring) {}
    bool present() override { return true; }
    std::optional<std::string> transact(std::string_view request) override { return ring_.handle(request); }

  private:
    const AgentKeyring &ring_;
};
