// The SSH-2 connection layer against a scripted, already authenticated
// server: the session's set-up, the windows both ways, EOF and close, exit
// status and signal, the specials, the server's own requests and opens,
// and the errors.
#include "connection_fixture.h"

#include <cstring>

#include "config/settings.h"
#include "ssh/sessionreq.h"
#include "ssh/commandmenu.h"

namespace {

// ---- set-up ----

TEST_F(ConnectionTest, SetUpOpensTheSessionAsksForAPtyAndStartsTheShell) {
    // Everything the pty request carries has to be in cfg before make(). The type and the 100 by
    // 30 size set here are read back from that request further down.
    str_to_field(cfg.TerminalType, "xterm-256color");
    cfg.TermWidth = 100;
    cfg.TermHeight = 30;
    make();
    std::vector<SentPacket> s = take();
    // The channel open goes out alone. Nothing may be requested on the channel until the server
    // has confirmed it and given its own number for it, which is why the later requests are
    // addressed to THEIRS and not to OURS.
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_OPEN});
    WireReader open(s[0].payload);
    EXPECT_EQ(open.string(), "session");
    EXPECT_EQ(open.u32(), OURS);
    EXPECT_EQ(open.u32(), Ssh2Connection::LOCAL_WINDOW);
    EXPECT_EQ(open.u32(), 32768u);
    EXPECT_TRUE(open.at_end());
    EXPECT_FALSE(conn->ready());

    confirm();
    EXPECT_TRUE(has_event("Opened channel for session"));
    EXPECT_EQ(svc.specials_changes, 1);
    s = take();
    ASSERT_EQ(s.size(), 1u);
    // The four numbers after the terminal type are columns, rows and the size in pixels. The pixel
    // size is sent as 0 by 0, so only the character size counts.
    SentRequest pty = as_request(s[0]);
    EXPECT_EQ(pty.channel, THEIRS);
    EXPECT_EQ(pty.type, "pty-req");
    EXPECT_TRUE(pty.want_reply);
    WireReader r(pty.rest);
    EXPECT_EQ(r.string(), "xterm-256color");
    EXPECT_EQ(r.u32(), 100u);
    EXPECT_EQ(r.u32(), 30u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    // The length 11 must be given because the literal is full of NUL bytes and would otherwise end
    // at the first one. It holds code 128 with 0x00009600 (38400), code 129 with the same speed,
    // and a closing 0.
    EXPECT_EQ(r.string(), std::string("\x80\0\0\x96\0\x81\0\0\x96\0\0", 11));
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(conn->state(), Ssh2Connection::State::PtyRequested);

    reply(true);
    EXPECT_TRUE(has_event("Allocated pty (ospeed 38400bps, ispeed 38400bps)"));
    s = take();
    ASSERT_EQ(s.size(), 1u);
    SentRequest shell = as_request(s[0]);
    EXPECT_EQ(shell.type, "shell");
    EXPECT_TRUE(shell.want_reply);
    EXPECT_TRUE(shell.rest.empty());
    // Having sent the shell request is not enough: the session counts as started only when the
    // server has agreed to it, so started must still be false here.
    EXPECT_FALSE(link.started);

    reply(true);
    EXPECT_TRUE(has_event("Started a shell/command"));
    EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
    EXPECT_TRUE(link.started);
    EXPECT_TRUE(conn->ready());
    // With a pty the server's side echoes and edits, so both local modes are off. Were they on as
    // well, typed characters would show up twice.
    EXPECT_FALSE(conn->local_mode(LocalMode::Echo));
    EXPECT_FALSE(conn->local_mode(LocalMode::Edit));
    EXPECT_EQ(svc.mode_changes, 1);  // the line discipline asks again
    EXPECT_TRUE(link.fatals.empty());
}

// OpenSSH sends a global request (and may send DEBUG and IGNORE) before it
// confirms the session channel; every wait answers or absorbs them.
TEST_F(ConnectionTest, EveryWaitAnswersGlobalRequestsAndAbsorbsDebugAndIgnore) {
    make();
    take();
    // Four packets go in and exactly one comes out. The first global request does not want a
    // reply, the second does and is refused, and DEBUG and IGNORE are absorbed. Comparing the
    // whole list of types also catches an answer too many.
    auto interlude = [&] {
        server(SSH2_MSG_GLOBAL_REQUEST, [](PktOut &p) { p.string("hostkeys-00@openssh.com").boolean(false).string("k"); });
        server(SSH2_MSG_GLOBAL_REQUEST, [](PktOut &p) { p.string("keepalive@openssh.com").boolean(true); });
        server(SSH2_MSG_DEBUG, [](PktOut &p) { p.boolean(false).string("hello").string(""); });
        server(SSH2_MSG_IGNORE, [](PktOut &p) { p.string("padding"); });
        std::vector<SentPacket> s = take();
        ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_REQUEST_FAILURE});
        EXPECT_TRUE(s[0].payload.empty());
    };
    // Whatever the set-up has sent must be taken before each interlude, since the interlude
    // compares the complete output. A pty request left in the queue would make it fail.
    interlude();  // waiting for the channel
    confirm();
    take();
    interlude();  // waiting for the pty
    reply(true);
    take();
    interlude();  // waiting for the shell
    reply(true);
    // No take() comes before this one on purpose: the accepted shell must not have caused any
    // packet of its own, and a stray one would show up in the interlude's list.
    interlude();  // running
    EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
    EXPECT_TRUE(link.fatals.empty()) << fatals();
}

