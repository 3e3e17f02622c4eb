/*
 * Reassembles agent requests from channel data that may be cut at any byte, and appends one answer
 * for each finished request. A partial request waits in request_ between calls, first its four
 * length bytes, then its body.
 */
#include "ssh/agentfwd.h"

#include <algorithm>

#include "base/misc.h"

bool AgentForwarder::feed(std::string_view data, std::string *answers) {
    while (!data.empty()) {
        if (request_.size() < 4) {
            size_t n = std::min(4 - request_.size(), data.size());
            request_.append(data.substr(0, n));
            data.remove_prefix(n);
            if (request_.size() < 4)
                return true;
            // Added in 64 bits: in 32 bits a length of 0xFFFFFFFF plus 4 would wrap to 3 and pass
            // the check.
            if (uint64_t(get_uint32_be(request_.data())) + 4 > AGENT_MAX_MESSAGE) {
                request_.clear();
                return false;
            }
        }
        size_t total = size_t(get_uint32_be(request_.data())) + 4;
        size_t n = std::min(total - request_.size(), data.size());
        request_.append(data.substr(0, n));
        data.remove_prefix(n);
        if (request_.size() == total) {
            std::optional<std::string> answer = agent_query(agent_, request_);
            answers->append(answer ? std::string_view(*answer) : AGENT_FAILURE_ANSWER);
            request_.clear();
        }
    }
    return true;
}
