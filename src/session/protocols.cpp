// The protocol table: numbers and keywords bound to their backends, in the
// order the settings loader and the command line match keywords.
#include <cstring>

#include "session/backend.h"

const ProtocolEntry protocol_table[5] = {
    {.number = PROTOCOL_SSH, .keyword = "ssh", .standard_port = 22, .start = ssh_start},
    {.number = PROTOCOL_TELNET, .keyword = "telnet", .standard_port = 23, .start = telnet_start},
    {.number = PROTOCOL_RLOGIN, .keyword = "rlogin", .standard_port = 1, .start = rlogin_start},
    {.number = PROTOCOL_RAW, .keyword = "raw", .standard_port = 1, .start = raw_start},
    {.number = PROTOCOL_VASHEL, .keyword = "vashel", .standard_port = 23, .start = vashel_start},
};

const ProtocolEntry *protocol_by_number(int number) {
    for (const ProtocolEntry &p : protocol_table)
        if (p.number == number)
            return &p;
    return nullptr;
}

const ProtocolEntry *protocol_by_keyword(const char *keyword) {
    for (const ProtocolEntry &p : protocol_table)
        if (std::strcmp(p.keyword, keyword) == 0)
            return &p;
    return nullptr;
}
