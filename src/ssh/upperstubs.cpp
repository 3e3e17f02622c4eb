// Placeholders for the layers above the transport, until they are written.
#include "ssh/ssh.h"

std::unique_ptr<Ssh2Layer> ssh2_connection_layer(Ssh2Link &, const SshLayerContext &, std::string_view) {
    return nullptr;
}
