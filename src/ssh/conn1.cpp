/*
 * Carries SSH-1 packets between the host and the layer above. Incoming bytes are cut into packets,
 * logged, and handled here or passed to upper_. Outgoing packets are logged, framed and wiped,
 * then written at once by send() or gathered by defer() until flush_deferred(). Once dead_ is set,
 * sending, receiving and backlog reports do nothing.
 */
#include "ssh/conn1.h"

#include "base/misc.h"
#include "ssh/sshmsg.h"

void Ssh1Connection::start() {
    if (!upper_) {
        fatal("SSH protocol version 1 logins are not supported yet");
        return;
    }
    upper_->start();
}

void Ssh1Connection::fatal(std::string_view text) {
    if (dead_)
        return;
    // Set before the host is told, so that a call back from there finds the connection dead. Only
    // the first fatal text is reported.
    dead_ = true;
    host_.fatal(text);
}

void Ssh1Connection::frame(PktOut &pkt, std::string &out) {
    log_.outgoing(pkt);
    bpp_.write(pkt, out);
    // A password may have been in it: the buffer is wiped as it is reset.
    pkt.reset(0);
}

void Ssh1Connection::write(std::string &bytes) {
    host_.write(bytes);
    bytes.clear();
    if (upper_ && !dead_)
        upper_->socket_backlog(socket_.backlog());
}

void Ssh1Connection::send(PktOut &&pkt) {
    if (dead_)
        return;
    PktOut p = std::move(pkt);
    wire_.clear();
    frame(p, wire_);
    write(wire_);
}

void Ssh1Connection::defer(PktOut &&pkt) {
    if (dead_)
        return;
    PktOut p = std::move(pkt);
    // Framed now but written later, so a send() before flush_deferred() hands its bytes to the
    // host ahead of these.
    frame(p, deferred_);
}

void Ssh1Connection::flush_deferred() {
    if (dead_ || deferred_.empty())
        return;
    write(deferred_);
}

void Ssh1Connection::sent(size_t bytes) {
    if (upper_ && !dead_)
        upper_->socket_backlog(bytes);
}

void Ssh1Connection::receive(std::string_view data) {
    // dispatch() may set dead_, and whatever is left in data is then dropped.
    while (!data.empty() && !dead_) {
        switch (bpp_.feed(data)) {
        case Ssh1Bpp::Status::NeedMore:
            break;
        case Ssh1Bpp::Status::Error:
            fatal(bpp_.error());
            return;
        case Ssh1Bpp::Status::Packet:
            log_.incoming(bpp_.packet());
            dispatch(bpp_.packet());
            break;
        }
    }
}

void Ssh1Connection::dispatch(const PktIn &pkt) {
    switch (pkt.type) {
    case SSH1_MSG_IGNORE:
        return;
    case SSH1_MSG_DEBUG: {
        WireReader r = pkt.reader();
        host_.event("Remote debug message: " + std::string(r.string()));
        return;
    }
    case SSH1_MSG_DISCONNECT: {
        WireReader r = pkt.reader();
        fatal(str_format("Server sent disconnect message:\n\"%s\"", std::string(r.string()).c_str()));
        return;
    }
    default:
        if (upper_)
            upper_->handle_packet(pkt);
        return;
    }
}
