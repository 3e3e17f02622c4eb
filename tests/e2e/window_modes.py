"""The modes of current programs in the window: the wheel sends cursor keys
in the alternate screen (alternate scroll, 1007), a paste comes bracketed
(2004) without the text's own end bracket, titles set in a burst reach the
caption quickly, and the find bar (Ctrl+Shift+F) finds text in the
scrollback, highlights it, scrolls to it, and finds the next one back."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import (TMP, Image, Program, RawPeer, cell_metrics, check, close_colour, finish,  # noqa: E402
                          raw_session, run)

ESC = "\x1b"


def xclip_in(text):
    # xclip stays in the background to serve the selection; it is stopped by PID.
    p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode())
    p.stdin.close()
    time.sleep(0.3)
    return p


def window_named(name, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        ids = run(["xdotool", "search", "--name", name]).stdout.split()
        if ids:
            return ids[-1].decode()
        time.sleep(0.1)
    return None


def main():
    peer = RawPeer()
    title = "e2e-modes-%d" % os.getpid()
    raw_session("e2emodes", peer.port, WinTitle=title, ScrollbackLines=500)
    prog = Program("e2emodes", title)
    helpers = []
    try:
        if not check("modes window", prog.ok and peer.wait_connected(), "no window or no connection"):
            return
        prog.activate()
        fw, fh = cell_metrics(prog)

        def at(col, row):
            return str(1 + col * fw + fw // 2), str(1 + row * fh + fh // 2)

        # Alternate scroll: in the alternate screen with 1007 on, the wheel
        # is three cursor keys a notch; back in the main screen it scrolls.
        peer.send(ESC + "[?1049h" + ESC + "[?1007h" + "a pager\r\n")
        time.sleep(0.5)
        peer.take(settle=0.2)
        prog.move_to(*at(20, 10))
        prog.mouse("click", "4")
        up = peer.take(settle=0.4)
        prog.mouse("click", "5")
        down = peer.take(settle=0.4)
        check("alternate scroll wheel sends cursor keys",
              up == b"\x1b[A" * 3 and down == b"\x1b[B" * 3, "%r %r" % (up, down))
        peer.send(ESC + "[?1h")
        time.sleep(0.3)
        prog.mouse("click", "4")
        app = peer.take(settle=0.4)
        check("alternate scroll follows application cursor keys", app == b"\x1bOA" * 3, repr(app))
        peer.send(ESC + "[?1l" + ESC + "[?1049l")
        time.sleep(0.3)
        prog.mouse("click", "4")
        main_screen = peer.take(settle=0.4)
        prog.mouse("click", "5")
        check("the wheel in the main screen sends nothing", main_screen == b"", repr(main_screen))

        # Bracketed paste, with the pasted text's own end bracket removed.
        peer.send(ESC + "[?2004h")
        time.sleep(0.3)
        peer.take(settle=0.2)
        helpers.append(xclip_in("echo one\nline " + ESC + "[201~two"))
        prog.mouse("click", "3")
        pasted = peer.take(settle=0.6, want=len(b"\x1b[200~echo one\rline two\x1b[201~"), timeout=6)
        check("bracketed paste", pasted == b"\x1b[200~echo one\rline two\x1b[201~", repr(pasted))
        peer.send(ESC + "[?2004l")

        # 1,500 titles at once: the caption shows the last one soon after,
        # and the X server sees a few changes of the window's name (one a
        # refresh), not one a title. xprop prints a line for each change.
        last = "e2e-title-burst-%d" % os.getpid()
        spy = subprocess.Popen(["xprop", "-id", prog.wid, "-spy", "WM_NAME"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        helpers.append(spy)
        time.sleep(0.5)
        start = time.time()
        peer.send("".join(ESC + "]2;burst %d\a" % i for i in range(1500)) + ESC + "]2;" + last + "\a")
        shown = window_named("^%s$" % last, timeout=20)
        spent = time.time() - start
        time.sleep(0.5)
        spy.terminate()
        # The first line is the name at the start.
        changes = len(spy.communicate(timeout=5)[0].splitlines()) - 1
        check("a burst of titles reaches the caption quickly", shown is not None and spent < 3.0,
              "after %.2f s" % spent)
        check("a burst of titles changes the caption once a refresh", 0 < changes < 100,
              "%d changes of the window's name" % changes)

        # The scrollback search: two matches far back, the newer found first.
        lines = []
        for i in range(140):
            if i == 20:
                lines.append("an older NEEDLE here")
            elif i == 80:
                lines.append("a newer needle there")
            else:
                lines.append("filler line %d" % i)
        peer.send(ESC + "[H" + ESC + "[2J" + "\r\n".join(lines) + "\r\n")
        time.sleep(1.0)
        prog.activate()
        prog.key("ctrl+shift+f")
        bar = window_named("^Find in Scrollback$")
        if not check("Ctrl+Shift+F opens the find bar", bar is not None):
            return
        run(["xdotool", "windowactivate", "--sync", bar])
        time.sleep(0.3)
        run(["xdotool", "type", "--delay", "40", "needle"])
        prog.key("Return")
        time.sleep(0.8)
        first = prog.screenshot(os.path.join(TMP, "find-1.png"))
        prog.key("Return")
        time.sleep(0.8)
        second = prog.screenshot(os.path.join(TMP, "find-2.png"))
        # The match is scrolled to the middle row and drawn reversed: its cells
        # have the text colour behind them, the cells after it do not.
        light = (187, 187, 187)
        row = 12

        def background(img, col):
            x = 1 + col * fw + 1
            y = 1 + row * fh + 1
            return img.at(x, y)

        a, b = Image(first), Image(second)
        # "a newer needle there": the match starts at column 8.
        check("find highlights the newer match in view",
              close_colour(background(a, 8), light) and close_colour(background(a, 13), light) and
              not close_colour(background(a, 14), light) and not close_colour(background(a, 7), light),
              "%s %s %s" % (background(a, 7), background(a, 8), background(a, 14)))
        # "an older NEEDLE here": case-insensitive, starting at column 9.
        check("find next goes back to the older match",
              close_colour(background(b, 9), light) and close_colour(background(b, 14), light) and
              not close_colour(background(b, 8), light) and open(first, "rb").read() != open(second, "rb").read(),
              "%s %s" % (background(b, 8), background(b, 9)))
        prog.key("shift+Return")
        time.sleep(0.8)
        c = Image(prog.screenshot(os.path.join(TMP, "find-3.png")))
        check("find previous (Shift+Return) comes back to the newer match",
              close_colour(background(c, 8), light) and not close_colour(background(c, 14), light),
              "%s %s" % (background(c, 8), background(c, 14)))
        sent = peer.take(settle=0.3)
        check("the find bar sends nothing to the peer", sent == b"", repr(sent))
        prog.key("Escape")
        time.sleep(0.5)
        check("Escape closes the find bar", window_named("^Find in Scrollback$", timeout=1) is None)
    finally:
        prog.close()
        peer.close()
        for h in helpers:
            if h.poll() is None:
                h.terminate()
            h.wait(5)


main()
finish()
