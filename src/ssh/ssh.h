// The layers above the SSH transport, as the backend makes them: the SSH-2
// authentication and then the connection (userauth2.cpp, connection2.cpp),
// the SSH-1 login and session (proto1.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "session/services.h"
#include "ssh/conn1.h"
#include "ssh/sshsession.h"
#include "ssh/transport2.h"

struct SshLayerContext {
    BackendServices &services;
    const Config &cfg;  // the backend's copy, replaced on reconfiguration
    const std::string &host;
    int port;
    // Where the layer that runs the session attaches itself (null in tests
    // that drive layers without a backend).
    SshSessionHost *session_host = nullptr;
};

// After "ssh-userauth" is accepted: authentication, then the connection.
// These are what ssh_start uses.
std::unique_ptr<Ssh2Layer> ssh2_userauth_layer(Ssh2Link &link, const SshLayerContext &ctx);
// Once the server has accepted the user: the connection protocol (channels,
// the session). user is the name that was accepted. Started at once; it then
// gets every packet and everything the user types, and calls
// link.session_started() when the shell or command runs (until then a
// close is an error, not the session's end).
std::unique_ptr<Ssh2Layer> ssh2_connection_layer(Ssh2Link &link, const SshLayerContext &ctx, std::string_view user);
// After the SSH-1 version exchange: the login, then the session.
std::unique_ptr<Ssh1Layer> ssh1_login_layer(Ssh1Link &link, const SshLayerContext &ctx);

// The backend with other layers above the transport (tests drive the
// backend with layers of their own this way).
struct SshLayerMakers {
    std::function<std::unique_ptr<Ssh2Layer>(Ssh2Link &, const SshLayerContext &)> ssh2;
    std::function<std::unique_ptr<Ssh1Layer>(Ssh1Link &, const SshLayerContext &)> ssh1;
};
struct BackendStart;
struct BackendStartArgs;
BackendStart ssh_start_with(const BackendStartArgs &args, SshLayerMakers makers);
