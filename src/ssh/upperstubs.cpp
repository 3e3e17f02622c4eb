// Placeholders for the layers above the transport, until they are written.
#include "ssh/ssh.h"

std::unique_ptr<Ssh1Layer> ssh1_login_layer(Ssh1Link &, const SshLayerContext &) { return nullptr; }
