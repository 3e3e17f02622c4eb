// The native socket layer against real loopback sockets, driven by the
// native poll loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "net/netinternal.h"
#include "net/posixloop.h"
#include "net/posixnet.h"
#include "nettest_plug.h"

namespace {

// Runs the native socket layer over real loopback connections, with RecordingPlug objects as
// owners and plain blocking sockets as peers the test controls itself. The fixture serves as the
// layer's host and supplies helpers that listen, connect and accept. Nothing is delivered until a
// test runs the loop, polls or passes in an event by hand, so a test can arrange what is waiting
// first. Plugs are locals of the test body and close their sockets before TearDown cleans up the
// layer.
constexpr int kWait = 10000;

class PosixNet : public ::testing::Test, public NetHost {
  protected:
    // Does nothing with the handle: the tests drive the sockets through the poll loop or by
    // calling handle_socket_event() themselves.
    const char *watch(os_socket_t, bool) override { return nullptr; }
    void event(const char *t) override { events.push_back(t); }
    void SetUp() override {
        net_set_host(this);
        net_init();
    }
    // The host is taken away last of the layer's parts, so that a call made during cleanup still
    // finds this object. The raw descriptors are the test's own and are closed separately.
    void TearDown() override {
        net_cleanup();
        loop_cancel_all();
        net_set_host(nullptr);
        for (int fd : raw_fds)
            ::close(fd);
    }

    // A local-only listener whose accepted connections are adopted into
    // `server`, unfrozen at once unless asked otherwise.
    int listen_local(RecordingPlug &listener, RecordingPlug &server, bool unfreeze = true) {
        // Port 0 lets the system choose a free port, which the return value reports.
        listener.sock = socket_listen(nullptr, 0, &listener.plug, 1);
        EXPECT_EQ(sk_error_text(listener.sock), nullptr);
        // Holds server by reference, so that plug must exist for as long as the listener can
        // accept.
        listener.on_accept = [&server, unfreeze](os_socket_t h) {
            // An adopted socket starts frozen. Left that way, arriving data and a close wait until
            // the test unfreezes it.
            server.sock = socket_adopt(h, &server.plug);
            if (unfreeze)
                sk_set_frozen(server.sock, 0);
            // Zero keeps the connection; any other result would refuse it.
            return 0;
        };
        return socket_local_port(listener.sock);
    }

    Socket *connect_to(const char *host, int port, RecordingPlug &client, int oobinline = 1,
                       int privport = 0) {
        std::string canon;
        SockAddr *a = addr_lookup(host, &canon);
        EXPECT_EQ(addr_error(a), nullptr);
        client.sock = socket_connect(a, port, privport, oobinline, 1, 0, &client.plug);
        // After a failure the address is still the caller's to free; otherwise it stays with the
        // socket. The failed socket is returned as well and has to be closed by its plug.
        if (sk_error_text(client.sock))
            addr_free(a);
        return client.sock;
    }

    // A plain blocking socket connected to 127.0.0.1:port, for a peer the
    // test controls byte by byte.
    int raw_connect(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Completes without the loop running, because the kernel finishes the handshake for a
        // listening socket before anyone accepts.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        raw_fds.push_back(fd);
        return fd;
    }
    // reuse lets the bind succeed over connections of an earlier test still in
    // TIME_WAIT on that port; a listening socket still holds the port.
    int raw_bound(uint32_t addr, int port, bool do_listen, bool reuse = false) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(addr);
        // A port that cannot be bound gives -1 and leaves nothing to clean up.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
            ::close(fd);
            return -1;
        }
        if (do_listen)
            ::listen(fd, 5);
        raw_fds.push_back(fd);
        return fd;
    }
    // Finds the port the system chose for a socket bound to port 0.
    static int bound_port(int fd) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    void raw_close(int fd, bool reset) {
        // Lingering for zero seconds makes close() send a reset instead of an orderly end, and
        // discards unsent data.
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        // Forgotten here, or TearDown would close the number again, perhaps after the system had
        // given it to another descriptor.
        std::erase(raw_fds, fd);
    }
    // Accepts one connection from a raw peer into `server` (unfrozen).
    void accept_raw(RecordingPlug &listener, RecordingPlug &server, int *raw) {
        // The listener accepts nothing until the loop runs, so the raw side can connect first and
        // the wait below then fills in server.sock.
        int port = listen_local(listener, server);
        *raw = raw_connect(port);
        ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
    }

    std::vector<std::string> events;
    std::vector<int> raw_fds;
};

