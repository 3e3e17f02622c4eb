// Placeholders for the layers above the transport, until they are written.
#include "ssh/ssh.h"

std::unique_ptr<Ssh2Layer> ssh2_userauth_layer(Ssh2Link &, const SshLayerContext &) { return nullptr; }
