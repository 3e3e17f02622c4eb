// The Winsock layer under Wine against loopback sockets: events arrive as
// window messages through WSAAsyncSelect, as in the program, on a
// message-only window (which needs no display).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/netinternal.h"
#include "net/winnet.h"
#include "nettest_plug.h"

namespace {

constexpr UINT kNetMessage = 0x2405;  // the program's network-event message
// In milliseconds. It is an upper bound only: pump_until returns as soon as its condition holds,
// so a generous value costs a passing test nothing.
constexpr int kWait = 10000;

// The fixture is itself the layer's host. Socket watches the layer asks for become WSAAsyncSelect
// registrations on the fixture's window, and pump_until carries the posted messages back into
// handle_socket_event. Posted notices therefore wait in the queue until a test pumps, which lets
// tests act between a network event and its handling.
class WinNet : public ::testing::Test, public NetHost {
  protected:
    const char *watch(os_socket_t s, bool start) override { return net_async_select(s, hwnd, kNetMessage, start); }
    void event(const char *) override {}
    static void SetUpTestSuite() {
        WSADATA d;
        // Winsock counts startups, so this suite-wide one keeps raw socket calls usable outside
        // the layer's own init and cleanup, such as the closesocket loop in TearDown.
        WSAStartup(MAKEWORD(2, 2), &d);  // for the raw peers the tests control
    }

    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "RavokNetTest";
        // Runs again for each test. The class stays registered after the first, so later calls
        // fail harmlessly and CreateWindowExA finds the earlier registration.
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "RavokNetTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
        ASSERT_NE(hwnd, nullptr);
        // The host is set before net_init and removed after net_cleanup, so a watch request made
        // at any point between them has a live window to register on.
        net_set_host(this);
        net_init();
    }
    void TearDown() override {
        net_cleanup();
        net_set_host(nullptr);
        // Raw peers that raw_close has already closed are gone from this list. Closing a handle
        // twice could hit an unrelated socket that was given the same value.
        for (SOCKET s : raw)
            closesocket(s);
        DestroyWindow(hwnd);
    }

