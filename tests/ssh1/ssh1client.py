#!/usr/bin/python3
# A small SSH protocol-1 client for checking the test server where Debian's
# ssh1 cannot: CryptoCard challenges, Blowfish (ssh1 crashes in BF_set_key on
# OpenSSL 3), the "none" cipher, RSA challenges with a leading zero byte, and
# the hostile modes (it runs the CRC-compensation attack detector on every
# packet). Test-only.
#
#   ssh1client.py --port P [--cipher 3des|blowfish|des|none]
#                 [--auth password|tis|ccard|rsa] [--secret TEXT] [--key FILE]
#                 [--wrong-first N] [--compress LEVEL] [--pty TERM] [--size ROWSxCOLS]
#                 [--resize ROWSxCOLS] [--command CMD] [--stdin-file FILE]
#
# The remote standard output goes to standard output; events go to standard
# error as "ssh1client: ..." lines. The exit code is the remote exit status,
# or 255 when the session did not end with one (the last line says why).

import argparse
import hashlib
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ssh1proto as P  # noqa: E402


def say(text):
    sys.stderr.write("ssh1client: %s\n" % text)
    sys.stderr.flush()


def cryptography_cipher(kind, key, encrypting):
    """The SSH-1 ciphers once more, on python3-cryptography (OpenSSL) rather than
    the server's Cryptodome code, so that a slip in one does not hide in both."""
    import warnings
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    def cbc(alg, enc):
        c = Cipher(alg, modes.CBC(bytes(8)))
        return (c.encryptor() if enc else c.decryptor()).update

    def des(k):  # three equal keys make triple DES single DES
        return algorithms.TripleDES(k)

    def swap(b):
        return b"".join(b[i:i + 4][::-1] for i in range(0, len(b), 4))

    if kind == P.CIPHER_NONE:
        stages = []
    elif kind == P.CIPHER_DES:
        stages = [cbc(des(key[0:8]), encrypting)]
    elif kind == P.CIPHER_3DES:
        k1, k2, k3 = des(key[0:8]), des(key[8:16]), des(key[16:24])
        stages = ([cbc(k1, True), cbc(k2, False), cbc(k3, True)] if encrypting
                  else [cbc(k3, False), cbc(k2, True), cbc(k1, False)])
    elif kind == P.CIPHER_BLOWFISH:
        bf = cbc(algorithms.Blowfish(key), encrypting)
        stages = [swap, bf, swap]
    else:
        raise ValueError("cipher %d" % kind)

    class Run:
        def encrypt(self, b):
            for st in stages:
                b = st(b)
            return b
        decrypt = encrypt
    return Run()


def load_rsa1_private(path):
    """Unencrypted "SSH PRIVATE KEY FILE FORMAT 1.1" file (ssh-keygen1 -N '')."""
    data = open(path, "rb").read()
    magic = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0"
    if not data.startswith(magic):
        raise ValueError("not an SSH-1 private key file")
    r = P.Reader(data[len(magic):])
    if r.byte() != 0:
        raise ValueError("encrypted key files are not supported here")
    r.u32()
    r.u32()
    n, e = r.mp(), r.mp()
    r.string()
    check = r.take(4)
    if check[0:2] != check[2:4]:
        raise ValueError("check bytes differ")
    d = r.mp()
    return n, e, d