TEST_F(PosixNet, ConnectsToListenerAndExchangesBytes) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server);
    ASSERT_GT(port, 0);
    connect_to("127.0.0.1", port, client);
    ASSERT_EQ(sk_error_text(client.sock), nullptr);
    sk_write(client.sock, "hello", 5);  // queued until the connect completes
    ASSERT_TRUE(loop_run_until([&] { return server.data == "hello"; }, kWait));
    // One connection must lead to one accept call, however often the loop went round.
    ASSERT_EQ(listener.accepted.size(), 1u);
    sk_write(server.sock, "world", 5);
    ASSERT_TRUE(loop_run_until([&] { return client.data == "world"; }, kWait));
    EXPECT_GT(socket_local_port(client.sock), 0);
    EXPECT_EQ(client.closings + server.closings, 0);
    // The owner heard once that its connection was made; accepted ones are made.
    EXPECT_EQ(client.connects, 1);
    EXPECT_EQ(server.connects, 0);
    // Owner data is the owner's.
    int tag;
    sk_set_owner_data(client.sock, &tag);
    EXPECT_EQ(sk_get_owner_data(client.sock), &tag);
    client.close();
    ASSERT_TRUE(loop_run_until([&] { return server.closed(); }, kWait));
    // An empty message with code 0 is how an orderly end is reported.
    EXPECT_EQ(server.close_msg, "");
    EXPECT_EQ(server.close_code, 0);
    listener.close();
}

TEST_F(PosixNet, LargeWriteDrainsInOrderWithShrinkingBacklog) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server, /*unfreeze=*/false);
    connect_to("127.0.0.1", port, client);
    ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
    // Let the connect complete so the write goes straight to the kernel.
    loop_run_until([] { return false; }, 50);
    // 16 MiB, meant to be more than the kernel takes on a loopback connection while nobody reads.
    const std::string payload = pattern(16 << 20);
    // The receiver is frozen, so the kernel buffers fill and the rest queues.
    int backlog = sk_write(client.sock, payload.data(), int(payload.size()));
    EXPECT_GT(backlog, 0);
    // Less than the whole, so part of the data did go straight to the kernel.
    EXPECT_LT(backlog, int(payload.size()));
    sk_set_frozen(server.sock, 0);
    // A longer limit than elsewhere, for the amount of data.
    ASSERT_TRUE(loop_run_until([&] { return server.data.size() >= payload.size(); }, 60000));
    EXPECT_TRUE(server.data == payload) << "bytes lost or reordered";
    ASSERT_FALSE(client.sent.empty());
    // Each report must be smaller than the one before and the last one zero, so an owner that
    // waits for the backlog to drain is told when it has.
    EXPECT_EQ(client.sent.back(), 0);
    for (size_t i = 1; i < client.sent.size(); i++)
        EXPECT_LT(client.sent[i], client.sent[i - 1]);
    // The first report comes after some of the queue was sent, so it is already below what the
    // write returned.
    EXPECT_LT(client.sent.front(), backlog);
}

