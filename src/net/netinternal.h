// What the portable socket layer (netcommon.cpp) shares with the two
// platform files: the address record, Winsock-numbered error codes, the
// operating-system primitives each platform provides, and the view of the
// registry that the native poll loop needs.
#pragma once

#include <cstdint>
#include <vector>

#include "net/network.h"

// Error codes are Winsock's numbers on every platform, so one table of
// texts serves both; the native primitives translate errno into them.
enum : int {
    NETERR_INVAL = 10022,
    NETERR_WOULDBLOCK = 10035,
    NETERR_INPROGRESS = 10036,
    NETERR_ADDRINUSE = 10048,
    NETERR_NETDOWN = 10050,
    NETERR_CONNABORTED = 10053,
    NETERR_CONNRESET = 10054,
    NETERR_CONNREFUSED = 10061,
    NETERR_HOST_NOT_FOUND = 11001,
    NETERR_TRY_AGAIN = 11002,
};

inline constexpr int NET_AF_UNSPEC = 0;
inline constexpr int NET_AF_INET = 2;
inline constexpr os_socket_t NET_INVALID_SOCKET = ~os_socket_t(0);
// One read takes up to this much. Under Wine every read is a round trip
// through the wine server and a window message, costing far more than the
// bytes: 64 KB reads take a third of the calls 20 KB reads did, and stay
// below the size where each buffer would be mapped afresh.
inline constexpr int NET_RECV_BUFFER = 65536;

struct SockAddr {
    const char *error = nullptr;
    int family = NET_AF_UNSPEC;
    uint32_t address = 0;  // host byte order
    char hostname[512] = {};
};

// Strict dotted quad ("a.b.c.d", each 0-255) into host byte order.
bool net_parse_dotted(const char *text, uint32_t *address);
SockAddr *net_new_addr();

// The registry's life, driven by each platform's net_init / net_cleanup.
void net_registry_start();
// Closes the OS handle of every registered socket and forgets them all.
void net_registry_close_all();

// Operating-system primitives. Every failing call returns a Winsock code
// (or stores it in *err); net_plat_last_error gives the code of the most
// recent failure for callers that had no place to receive it.
enum NetOption { NETOPT_OOBINLINE, NETOPT_NODELAY, NETOPT_KEEPALIVE, NETOPT_LISTENER };
enum { NETRECV_OOB = 1, NETRECV_PEEK = 2 };

// A TCP stream socket, non-blocking and not inherited by child processes.
os_socket_t net_plat_socket(int *err);
int net_plat_set_option(os_socket_t s, NetOption opt);
int net_plat_bind(os_socket_t s, uint32_t address, int port);
// 0 when connected at once; NETERR_WOULDBLOCK while the connect goes on.
int net_plat_connect(os_socket_t s, uint32_t address, int port);
int net_plat_listen(os_socket_t s);
// Bytes sent or received, or -1 with *err set.
int net_plat_send(os_socket_t s, const char *data, int len, bool oob, int *err);
int net_plat_recv(os_socket_t s, char *buf, int len, int flags, int *err);
// After a read that saw the end of the stream: the reset or abort code when
// the peer did not close in order after all, else 0. Wine reports a reset
// as an orderly close (a notice without an error, then end-of-file); only a
// send shows the truth.
int net_plat_close_error(os_socket_t s);
// True unless urgent data lies ahead of the read position.
bool net_plat_at_mark(os_socket_t s);
os_socket_t net_plat_accept(os_socket_t s, uint32_t *peer, int *err);
void net_plat_close(os_socket_t s);
int net_plat_local_port(os_socket_t s);
int net_plat_last_error();
// The machine's interface addresses (host byte order); false when they
// cannot be listed.
bool net_plat_interfaces(std::vector<uint32_t> *out);

// The registry as the native poll loop sees it: what to wait for on each
// socket, derived from its state.
struct NetWatch {
    os_socket_t handle;
    uint64_t serial;     // tells a socket from a later one with the same handle
    bool listener;       // wait for connections
    bool connecting;     // a connect is in progress: wait for writability
    bool read;           // not frozen: wait for data and end of stream
    bool urgent;         // urgent data arrives out of line
    bool write;          // output is queued
    bool parked;         // frozen and already told data is waiting: leave it alone
};
void net_watch_list(std::vector<NetWatch> *out);
bool net_socket_alive(os_socket_t handle, uint64_t serial);
