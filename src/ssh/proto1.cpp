// The protocol-1 routine above the packet layer: the login until the user is
// in, then the session.
#include "ssh/proto1.h"

#include "ssh/login1.h"
#include "ssh/session1.h"

namespace {

// Joins the login and the session of one connection behind a single layer. Packets go to the login
// until it has finished, while calls from the user's side go straight to the session, which
// decides by its own state what to do with them.
class Ssh1Protocol final : public Ssh1Layer {
  public:
    Ssh1Protocol(Ssh1Link &link, const SshLayerContext &ctx, std::unique_ptr<AgentTransport> agent)
        : agent_(std::move(agent)), session_(link, ctx, *agent_),
          login_(link, ctx, *agent_, [this] { session_.start(); }) {}

    // Nothing to send here: in protocol 1 the server speaks first, with its public key packet.
    void start() override {}
    void handle_packet(const PktIn &pkt) override {
        if (login_.finished())
            session_.handle_packet(pkt);
        else
            login_.handle_packet(pkt);
    }
    // Input that arrives before the session runs is dropped there, but a new size or an
    // end-of-file request is remembered.
    void user_input(std::string_view data) override { session_.user_input(data); }
    void resize(int columns, int rows) override { session_.resize(columns, rows); }
    void special(SpecialCode code) override { session_.special(code); }
    const SpecialEntry *specials() override { return session_.specials(); }
    bool local_mode(LocalMode mode) const override { return session_.local_mode(mode); }
    void unblock(size_t backlog) override { session_.unblock(backlog); }
    int exit_code() const override { return session_.exit_code(); }
    void socket_backlog(size_t bytes) override { session_.socket_backlog(bytes); }

  private:
    // Must be declared before the other two, which are given references to it: members are built
    // in this order and destroyed in reverse.
    std::unique_ptr<AgentTransport> agent_;
    Ssh1Session session_;
    Ssh1Login login_;
};

}  // namespace

std::unique_ptr<Ssh1Layer> ssh1_protocol_layer(Ssh1Link &link, const SshLayerContext &ctx,
                                               std::unique_ptr<AgentTransport> agent) {
    return std::make_unique<Ssh1Protocol>(link, ctx, std::move(agent));
}

std::unique_ptr<Ssh1Layer> ssh1_login_layer(Ssh1Link &link, const SshLayerContext &ctx) {
    return ssh1_protocol_layer(link, ctx, agent_platform_transport());
}
