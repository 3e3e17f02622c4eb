"""Replies that keep up: how long a peer waits for the answers to a flood of
requests, ravok.exe under Wine against xterm on the same display in the same
run.

- Cursor-position requests: COUNT times ESC [ 6 n in one go; timed until the
  last answer (ESC [ row ; col R) has come back. ravok.exe gets them from a
  raw loopback peer; xterm from a program on its own pseudo-terminal.
- Telnet option commands: COUNT times IAC DO (an option nobody has), which a
  Telnet client refuses with IAC WONT; timed until the last refusal. ravok.exe
  and Debian's telnet client in xterm talk to the same loopback peer.

Prints each time, the rate, and ravok's time as a multiple of xterm's.

  bench/frontend/reply_flood.sh [COUNT]      (default 100000)
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "lib"))
from ravok_window import TMP, Program, finish, raw_session, run, save_session  # noqa: E402

IAC, DO, WONT = 255, 253, 252
FIRST_OPTION = 200  # 200..249: options no client knows


class FloodPeer:
    """A loopback server: when a connection comes, waits `settle` seconds for
    the client's own opening, sends the flood at once and counts the answers
    it is waiting for."""

    def __init__(self, flood, count_answers, wanted, settle=1.0):
        self.flood, self.count_answers, self.wanted, self.settle = flood, count_answers, wanted, settle
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.elapsed = None
        self.got = 0
        self.done = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        conn.settimeout(0.2)
        end = time.time() + self.settle
        while time.time() < end:  # the client's own negotiation, if any
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                pass
        conn.settimeout(None)
        sender = threading.Thread(target=conn.sendall, args=(self.flood,), daemon=True)
        start = time.time()
        sender.start()
        tail = b""
        while self.got < self.wanted:
            try:
                data = conn.recv(1 << 20)
            except OSError:
                break
            if not data:
                break
            n, tail = self.count_answers(tail + data)
            self.got += n
        if self.got >= self.wanted:
            self.elapsed = time.time() - start
        self.done.set()
        try:
            conn.close()
        except OSError:
            pass

    def wait(self, timeout):
        self.done.wait(timeout)
        return self.elapsed


def count_cpr(data):
    """Answers are ESC [ r ; c R: one 'R' each. Nothing needs carrying over."""
    return data.count(b"R"), b""


def count_wont(data):
    """IAC WONT opt for the flood's options; a split triple waits for the rest."""
    n = 0
    i = 0
    while True:
        j = data.find(bytes([IAC, WONT]), i)
        if j < 0:
            keep = data[-2:] if data.endswith(bytes([IAC])) or data.endswith(bytes([IAC, WONT])) else b""
            return n, keep
        if j + 2 >= len(data):
            return n, data[j:]
        if data[j + 2] >= FIRST_OPTION:
            n += 1
        i = j + 3


def telnet_flood(count):
    return b"".join(bytes([IAC, DO, FIRST_OPTION + i % 50]) for i in range(count))


def ravok_run(name, protocol, peer, timeout):
    title = "bench-%s-%d" % (name, os.getpid())
    if protocol == "raw":
        raw_session(name, peer.port, WinTitle=title, LocalEcho=1, LocalEdit=1)
    else:
        save_session(name, {"HostName": "127.0.0.1", "PortNumber": peer.port, "Protocol": "telnet",
                            "WinTitle": title, "WarnOnClose": 0, "CloseOnExit": 1, "TermWidth": 80,
                            "TermHeight": 24, "Font": "Courier New", "FontHeight": 10})
    # A Telnet session is up once the server has spoken, and this server
    # speaks only with the flood: until then the title says connecting.
    prog = Program(name, title + "( \\(connecting\\))?")
    try:
        if not prog.ok:
            titles = run(["xdotool", "search", "--name", "."]).stdout.split()
            print("ravok: no window for %s (exit %s; windows: %s)" % (
                name, prog.proc.poll(), [run(["xdotool", "getwindowname", w]).stdout.strip() for w in titles]))
            return None
        return peer.wait(timeout)
    finally:
        prog.close()


XTERM_CPR = r"""
import os, select, sys, time, tty
n, out = int(sys.argv[1]), sys.argv[2]
fd = os.open("/dev/tty", os.O_RDWR)
tty.setraw(fd)
os.set_blocking(fd, False)
req = b"\x1b[6n" * n
start = time.time()
w = got = 0
while got < n:
    r, wr, _ = select.select([fd], [fd] if w < len(req) else [], [])
    if wr:
        try:
            w += os.write(fd, req[w:w + 4096])
        except BlockingIOError:
            pass
    if r:
        try:
            got += os.read(fd, 1 << 20).count(b"R")
        except BlockingIOError:
            pass
open(out, "w").write("%.6f" % (time.time() - start))
"""


def xterm_run(args, title, result_file=None, peer=None, timeout=600):
    proc = subprocess.Popen(["xterm", "-T", title, "-geometry", "80x24", "-fa", "Liberation Mono", "-fs", "10",
                             "-e"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if peer is not None:
            return peer.wait(timeout)
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(result_file) and os.path.getsize(result_file) > 0:
                return float(open(result_file).read())
            if proc.poll() is not None and time.time() > end - timeout + 5:
                break  # xterm is gone and wrote nothing
            time.sleep(0.05)
        return None
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()


def report(label, count, t_ravok, t_xterm):
    print("%s, %d of them:" % (label, count))
    for who, t in (("ravok.exe under Wine", t_ravok), ("xterm", t_xterm)):
        if t:
            print("  %-22s %8.3f s  %10.0f answers/s" % (who + ":", t, count / t))
        else:
            print("  %-22s no answer to all of them" % (who + ":"))
    if t_ravok and t_xterm:
        print("  ratio ravok/xterm time: %.2f" % (t_ravok / t_xterm))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    timeout = 600
    only = sys.argv[2] if len(sys.argv) > 2 else ""

    if only in ("", "cpr"):
        cpr_flood(count, timeout)
    if only in ("", "telnet"):
        telnet_option_flood(count, timeout)


def cpr_flood(count, timeout):
    cpr = b"\x1b[6n" * count
    t_ravok = ravok_run("benchcpr", "raw", FloodPeer(cpr, count_cpr, count), timeout)
    helper = os.path.join(TMP, "cpr.py")
    with open(helper, "w") as f:
        f.write(XTERM_CPR)
    result = os.path.join(TMP, "cpr.time")
    t_xterm = xterm_run(["python3", helper, str(count), result], "bench-xterm-cpr", result_file=result)
    report("cursor-position requests", count, t_ravok, t_xterm)


def telnet_option_flood(count, timeout):
    flood = telnet_flood(count)
    t_ravok = ravok_run("benchtelnet", "telnet", FloodPeer(flood, count_wont, count), timeout)
    peer = FloodPeer(flood, count_wont, count)
    t_xterm = xterm_run(["telnet", "127.0.0.1", str(peer.port)], "bench-xterm-telnet", peer=peer)
    report("Telnet option commands", count, t_ravok, t_xterm)


main()
finish()
