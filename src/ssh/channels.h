// The channels of an SSH connection: the record of each one, the table
// that numbers them, and the two interfaces between the connection layer
// and whatever a channel carries.
//
// The connection layer owns the protocol side of every channel (ids,
// windows, the output buffer, open and close handshakes); a ChannelUser is
// the local end (the terminal for the session channel; an X11 display, a
// forwarded socket or the agent for the kinds added later). A user reaches
// back through ChannelServices. Channels the server opens are made by a
// ChannelOpener registered for their type name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/wire.h"

enum class ChannelKind {
    Session,      // the main session: the terminal
    X11,          // a forwarded X11 connection
    Agent,        // agent forwarding
    Port,         // an open port forwarding
    PortPending,  // a port forwarding the server has not confirmed yet
};

// The local end of a channel. Each call comes from the connection layer
// while it handles a packet or an operation; the user must not free its
// channel from inside (it asks ChannelServices::close instead).
class ChannelUser {
  public:
    virtual ~ChannelUser() = default;
    // Bytes from the server (is_stderr for extended data of type 1).
    // Returns the consumer's backlog: the window reopens only below the
    // channel's window size.
    virtual size_t data(std::string_view bytes, bool is_stderr) = 0;
    // The server sent EOF / closed the channel (the record goes right after).
    virtual void eof() {}
    virtual void closed() {}
    // A channel request from the server that the connection does not handle
    // itself; true accepts it.
    virtual bool request(std::string_view type, WireReader &body) {
        (void)type;
        (void)body;
        return false;
    }
    // A channel we opened: the server confirmed it, or refused it (the
    // record goes right after a refusal).
    virtual void open_confirmed() {}
    virtual void open_failed(uint32_t reason, std::string_view message) {
        (void)reason;
        (void)message;
    }
    // The output buffer emptied after being full: read the local side again.
    virtual void drained() {}
    // The SSH socket backs up (true) or has drained (false): stop or resume
    // reading the local side.
    virtual void throttle(bool on) { (void)on; }
};

// The outgoing bytes of a channel waiting for the server's window. One
// contiguous buffer, so that a packet takes as much as the window allows.
class ChannelOutput {
  public:
    void append(std::string_view data) { buf_.append(data); }
    size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    std::string_view front(size_t max) const { return std::string_view(buf_).substr(head_, max); }
    void drop(size_t n);
    void clear() {
        buf_.clear();
        head_ = 0;
    }

  private:
    std::string buf_;
    size_t head_ = 0;
};

struct SshChannel {
    uint32_t local_id = 0;
    ChannelKind kind = ChannelKind::Session;
    // The server's number for it, once it has confirmed (or opened) it.
    bool confirmed = false;
    uint32_t remote_id = 0;
    // We sent CHANNEL_CLOSE (or decided to, before the confirmation).
    bool closed_by_us = false;
    // EOF asked for while output was still waiting; it follows the output.
    bool eof_wanted = false;
    bool eof_sent = false;
    ChannelOutput out;
    // Sizes as the wire gives them: unsigned 32 bits, all of them valid.
    uint32_t remote_window = 0;
    uint32_t remote_max_packet = 0;
    uint32_t local_window = 0;
    std::unique_ptr<ChannelUser> user;
};

// Channels by local id, in id order (the order they are given a turn to send).
class ChannelTable {
  public:
    using Map = std::map<uint32_t, std::unique_ptr<SshChannel>>;
    static constexpr uint32_t FIRST_ID = 256;

    // A new record with the lowest free id from FIRST_ID up.
    SshChannel &add(ChannelKind kind, std::unique_ptr<ChannelUser> user);
    SshChannel *find(uint32_t local_id) const;
    void remove(uint32_t local_id);
    bool empty() const { return map_.empty(); }
    size_t size() const { return map_.size(); }
    void clear() { map_.clear(); }
    // Each channel in id order; fn may not add or remove channels.
    void for_each(const std::function<void(SshChannel &)> &fn) const {
        for (auto &[id, c] : map_)
            fn(*c);
    }

  private:
    Map map_;
};

// What a channel's user may ask of the connection layer.
class ChannelServices {
  public:
    // Queues the bytes and sends what the window allows; returns the bytes
    // still waiting.
    virtual size_t channel_write(SshChannel &c, std::string_view data) = 0;
    // Sends our CHANNEL_CLOSE (at once, or on confirmation for a channel not
    // confirmed yet); the record goes when the server's close arrives.
    virtual void channel_close(SshChannel &c) = 0;
    virtual void channel_eof(SshChannel &c) = 0;
    // The local consumer drained to `backlog`: reopen the window.
    virtual void channel_unthrottle(SshChannel &c, size_t backlog) = 0;
    // Opens a channel of ours: type name and the type's own fields after
    // the common ones. The user hears open_confirmed or open_failed.
    virtual SshChannel &channel_open(ChannelKind kind, std::string_view type, std::string_view type_fields,
                                     std::unique_ptr<ChannelUser> user) = 0;
    virtual void event(std::string_view line) = 0;

  protected:
    ~ChannelServices() = default;
};

// A channel the server wants to open, of a type someone registered.
struct ChannelOpenOffer {
    std::string_view type;
    WireReader &fields;  // the type's own fields
};
struct ChannelOpenAnswer {
    std::unique_ptr<ChannelUser> user;  // null: refused
    ChannelKind kind = ChannelKind::Port;
    std::string failure;  // the refusal's text
};
using ChannelOpener = std::function<ChannelOpenAnswer(ChannelOpenOffer &offer)>;
