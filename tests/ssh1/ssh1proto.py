# SSH protocol 1.5 building blocks shared by the test server (ssh1server.py)
# and the test client (ssh1client.py): message numbers, the packet format with
# its CRC, the three SSH-1 ciphers, zlib per packet, multi-precision integers,
# RSA with PKCS#1 type-2 padding, and the CRC-compensation attack detector
# together with a packet crafted to set it off.
#
# Test-only code, never part of the product. Runs on Debian's /usr/bin/python3
# with python3-pycryptodome (imported as Cryptodome).

import hashlib
import os
import struct
import sys
import zlib

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from Cryptodome.Cipher import DES, Blowfish  # noqa: E402

# Message numbers.
MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_RHOSTS = 5
CMSG_AUTH_RSA = 6
SMSG_AUTH_RSA_CHALLENGE = 7
CMSG_AUTH_RSA_RESPONSE = 8
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXITSTATUS = 20
MSG_CHANNEL_OPEN_CONFIRMATION = 21
MSG_CHANNEL_OPEN_FAILURE = 22
MSG_CHANNEL_DATA = 23
MSG_CHANNEL_CLOSE = 24               # "input EOF" in protocol 1.5
MSG_CHANNEL_CLOSE_CONFIRMATION = 25  # "output closed" in protocol 1.5
SMSG_X11_OPEN = 27
CMSG_PORT_FORWARD_REQUEST = 28
MSG_PORT_OPEN = 29
CMSG_AGENT_REQUEST_FORWARDING = 30
SMSG_AGENT_OPEN = 31
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
CMSG_X11_REQUEST_FORWARDING = 34
CMSG_AUTH_RHOSTS_RSA = 35
MSG_DEBUG = 36
CMSG_REQUEST_COMPRESSION = 37
CMSG_MAX_PACKET_SIZE = 38
CMSG_AUTH_TIS = 39
SMSG_AUTH_TIS_CHALLENGE = 40
CMSG_AUTH_TIS_RESPONSE = 41
CMSG_AUTH_CCARD = 70
SMSG_AUTH_CCARD_CHALLENGE = 71
CMSG_AUTH_CCARD_RESPONSE = 72

MSG_NAMES = {v: k for k, v in list(globals().items())
             if k.startswith(("MSG_", "SMSG_", "CMSG_")) and isinstance(v, int)}

# Cipher numbers and the names used on our command lines.
CIPHER_NONE, CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 0, 2, 3, 6
CIPHER_BY_NAME = {"none": CIPHER_NONE, "des": CIPHER_DES, "3des": CIPHER_3DES,
                  "blowfish": CIPHER_BLOWFISH}
CIPHER_NAME = {v: k for k, v in CIPHER_BY_NAME.items()}

# Authentication numbers (bit positions in the mask).
AUTH_RHOSTS, AUTH_RSA, AUTH_PASSWORD, AUTH_RHOSTS_RSA, AUTH_TIS, AUTH_CCARD = 1, 2, 3, 4, 5, 16
AUTH_BY_NAME = {"rsa": AUTH_RSA, "password": AUTH_PASSWORD, "tis": AUTH_TIS, "ccard": AUTH_CCARD}

PROTOFLAG_SCREEN_NUMBER = 1
PROTOFLAG_HOST_IN_FWD_OPEN = 2

MAX_PACKET = 256 * 1024  # the largest length field either side accepts


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------- encoding

