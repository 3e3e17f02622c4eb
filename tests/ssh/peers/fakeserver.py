#!/usr/bin/python3
"""A scripted SSH-2 server for what no real server does: hostile lengths
and version lines, broken key-exchange replies, a DISCONNECT after KEXINIT,
a close without a word. One connection, one scenario, 127.0.0.1 only.
Everything before keys is in the clear, so the script reads the client's
packets and writes what it saw to --log."""
import argparse, os, socket, struct, sys, time

ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--scenario', required=True)
ap.add_argument('--version', default='SSH-2.0-FakePeer_1.0')
ap.add_argument('--log', required=True)
a = ap.parse_args()
logf = open(a.log, 'a', buffering=1)
def note(s): logf.write(s + '\n')

def u32(v): return struct.pack('>I', v)
def string(b): return u32(len(b)) + b
def mpint(v):
    if v == 0: return u32(0)
    b = v.to_bytes((v.bit_length() + 8) // 8, 'big')
    return string(b)
def packet(payload):
    pad = 8 - (len(payload) + 5) % 8
    if pad < 4: pad += 8
    return u32(len(payload) + pad + 1) + bytes([pad]) + payload + b'\0' * pad
def kexinit(kex=b'diffie-hellman-group1-sha1', cipher=b'aes128-cbc'):
    lists = [kex, b'ssh-rsa', cipher, cipher, b'hmac-sha1', b'hmac-sha1', b'none', b'none', b'', b'']
    return packet(bytes([20]) + b'\x11' * 16 + b''.join(string(l) for l in lists) + b'\0' + u32(0))
def disconnect(code, text):
    return packet(bytes([1]) + u32(code) + string(text) + string(b''))

class Conn:
    def __init__(self, s): self.s = s; self.buf = b''
    def fill(self, n):
        while len(self.buf) < n:
            d = self.s.recv(65536)
            if not d: raise EOFError
            self.buf += d
    def line(self):
        while b'\n' not in self.buf:
            d = self.s.recv(65536)
            if not d: raise EOFError
            self.buf += d
        l, self.buf = self.buf.split(b'\n', 1)
        return l
    def packet(self):
        self.fill(4); n = struct.unpack('>I', self.buf[:4])[0]
        self.fill(4 + n); p = self.buf[4:4 + n]; self.buf = self.buf[4 + n:]
        pad = p[0]
        return p[1:len(p) - pad]
    def until(self, t):
        while True:
            p = self.packet(); note('client packet %d %s' % (p[0], p[1:].hex()))
            if p[0] == t: return p

P1 = int('FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD'
         'EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED'
         'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF', 16)

def run(c):
    s = c.s
    sc = a.scenario
    if sc == 'version-long':
        s.sendall(b'SSH-2.0-' + b'x' * 300); time.sleep(2); return
    if sc == 'preversion-flood':
        s.sendall(b'this is not a version line\r\n' * 800); time.sleep(2); return
    s.sendall(a.version.encode() + b'\r\n')
    note('client version %s' % c.line().decode(errors='replace'))
    if sc == 'close-after-version':
        # A clean close: what the client sent is read first, so no reset.
        s.settimeout(0.5)
        try:
            while s.recv(65536): pass
        except OSError: pass
        return
    if sc == 'huge-length':
        s.sendall(u32(0x7FFFFFF0) + b'\0' * 64); time.sleep(2); return
    if sc == 'bad-padding':
        s.sendall(u32(12) + bytes([200]) + b'\x02' + b'\0' * 10); time.sleep(2); return
    if sc == 'misaligned':
        s.sendall(u32(13) + bytes([4]) + b'\x02' + b'\0' * 11); time.sleep(2); return
    if sc == 'unknown-type':
        s.sendall(packet(bytes([200]) + b'hello'))
        s.sendall(kexinit())
        c.until(3); s.sendall(disconnect(11, b'done')); time.sleep(1); return
    if sc == 'disconnect-after-kexinit':
        s.sendall(kexinit() + disconnect(2, b'no thanks')); time.sleep(2); return
    if sc == 'no-common-cipher':
        s.sendall(kexinit(cipher=b'twofish256-cbc')); time.sleep(2); return
    if sc in ('gex-no-g', 'record-gex'):
        s.sendall(kexinit(kex=b'diffie-hellman-group-exchange-sha1'))
        c.until(20)
        p = c.packet(); note('client packet %d %s' % (p[0], p[1:].hex()))
        if sc == 'gex-no-g':
            s.sendall(packet(bytes([31]) + mpint(P1)))
        else:
            s.sendall(disconnect(11, b'recorded'))
        time.sleep(2); return
    # Replies to the fixed-group exchange.
    s.sendall(kexinit())
    c.until(20); c.until(30)
    hostkey = string(b'ssh-rsa') + mpint(65537) + mpint(P1)
    sig = string(string(b'ssh-rsa') + string(b'\x01' * 128))
    f = {'bad-f': 1, 'f-too-big': P1 - 1, 'f-zero': 0}.get(sc, 5)
    if sc == 'no-hostkey': hostkey = b''
    reply = bytes([31]) + string(hostkey) + mpint(f)
    if sc != 'no-signature': reply += sig
    else: reply += string(b'')
    s.sendall(packet(reply)); time.sleep(2)

ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0)); ls.listen(1); ls.settimeout(30)
with open(a.port_file + '.tmp', 'w') as f: f.write(str(ls.getsockname()[1]))
os.rename(a.port_file + '.tmp', a.port_file)
try:
    s, _ = ls.accept()
    try: run(Conn(s))
    except (EOFError, OSError): note('client closed')
    s.close()
except socket.timeout:
    pass
