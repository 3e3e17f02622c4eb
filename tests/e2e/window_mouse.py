"""The mouse: a drag selects and the X clipboard then holds exactly that text;
the paste button sends the clipboard to the peer, one line at a time; an
application that asks for mouse reports receives them for clicks and drags."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import TMP, Program, RawPeer, cell_metrics, check, finish, raw_session  # noqa: E402

ESC = "\x1b"


def xclip_out():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=5)
    return r.stdout.decode("utf-8", "replace")


def xclip_in(text):
    # xclip stays in the background to serve the selection; it is stopped by PID.
    p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode())
    p.stdin.close()
    time.sleep(0.3)
    return p


def main():
    peer = RawPeer()
    title = "e2e-mouse-%d" % os.getpid()
    raw_session("e2emouse", peer.port, WinTitle=title, PasteRTF=1)
    prog = Program("e2emouse", title)
    helpers = []
    try:
        if not check("mouse window", prog.ok and peer.wait_connected(), "no window or no connection"):
            return
        prog.activate()
        fw, fh = cell_metrics(prog)

        def at(col, row):
            return str(1 + col * fw + fw // 2), str(1 + row * fh + fh // 2)

        peer.send(ESC + "[H" + ESC + "[2J" + "first line of text\r\nselect these words, not more\r\n")
        time.sleep(0.6)
        # Drag across "these words" on the second row (columns 7 to 17).
        x0, y0 = at(7, 1)
        x1, y1 = at(17, 1)
        prog.mouse("mousemove", "--window", prog.wid, x0, y0, "mousedown", "1")
        time.sleep(0.1)
        prog.mouse("mousemove", "--window", prog.wid, str(int(x0) + fw * 3), y1)
        time.sleep(0.1)
        prog.mouse("mousemove", "--window", prog.wid, x1, y1)
        time.sleep(0.1)
        prog.mouse("mouseup", "1")
        time.sleep(0.5)
        got = xclip_out()
        check("mouse drag selects into the clipboard", got == "these words", repr(got))
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "text/rtf"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=5)
        rtf = r.stdout.rstrip(b"\0")
        check("mouse copy offers Rich Text Format",
              rtf.startswith(b"{\\rtf1\\ansi") and rtf.endswith(b"these words}"), repr(rtf))
        # Paste (right button): a short text goes at once; a long one goes one
        # line at a time when nothing echoes it.
        peer.take(settle=0.2)
        helpers.append(xclip_in("one\ntwo\nthree"))
        prog.mouse("mousemove", "--window", prog.wid, *at(40, 10))
        prog.mouse("click", "3")
        data = peer.take(want=len(b"one\rtwo\rthree"), timeout=6)
        data += peer.take(settle=0.3, timeout=1)
        check("mouse paste sends the clipboard", data == b"one\rtwo\rthree", repr(data))
        # A triple click selects the whole line (and the program owns the
        # clipboard again, so that it notices the next text xclip offers).
        prog.mouse("mousemove", "--window", prog.wid, *at(3, 0))
        prog.mouse("click", "--repeat", "3", "--delay", "60", "1")
        time.sleep(0.5)
        got = xclip_out()
        check("mouse triple click selects the line", got.rstrip("\n") == "first line of text", repr(got))

        lines = ["%02d " % i + "x" * 76 for i in range(5)]
        helpers.append(xclip_in("\n".join(lines)))
        start = time.time()
        prog.mouse("click", "3")
        want = "\r".join(lines).encode()
        data = peer.take(want=len(want), timeout=10)
        data += peer.take(settle=0.3, timeout=1)
        times = [t for t, c in peer.chunks() if t >= start]
        span = times[-1] - times[0] if times else 0
        check("mouse long paste arrives whole", data == want, "%d of %d bytes" % (len(data), len(want)))
        check("mouse long paste is paced by lines", len(times) >= 5 and span >= 1.5,
              "%d pieces over %.2f s" % (len(times), span))

        # The wheel scrolls the view by half a screen and sends nothing.
        peer.send("".join("wheel line %d\r\n" % i for i in range(100)))
        time.sleep(0.8)
        peer.take(settle=0.2)
        shots = [os.path.join(TMP, "wheel-%d.png" % i) for i in range(3)]
        prog.move_to(*at(20, 10))
        prog.screenshot(shots[0])
        prog.mouse("click", "4")
        time.sleep(0.4)
        prog.screenshot(shots[1])
        prog.mouse("click", "5")
        time.sleep(0.4)
        prog.screenshot(shots[2])
        body = [open(p, "rb").read() for p in shots]
        sent = peer.take(settle=0.3)
        check("mouse wheel scrolls the view and back", body[0] != body[1] and body[0] == body[2] and sent == b"",
              "moved %s back %s sent %r" % (body[0] != body[1], body[0] == body[2], sent))

        # Mouse reports: clicks only, then clicks and drags.
        peer.send(ESC + "[?1000h")
        time.sleep(0.3)
        peer.take(settle=0.2)
        prog.mouse("mousemove", "--window", prog.wid, *at(10, 5))
        prog.mouse("click", "1")
        rep = peer.take(settle=0.3, want=12)
        want = b"\x1b[M" + bytes([0x20, 33 + 10, 33 + 5]) + b"\x1b[M" + bytes([0x23, 33 + 10, 33 + 5])
        check("mouse click report", rep == want, repr(rep))
        peer.send(ESC + "[?1000l" + ESC + "[?1002h")
        time.sleep(0.3)
        prog.mouse("mousemove", "--window", prog.wid, *at(2, 2), "mousedown", "1")
        time.sleep(0.1)
        prog.mouse("mousemove", "--window", prog.wid, *at(6, 3))
        time.sleep(0.1)
        prog.mouse("mouseup", "1")
        rep = peer.take(settle=0.4)
        press = b"\x1b[M" + bytes([0x20, 33 + 2, 33 + 2])
        drag = b"\x1b[M" + bytes([0x40, 33 + 6, 33 + 3])
        release = b"\x1b[M" + bytes([0x23, 33 + 6, 33 + 3])
        check("mouse drag reports", rep.startswith(press) and drag in rep and rep.endswith(release), repr(rep))
        # The wheel in report mode sends buttons 7 and 8 (codes 0x60, 0x61).
        prog.mouse("mousemove", "--window", prog.wid, *at(1, 1))
        prog.mouse("click", "4")
        rep = peer.take(settle=0.4)
        check("mouse wheel report", rep.startswith(b"\x1b[M" + bytes([0x60, 34, 34])), repr(rep))
    finally:
        prog.close()
        peer.close()
        for h in helpers:
            h.terminate()
            h.wait(5)


main()
finish()
