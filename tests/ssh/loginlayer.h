// A stand-in for the authentication layer in the connection tests: one
// "none" or password request, then the product's connection layer takes
// over exactly as it does after a real login.
#pragma once

#include <memory>
#include <string>

#include "ssh/connection2.h"
#include "ssh/ssh.h"
#include "ssh/sshmsg.h"

class TestLogin final : public Ssh2Layer {
  public:
    // An empty password asks for "none".
    TestLogin(Ssh2Link &link, const SshLayerContext &ctx, std::string user, std::string password)
        : link_(link), ctx_(ctx), user_(std::move(user)), password_(std::move(password)) {}

    void start() override {
        PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
        p.string(user_).string("ssh-connection");
        if (password_.empty())
            p.string("none");
        else
            p.string("password").boolean(false).mark(PktMark::Password).string(password_).mark(PktMark::Normal);
        link_.send(std::move(p));
    }
    void handle_packet(const PktIn &pkt) override {
        if (next_) {
            next_->handle_packet(pkt);
        } else if (pkt.type == SSH2_MSG_USERAUTH_SUCCESS) {
            next_ = ssh2_connection_layer(link_, ctx_, user_);
            next_->start();
        } else if (pkt.type == SSH2_MSG_USERAUTH_FAILURE) {
            link_.fatal("the test's login was refused");
        }
    }
    void user_input(std::string_view data) override {
        if (next_)
            next_->user_input(data);
    }
    Ssh2Connection *connection() const { return static_cast<Ssh2Connection *>(next_.get()); }

  private:
    Ssh2Link &link_;
    SshLayerContext ctx_;
    std::string user_, password_;
    std::unique_ptr<Ssh2Layer> next_;
};

// Makers for ssh_start_with that log in this way; *made sees the layer.
inline SshLayerMakers test_login_makers(std::string user, std::string password, TestLogin **made = nullptr) {
    return SshLayerMakers{.ssh2 = [=](Ssh2Link &link, const SshLayerContext &ctx) {
        auto l = std::make_unique<TestLogin>(link, ctx, user, password);
        if (made)
            *made = l.get();
        return l;
    }};
}
