"""Keys typed into the terminal window reach a raw peer as the right bytes, in
each keyboard setting and terminal mode."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from ravok_window import Program, RawPeer, check, finish, raw_session  # noqa: E402

ESC = "\x1b"

# (xdotool keys, bytes expected) per variant. Keys are typed one after the
# other; what arrives is compared as a whole, then per key on a mismatch.
COMMON = [
    ("ctrl+a", "\x01"), ("ctrl+z", "\x1a"), ("ctrl+space", "\x00"),
    ("ctrl+2", "\x00"), ("ctrl+3", "\x1b"), ("ctrl+4", "\x1c"), ("ctrl+5", "\x1d"),
    ("ctrl+6", "\x1e"), ("ctrl+7", "\x1f"), ("ctrl+8", "\x7f"),
    ("alt+x", ESC + "x"), ("alt+b", ESC + "b"), ("Return", "\r"), ("shift+Tab", ESC + "[Z"),
]

VARIANTS = {
    # name: (settings, [(keys, want)])
    "default": ({}, [
        ("F1", ESC + "[11~"), ("F5", ESC + "[15~"), ("F6", ESC + "[17~"), ("F10", ESC + "[21~"),
        ("F11", ESC + "[23~"), ("F12", ESC + "[24~"), ("F13", ESC + "[25~"), ("F20", ESC + "[34~"),
        ("shift+F1", ESC + "[23~"), ("Home", ESC + "[1~"), ("End", ESC + "[4~"),
        ("Insert", ESC + "[2~"), ("Delete", ESC + "[3~"), ("Prior", ESC + "[5~"), ("Next", ESC + "[6~"),
        ("BackSpace", "\x7f"), ("shift+BackSpace", "\x08"),
        ("Up", ESC + "[A"), ("Down", ESC + "[B"), ("Right", ESC + "[C"), ("Left", ESC + "[D"),
        ("ctrl+Up", ESC + "OA"),
        # The keypad without Num Lock is the editing keys.
        ("KP_End", ESC + "[4~"), ("KP_Up", ESC + "[A"),
    ] + COMMON),
    "linux": ({"LinuxFunctionKeys": 1, "RXVTHomeEnd": 1, "BackspaceIsDelete": 0}, [
        ("F1", ESC + "[[A"), ("F5", ESC + "[[E"), ("F6", ESC + "[17~"), ("F12", ESC + "[24~"),
        ("Home", ESC + "[H"), ("End", ESC + "Ow"), ("BackSpace", "\x08"), ("shift+BackSpace", "\x7f"),
    ]),
    "xtermr6": ({"LinuxFunctionKeys": 2}, [
        ("F1", ESC + "OP"), ("F4", ESC + "OS"), ("F5", ESC + "[15~"), ("F12", ESC + "[24~"),
    ]),
    "vt400": ({"LinuxFunctionKeys": 3}, [
        ("F1", ESC + "[11~"), ("Home", ESC + "[2~"), ("Insert", ESC + "[1~"), ("Delete", ESC + "[4~"),
        ("End", ESC + "[5~"), ("Prior", ESC + "[3~"), ("Next", ESC + "[6~"),
    ]),
    "vt100plus": ({"LinuxFunctionKeys": 4}, [
        ("F1", ESC + "OP"), ("F10", ESC + "OY"), ("F11", ESC + "OZ"), ("F12", ESC + "O["),
        ("F13", ESC + "[25~"),
    ]),
    "sco": ({"LinuxFunctionKeys": 5}, [
        ("F1", ESC + "[M"), ("F12", ESC + "[X"), ("shift+F1", ESC + "[Y"), ("ctrl+F1", ESC + "[k"),
        ("ctrl+shift+F1", ESC + "[w"), ("Home", ESC + "[H"), ("Delete", "\x7f"), ("Next", ESC + "[G"),
    ]),
    "nethack": ({"NetHackKeypad": 1}, [
        ("KP_End", "b"), ("KP_Down", "j"), ("KP_Next", "n"), ("KP_Left", "h"), ("KP_Begin", "."),
        ("KP_Right", "l"), ("KP_Home", "y"), ("KP_Up", "k"), ("KP_Prior", "u"),
        ("shift+KP_Home", "Y"),
    ]),
}

# Sequences sent by the peer to switch terminal modes, then keys and bytes.
MODES = [
    ("appcursor", ESC + "[?1h", [("Up", ESC + "OA"), ("Left", ESC + "OD"), ("ctrl+Up", ESC + "[A")]),
    ("appkeypad", ESC + "[?1l" + ESC + "=", [
        ("KP_End", ESC + "Oq"), ("KP_Home", ESC + "Ow"), ("KP_Insert", ESC + "Op"),
        ("KP_Delete", ESC + "On"), ("KP_Add", ESC + "Ol"), ("KP_Enter", ESC + "OM"),
        ("KP_Divide", ESC + "OQ"), ("KP_Multiply", ESC + "OR"), ("KP_Subtract", ESC + "OS"),
    ]),
    ("numeric", ESC + ">", [("KP_End", ESC + "[4~")]),
]


def run_table(prog, peer, label, table):
    peer.take(settle=0.3)
    bad = []
    for keys, want in table:
        prog.key(keys)
        got = peer.take(settle=0.25, timeout=3, want=len(want.encode("latin-1")))
        if not got and want:
            # Nothing at all: on a loaded display an injected key can be lost
            # before it reaches the program; one more press tells the two apart.
            prog.key(keys)
            got = peer.take(settle=0.25, timeout=3, want=len(want.encode("latin-1")))
        if got != want.encode("latin-1"):
            # Anything late belongs to this key too.
            got += peer.take(settle=0.2, timeout=1)
            bad.append("%s: want %r got %r" % (keys, want, got))
    check("keys %s" % label, not bad, "; ".join(bad))


def variant(name, settings, table, modes=()):
    peer = RawPeer()
    title = "e2e-keys-%s-%d" % (name, os.getpid())
    session = "e2ekeys%s" % name
    raw_session(session, peer.port, WinTitle=title, **settings)
    prog = Program(session, title)
    try:
        if not check("keys %s window" % name, prog.ok and peer.wait_connected(),
                     "no window or no connection"):
            return
        prog.activate()
        # F13 and up have no key on the test display: xdotool binds a spare
        # key for them, and the first binding is not seen in time. F24 sends
        # nothing, so it warms the binding up.
        prog.key("F24")
        run_table(prog, peer, name, table)
        for mode_name, seq, mtable in modes:
            peer.send(seq)
            time.sleep(0.3)
            run_table(prog, peer, "%s %s" % (name, mode_name), mtable)
        if name == "default":
            layout_characters(prog, peer)
            scroll_keys(prog, peer)
    finally:
        prog.close()
        peer.close()


def layout_characters(prog, peer):
    """A character outside the display's keymap, through the layout, arrives in
    the line code page (Latin-1 by default). xdotool binds a spare key for it,
    and the first binding may not be seen in time, so it gets a second try."""
    got = b""
    for _ in range(2):
        prog.type("\u00e9")
        got = peer.take(settle=0.3, timeout=2)
        if got:
            break
    check("keys layout character e-acute", got == b"\xe9", repr(got))


def scroll_keys(prog, peer):
    """Shift+PgUp/PgDn scroll the view and send nothing."""
    peer.send("".join("line %d\r\n" % i for i in range(100)))
    time.sleep(0.8)
    peer.take(settle=0.2)
    before = prog.screenshot(os.path.join(os.environ.get("TMPDIR", "/tmp"), "keys-before-%d.png" % os.getpid()))
    prog.key("shift+Prior")
    time.sleep(0.5)
    mid = prog.screenshot(before.replace("before", "mid"))
    prog.key("shift+Next")
    time.sleep(0.5)
    after = prog.screenshot(before.replace("before", "after"))
    sent = peer.take(settle=0.3)
    check("keys shift+pgup/pgdn send nothing", sent == b"", repr(sent))
    same = open(before, "rb").read() == open(after, "rb").read()
    moved = open(before, "rb").read() != open(mid, "rb").read()
    check("keys shift+pgup scrolls the view and shift+pgdn returns", moved and same,
          "moved %s, back %s" % (moved, same))
    for p in (before, mid, after):
        os.unlink(p)


def main():
    for name, (settings, table) in VARIANTS.items():
        variant(name, settings, table, MODES if name == "default" else ())
    finish()


main()
