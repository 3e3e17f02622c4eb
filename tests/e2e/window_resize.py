"""Resizing: maximising and restoring, and dragging the frame (inside Wine's
virtual desktop, where Wine runs the Windows size loop), change the terminal's
rows and columns and reach the backend (seen as Telnet window-size messages);
the size tip shows while dragging; under LockSize 1 the window keeps its size."""
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import TMP, Image, Program, check, close_colour, finish, run, save_session  # noqa: E402

ESC = "\x1b"
IAC, SB, SE, DO, WILL, NAWS = 255, 250, 240, 253, 251, 31


class TelnetPeer:
    """Asks for window-size reports and keeps them; keeps the rest as text."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.sizes = []
        self.text = bytearray()
        self.conn = None
        self.connected = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            self.conn, _ = self.sock.accept()
        except OSError:
            return
        self.conn.sendall(bytes([IAC, DO, NAWS]))
        self.connected.set()
        buf = b""
        while True:
            try:
                b = self.conn.recv(4096)
            except OSError:
                return
            if not b:
                return
            buf += b
            while True:
                i = buf.find(bytes([IAC, SB, NAWS]))
                j = buf.find(bytes([IAC, SE]), i + 3) if i >= 0 else -1
                if i < 0 or j < 0:
                    break
                d = buf[i + 3:j].replace(bytes([IAC, IAC]), bytes([IAC]))
                if len(d) == 4:
                    self.sizes.append((d[0] * 256 + d[1], d[2] * 256 + d[3]))
                self.text += self._strip(buf[:i])
                buf = buf[j + 2:]
            if IAC not in buf:
                self.text += buf
                buf = b""

    @staticmethod
    def _strip(b):
        out, i = bytearray(), 0
        while i < len(b):
            if b[i] == IAC and i + 2 < len(b) and b[i + 1] in (251, 252, 253, 254):
                i += 3
            else:
                out.append(b[i])
                i += 1
        return bytes(out)

    def send(self, s):
        try:
            self.conn.sendall(s.encode("latin-1"))
        except OSError:
            pass  # the program went away: the checks that follow say so

    def wait_size(self, want, timeout=6):
        end = time.time() + timeout
        while time.time() < end:
            if self.sizes and self.sizes[-1] == want:
                return True
            time.sleep(0.05)
        return False

    def report(self, query, pattern, timeout=4):
        self.text.clear()
        self.send(query)
        end = time.time() + timeout
        while time.time() < end:
            m = re.search(pattern, bytes(self.text))
            if m:
                return tuple(int(g) for g in m.groups())
            time.sleep(0.05)
        return None

    def close(self):
        for s in (self.conn, self.sock):
            try:
                s and s.close()
            except OSError:
                pass


def telnet_session(name, port, **extra):
    s = {"HostName": "127.0.0.1", "PortNumber": port, "Protocol": "telnet", "ScrollBar": 0,
         "TermWidth": 80, "TermHeight": 24, "WindowBorder": 1, "WarnOnClose": 0, "Font": "Courier New",
         "FontHeight": 10, "LocalEcho": 1, "LocalEdit": 1}
    s.update(extra)
    save_session(name, s)


def maximise_and_restore():
    peer = TelnetPeer()
    title = "e2e-resize-max-%d" % os.getpid()
    telnet_session("e2eresizemax", peer.port, WinTitle=title, FullScreenOnAltEnter=1)
    prog = Program("e2eresizemax", title)
    try:
        if not check("resize window", prog.ok and peer.connected.wait(20), "no window or no connection"):
            return
        check("resize first size reaches the backend", peer.wait_size((80, 24)), str(peer.sizes))
        peer.send(ESC + "[9;1t")
        time.sleep(1.5)
        big = peer.sizes[-1] if peer.sizes else None
        rows_cols = peer.report(ESC + "[18t", rb"\x1b\[8;(\d+);(\d+)t")
        check("resize maximising grows the terminal and tells the backend",
              big is not None and big[0] > 80 and big[1] > 24 and rows_cols == (big[1], big[0]),
              "sizes %s, report %s" % (peer.sizes, rows_cols))
        peer.send(ESC + "[9;0t")
        check("resize restoring brings 80x24 back", peer.wait_size((80, 24)), str(peer.sizes))
        # Alt+Enter: full screen covers the display and a second press restores.
        prog.activate()
        before = prog.geometry()
        prog.key("alt+Return")
        time.sleep(1.0)
        full = prog.geometry()
        prog.key("alt+Return")
        time.sleep(1.0)
        back = prog.geometry()
        screen = run(["xdotool", "getdisplaygeometry"]).stdout.split()
        sw, sh = (int(screen[0]), int(screen[1])) if len(screen) == 2 else (0, 0)
        check("resize Alt+Enter toggles full screen", full[2:] == (sw, sh) and back == before,
              "before %s full %s back %s screen %sx%s" % (before, full, back, sw, sh))
    finally:
        prog.close()
        peer.close()


def desktop_window(name):
    end = time.time() + 30
    while time.time() < end:
        ids = run(["xdotool", "search", "--name", "^%s - Wine desktop$" % name]).stdout.split()
        if ids:
            return ids[0].decode()
        time.sleep(0.2)
    return None


def drag_in_desktop(lock, label):
    peer = TelnetPeer()
    session = "e2eresizedrag%d" % lock
    telnet_session(session, peer.port, LockSize=lock)
    desk = "RavokE2E%d%d" % (lock, os.getpid())
    proc = subprocess.Popen(["wine", "explorer", "/desktop=%s,1000x740" % desk,
                             os.path.join(os.environ.get("PROGRAM_DIR", ""), "ravok.exe"), "@" + session],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(TMP, "desktop-%d.err" % lock), "w"),
                            cwd=TMP)
    try:
        wid = desktop_window(desk)
        if not check("resize %s desktop" % label, wid is not None and peer.connected.wait(20),
                     "no desktop or no connection"):
            return
        peer.wait_size((80, 24))
        pos = peer.report(ESC + "[13t", rb"\x1b\[3;(-?\d+);(-?\d+)t")
        # The whole window (14 alone is the text area).
        size = peer.report(ESC + "[14;2t", rb"\x1b\[4;(\d+);(\d+)t")
        if not check("resize %s position and size reports" % label, pos and size, "%s %s" % (pos, size)):
            return
        x, y = pos
        h, w = size
        # The bottom-right corner of the frame; a locked window has a thin
        # border only, and its last pixel is that border.
        cx, cy = (x + w - 3, y + h - 3) if lock != 1 else (x + w - 1, y + h - 1)
        run(["xdotool", "mousemove", "--window", wid, str(cx), str(cy), "mousedown", "1"])
        time.sleep(0.3)
        for step in range(1, 6):
            run(["xdotool", "mousemove", "--window", wid, str(cx + step * 24), str(cy + step * 16)])
            time.sleep(0.15)
        shot = os.path.join(TMP, "drag-%d.png" % lock)
        run(["import", "-silent", "-window", wid, shot])
        run(["xdotool", "mouseup", "1"])
        time.sleep(1.2)
        # The size-move loop ends when Wine sees the release; on a busy
        # machine that takes longer than an ordinary reply.
        after = peer.report(ESC + "[14;2t", rb"\x1b\[4;(\d+);(\d+)t", timeout=15)
        if after is None:
            err = open(os.path.join(TMP, "desktop-%d.err" % lock), errors="replace").read()
            print("the program did not answer after the drag; its errors:\n" + err[-3000:])
        rows_cols = peer.report(ESC + "[18t", rb"\x1b\[8;(\d+);(\d+)t")
        if lock == 1:
            check("resize LockSize 1 keeps the window size", after == size, "before %s after %s" % (size, after))
            check("resize LockSize 1 keeps 80x24", rows_cols == (24, 80), str(rows_cols))
        else:
            grown = rows_cols is not None and rows_cols[1] > 80 and rows_cols[0] > 24
            check("resize dragging the frame changes rows and columns", grown, str(rows_cols))
            check("resize the backend hears the dragged size",
                  grown and peer.wait_size((rows_cols[1], rows_cols[0])), str(peer.sizes))
            # The tip: a box in the tooltip colour (Wine's is white or pale
            # yellow) near the window's top-left corner, where the terminal is
            # black and the caption blue.
            img = Image(shot)
            tip = [(px, py) for py in range(max(0, y - 40), y + 40) for px in range(max(0, x), x + 120)
                   if px < img.width and py < img.height and
                   (close_colour(img.at(px, py), (255, 255, 225), 6) or
                    close_colour(img.at(px, py), (255, 255, 255), 6))]
            check("resize size tip shows while dragging", len(tip) > 200, "%d tip pixels" % len(tip))
            keep = os.environ.get("RAVOK_KEEP_SHOTS")
            if keep:
                subprocess.run(["cp", shot, keep])
    finally:
        peer.close()
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()


maximise_and_restore()
drag_in_desktop(0, "drag")
drag_in_desktop(1, "locked")
finish()
