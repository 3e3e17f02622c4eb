#!/usr/bin/python3
# A small SSH protocol 1.5 server for tests. Debian ships no protocol-1 server,
# so the client's protocol-1 paths are checked against this one. It is test
# code only and never becomes part of the product.
#
# What it does (every choice is a command-line option, see --help):
#   - listens on 127.0.0.1 (port 0 picks a free one, written to --port-file),
#     announces "SSH-1.5-..." (or "SSH-1.99-..."), sends a host key and a
#     server key (RSA, generated at start or loaded from PEM files), takes the
#     doubly encrypted session key and switches on 3DES (inner CBC), Blowfish
#     (byte-swapped halves), single DES or no cipher, as the client picks from
#     the offered mask; CRC-32 and padding on each packet; zlib per packet
#     after SSH_CMSG_REQUEST_COMPRESSION;
#   - authentication by password, by RSA key (an OpenSSH protocol-1
#     authorized_keys file), by TIS and by CryptoCard challenge, with failures
#     and retries; any method can be left out of the mask or refused on use;
#   - pty request, window sizes, X11 and agent forwarding (a display port and
#     an agent socket are offered to the session, and on request the server
#     itself opens an X11 or agent channel back to the client and logs the
#     answer), shell or command on a pseudo-terminal or on pipes (run as the
#     test user when the server runs as root), stdin data, EOF, exit status,
#     local (SSH_MSG_PORT_OPEN) and remote (SSH_CMSG_PORT_FORWARD_REQUEST)
#     port forwarding;
#   - a log (--log) of what it received and decided, one event per line,
#     "[CONN] event details", for tests to check;
#   - hostile modes: a packet crafted to set off the CRC-compensation attack
#     detector, a length above 262144, a DISCONNECT with a message, or an
#     abrupt close, at key exchange, after login or in the session.
#
# Use:
#   port=$(tests/ssh1/start.sh STATE-DIR [options])   # background, prints the port
#   tests/ssh1/stop.sh STATE-DIR                        # stops it by its PID
#   /usr/bin/python3 tests/ssh1/ssh1server.py --help    # every option
# The log (STATE-DIR/server.log with start.sh) has lines such as
#   [3] cipher blowfish client-flags=1
#   [3] auth password ok length=11 sent=64      [3] ignore len=7
#   [3] pty term="xterm" rows=24 cols=80 xpixels=0 ypixels=0 modes=ISPEED=38400,...
#   [3] window-size rows=40 cols=120 xpixels=0 ypixels=0
#   [3] compression level=6                     [3] exec "echo hi"   [3] shell
#   [3] remote-forward 127.0.0.1:5000 -> 127.0.0.1:22 ok
#   [3] port-open 127.0.0.1:7000 ok channel 1   [3] channel 1 ... closed in=N out=N
#   [3] x11 display 127.0.0.1:10 port 6010      [3] agent socket /tmp/ssh1srv-.../agent.sock
#   [3] exit-status 7 ...                       [3] exit-confirmation
#   [3] hostile crc-attack at auth              [3] hostile answer: client disconnected: "..."
# where [3] is the connection number. A test makes the server open an X11 or
# agent channel to the client whenever it likes by connecting to the logged
# display port or agent socket; --probe-x11 / --probe-agent make the server do
# it once itself and log the answer ("x11-probe reply ...", "agent-probe reply ...").
#
# prove_server.sh checks this server against Debian's ssh1 (OpenSSH 7.5, which
# needs openssl-legacy.cnf here); ssh1client.py covers what ssh1 cannot drive
# (CryptoCard, Blowfish, the "none" cipher, 31-byte RSA challenges) with its
# ciphers on python3-cryptography rather than this server's Cryptodome code.

import argparse
import fcntl
import hashlib
import os
import pwd
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ssh1proto as P  # noqa: E402

LIMIT = 1 << 20  # bytes queued in one direction before the other side stops reading

TTY_MODES = {  # protocol-1 terminal-mode opcodes with their termios names
    1: ("cc", "VINTR"), 2: ("cc", "VQUIT"), 3: ("cc", "VERASE"), 4: ("cc", "VKILL"),
    5: ("cc", "VEOF"), 6: ("cc", "VEOL"), 7: ("cc", "VEOL2"), 8: ("cc", "VSTART"),
    9: ("cc", "VSTOP"), 10: ("cc", "VSUSP"), 11: ("cc", "VDSUSP"), 12: ("cc", "VREPRINT"),
    13: ("cc", "VWERASE"), 14: ("cc", "VLNEXT"), 15: ("cc", "VFLUSH"), 16: ("cc", "VSWTCH"),
    17: ("cc", "VSTATUS"), 18: ("cc", "VDISCARD"),
    30: ("i", "IGNPAR"), 31: ("i", "PARMRK"), 32: ("i", "INPCK"), 33: ("i", "ISTRIP"),
    34: ("i", "INLCR"), 35: ("i", "IGNCR"), 36: ("i", "ICRNL"), 37: ("i", "IUCLC"),
    38: ("i", "IXON"), 39: ("i", "IXANY"), 40: ("i", "IXOFF"), 41: ("i", "IMAXBEL"), 42: ("i", "IUTF8"),
    50: ("l", "ISIG"), 51: ("l", "ICANON"), 52: ("l", "XCASE"), 53: ("l", "ECHO"),
    54: ("l", "ECHOE"), 55: ("l", "ECHOK"), 56: ("l", "ECHONL"), 57: ("l", "NOFLSH"),
    58: ("l", "TOSTOP"), 59: ("l", "IEXTEN"), 60: ("l", "ECHOCTL"), 61: ("l", "ECHOKE"),
    62: ("l", "PENDIN"),
    70: ("o", "OPOST"), 71: ("o", "OLCUC"), 72: ("o", "ONLCR"), 73: ("o", "OCRNL"),
    74: ("o", "ONOCR"), 75: ("o", "ONLRET"),
    90: ("c", "CS7"), 91: ("c", "CS8"), 92: ("c", "PARENB"), 93: ("c", "PARODD"),
}
SPEEDS = {getattr(termios, "B%d" % s): s for s in
          (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
           19200, 38400, 57600, 115200, 230400) if hasattr(termios, "B%d" % s)}
BAUD = {v: k for k, v in SPEEDS.items()}


class ClientGone(Exception):
    pass


# ---------------------------------------------------------------- logging

class Log:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1) if path else None
        self.conn = 0

    def __call__(self, text):
        line = "[%d] %s\n" % (self.conn, text)
        if self.f:
            self.f.write(line)
            self.f.flush()
        else:
            sys.stderr.write(line)


def q(b):
    """Bytes as a quoted printable text for the log."""
    if isinstance(b, bytes):
        b = b.decode("utf-8", "backslashreplace")
    return '"' + b.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'


# ---------------------------------------------------------------- channels

