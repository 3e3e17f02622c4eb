// The SSH backend's entry in the protocol table.
#include "session/backend.h"

BackendStart ssh_start(const BackendStartArgs &) {
    BackendStart out;
    out.error = "SSH connections are not available yet";
    return out;
}
