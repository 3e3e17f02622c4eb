// The first thing above the SSH-2 transport: ask for the "ssh-userauth"
// service (RFC 4253 section 10). Once the server accepts it, the layer that
// authenticates the user takes over through `next`.
#pragma once

#include <functional>
#include <memory>

#include "ssh/transport2.h"

class Ssh2ServiceRequest final : public Ssh2Layer {
  public:
    // Makes the layer for the accepted service; null leaves this one in
    // place (it then ignores what follows).
    using Next = std::function<std::unique_ptr<Ssh2Layer>(Ssh2Link &link)>;

    Ssh2ServiceRequest(Ssh2Link &link, Next next) : link_(link), next_(std::move(next)) {}

    void start() override;
    void handle_packet(const PktIn &pkt) override;
    void user_input(std::string_view data) override {
        if (successor_)
            successor_->user_input(data);
    }

    bool accepted() const { return accepted_; }
    // The layer that took over, if any.
    Ssh2Layer *successor() const { return successor_.get(); }

  private:
    Ssh2Link &link_;
    Next next_;
    bool accepted_ = false;
    std::unique_ptr<Ssh2Layer> successor_;
};
