#!/usr/bin/python3
"""A relay between the client and a real server that changes one bit of the
server's first packet after its NEWKEYS, as a tampering path would.
The packets before keys are in the clear, so it can find that point."""
import argparse, os, socket, struct, sys, threading
ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True); ap.add_argument('--target', type=int, required=True)
ap.add_argument('--offset', type=int, default=20)
a = ap.parse_args()

def up(c, s):
    try:
        while True:
            d = c.recv(65536)
            if not d: break
            s.sendall(d)
    except OSError: pass
    try: s.shutdown(socket.SHUT_WR)
    except OSError: pass

def down(s, c):
    buf = b''; state = 'version'; flipped = False
    try:
        while True:
            d = s.recv(65536)
            if not d: break
            buf += d
            out = b''
            while True:
                if state == 'version':
                    if b'\n' not in buf: break
                    l, buf = buf.split(b'\n', 1); out += l + b'\n'; state = 'clear'
                elif state == 'clear':
                    if len(buf) < 6: break
                    n = struct.unpack('>I', buf[:4])[0]
                    if len(buf) < 4 + n: break
                    pkt, buf = buf[:4 + n], buf[4 + n:]; out += pkt
                    if pkt[5] == 21: state = 'keyed'
                else:
                    if not flipped and len(buf) > a.offset:
                        buf = buf[:a.offset] + bytes([buf[a.offset] ^ 0x01]) + buf[a.offset + 1:]
                        flipped = True
                    if flipped or len(buf) > a.offset:
                        out += buf; buf = b''
                    break
            c.sendall(out)
    except OSError: pass
    try: c.shutdown(socket.SHUT_WR)
    except OSError: pass

ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0)); ls.listen(1)
with open(a.port_file + '.tmp', 'w') as f: f.write(str(ls.getsockname()[1]))
os.rename(a.port_file + '.tmp', a.port_file)
c, _ = ls.accept()
s = socket.create_connection(('127.0.0.1', a.target))
t = threading.Thread(target=up, args=(c, s), daemon=True); t.start()
down(s, c)
