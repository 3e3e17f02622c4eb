/*
 * Asks for the user authentication service, waits for the answer and then passes later packets and
 * user input to the layer made by next_. A different answer is fatal.
 */
#include "ssh/service2.h"

#include "ssh/sshmsg.h"

void Ssh2ServiceRequest::start() {
    PktOut p = link_.packet(SSH2_MSG_SERVICE_REQUEST);
    p.string("ssh-userauth");
    link_.send(std::move(p));
}

void Ssh2ServiceRequest::handle_packet(const PktIn &pkt) {
    if (successor_) {
        successor_->handle_packet(pkt);
        return;
    }
    if (accepted_)
        return;
    if (pkt.type != SSH2_MSG_SERVICE_ACCEPT) {
        link_.fatal("Server refused user authentication protocol");
        return;
    }
    accepted_ = true;
    link_.event("Server accepted the \"ssh-userauth\" service");
    if (next_) {
        // Stored before start() runs, so the new layer is already reachable from inside that call.
        successor_ = next_(link_);
        if (successor_)
            successor_->start();
    }
}
