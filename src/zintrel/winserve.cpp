#include "zintrel/winserve.h"

#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <string>

#include "agent/agentproto.h"
#include "base/misc.h"

namespace {

// The mapping's name: a terminated text of modest length.
bool mapping_name(const COPYDATASTRUCT *data, const char **name) {
    if (!data || data->dwData != AGENT_COPYDATA_ID || !data->lpData || data->cbData < 2 || data->cbData > 256)
        return false;
    const char *text = static_cast<const char *>(data->lpData);
    if (text[data->cbData - 1] != '\0' || std::strlen(text) != data->cbData - 1)
        return false;
    *name = text;
    return true;
}

// The user this program runs as.
bool own_user(std::string *sid) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    bool ok = size && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return false;
    PSID user = reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid;
    if (!IsValidSid(user))
        return false;
    sid->assign(static_cast<const char *>(user), GetLengthSid(user));
    return true;
}

// Only a mapping owned by this program's own user is served: another user's
// program must not get signatures made with these keys.
bool owned_by_us(HANDLE map) {
    std::string ours;
    if (!own_user(&ours))
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(map, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return false;
    bool same = owner && IsValidSid(owner) && EqualSid(owner, const_cast<char *>(ours.data()));
    LocalFree(sd);
    return same;
}

}  // namespace

LRESULT serve_agent_request(const AgentKeyring &ring, const COPYDATASTRUCT *data) {
    const char *name;
    if (!mapping_name(data, &name))
        return 0;
    // READ_CONTROL: the owner is read from the handle.
    HANDLE map = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, name);
    if (!map)
        return 0;
    LRESULT result = 0;
    // A mapping smaller than the agreed area cannot be mapped at its size.
    auto *view = static_cast<unsigned char *>(
        owned_by_us(map) ? MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, AGENT_MAX_MESSAGE) : nullptr);
    if (view) {
        // The request is copied out before it is looked at: the client can
        // change the shared area at any time.
        uint32_t len = get_uint32_be(view);
        std::string answer;
        if (len > AGENT_MAX_MESSAGE - 4) {
            answer = AGENT_FAILURE_ANSWER;
        } else {
            std::string request(reinterpret_cast<const char *>(view), size_t(len) + 4);
            answer = ring.handle(request);
        }
        std::memcpy(view, answer.data(), answer.size());
        UnmapViewOfFile(view);
        result = 1;
    }
    CloseHandle(map);
    return result;
}