TEST_F(PosixNet, FreezingHoldsDataAndTheCloseUntilUnfrozen) {
    RecordingPlug listener, server;
    int raw;
    accept_raw(listener, server, &raw);
    const std::string payload = pattern(300000);
    // Freeze after the first block: nothing more may arrive while frozen.
    server.on_receive = [&](int, const char *, int) {
        // Called from inside the delivery itself: the freeze has to take effect before the next
        // block is read.
        sk_set_frozen(server.sock, 1);
        return 1;
    };
    // A thread of its own, because this socket blocks: with the receiver frozen, a send of 300000
    // bytes from the test's thread could wait for a loop that no longer runs.
    std::thread writer([&] {
        size_t off = 0;
        while (off < payload.size()) {
            ssize_t n = ::send(raw, payload.data() + off, payload.size() - off, 0);
            if (n <= 0)
                break;
            off += size_t(n);
        }
        ::shutdown(raw, SHUT_WR);
    });
    ASSERT_TRUE(loop_run_until([&] { return server.blocks.size() == 1; }, kWait));
    // The condition is never true, so this simply lets the loop run for a while and gives unwanted
    // blocks the chance to arrive.
    loop_run_until([] { return false; }, 300);
    EXPECT_EQ(server.blocks.size(), 1u);
    EXPECT_FALSE(server.closed());
    // Taken off before unfreezing, or the next block would freeze the socket again.
    server.on_receive = nullptr;
    // The writer can finish only once reading resumes.
    sk_set_frozen(server.sock, 0);
    // The close is the last thing to arrive, so once it is reported all data must have been
    // delivered.
    ASSERT_TRUE(loop_run_until([&] { return server.closed(); }, kWait));
    writer.join();
    EXPECT_TRUE(server.data == payload);
    EXPECT_EQ(server.close_msg, "");
    EXPECT_EQ(server.close_code, 0);
}

TEST_F(PosixNet, FrozenSocketHoldsAPeerCloseToo) {
    RecordingPlug listener, server;
    int port = listen_local(listener, server, /*unfreeze=*/false);
    int raw = raw_connect(port);
    ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
    ASSERT_EQ(::send(raw, "tail", 4, 0), 4);
    // Data and close are now both waiting in the kernel behind the frozen socket.
    raw_close(raw, false);
    loop_run_until([] { return false; }, 200);
    EXPECT_EQ(server.data, "");
    EXPECT_FALSE(server.closed());
    sk_set_frozen(server.sock, 0);
    ASSERT_TRUE(loop_run_until([&] { return server.closed(); }, kWait));
    // The waiting data has to come out before the close, not be lost to it.
    EXPECT_EQ(server.data, "tail");
    EXPECT_EQ(server.close_msg, "");
}

TEST_F(PosixNet, OrderlyCloseAndResetAreToldApart) {
    // The codes are Winsock error numbers, which the layer reports on this platform too.
    struct Case {
        bool reset;
        const char *msg;
        int code;
    } cases[] = {
        {false, "", 0},
        {true, "Network error: Connection reset by peer", 10054},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "orderly");
        RecordingPlug listener, server;
        int raw;
        accept_raw(listener, server, &raw);
        // Sent in the orderly case alone: a reset may throw away data that has not been read, so
        // nothing could be expected of it there.
        if (!c.reset) {
            ASSERT_EQ(::send(raw, "bye", 3, 0), 3);
        }
        raw_close(raw, c.reset);
        ASSERT_TRUE(loop_run_until([&] { return server.closed(); }, kWait));
        // One end of a connection gives one closing call, not one for each event that notices it.
        EXPECT_EQ(server.closings, 1);
        EXPECT_EQ(server.close_msg, c.msg);
        EXPECT_EQ(server.close_code, c.code);
        if (!c.reset) {
            EXPECT_EQ(server.data, "bye");
        }
        listener.close();
    }
}

TEST_F(PosixNet, RefusedConnectionAndUnknownHostGiveTheirTexts) {
    // A bound port with no listener refuses connections.
    int fd = raw_bound(INADDR_LOOPBACK, 0, false);
    ASSERT_GE(fd, 0);
    RecordingPlug client;
    connect_to("127.0.0.1", bound_port(fd), client);
    // A loopback refusal may be known when the connect call returns or only when the loop runs.
    // Either way the text must be the same; the code is seen only in the second case.
    if (const char *e = sk_error_text(client.sock)) {
        EXPECT_STREQ(e, "Network error: Connection refused");
        client.close();
    } else {
        ASSERT_TRUE(loop_run_until([&] { return client.closed(); }, kWait));
        EXPECT_EQ(client.close_msg, "Network error: Connection refused");
        EXPECT_EQ(client.close_code, 10061);
    }

    // Filled beforehand, to show that a failed lookup empties the name instead of leaving the old
    // one.
    std::string canon = "stale";
    SockAddr *a = addr_lookup("no-such-host.invalid", &canon);
    ASSERT_NE(addr_error(a), nullptr);
    // Which of the two texts comes depends on how the resolver answers.
    EXPECT_TRUE(std::string(addr_error(a)) == "Host does not exist" ||
                std::string(addr_error(a)) == "Host not found")
        << addr_error(a);
    EXPECT_EQ(canon, "");
    // A failed lookup still gives an object, with all address bits set, and it has to be freed
    // like any other.
    EXPECT_EQ(a->address, 0xFFFFFFFFu);
    addr_free(a);
}