    // The program's loop in small: every network message goes to the layer,
    // then deferred errors are reported.
    bool pump_until(const std::function<bool()> &done, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                // Taken out here instead of dispatched, because the window procedure is
                // DefWindowProcA and would drop it. Winsock puts the socket in wParam, and the
                // event and error code in the two halves of lParam.
                if (m.message == kNetMessage)
                    handle_socket_event(os_socket_t(m.wParam), (unsigned long)m.lParam);
                else
                    DispatchMessageA(&m);
            }
            // Runs on each pass, even when no message came, and before done(), so a condition
            // waiting for a close sees a deferred error in the same pass.
            net_report_pending_errors();
            if (done())
                return true;
            // Measured against the fixed deadline on each pass, so a steady stream of messages
            // cannot stretch the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return done();
            // With no handles to wait for, this sleeps until new input reaches the queue or the
            // time is up. The loop above has to empty the queue first, since messages already seen
            // do not wake it.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left), QS_ALLINPUT);
        }
    }
    // The condition is never true, so this keeps pumping for the whole period.
    void settle(int ms) { pump_until([] { return false; }, ms); }

    // Port 0 lets the system choose a free port, which is read back and returned. The accept
    // callback keeps a reference to server, so server must live as long as the listener can
    // accept. server.sock stays null until a pump handles the accept notice. With unfreeze false,
    // the adopted socket holds back its data until the test unfreezes it.
    int listen_local(RecordingPlug &listener, RecordingPlug &server, bool unfreeze = true) {
        listener.sock = socket_listen(nullptr, 0, &listener.plug, 1);
        EXPECT_EQ(sk_error_text(listener.sock), nullptr);
        listener.on_accept = [&server, unfreeze](os_socket_t h) {
            server.sock = socket_adopt(h, &server.plug);
            if (unfreeze)
                sk_set_frozen(server.sock, 0);
            return 0;
        };
        return socket_local_port(listener.sock);
    }
    void connect_to(int port, RecordingPlug &client) {
        std::string canon;
        SockAddr *a = addr_lookup("127.0.0.1", &canon);
        client.sock = socket_connect(a, port, 0, 1, 1, 0, &client.plug);
        // When the connect fails at once, the address is still ours to free. Otherwise it is left
        // with the layer, and a failure may yet arrive later as a close.
        if (sk_error_text(client.sock))
            addr_free(a);
    }
    SOCKET raw_socket() {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        // Recorded at once, so TearDown closes the socket even when a failed ASSERT leaves the
        // test early.
        raw.push_back(s);
        return s;
    }
    static sockaddr_in loopback(int port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(u_short(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }
    SOCKET raw_connect(int port) {
        SOCKET s = raw_socket();
        sockaddr_in sa = loopback(port);
        // This blocking connect needs no pumping: the system completes the handshake into the
        // listen backlog before the layer accepts.
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        return s;
    }
    void raw_close(SOCKET s, bool reset) {
        if (reset) {
            // Lingering switched on with a zero timeout makes closesocket reset the connection
            // instead of closing it in order.
            linger l{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(&l), sizeof l);
        }
        closesocket(s);
        std::erase(raw, s);
    }
    void accept_raw(RecordingPlug &listener, RecordingPlug &server, SOCKET *peer) {
        int port = listen_local(listener, server);
        *peer = raw_connect(port);
        ASSERT_TRUE(pump_until([&] { return server.sock != nullptr; }, kWait));
    }

    HWND hwnd = nullptr;
    std::vector<SOCKET> raw;
};

TEST_F(WinNet, ConnectsExchangesAndCloses) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server);
    ASSERT_GT(port, 0);
    connect_to(port, client);
    ASSERT_EQ(sk_error_text(client.sock), nullptr);
    // Written before any message is pumped, so the client has not yet handled its connect notice
    // and the bytes must survive until it does.
    sk_write(client.sock, "hello", 5);
    ASSERT_TRUE(pump_until([&] { return server.data == "hello"; }, kWait));
    sk_write(server.sock, "world", 5);
    ASSERT_TRUE(pump_until([&] { return client.data == "world"; }, kWait));
    EXPECT_EQ(client.connects, 1);
    // An accepted socket gets no connect callback; only the side that called connect does.
    EXPECT_EQ(server.connects, 0);
    client.close();
    ASSERT_TRUE(pump_until([&] { return server.closed(); }, kWait));
    EXPECT_EQ(server.close_msg, "");
    EXPECT_EQ(server.close_code, 0);
}

TEST_F(WinNet, LargeWriteDrainsInOrderWithShrinkingBacklog) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server, /*unfreeze=*/false);
    connect_to(port, client);
    ASSERT_TRUE(pump_until([&] { return server.sock != nullptr; }, kWait));
    settle(50);
    // 8 << 20 is 8,388,608 bytes. The frozen server reads nothing, so the system's buffers fill
    // and sk_write returns a backlog above zero.
    const std::string payload = pattern(8 << 20);
    int backlog = sk_write(client.sock, payload.data(), int(payload.size()));
    EXPECT_GT(backlog, 0);
    sk_set_frozen(server.sock, 0);
    ASSERT_TRUE(pump_until([&] { return server.data.size() >= payload.size(); }, 60000));
    EXPECT_TRUE(server.data == payload) << "bytes lost or reordered";
    ASSERT_FALSE(client.sent.empty());
    EXPECT_EQ(client.sent.back(), 0);
    // Each entry is the backlog left after a drain, so a run such as 300, 120, 0 passes, while a
    // repeated or rising value fails.
    for (size_t i = 1; i < client.sent.size(); i++)
        EXPECT_LT(client.sent[i], client.sent[i - 1]);
}

