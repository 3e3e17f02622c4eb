// The SSH-1 layers above the packet layer, made with the agent to ask (the
// platform's agent normally; ssh1_login_layer in ssh.h uses that one).
#pragma once

#include <memory>

#include "agent/agentclient.h"
#include "ssh/conn1.h"
#include "ssh/ssh.h"

std::unique_ptr<Ssh1Layer> ssh1_protocol_layer(Ssh1Link &link, const SshLayerContext &ctx,
                                               std::unique_ptr<AgentTransport> agent);