TEST_F(PosixNet, LookupOfNumbersAndNames) {
    std::string canon;
    SockAddr *a = addr_lookup("10.0.0.1", &canon);
    EXPECT_EQ(addr_error(a), nullptr);
    EXPECT_EQ(canon, "10.0.0.1");
    EXPECT_EQ(addr_type(a), ADDRTYPE_V4);
    unsigned char b[4];
    addr_copy_bytes(a, b);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 1);
    EXPECT_FALSE(addr_is_local(a));
    addr_free(a);

    a = addr_lookup("localhost", &canon);
    ASSERT_EQ(addr_error(a), nullptr);
    char text[32];
    addr_text(a, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_TRUE(addr_is_local(a));
    addr_free(a);

    EXPECT_EQ(service_port_lookup("telnet"), 23);
    // Zero stands for a service that was not found.
    EXPECT_EQ(service_port_lookup("no-such-service"), 0);
}

// From here on setsockopt(SOL_SOCKET, SO_REUSEADDR), the option every
// listener sets, fails with EACCES in this process, as on a system that
// refuses it; false when no seccomp filter could be installed.
bool refuse_listener_option() {
#if defined(__x86_64__)
    // Four tests in a row, on the architecture, the call number, the option level and the option
    // name. Each loads one word; a match jumps over the ALLOW that follows, a mismatch runs into
    // it. Only a call that passes all four reaches the final EACCES. The architecture comes first
    // because call numbers mean something else on another one.
    sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_REUSEADDR, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    };
    sock_fprog fp{static_cast<unsigned short>(std::size(prog)), prog};
    // A process without privileges may install a filter only after giving up the chance to gain
    // new ones.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fp) == 0;
#else
    return false;
#endif
}