TEST_F(WinNet, FreezingHoldsDataUntilUnfrozen) {
    RecordingPlug listener, server;
    int port = listen_local(listener, server, /*unfreeze=*/false);
    SOCKET peer = raw_connect(port);
    ASSERT_TRUE(pump_until([&] { return server.sock != nullptr; }, kWait));
    ASSERT_EQ(send(peer, "held", 4, 0), 4);
    settle(200);  // the read notice comes and is swallowed
    EXPECT_EQ(server.data, "");
    // Winsock posts no further read notice until a receive call re-arms it, so the swallowed one
    // would not return by itself.
    sk_set_frozen(server.sock, 0);  // the peek brings the notice back
    ASSERT_TRUE(pump_until([&] { return server.data == "held"; }, kWait));
}

TEST_F(WinNet, OrderlyCloseAndResetAreToldApart) {
    {
        RecordingPlug listener, server;
        SOCKET peer;
        accept_raw(listener, server, &peer);
        ASSERT_EQ(send(peer, "bye", 3, 0), 3);
        // Closed straight after sending, so the data and the close may be pending together; the
        // data must still be delivered.
        raw_close(peer, false);
        ASSERT_TRUE(pump_until([&] { return server.closed(); }, kWait));
        EXPECT_EQ(server.data, "bye");
        EXPECT_EQ(server.close_msg, "");
        EXPECT_EQ(server.close_code, 0);
    }
    {
        // A real reset, which Wine posts as a close without an error after
        // which recv returns 0: the layer still tells it as the reset it is.
        RecordingPlug listener, server;
        SOCKET peer;
        accept_raw(listener, server, &peer);
        ASSERT_EQ(send(peer, "last", 4, 0), 4);
        // Waits for the data first, because a reset may discard bytes the receiver has not read
        // yet.
        ASSERT_TRUE(pump_until([&] { return server.data == "last"; }, kWait));
        raw_close(peer, true);
        ASSERT_TRUE(pump_until([&] { return server.closed(); }, kWait));
        EXPECT_EQ(server.closings, 1);
        EXPECT_EQ(server.close_msg, "Network error: Connection reset by peer");
        EXPECT_EQ(server.close_code, 10054);
    }
    {
        // Winsock itself tells of a reset as a close notice carrying the error.
        RecordingPlug listener, server;
        SOCKET peer;
        accept_raw(listener, server, &peer);
        std::vector<NetWatch> w;
        net_watch_list(&w);
        // The peer is a raw socket unknown to the layer, so the watch list holds the listener and
        // the server, in either order.
        os_socket_t h = w[0].listener ? w[1].handle : w[0].handle;
        // The event goes in the low word and the error in the high word: 0x20 and 10054 (0x2746)
        // give 0x27460020. The peer is still open, so the error comes from this value alone.
        EXPECT_EQ(handle_socket_event(h, WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET)), 1);
        EXPECT_EQ(server.closings, 1);
        EXPECT_EQ(server.close_msg, "Network error: Connection reset by peer");
        EXPECT_EQ(server.close_code, 10054);
    }
}

TEST_F(WinNet, RefusedConnectionAndUnknownHost) {
    SOCKET holder = raw_socket();  // bound, not listening: connections are refused
    sockaddr_in sa = loopback(0);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int len = sizeof sa;
    getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &len);
    RecordingPlug client;
    connect_to(ntohs(sa.sin_port), client);
    // The refusal may be reported by the connect call itself or later through a message; both are
    // accepted.
    if (const char *e = sk_error_text(client.sock)) {
        EXPECT_STREQ(e, "Network error: Connection refused");
    } else {
        ASSERT_TRUE(pump_until([&] { return client.closed(); }, kWait));
        EXPECT_EQ(client.close_msg, "Network error: Connection refused");
        EXPECT_EQ(client.close_code, 10061);
    }

    // Filled beforehand so that the check below proves a failed lookup clears it.
    std::string canon = "stale";
    SockAddr *a = addr_lookup("no-such-host.invalid", &canon);
    ASSERT_NE(addr_error(a), nullptr);
    EXPECT_TRUE(std::string(addr_error(a)) == "Host does not exist" ||
                std::string(addr_error(a)) == "Host not found")
        << addr_error(a);
    EXPECT_EQ(canon, "");
    addr_free(a);

    a = addr_lookup("localhost", &canon);
    ASSERT_EQ(addr_error(a), nullptr);
    char text[32];
    addr_text(a, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_TRUE(addr_is_local(a));
    addr_free(a);
}