TEST_F(ConnectionTest, TerminalSpeedsGoIntoTheModesAndTheLog) {
    // The setting names the output speed first and the input speed second. The modes carry them
    // the other way round, input under 128 and then output under 129, so two different speeds are
    // needed to notice a swap.
    str_to_field(cfg.TerminalSpeed, "9600,19200");
    make();
    take();
    confirm();
    // at(0) throws when nothing was sent, which fails the test instead of reading past the end of
    // an empty vector.
    SentRequest pty = as_request(take().at(0));
    WireReader r(pty.rest);
    // Skips the terminal type and the four 32-bit sizes (16 bytes) to reach the mode string. In it
    // 0x4b00 is 19200 and 0x2580 is 9600.
    r.string();
    r.bytes(16);
    // Code 128 carries the input speed, 129 the output speed.
    EXPECT_EQ(r.string(), std::string("\x80\0\0\x4b\0\x81\0\0\x25\x80\0", 11));
    reply(true);
    EXPECT_TRUE(has_event("Allocated pty (ospeed 9600bps, ispeed 19200bps)"));

    struct Case {
        const char *text;
        int output, input;
    };
    // A lone number sets the output speed and leaves the input at 38400. When the first number
    // cannot be read, the second is not used either: "x,2400" gives 38400 both ways, the same as
    // an empty setting.
    for (const Case &c : {Case{"38400,38400", 38400, 38400}, Case{"9600,19200", 9600, 19200},
                          Case{"1200", 1200, 38400}, Case{"x,2400", 38400, 38400}, Case{"", 38400, 38400}}) {
        TerminalSpeeds s = parse_terminal_speeds(c.text);
        EXPECT_EQ(s.output, c.output) << c.text;
        EXPECT_EQ(s.input, c.input) << c.text;
    }
}

// The server refusing the pty: the user is told, the session goes on with
// local echo and editing.
TEST_F(ConnectionTest, RefusedPtyIsWrittenAndTheSessionGoesOnWithLocalModes) {
    make();
    confirm();
    take();
    // A refused pty is not fatal. The message goes to the terminal's error stream with its own CR
    // LF, and the shell is requested straight away as if the pty had been granted.
    reply(false);
    EXPECT_EQ(svc.stderr_text, "Server refused to allocate pty\r\n");
    EXPECT_EQ(as_request(take().at(0)).type, "shell");
    reply(true);
    EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
    // Nobody on the other side echoes or edits without a pty, so the terminal has to do both
    // itself.
    EXPECT_TRUE(conn->local_mode(LocalMode::Echo));
    EXPECT_TRUE(conn->local_mode(LocalMode::Edit));
    EXPECT_TRUE(link.fatals.empty());
}

// The confirmation is followed directly by the shell request. The local modes end up as they do
// after a refused pty, and a later resize has no terminal on the server to apply to, so no
// window-change is sent.
TEST_F(ConnectionTest, WithoutAPtyNothingAsksForOneAndResizingSendsNothing) {
    cfg.NoPTY = 1;
    make();
    take();
    confirm();
    EXPECT_EQ(as_request(take().at(0)).type, "shell");
    reply(true);
    EXPECT_TRUE(conn->local_mode(LocalMode::Echo));
    EXPECT_TRUE(conn->local_mode(LocalMode::Edit));
    host.session->resize(132, 50);
    EXPECT_TRUE(take().empty());
}

// Environment: all requests at once, then exactly that many replies.
TEST_F(ConnectionTest, EnvironmentRequestsAreSentTogetherAndTheirRefusalsCounted) {
    struct Case {
        // One entry per variable, in the order the requests were sent. The rows cover none, some
        // and all refused, which differ both in the log and in what the user sees.
        std::vector<bool> replies;
        const char *event;
        const char *written;
    };
    const Case cases[] = {
        {{true, true, true}, "All environment variables successfully set", ""},
        {{true, false, true}, "1 environment variables refused", "Server refused to set all environment variables\r\n"},
        {{false, false, false}, "All environment variables refused", "Server refused to set environment variables\r\n"},
    };
    for (const Case &c : cases) {
        // Each row needs a connection of its own, so the fixture is set up again by hand. The link
        // is replaced so that has_event() cannot find an event of the row before, and stderr_text
        // is cleared because it is compared as a whole.
        SetUp();
        link = ScriptLink();
        svc.stderr_text.clear();
        // name TAB value, an entry without a value, and a value with a TAB.
        static const char env[] = "LANG\ten_GB.UTF-8\0EMPTY\0PEERTEST_X\ta\tb\0";
        // sizeof counts the literal's own terminator too, so the copied block ends in two NULs,
        // the second of them standing for an empty entry after the last variable. Copying it as a
        // C string would stop after the first entry.
        memcpy(cfg.Environment, env, sizeof env);
        make();
        confirm();
        take();
        reply(true);
        std::vector<SentPacket> s = take();
        ASSERT_EQ(s.size(), 3u);
        // The first TAB separates name and value, and a later one belongs to the value, hence
        // "a\tb". An entry without a TAB is sent with an empty value and not left out.
        const char *expect[3][2] = {{"LANG", "en_GB.UTF-8"}, {"EMPTY", ""}, {"PEERTEST_X", "a\tb"}};
        for (int i = 0; i < 3; i++) {
            SentRequest q = as_request(s[size_t(i)]);
            EXPECT_EQ(q.type, "env");
            EXPECT_TRUE(q.want_reply);
            WireReader r(q.rest);
            EXPECT_EQ(r.string(), expect[i][0]);
            EXPECT_EQ(r.string(), expect[i][1]);
        }
        EXPECT_TRUE(has_event("Sent 3 environment variables"));
        // The replies carry no variable name, so they can only be counted. Asking for the shell
        // after two of three would let the third reply be taken for the shell's answer.
        reply(c.replies[0]);
        reply(c.replies[1]);
        EXPECT_TRUE(take().empty());  // still waiting for the third
        reply(c.replies[2]);
        EXPECT_TRUE(has_event(c.event)) << c.event;
        EXPECT_EQ(svc.stderr_text, c.written);
        // Even when all variables are refused the session goes on: refusals are reported to the
        // user but do not stop the shell.
        EXPECT_EQ(as_request(take().at(0)).type, "shell");
        reply(true);
        EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
        layer.reset();
    }
}

