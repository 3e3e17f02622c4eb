"""What the terminal window paints, sampled at cell positions: the 16 colours
as foreground and background, bold as colour and as font, underline, reverse
video, each cursor type, DEC line drawing, double-width and double-height
lines; and the screen against a reference picture."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import (TMP, Image, Program, RawPeer, cell_metrics, check, close_colour,  # noqa: E402
                          finish, raw_session)

ESC = "\x1b"
REF_DIR = os.path.join(os.path.dirname(__file__), "ref")

ANSI = [(0, 0, 0), (187, 0, 0), (0, 187, 0), (187, 187, 0), (0, 0, 187), (187, 0, 187), (0, 187, 187),
        (187, 187, 187), (85, 85, 85), (255, 85, 85), (85, 255, 85), (255, 255, 85), (85, 85, 255),
        (255, 85, 255), (85, 255, 255), (255, 255, 255)]
DEFAULT_FG, DEFAULT_BG, CURSOR = (187, 187, 187), (0, 0, 0), (0, 255, 0)


def fg_code(i):
    return "%d" % (30 + i) if i < 8 else "%d" % (90 + i - 8)


def bg_code(i):
    return "%d" % (40 + i) if i < 8 else "%d" % (100 + i - 8)


def screen_text():
    s = ESC + "[H" + ESC + "[2J"
    # Row 1: foreground colours (black on white so that it shows).
    for i in range(16):
        s += ESC + "[%d;%dH" % (1, i * 3 + 1)
        s += ESC + "[" + fg_code(i) + (";47" if i == 0 else "") + "m##" + ESC + "[m"
    # Row 2: background colours.
    for i in range(16):
        s += ESC + "[%d;%dH" % (2, i * 3 + 1) + ESC + "[" + bg_code(i) + "m  " + ESC + "[m"
    # Row 3: bold red, plain red, underline, reverse.
    s += ESC + "[3;1H" + ESC + "[1;31mMM" + ESC + "[m " + ESC + "[31mMM" + ESC + "[m "
    s += ESC + "[4m    " + ESC + "[m  " + ESC + "[7m    " + ESC + "[m"
    # Row 4: DEC line drawing.
    s += ESC + "[4;1H" + ESC + "(0qqqq  x  lqk" + ESC + "(B"
    # Row 6: double width; rows 8 and 9: double height.
    s += ESC + "[6;1H" + ESC + "#6MW"
    s += ESC + "[8;1H" + ESC + "#3MW" + ESC + "[9;1H" + ESC + "#4MW"
    # Row 12: the cursor rests at column 20.
    s += ESC + "[12;20H"
    return s


class Cells:
    def __init__(self, img, fw, fh, border=1):
        self.img, self.fw, self.fh, self.b = img, fw, fh, border

    def box(self, col, row, ncols=1, nrows=1):
        x0, y0 = self.b + col * self.fw, self.b + row * self.fh
        return x0, y0, x0 + ncols * self.fw, y0 + nrows * self.fh

    def pixels(self, col, row, ncols=1, nrows=1):
        return self.img.region(*self.box(col, row, ncols, nrows))

    def centre(self, col, row):
        x0, y0, x1, y1 = self.box(col, row)
        return self.img.at((x0 + x1) // 2, (y0 + y1) // 2)

    def ink(self, col, row, bg, ncols=1, nrows=1):
        """The pixel farthest from the background colour."""
        best, dist = bg, -1
        for p in self.pixels(col, row, ncols, nrows):
            d = sum(abs(int(a) - int(b)) for a, b in zip(p, bg))
            if d > dist:
                best, dist = p, d
        return best

    def count(self, col, row, colour, ncols=1, nrows=1, tol=40):
        return sum(1 for p in self.pixels(col, row, ncols, nrows) if close_colour(p, colour, tol))


def shoot(prog, name):
    path = os.path.join(TMP, name + ".png")
    prog.screenshot(path)
    return path


def start(name, **settings):
    peer = RawPeer()
    title = "e2e-paint-%s-%d" % (name, os.getpid())
    raw_session("e2epaint" + name, peer.port, WinTitle=title, **settings)
    prog = Program("e2epaint" + name, title)
    if not (prog.ok and peer.wait_connected()):
        check("paint %s window" % name, False, "no window or no connection")
        prog.close()
        peer.close()
        return None, None
    prog.activate()
    return prog, peer


def main_screen():
    prog, peer = start("main")
    if not prog:
        return
    try:
        peer.send(screen_text())
        time.sleep(1.0)
        path = shoot(prog, "main")
        fw, fh = cell_metrics(prog)
        c = Cells(Image(path), fw, fh)
        bad = []
        for i in range(16):
            bg = ANSI[7] if i == 0 else DEFAULT_BG
            got = c.ink(i * 3, 0, bg, ncols=2)
            if not close_colour(got, ANSI[i], 60):
                bad.append("fg %d: %s" % (i, got))
        check("paint 16 foreground colours", not bad, "; ".join(bad))
        bad = []
        for i in range(16):
            got = c.centre(i * 3, 1)
            if not close_colour(got, ANSI[i], 8):
                bad.append("bg %d: %s" % (i, got))
        check("paint 16 background colours", not bad, "; ".join(bad))
        check("paint bold as colour is bright", close_colour(c.ink(0, 2, DEFAULT_BG, 2), ANSI[9], 60),
              str(c.ink(0, 2, DEFAULT_BG, 2)))
        # Underline: a line of the foreground colour near the bottom of the cells.
        under = c.count(6, 2, DEFAULT_FG, ncols=4)
        check("paint underline", under >= 3 * fw, "%d lit pixels" % under)
        check("paint reverse video", close_colour(c.centre(13, 2), DEFAULT_FG, 8), str(c.centre(13, 2)))
        # Line drawing: the horizontal line crosses each cell from edge to edge,
        # the vertical one from top to bottom.
        x0, y0, x1, y1 = c.box(0, 3, 4)
        rows_full = [y for y in range(y0, y1)
                     if all(close_colour(c.img.at(x, y), DEFAULT_FG, 60) for x in range(x0, x1))]
        check("paint line drawing horizontal", bool(rows_full), "no row lit across 4 cells")
        x0, y0, x1, y1 = c.box(6, 3)
        cols_full = [x for x in range(x0, x1)
                     if all(close_colour(c.img.at(x, y), DEFAULT_FG, 60) for y in range(y0, y1))]
        check("paint line drawing vertical", bool(cols_full), "no column lit down the cell")
        # Double width: "MW" covers four cells, each half of a glyph inked.
        inked = [c.count(col, 5, DEFAULT_FG, tol=60) > 0 for col in range(4)]
        check("paint double-width line", all(inked) and c.count(4, 5, DEFAULT_FG, 4, tol=60) == 0, str(inked))
        # Double height: the glyphs span both rows, four cells wide.
        top = [c.count(col, 7, DEFAULT_FG, tol=60) for col in range(4)]
        bottom = [c.count(col, 8, DEFAULT_FG, tol=60) for col in range(4)]
        check("paint double-height line", all(top) and all(bottom), "top %s bottom %s" % (top, bottom))
        # The whole screen against the reference picture.
        compare_reference(path, "paint-main", c, 48, 12)
    finally:
        prog.close()
        peer.close()


def compare_reference(path, name, cells, cols, rows):
    import subprocess
    crop = os.path.join(TMP, name + "-crop.png")
    x0, y0, x1, y1 = cells.box(0, 0, cols, rows)
    subprocess.run(["/usr/bin/convert", path, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0), "+repage",
                    crop], timeout=30)
    ref = os.path.join(REF_DIR, name + ".png")
    if os.environ.get("RAVOK_UPDATE_REFERENCES"):
        os.makedirs(REF_DIR, exist_ok=True)
        subprocess.run(["cp", crop, ref])
    if not os.path.exists(ref):
        check("paint reference %s" % name, False, "no reference picture %s" % ref)
        return
    a, b = Image(crop), Image(ref)
    if (a.width, a.height) != (b.width, b.height):
        check("paint reference %s" % name, False, "size %dx%d, reference %dx%d" % (a.width, a.height, b.width, b.height))
        return
    n = a.width * a.height
    far = sum(1 for i in range(0, len(a.pixels), 3)
              if max(abs(a.pixels[i + k] - b.pixels[i + k]) for k in range(3)) > 64)
    check("paint reference %s" % name, far <= n // 100, "%d of %d pixels differ" % (far, n))


def bold_as_font():
    prog, peer = start("boldfont", BoldAsColour=0)
    if not prog:
        return
    try:
        peer.send(ESC + "[H" + ESC + "[2J" + ESC + "[1;31mMMMM" + ESC + "[m " + ESC + "[31mMMMM" + ESC + "[m")
        time.sleep(0.8)
        fw, fh = cell_metrics(prog)
        c = Cells(Image(shoot(prog, "boldfont")), fw, fh)
        bold = c.count(0, 0, ANSI[1], 4, tol=60)
        plain = c.count(5, 0, ANSI[1], 4, tol=60)
        bright = c.count(0, 0, ANSI[9], 4, tol=30)
        check("paint bold as font is heavier in the normal colour", bold > plain and bright == 0,
              "bold %d plain %d bright %d" % (bold, plain, bright))
    finally:
        prog.close()
        peer.close()


def cursors():
    for cur_type in (0, 1, 2):
        prog, peer = start("cursor%d" % cur_type, CurType=cur_type, BlinkCur=0)
        if not prog:
            continue
        try:
            peer.send(ESC + "[H" + ESC + "[2J" + ESC + "[5;10H")
            time.sleep(0.8)
            fw, fh = cell_metrics(prog)
            c = Cells(Image(shoot(prog, "cursor%d" % cur_type)), fw, fh)
            x0, y0, x1, y1 = c.box(9, 4)
            lit = [(x - x0, y - y0) for y in range(y0, y1) for x in range(x0, x1)
                   if close_colour(c.img.at(x, y), CURSOR, 40)]
            if cur_type == 0:
                ok = len(lit) >= (fw * fh * 3) // 4
            elif cur_type == 1:
                ok = len(lit) >= fw - 1 and all(y >= fh // 2 for _, y in lit)
            else:
                ok = len(lit) >= fh - 1 and all(x <= 1 for x, _ in lit)
            check("paint cursor type %d" % cur_type, ok, "%d lit pixels" % len(lit))
        finally:
            prog.close()
            peer.close()


def unicode_text():
    """Bytes of the colour and Unicode screen (UTF-8)."""
    t = ESC + "[H" + ESC + "[2J"
    # Row 1: 256 colours as background (cube, grey ramp) and foreground.
    t += ESC + "[1;1H" + ESC + "[48;5;196m    " + ESC + "[48;5;46m    " + ESC + "[48;5;21m    "
    t += ESC + "[48;5;208m    " + ESC + "[48;5;244m    " + ESC + "[m " + ESC + "[38;5;201m####" + ESC + "[m"
    # Row 2: 24-bit colour in both spellings, as background and foreground.
    t += ESC + "[2;1H" + ESC + "[48;2;12;34;56m    " + ESC + "[48:2::200:100:50m    " + ESC + "[m "
    t += ESC + "[38;2;250;128;114m####" + ESC + "[m"
    # Row 3: e, e with a combining acute, e again.
    t += ESC + "[3;1He e\u0301 e"
    # Row 4: two CJK characters; row 5: two emoji and a character no font has.
    t += ESC + "[4;1H\u4e2d\u6587"
    t += ESC + "[5;1H\U0001F600 \U0001F680 \U0010FFFD"
    # Row 7: bold in a 24-bit colour (which cannot brighten) and plain.
    t += ESC + "[7;1H" + ESC + "[1;38;2;200;0;0mMMMM" + ESC + "[m " + ESC + "[38;2;200;0;0mMMMM" + ESC + "[m"
    t += ESC + "[8;1H"
    return t.encode("utf-8")


def glyph_bits(c, col, row, ncols, bg):
    """The lit pixels of cells as a set of offsets (a picture of the glyph)."""
    x0, y0, x1, y1 = c.box(col, row, ncols)
    return {(x - x0, y - y0) for y in range(y0, y1) for x in range(x0, x1)
            if not close_colour(c.img.at(x, y), bg, 60)}


def colours_and_unicode():
    prog, peer = start("unicode", LineCodePage="UTF-8")
    if not prog:
        return
    try:
        peer.send(unicode_text())
        time.sleep(1.2)
        path = shoot(prog, "unicode")
        fw, fh = cell_metrics(prog)
        c = Cells(Image(path), fw, fh)
        want = [(0, (255, 0, 0)), (4, (0, 255, 0)), (8, (0, 0, 255)), (12, (255, 135, 0)), (16, (128, 128, 128))]
        bad = ["col %d: %s" % (col, c.centre(col + 1, 0)) for col, rgb in want
               if not close_colour(c.centre(col + 1, 0), rgb, 8)]
        check("paint 256-colour cube and grey ramp backgrounds", not bad, "; ".join(bad))
        got = c.ink(21, 0, DEFAULT_BG, ncols=4)
        check("paint 256-colour foreground", close_colour(got, (255, 0, 255), 60), str(got))
        bad = ["col %d: %s" % (col, c.centre(col + 1, 1)) for col, rgb in ((0, (12, 34, 56)), (4, (200, 100, 50)))
               if not close_colour(c.centre(col + 1, 1), rgb, 8)]
        check("paint 24-bit backgrounds in both spellings", not bad, "; ".join(bad))
        got = c.ink(9, 1, DEFAULT_BG, ncols=4)
        check("paint 24-bit foreground", close_colour(got, (250, 128, 114), 60), str(got))
        # The acute lies over its e, above where a plain e has ink, and in its cell.
        plain = glyph_bits(c, 0, 2, 1, DEFAULT_BG)
        accented = glyph_bits(c, 2, 2, 1, DEFAULT_BG)
        top = min((y for _, y in plain), default=fh)
        mark = {(x, y) for x, y in accented if y < top - 1}
        next_cell = glyph_bits(c, 3, 2, 1, DEFAULT_BG)
        kept = len(plain & accented)
        check("paint combining mark over its base",
              len(mark) >= 2 and kept >= len(plain) * 8 // 10 and not next_cell,
              "%d mark pixels above row %d, %d of %d base pixels kept, %d in the next cell"
              % (len(mark), top, kept, len(plain), len(next_cell)))
        # CJK from a fallback font: real, different glyphs across both halves.
        zh = glyph_bits(c, 0, 3, 2, DEFAULT_BG)
        wen = glyph_bits(c, 2, 3, 2, DEFAULT_BG)
        halves = [len(glyph_bits(c, col, 3, 1, DEFAULT_BG)) for col in range(4)]
        check("paint CJK from a fallback font", all(n >= 4 for n in halves) and zh != wen and len(zh) > 20,
              "ink per cell %s" % halves)
        # Emoji beyond the basic plane: real glyphs, unlike the box of a
        # character no font has.
        smile = glyph_bits(c, 0, 4, 2, DEFAULT_BG)
        rocket = glyph_bits(c, 3, 4, 2, DEFAULT_BG)
        nothing = glyph_bits(c, 6, 4, 1, DEFAULT_BG)
        check("paint emoji from a fallback font", len(smile) > 20 and len(rocket) > 20 and smile != rocket
              and smile != nothing, "ink %d %d, missing glyph %d" % (len(smile), len(rocket), len(nothing)))
        bold = c.count(0, 6, (200, 0, 0), 4, tol=60)
        plain = c.count(5, 6, (200, 0, 0), 4, tol=60)
        check("paint bold 24-bit colour in a bold face", bold > plain * 11 // 10 and plain > 0,
              "bold %d plain %d" % (bold, plain))
        compare_reference(path, "paint-unicode", c, 24, 5)
    finally:
        prog.close()
        peer.close()


main_screen()
bold_as_font()
cursors()
colours_and_unicode()
finish()
