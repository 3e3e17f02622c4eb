#!/usr/bin/python3
# Loopback helpers for the forwarding checks of the protocol-1 test server.
#   tcpcheck.py echo PORT-FILE         echo server on 127.0.0.1 (free port written to PORT-FILE)
#   tcpcheck.py send PORT NBYTES       send NBYTES of random data to 127.0.0.1:PORT, read the
#                                      echo back while sending, and compare the MD5 of both
# "send" prints "OK <bytes> <md5>" and exits 0 when the echo matched, else prints why and exits 1.
# One-way streams, each side printing what it saw, for forwardings that close
# both ways at once (protocol 1 has no half-close):
#   tcpcheck.py sink PORT-FILE         per connection: read to the end, print "SINK <bytes> <md5>"
#   tcpcheck.py source PORT-FILE N     per connection: send N random bytes and close,
#                                      print "SOURCE <bytes> <md5>"
#   tcpcheck.py upload PORT N          connect, send N random bytes, close: "UPLOAD <bytes> <md5>"
#   tcpcheck.py download PORT [slow]   connect, read to the end: "DOWNLOAD <bytes> <md5>"; slow
#                                      reads a little at a time, so the forwarder's socket backs up

import hashlib
import os
import socket
import sys
import threading
import time


def echo(port_file):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % ls.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)

    def serve(s):
        with s:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                s.sendall(data)
            s.shutdown(socket.SHUT_WR)

    while True:
        s, _ = ls.accept()
        threading.Thread(target=serve, args=(s,), daemon=True).start()


def send(port, nbytes):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    sent = hashlib.md5()
    got = hashlib.md5()
    count = [0]

    def reader():
        while True:
            data = s.recv(65536)
            if not data:
                break
            count[0] += len(data)
            got.update(data)

    t = threading.Thread(target=reader)
    t.start()
    left = nbytes
    while left:
        chunk = os.urandom(min(left, 32768))
        sent.update(chunk)
        s.sendall(chunk)
        left -= len(chunk)
    s.shutdown(socket.SHUT_WR)
    t.join(120)
    if count[0] == nbytes and sent.hexdigest() == got.hexdigest():
        print("OK %d %s" % (nbytes, sent.hexdigest()))
        return 0
    print("MISMATCH sent %d %s got %d %s" % (nbytes, sent.hexdigest(), count[0], got.hexdigest()))
    return 1


def listen_on(port_file):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % ls.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    return ls


def read_all(s, label, slow=False):
    h = hashlib.md5()
    n = 0
    while True:
        if slow:
            time.sleep(0.002)
        data = s.recv(16384 if slow else 65536)
        if not data:
            break
        n += len(data)
        h.update(data)
    print("%s %d %s" % (label, n, h.hexdigest()), flush=True)


def write_all(s, nbytes, label):
    h = hashlib.md5()
    left = nbytes
    while left:
        chunk = os.urandom(min(left, 65536))
        h.update(chunk)
        s.sendall(chunk)
        left -= len(chunk)
    print("%s %d %s" % (label, nbytes, h.hexdigest()), flush=True)


def serve_each(port_file, handler):
    ls = listen_on(port_file)
    while True:
        s, _ = ls.accept()

        def run(s=s):
            with s:
                handler(s)
        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "echo":
        echo(sys.argv[2])
    elif mode == "sink":
        serve_each(sys.argv[2], lambda s: read_all(s, "SINK"))
    elif mode == "source":
        serve_each(sys.argv[2], lambda s: write_all(s, int(sys.argv[3]), "SOURCE"))
    elif mode == "upload":
        with socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=120) as s:
            write_all(s, int(sys.argv[3]), "UPLOAD")
    elif mode == "download":
        with socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=120) as s:
            read_all(s, "DOWNLOAD", len(sys.argv) > 3 and sys.argv[3] == "slow")
    else:
        sys.exit(send(int(sys.argv[2]), int(sys.argv[3])))