TEST_F(ConnectionTest, TheCommandOrSubsystemAndTheFallback) {
    // requests lists what must be sent, in order, and replies[i] is the server's answer to
    // requests[i]. Both vectors therefore need the same length in every row.
    struct Case {
        const char *remote;
        const char *primary;  // PrimaryCommand, when set
        bool primary_subsystem;
        const char *fallback;  // null: none
        bool fallback_subsystem;
        std::vector<bool> replies;
        std::vector<std::pair<std::string, std::string>> requests;  // type, command
        const char *fatal;
    };
    // With nothing configured the request is "shell", a plain command becomes "exec", and a
    // subsystem flag turns the same string into "subsystem". The fallback has a flag of its own,
    // so a refused subsystem can be followed by an exec and the other way round.
    const Case cases[] = {
        {"", nullptr, false, nullptr, false, {true}, {{"shell", ""}}, nullptr},
        {"uname -a", nullptr, false, nullptr, false, {true}, {{"exec", "uname -a"}}, nullptr},
        {"", "ls /", false, nullptr, false, {true}, {{"exec", "ls /"}}, nullptr},
        {"", "sftp", true, nullptr, false, {true}, {{"subsystem", "sftp"}}, nullptr},
        {"", "sftp", true, "/usr/lib/sftp-server", false, {false, true},
         {{"subsystem", "sftp"}, {"exec", "/usr/lib/sftp-server"}}, nullptr},
        {"", "a", false, "b", true, {false, false}, {{"exec", "a"}, {"subsystem", "b"}},
         "Server refused to start a shell/command"},
        {"false", nullptr, false, nullptr, false, {false}, {{"exec", "false"}}, "Server refused to start a shell/command"},
    };
    for (const Case &c : cases) {
        SetUp();
        link = ScriptLink();
        cfg.NoPTY = 1;
        str_to_field(cfg.RemoteCommand, c.remote);
        cfg.PrimaryCommand = c.primary;
        cfg.PrimaryIsSubsystem = c.primary_subsystem;
        cfg.FallbackCommand = c.fallback;
        cfg.FallbackIsSubsystem = c.fallback_subsystem;
        make();
        take();
        confirm();
        // One request at a time: the fallback may go out only after the primary was refused, so
        // each round must find exactly one packet before it answers.
        for (size_t i = 0; i < c.requests.size(); i++) {
            std::vector<SentPacket> s = take();
            ASSERT_EQ(s.size(), 1u) << c.remote << c.primary;
            SentRequest q = as_request(s[0]);
            EXPECT_EQ(q.type, c.requests[i].first);
            EXPECT_TRUE(q.want_reply);
            WireReader r(q.rest);
            // A shell request has no body. The other two types carry the command or subsystem name
            // as a single string.
            if (q.type != "shell") {
                EXPECT_EQ(r.string(), c.requests[i].second);
            }
            reply(c.replies[i]);
        }
        if (c.fatal) {
            // fatals() ends each text with a newline, so comparing the whole string also proves
            // that there was just one fatal error, even in the row where primary and fallback are
            // both refused.
            EXPECT_EQ(fatals(), std::string(c.fatal) + "\n");
            EXPECT_FALSE(link.started);
        } else {
            EXPECT_TRUE(link.fatals.empty()) << fatals();
            EXPECT_TRUE(has_event("Started a shell/command"));
            EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
        }
        // Two expected requests mean the fallback was tried. The event must be logged in those
        // rows, whether the fallback then works or not, and must be absent from the others, such
        // as the refused "false" that has no fallback.
        EXPECT_EQ(has_event("Primary command failed; attempting fallback"), c.requests.size() == 2);
        layer.reset();
    }
}

// Keys typed, a resize and an EOF while the session is being set up: kept,
// and sent in that order once the shell runs.
TEST_F(ConnectionTest, WhatHappensDuringSetUpIsDoneOnceTheShellRuns) {
    // The input is spread over the different waits, before the confirmation, during the pty
    // request and during the shell request, because each of them has to keep it rather than send
    // it or lose it.
    make();
    host.session->send("ls");  // before the channel is confirmed
    confirm();
    take();
    host.session->resize(120, 40);  // while the pty is asked for
    host.session->send(" -l\r");
    host.session->special(SC_END_OF_FILE);
    // Two bytes of "ls" and four of " -l\\r" make six. The EOF is remembered separately and does
    // not count as queued data.
    EXPECT_EQ(host.session->queued(), 6u);
    reply(true);
    EXPECT_EQ(as_request(take().at(0)).type, "shell");
    // The pty request has already gone out with the old size, so the server must be told of the
    // change. Of the two resizes only the last matters, and a single window-change with 132 by 43
    // is sent for both.
    host.session->resize(132, 43);  // while the shell is asked for
    reply(true);
    std::vector<SentPacket> s = take();
    // The size goes first so that the command starts with the right one, and the EOF goes last
    // because no data may follow it on the channel. The two pieces typed separately leave as one
    // data packet.
    ASSERT_EQ(types(s), (std::vector<uint8_t>{SSH2_MSG_CHANNEL_REQUEST, SSH2_MSG_CHANNEL_DATA, SSH2_MSG_CHANNEL_EOF}));
    SentRequest wc = as_request(s[0]);
    EXPECT_EQ(wc.type, "window-change");
    EXPECT_FALSE(wc.want_reply);
    WireReader r(wc.rest);
    EXPECT_EQ(r.u32(), 132u);
    EXPECT_EQ(r.u32(), 43u);
    EXPECT_EQ(sent_data(s), "ls -l\r");
    EXPECT_TRUE(has_event("Sent EOF message"));
    EXPECT_EQ(host.session->queued(), 0u);
}

// The connection reaches Running from make() alone, without a confirmation or reply, since no
// session channel is opened. It counts as started but not as ready for input, so typed text is
// dropped and a break has nowhere to go. Having no channel must not be taken for the last one
// having closed, which would end the connection.
TEST_F(ConnectionTest, WithoutAShellThereIsNoChannelAndTheConnectionStays) {
    cfg.SshNoShell = 1;
    make();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(conn->state(), Ssh2Connection::State::Running);
    EXPECT_TRUE(link.started);
    EXPECT_TRUE(conn->local_mode(LocalMode::Echo));
    EXPECT_TRUE(conn->local_mode(LocalMode::Edit));
    EXPECT_FALSE(conn->ready());
    EXPECT_EQ(conn->specials(), ssh2_specials(false));
    host.session->send("dropped");
    host.session->special(SC_BREAK);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(host.closed);
}

// ---- windows and packet sizes ----

