#!/usr/bin/python3
"""A scripted SSH-2 server for what no real server does: hostile lengths
and version lines, broken key-exchange replies, a DISCONNECT after KEXINIT,
a close without a word, strict key exchange kept or broken, public values
that must be refused. One connection, one scenario, 127.0.0.1 only.
Everything before keys is in the clear, so the script reads the client's
packets and writes what it saw to --log. The scenarios that go past NEWKEYS
do a real curve25519-sha256 exchange with an Ed25519 host key, then
aes128-ctr with hmac-sha2-256, checking every MAC with the sequence number
strict key exchange (or its absence) calls for."""
import argparse, hashlib, hmac, os, socket, struct, sys, time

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

STRICT_S = b'kex-strict-s-v00@openssh.com'
STRICT_C = b'kex-strict-c-v00@openssh.com'

def lists_of(kexinit_payload):
    """The ten name lists of a KEXINIT payload (type byte first)."""
    p, out = 17, []
    for _ in range(10):
        n = struct.unpack('>I', kexinit_payload[p:p + 4])[0]
        out.append(kexinit_payload[p + 4:p + 4 + n]); p += 4 + n
    return out

class Keys:
    """One direction's aes128-ctr and hmac-sha2-256."""
    def __init__(self, key, iv, mackey):
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        c = Cipher(algorithms.AES(key), modes.CTR(iv))
        self.enc, self.dec, self.mackey = c.encryptor(), c.decryptor(), mackey

def modern_kex(c, strict_offered, ignore_before_newkeys=False, bad_point=None):
    """Runs curve25519-sha256 with the client; returns (client keys, server
    keys, strict agreed, the next sequence numbers in and out) or None when
    the scenario ends the exchange early."""
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
    s = c.s
    kex = b'curve25519-sha256' + (b',' + STRICT_S if strict_offered else b'')
    if bad_point == 'nistp256':
        kex = b'ecdh-sha2-nistp256'
    lists = [kex, b'ssh-ed25519', b'aes128-ctr', b'aes128-ctr', b'hmac-sha2-256', b'hmac-sha2-256',
             b'none', b'none', b'', b'']
    i_s = bytes([20]) + b'\x11' * 16 + b''.join(string(l) for l in lists) + b'\0' + u32(0)
    s.sendall(packet(i_s))
    out_seq = 1
    i_c = c.until(20)
    in_seq = 1
    strict = strict_offered and STRICT_C in lists_of(i_c)[0].split(b',')
    note('strict %s' % strict)
    init = c.until(30); in_seq += 1
    q_c = init[5:5 + struct.unpack('>I', init[1:5])[0]]
    if bad_point == 'x25519-zero':
        q_s = b'\0' * 32
    elif bad_point == 'nistp256':
        q_s = b'\x04' + b'\x01' * 64  # not on the curve
    else:
        priv = X25519PrivateKey.generate()
        q_s = priv.public_key().public_bytes(*raw)
        k = priv.exchange(X25519PublicKey.from_public_bytes(q_c))
    host = Ed25519PrivateKey.generate()
    k_s = string(b'ssh-ed25519') + string(host.public_key().public_bytes(*raw))
    if bad_point:
        # Signed over nothing: the client must stop at the point first.
        s.sendall(packet(bytes([31]) + string(k_s) + string(q_s) + string(string(b'ssh-ed25519') + string(b'\0' * 64))))
        return None
    kmp = mpint(int.from_bytes(k, 'big'))
    h = hashlib.sha256(string(c.client_version) + string(a.version.encode()) + string(i_c) + string(i_s) +
                       string(k_s) + string(q_c) + string(q_s) + kmp).digest()
    sig = string(b'ssh-ed25519') + string(host.sign(h))
    s.sendall(packet(bytes([31]) + string(k_s) + string(q_s) + string(sig))); out_seq += 1
    if ignore_before_newkeys:
        s.sendall(packet(bytes([2]) + string(b'slipped in'))); out_seq += 1
    note('server NEWKEYS seq %d' % out_seq)
    s.sendall(packet(bytes([21]))); out_seq += 1
    c.until(21); in_seq += 1
    if strict:
        in_seq = out_seq = 0
    def derive(letter, n):
        out = hashlib.sha256(kmp + h + letter + h).digest()
        while len(out) < n:
            out += hashlib.sha256(kmp + h + out).digest()
        return out[:n]
    cs = Keys(derive(b'C', 16), derive(b'A', 16), derive(b'E', 32))
    sc = Keys(derive(b'D', 16), derive(b'B', 16), derive(b'F', 32))
    return cs, sc, strict, in_seq, out_seq

def read_encrypted(c, keys, seq):
    """The client's next packet; its MAC is checked with seq."""
    c.fill(16)
    first = keys.dec.update(c.buf[:16])
    n = struct.unpack('>I', first[:4])[0]
    c.fill(4 + n + 32)
    plain = first + keys.dec.update(c.buf[16:4 + n])
    mac = c.buf[4 + n:4 + n + 32]
    c.buf = c.buf[4 + n + 32:]
    good = hmac.compare_digest(mac, hmac.new(keys.mackey, u32(seq) + plain, hashlib.sha256).digest())
    pad = plain[4]
    return plain[5:len(plain) - pad], good

def write_encrypted(s, keys, seq, payload):
    pad = 16 - (len(payload) + 5) % 16
    if pad < 4: pad += 16
    plain = u32(len(payload) + pad + 1) + bytes([pad]) + payload + os.urandom(pad)
    s.sendall(keys.enc.update(plain) + hmac.new(keys.mackey, u32(seq) + plain, hashlib.sha256).digest())

def run_modern(c, sc):
    if sc in ('x25519-zero', 'ecdh-off-curve'):
        modern_kex(c, False, bad_point='x25519-zero' if sc == 'x25519-zero' else 'nistp256')
        time.sleep(2); return
    strict_offered = sc.startswith('strict')
    r = modern_kex(c, strict_offered, ignore_before_newkeys=sc.endswith('ignore-before-newkeys'))
    cs, scs, strict, in_seq, out_seq = r
    # The client's SERVICE_REQUEST under the new keys, numbered as agreed.
    p, good = read_encrypted(c, cs, in_seq)
    note('client packet %d seq %d mac %s' % (p[0], in_seq, 'good' if good else 'BAD'))
    if not good or p[0] != 5:
        return
    # Noted first: the client may be done before the line would be written.
    note('server SERVICE_ACCEPT seq %d' % out_seq)
    write_encrypted(c.s, scs, out_seq, bytes([6]) + p[1:])
    time.sleep(1)

def run(c):
    s = c.s
    sc = a.scenario
    if sc == 'version-long':
        s.sendall(b'SSH-2.0-' + b'x' * 300); time.sleep(2); return
    if sc == 'preversion-flood':
        s.sendall(b'this is not a version line\r\n' * 800); time.sleep(2); return
    s.sendall(a.version.encode() + b'\r\n')
    c.client_version = c.line().rstrip(b'\r')
    note('client version %s' % c.client_version.decode(errors='replace'))
    if sc in ('strict', 'strict-ignore-before-newkeys', 'ignore-before-newkeys', 'x25519-zero',
              'ecdh-off-curve'):
        run_modern(c, sc); return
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