def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def sstr(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mp(n):
    """SSH-1 number: 16-bit bit count, then the magnitude bytes."""
    bits = n.bit_length()
    return struct.pack(">H", bits) + n.to_bytes((bits + 7) // 8, "big")


def int_bytes(n):
    """Minimal big-endian bytes of n (what the session id and fingerprints hash)."""
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ProtocolError("packet too short")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        return self.take(self.u32())

    def mp(self):
        bits = struct.unpack(">H", self.take(2))[0]
        return int.from_bytes(self.take((bits + 7) // 8), "big")

    def rest(self):
        return self.take(self.remaining())


# ---------------------------------------------------------------- CRC

def crc32(data, crc=0):
    """CRC-32 of SSH-1: reflected 0xEDB88320, starts at 0, no final inversion.
    zlib's crc32 inverts on the way in and out, so undo both."""
    return zlib.crc32(data, crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


# ---------------------------------------------------------------- ciphers

class _NoCipher:
    def encrypt(self, b):
        return b

    decrypt = encrypt


class _ThreeDesInner:
    """SSH-1 triple DES: three CBC layers, each with its own chaining value."""

    def __init__(self, key, encrypting):
        k1, k2, k3 = key[0:8], key[8:16], key[16:24]
        iv = bytes(8)
        if encrypting:
            self.stages = [(DES.new(k1, DES.MODE_CBC, iv=iv).encrypt),
                           (DES.new(k2, DES.MODE_CBC, iv=iv).decrypt),
                           (DES.new(k3, DES.MODE_CBC, iv=iv).encrypt)]
        else:
            self.stages = [(DES.new(k3, DES.MODE_CBC, iv=iv).decrypt),
                           (DES.new(k2, DES.MODE_CBC, iv=iv).encrypt),
                           (DES.new(k1, DES.MODE_CBC, iv=iv).decrypt)]

    def run(self, b):
        for stage in self.stages:
            b = stage(b)
        return b

    encrypt = decrypt = run


def _swap32(b):
    """Reverse the bytes of every 32-bit word: SSH-1 Blowfish reads its halves
    little-endian, standard Blowfish big-endian."""
    a = bytearray(b)
    a[0::4], a[1::4], a[2::4], a[3::4] = b[3::4], b[2::4], b[1::4], b[0::4]
    return bytes(a)


class _BlowfishSwapped:
    def __init__(self, key, encrypting):
        c = Blowfish.new(key, Blowfish.MODE_CBC, iv=bytes(8))
        self.op = c.encrypt if encrypting else c.decrypt

    def run(self, b):
        return _swap32(self.op(_swap32(b)))

    encrypt = decrypt = run


class _SingleDes:
    def __init__(self, key, encrypting):
        c = DES.new(key[0:8], DES.MODE_CBC, iv=bytes(8))
        self.op = c.encrypt if encrypting else c.decrypt

    def run(self, b):
        return self.op(b)

    encrypt = decrypt = run


def make_cipher(kind, key, encrypting):
    """One direction of an SSH-1 cipher keyed by the 32-byte session key."""
    if kind == CIPHER_NONE:
        return _NoCipher()
    if kind == CIPHER_3DES:
        return _ThreeDesInner(key, encrypting)
    if kind == CIPHER_BLOWFISH:
        return _BlowfishSwapped(key, encrypting)
    if kind == CIPHER_DES:
        return _SingleDes(key, encrypting)
    raise ValueError("cipher %d not supported" % kind)


# ---------------------------------------------------------------- packets

class PacketLayer:
    """Both directions of the SSH-1 packet format over a byte stream.

    Outgoing: encode() gives the bytes of one packet. Incoming: feed() the
    bytes received, then next_packet() until it returns None."""

    def __init__(self, max_length=MAX_PACKET):
        self.enc = _NoCipher()
        self.dec = _NoCipher()
        self.compressor = None
        self.decompressor = None
        self.inbuf = bytearray()
        self.max_length = max_length
        self.encrypted = False
        self.check_attack = None  # optional callable(ciphertext) -> bool
        self.cipher_factory = make_cipher

    def start_cipher(self, kind, key):
        self.enc = self.cipher_factory(kind, key, True)
        self.dec = self.cipher_factory(kind, key, False)
        self.encrypted = kind != CIPHER_NONE

    def start_compression(self, level):
        self.compressor = zlib.compressobj(level)
        self.decompressor = zlib.decompressobj()

    def encode(self, ptype, payload=b""):
        body = bytes([ptype]) + bytes(payload)
        if self.compressor is not None:
            body = self.compressor.compress(body) + self.compressor.flush(zlib.Z_PARTIAL_FLUSH)
        length = len(body) + 4
        pad = 8 - (length % 8)
        plain = os.urandom(pad) + body
        plain += u32(crc32(plain))
        return u32(length) + self.enc.encrypt(plain)

    def feed(self, data):
        self.inbuf += data

    def next_packet(self):
        """(type, payload) of the next whole packet, or None when incomplete."""
        if len(self.inbuf) < 4:
            return None
        length = struct.unpack(">I", self.inbuf[:4])[0]
        if length > self.max_length or length < 5:
            raise ProtocolError("bad packet length %d" % length)
        total = length + 8 - (length % 8)
        if len(self.inbuf) < 4 + total:
            return None
        cipher_text = bytes(self.inbuf[4:4 + total])
        del self.inbuf[:4 + total]
        if self.check_attack is not None and self.encrypted and self.check_attack(cipher_text):
            raise ProtocolError("crc32 compensation attack detected")
        plain = self.dec.decrypt(cipher_text)
        if crc32(plain[:-4]) != struct.unpack(">I", plain[-4:])[0]:
            raise ProtocolError("incorrect CRC")
        pad = total - length
        body = plain[pad:-4]
        if self.decompressor is not None:
            body = self.decompressor.decompress(body)
        if not body:
            raise ProtocolError("empty packet")
        return body[0], body[1:]


# ---------------------------------------------------------------- RSA

def pkcs1_pad(data, k):
    """PKCS#1 v1.5 type 2 (what SSH-1 uses for the session key and challenges)."""
    if len(data) > k - 11:
        raise ValueError("data too long for key")
    padlen = k - 3 - len(data)
    pad = bytearray()
    while len(pad) < padlen:
        pad += bytes(b for b in os.urandom(padlen) if b != 0)
    return b"\x00\x02" + bytes(pad[:padlen]) + b"\x00" + data


def pkcs1_unpad(block):
    if len(block) < 11 or block[0] != 0 or block[1] != 2:
        raise ValueError("bad PKCS#1 padding")
    sep = block.find(b"\x00", 2)
    if sep < 10:
        raise ValueError("bad PKCS#1 padding")
    return block[sep + 1:]


def rsa_encrypt_int(value_bytes, e, n):
    k = (n.bit_length() + 7) // 8
    return pow(int.from_bytes(pkcs1_pad(value_bytes, k), "big"), e, n)


def rsa_decrypt_int(c, key):
    """key: an object with n and d (a Cryptodome RsaKey). Returns the bytes."""
    k = (key.n.bit_length() + 7) // 8
    m = pow(c, key.d, key.n)
    return pkcs1_unpad(m.to_bytes(k, "big"))


def generate_rsa(bits):
    """RSA key of exactly `bits` bits. Cryptodome's own generator refuses fewer
    than 1024 bits, and the SSH-1 server key is 768."""
    from Cryptodome.PublicKey import RSA
    from Cryptodome.Util.number import getPrime, GCD
    e = 65537
    while True:
        p = getPrime(bits - bits // 2)
        q = getPrime(bits // 2)
        n = p * q
        if p != q and n.bit_length() == bits and GCD(e, (p - 1) * (q - 1)) == 1:
            d = pow(e, -1, (p - 1) * (q - 1))
            return RSA.construct((n, e, d, p, q))


def load_or_make_rsa(path, bits):
    """Load a PEM key from path; when the file does not exist, make one and save it."""
    from Cryptodome.PublicKey import RSA
    if path and os.path.exists(path):
        with open(path, "rb") as f:
            return RSA.import_key(f.read())
    key = generate_rsa(bits)
    if path:
        with open(path, "wb") as f:
            f.write(key.export_key())
        os.chmod(path, 0o600)
    return key


def fingerprint(e, n):
    """SSH-1 fingerprint: MD5 over the modulus bytes then the exponent bytes."""
    h = hashlib.md5(int_bytes(n) + int_bytes(e)).hexdigest()
    return ":".join(h[i:i + 2] for i in range(0, 32, 2))


def session_id(host_n, server_n, cookie):
    return hashlib.md5(int_bytes(host_n) + int_bytes(server_n) + cookie).digest()


def parse_authorized_keys(path):
    """OpenSSH protocol-1 authorized_keys lines: [options] bits e n [comment]."""
    keys = []
    with open(path) as f:
        for line in f:
            words = line.split()
            for i in range(len(words) - 2):
                if all(w.isdigit() for w in words[i:i + 3]):
                    keys.append((int(words[i + 1]), int(words[i + 2]),
                                 " ".join(words[i + 3:])))
                    break
    return keys


# ---------------------------------------------------------------- attack detector

BLOCK = 8


def _check_crc(S, buf):
    """The detector's CRC check for block S (no chaining value given)."""
    crc = 0
    one, zero = b"\x01\x00\x00\x00", bytes(4)
    for i in range(0, len(buf), BLOCK):
        crc = crc32(one if buf[i:i + BLOCK] == S else zero, crc)
        crc = crc32(zero, crc)
    return crc == 0


def detect_attack(buf):
    """True when the ciphertext of one packet shows the CRC-compensation attack:
    a block repeated at places whose CRC pattern comes out zero. Same result as
    the hash-table detector, found by grouping equal blocks."""
    seen = {}
    for i in range(0, len(buf), BLOCK):
        blk = bytes(buf[i:i + BLOCK])
        if blk in seen:
            if seen[blk] is not True:
                seen[blk] = True
                if _check_crc(blk, buf):
                    return True
        else:
            seen[blk] = False
    return False


def crafted_attack_body(nblocks=40):
    """Ciphertext of nblocks blocks in which one block is repeated exactly at a
    set of places whose CRC pattern is zero, every other block distinct. The
    CRC of such a pattern is linear in the places, so a dependent set exists
    among any 33 places; Gaussian elimination over GF(2) finds one."""
    if nblocks < 33:
        raise ValueError("need at least 33 blocks")
    S = b"\xA5" * BLOCK

    def pattern_crc(places):
        crc = 0
        for i in range(nblocks):
            crc = crc32(b"\x01\x00\x00\x00" if i in places else bytes(4), crc)
            crc = crc32(bytes(4), crc)
        return crc

    basis = {}  # pivot bit -> (vector, set of places)
    places = None
    for j in range(nblocks):
        vec = pattern_crc({j})
        combo = {j}
        while vec:
            top = vec.bit_length() - 1
            if top not in basis:
                basis[top] = (vec, combo)
                break
            bvec, bcombo = basis[top]
            vec ^= bvec
            combo = combo ^ bcombo
        else:
            places = combo
            break
    assert places and len(places) >= 2
    out = bytearray()
    for i in range(nblocks):
        out += S if i in places else os.urandom(BLOCK)
    # Random blocks could collide with S or each other only with negligible odds;
    # check anyway so the packet is exactly what it claims to be.
    assert detect_attack(bytes(out))
    return bytes(out)