// The server's window and maximum packet bound each packet; the rest waits
// for a window adjustment.
TEST_F(ConnectionTest, OutputIsCutToTheServersWindowAndMaximumPacket) {
    // The arguments are the server's window and its maximum packet. The window is made twice the
    // packet size, so the first send must give exactly two full packets.
    run_session(8192, 4096);
    take();
    std::string typed(20000, 'x');
    // The letters repeat every 26 bytes, so a chunk that is lost, repeated or out of order shows
    // up in the comparison, which a string of equal characters would hide.
    for (size_t i = 0; i < typed.size(); i++)
        typed[i] = char('a' + i % 26);
    // send() returns what is still queued: 20000 typed less the window of 8192 leaves 11808.
    EXPECT_EQ(host.session->send(typed), 20000u - 8192u);
    std::vector<size_t> sizes;
    std::vector<SentPacket> s = take();
    EXPECT_EQ(sent_data(s, &sizes), typed.substr(0, 8192));
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096}));
    // The packets are marked as session data for the packet log.
    ASSERT_EQ(s[0].regions.size(), 1u);
    EXPECT_EQ(s[0].regions[0].kind, PktMark::Data);
    // The marked region begins after the 32-bit channel number, which is not part of the session's
    // data.
    EXPECT_EQ(s[0].regions[0].offset, 4u);
    // The 11808 bytes left over fit the new window at once but are still cut to 4096 each, giving
    // packets of 4096, 4096 and 3616.
    server(SSH2_MSG_CHANNEL_WINDOW_ADJUST, [](PktOut &p) { p.u32(OURS).u32(100000); });
    sizes.clear();
    EXPECT_EQ(sent_data(take(), &sizes), typed.substr(8192));
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_EQ(host.session->queued(), 0u);
}

// Window and packet sizes are unsigned: 2^31 and more are large windows,
// not negative ones, and a maximum packet of 0 lets nothing through
// without spinning.
TEST_F(ConnectionTest, WindowAndPacketSizesAreUnsigned) {
    struct Case {
        uint32_t window, max_packet;
        size_t expect_sent;
    };
    // The first two rows have room for all 40000 bytes. In the last two either the packet size or
    // the window is 0, so nothing is sent and the data stays queued. A send loop that took zero
    // bytes per round without stopping would hang this test.
    for (const Case &c : {Case{0x80000000u, 32768, 40000}, Case{0xFFFFFFFFu, 0xFFFFFFFFu, 40000},
                          Case{0xFFFFFFFFu, 0, 0}, Case{0, 16384, 0}}) {
        SetUp();
        link = ScriptLink();
        run_session(c.window, c.max_packet);
        take();
        host.session->send(std::string(40000, 'y'));
        std::vector<size_t> sizes;
        EXPECT_EQ(sent_data(take(), &sizes).size(), c.expect_sent) << c.window << " " << c.max_packet;
        // A huge maximum packet from the server does not lead to huge packets: our own limit
        // SEND_MAX_DATA holds as well, and the smaller one decides.
        for (size_t n : sizes)
            EXPECT_LE(n, size_t(Ssh2Connection::SEND_MAX_DATA));
        EXPECT_EQ(host.session->queued(), 40000 - c.expect_sent);
        layer.reset();
    }
    // An adjustment past 2^32 - 1 leaves the window at its largest.
    SetUp();
    link = ScriptLink();
    run_session(0xFFFFFF00u, 32768);
    // 0xFFFFFF00 plus 0x1000 is 0xF00 past 2^32. If the sum wrapped, the window would shrink to
    // 3840 bytes and most of the 100000 sent below would stay queued.
    server(SSH2_MSG_CHANNEL_WINDOW_ADJUST, [](PktOut &p) { p.u32(OURS).u32(0x1000); });
    take();
    host.session->send(std::string(100000, 'z'));
    EXPECT_EQ(sent_data(take()).size(), 100000u);
}

// Received data counts against our window. The window is topped up to its
// size less the consumer's backlog once half of it is used (not after every
// packet), and stays shut while the backlog fills it.
TEST_F(ConnectionTest, TheWindowFollowsTheConsumersBacklog) {
    constexpr uint32_t W = Ssh2Connection::LOCAL_WINDOW;
    run_session();
    take();
    data("hello");
    EXPECT_EQ(svc.output, "hello");
    EXPECT_EQ(adjusted(take()), 0u);  // most of the window is still open
    // With the 5 bytes of "hello" more than half the window is now used. The consumer has no
    // backlog, so the window is opened again to its full size: W / 2 + 5.
    data(std::string(W / 2, 'a'));
    EXPECT_EQ(adjusted(take()), W / 2 + 5);

    // The target is now W - 1000. W / 2 is still open after this data, so the adjustment is W / 2
    // - 1000 and not the whole amount received.
    svc.backlog = 1000;
    data(std::string(W / 2, 'b'));
    EXPECT_EQ(adjusted(take()), W / 2 - 1000);
    // A backlog of W puts the target at 0, so no adjustment is sent although more than half of the
    // window is used up.
    svc.backlog = W;
    data(std::string(W / 2, 'c'));
    EXPECT_EQ(adjusted(take()), 0u);  // the consumer is full: nothing reopens
    // More than the window still reaches the consumer.
    data(std::string(W, 'd'));
    // The 5 bytes of "hello", three halves of W and the W just sent: data beyond the window is
    // delivered like the rest, not cut off or treated as an error.
    EXPECT_EQ(svc.output.size(), 5u + W / 2 * 3 + W);
    EXPECT_EQ(adjusted(take()), 0u);
    // unblock() is given the consumer's present backlog. At W there is still no room. At 0 the
    // adjustment is exactly W, which shows that the overrun above left the open window at 0 and
    // not below it.
    host.session->unblock(W);
    EXPECT_EQ(adjusted(take()), 0u);
    host.session->unblock(0);
    EXPECT_EQ(adjusted(take()), W);
    host.session->unblock(0);
    EXPECT_EQ(adjusted(take()), 0u);  // never beyond the window
}