class Channel:
    """A forwarded connection. The protocol-1.5 close handshake: CLOSE (24)
    says "no more data from me", CLOSE_CONFIRMATION (25) says "I closed my
    output"; each side sends both, and the channel goes when all four passed."""

    def __init__(self, cid, kind, sock, desc):
        self.id = cid
        self.kind = kind
        self.sock = sock
        self.desc = desc
        self.remote = None
        self.outbuf = bytearray()
        self.sent_ieof = self.recv_ieof = self.sent_oclose = self.recv_oclose = False
        self.read_done = False
        self.on_data = None     # probes consume the data themselves
        self.on_open = None
        self.bytes_in = self.bytes_out = 0

    def done(self):
        return self.sent_ieof and self.recv_ieof and self.sent_oclose and self.recv_oclose


# ---------------------------------------------------------------- one connection

class Session:
    def __init__(self, sock, cfg, log, host_key, server_key):
        self.sock = sock
        self.cfg = cfg
        self.log = log
        self.host_key = host_key
        self.server_key = server_key
        self.pl = P.PacketLayer()
        self.outbuf = bytearray()
        self.user = None
        self.client_flags = 0
        self.pty = None            # dict of the pty request
        self.winsize = None
        self.x11 = None            # dict: proto, data, screen, display, listener
        self.agent = None          # dict: path, listener
        self.rforwards = []        # (listener, sport, host, hport)
        self.channels = {}
        self.next_id = 1
        self.child_pid = None
        self.exit_status = None
        self.exit_sent = False
        self.exit_sent_at = None
        self.tmpdir = None
        self.account = None
        self.timers = []
        self.closing = False
        self.stdin_bytes = self.stdout_bytes = self.stderr_bytes = 0

    # ---- blocking packet I/O for the phases before the session

    def send(self, ptype, payload=b""):
        if self.cfg.log_packets:
            self.log("send %s len=%d" % (P.MSG_NAMES.get(ptype, ptype), len(payload)))
        data = self.pl.encode(ptype, payload)
        if self.sock.getblocking():
            self.sock.sendall(data)
        else:
            self.outbuf += data

    def recv(self):
        while True:
            pkt = self.pl.next_packet()
            if pkt is None:
                data = self.sock.recv(65536)
                if not data:
                    raise ClientGone("client closed the connection")
                self.pl.feed(data)
                continue
            ptype, payload = pkt
            if self.cfg.log_packets:
                self.log("recv %s len=%d" % (P.MSG_NAMES.get(ptype, ptype), len(payload)))
            if ptype == P.MSG_IGNORE:
                self.log("ignore len=%d" % (len(payload) - 4))
                continue
            if ptype == P.MSG_DEBUG:
                self.log("debug %s" % q(P.Reader(payload).string()))
                continue
            if ptype == P.MSG_DISCONNECT:
                raise ClientGone("client disconnected: %s" % q(P.Reader(payload).string()))
            return ptype, P.Reader(payload)

    def disconnect(self, text):
        self.log("disconnect %s" % q(text))
        self.sock.setblocking(True)
        try:
            self.send(P.MSG_DISCONNECT, P.sstr(text))
        except OSError:
            pass
        raise ClientGone("server disconnected")

    # ---- version exchange

    def version_exchange(self):
        ours = "SSH-%s-%s" % (self.cfg.proto, self.cfg.software)
        self.sock.sendall((ours + ("\r\n" if self.cfg.proto == "1.99" else "\n")).encode())
        line = b""
        while not line.endswith(b"\n"):
            c = self.sock.recv(1)
            if not c:
                raise ClientGone("closed during version exchange")
            line += c
            if len(line) > 255:
                raise ClientGone("version line too long")
        line = line.rstrip(b"\r\n").decode("latin-1")
        self.log("client-version %s" % q(line))
        parts = line.split("-", 2)
        if len(parts) < 2 or parts[0] != "SSH":
            raise ClientGone("not an SSH version line")
        try:
            major, minor = (int(x) for x in parts[1].split(".")[:2])
        except ValueError:
            raise ClientGone("bad protocol version")
        if major != 1 or minor < 3:
            self.log("protocol %s not served" % parts[1])
            raise ClientGone("unsupported protocol version")

    # ---- public keys and session key

    def key_exchange(self):
        cfg = self.cfg
        cookie = os.urandom(8)
        hk, sk = self.host_key, self.server_key
        cipher_mask = 0
        for name in cfg.ciphers:
            cipher_mask |= 1 << P.CIPHER_BY_NAME[name]
        auth_mask = 0
        for name in cfg.auth_methods:
            auth_mask |= 1 << P.AUTH_BY_NAME[name]
        payload = (cookie + P.u32(sk.n.bit_length()) + P.mp(sk.e) + P.mp(sk.n)
                   + P.u32(hk.n.bit_length()) + P.mp(hk.e) + P.mp(hk.n)
                   + P.u32(cfg.server_flags) + P.u32(cipher_mask) + P.u32(auth_mask))
        self.send(P.SMSG_PUBLIC_KEY, payload)
        self.log("public-key host-bits=%d server-bits=%d host-fingerprint=%s cipher-mask=0x%x "
                 "auth-mask=0x%x server-flags=%d"
                 % (hk.n.bit_length(), sk.n.bit_length(), P.fingerprint(hk.e, hk.n),
                    cipher_mask, auth_mask, cfg.server_flags))
        ptype, r = self.recv()
        if ptype != P.CMSG_SESSION_KEY:
            self.disconnect("Protocol error: expected session key, got %d" % ptype)
        cipher = r.byte()
        their_cookie = r.take(8)
        encrypted = r.mp()
        self.client_flags = r.u32() if r.remaining() >= 4 else 0
        if their_cookie != cookie:
            self.disconnect("IP Spoofing check bytes do not match.")
        if not cipher_mask & (1 << cipher):
            self.log("cipher %d refused (not offered)" % cipher)
            self.disconnect("Warning: client selects unsupported cipher.")
        # The client encrypted with the smaller modulus first; undo the larger first.
        first, second = (hk, sk) if sk.n < hk.n else (sk, hk)
        try:
            inner = int.from_bytes(P.rsa_decrypt_int(encrypted, first), "big")
            key_int = int.from_bytes(P.rsa_decrypt_int(inner, second), "big")
        except ValueError as e:
            self.disconnect("session key decryption failed: %s" % e)
        if key_int.bit_length() > 256:
            self.disconnect("session key too long")
        sid = P.session_id(hk.n, sk.n, cookie)
        key = bytearray(key_int.to_bytes(32, "big"))
        for i in range(16):
            key[i] ^= sid[i]
        self.session_id = sid
        self.pl.start_cipher(cipher, bytes(key))
        self.log("cipher %s client-flags=%d" % (P.CIPHER_NAME.get(cipher, cipher), self.client_flags))
        self.send(P.SMSG_SUCCESS)

    # ---- authentication

    def authenticate(self):
        cfg = self.cfg
        ptype, r = self.recv()
        if ptype != P.CMSG_USER:
            self.disconnect("Protocol error: expected user name, got %d" % ptype)
        self.user = r.string().decode("utf-8", "replace")
        self.log("user %s" % q(self.user))
        if cfg.no_auth:
            self.log("auth none accepted")
            self.send(P.SMSG_SUCCESS)
            return
        known = self.user == cfg.user
        self.send(P.SMSG_FAILURE)
        failures = 0
        while True:
            ptype, r = self.recv()
            ok = self.auth_attempt(ptype, r, known)
            if ok:
                self.log("auth success user=%s" % q(self.user))
                self.send(P.SMSG_SUCCESS)
                return
            failures += 1
            if failures >= cfg.max_auth_tries:
                self.disconnect("Too many authentication failures for %s" % self.user)
            self.send(P.SMSG_FAILURE)

    def method_usable(self, name):
        if name not in self.cfg.auth_methods:
            self.log("auth %s not offered" % name)
            return False
        if name in self.cfg.refuse:
            self.log("auth %s refused" % name)
            return False
        return True

    def auth_attempt(self, ptype, r, known):
        cfg = self.cfg
        if ptype == P.CMSG_AUTH_PASSWORD:
            raw = r.string()
            if not self.method_usable("password"):
                return False
            # Clients pad the password behind a NUL (OpenSSH to 32 bytes, others
            # to 64 with random bytes); the password ends at the first NUL.
            pw = raw.split(b"\0")[0]
            ok = known and pw == cfg.password.encode()
            self.log("auth password %s length=%d sent=%d" % ("ok" if ok else "wrong", len(pw), len(raw)))
            return ok
        if ptype == P.CMSG_AUTH_RSA:
            n = r.mp()
            if not self.method_usable("rsa"):
                return False
            return self.auth_rsa(n, known)
        if ptype in (P.CMSG_AUTH_TIS, P.CMSG_AUTH_CCARD):
            tis = ptype == P.CMSG_AUTH_TIS
            name = "tis" if tis else "ccard"
            if not self.method_usable(name):
                return False
            text = cfg.tis_challenge if tis else cfg.ccard_challenge
            answer = cfg.tis_answer if tis else cfg.ccard_answer
            self.log("auth %s challenge %s" % (name, q(text)))
            self.send(P.SMSG_AUTH_TIS_CHALLENGE if tis else P.SMSG_AUTH_CCARD_CHALLENGE, P.sstr(text))
            ptype, r = self.recv()
            want = P.CMSG_AUTH_TIS_RESPONSE if tis else P.CMSG_AUTH_CCARD_RESPONSE
            if ptype != want:
                self.log("auth %s expected response, got %s" % (name, P.MSG_NAMES.get(ptype, ptype)))
                return self.auth_attempt(ptype, r, known)
            got = r.string().split(b"\0")[0]
            ok = known and got == answer.encode()
            self.log("auth %s response %s %s" % (name, q(got), "ok" if ok else "wrong"))
            return ok
        if ptype in (P.CMSG_AUTH_RHOSTS, P.CMSG_AUTH_RHOSTS_RSA):
            self.log("auth %s refused" % ("rhosts" if ptype == P.CMSG_AUTH_RHOSTS else "rhosts-rsa"))
            return False
        self.log("auth unexpected %s" % P.MSG_NAMES.get(ptype, ptype))
        return False

    def auth_rsa(self, n, known):
        keys = P.parse_authorized_keys(self.cfg.authorized_keys) if self.cfg.authorized_keys else []
        match = [k for k in keys if k[1] == n] if known else []
        if not match:
            self.log("auth rsa key-refused bits=%d" % n.bit_length())
            return False
        e, n, comment = match[0]
        while True:
            challenge = os.urandom(32)
            # A short one has exactly one leading zero byte, so that it is
            # always 31 bytes long.
            if self.cfg.rsa_challenge_short:
                if challenge[0] == 0 and challenge[1] != 0:
                    break
            elif challenge[0] != 0:
                break
        # Encrypt the number's minimal bytes, as the reference server does, so a
        # challenge with a leading zero byte (--rsa-challenge-short) arrives as 31 bytes.
        c = P.rsa_encrypt_int(P.int_bytes(int.from_bytes(challenge, "big")), e, n)
        self.log("auth rsa challenge key=%s bits=%d fingerprint=%s"
                 % (q(comment), n.bit_length(), P.fingerprint(e, n)))
        self.send(P.SMSG_AUTH_RSA_CHALLENGE, P.mp(c))
        ptype, r = self.recv()
        if ptype != P.CMSG_AUTH_RSA_RESPONSE:
            self.log("auth rsa expected response, got %s" % P.MSG_NAMES.get(ptype, ptype))
            return self.auth_attempt(ptype, r, known)
        got = r.take(16)
        ok = got == hashlib.md5(challenge + self.session_id).digest()
        self.log("auth rsa response %s" % ("ok" if ok else "wrong"))
        return ok

    # ---- hostile modes

    def hostile(self, when):
        cfg = self.cfg
        if cfg.hostile is None or cfg.hostile_at != when:
            return
        if cfg.hostile_delay:
            time.sleep(cfg.hostile_delay)
        mode = cfg.hostile
        self.log("hostile %s at %s" % (mode, when))
        raw = b""
        if mode == "crc-attack":
            body = P.crafted_attack_body(cfg.attack_blocks)
            raw = P.u32(len(body) - 4) + body   # length 4 short of the blocks: 4 bytes of padding
        elif mode == "oversized":
            raw = P.u32(cfg.oversize_length) + os.urandom(64)
        elif mode == "disconnect":
            self.sock.setblocking(True)
            self.sock.sendall(bytes(self.outbuf))
            self.outbuf.clear()
            self.disconnect(cfg.disconnect_message)
        elif mode == "close":
            self.sock.setblocking(True)
            self.sock.sendall(bytes(self.outbuf))
            self.outbuf.clear()
            raise ClientGone("closed abruptly (hostile mode)")
        self.sock.setblocking(True)
        self.sock.sendall(bytes(self.outbuf) + raw)
        self.outbuf.clear()
        # Wait for the client to give up, and log how it said so: a client
        # that notices sends a DISCONNECT with its reason before it closes.
        self.sock.settimeout(15)
        try:
            while True:
                self.recv()
        except ClientGone as e:
            self.log("hostile answer: %s" % e)
        except P.ProtocolError as e:
            self.log("hostile answer: unreadable (%s)" % e)
        except (OSError, socket.timeout) as e:
            self.log("hostile answer: none (%s)" % (e or "timeout"))
        raise ClientGone("after hostile packet")

    # ---- preparatory phase

    def preparatory(self):
        cfg = self.cfg
        while True:
            ptype, r = self.recv()
            if ptype == P.CMSG_REQUEST_COMPRESSION:
                level = r.u32()
                if "compression" in cfg.refuse or not 1 <= level <= 9:
                    self.log("compression level=%d refused" % level)
                    self.send(P.SMSG_FAILURE)
                else:
                    level = cfg.compression_level or level
                    self.log("compression level=%d" % level)
                    self.send(P.SMSG_SUCCESS)
                    self.pl.start_compression(level)
            elif ptype == P.CMSG_REQUEST_PTY:
                self.pty_request(r)
            elif ptype == P.CMSG_WINDOW_SIZE:
                self.window_size(r)
            elif ptype == P.CMSG_X11_REQUEST_FORWARDING:
                self.x11_request(r)
            elif ptype == P.CMSG_AGENT_REQUEST_FORWARDING:
                self.agent_request()
            elif ptype == P.CMSG_PORT_FORWARD_REQUEST:
                self.port_forward_request(r)
            elif ptype == P.CMSG_MAX_PACKET_SIZE:
                size = r.u32()
                ok = 4096 <= size <= P.MAX_PACKET
                self.log("max-packet-size %d %s" % (size, "ok" if ok else "refused"))
                self.send(P.SMSG_SUCCESS if ok else P.SMSG_FAILURE)
            elif ptype == P.CMSG_EXEC_SHELL:
                self.log("shell")
                self.start_child(None)
                return
            elif ptype == P.CMSG_EXEC_CMD:
                cmd = r.string().decode("utf-8", "replace")
                self.log("exec %s" % q(cmd))
                self.start_child(cmd)
                return
            else:
                self.log("unexpected %s before the session" % P.MSG_NAMES.get(ptype, ptype))
                self.send(P.SMSG_FAILURE)

    def pty_request(self, r):
        term = r.string().decode("utf-8", "replace")
        rows, cols, xpix, ypix = r.u32(), r.u32(), r.u32(), r.u32()
        modes = []
        while r.remaining():
            op = r.byte()
            if op == 0:
                break
            if op in (192, 193):
                modes.append((op, r.u32()))
            elif op < 128:
                modes.append((op, r.byte()))
            elif op < 160:
                modes.append((op, r.u32()))
            else:
                modes.append((op, None))
                break
        names = []
        for op, val in modes:
            name = {192: "ISPEED", 193: "OSPEED"}.get(op) or TTY_MODES.get(op, (None, "op%d" % op))[1]
            names.append("%s=%s" % (name, val))
        self.log("pty term=%s rows=%d cols=%d xpixels=%d ypixels=%d modes=%s"
                 % (q(term), rows, cols, xpix, ypix, ",".join(names) or "-"))
        if "pty" in self.cfg.refuse:
            self.log("pty refused")
            self.send(P.SMSG_FAILURE)
            return
        self.pty = {"term": term, "modes": modes}
        self.winsize = (rows, cols, xpix, ypix)
        self.send(P.SMSG_SUCCESS)

    def window_size(self, r):
        self.winsize = (r.u32(), r.u32(), r.u32(), r.u32())
        self.log("window-size rows=%d cols=%d xpixels=%d ypixels=%d" % self.winsize)
        if self.pty and self.pty.get("master") is not None:
            set_winsize(self.pty["master"], self.winsize)

    def x11_request(self, r):
        proto = r.string().decode("latin-1")
        data = r.string().decode("latin-1")
        screen = r.u32() if r.remaining() >= 4 else None
        self.log("x11-request proto=%s data=%s screen=%s"
                 % (q(proto), q(data), "-" if screen is None else screen))
        if "x11" in self.cfg.refuse:
            self.log("x11 refused")
            self.send(P.SMSG_FAILURE)
            return
        for display in range(self.cfg.x11_display_offset, self.cfg.x11_display_offset + 200):
            ls = socket.socket()
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                ls.bind(("127.0.0.1", 6000 + display))
            except OSError:
                ls.close()
                continue
            ls.listen(8)
            ls.setblocking(False)
            self.x11 = {"proto": proto, "data": data, "screen": screen or 0,
                        "display": display, "listener": ls}
            self.log("x11 display 127.0.0.1:%d port %d" % (display, 6000 + display))
            self.send(P.SMSG_SUCCESS)
            return
        self.log("x11 no free display")
        self.send(P.SMSG_FAILURE)

    def agent_request(self):
        self.log("agent-request")
        if "agent" in self.cfg.refuse:
            self.log("agent refused")
            self.send(P.SMSG_FAILURE)
            return
        path = os.path.join(self.get_tmpdir(), "agent.sock")
        ls = socket.socket(socket.AF_UNIX)
        ls.bind(path)
        ls.listen(8)
        ls.setblocking(False)
        if self.account and os.geteuid() == 0:
            os.chown(path, self.account.pw_uid, self.account.pw_gid)
        self.agent = {"path": path, "listener": ls}
        self.log("agent socket %s" % path)
        self.send(P.SMSG_SUCCESS)

    def port_forward_request(self, r):
        sport = r.u32()
        host = r.string().decode("latin-1")
        hport = r.u32()
        if "rforward" in self.cfg.refuse:
            self.log("remote-forward 127.0.0.1:%d -> %s:%d refused" % (sport, host, hport))
            self.send(P.SMSG_FAILURE)
            return
        ls = socket.socket()
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            ls.bind(("127.0.0.1", sport))
        except OSError as e:
            ls.close()
            self.log("remote-forward 127.0.0.1:%d -> %s:%d failed (%s)" % (sport, host, hport, e.strerror))
            self.send(P.SMSG_FAILURE)
            return
        ls.listen(8)
        ls.setblocking(False)
        sport = ls.getsockname()[1]
        self.rforwards.append((ls, sport, host, hport))
        self.log("remote-forward 127.0.0.1:%d -> %s:%d ok" % (sport, host, hport))
        self.send(P.SMSG_SUCCESS)

    # ---- the child

    def get_tmpdir(self):
        if self.tmpdir is None:
            self.tmpdir = tempfile.mkdtemp(prefix="ssh1srv-")
            self.resolve_account()
            if self.account and os.geteuid() == 0:
                os.chown(self.tmpdir, self.account.pw_uid, self.account.pw_gid)
        return self.tmpdir

    def resolve_account(self):
        if self.account is not None:
            return
        name = self.cfg.run_as or self.user
        try:
            self.account = pwd.getpwnam(name)
        except KeyError:
            self.account = pwd.getpwuid(os.geteuid())

    def start_child(self, cmd):
        self.resolve_account()
        acct = self.account
        as_other = os.geteuid() == 0 and acct.pw_uid != 0
        shell = acct.pw_shell if os.path.isfile(acct.pw_shell or "") and os.access(acct.pw_shell, os.X_OK) \
            else "/bin/sh"
        if shell.endswith(("nologin", "false")):
            shell = "/bin/sh"
        env = {"HOME": acct.pw_dir, "USER": acct.pw_name, "LOGNAME": acct.pw_name, "SHELL": shell,
               "PATH": "/usr/local/bin:/usr/bin:/bin", "SSH_CLIENT": "127.0.0.1 0 0"}
        if self.pty:
            env["TERM"] = self.pty["term"]
        if self.x11:
            env["DISPLAY"] = "127.0.0.1:%d.%d" % (self.x11["display"], self.x11["screen"])
            xauth = shutil.which("xauth")
            if xauth:
                path = os.path.join(self.get_tmpdir(), "Xauthority")
                subprocess.run([xauth, "-q", "-f", path, "add", "127.0.0.1:%d" % self.x11["display"],
                                self.x11["proto"], self.x11["data"]],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if as_other and os.path.exists(path):
                    os.chown(path, acct.pw_uid, acct.pw_gid)
                env["XAUTHORITY"] = path
        if self.agent:
            env["SSH_AUTH_SOCK"] = self.agent["path"]
        for kv in self.cfg.env:
            k, _, v = kv.partition("=")
            env[k] = v
        if cmd is not None:
            argv = [shell, "-c", cmd]
        elif self.cfg.shell_command:
            argv = [shell, "-c", self.cfg.shell_command]
        else:
            argv = ["-" + os.path.basename(shell)]
        self.log("run-as %s shell=%s pty=%s" % (acct.pw_name, shell, "yes" if self.pty else "no"))

        if self.pty:
            master, slave = os.openpty()
            apply_modes(slave, self.pty["modes"])
            set_winsize(slave, self.winsize)
            env["SSH_TTY"] = os.ttyname(slave)
            fds = None
        else:
            fds = [os.pipe(), os.pipe(), os.pipe()]
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                if self.pty:
                    os.close(master)
                    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                    for fd in (0, 1, 2):
                        os.dup2(slave, fd)
                    if slave > 2:
                        os.close(slave)
                else:
                    os.dup2(fds[0][0], 0)
                    os.dup2(fds[1][1], 1)
                    os.dup2(fds[2][1], 2)
                    for a, b in fds:
                        os.close(a)
                        os.close(b)
                os.closerange(3, 1024)
                if as_other:
                    os.initgroups(acct.pw_name, acct.pw_gid)
                    os.setgid(acct.pw_gid)
                    os.setuid(acct.pw_uid)
                try:
                    os.chdir(acct.pw_dir)
                except OSError:
                    os.chdir("/")
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                os.execve(shell, argv, env)
            except BaseException as e:
                os.write(2, ("ssh1server: cannot start %s: %s\n" % (shell, e)).encode())
            os._exit(127)
        self.child_pid = pid
        if self.pty:
            os.close(slave)
            os.set_blocking(master, False)
            self.pty["master"] = master
            self.child_in = master
            self.child_out = master
            self.child_err = None
        else:
            os.close(fds[0][0])
            os.close(fds[1][1])
            os.close(fds[2][1])
            self.child_in, self.child_out, self.child_err = fds[0][1], fds[1][0], fds[2][0]
            for fd in (self.child_in, self.child_out, self.child_err):
                os.set_blocking(fd, False)
        self.stdin_buf = bytearray()
        self.stdin_eof = False

    # ---- interactive phase

    def add_timer(self, delay, fn):
        self.timers.append((time.monotonic() + delay, fn))

    def interactive(self):
        cfg = self.cfg
        self.sock.setblocking(False)
        if cfg.probe_x11:
            self.add_timer(cfg.probe_delay, self.probe_x11)
        if cfg.probe_agent:
            self.add_timer(cfg.probe_delay, self.probe_agent)
        if cfg.hostile and cfg.hostile_at == "session":
            self.add_timer(cfg.hostile_delay, lambda: self.hostile_in_session())
        self.out_eof = False
        self.err_eof = self.child_err is None
        while True:
            self.handle_packets()
            self.check_exit()
            if self.closing and not self.outbuf:
                return
            if self.exit_sent and time.monotonic() - self.exit_sent_at > 10:
                self.log("no exit confirmation")
                return
            self.poll_once()

    def hostile_in_session(self):
        saved, self.cfg.hostile_delay = self.cfg.hostile_delay, 0
        try:
            self.hostile("session")
        finally:
            self.cfg.hostile_delay = saved

    def poll_once(self):
        p = select.poll()
        handlers = {}

        ssh_backed = len(self.outbuf) > LIMIT
        local_backed = len(self.stdin_buf) > LIMIT or any(len(c.outbuf) > LIMIT for c in self.channels.values())
        ev = (0 if local_backed else select.POLLIN) | (select.POLLOUT if self.outbuf else 0)
        if ev:
            p.register(self.sock, ev)
            handlers[self.sock.fileno()] = (ev, self.on_ssh_socket)
        if self.child_out is not None and not self.out_eof and not ssh_backed:
            if self.child_out == self.child_in and self.stdin_buf:
                p.register(self.child_out, select.POLLIN | select.POLLOUT)
                handlers[self.child_out] = (0, self.on_pty)
            else:
                p.register(self.child_out, select.POLLIN)
                handlers[self.child_out] = (0, self.on_child_out)
        if self.child_err is not None and not self.err_eof and not ssh_backed:
            p.register(self.child_err, select.POLLIN)
            handlers[self.child_err] = (0, self.on_child_err)
        if self.child_in is not None and self.stdin_buf and self.child_in not in handlers:
            p.register(self.child_in, select.POLLOUT)
            handlers[self.child_in] = (0, self.on_child_in)
        listeners = []
        if self.x11:
            listeners.append((self.x11["listener"], self.accept_x11))
        if self.agent:
            listeners.append((self.agent["listener"], self.accept_agent))
        for ls, sport, host, hport in self.rforwards:
            listeners.append((ls, lambda ls=ls, sport=sport, host=host, hport=hport:
                              self.accept_rforward(ls, sport, host, hport)))
        if not ssh_backed and not self.exit_sent:
            for ls, fn in listeners:
                p.register(ls, select.POLLIN)
                handlers[ls.fileno()] = (0, fn)
        for c in list(self.channels.values()):
            if c.sock is None:
                continue
            ev = 0
            if c.remote is not None and not c.read_done and not ssh_backed:
                ev |= select.POLLIN
            if c.outbuf:
                ev |= select.POLLOUT
            if ev:
                p.register(c.sock, ev)
                handlers[c.sock.fileno()] = (0, lambda c=c: self.on_channel(c))
        timeout = 200
        now = time.monotonic()
        if self.timers:
            timeout = max(0, min(timeout, int((min(t for t, _ in self.timers) - now) * 1000) + 1))
        for fd, events in p.poll(timeout):
            h = handlers.get(fd)
            if h:
                h[1]()
        now = time.monotonic()
        due = [t for t in self.timers if t[0] <= now]
        self.timers = [t for t in self.timers if t[0] > now]
        for _, fn in due:
            fn()

    def on_ssh_socket(self):
        if self.outbuf:
            try:
                n = self.sock.send(self.outbuf)
                del self.outbuf[:n]
            except BlockingIOError:
                pass
            except OSError as e:
                raise ClientGone("send failed: %s" % e)
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as e:
            raise ClientGone("receive failed: %s" % e)
        if not data:
            raise ClientGone("client closed the connection")
        self.pl.feed(data)

    def read_child(self, fd, kind):
        try:
            data = os.read(fd, self.cfg.data_chunk)
        except BlockingIOError:
            return
        except OSError:  # EIO from a pty whose slave side is gone
            data = b""
        if not data:
            if kind == P.SMSG_STDERR_DATA:
                self.err_eof = True
            else:
                self.out_eof = True
            return
        if kind == P.SMSG_STDOUT_DATA:
            self.stdout_bytes += len(data)
        else:
            self.stderr_bytes += len(data)
        self.send(kind, P.sstr(data))

    def on_child_out(self):
        self.read_child(self.child_out, P.SMSG_STDOUT_DATA)

    def on_child_err(self):
        self.read_child(self.child_err, P.SMSG_STDERR_DATA)

    def on_pty(self):
        self.on_child_in()
        if self.child_out is not None:
            self.read_child(self.child_out, P.SMSG_STDOUT_DATA)

    def on_child_in(self):
        if not self.stdin_buf or self.child_in is None:
            return
        try:
            n = os.write(self.child_in, self.stdin_buf)
            del self.stdin_buf[:n]
        except BlockingIOError:
            return
        except OSError:
            self.stdin_buf.clear()
        self.maybe_close_stdin()

    def maybe_close_stdin(self):
        if self.stdin_eof and not self.stdin_buf and self.child_in is not None and not self.pty:
            os.close(self.child_in)
            self.child_in = None

    def check_exit(self):
        if self.child_pid is not None and self.exit_status is None:
            try:
                pid, st = os.waitpid(self.child_pid, os.WNOHANG)
            except ChildProcessError:
                pid, st = self.child_pid, 0
            if pid:
                self.exit_status = os.WEXITSTATUS(st) if os.WIFEXITED(st) else 128 + os.WTERMSIG(st)
                self.log("child exited status=%d" % self.exit_status)
        if (self.exit_status is not None and not self.exit_sent and self.out_eof and self.err_eof
                and not (self.cfg.exit_waits_channels and self.channels)):
            self.log("exit-status %d stdin-bytes=%d stdout-bytes=%d stderr-bytes=%d open-channels=%d"
                     % (self.exit_status, self.stdin_bytes, self.stdout_bytes, self.stderr_bytes,
                        len(self.channels)))
            self.send(P.SMSG_EXITSTATUS, P.u32(self.exit_status))
            self.exit_sent = True
            self.exit_sent_at = time.monotonic()

    def handle_packets(self):
        while not self.closing:
            pkt = self.pl.next_packet()
            if pkt is None:
                return
            ptype, payload = pkt
            r = P.Reader(payload)
            if self.cfg.log_packets:
                self.log("recv %s len=%d" % (P.MSG_NAMES.get(ptype, ptype), len(payload)))
            if ptype == P.CMSG_STDIN_DATA:
                data = r.string()
                self.stdin_bytes += len(data)
                if self.child_in is not None and not self.stdin_eof:
                    self.stdin_buf += data
            elif ptype == P.CMSG_EOF:
                self.log("eof")
                self.stdin_eof = True
                self.maybe_close_stdin()
            elif ptype == P.CMSG_WINDOW_SIZE:
                self.window_size(r)
            elif ptype == P.CMSG_EXIT_CONFIRMATION:
                self.log("exit-confirmation")
                self.closing = True
            elif ptype == P.MSG_PORT_OPEN:
                self.port_open(r)
            elif ptype == P.MSG_CHANNEL_OPEN_CONFIRMATION:
                c = self.channels.get(r.u32())
                remote = r.u32()
                if c and c.remote is None:
                    c.remote = remote
                    self.log("channel %d %s confirmed" % (c.id, c.desc))
                    if c.on_open:
                        c.on_open(c)
            elif ptype == P.MSG_CHANNEL_OPEN_FAILURE:
                c = self.channels.pop(r.u32(), None)
                if c:
                    self.log("channel %d %s refused by client" % (c.id, c.desc))
                    if c.sock:
                        c.sock.close()
            elif ptype == P.MSG_CHANNEL_DATA:
                c = self.channels.get(r.u32())
                data = r.string()
                if c:
                    c.bytes_in += len(data)
                    if c.on_data:
                        c.on_data(c, data)
                    elif c.sock is not None:
                        c.outbuf += data
            elif ptype == P.MSG_CHANNEL_CLOSE:
                c = self.channels.get(r.u32())
                if c:
                    c.recv_ieof = True
                    self.channel_progress(c)
            elif ptype == P.MSG_CHANNEL_CLOSE_CONFIRMATION:
                c = self.channels.get(r.u32())
                if c:
                    c.recv_oclose = True
                    c.read_done = True
                    self.channel_send_ieof(c)
                    self.channel_progress(c)
            elif ptype == P.MSG_IGNORE:
                pass
            elif ptype == P.MSG_DEBUG:
                self.log("debug %s" % q(r.string()))
            elif ptype == P.MSG_DISCONNECT:
                raise ClientGone("client disconnected: %s" % q(r.string()))
            else:
                self.log("unexpected %s in the session" % P.MSG_NAMES.get(ptype, ptype))

    # ---- channels

    def new_channel(self, kind, sock, desc):
        c = Channel(self.next_id, kind, sock, desc)
        self.next_id += 1
        self.channels[c.id] = c
        if sock is not None:
            sock.setblocking(False)
        return c

    def channel_send_ieof(self, c):
        if not c.sent_ieof and c.remote is not None:
            c.sent_ieof = True
            self.send(P.MSG_CHANNEL_CLOSE, P.u32(c.remote))

    def channel_progress(self, c):
        """Finish the closing steps that are due and free the channel when done."""
        if c.recv_ieof and not c.outbuf and not c.sent_oclose:
            if c.sock is not None:
                try:
                    c.sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            c.sent_oclose = True
            self.send(P.MSG_CHANNEL_CLOSE_CONFIRMATION, P.u32(c.remote))
        if c.done():
            self.log("channel %d %s closed in=%d out=%d" % (c.id, c.desc, c.bytes_in, c.bytes_out))
            if c.sock is not None:
                c.sock.close()
            del self.channels[c.id]

    def on_channel(self, c):
        if c.outbuf:
            try:
                n = c.sock.send(c.outbuf)
                del c.outbuf[:n]
            except BlockingIOError:
                pass
            except OSError:
                c.outbuf.clear()
                if not c.sent_oclose:
                    c.sent_oclose = True
                    self.send(P.MSG_CHANNEL_CLOSE_CONFIRMATION, P.u32(c.remote))
            self.channel_progress(c)
            if c.id not in self.channels:
                return
        if c.remote is None or c.read_done:
            return
        try:
            data = c.sock.recv(self.cfg.data_chunk)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data:
            c.bytes_out += len(data)
            self.send(P.MSG_CHANNEL_DATA, P.u32(c.remote) + P.sstr(data))
        else:
            c.read_done = True
            self.channel_send_ieof(c)
            self.channel_progress(c)

    def originator(self):
        if self.cfg.server_flags & self.client_flags & P.PROTOFLAG_HOST_IN_FWD_OPEN:
            return P.sstr("127.0.0.1")
        return b""

    def port_open(self, r):
        remote = r.u32()
        host = r.string().decode("latin-1")
        port = r.u32()
        orig = r.string().decode("latin-1") if r.remaining() >= 4 else None
        desc = "port-open %s:%d" % (host, port)
        extra = "" if orig is None else " originator=%s" % q(orig)
        if "portopen" in self.cfg.refuse:
            self.log("%s refused%s" % (desc, extra))
            self.send(P.MSG_CHANNEL_OPEN_FAILURE, P.u32(remote))
            return
        try:
            s = socket.create_connection((host, port), timeout=5)
        except OSError as e:
            self.log("%s failed (%s)%s" % (desc, e.strerror or e, extra))
            self.send(P.MSG_CHANNEL_OPEN_FAILURE, P.u32(remote))
            return
        c = self.new_channel("port", s, desc)
        c.remote = remote
        self.log("%s ok channel %d%s" % (desc, c.id, extra))
        self.send(P.MSG_CHANNEL_OPEN_CONFIRMATION, P.u32(remote) + P.u32(c.id))

    def accept(self, ls):
        try:
            s, _ = ls.accept()
        except (BlockingIOError, OSError):
            return None
        return s

    def accept_x11(self):
        s = self.accept(self.x11["listener"])
        if s:
            c = self.new_channel("x11", s, "x11")
            self.log("x11-open channel %d" % c.id)
            self.send(P.SMSG_X11_OPEN, P.u32(c.id) + self.originator())

    def accept_agent(self):
        s = self.accept(self.agent["listener"])
        if s:
            c = self.new_channel("agent", s, "agent")
            self.log("agent-open channel %d" % c.id)
            self.send(P.SMSG_AGENT_OPEN, P.u32(c.id))

    def accept_rforward(self, ls, sport, host, hport):
        s = self.accept(ls)
        if s:
            c = self.new_channel("rforward", s, "remote-forward %d->%s:%d" % (sport, host, hport))
            self.log("remote-forward connection %d -> %s:%d channel %d" % (sport, host, hport, c.id))
            self.send(P.MSG_PORT_OPEN, P.u32(c.id) + P.sstr(host) + P.u32(hport) + self.originator())

    # ---- probes: channels the server opens itself and reads the answer of

    def probe_x11(self):
        if not self.x11:
            self.log("x11-probe skipped: no X11 forwarding")
            return
        c = self.new_channel("x11", None, "x11-probe")
        reply = bytearray()

        def opened(c):
            name = self.x11["proto"].encode()
            data = bytes.fromhex(self.x11["data"]) if all(
                ch in "0123456789abcdefABCDEF" for ch in self.x11["data"]) else self.x11["data"].encode()

            def pad4(b):
                return b + bytes(-len(b) % 4)
            req = b"l\0" + struct.pack("<HHHH", 11, 0, len(name), len(data)) + b"\0\0" + pad4(name) + pad4(data)
            self.send(P.MSG_CHANNEL_DATA, P.u32(c.remote) + P.sstr(req))

        def got(c, data):
            reply.extend(data)
            if len(reply) < 8 or c.sent_ieof:
                return
            status = reply[0]
            if status == 1:
                extra = struct.unpack("<H", reply[6:8])[0] * 4
                if len(reply) < 8 + extra:
                    return
                vlen = struct.unpack("<H", reply[24:26])[0]
                text = "success vendor=%s" % q(bytes(reply[40:40 + vlen]))
            else:
                rlen = reply[1]
                text = "%s reason=%s" % ("failed" if status == 0 else "authenticate",
                                         q(bytes(reply[8:8 + rlen])))
            self.log("x11-probe reply %s" % text)
            self.channel_send_ieof(c)
            self.channel_progress(c)

        c.on_open, c.on_data = opened, got
        self.log("x11-probe open channel %d" % c.id)
        self.send(P.SMSG_X11_OPEN, P.u32(c.id) + self.originator())

    def probe_agent(self):
        if not self.agent:
            self.log("agent-probe skipped: no agent forwarding")
            return
        c = self.new_channel("agent", None, "agent-probe")
        reply = bytearray()
        code = 1 if self.cfg.probe_agent == "v1" else 11

        def opened(c):
            self.send(P.MSG_CHANNEL_DATA, P.u32(c.remote) + P.sstr(P.u32(1) + bytes([code])))

        def got(c, data):
            reply.extend(data)
            if len(reply) < 4 or c.sent_ieof:
                return
            n = struct.unpack(">I", reply[:4])[0]
            if len(reply) < 4 + n:
                return
            body = bytes(reply[4:4 + n])
            keys = struct.unpack(">I", body[1:5])[0] if n >= 5 and body[0] in (2, 12) else None
            comments = []
            if keys is not None:
                rr = P.Reader(body[5:])
                try:
                    for _ in range(keys):
                        if body[0] == 2:
                            rr.u32(), rr.mp(), rr.mp()
                        else:
                            rr.string()
                        comments.append(q(rr.string()))
                except P.ProtocolError:
                    pass
            self.log("agent-probe reply code=%d keys=%s comments=%s"
                     % (body[0] if body else -1, "-" if keys is None else keys, ",".join(comments) or "-"))
            self.channel_send_ieof(c)
            self.channel_progress(c)

        c.on_open, c.on_data = opened, got
        self.log("agent-probe open channel %d request=%s" % (c.id, self.cfg.probe_agent))
        self.send(P.SMSG_AGENT_OPEN, P.u32(c.id))

    # ---- whole connection

    def run(self):
        try:
            self.sock.settimeout(self.cfg.idle_timeout)
            self.version_exchange()
            self.key_exchange()
            self.hostile("kex")
            self.authenticate()
            self.hostile("auth")
            self.preparatory()
            self.interactive()
            if self.outbuf:
                self.sock.setblocking(True)
                self.sock.sendall(bytes(self.outbuf))
            self.log("session end")
        except ClientGone as e:
            self.log("end: %s" % e)
        except P.ProtocolError as e:
            self.log("protocol error: %s" % e)
        except (socket.timeout, TimeoutError):
            self.log("end: timeout")
        except OSError as e:
            self.log("end: %s" % e)
        finally:
            self.cleanup()

    def cleanup(self):
        try:
            self.sock.close()
        except OSError:
            pass
        for c in self.channels.values():
            if c.sock:
                c.sock.close()
        if self.child_pid is not None and self.exit_status is None:
            try:
                os.killpg(self.child_pid, signal.SIGHUP)
                time.sleep(0.2)
                os.killpg(self.child_pid, signal.SIGKILL)
            except OSError:
                pass
            try:
                os.waitpid(self.child_pid, 0)
            except OSError:
                pass
        if self.tmpdir:
            shutil.rmtree(self.tmpdir, ignore_errors=True)


def set_winsize(fd, ws):
    rows, cols, xpix, ypix = ws
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xpix, ypix))


