"""Drives ravok.exe under Wine on the test display: a raw loopback peer that
records what the program sends, saved sessions in the Wine registry, keys and
mouse through xdotool, the X clipboard through xclip, and screenshots read
back at cell positions.

Every test prints "PASS name" or "FAIL name: why". Processes started here are
stopped by their PID.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.environ.get("ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("BUILD") or os.path.join(ROOT, "build")
PROGRAM_DIR = os.environ.get("PROGRAM_DIR") or os.path.join(BUILD, "program")
TMP = tempfile.mkdtemp(prefix="ravok-e2e-")

failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print("PASS %s" % name, flush=True)
    else:
        failures += 1
        print("FAIL %s%s" % (name, (": " + detail) if detail else ""), flush=True)
    return ok


SESSIONS = []


def finish():
    for name in SESSIONS:
        run(["wine", "reg", "delete", "HKCU\\Software\\Quenmoor\\Ravok\\Sessions\\" + name, "/f"])
    shutil.rmtree(TMP, ignore_errors=True)
    sys.exit(1 if failures else 0)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30, **kw)


class RawPeer:
    """A raw TCP server on 127.0.0.1 that keeps every byte it receives."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.data = bytearray()
        self.log = []
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.closed = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            self.conn, _ = self.sock.accept()
        except OSError:
            return
        self.connected.set()
        while True:
            try:
                b = self.conn.recv(65536)
            except OSError:
                break
            if not b:
                break
            with self.lock:
                self.data += b
                self.log.append((time.time(), b))
        self.closed = True

    def wait_connected(self, timeout=20):
        return self.connected.wait(timeout)

    def send(self, b):
        if isinstance(b, str):
            b = b.encode("latin-1")
        self.conn.sendall(b)

    def chunks(self):
        """(time, bytes) of every receive so far."""
        with self.lock:
            return list(self.log)

    def take(self, settle=0.4, timeout=5.0, want=None):
        """Waits until `want` bytes arrived (or nothing more comes for `settle`
        seconds) and returns what came, clearing it."""
        end = time.time() + timeout
        last_len, last_change = -1, time.time()
        while time.time() < end:
            with self.lock:
                n = len(self.data)
                if want is not None and n >= want:
                    break
            if n != last_len:
                last_len, last_change = n, time.time()
            elif want is None and time.time() - last_change >= settle:
                break
            time.sleep(0.02)
        with self.lock:
            out = bytes(self.data)
            self.data.clear()
        return out

    def close(self):
        for s in (self.conn, self.sock):
            try:
                if s:
                    s.close()
            except OSError:
                pass


def reg_value(v):
    if isinstance(v, int):
        return "dword:%08x" % (v & 0xFFFFFFFF)
    return '"%s"' % str(v).replace("\\", "\\\\").replace('"', '\\"')


def save_session(name, settings):
    """Writes a saved session straight into the Wine registry; finish()
    removes it."""
    if name not in SESSIONS:
        SESSIONS.append(name)
    path = os.path.join(TMP, "session-%s.reg" % name)
    lines = ["REGEDIT4", "", "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Ravok\\Sessions\\%s]" % name]
    for k, v in settings.items():
        lines.append('"%s"=%s' % (k, reg_value(v)))
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    winpath = run(["winepath", "-w", path]).stdout.decode().strip()
    run(["wine", "reg", "import", winpath])


def raw_session(name, port, **extra):
    s = {
        "HostName": "127.0.0.1",
        "PortNumber": port,
        "Protocol": "raw",
        "LocalEcho": 1,
        "LocalEdit": 1,
        "ScrollBar": 0,
        "TermWidth": 80,
        "TermHeight": 24,
        "WindowBorder": 1,
        "WarnOnClose": 0,
        "Font": "Courier New",
        "FontHeight": 10,
        "CloseOnExit": 1,
        # The window tests were written for the single-byte line (Latin-1) that
        # new sessions had before UTF-8: they keep it unless they say otherwise.
        "LineCodePage": "",
    }
    s.update(extra)
    save_session(name, s)


