"""The background picture: "ravok.bmp" beside the program shows behind text on
the default background, whatever the current directory is; the "Background"
menu command turns it off."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import ravok_window  # noqa: E402
from ravok_window import TMP, Image, Program, RawPeer, check, close_colour, finish, raw_session  # noqa: E402

PICTURE = (0, 96, 192)


def main():
    # A program folder of its own, so the picture does not reach other tests.
    folder = os.path.join(TMP, "program")
    os.makedirs(folder)
    shutil.copy(os.path.join(ravok_window.PROGRAM_DIR, "ravok.exe"), folder)
    subprocess.run(["/usr/bin/convert", "-size", "2000x1600", "xc:rgb(%d,%d,%d)" % PICTURE, "BMP3:" +
                    os.path.join(folder, "ravok.bmp")], timeout=30, check=True)
    ravok_window.PROGRAM_DIR = folder
    cwd = os.path.join(TMP, "elsewhere")
    os.makedirs(cwd)

    peer = RawPeer()
    title = "e2e-background-%d" % os.getpid()
    # Text drawn in the font's own encoding goes over the picture.
    raw_session("e2ebackground", peer.port, WinTitle=title, LineCodePage="Use font encoding",
                AltSpace=1)
    prog = Program("e2ebackground", title)
    try:
        if not check("background window", prog.ok and peer.wait_connected(), "no window or no connection"):
            return
        prog.activate()
        peer.send("\x1b[H\x1b[2Jtext over the picture\r\n" + "\r\n".join("line %d" % i for i in range(20)))
        time.sleep(0.8)
        img = Image(prog.screenshot(os.path.join(TMP, "bg.png")))
        # A blank cell beside the text, inside the text area.
        p = img.at(img.width // 2, 8)
        check("background picture beside the program shows behind the text", close_colour(p, PICTURE, 12), str(p))
        # The menu command turns it off.
        choose_background(prog)
        time.sleep(0.8)
        img = Image(prog.screenshot(os.path.join(TMP, "bg-off.png")))
        p = img.at(img.width // 2, 8)
        check("background command turns the picture off", close_colour(p, (0, 0, 0), 12), str(p))
    finally:
        prog.close()
        peer.close()


def choose_background(prog):
    """Chooses "&Background" from the system menu with the keyboard: Alt+Space
    opens it (AltSpace is on) and B is the item's mnemonic."""
    prog.key("alt+space")
    time.sleep(0.5)
    prog.key("b")


main()
finish()
