#!/usr/bin/env python3
"""Streams through a forwarded port, checked by hash.

Each connection sends COUNT pseudo-random bytes (its own seed) while it
reads what comes back from an echo target, and records the SHA-256 of
both. With --socks5 each connection first asks a SOCKS 5 server for
--target. Connection 0 of several may be cut short (--short BYTES): it
closes after that many bytes while the others go on. The results go to
--out as JSON once every connection is done."""
import argparse, hashlib, json, os, random, socket, struct, threading

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--bytes", type=int, required=True)
p.add_argument("--conns", type=int, default=1)
p.add_argument("--short", type=int, default=0)
p.add_argument("--socks5", default="")  # host:port of the destination
p.add_argument("--out", required=True)
a = p.parse_args()

CHUNK = 65536


def socks5(s, target):
    host, port = target.rsplit(":", 1)
    s.sendall(b"\x05\x01\x00")
    assert s.recv(2) == b"\x05\x00"
    s.sendall(b"\x05\x01\x00\x03" + bytes([len(host)]) + host.encode() + struct.pack(">H", int(port)))
    r = b""
    while len(r) < 10:
        r += s.recv(10 - len(r))
    assert r[1] == 0, r


def one(i, results):
    total = a.short if (i == 0 and a.short) else a.bytes
    rng = random.Random(i + 1)
    s = socket.create_connection(("127.0.0.1", a.port))
    if a.socks5:
        socks5(s, a.socks5)
    sent = hashlib.sha256()
    got = hashlib.sha256()
    n_got = [0]

    def reader():
        while n_got[0] < total:
            d = s.recv(CHUNK)
            if not d:
                break
            got.update(d)
            n_got[0] += len(d)

    t = threading.Thread(target=reader)
    t.start()
    left = total
    while left > 0:
        d = rng.randbytes(min(CHUNK, left))
        s.sendall(d)
        sent.update(d)
        left -= len(d)
    t.join(120)
    s.close()
    results[i] = {"sent": total, "got": n_got[0], "sent_sha": sent.hexdigest(), "got_sha": got.hexdigest()}


results = [None] * a.conns
threads = [threading.Thread(target=one, args=(i, results)) for i in range(a.conns)]
for t in threads:
    t.start()
for t in threads:
    t.join()
tmp = a.out + ".tmp"
with open(tmp, "w") as f:
    json.dump(results, f)
os.rename(tmp, a.out)
