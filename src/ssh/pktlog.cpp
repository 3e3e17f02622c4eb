/*
 * Turns packets into calls of the log writer, each with a list of payload ranges to hide. A
 * received packet has its range worked out from the message type, while an outgoing one brings the
 * regions that were marked when it was built. With no log attached, the three entry points return
 * at once.
 */
#include "ssh/pktlog.h"

#include <string>
#include <vector>

#include "ssh/sshmsg.h"
#include "terminal/logging.h"

namespace {

const char *name_of(int version, int type, uint32_t context) {
    return version == 1 ? ssh1_message_name(type) : ssh2_message_name(type, context);
}

// Where the session data of a received packet starts, or -1 when it has none.
int data_offset(int version, int type) {
    if (version == 1) {
        if (type == SSH1_SMSG_STDOUT_DATA || type == SSH1_SMSG_STDERR_DATA)
            return 0;
        // The offset skips the 4-byte channel number, so the number stays readable while the
        // length field and the data after it are hidden.
        if (type == SSH1_MSG_CHANNEL_DATA)
            return 4;
        return -1;
    }
    if (type == SSH2_MSG_CHANNEL_DATA)
        return 4;
    if (type == SSH2_MSG_CHANNEL_EXTENDED_DATA)
        return 8;
    return -1;
}

}  // namespace

void PacketLog::incoming(const PktIn &pkt) {
    if (!log_)
        return;
    LogBlank blank{};
    int n = 0;
    int off = data_offset(version_, pkt.type);
    // The size test keeps a short packet from giving an empty or negative range: a channel data
    // payload of 20 bytes hides 16 from offset 4, one of 4 bytes hides nothing.
    if (omit_data_ && off >= 0 && size_t(off) < pkt.payload.size()) {
        blank = {off, int(pkt.payload.size()) - off, PKTLOG_OMIT};
        n = 1;
    }
    log_ssh_packet(log_, 0, pkt.type, name_of(version_, pkt.type, context_), pkt.payload.data(),
                   int(pkt.payload.size()), n, &blank);
}

void PacketLog::outgoing(const PktOut &pkt) {
    if (!log_)
        return;
    std::vector<LogBlank> blanks;
    for (const PktRegion &r : pkt.regions()) {
        // A marked region is hidden only if its own setting asks for it, otherwise it is logged
        // like the rest.
        int kind = PKTLOG_EMIT;
        if (r.kind == PktMark::Password && omit_passwords_)
            kind = PKTLOG_BLANK;
        else if (r.kind == PktMark::Data && omit_data_)
            kind = PKTLOG_OMIT;
        if (kind != PKTLOG_EMIT)
            blanks.push_back({int(r.offset), int(r.length), kind});
    }
    std::string_view p = pkt.payload();
    log_ssh_packet(log_, 1, pkt.type(), name_of(version_, pkt.type(), context_), p.data(), int(p.size()),
                   int(blanks.size()), blanks.data());
}

void PacketLog::compressed(bool outgoing, size_t plain, size_t wire) {
    if (!log_)
        return;
    std::string note = outgoing ? "  (" + std::to_string(plain) + " bytes compressed to " + std::to_string(wire) + ")"
                                : "  (" + std::to_string(wire) + " bytes decompressed to " + std::to_string(plain) + ")";
    log_packet_note(log_, note.c_str());
}
