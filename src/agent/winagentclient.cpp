// The agent window: found by its class and title, asked with WM_COPYDATA
// that names a page-file mapping holding the request, which the agent
// overwrites with its answer before the message returns.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "agent/agentclient.h"
#include "base/misc.h"

namespace {

// An agent that stops answering may not hang the program: after this the
// request is given up (the agent's own view keeps the area alive).
constexpr UINT SEND_TIMEOUT_MS = 30000;

HWND find_agent() { return FindWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME); }

// The mapping is owned by this user and open to this user alone: the agent
// serves only mappings whose owner is its own user, and nobody else may
// look at the request or write the answer.
class UserOnlySecurity {
  public:
    UserOnlySecurity() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        bool got = GetTokenInformation(token, TokenUser, user_, sizeof(user_), &size);
        CloseHandle(token);
        if (!got)
            return;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user_)->User.Sid;
        auto *acl = reinterpret_cast<ACL *>(acl_);
        if (InitializeAcl(acl, sizeof(acl_), ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
            InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorOwner(&sd_, sid, FALSE) && SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE)) {
            sa_.nLength = sizeof(sa_);
            sa_.lpSecurityDescriptor = &sd_;
            sa_.bInheritHandle = FALSE;
            ok_ = true;
        }
    }
    // Null (the defaults, which also make this user the owner on Windows)
    // when the descriptor could not be made.
    SECURITY_ATTRIBUTES *attributes() { return ok_ ? &sa_ : nullptr; }

  private:
    alignas(8) unsigned char user_[256];
    alignas(8) unsigned char acl_[256];
    SECURITY_DESCRIPTOR sd_;
    SECURITY_ATTRIBUTES sa_;
    bool ok_ = false;
};

class WindowAgent : public AgentTransport {
  public:
    bool present() override { return find_agent() != nullptr; }

    std::optional<std::string> transact(std::string_view request) override {
        HWND agent = find_agent();
        if (!agent || request.size() > AGENT_MAX_MESSAGE)
            return std::nullopt;
        char name[64];
        std::snprintf(name, sizeof(name), AGENT_MAPPING_FORMAT, unsigned(GetCurrentThreadId()));
        UserOnlySecurity security;
        HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE, 0,
                                        AGENT_MAX_MESSAGE, name);
        if (!map)
            return std::nullopt;
        // A mapping of that name made by someone else would let them read
        // the request and write the answer: never use one.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(map);
            return std::nullopt;
        }
        std::optional<std::string> answer;
        auto *view = static_cast<unsigned char *>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, AGENT_MAX_MESSAGE));
        if (view) {
            std::memcpy(view, request.data(), request.size());
            COPYDATASTRUCT cds;
            cds.dwData = AGENT_COPYDATA_ID;
            cds.cbData = DWORD(std::strlen(name) + 1);
            cds.lpData = name;
            DWORD_PTR result = 0;
            LRESULT sent = SendMessageTimeoutA(agent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                                               SMTO_NORMAL | SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result);
            if (sent && LONG_PTR(result) > 0) {
                // The length is read once: the agent could change the area
                // while it is copied, never its size.
                uint32_t len = get_uint32_be(view);
                if (len <= AGENT_MAX_MESSAGE - 4)
                    answer.emplace(reinterpret_cast<const char *>(view), size_t(len) + 4);
            }
            mem_wipe(view, AGENT_MAX_MESSAGE);
            UnmapViewOfFile(view);
        }
        CloseHandle(map);
        return answer;
    }
};

}  // namespace

std::unique_ptr<AgentTransport> agent_platform_transport() { return std::make_unique<WindowAgent>(); }