// The packets of one read reach the terminal as one piece, in order with
// the error stream and with whatever else the read holds.
TEST_F(ConnectionTest, OutputOfOneReadReachesTheTerminalTogether) {
    run_session();
    take();
    // In this mode the fixture delivers packets as parts of a single read, so the test itself has
    // to call input_done() at the end.
    in_one_read = true;
    data("one ");
    data("two ");
    EXPECT_EQ(svc.received_calls, 0);
    // Data for the error stream first pushes out the output held so far. Without that the terminal
    // would show "err " ahead of the "one two " that came before it.
    server(SSH2_MSG_CHANNEL_EXTENDED_DATA, [](PktOut &p) { p.u32(OURS).u32(1).string("err "); });
    EXPECT_EQ(svc.output, "one two ");
    data("three");
    // Any other packet, here a channel request, also pushes the held output out first, so "three"
    // arrives before the request is dealt with.
    request("exit-status", false, std::string("\0\0\0\0", 4));
    EXPECT_EQ(svc.stderr_text, "err ");
    EXPECT_EQ(svc.output, "one two three");
    data("four");
    // The three calls so far are "one two ", "err " and "three". "four" is still held and arrives
    // with input_done(), and a second input_done() with nothing held must not call the terminal
    // again.
    EXPECT_EQ(svc.received_calls, 3);
    host.session->input_done();
    EXPECT_EQ(svc.output, "one two threefour");
    EXPECT_EQ(svc.received_calls, 4);
    host.session->input_done();
    EXPECT_EQ(svc.received_calls, 4);
}

TEST_F(ConnectionTest, ExtendedDataOfTheErrorStreamReachesTheTerminalAndOthersOnlyCount) {
    run_session();
    take();
    // Type 1 is the error stream. Type 2 has no meaning here, so its text is shown nowhere, but
    // the server has still spent window on it.
    server(SSH2_MSG_CHANNEL_EXTENDED_DATA, [](PktOut &p) { p.u32(OURS).u32(1).string("oops\n"); });
    server(SSH2_MSG_CHANNEL_EXTENDED_DATA, [](PktOut &p) { p.u32(OURS).u32(2).string("other"); });
    EXPECT_EQ(svc.stderr_text, "oops\n");
    EXPECT_EQ(svc.output, "");
    // Both count against the window.
    server(SSH2_MSG_CHANNEL_EXTENDED_DATA,
           [](PktOut &p) { p.u32(OURS).u32(2).string(std::string(Ssh2Connection::LOCAL_WINDOW / 2, 'x')); });
    // 5 bytes of "oops\\n", 5 of "other" and the last W / 2. Leaving the discarded bytes out of
    // the count would let the window shrink for good, until the server could send no more.
    EXPECT_EQ(adjusted(take()), Ssh2Connection::LOCAL_WINDOW / 2 + 10);
}

// ---- EOF, close, exit ----

TEST_F(ConnectionTest, ExitStatusThenCloseEndsTheConnectionCleanly) {
    run_session();
    take();
    // The explicit length keeps the NUL bytes of the 32-bit status, which a plain literal would
    // lose.
    request("exit-status", false, std::string("\0\0\0\3", 4));
    EXPECT_TRUE(has_event("Server sent command exit status 3"));
    EXPECT_EQ(conn->exit_code(), 3);
    // The server's EOF ends just its own direction. We may still send, so neither an EOF nor a
    // close is answered and the connection stays open until CHANNEL_CLOSE.
    server(SSH2_MSG_CHANNEL_EOF, [](PktOut &p) { p.u32(OURS); });
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(host.closed);
    // The close is answered with ours, addressed by the server's number. As this was the last
    // channel, the connection then ends without a fatal error, and the menu of specials goes back
    // to the one without a session: the second change after the one at the confirmation.
    server(SSH2_MSG_CHANNEL_CLOSE, [](PktOut &p) { p.u32(OURS); });
    std::vector<SentPacket> s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_CLOSE});
    EXPECT_EQ(WireReader(s[0].payload).u32(), THEIRS);
    EXPECT_TRUE(has_event("All channels closed. Disconnecting"));
    EXPECT_TRUE(host.closed);
    EXPECT_EQ(conn->specials(), ssh2_specials(false));
    EXPECT_EQ(svc.specials_changes, 2);
    EXPECT_TRUE(link.fatals.empty());
}

TEST_F(ConnectionTest, ExitSignalIsLoggedInEitherLayoutAndAnsweredWhenAsked) {
    run_session();
    take();
    std::string named;
    // The control characters test the cleaning of the message for the log: the bell is dropped and
    // the newline becomes a space, so the server's text cannot break the log line.
    WireWriter(named).string("TERM").boolean(true).string("killed\x07 by\nadmin").string("en");
    request("exit-signal", true, named);
    EXPECT_TRUE(has_event("Server exited on signal \"TERM\" (core dumped) (\"killed by admin\")")) << link.events.back();
    std::vector<SentPacket> s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_SUCCESS});
    // A command ended by a signal has no exit status, and -1 says so.
    EXPECT_EQ(conn->exit_code(), -1);

    struct Case {
        std::string body;
        const char *text;
    };
    // The two builders differ only in the first field, a 32-bit number here and a string below.
    // The layout is not announced, so exit_signal_text() has to tell them apart by which one fits
    // the body.
    auto numeric = [](uint32_t n, bool core, std::string_view msg) {
        std::string b;
        WireWriter(b).u32(n).boolean(core).string(msg).string("");
        return b;
    };
    auto by_name = [](std::string_view n, bool core, std::string_view msg) {
        std::string b;
        WireWriter(b).string(n).boolean(core).string(msg).string("");
        return b;
    };
    // The 22-byte row fits as the number 9, false, an empty string and a string of 9 bytes, and
    // equally as a name of 9 bytes, false and two empty strings. The last two rows fit neither
    // layout, and all three give the bare text without failing.
    const Case cases[] = {
        {numeric(9, false, ""), "Server exited on signal 9"},
        {numeric(15, true, "bye"), "Server exited on signal 15 (core dumped) (\"bye\")"},
        {by_name("INT", false, ""), "Server exited on signal \"INT\""},
        {by_name("", false, "why"), "Server exited on signal (\"why\")"},
        // Fits both layouts: nothing can be told.
        {std::string("\0\0\0\x09\0\0\0\0\0\0\0\0\x09\0\0\0\0\0\0\0\0\0", 22), "Server exited on signal"},
        {"", "Server exited on signal"},
        {"\x01\x02", "Server exited on signal"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exit_signal_text(c.body), c.text);
}

