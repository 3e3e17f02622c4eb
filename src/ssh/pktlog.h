// The SSH packet log (LogType 3): every packet in and out with its name,
// passwords blanked and session data omitted as the settings ask.
#pragma once

#include <cstdint>

#include "ssh/packet.h"

struct LogContext;

class PacketLog {
  public:
    // version: 1 or 2, for the names and for which messages carry data.
    explicit PacketLog(int version) : version_(version) {}

    void set_version(int version) { version_ = version; }
    void attach(LogContext *log) { log_ = log; }
    void set_omissions(bool omit_passwords, bool omit_data) {
        omit_passwords_ = omit_passwords;
        omit_data_ = omit_data;
    }
    // The name context (CTX_* bits of sshmsg.h) that the layers keep.
    uint32_t &context() { return context_; }

    // Incoming packets after decryption and decompression.
    void incoming(const PktIn &pkt);
    // Outgoing packets before compression and encryption.
    void outgoing(const PktOut &pkt);
    // After a packet's dump: the size of its type and payload as they were
    // and as they went over the wire compressed.
    void compressed(bool outgoing, size_t plain, size_t wire);

  private:
    int version_;
    LogContext *log_ = nullptr;
    bool omit_passwords_ = false, omit_data_ = false;
    uint32_t context_ = 0;
};
