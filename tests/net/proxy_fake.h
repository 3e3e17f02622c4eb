// A stand-in for the connection to a proxy and a recording owner, so the
// negotiators can be driven with plain byte strings (tests and fuzzing).
#pragma once

#include <string>
#include <vector>

#include "net/network.h"

// The sub-socket: remembers what the negotiator wrote and lets the test
// push events into the plug the proxy installed.
struct FakeSubSocket {
    Socket sock;
    Plug *plug = nullptr;
    std::string written;       // ordinary output, in order
    std::string urgent;        // urgent output, in order
    std::string log;           // "U<bytes>" and "W<bytes>" in call order
    int flushes = 0;
    int frozen = 0;
    int queued = 0;            // what write reports as still queued
    void *owner_data = nullptr;
    bool closed = false;

    FakeSubSocket();
    FakeSubSocket(const FakeSubSocket &) = delete;
    FakeSubSocket &operator=(const FakeSubSocket &) = delete;

    // Events from the "proxy".
    int receive(const std::string &bytes, int urgent_flag = 0);
    int closing(const char *msg = nullptr, int code = 0);
    void connected();  // the connection to the proxy is made
};

// The owner: records what reaches it. Like every real owner, it closes its
// socket when told the connection is closing.
struct RecordingOwner {
    Plug plug;
    Socket *sock = nullptr;
    std::string received;
    std::vector<std::string> closings;  // messages ("" for a clean close)
    std::vector<int> codes;
    std::vector<int> sent;
    int connects = 0;  // on_connected calls
    bool close_on_closing = true;
    // Freeze the socket as soon as this many bytes have arrived (0: never).
    int freeze_after = 0;

    RecordingOwner();
    RecordingOwner(const RecordingOwner &) = delete;
    RecordingOwner &operator=(const RecordingOwner &) = delete;
    ~RecordingOwner();
    void close();
};