def apply_modes(fd, modes):
    """Apply the modes of the pty request to the new terminal, as far as termios knows them."""
    try:
        attr = termios.tcgetattr(fd)
    except termios.error:
        return
    slot = {"i": 0, "o": 1, "c": 2, "l": 3}
    for op, val in modes:
        if val is None:
            continue
        if op in (192, 193):
            if val in BAUD:
                attr[4 if op == 192 else 5] = BAUD[val]
            continue
        kind, name = TTY_MODES.get(op, (None, None))
        const = getattr(termios, name, None) if name else None
        if const is None:
            continue
        if kind == "cc":
            attr[6][const] = bytes([val & 0xFF])
        else:
            flags = attr[slot[kind]]
            attr[slot[kind]] = (flags | const) if val else (flags & ~const)
    try:
        termios.tcsetattr(fd, termios.TCSANOW, attr)
    except termios.error:
        pass


# ---------------------------------------------------------------- main

def parse_args(argv):
    a = argparse.ArgumentParser(description="Test-only SSH protocol 1.5 server.")
    g = a.add_argument_group("listening and logging")
    g.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    g.add_argument("--port-file", help="write the chosen port here once listening")
    g.add_argument("--pid-file", help="write the server's PID here")
    g.add_argument("--log", help="event log file (default: standard error)")
    g.add_argument("--log-packets", action="store_true", help="also log every packet's type and length")
    g.add_argument("--once", action="store_true", help="serve one connection, then exit")
    g.add_argument("--idle-timeout", type=float, default=120,
                   help="seconds a connection may wait for the client before the session starts")
    g = a.add_argument_group("protocol")
    g.add_argument("--proto", default="1.5", choices=["1.5", "1.99", "1.3"],
                   help="protocol version announced (1.99 also offers 2.0, which is then refused)")
    g.add_argument("--software", default="RavokynTest_1.0", help="software version after the protocol")
    g.add_argument("--host-key", help="PEM host key (made and saved there when missing)")
    g.add_argument("--host-key-bits", type=int, default=1024)
    g.add_argument("--server-key", help="PEM server key (made and saved there when missing)")
    g.add_argument("--server-key-bits", type=int, default=768)
    g.add_argument("--ciphers", default="3des,blowfish,des",
                   help="cipher mask offered: any of 3des, blowfish, des, none")
    g.add_argument("--server-flags", type=int, default=0,
                   help="protocol flags sent (1 screen number, 2 host in forward opens)")
    g.add_argument("--compression-level", type=int, default=0,
                   help="zlib level used instead of the client's requested one (0: the client's)")
    g.add_argument("--data-chunk", type=int, default=16384, help="largest data packet the server sends")
    g = a.add_argument_group("authentication")
    g.add_argument("--user", default="peertest")
    g.add_argument("--password", default="peertest-pw")
    g.add_argument("--auth-methods", default="password,rsa,tis,ccard",
                   help="authentication mask offered: any of password, rsa, tis, ccard")
    g.add_argument("--authorized-keys", help="protocol-1 authorized_keys file (bits e n comment)")
    g.add_argument("--tis-challenge", default="TIS challenge 4711")
    g.add_argument("--tis-answer", default="tis-answer")
    g.add_argument("--ccard-challenge", default="CryptoCard challenge 0815")
    g.add_argument("--ccard-answer", default="ccard-answer")
    g.add_argument("--max-auth-tries", type=int, default=6,
                   help="failed attempts before the server disconnects")
    g.add_argument("--no-auth", action="store_true", help="accept the user without authentication")
    g.add_argument("--rsa-challenge-short", action="store_true",
                   help="make every RSA challenge start with a zero byte (sent as 31 bytes)")
    g = a.add_argument_group("session")
    g.add_argument("--refuse", default="",
                   help="requests answered with FAILURE: any of pty, compression, x11, agent, "
                        "rforward, portopen, password, rsa, tis, ccard")
    g.add_argument("--shell-command", help="command run for a shell request instead of a login shell")
    g.add_argument("--run-as", help="account for the shell (default: the login name, else the server's)")
    g.add_argument("--env", action="append", default=[], help="NAME=VALUE for the session, repeatable")
    g.add_argument("--x11-display-offset", type=int, default=10, help="first X display number tried")
    g.add_argument("--exit-waits-channels", action="store_true",
                   help="hold the exit status until every forwarded channel is closed")
    g.add_argument("--probe-x11", action="store_true",
                   help="once the session runs, open an X11 channel to the client and log the X reply")
    g.add_argument("--probe-agent", choices=["v1", "v2"],
                   help="once the session runs, open an agent channel and ask for the key list")
    g.add_argument("--probe-delay", type=float, default=0.5, help="seconds after the session start")
    g = a.add_argument_group("hostile modes")
    g.add_argument("--hostile", choices=["crc-attack", "oversized", "disconnect", "close"])
    g.add_argument("--hostile-at", default="auth", choices=["kex", "auth", "session"],
                   help="after encryption starts, after login (default), or in the session")
    g.add_argument("--hostile-delay", type=float, default=0, help="seconds to wait first")
    g.add_argument("--disconnect-message", default="Test server says goodbye")
    g.add_argument("--oversize-length", type=int, default=262145)
    g.add_argument("--attack-blocks", type=int, default=40, help="blocks in the crafted attack packet")
    cfg = a.parse_args(argv)
    cfg.ciphers = [c for c in cfg.ciphers.split(",") if c]
    cfg.auth_methods = [m for m in cfg.auth_methods.split(",") if m]
    cfg.refuse = set(x for x in cfg.refuse.split(",") if x)
    for c in cfg.ciphers:
        if c not in P.CIPHER_BY_NAME:
            a.error("unknown cipher %s" % c)
    for m in cfg.auth_methods:
        if m not in P.AUTH_BY_NAME:
            a.error("unknown method %s" % m)
    return cfg


