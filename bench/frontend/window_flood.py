"""What a user feels of a flood of output: 64 MB of mixed terminal output
(plain lines, coloured listings, full-screen redraws) into ravok.exe under
Wine on the X display, from a loopback raw peer, timed from the first byte
until the program has taken the last one and the screen shows it; the same
bytes through `cat` in Debian's xterm on the same display in the same run.
Prints both rates and their ratio, and how long a key typed during the flood
takes to reach the peer.

  bench/frontend/window_flood.sh [MEGABYTES]
"""
import os
import random
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "lib"))
from ravok_window import TMP, Image, Program, RawPeer, close_colour, finish, raw_session, run  # noqa: E402

ESC = "\x1b"
MAGENTA = (187, 0, 187)


def make_block(rng):
    """About 1 MB of mixed output."""
    parts = []
    words = ["alpha", "beta", "gamma", "delta", "src", "include", "build", "README", "main.cpp", "lib"]
    size = 0
    while size < 1 << 20:
        kind = rng.random()
        if kind < 0.45:  # plain lines
            s = "".join("%s line %d: %s\r\n" % (rng.choice(words), rng.randrange(100000),
                                               " ".join(rng.choice(words) for _ in range(8)))
                        for _ in range(40))
        elif kind < 0.85:  # a coloured listing
            s = "".join("%s[%d;%dm%-14s%s[m%s" % (ESC, rng.choice((0, 1)), rng.choice((31, 32, 33, 34, 35, 36)),
                                                  rng.choice(words) + str(rng.randrange(1000)), ESC,
                                                  "\r\n" if i % 5 == 4 else " ")
                        for i in range(200))
        else:  # a full-screen redraw
            s = ESC + "[H" + "".join("%s[%d;1H%s[4%dm%-80s" % (ESC, r + 1, ESC, rng.randrange(8),
                                                             ("row %d " % r) * 8)
                                     for r in range(24)) + ESC + "[m" + ESC + "[2J"
        parts.append(s)
        size += len(s)
    return "".join(parts).encode("latin-1")


def make_data(megabytes):
    rng = random.Random(1234)
    blocks = [make_block(rng) for _ in range(4)]
    data = b"".join(blocks[i % 4] for i in range(megabytes))
    # The end: the whole screen magenta (the erase takes the background).
    return data + (ESC + "[m" + ESC + "[45m" + ESC + "[2J" + ESC + "[H").encode()


def wait_colour(wid, colour, deadline, shot):
    while time.time() < deadline:
        run(["import", "-silent", "-window", wid, shot])
        try:
            img = Image(shot)
        except Exception:
            time.sleep(0.05)
            continue
        pts = [img.at(img.width * fx // 8, img.height * fy // 8) for fx in (1, 4, 7) for fy in (1, 4, 7)]
        if all(close_colour(p, colour, 30) for p in pts):
            return time.time()
    return None


def flood_ravok(data):
    peer = RawPeer()
    title = "bench-flood-%d" % os.getpid()
    raw_session("benchflood", peer.port, WinTitle=title, ScrollbackLines=2000)
    prog = Program("benchflood", title)
    if not (prog.ok and peer.wait_connected()):
        print("ravok: no window or no connection")
        prog.close()
        return None, None
    prog.activate()
    time.sleep(0.5)
    peer.take(settle=0.2)
    latencies = []
    done = threading.Event()

    def typist():
        # A key every half second during the flood; its time to the peer.
        time.sleep(0.5)
        while not done.is_set():
            with peer.lock:
                peer.data.clear()
            t0 = time.time()
            prog.key("x")
            while time.time() - t0 < 5 and not done.is_set():
                with peer.lock:
                    if b"x" in peer.data:
                        latencies.append(time.time() - t0)
                        break
                time.sleep(0.005)
            time.sleep(0.5)

    t = threading.Thread(target=typist)
    start = time.time()
    t.start()
    peer.send(data)
    sent = time.time()
    shown = wait_colour(prog.wid, MAGENTA, sent + 600, os.path.join(TMP, "ravok-flood.png"))
    done.set()
    t.join()
    prog.close()
    peer.close()
    if shown is None:
        print("ravok: the end of the flood never showed")
        return None, latencies
    return shown - start, latencies


def flood_xterm(path):
    fifo = os.path.join(TMP, "go")
    os.mkfifo(fifo)
    title = "bench-xterm-%d" % os.getpid()
    proc = subprocess.Popen(["xterm", "-T", title, "-geometry", "80x24", "-fa", "Liberation Mono", "-fs", "10",
                             "-e", "sh", "-c", "cat %s >/dev/null; cat %s; exec sleep 600" % (fifo, path)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = None
        end = time.time() + 20
        while time.time() < end and not wid:
            ids = run(["xdotool", "search", "--name", "^%s$" % title]).stdout.split()
            wid = ids[0].decode() if ids else None
            time.sleep(0.2)
        if not wid:
            print("xterm: no window")
            return None
        time.sleep(0.5)
        start = time.time()
        with open(fifo, "w") as f:
            f.write("go\n")
        shown = wait_colour(wid, MAGENTA, start + 600, os.path.join(TMP, "xterm-flood.png"))
        return shown - start if shown else None
    finally:
        proc.terminate()
        proc.wait(5)


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    data = make_data(megabytes)
    path = os.path.join(TMP, "flood.bin")
    with open(path, "wb") as f:
        f.write(data)
    mb = len(data) / 1e6
    t_ravok, lat = flood_ravok(data)
    t_xterm = flood_xterm(path)
    print("flood: %.1f MB of mixed output" % mb)
    if t_ravok:
        print("ravok.exe under Wine: %.2f s, %.1f MB/s" % (t_ravok, mb / t_ravok))
    if t_xterm:
        print("xterm (cat):          %.2f s, %.1f MB/s" % (t_xterm, mb / t_xterm))
    if t_ravok and t_xterm:
        print("ratio ravok/xterm rate: %.2f" % (t_xterm / t_ravok))
    if lat:
        lat.sort()
        print("keys typed during the flood: %d, reached the peer in median %.0f ms, worst %.0f ms"
              % (len(lat), 1000 * lat[len(lat) // 2], 1000 * lat[-1]))


if __name__ == "__main__":
    main()
    finish()