class Client:
    def __init__(self, a):
        self.a = a
        self.sock = socket.create_connection(("127.0.0.1", a.port), timeout=a.timeout)
        self.pl = P.PacketLayer()
        self.pl.check_attack = P.detect_attack
        self.pl.cipher_factory = cryptography_cipher
        self.inbuf = b""

    def send(self, t, payload=b""):
        self.sock.sendall(self.pl.encode(t, payload))

    def recv(self):
        while True:
            pkt = self.pl.next_packet()
            if pkt:
                t, payload = pkt
                if t == P.MSG_IGNORE:
                    continue
                if t == P.MSG_DEBUG:
                    say("debug %r" % P.Reader(payload).string())
                    continue
                if t == P.MSG_DISCONNECT:
                    raise P.ProtocolError("server disconnected: %s"
                                          % P.Reader(payload).string().decode("utf-8", "replace"))
                return t, P.Reader(payload)
            data = self.sock.recv(65536)
            if not data:
                raise P.ProtocolError("connection closed by server")
            self.pl.feed(data)

    def expect(self, *types):
        t, r = self.recv()
        if t not in types:
            raise P.ProtocolError("expected %s, got %s" % ("/".join(P.MSG_NAMES[x] for x in types),
                                                          P.MSG_NAMES.get(t, t)))
        return t, r

    def login(self):
        a = self.a
        line = b""
        while not line.endswith(b"\n"):
            c = self.sock.recv(1)
            if not c:
                raise P.ProtocolError("closed during version exchange")
            line += c
        say("server version %s" % line.strip().decode("latin-1"))
        self.sock.sendall(b"SSH-1.5-Ravokyn_ssh1client\n")
        _, r = self.expect(P.SMSG_PUBLIC_KEY)
        cookie = r.take(8)
        r.u32()
        se, sn = r.mp(), r.mp()
        r.u32()
        he, hn = r.mp(), r.mp()
        self.server_flags, cipher_mask, self.auth_mask = r.u32(), r.u32(), r.u32()
        cipher = P.CIPHER_BY_NAME[a.cipher]
        if not cipher_mask & (1 << cipher):
            raise P.ProtocolError("server does not offer %s (mask 0x%x)" % (a.cipher, cipher_mask))
        sid = P.session_id(hn, sn, cookie)
        key = os.urandom(32)
        x = bytes(k ^ s for k, s in zip(key[:16], sid)) + key[16:]
        (e1, n1), (e2, n2) = sorted([(se, sn), (he, hn)], key=lambda k: k[1])
        enc = P.rsa_encrypt_int(P.int_bytes(P.rsa_encrypt_int(x, e1, n1)), e2, n2)
        self.send(P.CMSG_SESSION_KEY, bytes([cipher]) + cookie + P.mp(enc) + P.u32(P.PROTOFLAG_SCREEN_NUMBER))
        self.pl.start_cipher(cipher, key)
        self.expect(P.SMSG_SUCCESS)
        self.session_id = sid
        say("cipher %s" % a.cipher)
        self.send(P.CMSG_USER, P.sstr(a.user))
        t, _ = self.expect(P.SMSG_SUCCESS, P.SMSG_FAILURE)
        if t == P.SMSG_SUCCESS:
            say("auth none needed")
            return
        for attempt in range(a.wrong_first + 1):
            wrong = attempt < a.wrong_first
            if self.auth_once(wrong):
                say("auth %s accepted" % a.auth)
                return
            say("auth %s refused%s" % (a.auth, " (wrong on purpose)" if wrong else ""))
        raise P.ProtocolError("authentication failed")

    def auth_once(self, wrong):
        a = self.a
        secret = (a.secret or {"password": "peertest-pw", "tis": "tis-answer",
                               "ccard": "ccard-answer"}.get(a.auth, ""))
        if wrong:
            secret = "wrong-" + secret
        if a.auth == "password":
            # Padded behind a NUL as clients do; the server must cut at the NUL.
            self.send(P.CMSG_AUTH_PASSWORD, P.sstr(secret.encode() + b"\0" + os.urandom(7)))
        elif a.auth in ("tis", "ccard"):
            tis = a.auth == "tis"
            self.send(P.CMSG_AUTH_TIS if tis else P.CMSG_AUTH_CCARD)
            t, r = self.expect(P.SMSG_AUTH_TIS_CHALLENGE if tis else P.SMSG_AUTH_CCARD_CHALLENGE,
                               P.SMSG_FAILURE)
            if t == P.SMSG_FAILURE:
                say("auth %s declined by server" % a.auth)
                return False
            say("auth %s challenge %r" % (a.auth, r.string().decode("utf-8", "replace")))
            self.send(P.CMSG_AUTH_TIS_RESPONSE if tis else P.CMSG_AUTH_CCARD_RESPONSE, P.sstr(secret))
        elif a.auth == "rsa":
            n, e, d = load_rsa1_private(a.key)
            self.send(P.CMSG_AUTH_RSA, P.mp(n))
            t, r = self.expect(P.SMSG_AUTH_RSA_CHALLENGE, P.SMSG_FAILURE)
            if t == P.SMSG_FAILURE:
                say("auth rsa key refused")
                return False
            c = r.mp()
            k = (n.bit_length() + 7) // 8
            plain = P.pkcs1_unpad(pow(c, d, n).to_bytes(k, "big"))
            say("auth rsa challenge of %d bytes" % len(plain))
            challenge = int.from_bytes(plain, "big").to_bytes(32, "big")
            if wrong:
                challenge = bytes(32)
            self.send(P.CMSG_AUTH_RSA_RESPONSE, hashlib.md5(challenge + self.session_id).digest())
        t, _ = self.expect(P.SMSG_SUCCESS, P.SMSG_FAILURE)
        return t == P.SMSG_SUCCESS

    def request(self, t, payload, what):
        self.send(t, payload)
        t, _ = self.expect(P.SMSG_SUCCESS, P.SMSG_FAILURE)
        ok = t == P.SMSG_SUCCESS
        say("%s %s" % (what, "accepted" if ok else "refused"))
        return ok

    def session(self):
        a = self.a
        if a.compress:
            if self.request(P.CMSG_REQUEST_COMPRESSION, P.u32(a.compress), "compression"):
                self.pl.start_compression(a.compress)
        if a.pty:
            rows, cols = (int(x) for x in a.size.split("x"))
            modes = bytes([192]) + P.u32(9600) + bytes([193]) + P.u32(9600) + bytes([53, 0, 0])
            self.request(P.CMSG_REQUEST_PTY,
                         P.sstr(a.pty) + P.u32(rows) + P.u32(cols) + P.u32(0) + P.u32(0) + modes, "pty")
        if a.command:
            self.send(P.CMSG_EXEC_CMD, P.sstr(a.command))
        else:
            self.send(P.CMSG_EXEC_SHELL)
        if a.resize:
            rows, cols = (int(x) for x in a.resize.split("x"))
            time.sleep(0.3)
            self.send(P.CMSG_WINDOW_SIZE, P.u32(rows) + P.u32(cols) + P.u32(0) + P.u32(0))
        if a.stdin_file:
            with open(a.stdin_file, "rb") as f:
                while True:
                    chunk = f.read(a.chunk)
                    if not chunk:
                        break
                    self.send(P.CMSG_STDIN_DATA, P.sstr(chunk))
        if not a.no_eof:
            self.send(P.CMSG_EOF)
        out = sys.stdout.buffer
        while True:
            t, r = self.recv()
            if t in (P.SMSG_STDOUT_DATA, P.SMSG_STDERR_DATA):
                data = r.string()
                (out if t == P.SMSG_STDOUT_DATA else sys.stderr.buffer).write(data)
                out.flush()
            elif t == P.SMSG_EXITSTATUS:
                status = r.u32()
                self.send(P.CMSG_EXIT_CONFIRMATION)
                say("exit-status %d" % status)
                return status
            elif t in (P.SMSG_X11_OPEN, P.SMSG_AGENT_OPEN, P.MSG_PORT_OPEN):
                say("refusing %s" % P.MSG_NAMES[t])
                self.send(P.MSG_CHANNEL_OPEN_FAILURE, P.u32(r.u32()))
            elif t in (P.SMSG_SUCCESS, P.SMSG_FAILURE):
                pass
            else:
                say("unexpected %s" % P.MSG_NAMES.get(t, t))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", default="peertest")
    ap.add_argument("--cipher", default="3des", choices=sorted(P.CIPHER_BY_NAME))
    ap.add_argument("--auth", default="password", choices=["password", "tis", "ccard", "rsa"])
    ap.add_argument("--secret", help="password or challenge answer (default: the server's defaults)")
    ap.add_argument("--key", help="unencrypted SSH-1 private key file for --auth rsa")
    ap.add_argument("--wrong-first", type=int, default=0, help="failed attempts before the right one")
    ap.add_argument("--compress", type=int, default=0, help="request compression at this level")
    ap.add_argument("--pty", help="request a pty with this terminal type")
    ap.add_argument("--size", default="24x80")
    ap.add_argument("--resize", help="send a window size after the session started")
    ap.add_argument("--command")
    ap.add_argument("--stdin-file")
    ap.add_argument("--chunk", type=int, default=4096, help="bytes per stdin packet")
    ap.add_argument("--no-eof", action="store_true", help="do not send EOF after the input")
    ap.add_argument("--timeout", type=float, default=30)
    a = ap.parse_args()
    try:
        c = Client(a)
        c.login()
        status = c.session()
    except (P.ProtocolError, OSError, ValueError) as e:
        say("error: %s" % e)
        return 255
    return status


if __name__ == "__main__":
    sys.exit(main())