def stopped(signum, frame):
    raise ClientGone("server stopped")


def main(argv):
    cfg = parse_args(argv)
    log = Log(cfg.log)
    host_key = P.load_or_make_rsa(cfg.host_key, cfg.host_key_bits)
    server_key = P.load_or_make_rsa(cfg.server_key, cfg.server_key_bits)
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", cfg.port))
    ls.listen(16)
    port = ls.getsockname()[1]
    log("listening 127.0.0.1:%d pid=%d" % (port, os.getpid()))
    if cfg.pid_file:
        with open(cfg.pid_file, "w") as f:
            f.write("%d\n" % os.getpid())
    if cfg.port_file:
        tmp = cfg.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.rename(tmp, cfg.port_file)

    children = set()

    def stop(signum, frame):
        for pid in list(children):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        log("stopped by signal %d" % signum)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    conn = 0
    while True:
        for pid in list(children):
            try:
                if os.waitpid(pid, os.WNOHANG)[0]:
                    children.discard(pid)
            except ChildProcessError:
                children.discard(pid)
        r, _, _ = select.select([ls], [], [], 0.5)
        if not r:
            continue
        sock, addr = ls.accept()
        conn += 1
        log.conn = conn
        log("connection from %s:%d" % addr)
        if cfg.once:
            ls.close()
            signal.signal(signal.SIGTERM, stopped)
            Session(sock, cfg, log, host_key, server_key).run()
            return 0
        pid = os.fork()
        if pid == 0:
            ls.close()
            signal.signal(signal.SIGTERM, stopped)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            try:
                Session(sock, cfg, log, host_key, server_key).run()
            finally:
                os._exit(0)
        sock.close()
        children.add(pid)
        log.conn = 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