TEST_F(ConnectionTest, EofWaitsForTheOutputBeforeIt) {
    // The window of 10 takes 10 of the 13 bytes, so "abc" is left over and the EOF has to wait
    // behind it. Sent at once, it would cut the last three characters off.
    run_session(10, 32768);
    take();
    host.session->send("0123456789abc");
    host.session->special(SC_END_OF_FILE);
    // Asking twice while the EOF is waiting must still lead to one EOF, just as asking again after
    // it was sent does below.
    host.session->special(SC_END_OF_FILE);
    EXPECT_EQ(types(take()), std::vector<uint8_t>{SSH2_MSG_CHANNEL_DATA});
    server(SSH2_MSG_CHANNEL_WINDOW_ADJUST, [](PktOut &p) { p.u32(OURS).u32(100); });
    std::vector<SentPacket> s = take();
    EXPECT_EQ(types(s), (std::vector<uint8_t>{SSH2_MSG_CHANNEL_DATA, SSH2_MSG_CHANNEL_EOF}));
    EXPECT_EQ(sent_data(s), "abc");
    host.session->special(SC_END_OF_FILE);
    EXPECT_TRUE(take().empty());  // one EOF per channel
}

// ---- specials ----

TEST_F(ConnectionTest, SpecialsSendBreakSignalsAndIgnore) {
    make();
    // Until the session is confirmed there is no channel to signal, so the short list applies. The
    // full one is read after the set-up.
    EXPECT_EQ(conn->specials(), ssh2_specials(false));
    confirm();
    reply(true);
    reply(true);
    take();
    const SpecialEntry *list = host.session->specials();
    std::vector<std::string> names;
    int depth = 0;
    // The menu is a flat array in which SC_SUBMENU opens a level and SC_END_MENU closes one. At
    // the first end depth is 1, so the walk goes on with depth 0, and the second end stops it.
    // Both are recorded first, hence the two "-" at the end of the expected names.
    for (const SpecialEntry *e = list;; e++) {
        names.push_back(e->name ? e->name : "-");
        if (e->code == SC_SUBMENU)
            depth++;
        if (e->code == SC_END_MENU && depth-- == 0)
            break;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"IGNORE message", "-", "Break", "SIGINT (Interrupt)",
                                               "SIGTERM (Terminate)", "SIGKILL (Kill)", "SIGQUIT (Quit)",
                                               "SIGHUP (Hangup)", "More signals", "SIGABRT", "SIGALRM", "SIGFPE",
                                               "SIGILL", "SIGPIPE", "SIGSEGV", "SIGUSR1", "SIGUSR2", "-", "-"}));

    host.session->special(SC_BREAK);
    SentRequest brk = as_request(take().at(0));
    EXPECT_EQ(brk.type, "break");
    EXPECT_FALSE(brk.want_reply);
    // The body is the break length as a 32-bit number, sent as 0.
    EXPECT_EQ(brk.rest, std::string(4, '\0'));

    const std::pair<SpecialCode, const char *> signals[] = {
        {SC_SIGABRT, "ABRT"}, {SC_SIGALRM, "ALRM"}, {SC_SIGFPE, "FPE"},   {SC_SIGHUP, "HUP"},   {SC_SIGILL, "ILL"},
        {SC_SIGINT, "INT"},   {SC_SIGKILL, "KILL"}, {SC_SIGPIPE, "PIPE"}, {SC_SIGQUIT, "QUIT"}, {SC_SIGSEGV, "SEGV"},
        {SC_SIGTERM, "TERM"}, {SC_SIGUSR1, "USR1"}, {SC_SIGUSR2, "USR2"},
    };
    // On the wire the signal name has no "SIG" in front, while the log line shows it with the
    // prefix. No reply is wanted, so nothing has to be matched up later.
    for (auto [code, name] : signals) {
        host.session->special(code);
        SentRequest q = as_request(take().at(0));
        EXPECT_EQ(q.type, "signal");
        EXPECT_FALSE(q.want_reply);
        EXPECT_EQ(WireReader(q.rest).string(), name);
        EXPECT_EQ(link.events.back(), std::string("Sent signal SIG") + name);
    }
    // Both codes send an IGNORE with an empty string, whose four zero bytes are just the length.
    // The server has to discard it, so it is traffic without effect.
    for (SpecialCode code : {SC_NOP, SC_PING}) {
        host.session->special(code);
        std::vector<SentPacket> s = take();
        ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_IGNORE});
        EXPECT_EQ(s[0].payload, std::string(4, '\0'));
    }
    // These codes have no message here. They must be passed over silently and not end in an error
    // or a stray packet.
    for (SpecialCode code : {SC_ARE_YOU_THERE, SC_SYNCH, SC_INTERRUPT, SC_SEPARATOR})
        host.session->special(code);
    EXPECT_TRUE(take().empty());
}

// ---- the server's requests and opens ----

TEST_F(ConnectionTest, RequestsWeDoNotKnowAreRefusedWhenAReplyIsWanted) {
    run_session();
    take();
    // Three requests, two answers: a channel request is refused with CHANNEL_FAILURE and a global
    // one with REQUEST_FAILURE, while the second request wants no reply and gets none. An unasked
    // answer would put the server's count of replies out of step.
    request("keepalive@openssh.com", true, "");
    request("auth-agent-req@openssh.com", false, "");
    server(SSH2_MSG_GLOBAL_REQUEST, [](PktOut &p) { p.string("tcpip-forward").boolean(true).string("").u32(0); });
    std::vector<SentPacket> s = take();
    ASSERT_EQ(types(s), (std::vector<uint8_t>{SSH2_MSG_CHANNEL_FAILURE, SSH2_MSG_REQUEST_FAILURE}));
    EXPECT_EQ(WireReader(s[0].payload).u32(), THEIRS);
    EXPECT_TRUE(link.fatals.empty());
}

// A user of a channel kind the server opens, as the forwarding kinds are.
class EchoUser final : public ChannelUser {
  public:
    // The user is created before its channel record exists, so it is given the address of a
    // pointer that the test fills in later. That pointer must be set before data arrives, because
    // data() follows it unchecked. Tests that pass a null self must not send data to the channel.
    EchoUser(ChannelServices &s, SshChannel **self, bool *was_closed = nullptr)
        : services(s), self(self), was_closed(was_closed) {}
    size_t data(std::string_view bytes, bool) override { return services.channel_write(**self, bytes); }
    void closed() override {
        if (was_closed)
            *was_closed = true;  // the record (and this) goes right after
    }
    ChannelServices &services;
    SshChannel **self;
    // Optional, and owned by the test: the flag has to outlive this object, which is destroyed
    // together with its channel.
    bool *was_closed;
};