TEST_F(WinNet, SendErrorsAreDeferredToTheOwner) {
    RecordingPlug listener, server;
    SOCKET peer;
    accept_raw(listener, server, &peer);
    raw_close(peer, /*reset=*/true);
    // A plain sleep, not settle: no message is pumped, so the first write comes before any close
    // notice is handled.
    Sleep(50);
    // Writing into the reset connection: the owner is not called from write.
    for (int i = 0; i < 20 && !server.closed(); i++) {
        sk_write(server.sock, "x", 1);
        EXPECT_FALSE(server.closed());
        net_report_pending_errors();
        if (!server.closed())
            settle(20);
    }
    ASSERT_TRUE(server.closed());
    EXPECT_EQ(server.closings, 1);
    EXPECT_EQ(server.close_code, 10054);
}

TEST_F(WinNet, SocketsAreNotInheritedAndListenersAreExclusive) {
    RecordingPlug listener, server, client;
    int port = listen_local(listener, server);
    connect_to(port, client);
    ASSERT_TRUE(pump_until([&] { return server.sock != nullptr; }, kWait));
    std::vector<NetWatch> w;
    net_watch_list(&w);
    // The listener, the accepted server socket and the client.
    ASSERT_EQ(w.size(), 3u);
    for (const NetWatch &x : w) {
        // Starts with the inherit bit set, so the check passes only if the call really fills in
        // the flags.
        DWORD flags = 0xFFFF;
        ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(x.handle), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << x.handle;
    }
    // Another socket asking to share the address cannot take the port.
    SOCKET thief = raw_socket();
    BOOL on = TRUE;
    // On Windows this option normally lets a second socket bind a port in use, so a plain bind
    // failure would prove less.
    setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char *>(&on), sizeof on);
    sockaddr_in sa = loopback(port);
    EXPECT_EQ(bind(thief, reinterpret_cast<sockaddr *>(&sa), sizeof sa), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);  // what Windows says to a socket shut out by exclusive use
}

TEST_F(WinNet, StaleEventsAndSelectTexts) {
    EXPECT_EQ(handle_socket_event(12345, NET_EV_READ), 1);
    EXPECT_EQ(handle_socket_event(0, NET_EV_CLOSE), 1);
    RecordingPlug listener, server;
    SOCKET peer;
    accept_raw(listener, server, &peer);
    std::vector<NetWatch> w;
    net_watch_list(&w);
    os_socket_t h = w[0].listener ? w[1].handle : w[0].handle;
    EXPECT_EQ(handle_socket_event(h, NET_EV_READ), 1);  // nothing there: nothing happens
    EXPECT_EQ(handle_socket_event(h, NET_EV_OOB), 1);
    EXPECT_FALSE(server.closed());

    EXPECT_STREQ(net_async_select(h, nullptr, kNetMessage, 1),
                 "do_select(): internal error (hwnd==NULL)");
    // Not taken from raw_socket, since it is closed right here and must not be closed again in
    // TearDown. The stale handle makes WSAAsyncSelect itself fail.
    SOCKET bogus = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(bogus);
    EXPECT_STREQ(net_async_select(os_socket_t(bogus), hwnd, kNetMessage, 1),
                 "WSAAsyncSelect(): unknown error");
    EXPECT_EQ(service_port_lookup("telnet"), 23);
}

}  // namespace