// A listener whose option cannot be set is not had: the listen call gives the
// error. The filter is for good, so a child process tries it.
TEST_F(PosixNet, ListenerWhoseOptionCannotBeSetFails) {
    // The child's result comes back as text through this pipe, since test failures recorded in the
    // child would not reach the parent.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);
        // Exit status 2 tells the parent to skip the test; it is kept apart from a normal end with
        // status 0.
        if (!refuse_listener_option())
            _exit(2);
        RecordingPlug listener;
        Socket *s = socket_listen(nullptr, 0, &listener.plug, 1);
        const char *err = sk_error_text(s);
        std::string report = err ? err : "(no error)";
        // Adds to the report if the failed listener still has a port, so that one comparison in
        // the parent checks both things.
        report += socket_local_port(s) == -1 ? "" : " but bound";
        (void)!write(out[1], report.data(), report.size());
        // Leaves at once, without running destructors or the test program's exit handlers in the
        // forked copy.
        _exit(0);
    }
    // The parent has to give up its own write end, or the read below would never see the end of
    // the pipe.
    close(out[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    // Collected after the pipe is drained, so the child cannot be stuck writing while the parent
    // waits for it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no seccomp filter could be installed here";
    EXPECT_EQ(report, "Network error: Permission denied");
}

TEST_F(PosixNet, ListenerAddressesAndLocalOnly) {
    struct Case {
        const char *src;
        int local_only;
        const char *bound;
    } cases[] = {
        {nullptr, 1, "127.0.0.1"},
        {nullptr, 0, "0.0.0.0"},
        {"127.0.0.5", 0, "127.0.0.5"},  // a loopback address makes it local-only
        {"0.0.0.0", 1, "0.0.0.0"},      // all interfaces, whatever was asked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bound);
        RecordingPlug listener, server;
        listener.sock = socket_listen(c.src, 0, &listener.plug, c.local_only);
        ASSERT_EQ(sk_error_text(listener.sock), nullptr);
        std::vector<NetWatch> w;
        net_watch_list(&w);
        // The listener is the one socket open at this point, because each pass closes both of its
        // sockets at the end.
        ASSERT_EQ(w.size(), 1u);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // Asks the kernel for the address actually bound, not the layer's own record of it.
        getsockname(int(w[0].handle), reinterpret_cast<sockaddr *>(&sa), &len);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        EXPECT_STREQ(text, c.bound);
        // Every listener takes connections from 127.0.0.1.
        listener.on_accept = [&](os_socket_t h) {
            server.sock = socket_adopt(h, &server.plug);
            return 0;
        };
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        raw_fds.push_back(fd);
        sa.sin_port = htons(uint16_t(socket_local_port(listener.sock)));
        if (sa.sin_addr.s_addr == 0)
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
        server.close();
        listener.close();
    }
    // Whatever the listener, an address counts as local by its first byte or
    // by being one of the machine's own.
    SockAddr *a = addr_unresolved("x");
    a->family = NET_AF_INET;
    a->address = 0x7F050607;
    EXPECT_TRUE(addr_is_local(a));
    a->address = 0xC0000201;  // 192.0.2.1, documentation only
    EXPECT_FALSE(addr_is_local(a));
    addr_free(a);
}

TEST_F(PosixNet, RefusingAnAcceptedConnectionClosesIt) {
    RecordingPlug listener, server;
    listener.sock = socket_listen(nullptr, 0, &listener.plug, 1);
    // A nonzero result refuses the connection, and the handle is then the layer's to close.
    listener.on_accept = [](os_socket_t) { return 1; };
    int raw = raw_connect(socket_local_port(listener.sock));
    ASSERT_TRUE(loop_run_until([&] { return !listener.accepted.empty(); }, kWait));
    char c;
    EXPECT_EQ(::recv(raw, &c, 1, 0), 0);  // the layer closed its end
    listener.close();
}

TEST_F(PosixNet, SocketsAreNotInherited) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server);
    connect_to("127.0.0.1", port, client);
    ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
    std::vector<NetWatch> w;
    net_watch_list(&w);
    // The listener, the client and the adopted connection: each way of making a socket is covered.
    ASSERT_EQ(w.size(), 3u);
    // With close-on-exec set, a program started from this process does not get the descriptor.
    for (const NetWatch &x : w)
        EXPECT_TRUE(fcntl(int(x.handle), F_GETFD) & FD_CLOEXEC) << x.handle;
}

TEST_F(PosixNet, DrainStopsWhenTheOwnerClosesOrEndsTheSession) {
    // Two ways for an owner to stop in the middle of a read: closing its socket, or returning 0 to
    // end the session.
    for (bool end_session : {false, true}) {
        SCOPED_TRACE(end_session ? "result 0" : "closed inside on_receive");
        RecordingPlug listener, server;
        int port = listen_local(listener, server, /*unfreeze=*/false);
        int raw = raw_connect(port);
        ASSERT_TRUE(loop_run_until([&] { return server.sock != nullptr; }, kWait));
        // Several receive blocks and the close are all waiting at once, so
        // they are read by one close notification.
        const std::string payload = pattern(100000);
        // The send blocks until the kernel has taken everything, so all 100000 bytes are on their
        // way before the close.
        ASSERT_EQ(::send(raw, payload.data(), payload.size(), 0), ssize_t(payload.size()));
        raw_close(raw, false);
        // Gives the data and the close time to arrive before reading is allowed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.on_receive = [&](int, const char *, int) {
            if (end_session)
                return 0;
            server.close();  // as a failed proxy negotiation does
            server.sock = nullptr;
            return 1;
        };
        sk_set_frozen(server.sock, 0);
        bool over = false;
        // Polls directly, because the loop helper does not show the flag for an ended session. Up
        // to 20 polls, stopping as soon as a block has arrived.
        for (int i = 0; i < 20 && server.blocks.empty(); i++)
            net_poll(500, &over);
        // A single block although more is waiting: after the callback the drain must not go on, in
        // one case with a socket that has already been closed.
        EXPECT_EQ(server.blocks.size(), 1u);
        EXPECT_EQ(over, end_session);
        // The owner ended things itself, so it is not told of a closing as well.
        EXPECT_FALSE(server.closed());
        // Needed where the session was ended by the result, as the socket is still open then;
        // after the other case it does nothing.
        server.close();
        listener.close();
    }
}

