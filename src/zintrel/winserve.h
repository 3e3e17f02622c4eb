// One agent request, as a client sends it: WM_COPYDATA naming a mapping
// that holds the request and receives the answer.
#pragma once

#include <windows.h>

#include "agent/keyring.h"

// The result for the WM_COPYDATA message: 1 when the answer is in the
// mapping, 0 when the request was not taken (not ours, not the caller's
// own mapping, too small, ...).
LRESULT serve_agent_request(const AgentKeyring &ring, const COPYDATASTRUCT *data);
