#include "ssh/agentfwd.h"

#include <algorithm>

#include "base/misc.h"

bool AgentForwarder::feed(std::string_view data, std::string *answers) {
    while (!data.empty()) {
        if (skipping_ > 0) {
            size_t n = size_t(std::min<uint64_t>(skipping_, data.size()));
            data.remove_prefix(n);
            skipping_ -= n;
            continue;
        }
        if (request_.size() < 4) {
            size_t n = std::min(4 - request_.size(), data.size());
            request_.append(data.substr(0, n));
            data.remove_prefix(n);
            if (request_.size() < 4)
                return true;
            // 64 bits: a length near 2^32 must not wrap to a small total.
            uint64_t length = get_uint32_be(request_.data());
            if (length + 4 > AGENT_MAX_MESSAGE) {
                answers->append(AGENT_FAILURE_ANSWER);
                request_.clear();
                skipping_ = length;
                continue;
            }
        }
        size_t total = size_t(get_uint32_be(request_.data())) + 4;
        size_t n = std::min(total - request_.size(), data.size());
        request_.append(data.substr(0, n));
        data.remove_prefix(n);
        if (request_.size() == total) {
            std::optional<std::string> answer = agent_query(agent_, request_);
            answers->append(answer ? std::string_view(*answer) : AGENT_FAILURE_ANSWER);
            mem_wipe(request_.data(), request_.size());
            request_.clear();
        }
    }
    return true;
}
