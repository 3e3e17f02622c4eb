#!/usr/bin/python3
"""Test proxies on 127.0.0.1 for the proxy tests, written from the protocols'
message formats, for what no packaged proxy offers here:

  socks4   SOCKS 4 and 4A (RFC-less de-facto protocol; 0.0.0.x means "name follows")
  socks5   SOCKS 5 (RFC 1928) with no authentication, or with CHAP/HMAC-MD5 only
  telnet   a Telnet-command proxy: checks the exact command bytes, then relays
  canned   answers every connection with fixed bytes, then closes or hangs

Every connection appends one JSON line to --log describing what the client
sent. The listening port (chosen by the system) is written to --port-file.
Targets are limited to 127.0.0.0/8 and "localhost".
"""
import argparse
import hashlib
import hmac
import json
import os
import select
import socket
import sys
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument('mode', choices=['socks4', 'socks5', 'telnet', 'canned'])
ap.add_argument('--port-file', required=True)
ap.add_argument('--log', required=True)
ap.add_argument('--user', default='')
ap.add_argument('--password', default='')
ap.add_argument('--chap', action='store_true', help='socks5: demand CHAP')
ap.add_argument('--expect', default='', help='telnet: the command bytes, hex')
ap.add_argument('--target-port', type=int, default=0, help='telnet: where to relay')
ap.add_argument('--greeting', default='', help='telnet: sent after the command, hex')
ap.add_argument('--reply', default='', help='canned: the answer, hex')
ap.add_argument('--then', default='close', choices=['close', 'hang', 'flood'])
ap.add_argument('--lifetime', type=int, default=300)
a = ap.parse_args()

log_lock = threading.Lock()


def log(**fields):
    with log_lock, open(a.log, 'a') as f:
        f.write(json.dumps(fields) + '\n')


def recv_exact(c, n):
    buf = b''
    while len(buf) < n:
        d = c.recv(n - len(buf))
        if not d:
            raise EOFError('short read: wanted %d, got %d' % (n, len(buf)))
        buf += d
    return buf


def recv_until_nul(c, limit=1024):
    buf = b''
    while not buf.endswith(b'\0'):
        if len(buf) > limit:
            raise ValueError('field too long')
        buf += recv_exact(c, 1)
    return buf[:-1]


def allowed(host):
    return host == 'localhost' or host.startswith('127.')


def relay(c, t, first=b''):
    if first:
        t.sendall(first)
    watch = [c, t]
    while watch:
        r, _, _ = select.select(watch, [], [], 10)
        if not r:
            break
        for x in r:
            y = t if x is c else c
            d = x.recv(65536)
            if d:
                y.sendall(d)
            else:
                watch.remove(x)
                try:
                    y.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
    t.close()


def serve_socks4(c):
    ver, cmd = recv_exact(c, 2)
    port = int.from_bytes(recv_exact(c, 2), 'big')
    ip = recv_exact(c, 4)
    user = recv_until_nul(c).decode('latin-1')
    name = None
    if ip[:3] == b'\0\0\0' and ip[3] != 0:
        name = recv_until_nul(c).decode('latin-1')
    host = name if name is not None else socket.inet_ntoa(ip)
    log(kind='socks4', version=ver, command=cmd, port=port, address=socket.inet_ntoa(ip),
        user=user, name=name)
    if ver != 4 or cmd != 1 or not allowed(host):
        c.sendall(b'\0\x5b' + b'\0' * 6)
        return
    t = socket.create_connection((host, port), timeout=10)
    c.sendall(b'\0\x5a' + b'\0' * 6)
    relay(c, t)


