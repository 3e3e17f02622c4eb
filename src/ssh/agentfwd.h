// Agent forwarding's channel side, the same in both protocol versions: the
// server's bytes on an agent channel are whole agent requests (a 32-bit
// length, then the message), each answered by our agent.
#pragma once

#include <string>
#include <string_view>

#include "agent/agentclient.h"

class AgentForwarder {
  public:
    explicit AgentForwarder(AgentTransport &agent) : agent_(agent) {}

    // Takes channel data; appends the answer of every request it completes
    // (the failure answer when the agent gives none) to *answers. False
    // when a request announces more than the agent can take: the channel
    // is then closed, since what follows cannot be read.
    bool feed(std::string_view data, std::string *answers);

  private:
    AgentTransport &agent_;
    std::string request_;
};
