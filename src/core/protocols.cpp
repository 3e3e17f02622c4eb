// The protocol table: numbers and keywords bound to their backends, in the
// order the settings loader and the command line match keywords.
#include <cstring>

#include "core/backend.h"

const ProtocolEntry protocol_table[] = {
    {PROTOCOL_SSH, "ssh", RAVOK_SSH_BACKEND},
    {PROTOCOL_TELNET, "telnet", RAVOK_TELNET_BACKEND},
    {PROTOCOL_RLOGIN, "rlogin", RAVOK_RLOGIN_BACKEND},
    {PROTOCOL_RAW, "raw", &raw_backend},
    {PROTOCOL_VASHEL, "vashel", RAVOK_VASHEL_BACKEND},
    {0, nullptr, nullptr},
};

const ProtocolEntry *protocol_by_number(int number) {
    for (const ProtocolEntry *p = protocol_table; p->keyword; p++)
        if (p->number == number)
            return p->backend ? p : nullptr;
    return nullptr;
}

const ProtocolEntry *protocol_by_keyword(const char *keyword) {
    for (const ProtocolEntry *p = protocol_table; p->keyword; p++)
        if (std::strcmp(p->keyword, keyword) == 0)
            return p->backend ? p : nullptr;
    return nullptr;
}