TEST_F(ConnectionTest, ChannelsTheServerOpensNeedARegisteredType) {
    run_session();
    take();
    auto open = [&](std::string_view type, uint32_t sender) {
        server(SSH2_MSG_CHANNEL_OPEN, [&](PktOut &p) { p.string(type).u32(sender).u32(0x80000000u).u32(1024); });
    };
    SshChannel *echo = nullptr;
    bool was_closed = false;
    // The offer's fields are what follows the common part of the open (type, sender, window and
    // maximum packet). The handler reads them and answers with the user that will own the channel,
    // and the connection then sends the confirmation.
    conn->add_channel_type("test-echo", [&](ChannelOpenOffer &offer) {
        EXPECT_EQ(offer.fields.string(), "field");
        return ChannelOpenAnswer{.user = std::make_unique<EchoUser>(*conn, &echo, &was_closed),
                                 .kind = ChannelKind::Port};
    });
    // The agent's type with one letter changed, and the same length.
    open("auth-agent@openssh.cxm", 40);
    std::vector<SentPacket> s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_OPEN_FAILURE});
    WireReader r(s[0].payload);
    // The refusal is addressed by the number the server chose for its side, 40, since no channel
    // of ours was created for it.
    EXPECT_EQ(r.u32(), 40u);
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.string(), "Unsupported channel type requested");
    EXPECT_EQ(r.string(), "en");
    EXPECT_TRUE(has_event("Rejected channel open: Unsupported channel type requested"));

    server(SSH2_MSG_CHANNEL_OPEN,
           [&](PktOut &p) { p.string("test-echo").u32(41).u32(0x80000000u).u32(1024).string("field"); });
    s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_OPEN_CONFIRMATION});
    r = WireReader(s[0].payload);
    // The server's number comes first, then ours. The session already holds 256, which makes this
    // 257, and the refused open before it did not use up an id.
    EXPECT_EQ(r.u32(), 41u);
    EXPECT_EQ(r.u32(), 257u);  // the next free id
    EXPECT_EQ(r.u32(), Ssh2Connection::LOCAL_WINDOW);
    EXPECT_EQ(r.u32(), 32768u);
    // This has to happen before the server sends data, as EchoUser writes back through this
    // pointer.
    echo = conn->channels().find(257);
    ASSERT_NE(echo, nullptr);
    server(SSH2_MSG_CHANNEL_DATA, [](PktOut &p) { p.u32(257).string(std::string(3000, 'e')); });
    s = take();
    size_t data_packets = 0;
    // The list may hold other packets than data, so the data packets are counted on their own.
    // 3000 bytes at 1024 each make 1024, 1024 and 952.
    for (const SentPacket &p : s)
        data_packets += p.type == SSH2_MSG_CHANNEL_DATA;
    EXPECT_EQ(data_packets, 3u);  // its own maximum packet of 1024
    // Its close is answered; the session channel stays, and so does the connection.
    server(SSH2_MSG_CHANNEL_CLOSE, [](PktOut &p) { p.u32(257); });
    EXPECT_TRUE(was_closed);
    EXPECT_EQ(types(take()), std::vector<uint8_t>{SSH2_MSG_CHANNEL_CLOSE});
    // Only the session channel is left in the table. As long as one channel remains, the
    // connection is not closed.
    EXPECT_EQ(conn->channels().size(), 1u);
    EXPECT_FALSE(host.closed);
}

// Channels of ours, as port forwarding opens them: refused, or given up on
// before the server answers (the close then follows the confirmation).
TEST_F(ConnectionTest, ChannelsWeOpenAreRefusedOrClosedBeforeTheyAreConfirmed) {
    run_session();
    take();
    // A null self is fine because no data reaches these channels. The returned reference is valid
    // only while the record exists: the refusal below removes it, so local_id is read before that.
    SshChannel &refused = conn->channel_open(ChannelKind::PortPending, "direct-tcpip", "fields",
                                             std::make_unique<EchoUser>(*conn, nullptr));
    std::vector<SentPacket> s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_OPEN});
    WireReader r(s[0].payload);
    EXPECT_EQ(r.string(), "direct-tcpip");
    EXPECT_EQ(r.u32(), refused.local_id);
    r.u32();
    r.u32();
    EXPECT_EQ(r.rest(), "fields");
    // The log line is made of the reason code and the server's own text, 2 giving "Connect failed"
    // and the text following in brackets. The record is removed without a close, since the channel
    // never came to be.
    server(SSH2_MSG_CHANNEL_OPEN_FAILURE, [&](PktOut &p) { p.u32(257).u32(2).string("no route").string("en"); });
    EXPECT_TRUE(has_event("Forwarded connection refused by server: Connect failed [no route]"));
    EXPECT_EQ(conn->channels().find(257), nullptr);

    SshChannel &early = conn->channel_open(ChannelKind::PortPending, "direct-tcpip", "",
                                           std::make_unique<EchoUser>(*conn, nullptr));
    take();
    // The close is logged at once but has to wait on the wire. The record must stay, or the
    // confirmation still to come would cite an unknown channel.
    conn->channel_close(early);
    EXPECT_TRUE(has_event("Forwarded port closed"));
    EXPECT_TRUE(take().empty());  // no remote id to close yet
    // The id 257 is free again after the refusal and is reused here. The confirmation brings the
    // server's number, 99, and the waiting close goes out to it immediately.
    server(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION, [](PktOut &p) { p.u32(257).u32(99).u32(1000).u32(1000); });
    s = take();
    ASSERT_EQ(types(s), std::vector<uint8_t>{SSH2_MSG_CHANNEL_CLOSE});
    EXPECT_EQ(WireReader(s[0].payload).u32(), 99u);
    // Both sides have now closed, so the record goes. Answering here would send a second close for
    // the same channel.
    server(SSH2_MSG_CHANNEL_CLOSE, [](PktOut &p) { p.u32(257); });
    EXPECT_TRUE(take().empty());  // ours went already
    EXPECT_EQ(conn->channels().size(), 1u);
    EXPECT_TRUE(link.fatals.empty()) << fatals();
}