TEST_F(PosixNet, StaleAndRepeatedEventsAreHarmless) {
    RecordingPlug listener, server;
    int raw;
    accept_raw(listener, server, &raw);
    os_socket_t h = 0;
    std::vector<NetWatch> w;
    net_watch_list(&w);
    // The list holds the listener and one connection; this picks out the connection.
    for (const NetWatch &x : w)
        if (!x.listener)
            h = x.handle;
    // Nothing to read, nothing queued, nothing to accept: all do nothing.
    for (int ev : {int(NET_EV_READ), int(NET_EV_WRITE), int(NET_EV_OOB), int(NET_EV_CONNECT), 64})
        EXPECT_EQ(handle_socket_event(h, ev), 1) << ev;
    EXPECT_EQ(handle_socket_event(w[0].listener ? w[0].handle : w[1].handle, NET_EV_ACCEPT), 1);
    EXPECT_TRUE(listener.accepted.size() == 1);
    // Queued events delivered in order: a read, then the close.
    ASSERT_EQ(::send(raw, "ab", 2, 0), 2);
    raw_close(raw, false);
    // Lets both the data and the close arrive, since the events below are passed in by hand and do
    // not wait for anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handle_socket_event(h, NET_EV_READ), 1);
    EXPECT_EQ(server.data, "ab");
    EXPECT_EQ(handle_socket_event(h, NET_EV_CLOSE), 1);
    EXPECT_EQ(server.closings, 1);
    // The socket is gone now; later events for its handle are ignored.
    EXPECT_EQ(server.sock, nullptr);
    // The last value carries an error code in its upper 16 bits above the event. Even that must
    // not bring about a second closing.
    for (int ev : {int(NET_EV_READ), int(NET_EV_CLOSE), int(NET_EV_READ) | (10054 << 16)})
        EXPECT_EQ(handle_socket_event(h, ev), 1);
    EXPECT_EQ(server.closings, 1);
}

TEST_F(PosixNet, SendErrorsAreDeferredToTheOwner) {
    RecordingPlug listener, server;
    int raw;
    accept_raw(listener, server, &raw);
    raw_close(raw, /*reset=*/true);
    // The reset has to have arrived by now, or the write below would succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The send fails inside write; the owner hears of it only afterwards.
    sk_write(server.sock, "x", 1);
    // An owner that could be closed from inside its own write would come back to a socket that is
    // gone.
    EXPECT_FALSE(server.closed());
    net_report_pending_errors();
    EXPECT_EQ(server.closings, 1);
    EXPECT_EQ(server.close_msg, "Network error: Connection reset by peer");
    EXPECT_EQ(server.close_code, 10054);
    // The pending error was used up by the first call, so a repeat reports nothing.
    net_report_pending_errors();
    EXPECT_EQ(server.closings, 1);
}