def chap(c, record):
    """Server side of SOCKS 5 CHAP; True when the client proved the password."""
    ver, nattr = recv_exact(c, 2)
    attrs = {}
    for _ in range(nattr):
        t, ln = recv_exact(c, 2)
        attrs[t] = recv_exact(c, ln)
    record['chap_version'] = ver
    record['chap_algorithms'] = attrs.get(0x11, b'').hex()
    record['chap_user'] = attrs.get(0x02, b'').decode('latin-1')
    challenge = os.urandom(16)
    c.sendall(bytes([1, 2, 0x11, 1, 0x85, 0x03, len(challenge)]) + challenge)
    ver, nattr = recv_exact(c, 2)
    got = {}
    for _ in range(nattr):
        t, ln = recv_exact(c, 2)
        got[t] = recv_exact(c, ln)
    want = hmac.new(a.password.encode('latin-1'), challenge, hashlib.md5).digest()
    ok = (ver == 1 and got.get(0x04) == want and record['chap_user'] == a.user)
    record['chap_ok'] = ok
    c.sendall(bytes([1, 1, 0x00, 1, 0 if ok else 1]))
    return ok


def serve_socks5(c):
    record = {'kind': 'socks5'}
    ver, n = recv_exact(c, 2)
    methods = list(recv_exact(c, n))
    record['methods'] = methods
    want = 3 if a.chap else 0
    if ver != 5 or want not in methods:
        log(**record)
        c.sendall(b'\x05\xff')
        return
    c.sendall(bytes([5, want]))
    if a.chap and not chap(c, record):
        log(**record)
        return
    ver, cmd, _, atyp = recv_exact(c, 4)
    if atyp == 1:
        host = socket.inet_ntoa(recv_exact(c, 4))
        record['address'] = host
    elif atyp == 3:
        host = recv_exact(c, recv_exact(c, 1)[0]).decode('latin-1')
        record['name'] = host
    else:
        log(**record)
        c.sendall(b'\x05\x08\x00\x01' + b'\0' * 6)
        return
    port = int.from_bytes(recv_exact(c, 2), 'big')
    record.update(atyp=atyp, port=port, command=cmd)
    log(**record)
    if not allowed(host):
        c.sendall(b'\x05\x02\x00\x01' + b'\0' * 6)
        return
    t = socket.create_connection((host, port), timeout=10)
    # Answer with a bound domain name, the longest form of the reply.
    bound = b'bound.local'
    c.sendall(b'\x05\x00\x00\x03' + bytes([len(bound)]) + bound + b'\x00\x50')
    relay(c, t)


def serve_telnet(c):
    expect = bytes.fromhex(a.expect)
    buf = b''
    c.settimeout(10)
    while len(buf) < len(expect):
        d = c.recv(4096)
        if not d:
            break
        buf += d
    command = buf[:len(expect)]
    log(kind='telnet', command=command.hex(), matched=(command == expect))
    if command != expect:
        c.sendall(b'?Unexpected command\r\n')
        return
    c.settimeout(None)
    t = socket.create_connection(('127.0.0.1', a.target_port), timeout=10)
    if a.greeting:
        c.sendall(bytes.fromhex(a.greeting))
    relay(c, t, first=buf[len(expect):])


def serve_canned(c):
    c.settimeout(2)
    try:
        got = c.recv(4096)
    except socket.timeout:
        got = b''
    log(kind='canned', request=got.hex())
    c.settimeout(None)
    c.sendall(bytes.fromhex(a.reply))
    if a.then == 'close':
        # End our side but keep reading: closing with the client's next
        # request unread would reset the connection instead.
        c.shutdown(socket.SHUT_WR)
        c.settimeout(10)
        while c.recv(4096):
            pass
    elif a.then == 'hang':
        time.sleep(a.lifetime)
    elif a.then == 'flood':
        try:
            while True:
                c.sendall(b'X-Filler: ' + b'0' * 100 + b'\r\n')
        except OSError:
            pass


SERVE = {'socks4': serve_socks4, 'socks5': serve_socks5, 'telnet': serve_telnet,
         'canned': serve_canned}


def serve(c):
    try:
        SERVE[a.mode](c)
    except (EOFError, OSError, ValueError) as e:
        log(kind='error', mode=a.mode, error=repr(e))
    finally:
        c.close()


ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0))
ls.listen(16)
ls.settimeout(0.5)
tmp = a.port_file + '.tmp'
with open(tmp, 'w') as f:
    f.write('%d\n' % ls.getsockname()[1])
os.rename(tmp, a.port_file)
end = time.time() + a.lifetime
while time.time() < end:
    try:
        conn, _ = ls.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
sys.exit(0)
