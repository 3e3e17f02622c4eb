// Agent forwarding's channel side, the same in both protocol versions: the
// server's bytes on an agent channel are whole agent requests (a 32-bit
// length, then the message), each answered by our agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/agentclient.h"

class AgentForwarder {
  public:
    explicit AgentForwarder(AgentTransport &agent) : agent_(agent) {}

    // Takes channel data; appends the answer of every request it completes
    // (the failure answer when the agent gives none) to *answers. A request
    // that announces more than the agent can take gets the failure answer
    // at once and its bytes are passed over as they come, so the channel
    // goes on with the next request. Always true: nothing the server sends
    // here ends the channel.
    bool feed(std::string_view data, std::string *answers);

  private:
    AgentTransport &agent_;
    std::string request_;
    uint64_t skipping_ = 0;  // bytes of a refused request still to come
};
