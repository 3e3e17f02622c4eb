"""The bell: the default beep is rate-limited, an over-used bell falls silent
and comes back after the quiet time, the visual bell flashes the screen. Beeps
are counted as X keyboard bells, which is what Wine makes of them."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import (TMP, BellCounter, Image, Program, RawPeer, check, close_colour,  # noqa: E402
                          finish, raw_session)


def start(name, **settings):
    peer = RawPeer()
    title = "e2e-bell-%s-%d" % (name, os.getpid())
    raw_session("e2ebell" + name, peer.port, WinTitle=title, **settings)
    prog = Program("e2ebell" + name, title)
    if not check("bell %s window" % name, prog.ok and peer.wait_connected(), "no window or no connection"):
        prog.close()
        peer.close()
        return None, None
    prog.activate()
    return prog, peer


def rate_limit(bells):
    prog, peer = start("rate", BellOverload=0)
    if not prog:
        return
    try:
        bells.take(0.5)
        peer.send("\a" * 10)
        n = bells.take(1.0)
        check("bell a burst inside 50 ms beeps once", n == 1, "%d beeps" % n)
        for _ in range(3):
            peer.send("\a")
            time.sleep(0.25)
        n = bells.take(0.5)
        check("bell spaced bells each beep", n == 3, "%d beeps" % n)
    finally:
        prog.close()
        peer.close()


def overload(bells):
    prog, peer = start("overload")  # 5 bells in 2 s silence it for 5 s
    if not prog:
        return
    try:
        bells.take(0.5)
        for _ in range(20):
            peer.send("\a")
            time.sleep(0.08)
        n = bells.take(0.8)
        # The fifth bell inside 2 s starts the overload; bells that arrive
        # within 50 ms of each other on a slow machine beep once, so fewer
        # than four is fine too.
        check("bell overload silences a burst after the fourth", 1 <= n <= 4, "%d beeps" % n)
        time.sleep(5.3)
        peer.send("\a")
        n = bells.take(0.8)
        check("bell sounds again after the quiet time", n == 1, "%d beeps" % n)
    finally:
        prog.close()
        peer.close()


def visual(bells):
    prog, peer = start("visual", Beep=2, BellOverload=0)
    if not prog:
        return
    try:
        bells.take(0.5)
        stop = threading.Event()

        def ring():
            while not stop.is_set():
                peer.send("\a")
                time.sleep(0.04)

        t = threading.Thread(target=ring)
        t.start()
        time.sleep(0.6)
        flashed = 0
        for i in range(3):
            path = prog.screenshot(os.path.join(TMP, "visual-%d.png" % i))
            img = Image(path)
            if close_colour(img.at(img.width // 2, img.height // 2), (187, 187, 187), 10):
                flashed += 1
        stop.set()
        t.join()
        time.sleep(0.5)
        img = Image(prog.screenshot(os.path.join(TMP, "visual-after.png")))
        dark = close_colour(img.at(img.width // 2, img.height // 2), (0, 0, 0), 10)
        check("bell visual bell flashes the screen", flashed >= 2 and dark, "%d of 3 flashed, dark after %s" % (flashed, dark))
        n = bells.take(0.3)
        check("bell visual bell makes no sound", n == 0, "%d beeps" % n)
    finally:
        prog.close()
        peer.close()


try:
    counter = BellCounter()
except Exception as e:  # a display without XKB cannot count bells
    check("bell counter", False, str(e))
    finish()
rate_limit(counter)
overload(counter)
visual(counter)
counter.close()
finish()