// The four adds take 256 to 259. Once 258 is freed it is handed out again, and the next add finds
// no gap and takes 260. Freeing 256 shows that the search starts from the bottom each time, and
// that the channel's kind plays no part in it.
TEST(ChannelTable, NewIdsFillTheFirstGapFrom256) {
    ChannelTable t;
    for (int i = 0; i < 4; i++)
        t.add(ChannelKind::Port, nullptr);
    t.remove(258);
    EXPECT_EQ(t.add(ChannelKind::Port, nullptr).local_id, 258u);
    EXPECT_EQ(t.add(ChannelKind::Port, nullptr).local_id, 260u);
    t.remove(256);
    EXPECT_EQ(t.add(ChannelKind::X11, nullptr).local_id, 256u);
}

// ---- errors ----

TEST_F(ConnectionTest, SetUpErrorsAreFatalWithTheirTexts) {
    struct Case {
        const char *name;
        int replies_first;  // 0: the open waits, 1: the pty waits, 2: the shell waits
        // Receives the fixture as an argument because the table is built without capturing
        // anything. It sends the one packet that is wrong for the wait the row has reached.
        std::function<void(ConnectionTest &)> bad;
        const char *fatal;
    };
    // The rows cover a refusal, a reply of the wrong kind and a confirmation for channel 300,
    // which we never opened. The last row sends a global success where a channel reply is due: a
    // success of the wrong kind must not count as the shell's.
    const Case cases[] = {
        {"open refused", 0,
         [](ConnectionTest &t) {
             t.server(SSH2_MSG_CHANNEL_OPEN_FAILURE,
                      [](PktOut &p) { p.u32(OURS).u32(1).string("prohibited").string(""); });
         },
         "Server refused to open a session"},
        {"other packet for the open", 0, [](ConnectionTest &t) { t.reply(true); }, "Server refused to open a session"},
        {"wrong channel", 0, [](ConnectionTest &t) { t.confirm(1 << 20, 32768, 300); },
         "Server's channel confirmation cited wrong channel"},
        {"eof for the pty", 1, [](ConnectionTest &t) { t.server(SSH2_MSG_CHANNEL_EOF, [](PktOut &p) { p.u32(OURS); }); },
         "Unexpected response to pty request: packet type 96"},
        {"global reply for the shell", 2, [](ConnectionTest &t) { t.server(SSH2_MSG_REQUEST_SUCCESS); },
         "Unexpected response to shell/command request: packet type 81"},
    };
    for (const Case &c : cases) {
        SetUp();
        link = ScriptLink();
        make();
        // The steps build on each other: a row with 2 confirms the channel and then also grants
        // the pty, which leaves the shell request waiting.
        if (c.replies_first >= 1)
            confirm();
        if (c.replies_first >= 2)
            reply(true);
        c.bad(*this);
        EXPECT_EQ(fatals(), std::string(c.fatal) + "\n") << c.name;
        EXPECT_FALSE(link.started) << c.name;
        layer.reset();
    }
}

TEST_F(ConnectionTest, MainLoopErrors) {
    // The rows differ in how the connection ends. The request for channel 300 is the one that
    // sends the server a DISCONNECT, and the others stop with nothing sent. The first text has a
    // newline of its own, so two newlines are compared for it.
    struct Case {
        std::function<void(ConnectionTest &)> bad;
        const char *fatal;
        uint8_t sent;  // what goes out first, 0 for nothing
    };
    const Case cases[] = {
        {[](ConnectionTest &t) { t.server(SSH2_MSG_CHANNEL_CLOSE, [](PktOut &p) { p.u32(999); }); },
         "Received CHANNEL_CLOSE for nonexistent channel 999\n", 0},
        {[](ConnectionTest &t) { t.request("exit-status", false, std::string(4, '\0'), 300); },
         "Received channel request for nonexistent channel 300", SSH2_MSG_DISCONNECT},
        {[](ConnectionTest &t) { t.reply(true); }, "Strange packet received: type 99", 0},
        {[](ConnectionTest &t) { t.server(SSH2_MSG_SERVICE_ACCEPT); }, "Strange packet received: type 6", 0},
    };
    for (const Case &c : cases) {
        SetUp();
        link = ScriptLink();
        run_session();
        take();
        c.bad(*this);
        EXPECT_EQ(fatals(), std::string(c.fatal) + "\n");
        std::vector<SentPacket> s = take();
        // The DISCONNECT carries the same text that is reported locally, so both ends log the same
        // reason.
        if (c.sent) {
            ASSERT_EQ(types(s), std::vector<uint8_t>{c.sent});
            WireReader r(s[0].payload);
            EXPECT_EQ(r.u32(), 11u);
            EXPECT_EQ(r.string(), c.fatal);
            EXPECT_EQ(r.string(), "en");
        } else {
            EXPECT_TRUE(s.empty());
        }
        // Nothing more happens afterwards.
        data("late");
        // After a fatal error both directions are dead: late data from the server and late typing
        // cause neither a packet nor a second fatal error.
        host.session->send("late");
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(link.fatals.size(), 1u);
        layer.reset();
    }
}

TEST_F(ConnectionTest, CloseForAChannelNotConfirmedYetIsFatal) {
    // The session holds 256, so the new channel is 257 and is still waiting for its confirmation.
    // The id is known, but the server cannot close what it has not yet confirmed, and the text
    // differs from the one for a nonexistent channel.
    run_session();
    SshChannel &pending = conn->channel_open(ChannelKind::PortPending, "direct-tcpip", "", std::make_unique<EchoUser>(*conn, nullptr));
    EXPECT_EQ(pending.local_id, 257u);
    server(SSH2_MSG_CHANNEL_CLOSE, [](PktOut &p) { p.u32(257); });
    // One newline belongs to the message and the other is added by fatals().
    EXPECT_EQ(fatals(), "Received CHANNEL_CLOSE for half-open channel 257\n\n");
}

}  // namespace
