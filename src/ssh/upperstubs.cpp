// Placeholders for the layers above the transport, until they are written.
#include "ssh/ssh.h"

std::unique_ptr<Ssh2Layer> ssh2_connection_layer(Ssh2Link &, const SshLayerContext &, std::string_view) {
    return nullptr;
}
std::unique_ptr<Ssh1Layer> ssh1_login_layer(Ssh1Link &, const SshLayerContext &) { return nullptr; }