class Program:
    """One ravok.exe started on a saved session."""

    def __init__(self, session, title, args=None):
        self.title = title
        exe = os.path.join(PROGRAM_DIR, "ravok.exe")
        cmd = ["wine", exe] + (args if args is not None else ["@" + session])
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=TMP)
        self.wid = None
        end = time.time() + 30
        while time.time() < end and self.proc.poll() is None:
            r = run(["xdotool", "search", "--name", "^%s$" % title])
            ids = r.stdout.split()
            if ids:
                self.wid = ids[-1].decode()
                break
            time.sleep(0.2)

    @property
    def ok(self):
        return self.wid is not None

    def activate(self):
        run(["xdotool", "windowactivate", "--sync", self.wid])
        run(["xdotool", "windowfocus", "--sync", self.wid])
        time.sleep(0.2)

    def key(self, *keys, delay=30):
        run(["xdotool", "key", "--delay", str(delay)] + list(keys))

    def type(self, text):
        run(["xdotool", "type", "--delay", "30", text])

    def geometry(self):
        out = run(["xwininfo", "-id", self.wid]).stdout.decode()
        g = {}
        for line in out.splitlines():
            line = line.strip()
            for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(k + ":"):
                    g[k] = int(line.split(":")[1])
        return g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"]

    def mouse(self, *steps):
        """xdotool mouse steps with window-relative coordinates."""
        run(["xdotool"] + list(steps))

    def move_to(self, x, y):
        run(["xdotool", "mousemove", "--window", self.wid, str(x), str(y)])

    def screenshot(self, path):
        run(["import", "-silent", "-window", self.wid, path])
        return path

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


class Image:
    """A screenshot as RGB pixels (read through ImageMagick's PPM output)."""

    def __init__(self, path):
        ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                             timeout=30).stdout
        parts = []
        i = 0
        # P6 header: magic, width, height, maxval, each separated by white space.
        while len(parts) < 4:
            while ppm[i:i + 1].isspace():
                i += 1
            j = i
            while not ppm[j:j + 1].isspace():
                j += 1
            parts.append(ppm[i:j])
            i = j
        i += 1
        self.width, self.height = int(parts[1]), int(parts[2])
        self.pixels = ppm[i:]

    def at(self, x, y):
        o = (y * self.width + x) * 3
        return tuple(self.pixels[o:o + 3])

    def region(self, x0, y0, x1, y1):
        return [self.at(x, y) for y in range(y0, y1) for x in range(x0, x1)]


def close_colour(a, b, tol=24):
    return all(abs(int(p) - int(q)) <= tol for p, q in zip(a, b))


def cell_metrics(prog, cols=80, rows=24, border=1):
    _, _, w, h = prog.geometry()
    return (w - 2 * border) // cols, (h - 2 * border) // rows


class BellCounter:
    """Counts X keyboard bells (what the program's beeps become under Wine)
    through the XKB extension, read with ctypes from libX11."""

    def __init__(self):
        import ctypes
        self.ct = ctypes
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
        x.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        op, ev, err, ma, mi = (ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(1), ctypes.c_int(0))
        if not self.dpy or not x.XkbQueryExtension(self.dpy, ctypes.byref(op), ctypes.byref(ev),
                                                    ctypes.byref(err), ctypes.byref(ma), ctypes.byref(mi)):
            raise RuntimeError("no XKB on the display")
        self.event_base = ev.value
        bell_mask = 1 << 8  # XkbBellNotifyMask
        x.XkbSelectEvents(self.dpy, 0x100, bell_mask, bell_mask)  # XkbUseCoreKbd
        self.buf = ctypes.create_string_buffer(192)
        self.count = 0

    def poll(self):
        ct = self.ct
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.buf)
            etype = ct.c_int.from_buffer(self.buf, 0).value
            xkb_type = ct.c_int.from_buffer(self.buf, 40).value
            if etype == self.event_base and xkb_type == 8:  # XkbBellNotify
                self.count += 1
        return self.count

    def take(self, settle=0.5):
        time.sleep(settle)
        n = self.poll()
        self.count = 0
        return n

    def close(self):
        self.x.XCloseDisplay(self.dpy)