TEST_F(PosixNet, UrgentDataBothWays) {
    for (int inline_oob : {1, 0}) {
        SCOPED_TRACE(inline_oob ? "in line" : "out of line");
        RecordingPlug client;
        // A raw listener, so that the peer end stays in the test's hands and can send urgent data
        // itself.
        int raw_l = raw_bound(INADDR_LOOPBACK, 0, true);
        connect_to("127.0.0.1", bound_port(raw_l), client, inline_oob);
        // Does not hang although the loop has not run: the kernel completes the loopback
        // connection by itself.
        int peer = ::accept(raw_l, nullptr, nullptr);
        raw_fds.push_back(peer);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
        // Sends one byte as TCP urgent data, behind the three ordinary ones.
        ASSERT_EQ(::send(peer, "!", 1, MSG_OOB), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(loop_run_until([&] { return client.data.size() == 4; }, kWait));
        if (inline_oob) {
            // Data before the mark is flagged so, the mark itself is not.
            ASSERT_EQ(client.blocks.size(), 2u);
            EXPECT_EQ(client.blocks[0], "abc");
            EXPECT_EQ(client.urgency[0], 1);
            EXPECT_EQ(client.blocks[1], "!");
            EXPECT_EQ(client.urgency[1], 0);
        } else {
            // Out of line the urgent byte travels apart from the stream and may be delivered
            // before or after "abc", so it is looked for. Its urgency is 2.
            auto it = std::find(client.blocks.begin(), client.blocks.end(), "!");
            ASSERT_NE(it, client.blocks.end());
            EXPECT_EQ(client.urgency[size_t(it - client.blocks.begin())], 2);
        }
        // Urgent output discards what was queued but not yet sent.
        loop_run_until([] { return false; }, 50);
        // The result is the backlog: zero, as nothing is left waiting.
        EXPECT_EQ(sk_write_urgent(client.sock, "U", 1), 0);
        char c = 0;
        // Asks without blocking, up to 100 times with 10 ms between, because the urgent byte may
        // take a moment to arrive.
        for (int i = 0; i < 100 && ::recv(peer, &c, 1, MSG_OOB | MSG_DONTWAIT) != 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(c, 'U');
        client.close();
    }
}

TEST_F(PosixNet, PrivilegedPortStepsDownPastPortsInUse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: binding ports below 1024";
    // Held as listeners, which no later bind can share. A port that cannot be
    // held is in use already (the Rlogin tests leave theirs in TIME_WAIT), and
    // the client's bind, which does not ask to reuse addresses, fails there too.
    raw_bound(INADDR_ANY, 1023, true, true);
    raw_bound(INADDR_ANY, 1022, true, true);
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server);
    // The last argument asks for a local port below 1024, the kind that needs root to bind.
    connect_to("127.0.0.1", port, client, 0, /*privport=*/1);
    ASSERT_EQ(sk_error_text(client.sock), nullptr);
    int local = socket_local_port(client.sock);
    // 1023 and 1022 are taken, so a search from the top can find 1021 at best.
    EXPECT_LE(local, 1021);
    EXPECT_GE(local, 1);
}

TEST_F(PosixNet, ErrnoMapsToTheSameTexts) {
    struct Case {
        int err;
        const char *text;
    } cases[] = {
        {ECONNREFUSED, "Network error: Connection refused"},
        {ECONNRESET, "Network error: Connection reset by peer"},
        {EADDRINUSE, "Network error: Address already in use"},
        {ETIMEDOUT, "Network error: Connection timed out"},
        {EHOSTUNREACH, "Network error: No route to host"},
        {EAGAIN, "Network error: Resource temporarily unavailable"},
        {ENOENT, "Unknown network error"},
    };
    // Goes through both steps, from errno to the layer's code and from that to the text. ENOENT is
    // no network error and gets the general text.
    for (const Case &c : cases)
        EXPECT_STREQ(socket_error_message(posix_error_code(c.err)), c.text) << c.err;
}

TEST(PosixLoop, TimersRunOnceInDeadlineOrderAndCanBeCancelled) {
    // Timers left by another test would run in the loop below and upset the last checks, which
    // need an empty loop.
    loop_cancel_all();
    std::vector<int> order;
    struct Ctx {
        std::vector<int> *order;
        int id;
    } a{&order, 1}, b{&order, 2}, c{&order, 3};
    auto cb = [](void *p) {
        auto *x = static_cast<Ctx *>(p);
        x->order->push_back(x->id);
    };
    loop_schedule(60, cb, &a);
    loop_timer_t tb = loop_schedule(10, cb, &b);
    loop_schedule(30, cb, &c);
    // Due between the other two that run first and given the same context as the first. If
    // cancelling failed, a second 2 would appear in the order.
    loop_timer_t cancelled = loop_schedule(20, cb, &b);
    EXPECT_TRUE(loop_cancel(cancelled));
    // A timer can be cancelled once; the second try says there was nothing to cancel.
    EXPECT_FALSE(loop_cancel(cancelled));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop_run_until([&] { return order.size() == 3; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    // Scheduled as 60, 10 and 30 for the ids 1, 2 and 3, they run by deadline: 2, 3, 1.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    // A timer that has run is gone and cannot be cancelled either.
    EXPECT_FALSE(loop_cancel(tb));
    // Nothing at all to wait for: returns at once.
    EXPECT_EQ(net_poll(-1), 0);
    // A condition that stays false ends with the time limit and a false result, even with nothing
    // to wait for.
    EXPECT_FALSE(loop_run_until([] { return false; }, 20));
}

}  // namespace
