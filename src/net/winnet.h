// What the window program needs from the Winsock layer beyond network.h.
#pragma once

#include <windows.h>

#include "net/network.h"

// The Winsock part of do_select: asks Winsock to post `message` to `hwnd`
// for every read, write, urgent, accept, connect and close event of the
// socket (startup != 0), or stops that. Null on success, else the text for
// the socket's owner. The window procedure hands each such message to
// handle_socket_event(wParam, lParam).
const char *net_async_select(os_socket_t sock, HWND hwnd, unsigned int message, int startup);
